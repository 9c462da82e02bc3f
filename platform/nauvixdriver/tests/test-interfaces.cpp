/*
 * Runs one table of interface calls against three kinds of object. A recording device must receive
 * the arguments unchanged, an object with empty slots must answer false without logging, and a
 * plain GObject must be turned away with GLib's check message. Each row reduces its wrapper's
 * result to a gboolean, releasing returned lists and objects on the way, so one loop can serve all
 * rows. The discover start and stop calls stand outside the table, and a last test covers the
 * ownership of discover entries.
 */
#include <gtest/gtest.h>

#include "log-capture.h"
#include "test-device.h"

#include <nauvix-sound-velocity.h>

#include <functional>

namespace {

// Six different values, so two swapped fields would show in the recorded line.
const NauvixAntennaOffset kOffset = { 1.5, -2, 3.25, 10, 20, 30 };

// wrapper and check together form the expected warning, so check must repeat the checked
// expression letter for letter, with the parameter name used inside the wrapper.
struct WrapperCase
{
  const char                        *wrapper;
  const char                        *check;   /* the instance check GLib reports */
  // The rows use C casts on the argument, because GObject's checked cast macros can log a warning
  // of their own for a wrong type and so spoil the comparison of messages.
  std::function<gboolean (gpointer)> call;
  const char                        *slot_line;
};

// Only whether the pointer was NULL counts, so the answer can be given after the release. NULL is
// the empty list and frees nothing.
gboolean
freed (GList *list)
{
  g_list_free_full (list, (GDestroyNotify) nauvix_discover_info_free);
  return list != NULL;
}

// g_object_unref complains about NULL, and NULL is what the empty and the plain object give, so an
// unguarded call would add a message to the captured log.
gboolean
released (gpointer object)
{
  if (object != NULL)
    g_object_unref (object);
  return object != NULL;
}

// Printed with %d this is the 5 in the expected sonar lines.
const NauvixSourceType S = NAUVIX_SOURCE_SIDE_SCAN_PORT;

// The table is built on the first call and shared by the tests after that. Its lambdas need no
// capture, since S and kOffset are constants at namespace scope.
const std::vector<WrapperCase> &
wrapper_cases ()
{
  static const std::vector<WrapperCase> cases = {
    { "nauvix_device_sync", "NAUVIX_IS_DEVICE (device)", [] (gpointer o) { return nauvix_device_sync ((NauvixDevice *) o); }, "sync" },
    { "nauvix_device_set_sound_velocity", "NAUVIX_IS_DEVICE (device)",
      [] (gpointer o) {
        NauvixSoundVelocity p[2] = { { 0, 1500 }, { 10, 1490 } };
        // The list points into the local array, so only its links are freed below;
        // g_list_free_full would try to free stack memory.
        GList *svp = g_list_append (g_list_append (NULL, &p[0]), &p[1]);
        gboolean r = nauvix_device_set_sound_velocity ((NauvixDevice *) o, svp);
        g_list_free (svp);
        return r;
      },
      "set_sound_velocity 2" },
    { "nauvix_device_disconnect", "NAUVIX_IS_DEVICE (device)", [] (gpointer o) { return nauvix_device_disconnect ((NauvixDevice *) o); }, "disconnect" },
    { "nauvix_sonar_antenna_set_offset", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_antenna_set_offset ((NauvixSonar *) o, S, &kOffset); },
      "antenna_set_offset 5 1.5 -2 3.25 10 20 30" },
    { "nauvix_sonar_receiver_set_time", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_receiver_set_time ((NauvixSonar *) o, S, 0.0005, -1); }, "receiver_set_time 5 0.0005 -1" },
    { "nauvix_sonar_receiver_set_auto", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_receiver_set_auto ((NauvixSonar *) o, S); }, "receiver_set_auto 5" },
    { "nauvix_sonar_receiver_disable", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_receiver_disable ((NauvixSonar *) o, S); }, "receiver_disable 5" },
    { "nauvix_sonar_generator_set_preset", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_generator_set_preset ((NauvixSonar *) o, S, 7); }, "generator_set_preset 5 7" },
    { "nauvix_sonar_generator_disable", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_generator_disable ((NauvixSonar *) o, S); }, "generator_disable 5" },
    { "nauvix_sonar_tvg_set_auto", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_tvg_set_auto ((NauvixSonar *) o, S, -1, 2); }, "tvg_set_auto 5 -1 2" },
    { "nauvix_sonar_tvg_set_constant", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_tvg_set_constant ((NauvixSonar *) o, S, 12.5); }, "tvg_set_constant 5 12.5" },
    { "nauvix_sonar_tvg_set_linear_db", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_tvg_set_linear_db ((NauvixSonar *) o, S, 5, 60); }, "tvg_set_linear_db 5 5 60" },
    { "nauvix_sonar_tvg_set_logarithmic", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_tvg_set_logarithmic ((NauvixSonar *) o, S, 1, 2, 3); }, "tvg_set_logarithmic 5 1 2 3" },
    { "nauvix_sonar_tvg_disable", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_tvg_disable ((NauvixSonar *) o, S); }, "tvg_disable 5" },
    { "nauvix_sonar_start", "NAUVIX_IS_SONAR (sonar)",
      [] (gpointer o) { return nauvix_sonar_start ((NauvixSonar *) o, "project", NULL, 3, &kOffset); }, "start project (null) 3 plan" },
    { "nauvix_sonar_stop", "NAUVIX_IS_SONAR (sonar)", [] (gpointer o) { return nauvix_sonar_stop ((NauvixSonar *) o); }, "stop" },
    { "nauvix_sensor_antenna_set_offset", "NAUVIX_IS_SENSOR (sensor)",
      [] (gpointer o) { return nauvix_sensor_antenna_set_offset ((NauvixSensor *) o, "echo-nmea", &kOffset); },
      "sensor_antenna_set_offset echo-nmea 3.25" },
    { "nauvix_sensor_set_enable", "NAUVIX_IS_SENSOR (sensor)",
      [] (gpointer o) { return nauvix_sensor_set_enable ((NauvixSensor *) o, "ahrs", FALSE); }, "set_enable ahrs 0" },
    { "nauvix_actuator_disable", "NAUVIX_IS_ACTUATOR (actuator)",
      [] (gpointer o) { return nauvix_actuator_disable ((NauvixActuator *) o, "rot"); }, "disable rot" },
    { "nauvix_actuator_scan", "NAUVIX_IS_ACTUATOR (actuator)",
      [] (gpointer o) { return nauvix_actuator_scan ((NauvixActuator *) o, "rot", 88, -89, 20); }, "scan rot 88 -89 20" },
    { "nauvix_actuator_manual", "NAUVIX_IS_ACTUATOR (actuator)",
      [] (gpointer o) { return nauvix_actuator_manual ((NauvixActuator *) o, "rot", -95); }, "manual rot -95" },
    { "nauvix_discover_list", "NAUVIX_IS_DISCOVER (discover)",
      [] (gpointer o) { return freed (nauvix_discover_list ((NauvixDiscover *) o)); }, "list" },
    { "nauvix_discover_config", "NAUVIX_IS_DISCOVER (discover)",
      [] (gpointer o) { return released (nauvix_discover_config ((NauvixDiscover *) o, "eth://1.2.3.4:4444")); },
      "config eth://1.2.3.4:4444" },
    { "nauvix_discover_check_connect", "NAUVIX_IS_DISCOVER (discover)",
      [] (gpointer o) { return nauvix_discover_check_connect ((NauvixDiscover *) o, "act://uart", NULL); },
      "check_connect act://uart none" },
    { "nauvix_discover_connect", "NAUVIX_IS_DISCOVER (discover)",
      [] (gpointer o) {
        // A real list here makes the line end in "params", where the check_connect row passes NULL
        // and ends in "none". The row drops its own reference after the call.
        NauvixParamList *p = nauvix_param_list_new ();
        gboolean r = released (nauvix_discover_connect ((NauvixDiscover *) o, "act://uart", p));
        g_object_unref (p);
        return r;
      },
      "connect act://uart params" },
  };
  return cases;
}

} // namespace

TEST (Interfaces, WrappersPassArgumentsUnchangedToTheSlot)
{
  for (const auto &c : wrapper_cases ())
    {
      // A new device for each row, so its record must hold exactly one line: a missing or second
      // slot call fails just as a wrong argument does.
      TestDevice *device = test_device_new ();
      EXPECT_TRUE (c.call (device)) << c.wrapper;
      EXPECT_EQ (test_device_calls (device), std::vector<std::string>{ c.slot_line }) << c.wrapper;
      g_object_unref (device);
    }
}

TEST (Interfaces, EmptySlotsGiveFalseOrNull)
{
  TestEmpty *empty = TEST_EMPTY (g_object_new (TEST_TYPE_EMPTY, NULL));
  // One capture spans the loop and the start and stop calls after it, which have no result to
  // check: silence is all that is asked of those two.
  testing_support::LogCapture log;
  for (const auto &c : wrapper_cases ())
    EXPECT_FALSE (c.call (empty)) << c.wrapper;
  nauvix_discover_start (NAUVIX_DISCOVER (empty));
  nauvix_discover_stop (NAUVIX_DISCOVER (empty));
  EXPECT_TRUE (log.records ().empty ());
  g_object_unref (empty);
}

TEST (Interfaces, NonInstancesGetGLibsCheckWarning)
{
  // A valid object without any of the interfaces, so the check fails on the type and not on a bad
  // pointer.
  GObject *plain = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  for (const auto &c : wrapper_cases ())
    {
      // Created inside the loop so that the messages of each call are compared alone.
      testing_support::LogCapture log;
      EXPECT_FALSE (c.call (plain)) << c.wrapper;
      // The first row gives "nauvix_device_sync: assertion 'NAUVIX_IS_DEVICE (device)' failed",
      // the wording of g_return_val_if_fail.
      std::string expected = std::string (c.wrapper) + ": assertion '" + c.check + "' failed";
      EXPECT_EQ (log.messages (), std::vector<std::string>{ expected });
    }
  {
    testing_support::LogCapture log;
    // With no return value, the message is the only sign that the call was refused.
    nauvix_discover_start ((NauvixDiscover *) plain);
    EXPECT_EQ (log.messages (),
               std::vector<std::string>{ "nauvix_discover_start: assertion 'NAUVIX_IS_DISCOVER (discover)' failed" });
  }
  g_object_unref (plain);
}

TEST (Interfaces, DiscoverInfoHoldsItsOwnCopies)
{
  NauvixDataSchemaBuilder *b = nauvix_data_schema_builder_new ("driver-info");
  NauvixDataSchema *schema = nauvix_data_schema_builder_get_schema (b);
  g_object_unref (b);
  // On the heap and freed right after the entry is made, so an entry that kept the pointer instead
  // of a copy would be left with freed memory.
  gchar *name = g_strdup ("Delka 4 sonar");
  NauvixDiscoverInfo *info = nauvix_discover_info_new (name, schema, "eth://1.2.3.4:4444", FALSE);
  g_free (name);
  g_object_unref (schema); /* the entry keeps its own reference */

  // Copied through the boxed type, as GValue and signals would do it. The original is freed before
  // the checks, so the copy must own its strings and hold its own reference to the schema.
  NauvixDiscoverInfo *copy = (NauvixDiscoverInfo *) g_boxed_copy (NAUVIX_TYPE_DISCOVER_INFO, info);
  nauvix_discover_info_free (info);
  EXPECT_STREQ (copy->name, "Delka 4 sonar");
  EXPECT_STREQ (copy->uri, "eth://1.2.3.4:4444");
  EXPECT_FALSE (copy->found);
  // ASSERT ends the test on failure, since the next check reads the id from this schema.
  ASSERT_TRUE (NAUVIX_IS_DATA_SCHEMA (copy->info_schema));
  EXPECT_STREQ (nauvix_data_schema_get_id (copy->info_schema), "driver-info");
  g_boxed_free (NAUVIX_TYPE_DISCOVER_INFO, copy);
}
