/* Test support: a rotator driver connected to a fake controller over a
 * pseudo-terminal pair, with a recorder of everything the driver sends. */
#ifndef DELKACT4_DRIVER_FIXTURE_H
#define DELKACT4_DRIVER_FIXTURE_H

#include "fake-controller.h"
#include "nauvix-delkact4-protocol.h"

#include <nauvix-actuator.h>
#include <nauvix-device.h>
#include <nauvix-driver-module.h>
#include <nauvix-driver-recorder.h>
#include <nauvix-param.h>
#include <nauvix-sensor.h>
#include <nauvix-sonar.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace delkact4_test {

/* Polls `done` every 5 ms until it holds or `seconds` passed. */
inline bool
wait_until (const std::function<bool ()> &done, double seconds)
{
  gint64 end = g_get_monotonic_time () + (gint64) (seconds * G_USEC_PER_SEC);
  while (!done ())
    {
      if (g_get_monotonic_time () > end)
        return false;
      g_usleep (5000);
    }
  return true;
}

/* A new discover object of the plug-in, loaded as the framework loads it
 * from its build directory (once per process; the module stays loaded). */
inline NauvixDiscover *
plugin_discover ()
{
  static NauvixDriverModule *module = [] {
    const gchar *dirs[] = { DELKACT4_DRV_DIR, NULL };
    GPtrArray *modules = nauvix_driver_module_load_dirs (dirs);
    NauvixDriverModule *found = nullptr;
    for (guint i = 0; i < modules->len; i++)
      if (g_str_equal (nauvix_driver_module_get_name (NAUVIX_DRIVER_MODULE (g_ptr_array_index (modules, i))),
                       "nauvix-delkact4"))
        found = NAUVIX_DRIVER_MODULE (g_object_ref (g_ptr_array_index (modules, i)));
    g_ptr_array_unref (modules);
    return found;
  }();
  return module != nullptr ? nauvix_driver_module_discover (module) : nullptr;
}

struct LogLine
{
  guint       level;
  std::string text;
};

class DriverTest : public ::testing::Test
{
public:
  void
  SetUp () override
  {
    ASSERT_TRUE (fake.ok ());
    g_setenv ("NAUVIX_UART_EXTRA", ("rotator=" + fake.slave_path ()).c_str (), TRUE);
    recorder = nauvix_driver_recorder_new (4096);
    nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (recorder));
    params = nauvix_param_list_new ();
    discover = plugin_discover ();
    ASSERT_NE (discover, nullptr);
  }

  void
  TearDown () override
  {
    if (device != nullptr)
      {
        nauvix_device_disconnect (device);
        g_object_unref (device);
      }
    nauvix_driver_sink_remove (NAUVIX_DRIVER_SINK (recorder));
    g_object_unref (recorder);
    g_object_unref (params);
    g_clear_object (&discover);
    g_unsetenv ("NAUVIX_UART_EXTRA");
  }

  /* Connects through the discover object, as the host does, with the
   * parameters set so far, and waits for the driver to find the fake and
   * report it operational. */
  void
  connect (bool wait_ready = true)
  {
    device = nauvix_discover_connect (discover, "act://uart", params);
    ASSERT_NE (device, nullptr);
    if (wait_ready)
      {
        ASSERT_TRUE (wait_log ("The actuator is fully operational."));
      }
  }

  NauvixActuator *actuator () { return NAUVIX_ACTUATOR (device); }
  NauvixSonar *sonar () { return NAUVIX_SONAR (device); }

  std::vector<LogLine>
  logs () const
  {
    std::vector<LogLine> out;
    g_autoptr (GPtrArray) records = nauvix_driver_recorder_get (recorder, NAUVIX_DRIVER_RECORD_LOG);
    for (guint i = 0; i < records->len; i++)
      {
        auto *r = (NauvixDriverRecord *) g_ptr_array_index (records, i);
        out.push_back ({ r->level, r->text != nullptr ? r->text : "" });
      }
    return out;
  }

  /* Level of the first log line with the text, 0 when there is none. */
  guint
  log_level (const std::string &text) const
  {
    for (const auto &l : logs ())
      if (l.text == text)
        return l.level;
    return 0;
  }

  size_t
  log_count (const std::string &text) const
  {
    size_t n = 0;
    for (const auto &l : logs ())
      n += l.text == text;
    return n;
  }

  bool
  wait_log (const std::string &text, double seconds = 3.0, size_t count = 1) const
  {
    return wait_until ([&] { return log_count (text) >= count; }, seconds);
  }

  /* Values of a state key in the state sends so far, in order. */
  std::vector<gint64>
  state_values (const std::string &key) const
  {
    std::vector<gint64> out;
    g_autoptr (GPtrArray) records = nauvix_driver_recorder_get (recorder, NAUVIX_DRIVER_RECORD_STATE);
    for (guint i = 0; i < records->len; i++)
      {
        auto *r = (NauvixDriverRecord *) g_ptr_array_index (records, i);
        if (r->state != nullptr && nauvix_param_list_contains (r->state, key.c_str ()))
          out.push_back (nauvix_param_list_get_enum (r->state, key.c_str ()));
      }
    return out;
  }

  /* Command records the fake receives while `action` runs. */
  std::vector<std::vector<guint8>>
  commands_of (const std::function<void ()> &action)
  {
    size_t before = fake.commands ().size ();
    action ();
    auto all = fake.commands ();
    return std::vector<std::vector<guint8>> (all.begin () + before, all.end ());
  }

  gint64
  get_enum (const std::string &key)
  {
    g_autoptr (NauvixParamList) list = nauvix_param_list_new ();
    nauvix_param_list_add (list, key.c_str ());
    EXPECT_TRUE (nauvix_param_get (NAUVIX_PARAM (device), list)) << key;
    return nauvix_param_list_get_enum (list, key.c_str ());
  }

  delkact4_fake::FakeController fake;
  NauvixDriverRecorder *recorder = nullptr;
  NauvixParamList *params = nullptr;
  NauvixDiscover *discover = nullptr;
  NauvixDevice *device = nullptr;
};

/* The command record of a frame given as hexadecimal bytes 7 to 18. */
inline std::vector<guint8>
record (std::initializer_list<guint8> head)
{
  std::vector<guint8> r (head);
  r.resize (NAUVIX_DELKACT4_COMMAND_SIZE, 0);
  return r;
}

} // namespace delkact4_test

#endif /* DELKACT4_DRIVER_FIXTURE_H */
