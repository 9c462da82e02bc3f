/* The sonar driver's data path: gain curves from the samples' codes, the
 * bottom echo, the sentences, and what a fake sonar's strings, attitude
 * and state frames make the driver send. */
#include <gtest/gtest.h>

#include "delka4-live.h"
#include "nauvix-delka4-decode.h"
#include "nauvix-delka4-sentence.h"

#include <glib/gstdio.h>

#include <clocale>
#include <cmath>

using namespace delka4_test;
using testing_support::FakeSonar;
using testing_support::wait_until;

namespace {

const NauvixSourceType kPort = NAUVIX_SOURCE_SIDE_SCAN_PORT;
const NauvixSourceType kEcho = NAUVIX_SOURCE_ECHOSOUNDER;

/* 4-byte samples carrying the codes in the top bits of byte `at`. */
std::vector<guint8>
coded (const std::vector<guint8> &codes, guint at)
{
  std::vector<guint8> bytes (4 * codes.size (), 0);
  for (size_t k = 0; k < codes.size (); k++)
    bytes[4 * k + at] = (guint8) (codes[k] << 6 | 0x15);
  return bytes;
}

bool
checksum_ok (const std::string &s)
{
  size_t star = s.find ('*');
  if (s.empty () || s[0] != '$' || star == std::string::npos || s.size () != star + 5 ||
      s.compare (star + 3, 2, "\r\n") != 0)
    return false;
  guint8 sum = 0;
  for (size_t i = 1; i < star; i++)
    sum ^= (guint8) s[i];
  gchar hex[3];
  g_snprintf (hex, sizeof hex, "%02X", sum);
  return s.compare (star + 1, 2, hex) == 0;
}

} // namespace

/* ---------------------------------------------------------------------------
 * Pure computations
 * ------------------------------------------------------------------------- */

TEST (Delka4Decode, TvgCurveFromCodes)
{
  const gfloat gains[4] = { 1, 2, 3, 4 };
  const struct
  {
    const char          *name;
    guint32              m, held, type;
    std::vector<guint8>  codes;
    std::vector<gfloat>  curve;
  } cases[] = {
    /* the code of sample k decides point held + k */
    { "steps of type 11", 4, 2, 11, { 1, 1, 2, 0, 0, 0 }, { 1, 1, 2, 3, 2, 2 } },
    { "clamped both ends", 4, 0, 11, { 2, 3, 3, 1 }, { 1, 4, 4, 4 } },
    { "byte 3 for type 8", 4, 1, 8, { 3, 2, 0 }, { 1, 4, 3 } },
    { "byte 3 for type 18", 2, 1, 18, { 3, 2, 1 }, { 1, 2, 1 } },
    { "held beyond the string", 4, 9, 11, { 3, 3, 3 }, { 1, 1, 1 } },
  };
  for (const auto &c : cases)
    {
      auto bytes = coded (c.codes, c.type == 11 ? 1 : 3);
      std::vector<gfloat> curve (c.curve.size (), -1);
      delka4_tvg_decode (gains, c.m, c.held, bytes.data (), (guint32) curve.size (), c.type, curve.data ());
      EXPECT_EQ (curve, c.curve) << c.name;
    }

  /* The hash follows the codes read, not the gains or other bits. */
  auto hash = [&] (std::vector<guint8> codes, guint32 held = 0) {
    auto bytes = coded (codes, 1);
    std::vector<gfloat> curve (codes.size ());
    return delka4_tvg_decode (gains, 4, held, bytes.data (), (guint32) codes.size (), 11, curve.data ());
  };
  EXPECT_EQ (hash ({ 1, 0, 2 }), hash ({ 1, 0, 2 }));
  EXPECT_NE (hash ({ 1, 0, 2 }), hash ({ 1, 2, 0 }));
  EXPECT_EQ (hash ({ 1, 0, 2 }, 3), 5381u);
  guint32 h = 5381;
  for (guint q : { 1, 0, 2 })
    h = h * 33 + q + 65;
  EXPECT_EQ (hash ({ 1, 0, 2 }), h);
}

/* Every 16-bit word, at every place of the eight-byte steps and with the
 * lengths that end in each of them (and an odd last byte, left alone). */
TEST (Delka4Decode, InvertedWords)
{
  std::vector<guint8> bytes (2 * 65536 + 1);
  for (guint32 v = 0; v < 65536; v++)
    {
      bytes[2 * v] = (guint8) v;
      bytes[2 * v + 1] = (guint8) (v >> 8);
    }
  bytes.back () = 0x5A;
  for (gsize size : { bytes.size (), bytes.size () - 3, bytes.size () - 5, bytes.size () - 7, (gsize) 2, (gsize) 0 })
    {
      std::vector<guint8> b = bytes;
      delka4_invert_14bit (b.data (), size);
      for (gsize i = 0; i + 2 <= b.size (); i += 2)
        {
          guint16 v = (guint16) (bytes[i] | bytes[i + 1] << 8);
          guint16 want = i + 2 <= size ? (guint16) ((v & 0xC000) | (0x3FFF - (v & 0x3FFF))) : v;
          ASSERT_EQ ((guint16) (b[i] | b[i + 1] << 8), want) << "size " << size << " at " << i;
        }
      ASSERT_EQ (b.back (), 0x5A) << "size " << size;
    }
}

TEST (Delka4Decode, EchoLeadingEdge)
{
  const gdouble rate = 100000;
  auto pulse = [] (guint32 n, guint32 at, guint32 length, gfloat amplitude) {
    std::vector<NauvixComplexFloat> p (n, NauvixComplexFloat { 0, 0 });
    for (guint32 i = at; i < at + length && i < n; i++)
      p[i] = { amplitude, 0 };
    return p;
  };
  const struct
  {
    const char                      *name;
    std::vector<NauvixComplexFloat>  points;
    gdouble                          rate, blank;
    gboolean                         found;
    guint32                          edge; /* c when found */
  } cases[] = {
    /* The window of the sliding sum reaches 3 points ahead and the walk
     * back steps past the first point below a tenth of the peak: the
     * edge of a pulse at 200 is c = 195, its time (c - 3) / rate. */
    { "pulse at 200", pulse (1000, 200, 20, 1), rate, 0, TRUE, 195 },
    { "amplitude limited to 1", pulse (1000, 200, 20, 50), rate, 0, TRUE, 195 },
    { "blanked distance keeps out an early pulse", pulse (1000, 10, 5, 1), rate, 0.3, FALSE, 0 },
    { "first 4 samples always zeroed", pulse (1000, 0, 4, 1), rate, 0, FALSE, 0 },
    { "silence", pulse (1000, 0, 0, 1), rate, 0, FALSE, 0 },
    { "7 points", pulse (7, 4, 2, 1), rate, 0, FALSE, 0 },
    { "8 points", pulse (8, 4, 4, 1), rate, 0, FALSE, 0 },
    { "rate 0", pulse (1000, 200, 20, 1), 0, 0, FALSE, 0 },
    { "rate not a number", pulse (1000, 200, 20, 1), NAN, 0, FALSE, 0 },
    { "rate infinite", pulse (1000, 200, 20, 1), INFINITY, 0, FALSE, 0 },
    { "blank beyond the string", pulse (1000, 200, 20, 1), rate, 1e300, FALSE, 0 },
    { "blank not a number", pulse (1000, 200, 20, 1), rate, NAN, FALSE, 0 },
  };
  std::vector<gdouble> a, s;
  for (const auto &c : cases)
    {
      gdouble t = -1;
      gboolean found = delka4_echo_find (c.points.data (), (guint32) c.points.size (), c.rate, c.blank, a, s, &t);
      EXPECT_EQ (found, c.found) << c.name;
      if (found && c.found)
        {
          EXPECT_DOUBLE_EQ (t, (c.edge - 3) / c.rate) << c.name;
        }
    }
}

TEST (Delka4Decode, LaterTimesMoveOnlyToNow)
{
  const struct
  {
    gint64 last, time, now, want;
  } cases[] = {
    { 100, 150, 200, 150 }, /* forward */
    { 100, 50, 200, 100 },  /* never back */
    { 100, G_MAXINT64, 200, 200 }, /* a clock ahead stops at now */
  };
  for (const auto &c : cases)
    EXPECT_EQ (delka4_later_time (c.last, c.time, c.now), c.want) << c.time;
}

TEST (Delka4Sentence, FieldsAndChecksum)
{
  gchar text[DELKA4_SENTENCE_SIZE];
  const struct
  {
    const char          *head;
    std::vector<gdouble> values;
    const char          *want; /* NULL: refused */
  } cases[] = {
    { "$QZDPT", { 2.5, 0.0 }, "$QZDPT,2.50,0.00*4C\r\n" },
    { "$QZHPR,", { 0.0, 0.0 }, "$QZHPR,,0.00,0.00*6D\r\n" },
    { "$QZFWD", { 12.5 }, "$QZFWD,12.50*5A\r\n" },
    { "$J@", {}, "$J@*0A\r\n" },
    { "$QZDPT", { 1e300, 0.0 }, NULL },
    { "$QZDPT", { NAN, 0.0 }, NULL },
    { "$QZDPT", { INFINITY }, NULL },
  };
  for (const auto &c : cases)
    {
      gsize length = delka4_sentence_build (text, c.head, (gint) c.values.size (), c.values.data ());
      if (c.want == NULL)
        {
          EXPECT_EQ (length, 0u) << c.head;
          continue;
        }
      EXPECT_STREQ (text, c.want) << c.head;
      EXPECT_EQ (length, strlen (c.want) + 1) << c.head;
    }

  /* A text that leaves no room for the checksum is refused. */
  std::string head (DELKA4_SENTENCE_SIZE - 8, 'A');
  head[0] = '$';
  const gdouble one = 1.0;
  EXPECT_EQ (delka4_sentence_build (text, head.c_str (), 1, &one), 0u);
}

/* Fields keep their point in a locale that writes a comma. */
TEST (Delka4Sentence, CommaLocale)
{
  g_autofree gchar *dir = g_dir_make_tmp ("delka4-locale-XXXXXX", NULL);
  ASSERT_NE (dir, nullptr);
  g_autofree gchar *out = g_build_filename (dir, "de_DE.UTF-8", NULL);
  const gchar *argv[] = { "localedef", "-i", "de_DE", "-f", "UTF-8", out, NULL };
  gint status = -1;
  gboolean ran = g_spawn_sync (NULL, (gchar **) argv, NULL,
                               (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                               NULL, NULL, NULL, NULL, &status, NULL);
  g_setenv ("LOCPATH", dir, TRUE);
  const char *set = ran ? setlocale (LC_NUMERIC, "de_DE.UTF-8") : NULL;
  g_unsetenv ("LOCPATH");
  if (set == NULL)
    GTEST_SKIP () << "no locale with a decimal comma could be made";

  gchar probe[16];
  snprintf (probe, sizeof probe, "%.2f", 2.5);
  gchar text[DELKA4_SENTENCE_SIZE];
  const gdouble fields[2] = { 2.5, 0.0 };
  delka4_sentence_build (text, "$QZDPT", 2, fields);
  setlocale (LC_NUMERIC, "C");
  EXPECT_STREQ (probe, "2,50");
  EXPECT_STREQ (text, "$QZDPT,2.50,0.00*4C\r\n");

  g_autofree gchar *rm = g_strdup_printf ("rm -rf '%s'", dir);
  EXPECT_EQ (system (rm), 0);
}

/* ---------------------------------------------------------------------------
 * Through a fake sonar
 * ------------------------------------------------------------------------- */

/* An echo sounder and an inverted side-scan channel: source information
 * once per channel and start, one gain curve while the codes stay the
 * same, the inverted words, the depth sentence of the NMEA sensor with its
 * offset, and the sensor slots by whole names. */
TEST (Delka4Data, EchoSounderAndInvertedSideScan)
{
  Live l ("EP_20003.epf", kVersion553);
  ASSERT_NE (l.device, nullptr);
  GObject *d = l.device.get ();
  NauvixSensor *sensor = NAUVIX_SENSOR (d);
  const std::string nmea = std::string (nauvix_source_get_id_by_type (kEcho)) + "-nmea";
  const std::string ahrs = "ahrs-delka.20003-nmea";

  const struct
  {
    std::string name;
    gboolean    enable;
  } names[] = { { nmea, TRUE }, { ahrs, TRUE }, { nmea + "x", FALSE }, { "", FALSE }, { "ss-port-nmea", FALSE } };
  for (const auto &n : names)
    EXPECT_EQ (nauvix_sensor_set_enable (sensor, n.name.c_str (), TRUE), n.enable) << n.name;
  EXPECT_FALSE (nauvix_sensor_set_enable (sensor, NULL, TRUE));
  NauvixAntennaOffset offset {};
  offset.z = -0.5;
  EXPECT_TRUE (nauvix_sensor_antenna_set_offset (sensor, nmea.c_str (), &offset));
  EXPECT_FALSE (nauvix_sensor_antenna_set_offset (sensor, ahrs.c_str (), &offset));
  EXPECT_TRUE (nauvix_sensor_set_enable (sensor, ahrs.c_str (), FALSE));

  /* Receive channel 0 (echo): a burst; 1 (side scan, inverted): I 0x4001. */
  l.sonar.set_string_period (20000);
  ASSERT_TRUE (l.set_source (kEcho));
  ASSERT_TRUE (l.set_source (kPort));
  guint64 seq = last_sequence ();
  ASSERT_TRUE (l.start ());
  const guint32 points = l.sonar.points (1);
  ASSERT_GT (points, 16u);
  l.sonar.set_words (0, FakeSonar::echo_words (l.sonar.points (0), l.sonar.points (0) / 2, 60, 0.8));
  l.sonar.set_words (1, std::vector<guint32> (points, 0x4001u | 0x2000u << 16));
  ASSERT_TRUE (wait_until ([&] { return Records (NAUVIX_DRIVER_RECORD_ACOUSTIC, d, seq).of (kPort).size () >= 15; },
                           g_get_monotonic_time () + 5 * G_TIME_SPAN_SECOND));
  ASSERT_TRUE (wait_until ([&] { return !Records (NAUVIX_DRIVER_RECORD_SENSOR_DATA, d, seq).texts (nmea).empty (); },
                           g_get_monotonic_time () + 3 * G_TIME_SPAN_SECOND));

  Records info (NAUVIX_DRIVER_RECORD_SOURCE_INFO, d, seq);
  ASSERT_EQ (info.of (kPort).size (), 1u);
  ASSERT_EQ (info.of (kEcho).size (), 1u);
  for (auto *r : info.list ())
    {
      EXPECT_EQ (r->channel, 1u);
      EXPECT_EQ (r->info.data_type, NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT);
      EXPECT_GT (r->info.data_rate, 0.0);
      EXPECT_GE (r->info.signal.bandwidth, 0.0);
      EXPECT_DOUBLE_EQ (r->info.adc.voltage_scale, 2.5);
    }

  Records acoustic (NAUVIX_DRIVER_RECORD_ACOUSTIC, d, seq);
  guint32 size = 0;
  auto *words = (const guint16 *) nauvix_buffer_get (acoustic.of (kPort).back ()->data, &size);
  ASSERT_GE (size, 16u);

  /* The same codes in every string: one curve, a point per 4 bytes. */
  Records tvg (NAUVIX_DRIVER_RECORD_TVG, d, seq);
  ASSERT_EQ (tvg.of (kPort).size (), 1u);
  guint32 n = 0;
  nauvix_buffer_get_float (tvg.of (kPort)[0]->data, &n);
  EXPECT_EQ (n, size / 4);
  EXPECT_EQ (words[0], 0x2000); /* the marker, inverted too */
  EXPECT_EQ (words[2], 0x7FFE);
  EXPECT_EQ (words[3], 0x1FFF);

  auto sentences = Records (NAUVIX_DRIVER_RECORD_SENSOR_DATA, d, seq).texts (nmea);
  ASSERT_FALSE (sentences.empty ());
  const std::string &s = sentences[0];
  EXPECT_TRUE (checksum_ok (s)) << s;
  ASSERT_EQ (s.compare (0, 7, "$QZDPT,"), 0) << s;
  gdouble depth = g_ascii_strtod (s.c_str () + 7, NULL);
  EXPECT_GT (depth, 0.0) << s;
  EXPECT_NE (s.find (",0.00*"), std::string::npos) << s;
  EXPECT_TRUE (Records (NAUVIX_DRIVER_RECORD_SENSOR_DATA, d, seq).texts (ahrs).empty ());

  /* After a stop and a new start each channel describes itself again. */
  ASSERT_TRUE (nauvix_sonar_stop (l.sonar_iface ()));
  ASSERT_TRUE (l.set_source (kEcho));
  ASSERT_TRUE (l.set_source (kPort));
  guint64 again = last_sequence ();
  ASSERT_TRUE (l.start ());
  ASSERT_TRUE (l.wait_count (NAUVIX_DRIVER_RECORD_ACOUSTIC, 10, again, 5));
  Records info2 (NAUVIX_DRIVER_RECORD_SOURCE_INFO, d, again);
  EXPECT_EQ (info2.of (kPort).size (), 1u);
  EXPECT_EQ (info2.of (kEcho).size (), 1u);
}

/* The supply line follows the supply and humidity statuses. */
TEST (Delka4Data, StateLines)
{
  Live l ("EP_20003.epf", kVersion553);
  ASSERT_NE (l.device, nullptr);
  ASSERT_TRUE (l.wait_log ("Power good, 24.0V", 0, 3));
  const struct
  {
    std::function<void ()> change;
    LogLine                line;
  } cases[] = {
    /* 40 -> 41 % changes the humidity status only */
    { [&] { l.sonar.set_climate (41.0f, 15.0f, 101.3f); }, { "delka.20003", 4, "Power good, 24.0V", 0 } },
    { [&] { l.sonar.set_supply (11500, 2); }, { "delka.20003", 8, "Low power, 11.5V", 0 } },
    { [&] { l.sonar.set_supply (9000, 7); }, { "delka.20003", 32, "Power failed", 0 } },
  };
  for (const auto &c : cases)
    {
      guint64 seq = last_sequence ();
      c.change ();
      EXPECT_TRUE (wait_until ([&] { return !log_lines (l.device.get (), seq).empty (); },
                               g_get_monotonic_time () + 3 * G_TIME_SPAN_SECOND))
        << c.line;
      auto lines = log_lines (l.device.get (), seq);
      ASSERT_FALSE (lines.empty ());
      EXPECT_EQ (lines[0], c.line);
    }
  /* The overall status goes to 0 with the supply, connected or not. */
  EXPECT_TRUE (wait_until ([&] { return state_value (l.device.get (), "status") == 0; },
                           g_get_monotonic_time () + 2 * G_TIME_SPAN_SECOND));
  EXPECT_EQ (state_value (l.device.get (), "connect/value"), 1);
}

/* The attitude sentence of a model 1350 head lying level (its axes turned):
 * none while disabled, none from frames too short to hold the samples. */
TEST (Delka4Data, AttitudeSentence)
{
  Live l ("EP_20004.epf", 0x5460, {}, [] (FakeSonar &s) { s.set_imu ({ 0, 0, 0 }, { -16384, 0, 0 }); });
  ASSERT_NE (l.device, nullptr);
  GObject *d = l.device.get ();
  const std::string ahrs = "ahrs-delka.20004-nmea";
  guint64 seq = last_sequence ();
  guint64 frames = l.sonar.imu_frames_sent ();
  ASSERT_TRUE (wait_until ([&] { return l.sonar.imu_frames_sent () > frames + 700; },
                           g_get_monotonic_time () + 6 * G_TIME_SPAN_SECOND));
  EXPECT_TRUE (Records (NAUVIX_DRIVER_RECORD_SENSOR_DATA, d, seq).texts (ahrs).empty ());

  /* Short frames only from here (those under way let through first). */
  l.sonar.set_imu ({ 0, 0, 0 }, { -16384, 0, 0 }, 26);
  frames = l.sonar.imu_frames_sent ();
  ASSERT_TRUE (wait_until ([&] { return l.sonar.imu_frames_sent () > frames + 40; },
                           g_get_monotonic_time () + 2 * G_TIME_SPAN_SECOND));
  seq = last_sequence ();
  ASSERT_TRUE (nauvix_sensor_set_enable (NAUVIX_SENSOR (d), ahrs.c_str (), TRUE));
  frames = l.sonar.imu_frames_sent ();
  ASSERT_TRUE (wait_until ([&] { return l.sonar.imu_frames_sent () > frames + 60; },
                           g_get_monotonic_time () + 2 * G_TIME_SPAN_SECOND));
  EXPECT_TRUE (Records (NAUVIX_DRIVER_RECORD_SENSOR_DATA, d, seq).texts (ahrs).empty ());

  l.sonar.set_imu ({ 0, 0, 0 }, { -16384, 0, 0 });
  ASSERT_TRUE (wait_until ([&] { return !Records (NAUVIX_DRIVER_RECORD_SENSOR_DATA, d, seq).texts (ahrs).empty (); },
                           g_get_monotonic_time () + 2 * G_TIME_SPAN_SECOND));
  EXPECT_EQ (Records (NAUVIX_DRIVER_RECORD_SENSOR_DATA, d, seq).texts (ahrs)[0], "$QZHPR,,0.00,0.00*6D\r\n");
}
