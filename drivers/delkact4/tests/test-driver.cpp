/* The rotator driver against the fake controller: commands on the wire,
 * requests, state and logs, angle sentences and keys. */
#include "driver-fixture.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <libintl.h>
#include <locale.h>

#include <cmath>
#include <thread>

namespace {

using delkact4_test::DriverTest;
using delkact4_test::record;
using delkact4_test::wait_until;

// The device name when the connection sets no /dev-id; the keys below carry it as well.
const char *DEV = "delkact";
// record() takes the leading bytes and gives a whole 12-byte record, so it compares directly with
// what commands() returns.
const std::vector<guint8> RESET = record ({ 0 });
const std::vector<guint8> CALIBRATE = record ({ 1 });
const std::vector<guint8> TIMER = record ({ 10 });

// The steps share one connection and run in order: what a step sends depends on the mode the step
// before it left behind.
TEST_F (DriverTest, CommandsOnTheWire)
{
  connect ();
  EXPECT_EQ (fake.commands ().front (), RESET);   /* the port search */

  struct Step
  {
    const char                        *what;
    std::function<gboolean (DriverTest *)> action;
    std::vector<std::vector<guint8>>   commands;
  } steps[] = {
    { "scan(-3, 3, 20) and start", [] (DriverTest *t) {
        // Both requests are adjusted on the way out. 0x1540 = 5440 is 5440 / 64 - 90 = -5 and
        // 0x17C0 = 6080 is 5, so the 6-degree sector goes out 10 degrees wide; 0x0280 = 640 is 10
        // degrees/s, not 20.
        return nauvix_actuator_scan (t->actuator (), DEV, -3, 3, 20)
            && nauvix_sonar_start (t->sonar (), NULL, NULL, 0, NULL); },
      { RESET, CALIBRATE, TIMER, record ({ 3, 0, 0x40, 0x15, 0xC0, 0x17, 0x80, 0x02 }) } },
    { "go to 0", [] (DriverTest *t) {
        // Going from a sweep to a fixed angle sends a reset first. 0x1680 = 5760 is 5760 / 64 - 90
        // = 0.
        return nauvix_actuator_manual (t->actuator (), DEV, 0) && nauvix_device_sync (t->device); },
      { RESET, record ({ 2, 0, 0x80, 0x16 }) } },
    { "go to -90", [] (DriverTest *t) {
        // Already in fixed-angle mode, so no reset goes before it; -90 is code 0.
        return nauvix_actuator_manual (t->actuator (), DEV, -90) && nauvix_device_sync (t->device); },
      { record ({ 2, 0, 0x00, 0x00 }) } },
    { "go to 90 (clamped from 120)", [] (DriverTest *t) {
        // 0x2D00 = 11520 is 11520 / 64 - 90 = 90: a finite angle out of range is clamped, not
        // refused.
        return nauvix_actuator_manual (t->actuator (), DEV, 120) && nauvix_device_sync (t->device); },
      { record ({ 2, 0, 0x00, 0x2D }) } },
    { "scan(88, 89, 1)", [] (DriverTest *t) {
        // The ends are given in falling order and come out rising. 0x2A80 = 10880 is 80 and 0x2D00
        // is 90, so the narrow sector is again 10 degrees wide, this time held below the upper
        // limit. 0x0040 is 1 degree/s.
        return nauvix_actuator_scan (t->actuator (), DEV, 89, 88, 1) && nauvix_device_sync (t->device); },
      { RESET, record ({ 3, 0, 0x80, 0x2A, 0x00, 0x2D, 0x40, 0x00 }) } },
    { "sync without a new mode", [] (DriverTest *t) { return nauvix_device_sync (t->device); }, {} },
    { "stop", [] (DriverTest *t) { return nauvix_sonar_stop (t->sonar ()); }, { RESET, RESET } },
  };
  for (const auto &s : steps)
    {
      gboolean ok = FALSE;
      // The action's result goes through `ok`, because commands_of() returns the frames and not
      // what the action returned.
      EXPECT_EQ (commands_of ([&] { ok = s.action (this); }), s.commands) << s.what;
      EXPECT_TRUE (ok) << s.what;
    }

  /* Every other frame is the status request. */
  const std::vector<guint8> status_request = { 0xAA, 0x00, 0x00, 0x00, 0x40, 0x00, 0x04, 0x44 };
  size_t requests = 0;
  for (const auto &f : fake.frames ())
    if (f.size () != NAUVIX_DELKACT4_COMMAND_FRAME_SIZE)
      {
        EXPECT_EQ (f, status_request);
        requests++;
      }
  EXPECT_GT (requests, 0u);
  // No byte was skipped as noise or as part of a frame with a wrong checksum.
  EXPECT_EQ (fake.bad_bytes (), 0u);
}

// While the sonar is stopped, requests are accepted without anything being sent; bad numbers and
// foreign names are refused at the call.
TEST_F (DriverTest, RequestsWhileStoppedAndRefusedValues)
{
  connect ();
  EXPECT_TRUE (commands_of ([&] {
      EXPECT_TRUE (nauvix_actuator_scan (actuator (), DEV, -10, 10, 5));
      EXPECT_TRUE (nauvix_device_sync (device));
    }).empty ());

  // The calls run here, as the array is filled; the loop only looks at the results. NaN needs a
  // case of its own since it compares false with either limit, and infinity is refused although
  // 120 degrees was clamped above.
  struct { const char *what; gboolean ok; } cases[] = {
    { "manual NaN", nauvix_actuator_manual (actuator (), DEV, NAN) },
    { "manual inf", nauvix_actuator_manual (actuator (), DEV, INFINITY) },
    { "scan NaN from", nauvix_actuator_scan (actuator (), DEV, NAN, 10, 1) },
    { "scan inf to", nauvix_actuator_scan (actuator (), DEV, 0, -INFINITY, 1) },
    { "scan NaN speed", nauvix_actuator_scan (actuator (), DEV, 0, 10, NAN) },
    { "another name", nauvix_actuator_manual (actuator (), "other", 0) },
    { "disable another name", nauvix_actuator_disable (actuator (), "other") },
    { "sensor of another name", nauvix_sensor_set_enable (NAUVIX_SENSOR (device), "other", TRUE) },
  };
  for (const auto &c : cases)
    EXPECT_FALSE (c.ok) << c.what;
  EXPECT_TRUE (nauvix_sensor_antenna_set_offset (NAUVIX_SENSOR (device), DEV, NULL));
}

TEST_F (DriverTest, ReleaseWithoutDisconnectStopsAndJoins)
{
  connect ();
  // Dropping the device without a disconnect must still send the stop, exactly once.
  EXPECT_EQ (commands_of ([&] {
      g_object_unref (device);
      // Cleared so that the pointer to the released device is not used again.
      device = nullptr;
    }), (std::vector<std::vector<guint8>> { RESET }));
  /* Disconnect, then release: the thread is joined once, the stop is not
   * repeated. */
  connect (false);
  // The second occurrence, since the first connection has already logged this text.
  ASSERT_TRUE (wait_log ("The actuator is fully operational.", 3.0, 2));
  EXPECT_TRUE (nauvix_device_disconnect (device));
  EXPECT_TRUE (commands_of ([&] {
      g_object_unref (device);
      device = nullptr;
    }).empty ());
}

// Five polls keep the calibration going long enough for its progress to be reported.
TEST_F (DriverTest, CalibrationReportsProgress)
{
  fake.set_calibration_polls (5);
  connect ();
  ASSERT_TRUE (nauvix_actuator_manual (actuator (), DEV, 0));
  ASSERT_TRUE (nauvix_sonar_start (sonar (), NULL, NULL, 0, NULL));
  EXPECT_EQ (log_level ("Calibration in progress"), 2u);
  EXPECT_EQ (log_level ("Calibration done"), 2u);
  auto status = state_values ("/state/delkact/status");
  auto progress = std::find (status.begin (), status.end (), 2);
  ASSERT_NE (progress, status.end ());
  // Searches on from the progress entry, not from the start: the device was already at 3 once it
  // was connected, and that earlier 3 must not pass for the end of this calibration.
  EXPECT_NE (std::find (progress, status.end (), 3), status.end ());
  EXPECT_EQ (get_enum ("/state/delkact/state/value"), 0);
}

// Two different failures: an error state that ends when the controller reports 0 again, and a
// power cycle, which needs a new calibration.
TEST_F (DriverTest, ControllerErrorAndReset)
{
  connect ();
  ASSERT_TRUE (nauvix_actuator_scan (actuator (), DEV, -20, 20, 10));
  ASSERT_TRUE (nauvix_sonar_start (sonar (), NULL, NULL, 0, NULL));

  fake.set_error (5);
  ASSERT_TRUE (wait_log ("ADL controller error."));
  EXPECT_EQ (log_level ("ADL controller error."), 32u);
  EXPECT_EQ (get_enum ("/state/delkact/state/value"), 5);
  EXPECT_EQ (get_enum ("/state/delkact/status"), 0);
  // Clearing the state is enough for the driver to recover; no request is made in between.
  fake.set_error (0);
  ASSERT_TRUE (wait_log ("The actuator is fully operational.", 3.0, 2));

  // The fake's state byte is 0 by now, so the 8 expected below can come only from the reset word.
  fake.power_cycle ();
  ASSERT_TRUE (wait_log ("Unexpected controller reset has occurred."));
  EXPECT_EQ (log_level ("Unexpected controller reset has occurred."), 32u);
  EXPECT_EQ (get_enum ("/state/delkact/state/value"), 8);

  /* The next request calibrates again. */
  auto sent = commands_of ([&] {
      EXPECT_TRUE (nauvix_actuator_manual (actuator (), DEV, 10));
      EXPECT_TRUE (nauvix_device_sync (device));
    });
  // Asserted, not expected, because sent[1] is read next.
  ASSERT_GE (sent.size (), 2u);
  EXPECT_EQ (sent[1], CALIBRATE);
  EXPECT_TRUE (wait_log ("The actuator is fully operational.", 3.0, 3));
}

// With side-scan mode on, a start without any requested mode goes to the parking angle; with
// auto-parking on, a stop returns there.
TEST_F (DriverTest, ParkingOnStopAndSideScanStart)
{
  nauvix_param_list_set_boolean (params, "/auto-parking", TRUE);
  nauvix_param_list_set_boolean (params, "/side-scan-mode", TRUE);
  nauvix_param_list_set_double (params, "/parking-angle", 45.0);
  connect ();
  const auto GO_TO_45 = record ({ 2, 0, 0xC0, 0x21 });   /* (45 + 90) * 64 = 0x21C0 */
  EXPECT_EQ (commands_of ([&] { EXPECT_TRUE (nauvix_sonar_start (sonar (), NULL, NULL, 0, NULL)); }),
             (std::vector<std::vector<guint8>> { RESET, CALIBRATE, TIMER, GO_TO_45 }));
  // The two resets are those of an ordinary stop; the parking move follows them, as a reset after
  // it would halt the motion.
  EXPECT_EQ (commands_of ([&] { EXPECT_TRUE (nauvix_sonar_stop (sonar ())); }),
             (std::vector<std::vector<guint8>> { RESET, RESET, GO_TO_45 }));

  /* Parked with auto-parking: a new parking angle is followed at the next
   * poll, and only once. */
  size_t before = fake.commands ().size ();
  g_autoptr (NauvixParamList) list = nauvix_param_list_new ();
  // On a live device the key carries a prefix and the device name, unlike the plain
  // "/parking-angle" given before connecting.
  nauvix_param_list_set_double (list, "/params/delkact/parking-angle", -45.0);
  ASSERT_TRUE (nauvix_param_set (NAUVIX_PARAM (device), list));
  ASSERT_TRUE (fake.wait_commands (before + 2, 3 * G_USEC_PER_SEC));
  size_t polls = fake.poll_times ().size ();
  // Two more polls give a repeated parking command time to show up; without them "only once" would
  // not be tested.
  ASSERT_TRUE (wait_until ([&] { return fake.poll_times ().size () >= polls + 2; }, 3.0));
  auto sent = fake.commands ();
  const auto GO_TO_MINUS_45 = record ({ 2, 0, 0x40, 0x0B });   /* 45 * 64 = 0x0B40 */
  EXPECT_EQ (std::vector<std::vector<guint8>> (sent.begin () + before, sent.end ()),
             (std::vector<std::vector<guint8>> { RESET, GO_TO_MINUS_45 }));
}

// A sync that finds another one in progress must wait for it, not return early with success.
TEST_F (DriverTest, SecondSyncWaitsForTheFirst)
{
  // Forty polls hold the first request in calibration while the second thread starts.
  fake.set_calibration_polls (40);
  connect ();
  ASSERT_TRUE (nauvix_actuator_scan (actuator (), DEV, -20, 20, 10));
  gint64 first_done = 0, second_done = 0;
  gboolean first_ok = FALSE, second_ok = FALSE;
  std::thread first ([&] {
      first_ok = nauvix_sonar_start (sonar (), NULL, NULL, 0, NULL);
      first_done = g_get_monotonic_time ();
    });
  // The calibrate command on the wire proves that the first request is under way; without this
  // wait the second could get in first.
  ASSERT_TRUE (wait_until ([&] {
      auto c = fake.commands ();
      return std::find (c.begin (), c.end (), CALIBRATE) != c.end ();
    }, 3.0));
  std::thread second ([&] {
      second_ok = nauvix_device_sync (device);
      second_done = g_get_monotonic_time ();
    });
  // Both joins come before the results are read, since the threads write them without a lock.
  first.join ();
  second.join ();
  EXPECT_TRUE (first_ok);
  EXPECT_TRUE (second_ok);
  // Had the second sync returned at once, its time would lie before the end of the calibration.
  EXPECT_GE (second_done, first_done);
}

// With no port to open, requests and the disconnect must fail or finish within a second and not
// sit out a timeout.
TEST_F (DriverTest, NoPortEndsRequestsAtOnce)
{
  // The one port listed here has a path that does not exist.
  g_setenv ("NAUVIX_UART_EXTRA", "none=/nonexistent/tty", TRUE);
  connect (false);
  ASSERT_TRUE (wait_log ("Unexpected io error has occurred."));
  ASSERT_TRUE (nauvix_actuator_scan (actuator (), DEV, -20, 20, 10));
  gint64 start = g_get_monotonic_time ();
  EXPECT_FALSE (nauvix_sonar_start (sonar (), NULL, NULL, 0, NULL));
  EXPECT_LT (g_get_monotonic_time () - start, G_USEC_PER_SEC);

  start = g_get_monotonic_time ();
  nauvix_device_disconnect (device);
  EXPECT_LT (g_get_monotonic_time () - start, G_USEC_PER_SEC);
  // The device object is still held here, so the call is valid and must simply fail.
  EXPECT_FALSE (nauvix_device_sync (device));   /* after disconnect */
  g_object_unref (device);
  device = nullptr;
}

// A link stands in for a fixed device path: the pseudo-terminal behind it can be exchanged while
// the path the driver knows stays the same.
TEST_F (DriverTest, LostControllerIsFoundAgainAtTheSamePath)
{
  g_autofree gchar *dir = g_dir_make_tmp ("delkact4-XXXXXX", NULL);
  ASSERT_NE (dir, nullptr);
  g_autofree gchar *link = g_build_filename (dir, "rotator", NULL);
  ASSERT_EQ (symlink (fake.slave_path ().c_str (), link), 0);
  g_setenv ("NAUVIX_UART_EXTRA", (std::string ("rotator=") + link).c_str (), TRUE);
  connect ();

  fake.unplug ();
  ASSERT_TRUE (wait_log ("Unexpected io error has occurred.", 3.0));
  EXPECT_EQ (log_level ("Unexpected io error has occurred."), 32u);
  EXPECT_EQ (get_enum ("/state/delkact/state/value"), 7);

  delkact4_fake::FakeController replacement;
  ASSERT_TRUE (replacement.ok ());
  // symlink() fails if the name exists, so the old link has to go first.
  ASSERT_EQ (unlink (link), 0);
  ASSERT_EQ (symlink (replacement.slave_path ().c_str (), link), 0);
  gint64 start = g_get_monotonic_time ();
  // Waits a little longer than the 6 seconds allowed, so that a slightly late driver fails on the
  // time below and not on a missing command.
  ASSERT_TRUE (replacement.wait_commands (1, 7 * G_USEC_PER_SEC));
  EXPECT_LT (g_get_monotonic_time () - start, 6 * G_USEC_PER_SEC);
  EXPECT_EQ (replacement.commands ().front (), RESET);
  EXPECT_TRUE (wait_log ("The actuator is fully operational.", 3.0, 2));

  // The device goes before `replacement`, which is destroyed at the end of the test, so the driver
  // does not see a second loss.
  nauvix_device_disconnect (device);
  g_object_unref (device);
  device = nullptr;
  // g_rmdir() removes only an empty directory.
  unlink (link);
  g_rmdir (dir);
}

// Checks the text of the sentences, their timing, the wrap above 180 degrees and the slow polling
// once the sensor is off.
TEST_F (DriverTest, AngleSentencesAtTheSensorRate)
{
  // At this speed the move from 0 to -87.75 takes less than 0.1 s.
  fake.set_go_to_speed (1000.0);
  connect ();
  ASSERT_TRUE (nauvix_sensor_set_enable (NAUVIX_SENSOR (device), DEV, TRUE));
  ASSERT_TRUE (nauvix_actuator_manual (actuator (), DEV, -87.75));
  ASSERT_TRUE (nauvix_sonar_start (sonar (), NULL, NULL, 0, NULL));

  // Reads the whole recording anew on each call and checks every record, so the positions taken
  // below stay valid as it grows.
  auto sentences = [&] {
    std::vector<std::pair<gint64, std::string>> out;
    g_autoptr (GPtrArray) records = nauvix_driver_recorder_get (recorder, NAUVIX_DRIVER_RECORD_SENSOR_DATA);
    for (guint i = 0; i < records->len; i++)
      {
        auto *r = (NauvixDriverRecord *) g_ptr_array_index (records, i);
        EXPECT_STREQ (r->name, DEV);
        EXPECT_EQ (r->source, NAUVIX_SOURCE_NMEA);
        guint32 size = 0;
        const gchar *text = (const gchar *) nauvix_buffer_get (r->data, &size);
        EXPECT_EQ (nauvix_buffer_get_data_type (r->data), NAUVIX_DATA_TYPE_STRING);
        EXPECT_EQ (text[size - 1], '\0');
        // The recorded size includes the final NUL, which is left out of the string.
        out.emplace_back (r->time, std::string (text, size - 1));
      }
    return out;
  };
  // -87.75 is exact in steps of 1/64, (-87.75 + 90) * 64 = 144, so no rounding shows in the text.
  // The 0A is the NMEA checksum, the XOR of the characters between $ and *.
  const std::string expected = "$QZRA,-87.750*0A\r\n";
  // Sentences sent during the move carry other angles, so the last one is compared.
  ASSERT_TRUE (wait_until ([&] {
      auto s = sentences ();
      return !s.empty () && s.back ().second == expected;
    }, 3.0));

  size_t from = sentences ().size ();
  g_usleep (G_USEC_PER_SEC);   /* one second of sentences to look at */
  auto all = sentences ();
  // About ten are due in a second; eight leaves room for a loaded machine.
  ASSERT_GE (all.size (), from + 8);
  /* On the 100 ms grid, one a grid point. A loaded machine wakes the
   * thread late now and then (up to ~40 ms seen, the next sentence then
   * back on the grid), so most, not all, must be on it; a thread that
   * keeps no grid puts them anywhere. */
  size_t on_grid = 0, shown = all.size () - from;
  for (size_t i = from; i < all.size (); i++)
    {
      EXPECT_EQ (all[i].second, expected);
      // Distance from the grid in microseconds, on both sides: a time ending in 95000 is 5 ms
      // early for the next point and counts as on the grid.
      gint64 phase = all[i].first % 100000;
      if (phase <= 10000 || phase >= 90000)
        on_grid++;
      if (i > from)
        {
          EXPECT_GT (all[i].first, all[i - 1].first);
        }
    }
  // At least three quarters, without division: of 10 sentences, 8 pass (32 >= 30) and 7 do not (28
  // < 30).
  EXPECT_GE (on_grid * 4, shown * 3) << on_grid << " of " << shown << " on the grid";
  for (size_t i = from + 1; i < all.size (); i++)
    {
      /* Neighbouring on-grid sentences are on neighbouring grid points. */
      gint64 a = all[i - 1].first, b = all[i].first;
      if ((a % 100000 <= 10000 || a % 100000 >= 90000) && (b % 100000 <= 10000 || b % 100000 >= 90000))
        {
          // Adding half a step rounds to the nearest point: 1195000 gives 12 and 1303000 gives 13,
          // which are neighbours. A difference of 0 would be a doubled sentence, 2 a skipped one.
          EXPECT_EQ ((b + 50000) / 100000 - (a + 50000) / 100000, 1) << a << " " << b;
        }
    }

  /* Codes above 180 degrees come out wrapped: 17280 is 180, 17344 -179. */
  for (auto c : { std::make_pair (180.0, "$QZRA,180.000*13\r\n"), std::make_pair (181.0, "$QZRA,-179.000*38\r\n") })
    {
      // Also stops the motion, so the angle stays put while the sentence is awaited.
      fake.set_angle (c.first);
      EXPECT_TRUE (wait_until ([&] { return sentences ().back ().second == c.second; }, 2.0)) << c.first;
    }

  /* Disabled: no sentence, a poll about once a second. */
  ASSERT_TRUE (nauvix_sensor_set_enable (NAUVIX_SENSOR (device), DEV, FALSE));
  // Lets anything still due at the old rate pass before counting starts.
  g_usleep (300000);
  size_t count = sentences ().size ();
  fake.clear_seen ();
  ASSERT_TRUE (wait_until ([&] { return fake.poll_times ().size () >= 3; }, 4.0));
  auto polls = fake.poll_times ();
  EXPECT_EQ (sentences ().size (), count);
  // One second between polls, give or take 150 ms.
  for (size_t i = 1; i < polls.size (); i++)
    EXPECT_NEAR ((double) (polls[i] - polls[i - 1]), 1e6, 1.5e5);
}

// Reads the fixed and the default values, then tries writes inside and outside the ranges and onto
// read-only keys.
TEST_F (DriverTest, Keys)
{
  // Differs from the 20 written later, so both the connection value and the live write are seen to
  // take effect.
  nauvix_param_list_set_integer (params, "/sensor-rate", 5);
  connect ();
  g_autoptr (NauvixParamList) info = nauvix_param_list_new ();
  for (const char *key : { "/info/delkact/model", "/info/delkact/drv", "/info/delkact/drv-version",
                           "/params/delkact/sensor-rate", "/params/delkact/parking-angle",
                           "/params/delkact/auto-parking", "/params/delkact/side-scan-mode" })
    nauvix_param_list_add (info, key);
  ASSERT_TRUE (nauvix_param_get (NAUVIX_PARAM (device), info));
  EXPECT_STREQ (nauvix_param_list_get_string (info, "/info/delkact/model"), "RQM117");
  EXPECT_STREQ (nauvix_param_list_get_string (info, "/info/delkact/drv"), "Delkact4");
  EXPECT_STREQ (nauvix_param_list_get_string (info, "/info/delkact/drv-version"), "5.0");
  EXPECT_EQ (nauvix_param_list_get_integer (info, "/params/delkact/sensor-rate"), 5);
  EXPECT_EQ (nauvix_param_list_get_double (info, "/params/delkact/parking-angle"), 90.0);
  EXPECT_FALSE (nauvix_param_list_get_boolean (info, "/params/delkact/auto-parking"));

  EXPECT_EQ (get_enum ("/state/delkact/status"), 3);
  EXPECT_EQ (get_enum ("/state/delkact/state/status"), 3);
  EXPECT_EQ (get_enum ("/state/delkact/state/value"), 0);

  // The rate must lie in 1 to 20 and the angle may not go below -90; info and state keys take no
  // writes.
  struct { const char *key; GVariant *value; gboolean ok; } writes[] = {
    { "/params/delkact/sensor-rate", g_variant_new_int64 (20), TRUE },
    { "/params/delkact/sensor-rate", g_variant_new_int64 (0), FALSE },
    { "/params/delkact/sensor-rate", g_variant_new_int64 (21), FALSE },
    { "/params/delkact/parking-angle", g_variant_new_double (-45.0), TRUE },
    { "/params/delkact/parking-angle", g_variant_new_double (-91.0), FALSE },
    { "/params/delkact/auto-parking", g_variant_new_boolean (TRUE), TRUE },
    { "/info/delkact/model", g_variant_new_string ("X"), FALSE },
    { "/state/delkact/status", g_variant_new_int64 (0), FALSE },
  };
  for (const auto &w : writes)
    {
      // A list for each key, so that a refused one cannot affect the result of another.
      g_autoptr (NauvixParamList) list = nauvix_param_list_new ();
      nauvix_param_list_set (list, w.key, w.value);
      EXPECT_EQ (nauvix_param_set (NAUVIX_PARAM (device), list), w.ok) << w.key;
    }
  // The refused writes came after the accepted ones and must not have replaced them.
  ASSERT_TRUE (nauvix_param_get (NAUVIX_PARAM (device), info));
  EXPECT_EQ (nauvix_param_list_get_integer (info, "/params/delkact/sensor-rate"), 20);
  EXPECT_EQ (nauvix_param_list_get_double (info, "/params/delkact/parking-angle"), -45.0);
  EXPECT_TRUE (nauvix_param_list_get_boolean (info, "/params/delkact/auto-parking"));
}

TEST_F (DriverTest, ConnectParametersChooseThePortAndTheName)
{
  /* Two controllers listed: the configured port is the only one written to. */
  delkact4_fake::FakeController other;
  ASSERT_TRUE (other.ok ());
  // The entries have the form name=path and are separated by colons; the wrong controller is
  // listed first, so a driver that just took the first port would be caught.
  g_setenv ("NAUVIX_UART_EXTRA", ("first=" + other.slave_path () + ":rotator=" + fake.slave_path ()).c_str (), TRUE);
  // A port's value in the enumeration is the hash of its path.
  nauvix_param_list_set_enum (params, "/uart-port", g_str_hash (fake.slave_path ().c_str ()));
  nauvix_param_list_set_string (params, "/dev-id", "rot1");
  connect ();
  // Looks at all frames, not just commands: not even a status request may reach the other port.
  EXPECT_TRUE (other.frames ().empty ());

  g_autoptr (NauvixParamList) info = nauvix_param_list_new ();
  nauvix_param_list_add (info, "/info/rot1/model");
  ASSERT_TRUE (nauvix_param_get (NAUVIX_PARAM (device), info));
  EXPECT_STREQ (nauvix_param_list_get_string (info, "/info/rot1/model"), "RQM117");
  // The configured name replaces the default one, which is now refused like any foreign name.
  EXPECT_FALSE (nauvix_actuator_manual (actuator (), DEV, 0));
  EXPECT_TRUE (nauvix_actuator_manual (actuator (), "rot1", 0));
  EXPECT_TRUE (nauvix_sonar_start (sonar (), NULL, NULL, 0, NULL));
  EXPECT_TRUE (other.frames ().empty ());
}

// Checks connection parameters without connecting: no list at all is fine, unknown keys and values
// out of range are not.
TEST_F (DriverTest, CheckConnect)
{
  EXPECT_TRUE (nauvix_discover_check_connect (discover, "act://uart", NULL));
  // The value 1 for the port is refused because it is not the hash of a listed path.
  struct { const char *key; GVariant *value; gboolean ok; } cases[] = {
    { "/sensor-rate", g_variant_new_int64 (1), TRUE },
    { "/sensor-rate", g_variant_new_int64 (0), FALSE },
    { "/sensor-rate", g_variant_new_int64 (21), FALSE },
    { "/parking-angle", g_variant_new_double (-91.0), FALSE },
    { "/parking-angle", g_variant_new_double (-90.0), TRUE },
    { "/uart-port", g_variant_new_int64 (g_str_hash (fake.slave_path ().c_str ())), TRUE },
    { "/uart-port", g_variant_new_int64 (1), FALSE },
    { "/dev-id", g_variant_new_string ("rot1"), TRUE },
    { "/unknown", g_variant_new_int64 (1), FALSE },
  };
  for (const auto &c : cases)
    {
      g_autoptr (NauvixParamList) list = nauvix_param_list_new ();
      nauvix_param_list_set (list, c.key, c.value);
      EXPECT_EQ (nauvix_discover_check_connect (discover, "act://uart", list), c.ok) << c.key;
    }

  /* Every parameter is tested: one bad one fails the list. */
  g_autoptr (NauvixParamList) list = nauvix_param_list_new ();
  // The bad value goes in first and a good one after it, so a check that kept only its last result
  // would be caught.
  nauvix_param_list_set_integer (list, "/sensor-rate", 30);
  nauvix_param_list_set_double (list, "/parking-angle", 0.0);
  EXPECT_FALSE (nauvix_discover_check_connect (discover, "act://uart", list));
}

TEST_F (DriverTest, UartPortEnumerationListsThePorts)
{
  g_autoptr (NauvixDataSchema) schema = nauvix_discover_config (discover, "eth://any");
  ASSERT_NE (schema, nullptr);
  // Value 0 is the entry for automatic choice, not the hash of a path.
  auto *any = nauvix_data_schema_enum_find_by_value (schema, "uart-port", 0);
  ASSERT_NE (any, nullptr);
  EXPECT_STREQ (any->id, "auto");
  auto *port = nauvix_data_schema_enum_find_by_value (schema, "uart-port",
                                                      g_str_hash (fake.slave_path ().c_str ()));
  ASSERT_NE (port, nullptr);
  EXPECT_STREQ (port->id, "rotator");
  EXPECT_STREQ (port->name, "rotator");


  /* The device's live settings: the connection schema without the port. */
  connect (false);
  // The port and the name are settled when connecting, so neither may be offered as a live
  // setting.
  g_autoptr (NauvixDataSchema) live = nauvix_param_schema (NAUVIX_PARAM (device));
  ASSERT_NE (live, nullptr);
  EXPECT_TRUE (nauvix_data_schema_has_key (live, "/params/delkact/side-scan-mode"));
  EXPECT_FALSE (nauvix_data_schema_has_key (live, "/params/delkact/uart-port"));
  EXPECT_FALSE (nauvix_data_schema_has_key (live, "/params/delkact/dev-id"));
}

/* The test catalogue bound to the plug-in's domain for one test. */
struct TestCatalogue
{
  TestCatalogue ()
  {
    // gettext looks for <root>/<language>/LC_MESSAGES/<domain>.mo, so that tree is built in a
    // temporary directory with "xx" as the language.
    root = g_dir_make_tmp ("delkact4-locale-XXXXXX", NULL);
    g_autofree gchar *messages = g_build_filename (root, "xx", "LC_MESSAGES", NULL);
    g_mkdir_with_parents (messages, 0700);
    mo = g_build_filename (messages, "nauvix-delkact4-drv.mo", NULL);
    EXPECT_EQ (symlink (CATALOGUE, mo), 0);
    bindtextdomain ("nauvix-delkact4-drv", root);
    bind_textdomain_codeset ("nauvix-delkact4-drv", "UTF-8");
    // gettext ignores LANGUAGE in the plain "C" locale, so a different one has to be set.
    setlocale (LC_ALL, "C.UTF-8");
    g_setenv ("LANGUAGE", "xx", TRUE);
  }
  // Removes the tree from the inside out, since a directory must be empty to go: the link,
  // LC_MESSAGES, xx, then the root. The strings are freed last because the paths are derived from
  // them.
  ~TestCatalogue ()
  {
    g_unsetenv ("LANGUAGE");
    unlink (mo);
    g_autofree gchar *messages = g_path_get_dirname (mo);
    g_rmdir (messages);
    g_autofree gchar *xx = g_path_get_dirname (messages);
    g_rmdir (xx);
    g_rmdir (root);
    g_free (mo);
    g_free (root);
  }
  gchar *root;
  gchar *mo;
};

TEST_F (DriverTest, TextsAreTranslatedInThePluginDomain)
{
  // Set up before the first schema is fetched. Being declared first, it is also destroyed last.
  TestCatalogue catalogue;
  g_autoptr (NauvixDataSchema) config = nauvix_discover_config (discover, "act://uart");
  // The suffix [rotator] marks a text from the test catalogue; without it the text was not
  // translated.
  EXPECT_STREQ (nauvix_data_schema_key_get_name (config, "/sensor-rate"), "Sensor rate [rotator]");

  connect (false);
  ASSERT_TRUE (wait_log ("The actuator is fully operational. [rotator]"));
  g_autoptr (NauvixDataSchema) schema = nauvix_param_schema (NAUVIX_PARAM (device));
  EXPECT_STREQ (nauvix_data_schema_key_get_name (schema, "/info/delkact/model"), "Model [rotator]");
  EXPECT_STREQ (nauvix_data_schema_key_get_name (schema, "/params/delkact/sensor-rate"), "Sensor rate [rotator]");
  auto *reset = nauvix_data_schema_enum_find_by_value (schema, "delkact4-adl-state", 8);
  ASSERT_NE (reset, nullptr);
  // The id stays as it is in any language; only the name is translated.
  EXPECT_STREQ (reset->id, "reset");
  EXPECT_STREQ (reset->name, "Controller reset [rotator]");
}

// A calibration that never ends must be given up with an error, but not before 30 seconds, which
// is why this test is slow.
TEST_F (DriverTest, SlowNeverCalibrated)
{
  fake.set_calibration_polls (-1);
  connect ();
  ASSERT_TRUE (nauvix_actuator_manual (actuator (), DEV, 0));
  gint64 start = g_get_monotonic_time ();
  EXPECT_FALSE (nauvix_sonar_start (sonar (), NULL, NULL, 0, NULL));
  EXPECT_GE (g_get_monotonic_time () - start, 30 * G_USEC_PER_SEC);
  EXPECT_EQ (log_level ("Calibration error"), 32u);
  // The same state value as after a lost port; the log text tells the two apart.
  EXPECT_EQ (get_enum ("/state/delkact/state/value"), 7);
  EXPECT_EQ (get_enum ("/state/delkact/status"), 0);
}

} // namespace
