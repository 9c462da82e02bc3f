/*
 * Builds device schemas through the sensor, sonar and actuator helpers and checks what ends up in
 * them. The helpers are all created on one builder, so their combined effect shows in the text
 * which that builder produces. One test covers the accepted versions and the status values, one
 * compares the text before and after calls that must be refused, and one parses the text back and
 * reads the values by key. The shared fixture leaves some settings open, which the tests then fill
 * in themselves.
 */
#include <gtest/gtest.h>

#include "nauvix-actuator-schema.h"
#include "nauvix-driver-schema.h"
#include "nauvix-sensor-schema.h"
#include "nauvix-sonar-schema.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

// std::string cannot be built from NULL, so a missing text becomes an empty one. The result is
// copied before g_autofree frees t.
std::string
text_of (NauvixDataSchemaBuilder *b)
{
  g_autofree gchar *t = nauvix_data_schema_builder_get_data (b);
  return t != NULL ? t : "";
}

/* A device schema with one sensor, two linked sources and an actuator. */
struct DeviceSchema
{
  // Members are initialized in the order of their declaration, so the builder must stay first: the
  // three helpers below are created from it.
  NauvixDataSchemaBuilder *device = nauvix_device_schema_new (NAUVIX_DEVICE_SCHEMA_VERSION);
  NauvixSensorSchema      *sensor = nauvix_sensor_schema_new (device);
  NauvixSonarSchema       *sonar = nauvix_sonar_schema_new (device);
  NauvixActuatorSchema    *actuator = nauvix_actuator_schema_new (device);

  // The side-scan source gets receiver, generator and TVG settings, while the bathymetry source is
  // only added. No link is made here; the tests do that. EXPECT is used because ASSERT contains a
  // return that a constructor does not allow.
  DeviceSchema ()
  {
    EXPECT_TRUE (nauvix_sensor_schema_add_sensor (sensor, "ahrs-dev-nmea", "dev", "Internal AHRS sensor"));
    EXPECT_TRUE (nauvix_sonar_schema_source_add (sonar, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, "dev", "Starboard", "rot"));
    EXPECT_TRUE (nauvix_sonar_schema_source_add (sonar, NAUVIX_SOURCE_BATHYMETRY_STARBOARD, "dev", "Starboard", NULL));
    EXPECT_TRUE (nauvix_sonar_schema_receiver_set_params (sonar, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, 0.002, 0.4));
    EXPECT_TRUE (nauvix_sonar_schema_generator_add_preset (sonar, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, "0", 1, "LFM", "lfm 1"));
    EXPECT_TRUE (nauvix_sonar_schema_tvg_set_params (sonar, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 15, -20.5, 60.0, TRUE));
    EXPECT_TRUE (nauvix_actuator_schema_add_actuator (actuator, "rot", "rot", "Delka Actuator", 3));
  }
  // The helpers go before the builder they were created on.
  ~DeviceSchema ()
  {
    g_object_unref (sensor);
    g_object_unref (sonar);
    g_object_unref (actuator);
    g_object_unref (device);
  }
};

const NauvixSourceType SS = NAUVIX_SOURCE_SIDE_SCAN_STARBOARD;
const NauvixSourceType BATH = NAUVIX_SOURCE_BATHYMETRY_STARBOARD;
// The fixture never adds this source, so it serves as the missing one.
const NauvixSourceType ECHO = NAUVIX_SOURCE_ECHOSOUNDER;

} // namespace

TEST (Schemas, OnlyTheKnownVersions)
{
  // Each function is given the version of the other kind of schema and must return NULL for it.
  EXPECT_EQ (nauvix_driver_schema_new (NAUVIX_DEVICE_SCHEMA_VERSION), nullptr);
  EXPECT_EQ (nauvix_device_schema_new (NAUVIX_DRIVER_SCHEMA_VERSION), nullptr);

  // Plain numbers instead of the constants, so the test notices when the accepted version changes.
  NauvixDataSchemaBuilder *info = nauvix_driver_schema_new (20190100);
  NauvixDataSchemaBuilder *device = nauvix_device_schema_new (20210100);
  ASSERT_NE (info, nullptr);
  ASSERT_NE (device, nullptr);
  NauvixDataSchema *i = nauvix_data_schema_builder_get_schema (info);
  NauvixDataSchema *d = nauvix_data_schema_builder_get_schema (device);
  gint64 version = 0;
  EXPECT_TRUE (nauvix_data_schema_key_get_integer (i, "/schema-version", NULL, NULL, &version, NULL));
  EXPECT_EQ (version, 20190100);
  // The variable still holds 20190100 from the first read, so a call that reported success without
  // storing anything would fail the next check.
  EXPECT_TRUE (nauvix_data_schema_key_get_integer (d, "/schema-version", NULL, NULL, &version, NULL));
  EXPECT_EQ (version, 20210100);
  EXPECT_EQ (nauvix_data_schema_key_get_access (d, "/schema-version"), NAUVIX_DATA_SCHEMA_ACCESS_READ);

  // The index is the enum value: 0 is "failed" and 3 is "ok".
  const char *ids[] = { "failed", "critical", "warning", "ok" };
  for (gint64 v = 0; v < 4; v++)
    {
      const NauvixDataSchemaEnumValue *e = nauvix_data_schema_enum_find_by_value (d, "status", v);
      ASSERT_NE (e, nullptr) << v;
      EXPECT_STREQ (e->id, ids[v]);
    }
  // One past the last value, which shows that the enum ends at 3.
  EXPECT_EQ (nauvix_data_schema_enum_find_by_value (d, "status", 4), nullptr);
  g_object_unref (i);
  g_object_unref (d);
  g_object_unref (info);
  g_object_unref (device);
}

TEST (Schemas, RefusedCallsChangeNothing)
{
  DeviceSchema s;
  // All rows work on the same device, which holds as long as none of them changes it. The rows on
  // bits and limits use BATH, because SS already has its settings and would be refused for being
  // set twice, whatever the arguments. The masks lie just above accepted ones: 4 for a receiver
  // that takes 1 and 2, 16 for a TVG that takes 15, 4 for an actuator that takes 3. The byte 0xff
  // cannot occur in UTF-8.
  const struct
  {
    const char                   *what;
    std::function<gboolean ()>    call;
  } cases[] = {
    { "repeated sensor", [&] { return nauvix_sensor_schema_add_sensor (s.sensor, "ahrs-dev-nmea", "dev", "x"); } },
    { "sensor name with a slash", [&] { return nauvix_sensor_schema_add_sensor (s.sensor, "a/b", "dev", "x"); } },
    { "empty sensor name", [&] { return nauvix_sensor_schema_add_sensor (s.sensor, "", "dev", "x"); } },
    { "invalid UTF-8", [&] { return nauvix_sensor_schema_add_sensor (s.sensor, "s2", "dev", "\xff"); } },
    { "unknown source", [&] { return nauvix_sonar_schema_source_add (s.sonar, (NauvixSourceType) 99, "dev", "x", NULL); } },
    { "repeated source", [&] { return nauvix_sonar_schema_source_add (s.sonar, SS, "dev", "x", NULL); } },
    { "link to a missing source", [&] { return nauvix_sonar_schema_source_link (s.sonar, SS, ECHO); } },
    { "link to itself", [&] { return nauvix_sonar_schema_source_link (s.sonar, SS, SS); } },
    { "receiver of a missing source", [&] { return nauvix_sonar_schema_receiver_set_params (s.sonar, ECHO, 1, 0, 1); } },
    { "receiver set twice", [&] { return nauvix_sonar_schema_receiver_set_params (s.sonar, SS, 1, 0, 1); } },
    { "receiver bits outside", [&] { return nauvix_sonar_schema_receiver_set_params (s.sonar, BATH, 4, 0, 1); } },
    { "receiver limit NaN", [&] { return nauvix_sonar_schema_receiver_set_params (s.sonar, BATH, 2, NAN, 1); } },
    { "receiver limit infinite", [&] { return nauvix_sonar_schema_receiver_set_params (s.sonar, BATH, 2, 0, INFINITY); } },
    { "repeated preset key", [&] { return nauvix_sonar_schema_generator_add_preset (s.sonar, SS, "0", 2, "n", "d"); } },
    { "repeated preset id", [&] { return nauvix_sonar_schema_generator_add_preset (s.sonar, SS, "1", 1, "n", "d"); } },
    { "preset of a missing source", [&] { return nauvix_sonar_schema_generator_add_preset (s.sonar, ECHO, "0", 9, "n", "d"); } },
    { "tvg set twice", [&] { return nauvix_sonar_schema_tvg_set_params (s.sonar, SS, 15, 0, 1, FALSE); } },
    { "tvg bits outside", [&] { return nauvix_sonar_schema_tvg_set_params (s.sonar, BATH, 16, 0, 1, FALSE); } },
    { "tvg gain NaN", [&] { return nauvix_sonar_schema_tvg_set_params (s.sonar, BATH, 14, 0, NAN, FALSE); } },
    { "repeated actuator", [&] { return nauvix_actuator_schema_add_actuator (s.actuator, "rot", "rot", "x", 3); } },
    { "actuator bits outside", [&] { return nauvix_actuator_schema_add_actuator (s.actuator, "r2", "r2", "x", 4); } },
    { "limits of a missing actuator", [&] { return nauvix_actuator_schema_set_params (s.actuator, "r2", -90, 90, 0.1, 10); } },
    { "actuator limit infinite", [&] { return nauvix_actuator_schema_set_params (s.actuator, "rot", -INFINITY, 90, 0.1, 10); } },
  };
  for (const auto &c : cases)
    {
      // Read again for each row, so a call that does change the text is reported under its own
      // name and does not make the later rows fail.
      std::string before = text_of (s.device);
      EXPECT_FALSE (c.call ()) << c.what;
      EXPECT_EQ (text_of (s.device), before) << c.what;
    }

  /* Refused once is not refused for good. */
  EXPECT_TRUE (nauvix_sonar_schema_source_link (s.sonar, SS, BATH));
  // The same link again is refused, although the first one was accepted.
  EXPECT_FALSE (nauvix_sonar_schema_source_link (s.sonar, SS, BATH));
  EXPECT_TRUE (nauvix_actuator_schema_set_params (s.actuator, "rot", -90, 90, 0.1, 10));
  // Limits can be set once; even identical values are refused the second time.
  EXPECT_FALSE (nauvix_actuator_schema_set_params (s.actuator, "rot", -90, 90, 0.1, 10));
}

TEST (Schemas, CapabilitiesReadBackFromTheText)
{
  DeviceSchema s;
  /* A receiver whose minimum lies above its maximum is kept as given. */
  ASSERT_TRUE (nauvix_sonar_schema_receiver_set_params (s.sonar, BATH, 2, 0.5, 0.0));
  // Adds the "linked" key checked below, which holds the id text "bath-starboard" and not the
  // number of the source.
  ASSERT_TRUE (nauvix_sonar_schema_source_link (s.sonar, SS, BATH));
  ASSERT_TRUE (nauvix_actuator_schema_set_params (s.actuator, "rot", -90, 90, 0.1, 10));

  std::string text = text_of (s.device);
  // Parsed from the text instead of taken from the builder, so the checks cover what survives both
  // writing and reading.
  NauvixDataSchema *schema = nauvix_data_schema_new_from_string (text.c_str (), NULL);
  ASSERT_NE (schema, nullptr);

  const struct
  {
    const char *key;
    gint64      value;
  } integers[] = {
    { "/sonar/ss-starboard/receiver/capabilities", 1 },
    { "/sonar/ss-starboard/tvg/capabilities", 15 },
    { "/sonar/ss-starboard/generator/0/id", 1 },
    { "/sonar/bath-starboard/receiver/capabilities", 2 },
    { "/actuator/rot/capabilities", 3 },
  };
  for (const auto &c : integers)
    {
      // No row expects -1, so a read that leaves v untouched cannot pass; the same holds for the
      // doubles below.
      gint64 v = -1;
      EXPECT_TRUE (nauvix_data_schema_key_get_integer (schema, c.key, NULL, NULL, &v, NULL)) << c.key;
      EXPECT_EQ (v, c.value) << c.key;
      EXPECT_EQ (nauvix_data_schema_key_get_access (schema, c.key), NAUVIX_DATA_SCHEMA_ACCESS_READ) << c.key;
    }
  const struct
  {
    const char *key;
    gdouble     value;
  } doubles[] = {
    { "/sonar/ss-starboard/receiver/min-time", 0.002 }, { "/sonar/ss-starboard/receiver/max-time", 0.4 },
    { "/sonar/ss-starboard/tvg/min-gain", -20.5 },      { "/sonar/ss-starboard/tvg/max-gain", 60.0 },
    { "/sonar/bath-starboard/receiver/min-time", 0.5 }, { "/sonar/bath-starboard/receiver/max-time", 0.0 },
    { "/actuator/rot/min-angle", -90 },                 { "/actuator/rot/max-speed", 10 },
  };
  for (const auto &c : doubles)
    {
      gdouble v = -1;
      EXPECT_TRUE (nauvix_data_schema_key_get_double (schema, c.key, NULL, NULL, &v, NULL)) << c.key;
      // Compared exactly, without a tolerance: a value such as 0.002 must come back from the text
      // as the same double.
      EXPECT_EQ (v, c.value) << c.key;
    }
  const struct
  {
    const char *key;
    const char *value;
  } strings[] = {
    { "/sensor/ahrs-dev-nmea/dev-id", "dev" },
    { "/sensor/ahrs-dev-nmea/description", "Internal AHRS sensor" },
    { "/sonar/ss-starboard/dev-id", "dev" },
    { "/sonar/ss-starboard/actuator", "rot" },
    { "/sonar/ss-starboard/linked", "bath-starboard" },
    { "/sonar/ss-starboard/generator/0/name", "LFM" },
    { "/sonar/ss-starboard/generator/0/description", "lfm 1" },
    { "/actuator/rot/description", "Delka Actuator" },
  };
  // EXPECT_STREQ accepts NULL and reports it as a mismatch, so a NULL result fails its row without
  // ending the loop.
  for (const auto &c : strings)
    EXPECT_STREQ (nauvix_data_schema_key_get_string (schema, c.key), c.value) << c.key;
  // Starts as FALSE, so the TRUE checked below has to come from the schema.
  gboolean flag = FALSE;
  EXPECT_TRUE (nauvix_data_schema_key_get_boolean (schema, "/sonar/ss-starboard/tvg/flag", &flag));
  EXPECT_TRUE (flag);
  // This source was added with NULL for its actuator, and the key must then be absent, not present
  // with an empty text.
  EXPECT_FALSE (nauvix_data_schema_has_key (schema, "/sonar/bath-starboard/actuator"));
  g_object_unref (schema);
}
