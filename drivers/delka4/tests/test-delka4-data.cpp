/* The sonar driver's data path: gain curves from the samples' codes, the
 * bottom echo, the sentences, and what a fake sonar's strings, attitude
 * and state frames make the driver send. */
#include <gtest/gtest.h>

#include "delka4-live.h"
#include "nauvix-delka4-decode.h"
#include "nauvix-delka4-sentence.h"
#include "delka-register-const.h"
#include "nauvix-ppi-reader.h"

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

namespace {

void
put_f64 (Datagram &d, size_t at, gdouble v)
{
  guint64 bits;
  memcpy (&bits, &v, sizeof bits);
  put32 (d, at, (guint32) bits);
  put32 (d, at + 4, (guint32) (bits >> 32));
}

gdouble
get_f64 (const Datagram &d, size_t at)
{
  guint64 bits = get32 (d, at) | (guint64) get32 (d, at + 4) << 32;
  gdouble v;
  memcpy (&v, &bits, sizeof v);
  return v;
}

/* The 112 bytes of source information that channel `number` of a source
 * on passport board `board` must send with strings of signal `code`
 * (complex 14-bit samples): the signal from its record, the antenna
 * values from the board's antenna block, a voltage scale of 2.5. */
Datagram
info_record (const Datagram &ep, guint board, guint number, guint16 code)
{
  Ptr<NauvixPpiReader> reader (nauvix_ppi_reader_new ());
  EXPECT_TRUE (nauvix_ppi_reader_load_from_resource (reader.get (), code)) << code;
  const NauvixPpiParams *p = nauvix_ppi_reader_params (reader.get ());
  gdouble centre = (p->freq_start + p->freq_end) / 2;
  gdouble bandwidth = p->signal_type == 0 ? 1 / p->duration : p->freq_end - p->freq_start;
  gdouble heterodyne = (p->flags & 0x80000000u) != 0 ? centre : 0.0;

  const guint8 type = ep[DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * board];
  gdouble antenna[3];
  const size_t at[3] = { 29181, 29213, 29221 };
  for (guint i = 0; i < 3; i++)
    antenna[i] = get_f64 (ep, at[i] + 402 * board);
  guint32 group = 1;
  gdouble a = 0.0, b = 0.0;
  if (type == 3 || type == 4)
    {
      a = antenna[0];
      if (number == 2)
        group = 0, b = antenna[1];
      if (number == 3)
        group = 2, b = antenna[2];
    }

  Datagram r (112, 0);
  put32 (r, 0, NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT);
  put_f64 (r, 8, p->sample_rate);
  put_f64 (r, 16, centre);
  put_f64 (r, 24, std::fabs (bandwidth));
  put_f64 (r, 32, heterodyne);
  put_f64 (r, 48, b);
  put_f64 (r, 72, a);
  put32 (r, 88, group);
  put_f64 (r, 96, 2.5);
  return r;
}

/* The record's fields as bytes (the padding after the 32-bit fields left
 * out: a copy of the record need not keep it). */
Datagram
fields_of (const NauvixAcousticDataInfo &info)
{
  Datagram all (112, 0), out (112, 0);
  memcpy (all.data (), &info, sizeof info);
  for (auto range : { std::make_pair (0, 4), std::make_pair (8, 92), std::make_pair (96, 108) })
    std::copy (all.begin () + range.first, all.begin () + range.second, out.begin () + range.first);
  return out;
}

} // namespace

/* Source information, once per channel and start, checked byte for byte
 * against the passport and the signal records; with and without an
 * actuator; the three channels of an interleaved board. */
TEST (Delka4Data, SourceInformationBytes)
{
  struct Channel
  {
    NauvixSourceType source;
    guint            number, board;
    guint16          code;
    const char      *label;
  };
  /* EP_20004 with board 0 (type 3) feeding receivers 1 to 3 and board 1
   * (type 4) receiver 4. */
  Datagram interleaved = passport ("EP_20004.epf");
  set_board (interleaved, 0, 3, { 0, 1, 2 });
  set_board (interleaved, 1, 4, { 3 });
  set_receiver (interleaved, 2, 3);
  set_receiver (interleaved, 3, 4);
  for (guint c = 2; c < 4; c++)
    for (guint i = 0; i < 512; i++)
      set_gain (interleaved, c, i, 0.125f * (i + 1));

  const NauvixSourceType port = NAUVIX_SOURCE_SIDE_SCAN_PORT, starboard = NAUVIX_SOURCE_SIDE_SCAN_STARBOARD;
  const struct
  {
    const char          *name;
    Datagram             ep;
    guint32              version;
    const char          *actuator;
    std::vector<Channel> channels;
    std::vector<NauvixSourceType> linked;   /* receivers switched on for channels 2 and 3 */
  } cases[] = {
    { "echo sounder and side scan", passport ("EP_20003.epf"), kVersion553, nullptr,
      { { kEcho, 1, 0, 504, "400" }, { port, 1, 1, 501, "100" } }, {} },
    { "with an actuator", passport ("EP_20003.epf"), kVersion553, "rot1",
      { { kEcho, 1, 0, 504, "400" }, { NAUVIX_SOURCE_LOOK_AROUND_PORT, 1, 1, 501, "100" } }, {} },
    { "three channels of an interleaved board", interleaved, 0x5460, nullptr,
      { { port, 1, 0, 501, "100" }, { port, 2, 0, 501, "100" }, { port, 3, 0, 501, "100" }, { starboard, 1, 1, 501, "100" } },
      { NAUVIX_SOURCE_BATHYMETRY_PORT } },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      Live l (c.ep, c.version,
              { { "/actuator-name", g_variant_new_string (c.actuator != nullptr ? c.actuator : "") } });
      ASSERT_NE (l.device, nullptr);
      GObject *d = l.device.get ();
      l.sonar.set_string_period (20000);
      for (const auto &ch : c.channels)
        {
          if (ch.number == 1)
            {
              ASSERT_TRUE (l.set_source (ch.source)) << ch.source;
            }
        }
      for (NauvixSourceType linked : c.linked)
        ASSERT_TRUE (nauvix_sonar_receiver_set_auto (l.sonar_iface (), linked));
      guint64 seq = last_sequence ();
      ASSERT_TRUE (l.start ());

      /* Ten strings of every channel, and still one record each. */
      auto strings = [&] (const Channel &ch) {
        return Records (NAUVIX_DRIVER_RECORD_ACOUSTIC, d, seq).of (ch.source, ch.number).size ();
      };
      for (const auto &ch : c.channels)
        {
          EXPECT_TRUE (wait_until ([&] { return strings (ch) >= 10; }, g_get_monotonic_time () + 5 * G_TIME_SPAN_SECOND))
            << ch.source << "/" << ch.number;
        }
      Records info (NAUVIX_DRIVER_RECORD_SOURCE_INFO, d, seq);
      EXPECT_EQ (info.size (), c.channels.size ());
      for (const auto &ch : c.channels)
        {
          auto sent = info.of (ch.source, ch.number);
          ASSERT_EQ (sent.size (), 1u) << ch.source << "/" << ch.number;
          EXPECT_EQ (fields_of (sent[0]->info), info_record (c.ep, ch.board, ch.number, ch.code))
            << ch.source << "/" << ch.number;
          EXPECT_STREQ (sent[0]->text, ch.label);
          EXPECT_STREQ (sent[0]->actuator, c.actuator);
        }
    }
}

/* Gain curves of strings whose samples carry changing gain codes: each
 * pattern (after a TVG change, which lets the curves through again) gives
 * the curve of the decoding rule: entry 0 over the held samples, then one
 * step per code (0 stay, 1 up, 2 down, 3 three up) within the gain table,
 * the code of sample k deciding point held + k, the marker being sample
 * 0. */
TEST (Delka4Data, GainCurvesFromScriptedCodes)
{
  Live l ("EP_20003.epf", kVersion553);
  ASSERT_NE (l.device, nullptr);
  GObject *d = l.device.get ();
  const Datagram ep = passport ("EP_20003.epf");
  const guint board = 1, k = 1; /* the port board and its receive channel */

  /* The gain factors of the channel's passport block, up to the first one
   * equal to the one before (included). */
  const guint block = ep[DELKA_EP_RECEIVER_OFFSET + DELKA_EP_RECEIVER_SIZE * k] - 1;
  std::vector<gfloat> gains;
  for (guint i = 0; i < 512; i++)
    {
      gfloat g;
      memcpy (&g, &ep[DELKA_EP_CHANNEL_OFFSET + DELKA_EP_CHANNEL_SIZE * block + 1088 + 4 * i], sizeof g);
      gains.push_back (g);
      if (i > 0 && g == gains[i - 1])
        break;
    }
  ASSERT_EQ (gains.size (), 512u);
  DelkaPglConst pgl;
  delka_register_const_get_PGL_by_version ((kVersion553 >> 4) & 0xFFF, &pgl);
  const guint32 held = pgl.held_samples[board];
  ASSERT_GT (held, 0u);

  l.sonar.set_string_period (20000);
  ASSERT_TRUE (l.set_source (kPort));
  ASSERT_TRUE (l.start ());
  const guint32 points = l.sonar.points (k);
  ASSERT_GT (points, held + 40);

  /* codes: one per sonar word (the rest code 0); type: the sonar's sample
   * type (0: data type 8, 1: 11, 3: 18), the code in the top bits of byte
   * 3 of a 24-bit sample, of byte 1 of a complex one. */
  auto words_of = [] (const std::vector<guint8> &codes, guint type) {
    if (type == 1)
      return FakeSonar::gain_code_words (codes);
    std::vector<guint32> w (codes.size ());
    for (size_t i = 0; i < codes.size (); i++)
      w[i] = (guint32) (codes[i] & 3) << 30 | 0x123456u;
    return w;
  };
  auto curve_of = [&] (const std::vector<guint8> &codes, guint32 n) {
    std::vector<gfloat> curve (n);
    const int step[4] = { 0, 1, -1, 3 };
    int index = 0;
    for (guint32 p = 0; p < n; p++)
      {
        if (p >= held)
          {
            guint32 sample = p - held; /* 0: the marker, code 0 */
            guint8 q = sample >= 1 && sample - 1 < codes.size () ? codes[sample - 1] : 0;
            index = std::clamp (index + step[q & 3], 0, (int) gains.size () - 1);
          }
        curve[p] = gains[(size_t) index];
      }
    return curve;
  };
  auto repeat = [&] (std::vector<guint8> unit) {
    std::vector<guint8> out;
    while (out.size () < points)
      out.push_back (unit[out.size () % unit.size ()]);
    return out;
  };
  std::vector<guint8> mixed (points);
  guint32 seed = 12345;
  for (auto &q : mixed)
    q = (guint8) ((seed = seed * 1103515245u + 12345u) >> 29 & 3);

  const struct
  {
    const char          *name;
    guint                type;
    std::vector<guint8>  codes;
  } cases[] = {
    { "rising one a point", 1, repeat ({ 1 }) },
    { "falling stays at entry 0", 1, repeat ({ 2 }) },
    { "threes clamp at the last entry", 1, repeat ({ 3 }) },
    { "up three, down two", 1, repeat ({ 3, 2, 2, 0 }) },
    { "a few codes, then none", 1, { 1, 1, 3, 0, 2, 1 } },
    { "mixed codes", 1, mixed },
    { "24-bit samples", 0, repeat ({ 1, 3, 0, 2 }) },
    { "24-bit amplitudes", 3, repeat ({ 3, 0, 2 }) },
  };
  gdouble gain = 0.0;
  for (const auto &c : cases)
    {
      guint64 seq = last_sequence ();
      l.sonar.set_sample_type (k, c.type);
      l.sonar.set_words (k, words_of (c.codes, c.type));
      /* A TVG change lets the curves through again. */
      gain += 1.0;
      ASSERT_TRUE (nauvix_sonar_tvg_set_constant (l.sonar_iface (), kPort, gain));
      ASSERT_TRUE (nauvix_device_sync (NAUVIX_DEVICE (d)));
      /* A curve has a point per sample of the string (marker included),
       * as many as the control collects. */
      auto arrived = [&] {
        for (auto *r : Records (NAUVIX_DRIVER_RECORD_TVG, d, seq).of (kPort, 1))
          {
            guint32 n = 0;
            const gfloat *v = nauvix_buffer_get_float (r->data, &n);
            if (v != nullptr && n > held + 40 && std::vector<gfloat> (v, v + n) == curve_of (c.codes, n))
              return true;
          }
        return false;
      };
      EXPECT_TRUE (wait_until (arrived, g_get_monotonic_time () + 3 * G_TIME_SPAN_SECOND)) << c.name;
    }
}

/* Strings of 16k points and more, where the maps allow such a receive
 * time (1500 m on the board): the echo sounder on 553x and a side-scan
 * board on 524x.  They arrive whole, with a gain curve of as many points,
 * and the echo sounder's gives the depth of its echo. */
TEST (Delka4Data, LongStrings)
{
  const gdouble rate = 25000, receive = 0.66; /* the presets' signals sample at 25 kHz */
  const guint32 echo_at = 12000;
  const struct
  {
    const char      *name;
    guint32          version;
    NauvixSourceType source;
    guint            k;         /* receive channel */
    bool             inverted;  /* negative polarity */
    const char      *map;       /* automatic TVG: the map whose gain loads to look for */
  } cases[] = {
    { "echo sounder, 553x", kVersion553, kEcho, 0, false, nullptr },
    { "side scan, 524x, automatic TVG", 0x5240, kPort, 1, true, "pgl524x.xml" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      Live l ("EP_20003.epf", c.version);
      ASSERT_NE (l.device, nullptr);
      GObject *d = l.device.get ();
      const std::string nmea = std::string (nauvix_source_get_id_by_type (kEcho)) + "-nmea";
      ASSERT_TRUE (nauvix_sensor_set_enable (NAUVIX_SENSOR (d), nmea.c_str (), TRUE));
      ASSERT_TRUE (l.set_source (c.source, receive));
      if (c.map != nullptr)
        {
          ASSERT_TRUE (nauvix_sonar_tvg_set_auto (l.sonar_iface (), c.source, 0.5, 0.5));
        }
      guint64 seq = last_sequence ();
      ASSERT_TRUE (l.start ());
      const size_t started = l.sonar.mark ();
      const guint32 points = l.sonar.points (c.k);
      ASSERT_GE (points, 16384u);
      std::vector<guint32> words = FakeSonar::echo_words (points, echo_at, 60, 0.8);
      for (guint32 i = 0; i < points; i += 1000)
        words[i] = FakeSonar::word (i / (gdouble) points, -0.5);
      l.sonar.set_words (c.k, words);
      /* what the driver sends: both halves of each word inverted on a
       * channel of negative polarity */
      std::vector<guint32> sent (words);
      auto invert = [] (guint32 v) { return (v & 0xC000u) | (0x3FFFu - (v & 0x3FFFu)); };
      if (c.inverted)
        for (auto &w : sent)
          w = invert (w & 0xFFFF) | invert (w >> 16) << 16;

      /* A whole string of the words set (the first strings may precede them). */
      auto whole = [&] {
        for (auto *r : Records (NAUVIX_DRIVER_RECORD_ACOUSTIC, d, seq).of (c.source, 1))
          {
            guint32 size = 0;
            const guint32 *got = (const guint32 *) nauvix_buffer_get (r->data, &size);
            if (size / 4 >= 16384 + 1 && got != nullptr && std::equal (got + 1, got + size / 4, sent.begin ()))
              return true;
          }
        return false;
      };
      EXPECT_TRUE (wait_until (whole, g_get_monotonic_time () + 8 * G_TIME_SPAN_SECOND));
      Records acoustic (NAUVIX_DRIVER_RECORD_ACOUSTIC, d, seq);
      ASSERT_FALSE (acoustic.of (c.source, 1).empty ());
      guint32 size = 0;
      nauvix_buffer_get (acoustic.of (c.source, 1).back ()->data, &size);
      Records tvg (NAUVIX_DRIVER_RECORD_TVG, d, seq);
      ASSERT_FALSE (tvg.of (c.source, 1).empty ());
      guint32 n = 0;
      nauvix_buffer_get_float (tvg.of (c.source, 1).back ()->data, &n);
      EXPECT_EQ (n, size / 4);

      /* The automatic-TVG worker takes them too: its first program is
       * loaded about a second after the first string. */
      if (c.map != nullptr)
        {
          Wire wire (c.map);
          EXPECT_TRUE (wait_until ([&] { return !wire.programs (l.sonar.commands (started), c.k).empty (); },
                                   g_get_monotonic_time () + 5 * G_TIME_SPAN_SECOND));
        }
      if (c.source == kEcho)
        {
          auto sentences = [&] { return Records (NAUVIX_DRIVER_RECORD_SENSOR_DATA, d, seq).texts (nmea); };
          ASSERT_TRUE (wait_until ([&] { return !sentences ().empty (); },
                                   g_get_monotonic_time () + 8 * G_TIME_SPAN_SECOND));
          const std::string s = sentences ().back ();
          ASSERT_EQ (s.compare (0, 7, "$QZDPT,"), 0) << s;
          /* the burst's start, behind the marker, at 750 m/s */
          EXPECT_NEAR (g_ascii_strtod (s.c_str () + 7, NULL), (echo_at + 1) / rate * 750.0, 1.0) << s;
        }
    }
}
