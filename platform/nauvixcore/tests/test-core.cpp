/*
 * Writes tracks through the track writer into a store in a temporary directory and reads them back
 * through the acoustic data and NMEA readers. Most tests share the SynthTrack fixture, whose
 * expected values come from the same formulas that made the data; one builds its own exact echo,
 * and one feeds sentences straight to the parser without a store. The writer's channel names,
 * parameters and log text are checked against the store directly.
 */
#include "nauvix-acoustic-data.h"
#include "nauvix-nmea-parser.h"
#include "nauvix-track-writer.h"
#include "synth-track.h"

#include "../../nauvixdb/tests/db-test-support.h"
#include "log-capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using db_test::TempDir;
using testing_support::LogCapture;

namespace {

/* A store with the synthetic track "p" / "1". */
class SynthTrack : public ::testing::Test
{
protected:
  // Runs before each test, so every test has a fresh store and may not count on what another one
  // read or cached.
  void
  SetUp () override
  {
    db = nauvix_db_new (dir.uri ().c_str ());
    ASSERT_NE (db, nullptr);
    NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "1");
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (synth::write_track (writer, 7));
    // The last reference goes here, so the writer's channel, track and project handles are closed
    // before any reader opens them.
    g_object_unref (writer);
    cache = nauvix_cached_new (16);
  }

  void
  TearDown () override
  {
    // Both are cleared before the member dir is destroyed, so the store is let go while its
    // directory object still exists. Either may be NULL if SetUp stopped early.
    g_clear_object (&cache);
    g_clear_object (&db);
  }

  NauvixAcousticData *
  reader (NauvixSourceType source, gboolean noise = FALSE)
  {
    // The channel number is fixed at 1, the one write_track fills. The caller owns the result, or
    // gets NULL when the channel can't be opened.
    return nauvix_acoustic_data_new (db, cache, "p", "1", source, 1, noise);
  }

  TempDir      dir;
  NauvixDB    *db = nullptr;
  NauvixCache *cache = nullptr;
};

/* Index of the largest value. */
guint32
peak (const gfloat *v, guint32 n)
{
  guint32 at = 0;
  // The strict comparison keeps the first of equal values. The result is 0 for an empty array too,
  // so callers check the pointer and rely on n being the string's length.
  for (guint32 k = 1; k < n; k++)
    if (v[k] > v[at])
      at = k;
  return at;
}

} // namespace

TEST_F (SynthTrack, EachKindOfChannelReadsAsItWasWritten)
{
  // The scale is the one sent with the source information. The noise channel is expected to give
  // its main channel's 2.5, and the profiler, which was sent no information, gives 0.
  struct Case { NauvixSourceType source; gboolean noise; NauvixDiscretizationType kind; gdouble scale; };
  const Case cases[] = {
    { NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, FALSE, NAUVIX_DISCRETIZATION_COMPLEX, 2.5 },
    { NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, TRUE, NAUVIX_DISCRETIZATION_COMPLEX, 2.5 },
    { NAUVIX_SOURCE_ECHOSOUNDER, FALSE, NAUVIX_DISCRETIZATION_REAL, 2.5 },
    { NAUVIX_SOURCE_PROFILER, FALSE, NAUVIX_DISCRETIZATION_AMPLITUDE, 0.0 },
  };
  for (const Case &c : cases)
    {
      // Source and noise flag make one number, so a failure tells the two starboard cases apart.
      SCOPED_TRACE ((int) c.source * 10 + c.noise);
      g_autoptr (NauvixAcousticData) data = reader (c.source, c.noise);
      ASSERT_NE (data, nullptr);
      EXPECT_EQ (nauvix_acoustic_data_get_discretization (data), c.kind);
      EXPECT_EQ (nauvix_acoustic_data_get_info (data)->adc.voltage_scale, c.scale);
      // The start values differ from the expected 0 and 19, so a call that leaves them alone fails
      // the test.
      guint32 first = 9, last = 0, n = 0;
      ASSERT_TRUE (nauvix_acoustic_data_get_range (data, &first, &last));
      EXPECT_EQ (first, 0u);
      EXPECT_EQ (last, synth::kStrings - 1);
      gint64 time = 0;
      const guint32 i = 3;
      // Real samples come from the real channel alone, while complex ones can also be had from it;
      // an amplitude channel gives neither.
      EXPECT_EQ (nauvix_acoustic_data_get_real (data, i, &n, NULL) != nullptr, c.kind == NAUVIX_DISCRETIZATION_REAL);
      EXPECT_EQ (nauvix_acoustic_data_get_complex (data, NULL, i, &n, NULL) != nullptr,
                 c.kind != NAUVIX_DISCRETIZATION_AMPLITUDE);
      const gfloat *amplitude = nauvix_acoustic_data_get_amplitude (data, NULL, i, &n, &time);
      ASSERT_NE (amplitude, nullptr);
      EXPECT_EQ (n, synth::kPoints);
      EXPECT_EQ (time, synth::time_of (i));
      if (c.kind == NAUVIX_DISCRETIZATION_AMPLITUDE)
        {
          // Point 100 was stored as 100 x 16383 = 1638300; divided by the full 24-bit range,
          // 16777215, it reads as about 0.0976.
          EXPECT_NEAR (amplitude[100], 100.0 * 0x3FFF / 0xFFFFFF, 1e-6);
        }
      if (c.kind == NAUVIX_DISCRETIZATION_COMPLEX && !c.noise)
        {
          /* Unit image points times 0.5: the echo's amplitude. */
          EXPECT_NEAR (amplitude[synth::echo_at (i) + 5], synth::kEcho, 0.02);
          // Five points before the echo there is only noise. Each part is within 0.01, so the
          // length stays below about 0.0142; the same bound explains the tolerance of 0.02 inside
          // the echo.
          EXPECT_LT (amplitude[synth::echo_at (i) - 5], 0.02);
        }
      if (c.kind == NAUVIX_DISCRETIZATION_REAL)
        {
          /* A real sample is its own amplitude, sign and all, and (x, 0). */
          const gfloat *real = nauvix_acoustic_data_get_real (data, i, &n, NULL);
          // Points 10 and 50 of string 3 are -0.435 and -0.235, both negative, so they show that
          // the sign survives the 24-bit storage.
          EXPECT_NEAR (real[10], synth::real_of (i, 10), 1e-6);
          EXPECT_NEAR (real[50], synth::real_of (i, 50), 1e-6);
          EXPECT_LT (real[50], 0.0f);
          EXPECT_EQ (nauvix_acoustic_data_get_amplitude (data, NULL, i, &n, NULL)[50], real[50]);
          const NauvixComplexFloat *z = nauvix_acoustic_data_get_complex (data, NULL, i, &n, NULL);
          EXPECT_EQ (z[50].re, real[50]);
          EXPECT_EQ (z[50].im, 0.0f);
        }
    }
  // A channel number or a track that was never written gives no reader, rather than an empty one.
  EXPECT_EQ (nauvix_acoustic_data_new (db, cache, "p", "1", NAUVIX_SOURCE_PROFILER, 2, FALSE), nullptr);
  EXPECT_EQ (nauvix_acoustic_data_new (db, cache, "p", "2", NAUVIX_SOURCE_PROFILER, 1, FALSE), nullptr);
}

TEST_F (SynthTrack, FindGivesTheStringAtOrBeforeTheTime)
{
  g_autoptr (NauvixAcousticData) data = reader (NAUVIX_SOURCE_ECHOSOUNDER);
  // Outside the range the index is still set, to the nearest end. Inside, a time between two
  // strings gives the earlier: 1450000 lies half way from string 4 to string 5 and gives 4.
  struct Case { gint64 time; NauvixDBFindStatus status; guint32 index; };
  const Case cases[] = {
    { synth::kStart - 1, NAUVIX_DB_FIND_BEFORE, 0 },
    { synth::time_of (4) + synth::kStep / 2, NAUVIX_DB_FIND_OK, 4 },
    { synth::time_of (synth::kStrings - 1) + 1, NAUVIX_DB_FIND_AFTER, synth::kStrings - 1 },
  };
  for (const Case &c : cases)
    {
      // No string has index 99, so an index that was not set shows up.
      guint32 index = 99;
      EXPECT_EQ (nauvix_acoustic_data_find_data (data, c.time, &index, NULL, NULL, NULL), c.status) << c.time;
      EXPECT_EQ (index, c.index) << c.time;
    }
}

TEST_F (SynthTrack, TvgAndSignalAreThoseInForceAtTheString)
{
  g_autoptr (NauvixAcousticData) data = reader (NAUVIX_SOURCE_SIDE_SCAN_STARBOARD);
  NauvixComplexFloat image[synth::kImage];
  synth::image (image);
  // The strings lie on both sides of each kind of change: a new curve at 5 and at 10, the tone at
  // 10, and the last string, long after both.
  for (guint32 i : { 0u, 4u, 5u, 9u, 10u, 19u })
    {
      SCOPED_TRACE (i);
      guint32 n = 0;
      const gfloat *tvg = nauvix_acoustic_data_get_tvg (data, i, &n, NULL);
      ASSERT_NE (tvg, nullptr);
      ASSERT_EQ (n, synth::kPoints);
      // Integer division gives the curve in force: strings 0 and 4 use curve 0, 5 and 9 curve 1,
      // 10 curve 2 and 19 curve 3.
      EXPECT_EQ (tvg[7], synth::tvg_of (i / synth::kTvgEvery, 7));
      const NauvixComplexFloat *signal = nauvix_acoustic_data_get_signal (data, i, &n, NULL);
      ASSERT_NE (signal, nullptr);
      // A tone is a signal of no points with a pointer that is not NULL, so callers must look at n
      // to tell it from an image.
      EXPECT_EQ (n, i < synth::kToneFrom ? synth::kImage : 0u);
      if (n > 0)
        {
          EXPECT_EQ (signal[3].im, image[3].im);
        }
    }
  // One past the last string there is no curve, although the last one would still be in force by
  // time.
  EXPECT_EQ (nauvix_acoustic_data_get_tvg (data, synth::kStrings, NULL, NULL), nullptr);
}

TEST_F (SynthTrack, ConvolutionWithTheImageInForceFindsTheEcho)
{
  g_autoptr (NauvixAcousticData) data = reader (NAUVIX_SOURCE_SIDE_SCAN_STARBOARD);
  // Set once for the reader; whether a string is changed then depends on the signal in force at
  // it.
  nauvix_acoustic_data_set_convolve (data, TRUE, 1.0);
  guint32 n = 0;
  /* With the image: the echo compresses to its amplitude at its start. */
  const gfloat *a = nauvix_acoustic_data_get_amplitude (data, NULL, 2, &n, NULL);
  ASSERT_NE (a, nullptr);
  // String 2 has its echo at points 220 to 251, and the peak belongs at 220, the first of them. A
  // result indexed by the echo's middle or end would fail here.
  EXPECT_EQ (peak (a, n), synth::echo_at (2));
  EXPECT_NEAR (a[synth::echo_at (2)], synth::kEcho, 0.01);
  /* Under a tone the samples stay as they are. */
  a = nauvix_acoustic_data_get_amplitude (data, NULL, 12, &n, NULL);
  ASSERT_NE (a, nullptr);
  // String 12 lies after the change to a tone. Its echo runs from 320 to 351, and point 325 inside
  // it still has the plain amplitude of 0.5, so nothing was compressed.
  EXPECT_NEAR (a[synth::echo_at (12) + 5], synth::kEcho, 0.02);
  /* A cancelled read gives nothing. */
  g_autoptr (GCancellable) cancelled = g_cancellable_new ();
  g_cancellable_cancel (cancelled);
  // String 3 has not been read before in this test, so no earlier result of this reader is at
  // hand.
  EXPECT_EQ (nauvix_acoustic_data_get_complex (data, cancelled, 3, &n, NULL), nullptr);
}

// The exact counterpart of the test above: float samples, no noise and an echo at full amplitude,
// so the scale of the convolution can be checked closely.
TEST (AcousticData, AMatchedEchoGivesOne)
{
  TempDir dir;
  g_autoptr (NauvixDB) db = nauvix_db_new (dir.uri ().c_str ());
  g_autoptr (NauvixTrackWriter) writer = nauvix_track_writer_new (db, "p", "t");
  NauvixComplexFloat image[synth::kImage];
  synth::image (image);
  // Silence with one copy of the image at points 100 to 131.
  std::vector<NauvixComplexFloat> string (512, NauvixComplexFloat { 0, 0 });
  std::copy (image, image + synth::kImage, string.begin () + 100);
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  nauvix_buffer_set_complex_float (buffer, image, synth::kImage);
  // The signal has time 10 and the string time 20, so the image is already in force at the string.
  ASSERT_TRUE (nauvix_track_writer_signal (writer, NAUVIX_SOURCE_FORWARD_LOOK, 1, 10, buffer));
  nauvix_buffer_set_complex_float (buffer, string.data (), (guint32) string.size ());
  ASSERT_TRUE (nauvix_track_writer_acoustic_data (writer, NAUVIX_SOURCE_FORWARD_LOOK, 1, FALSE, 20, buffer));

  g_autoptr (NauvixAcousticData) data =
    nauvix_acoustic_data_new (db, NULL, "p", "t", NAUVIX_SOURCE_FORWARD_LOOK, 1, FALSE);
  ASSERT_NE (data, nullptr);
  EXPECT_EQ (nauvix_acoustic_data_get_discretization (data), NAUVIX_DISCRETIZATION_COMPLEX);
  nauvix_acoustic_data_set_convolve (data, TRUE, 1.0);
  guint32 n = 0;
  const gfloat *a = nauvix_acoustic_data_get_amplitude (data, NULL, 0, &n, NULL);
  ASSERT_NE (a, nullptr);
  EXPECT_EQ (peak (a, n), 100u);
  // The image matched with itself gives 1, since its points have length 1 and the result is scaled
  // by their number. The margin can be far smaller than with the 14-bit samples.
  EXPECT_NEAR (a[100], 1.0, 1e-5);
}

TEST_F (SynthTrack, DepthSentencesAmongOthersAndBadLines)
{
  g_autoptr (NauvixNavData) nav = nauvix_nmea_parser_new (db, cache, "p", "1", 1, 8, 13);
  ASSERT_NE (nav, nullptr);
  guint32 first = 9, last = 0;
  ASSERT_TRUE (nauvix_nav_data_get_range (nav, &first, &last));
  EXPECT_EQ (first, 0u);
  // The channel holds 80 records, four for each string, but the range counts the 20 good depth
  // sentences alone.
  EXPECT_EQ (last, synth::kStrings - 1);
  for (guint32 j = 0; j <= last; j++)
    {
      gint64 time = 0;
      gdouble depth = 0;
      ASSERT_TRUE (nauvix_nav_data_get (nav, NULL, j, &time, &depth));
      // The time is that of the depth record itself, not of the range sentence or bad line stored
      // just before it.
      EXPECT_EQ (time, synth::time_of (j));
      // Depths go up by 0.25, so the two decimals of the sentence lose nothing and the value can
      // be compared exactly.
      EXPECT_DOUBLE_EQ (depth, synth::depth_of (j));
    }
  guint32 index = 0;
  // The garbage line stored at one past string 6 is nearer to this time than the depth, yet the
  // search still gives the depth sentence.
  EXPECT_EQ (nauvix_nav_data_find_data (nav, synth::time_of (6) + 50, &index, NULL, NULL, NULL), NAUVIX_DB_FIND_OK);
  EXPECT_EQ (index, 6u);
  EXPECT_EQ (nauvix_nav_data_find_data (nav, 0, &index, NULL, NULL, NULL), NAUVIX_DB_FIND_BEFORE);
  EXPECT_FALSE (nauvix_nav_data_get (nav, NULL, last + 1, NULL, NULL));

  LogCapture log;
  // The track has one sensor, so there is no second one to read.
  EXPECT_EQ (nauvix_nmea_parser_new (db, cache, "p", "1", 2, 8, 13), nullptr);
  // The sensor exists here, but this pair of kind and field is refused, and the log names both
  // numbers.
  EXPECT_EQ (nauvix_nmea_parser_new (db, cache, "p", "1", 1, 4, 11), nullptr);
  EXPECT_TRUE (log.contains ("NauvixNmeaParser: unsupported sentence kind 4 and field 11"));
}

TEST (NmeaParser, OnlyWholeGoodDepthSentencesGiveAValue)
{
  struct Case { std::string text; bool good; gdouble depth; };
  g_autofree gchar *dpt = synth::sentence ("$QZDPT,12.50,0.30");
  g_autofree gchar *other_talker = synth::sentence ("$SDDPT,3.5,");
  g_autofree gchar *fwd = synth::sentence ("$QZFWD,4.00");
  g_autofree gchar *empty = synth::sentence ("$QZDPT,,0.00");
  g_autofree gchar *word = synth::sentence ("$QZDPT,12a,0.00");
  g_autofree gchar *nan = synth::sentence ("$QZDPT,nan,0.00");
  g_autofree gchar *longer = synth::sentence ("$QZDPTX,1.00,0.00");
  std::string lower (dpt);
  // Counted from the end, past the line end, this is the last checksum digit: "*7E" becomes "*7e",
  // which must be accepted as well.
  lower[lower.size () - 3] = (char) g_ascii_tolower (lower[lower.size () - 3]);
  std::string bad (dpt);
  // Changes 12.50 to 19.50 and leaves the checksum of the old text, so the number looks fine and
  // only the checksum gives it away.
  bad[8] = '9';
  // Good cases have one valid depth sentence, with any talker, after other lines or without a line
  // end. The bad ones fail by checksum, by being cut to "$QZDPT,12.50", by kind, or by a field
  // that is empty or no finite number. The text with a NUL inside gives its length, 19, because
  // the string would otherwise stop at the NUL.
  const Case cases[] = {
    { dpt, true, 12.5 },
    { other_talker, true, 3.5 },
    { std::string (fwd) + dpt, true, 12.5 },
    { std::string ("junk\r\n") + dpt, true, 12.5 },
    { std::string (dpt).substr (0, strlen (dpt) - 2), true, 12.5 },  /* no line end */
    { lower, true, 12.5 },
    { bad, false, 0 },
    { std::string (dpt).substr (0, 12), false, 0 },
    { fwd, false, 0 },
    { empty, false, 0 },
    { word, false, 0 },
    { nan, false, 0 },
    { longer, false, 0 },
    { std::string ("$QZDPT,1.0\0,0.00*00", 19), false, 0 },
    { "", false, 0 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.text);
      gdouble depth = -1;
      // The size is passed along with the text, so the parser sees the bytes after an inner NUL
      // too.
      EXPECT_EQ (nauvix_nmea_parser_parse (c.text.data (), c.text.size (), 8, 13, &depth), c.good);
      if (c.good)
        {
          // Compared for good text only; the test sets no rule for what depth holds after a
          // failure.
          EXPECT_DOUBLE_EQ (depth, c.depth);
        }
    }
  // The sentence is good, so the refusal comes from the kind and field alone.
  EXPECT_FALSE (nauvix_nmea_parser_parse (dpt, strlen (dpt), 4, 11, NULL));
}

TEST_F (SynthTrack, TheWriterLaysOutItsChannelsOnce)
{
  gint32 project = nauvix_db_project_open (db, "p");
  gint32 track = nauvix_db_track_open (db, project, "1");
  gchar **names = nauvix_db_channel_list (db, track);
  std::vector<std::string> channels (names, names + g_strv_length (names));
  g_strfreev (names);
  // Twenty strings and repeated signals, curves and sentences still give one channel for each
  // name. The signal, TVG and noise channels belong to starboard alone, as the other sources send
  // plain data.
  const std::vector<std::string> want = {
    "ss-starboard-1", "echosounder-1", "ss-starboard-1-signal", "ss-starboard-1-tvg", "ss-starboard-1-noise",
    "profiler-1", "nmea-1", "log",
  };
  std::vector<std::string> got = channels;
  std::vector<std::string> expected = want;
  // Both lists are sorted, so the test doesn't depend on the order in which the store lists
  // channels.
  std::sort (got.begin (), got.end ());
  std::sort (expected.begin (), expected.end ());
  EXPECT_EQ (got, expected);

  gint32 nmea = nauvix_db_channel_open (db, track, "nmea-1");
  g_autoptr (GVariant) sensor = nauvix_db_param_get (db, nmea, "sensor");
  ASSERT_NE (sensor, nullptr);
  EXPECT_STREQ (g_variant_get_string (sensor, NULL), "echosounder-nmea");
  gint32 log = nauvix_db_channel_open (db, track, "log");
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  // One log line is written for each string, so record 1 is that of string 1. It can be compared
  // as a C string because the writer stores the closing NUL.
  ASSERT_TRUE (nauvix_db_channel_get_data (db, log, 1, buffer, NULL));
  EXPECT_STREQ ((const gchar *) nauvix_buffer_get (buffer, NULL), "synth\tinfo\tstring 1");

  LogCapture capture;
  // The project opens, but track "1" is already in it, so creating it fails and the writer gives
  // NULL with a warning.
  EXPECT_EQ (nauvix_track_writer_new (db, "p", "1"), nullptr);
  EXPECT_TRUE (capture.contains ("NauvixTrackWriter: can't make track 1 of project p"));
}
