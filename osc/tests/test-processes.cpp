/* The processes on tracks of the track writer, and the processor on the
 * real data player. */
#include "counting-process.h"
#include "osc-test-support.h"
#include "synth-track.h"
#include "varnel-osc-process-acoustic.h"
#include "varnel-osc-process-binary.h"
#include "varnel-osc-process-depth.h"
#include "varnel-osc-process-import.h"
#include "varnel-osc-process-log.h"
#include "varnel-osc-process-spectrum.h"

#include <nauvix-acoustic-data.h>
#include <nauvix-track-writer.h>

#include "../../platform/nauvixdb/tests/db-test-support.h"
#include "log-capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using db_test::TempDir;
using testing_support::LogCapture;

namespace {

// Fixture for the tests that drive processes directly: SetUp writes the synthetic track "1" of
// project "p" into a temporary directory, and the tests read it back through a database and a
// cache that they share.
class TrackTest : public ::testing::Test
{
protected:
  // An ASSERT that fails here returns early, and gtest still runs TearDown. That works because
  // both pointers start as nullptr and g_clear_object skips a null one.
  void
  SetUp () override
  {
    db = nauvix_db_new (dir.uri ().c_str ());
    ASSERT_NE (db, nullptr);
    NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "1");
    ASSERT_TRUE (synth::write_track (writer, 5));
    // The writer is released before a test body starts, so the readers open a track that is no
    // longer being written.
    g_object_unref (writer);
    cache = nauvix_cached_new (16);
  }

  // The processes and readers are g_autoptr locals of the test bodies, so they are already
  // released when the cache and the database go.
  void
  TearDown () override
  {
    g_clear_object (&cache);
    g_clear_object (&db);
  }

  /* An opened acoustic process with the unit. */
  VarnelOscProcess *
  acoustic (VarnelProcessType type, NauvixSourceType source, gint unit = 0, gboolean noise = FALSE,
            gboolean convolve = FALSE)
  {
    // The channel is fixed at 1. The caller owns the returned process and is expected to hold it
    // in a g_autoptr.
    VarnelOscProcess *p = varnel_osc_process_acoustic_new (type, source, 1, noise, convolve);
    VarnelProcess r = {};
    r.type = type;
    // The constructor takes no unit, so it is passed by an edit. The edit repeats the source,
    // channel and flags given to the constructor, so that the unit is the one thing it changes.
    r.unit = unit;
    r.acoustic = { source, 1, noise, convolve };
    varnel_osc_process_edit (p, &r);
    // The result is dropped on purpose: tests that expect a refusal ask
    // varnel_osc_process_handler_created () afterwards.
    varnel_osc_process_create_handler (p, cache, db, "p", "1");
    return p;
  }

  TempDir      dir;
  NauvixDB    *db = nullptr;
  NauvixCache *cache = nullptr;
};

TEST_F (TrackTest, AcousticTypesAndUnits)
{
  // These readers are the test's own, apart from those inside the processes. The expected values
  // therefore come from the recorded samples and not from the code under test.
  g_autoptr (NauvixAcousticData) echo =
    nauvix_acoustic_data_new (db, NULL, "p", "1", NAUVIX_SOURCE_ECHOSOUNDER, 1, FALSE);
  g_autoptr (NauvixAcousticData) ss =
    nauvix_acoustic_data_new (db, NULL, "p", "1", NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE);
  g_autoptr (NauvixAcousticData) prof = nauvix_acoustic_data_new (db, NULL, "p", "1", NAUVIX_SOURCE_PROFILER, 1, FALSE);
  const guint32 k = 50;   /* a point where the real string is negative */
  auto raw_real = [&] (NauvixAcousticData *d, guint32 i) {
    return (gdouble) nauvix_acoustic_data_get_real (d, i, NULL, NULL)[k];
  };
  auto raw_amplitude = [&] (NauvixAcousticData *d, guint32 i) {
    return (gdouble) nauvix_acoustic_data_get_amplitude (d, NULL, i, NULL, NULL)[k];
  };
  struct
  {
    const char       *what;
    VarnelProcessType type;
    NauvixSourceType  source;
    gint              unit;
    gint64            time;
    // A function rather than a number, so the sample is read when the case is checked. For real
    // and amplitude data, unit 0 is volts (sample x 2.5), unit 1 is millivolts (sample x 2500) and
    // unit 2 is the sample as stored. Times outside the track give the nearest end: time 0 gives
    // record 0, and a huge time gives record kStrings - 1. The profiler has a voltage scale of 0,
    // so its amplitude in volts is 0 while the unscaled one is not.
    std::function<gdouble ()> expected;
  } cases[] = {
    { "real V", VARNEL_PROCESS_REAL, NAUVIX_SOURCE_ECHOSOUNDER, 0, synth::time_of (3),
      [&] { return 2.5 * raw_real (echo, 3); } },
    { "real mV", VARNEL_PROCESS_REAL, NAUVIX_SOURCE_ECHOSOUNDER, 1, synth::time_of (3),
      [&] { return 2500.0 * raw_real (echo, 3); } },
    { "real Norm", VARNEL_PROCESS_REAL, NAUVIX_SOURCE_ECHOSOUNDER, 2, synth::time_of (3),
      [&] { return raw_real (echo, 3); } },
    { "real before the first", VARNEL_PROCESS_REAL, NAUVIX_SOURCE_ECHOSOUNDER, 2, 0, [&] { return raw_real (echo, 0); } },
    { "real after the last", VARNEL_PROCESS_REAL, NAUVIX_SOURCE_ECHOSOUNDER, 2, G_MAXINT64 / 2,
      [&] { return raw_real (echo, synth::kStrings - 1); } },
    { "amplitude V of complex", VARNEL_PROCESS_AMPLITUDE, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 0, synth::time_of (4),
      [&] { return 2.5 * raw_amplitude (ss, 4); } },
    { "amplitude without a scale", VARNEL_PROCESS_AMPLITUDE, NAUVIX_SOURCE_PROFILER, 0, synth::time_of (4),
      [&] { return 0.0; } },
    { "amplitude Norm", VARNEL_PROCESS_AMPLITUDE, NAUVIX_SOURCE_PROFILER, 2, synth::time_of (4),
      [&] { return raw_amplitude (prof, 4); } },
    { "tvg in dB", VARNEL_PROCESS_TVG, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, synth::time_of (7),
      [&] { return 20.0 * log10 (synth::tvg_of (1, k)); } },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      g_autoptr (VarnelOscProcess) p = acoustic (c.type, c.source, c.unit);
      ASSERT_TRUE (varnel_osc_process_execute (p, c.time));
      guint32 n = 0;
      const gfloat *v = nauvix_buffer_get_float (varnel_osc_process_get_data (p), &n);
      // This has to be an ASSERT, since v[k] is read below.
      ASSERT_EQ (n, synth::kPoints);
      EXPECT_EQ (varnel_osc_process_get_n_values (p), n);
      EXPECT_NEAR (v[k], c.expected (), 1e-3);
      EXPECT_FALSE (varnel_osc_process_is_complex (p));
    }
  /* A real sample keeps its sign. */
  ASSERT_LT (raw_real (echo, 3), 0);
}

TEST_F (TrackTest, ComplexAndSignalParts)
{
  g_autoptr (NauvixAcousticData) ss =
    nauvix_acoustic_data_new (db, NULL, "p", "1", NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE);
  // Record 2 as stored. The process is opened with unit 1, so its samples must be these times 2.5
  // x 1000.
  const NauvixComplexFloat *raw = nauvix_acoustic_data_get_complex (ss, NULL, 2, NULL, NULL);
  g_autoptr (VarnelOscProcess) complex = acoustic (VARNEL_PROCESS_COMPLEX, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1);
  ASSERT_TRUE (varnel_osc_process_execute (complex, synth::time_of (2)));
  EXPECT_TRUE (varnel_osc_process_is_complex (complex));
  guint32 n = 0, nre = 0, nim = 0;
  const NauvixComplexFloat *z = nauvix_buffer_get_complex_float (varnel_osc_process_get_data (complex), &n);
  const gfloat *re = varnel_osc_process_acoustic_get_part_data (complex, TRUE, &nre);
  const gfloat *im = varnel_osc_process_acoustic_get_part_data (complex, FALSE, &nim);
  ASSERT_EQ (n, synth::kPoints);
  ASSERT_EQ (nre, n);
  ASSERT_EQ (nim, n);
  // The last index needs kPoints to be at least 1024; the indices are not checked against n.
  for (guint32 k : { 0u, 230u, 1023u })
    {
      EXPECT_NEAR (z[k].re, 2500.0 * raw[k].re, 1e-3);
      EXPECT_NEAR (z[k].im, 2500.0 * raw[k].im, 1e-3);
      // Compared exactly, unlike the samples above: the two parts have to be the converted samples
      // split up, with no second calculation that could round differently.
      EXPECT_EQ (re[k], z[k].re);
      EXPECT_EQ (im[k], z[k].im);
    }
  // The description keeps the scale of the source, 2.5 V, even though the samples were asked for
  // in millivolts.
  EXPECT_EQ (varnel_osc_process_get_data_info (complex).adc.voltage_scale, 2.5);

  /* The signal image, then a tone: no points. */
  g_autoptr (VarnelOscProcess) signal = acoustic (VARNEL_PROCESS_SIGNAL, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 2);
  // Unit 2 leaves the signal unscaled, so its points compare directly with the image the track was
  // written from.
  ASSERT_TRUE (varnel_osc_process_execute (signal, synth::time_of (3)));
  NauvixComplexFloat image[synth::kImage];
  synth::image (image);
  z = nauvix_buffer_get_complex_float (varnel_osc_process_get_data (signal), &n);
  ASSERT_EQ (n, synth::kImage);
  EXPECT_NEAR (z[5].im, image[5].im, 1e-6);
  // The same process moves on to the tone. It succeeds with zero points, which also shows that the
  // image from the previous execute is not left in the result.
  ASSERT_TRUE (varnel_osc_process_execute (signal, synth::time_of (12)));
  EXPECT_EQ (varnel_osc_process_get_n_values (signal), 0u);

  /* Compressed, the echo becomes a peak at its start. */
  g_autoptr (VarnelOscProcess) convolved =
    acoustic (VARNEL_PROCESS_COMPLEX, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 2, FALSE, TRUE);
  // Unit 2 again, so the height of the peak can be compared with kEcho without a voltage scale.
  ASSERT_TRUE (varnel_osc_process_execute (convolved, synth::time_of (4)));
  z = nauvix_buffer_get_complex_float (varnel_osc_process_get_data (convolved), &n);
  guint32 peak = 0;
  // Finds the largest magnitude. The comparison is strict, so the first of several equal samples
  // wins.
  for (guint32 k = 0; k < n; k++)
    if (hypot (z[k].re, z[k].im) > hypot (z[peak].re, z[peak].im))
      peak = k;
  EXPECT_EQ (peak, synth::echo_at (4));
  EXPECT_NEAR (hypot (z[peak].re, z[peak].im), synth::kEcho, 0.02);
}

TEST_F (TrackTest, ReaderRefusalsAndMissingData)
{
  /* A channel without records. */
  gint32 project = nauvix_db_project_open (db, "p");
  gint32 track = nauvix_db_track_open (db, project, "1");
  // The channel exists but holds no records and no description. It stays open, because the second
  // half of the test adds the description to it.
  gint32 empty = nauvix_db_channel_create (db, track, "ss-port-1");
  ASSERT_GE (empty, 0);

  struct
  {
    VarnelProcessType type;
    NauvixSourceType  source;
    // Says both whether a handler is created and whether a later execute succeeds, since a process
    // without a handler has nothing to read. Real data is refused for side scan and profiler
    // sources, and complex data for the profiler, while the echosounder opens as complex too. In
    // the last case no reader can be made at all, so the warning names the type, source and
    // channel.
    bool              opens;
    const char       *warning;
  } cases[] = {
    { VARNEL_PROCESS_REAL, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, false,
      "VarnelOscProcessor: invalid discretization type for real data" },
    { VARNEL_PROCESS_REAL, NAUVIX_SOURCE_PROFILER, false, "VarnelOscProcessor: invalid discretization type for real data" },
    { VARNEL_PROCESS_COMPLEX, NAUVIX_SOURCE_PROFILER, false,
      "VarnelOscProcessComplex: invalid discretization type for complex data" },
    { VARNEL_PROCESS_COMPLEX, NAUVIX_SOURCE_ECHOSOUNDER, true, NULL },
    { VARNEL_PROCESS_AMPLITUDE, NAUVIX_SOURCE_SIDE_SCAN_PORT_LOW, false,
      "VarnelOscProcessAcoustic: failed to create acoustic data (type = \"Amplitude\", source = \"ss-port-low\", "
      "channel = 1)" },
  };
  for (const auto &c : cases)
    {
      // A new capture for each case, so that warnings of the previous one are not counted.
      LogCapture log;
      g_autoptr (VarnelOscProcess) p = acoustic (c.type, c.source);
      EXPECT_EQ (varnel_osc_process_handler_created (p), c.opens);
      EXPECT_EQ (varnel_osc_process_execute (p, synth::time_of (1)), c.opens);
      if (c.warning != NULL)
        {
          // The whole list is compared: the refusal must warn exactly once, and the execute that
          // follows must add nothing.
          EXPECT_EQ (log.messages ("VarnelOsc", G_LOG_LEVEL_WARNING), std::vector<std::string>{ c.warning });
        }
    }

  /* Without its description either, it tells no kind of samples: no
   * handler, quietly, until it has one. */
  LogCapture log;
  g_autoptr (VarnelOscProcess) p = acoustic (VARNEL_PROCESS_AMPLITUDE, NAUVIX_SOURCE_SIDE_SCAN_PORT);
  EXPECT_FALSE (varnel_osc_process_handler_created (p));
  EXPECT_TRUE (log.messages ("VarnelOsc", G_LOG_LEVEL_WARNING).empty ());
  // Zeroed first, because the whole struct is stored as raw bytes. The data type is the one field
  // the test sets, and it is enough for the handler to be created.
  NauvixAcousticDataInfo info = {};
  info.data_type = NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT;
  ASSERT_TRUE (nauvix_db_param_set (db, empty, "info",
                                    g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, &info, sizeof info, 1)));
  // The same process is asked again, so an earlier refusal must not stick to it.
  ASSERT_TRUE (varnel_osc_process_create_handler (p, cache, db, "p", "1"));
  // Having a handler does not mean having data: with no records to find, execute fails and logs
  // the time it was asked for.
  EXPECT_FALSE (varnel_osc_process_execute (p, 1234567890123));
  EXPECT_TRUE (log.contains ("VarnelOscProcessAcoustic: data not found, time = 1234567890123"));
  for (gint32 h : { empty, track, project })
    nauvix_db_close (db, h);
}

/* What each kind answers before it is opened, empty slots included, and
 * what an object that is no process gets. */
TEST (ProcessSlots, EveryKind)
{
  // The arguments after the type are source 2, channel 3, noise and convolve. The table below
  // expects them back before anything is opened.
  g_autoptr (VarnelOscProcess) real = varnel_osc_process_acoustic_new (VARNEL_PROCESS_REAL, 2, 3, TRUE, FALSE);
  g_autoptr (VarnelOscProcess) complex = varnel_osc_process_acoustic_new (VARNEL_PROCESS_COMPLEX, 2, 3, FALSE, TRUE);
  g_autoptr (VarnelOscProcess) spectrum = varnel_osc_process_spectrum_new (complex);
  g_autoptr (VarnelOscProcess) depth = varnel_osc_process_depth_new (4);
  g_autoptr (VarnelOscProcess) log = varnel_osc_process_log_new (5);
  g_autoptr (VarnelOscProcess) import = varnel_osc_process_import_new ("curve.csv");
  g_autoptr (VarnelOscProcess) binary = varnel_osc_process_binary_new (VARNEL_OPERATION_SUM, complex, real);
  struct
  {
    VarnelOscProcess *p;
    VarnelProcessType type;
    // The spectrum is the one kind here that reports a handler from the start. It also answers
    // that it is not complex although its source is, whereas the binary process follows its first
    // source. Depth and log have no sample buffer, so their data is NULL.
    gboolean          handler, noise, is_complex, data;
    // Depth and log choose their source themselves, 30 and 1, and take just the channel from the
    // constructor. Kinds without a recorded source answer 0 for both.
    gint              source, channel;
  } cases[] = {
    { real, VARNEL_PROCESS_REAL, FALSE, TRUE, FALSE, TRUE, 2, 3 },
    { complex, VARNEL_PROCESS_COMPLEX, FALSE, FALSE, TRUE, TRUE, 2, 3 },
    { spectrum, VARNEL_PROCESS_SPECTRUM, TRUE, FALSE, FALSE, TRUE, 0, 0 },
    { depth, VARNEL_PROCESS_DEPTH, FALSE, FALSE, FALSE, FALSE, 30, 4 },
    { log, VARNEL_PROCESS_LOG, FALSE, FALSE, FALSE, FALSE, 1, 5 },
    { import, VARNEL_PROCESS_IMPORT, FALSE, FALSE, FALSE, TRUE, 0, 0 },
    { binary, VARNEL_PROCESS_BINARY, FALSE, FALSE, TRUE, TRUE, 0, 0 },   /* complex as its first source */
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.type);
      EXPECT_EQ (varnel_osc_process_type (c.p), c.type);
      EXPECT_EQ (varnel_osc_process_handler_created (c.p), c.handler);
      EXPECT_EQ (varnel_osc_process_get_source (c.p), c.source);
      EXPECT_EQ (varnel_osc_process_get_channel (c.p), c.channel);
      EXPECT_EQ (varnel_osc_process_get_noise (c.p), c.noise);
      EXPECT_EQ (varnel_osc_process_is_complex (c.p), c.is_complex);
      EXPECT_EQ (varnel_osc_process_get_data (c.p) != NULL, c.data);
      EXPECT_EQ (varnel_osc_process_get_n_values (c.p), 0u);
      EXPECT_EQ (varnel_osc_process_get_data_info (c.p).data_rate, 0.0);
    }
  /* Kinds that read nothing recorded open nothing; the binary takes no edit. */
  for (VarnelOscProcess *p : { spectrum, import, binary })
    EXPECT_FALSE (varnel_osc_process_create_handler (p, NULL, NULL, "p", "1"));
  VarnelProcess r = {};
  r.type = VARNEL_PROCESS_BINARY;
  r.binary.operation = VARNEL_OPERATION_MUL;
  // Nothing is asserted about the result; the call has to be accepted and ignored. The same record
  // is used again below on the wrong kind of object.
  varnel_osc_process_edit (binary, &r);

  // A valid GObject that is no process. The C casts below do no checking, so the pointer reaches
  // the type check inside the called functions.
  g_autoptr (GObject) other = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  // The expectation has to be set before the call that logs. g_test_assert_expected_messages ()
  // then aborts the test if the critical did not come.
  g_test_expect_message ("VarnelOsc", G_LOG_LEVEL_CRITICAL,
                         "*varnel_osc_process_get_n_values*VARNEL_IS_OSC_PROCESS (process)*");
  EXPECT_EQ (varnel_osc_process_get_n_values ((VarnelOscProcess *) other), 0u);
  g_test_assert_expected_messages ();
  g_test_expect_message ("VarnelOsc", G_LOG_LEVEL_CRITICAL, "*varnel_osc_process_edit*VARNEL_IS_OSC_PROCESS*");
  varnel_osc_process_edit ((VarnelOscProcess *) other, &r);
  g_test_assert_expected_messages ();
}

TEST (ImportProcess, Texts)
{
  TempDir dir;
  std::string path = dir.file ("curve.csv");
  struct
  {
    const char          *text;
    // The text is split at semicolons and each piece is read as a number, with leading line breaks
    // skipped. A piece without a number gives 0, so "x;4" gives 0 and 4. After a closing semicolon
    // the final line break is a piece of its own: "1;2;3;\n" gives four values, the last one 0.
    std::vector<gfloat> values;
  } cases[] = {
    { "1;2;3", { 1, 2, 3 } },
    { "1;2;3;\n", { 1, 2, 3, 0 } },
    { "1.000000;\n2.500000;\n-0.250000;\n", { 1, 2.5f, -0.25f, 0 } },
    { "x;4", { 0, 4 } },
  };
  for (const auto &c : cases)
    {
      ASSERT_TRUE (g_file_set_contents (path.c_str (), c.text, -1, NULL));
      g_autoptr (VarnelOscProcess) p = varnel_osc_process_import_new (path.c_str ());
      ASSERT_TRUE (varnel_osc_process_execute (p, 0));
      guint32 n = 0;
      const gfloat *v = nauvix_buffer_get_float (varnel_osc_process_get_data (p), &n);
      // The values are copied and compared here, before the later executes can change the buffer.
      EXPECT_EQ (std::vector<gfloat> (v, v + n), c.values) << c.text;
      EXPECT_EQ (varnel_osc_process_get_n_values (p), n);

      /* Read once; a missing file changes nothing. */
      ASSERT_TRUE (g_file_set_contents (path.c_str (), "9", -1, NULL));
      // The file now holds "9", but the process has already read it, so the number of values stays
      // as it was.
      ASSERT_TRUE (varnel_osc_process_execute (p, 0));
      EXPECT_EQ (varnel_osc_process_get_n_values (p), n);
      // Execute still succeeds with a path that cannot be read, and the old values stay in place.
      varnel_osc_process_import_set_file_uri (p, dir.file ("missing.csv").c_str ());
      ASSERT_TRUE (varnel_osc_process_execute (p, 0));
      EXPECT_EQ (varnel_osc_process_get_n_values (p), n);
      // Setting the path makes the next execute read again, even though this is the path the
      // process began with. It now finds "9", hence one value.
      varnel_osc_process_import_set_file_uri (p, path.c_str ());
      ASSERT_TRUE (varnel_osc_process_execute (p, 0));
      EXPECT_EQ (varnel_osc_process_get_n_values (p), 1u);
    }
}

// Returns a source that has already run once at the given time, so it holds n samples. The binary
// and spectrum tests need that, because they use what their sources hold at that moment. The
// caller owns the process.
VarnelOscProcess *
counting (bool complex, guint32 n, gint64 time, bool dc = false)
{
  CountingState s;
  s.complex = complex;
  s.n = n;
  s.dc = dc;
  s.type = complex ? VARNEL_PROCESS_COMPLEX : VARNEL_PROCESS_REAL;
  VarnelOscProcess *p = counting_process_new (s);
  varnel_osc_process_execute (p, time);
  return p;
}

TEST (BinaryProcess, OperationsOverRealAndComplex)
{
  /* Sources at time 10: a[i] = (10 + i, -i); b at time 20. */
  struct
  {
    VarnelOperationType op;
    bool                complex;
    // The lengths differ in some cases to show what happens past the end of the shorter source:
    // the result runs to the longer one, and there it takes the samples of that source.
    guint32             na, nb;
    gfloat              re0, im0;   /* result at 0 */
    // For the sum of 100 and 150 samples the last index is 149, where b alone has a sample: 20 +
    // 149 = 169. NONE gives 0 where both have samples, yet with 3 and 5 samples its last value is
    // b's 20 + 4 = 24. The complex product ends at (11, -1) x (21, -1), whose real part is 11 x 21
    // - 1 = 230.
    gfloat              tail;       /* real part of the last result */
  } cases[] = {
    { VARNEL_OPERATION_SUM, false, 100, 150, 30, 0, 169 },
    { VARNEL_OPERATION_SUB, false, 150, 100, -10, 0, 159 },
    { VARNEL_OPERATION_MUL, false, 3, 3, 200, 0, 12 * 22 },
    { VARNEL_OPERATION_NONE, false, 3, 5, 0, 0, 24 },
    { VARNEL_OPERATION_PHASE, false, 3, 3, 0, 0, 0 },
    { VARNEL_OPERATION_SUM, true, 4, 6, 30, 0, 25 },
    { VARNEL_OPERATION_SUB, true, 4, 4, -10, 0, -10 },
    { VARNEL_OPERATION_MUL, true, 2, 2, 200, 0, 11 * 21 - 1 },
    { VARNEL_OPERATION_NONE, true, 2, 2, 0, 0, 0 },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (testing::Message () << c.op << (c.complex ? " complex" : " real"));
      g_autoptr (VarnelOscProcess) a = counting (c.complex, c.na, 10);
      g_autoptr (VarnelOscProcess) b = counting (c.complex, c.nb, 20);
      g_autoptr (VarnelOscProcess) p = varnel_osc_process_binary_new (c.op, a, b);
      // Run at time 0 while the sources were run at 10 and 20. The expected values, such as 10 +
      // 20 = 30, hold only if the binary process does not run its sources again.
      ASSERT_TRUE (varnel_osc_process_execute (p, 0));
      EXPECT_EQ (varnel_osc_process_is_complex (p), c.complex);
      // The reported count is that of the first source, while the buffer is as long as the longer
      // source: 100 against 150 in the first case. Code that walks the buffer must take the length
      // that comes with it.
      EXPECT_EQ (varnel_osc_process_get_n_values (p), c.na);
      guint32 n = 0, nim = 0;
      // The real part can be asked for whether the result is real or complex; the imaginary part
      // is checked for complex results only.
      const gfloat *re = varnel_osc_process_binary_get_part_data (p, TRUE, &n);
      ASSERT_EQ (n, MAX (c.na, c.nb));
      EXPECT_EQ (re[0], c.re0);
      EXPECT_EQ (re[n - 1], c.tail);
      if (c.complex)
        {
          const NauvixComplexFloat *z = nauvix_buffer_get_complex_float (varnel_osc_process_get_data (p), NULL);
          const gfloat *im = varnel_osc_process_binary_get_part_data (p, FALSE, &nim);
          EXPECT_EQ (nim, n);
          EXPECT_EQ (z[n - 1].re, c.tail);
          EXPECT_EQ (z[0].im, c.im0);
          EXPECT_EQ (im[0], c.im0);
        }
      else
        EXPECT_EQ (nauvix_buffer_get_float (varnel_osc_process_get_data (p), NULL)[n - 1], c.tail);
    }

  /* Phase of complex sources where both have samples. */
  g_autoptr (VarnelOscProcess) a = counting (true, 3, 0);
  // With dc set the samples are constant, so the phase difference below depends on the samples of
  // a alone.
  g_autoptr (VarnelOscProcess) b = counting (true, 5, 0, true);
  g_autoptr (VarnelOscProcess) phase = varnel_osc_process_binary_new (VARNEL_OPERATION_PHASE, a, b);
  ASSERT_TRUE (varnel_osc_process_execute (phase, 0));
  guint32 n = 0;
  const gfloat *v = nauvix_buffer_get_float (varnel_osc_process_get_data (phase), &n);
  // Unlike the other operations on sources of unequal length, the complex phase stops at the
  // shorter one: 3 of 3 and 5 samples.
  ASSERT_EQ (n, 3u);
  // At time 0, a[1] is (1, -1), which gives -pi/4, about -0.785.
  EXPECT_NEAR (v[1], atan2 (-1.0, 1.0), 1e-6);

  /* A complex and a real source never combine; a new source is taken. */
  g_autoptr (VarnelOscProcess) real = counting (false, 3, 0);
  g_autoptr (VarnelOscProcess) mixed = varnel_osc_process_binary_new (VARNEL_OPERATION_SUM, a, real);
  EXPECT_FALSE (varnel_osc_process_execute (mixed, 0));
  // NULL leaves the first source in place. The real second source is replaced by b, so both are
  // complex and the sum can be made.
  varnel_osc_process_binary_set_source (mixed, NULL, b);
  EXPECT_TRUE (varnel_osc_process_execute (mixed, 0));
}

TEST (SpectrumProcess, RangesHeterodyneAndSources)
{
  g_autoptr (VarnelOscProcess) source = counting (true, 1000, 0);
  g_autoptr (VarnelOscProcess) s = varnel_osc_process_spectrum_new (source);
  /* A failure keeps the previous result. */
  struct
  {
    // The range is in samples. An end of 0 means up to the last sample, so { 999, 0 } is a single
    // sample. Bounds outside the source are cut to it, as { -5, 5000 } shows, but a start past the
    // end of the range or of the source is refused.
    gint64   from, to;
    gboolean ok;
    // The range is padded to the next power of two: 1000 samples give 1024 points, and about 40
    // give 64. The cases share one process and depend on their order, since a refused range must
    // show the size of the case before it.
    guint32  size;
  } cases[] = { { 0, 0, TRUE, 1024 }, { 10, 50, TRUE, 64 }, { -5, 5000, TRUE, 1024 }, { 300, 200, FALSE, 1024 },
                { 999, 0, TRUE, 1 }, { 1000, 0, FALSE, 1 } };
  for (const auto &c : cases)
    {
      varnel_osc_process_spectrum_set_range (s, c.from, c.to);
      EXPECT_EQ (varnel_osc_process_execute (s, 0), c.ok) << c.from;
      EXPECT_EQ (varnel_osc_process_get_n_values (s), c.size) << c.from;
    }

  /* A constant: all power at the heterodyne, which is the centre without a
   * change, and 0 Hz with a change to 0. */
  CountingState dc;
  dc.complex = true;
  dc.dc = true;
  dc.n = 64;
  dc.type = VARNEL_PROCESS_COMPLEX;
  // 64 points at 4000 Hz make 62.5 Hz per bin, with the signal frequency of 1000 Hz at bin 32.
  // These numbers give the peak positions expected below.
  dc.info.data_rate = 4000;
  dc.info.signal.frequency = 1000;
  dc.info.signal.heterodyne = 1000;
  dc.info.adc.voltage_scale = 2;
  g_autoptr (VarnelOscProcess) tone = counting_process_new (dc);
  varnel_osc_process_execute (tone, 0);
  g_autoptr (VarnelOscProcess) t = varnel_osc_process_spectrum_new (tone);
  // Runs the spectrum again with its present settings and returns the position and value of its
  // highest bin, the first one if several are equal.
  auto peak = [&] {
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE (varnel_osc_process_execute (t, 0));
    guint32 n = 0;
    const gfloat *v = nauvix_buffer_get_float (varnel_osc_process_get_data (t), &n);
    guint32 at = 0;
    for (guint32 i = 0; i < n; i++)
      if (v[i] > v[at])
        at = i;
    return std::make_pair (at, v[at]);
  };
  EXPECT_EQ (peak (), std::make_pair (32u, 2.0f));   /* V: scale x magnitude 1 */
  varnel_osc_process_spectrum_set_heterodyne (t, TRUE, 0);
  // The constant now stands at 0 Hz, which is 1000 / 62.5 = 16 bins below the centre: 32 - 16 =
  // 16.
  EXPECT_EQ (peak ().first, 16u);
  VarnelProcess r = {};
  r.type = VARNEL_PROCESS_SPECTRUM;
  r.unit = VARNEL_YMEASURE_EXT_DBV;
  varnel_osc_process_edit (t, &r);
  // The same peak of 2 V in decibels, about 6.02.
  EXPECT_NEAR (peak ().second, 20 * log10 (2.0), 1e-5);

  /* The spectrum of a binary process is empty. */
  g_autoptr (VarnelOscProcess) binary = varnel_osc_process_binary_new (VARNEL_OPERATION_SUM, source, source);
  varnel_osc_process_execute (binary, 0);
  // The process had 64 bins from the tone. With the new source it must succeed with none and not
  // keep the old ones, unlike after a refused range.
  varnel_osc_process_spectrum_set_source (t, binary);
  EXPECT_EQ (varnel_osc_process_spectrum_get_source (t), binary);
  EXPECT_TRUE (varnel_osc_process_execute (t, 0));
  EXPECT_EQ (varnel_osc_process_get_n_values (t), 0u);

  /* Without a source: no result, an empty description, until it gets one. */
  g_autoptr (VarnelOscProcess) lone = varnel_osc_process_spectrum_new (NULL);
  EXPECT_FALSE (varnel_osc_process_execute (lone, 0));
  EXPECT_EQ (varnel_osc_process_get_data_info (lone).data_rate, 0.0);
  varnel_osc_process_spectrum_set_source (lone, NULL);
  EXPECT_EQ (varnel_osc_process_spectrum_get_source (lone), nullptr);
  varnel_osc_process_spectrum_set_source (lone, tone);
  // The description comes straight from the source, so it is there before the first execute.
  EXPECT_EQ (varnel_osc_process_get_data_info (lone).data_rate, 4000.0);
  EXPECT_TRUE (varnel_osc_process_execute (lone, 0));
  EXPECT_EQ (varnel_osc_process_get_n_values (lone), 64u);
}

TEST_F (TrackTest, DepthBeforeBetweenAfter)
{
  g_autoptr (VarnelOscProcess) p = varnel_osc_process_depth_new (1);
  ASSERT_TRUE (varnel_osc_process_create_handler (p, cache, db, "p", "1"));
  EXPECT_EQ (varnel_osc_process_get_source (p), 30);
  struct
  {
    gint64  time;
    // Depth is taken from the last record at or before the time, with no interpolation: half a
    // step after record 3 still gives the depth of record 3. Before the first record the first
    // depth is used.
    gdouble depth;
  } cases[] = { { 0, synth::depth_of (0) },
                { synth::time_of (3) + synth::kStep / 2, synth::depth_of (3) },
                { synth::time_of (5), synth::depth_of (5) },
                { G_MAXINT64 / 2, synth::depth_of (synth::kStrings - 1) } };
  for (const auto &c : cases)
    {
      ASSERT_TRUE (varnel_osc_process_execute (p, c.time));
      EXPECT_DOUBLE_EQ (varnel_osc_process_depth_get_value (p), c.depth) << c.time;
    }
  LogCapture log;
  // The track has no depth data on channel 2, so the handler is refused with a warning and execute
  // fails.
  g_autoptr (VarnelOscProcess) missing = varnel_osc_process_depth_new (2);
  EXPECT_FALSE (varnel_osc_process_create_handler (missing, cache, db, "p", "1"));
  EXPECT_FALSE (varnel_osc_process_execute (missing, 0));
  EXPECT_TRUE (log.contains ("VarnelOscProcessor: failed to create nmea parser (channel = 2)"));
}

TEST_F (TrackTest, LogGrowsWithoutRereading)
{
  gint32 project = nauvix_db_project_open (db, "p");
  // This track is built with direct database calls, so that the test controls the exact bytes and
  // times of each record.
  gint32 track = nauvix_db_track_create (db, project, "log");
  gint32 channel = nauvix_db_channel_create (db, track, "log");
  g_autoptr (NauvixBuffer) b = nauvix_buffer_new ();
  // The terminating zero is stored along with a text that is not empty. The ASSERT inside leaves
  // just this lambda and does not end the test.
  auto put = [&] (const char *text, gint64 time) {
    /* An empty text is a record of no bytes. */
    nauvix_buffer_set (b, NAUVIX_DATA_TYPE_STRING, text, text[0] != '\0' ? (guint32) strlen (text) + 1 : 0);
    ASSERT_TRUE (nauvix_db_channel_add_data (db, channel, time, b));
  };
  put ("synth\tinfo\tstarted", 1000000);
  put ("", 1500000);
  put ("only\ttwo", 2000000);

  g_autoptr (VarnelOscProcess) p = varnel_osc_process_log_new (1);
  EXPECT_EQ (varnel_osc_process_get_source (p), 1);
  ASSERT_TRUE (varnel_osc_process_create_handler (p, cache, db, "p", "log"));
  // Time 0 lies before the first record, yet all records are read: the log does not follow the
  // playback time.
  ASSERT_TRUE (varnel_osc_process_execute (p, 0));
  guint32 n = 0;
  VarnelOscLogRecord *const *r = varnel_osc_process_log_get (p, &n);
  ASSERT_EQ (n, 2u);
  EXPECT_EQ (r[0]->index, 0u);
  EXPECT_STREQ (r[0]->source, "synth");
  EXPECT_STREQ (r[0]->level, "info");
  EXPECT_STREQ (r[0]->message, "started");
  EXPECT_EQ (r[0]->time, 0.0);
  // The index is the number of the record in the channel. The empty record 1 is left out of the
  // list but still counts, so the second entry has index 2.
  EXPECT_EQ (r[1]->index, 2u);
  EXPECT_STREQ (r[1]->source, "only");
  EXPECT_STREQ (r[1]->level, "two");
  // A field that the text does not have reads as an empty string, not NULL.
  EXPECT_STREQ (r[1]->message, "");
  // Times are seconds since the first record: (2000000 - 1000000) microseconds is 1.0.
  EXPECT_EQ (r[1]->time, 1.0);

  /* Later records are appended once; texts are made valid UTF-8 and keep
   * their tabs past the third field. */
  ASSERT_TRUE (varnel_osc_process_execute (p, 0));
  // The comma expression calls the getter for its side effect of setting n, then compares n.
  EXPECT_EQ ((varnel_osc_process_log_get (p, &n), n), 2u);
  put ("bad\xff\tw\ta\tb", 3000000);
  ASSERT_TRUE (varnel_osc_process_execute (p, 0));
  // Fetched again and not reused from above, because the list has grown since.
  r = varnel_osc_process_log_get (p, &n);
  ASSERT_EQ (n, 3u);
  EXPECT_EQ (r[2]->index, 3u);
  EXPECT_TRUE (g_utf8_validate (r[2]->source, -1, NULL));
  EXPECT_STREQ (r[2]->message, "a\tb");

  /* A track without a log gives no handler. */
  g_autoptr (VarnelOscProcess) none = varnel_osc_process_log_new (1);
  gint32 other = nauvix_db_track_create (db, project, "quiet");
  EXPECT_FALSE (varnel_osc_process_create_handler (none, cache, db, "p", "quiet"));
  EXPECT_FALSE (varnel_osc_process_execute (none, 0));
  // The channel and tracks are closed before the project that contains them.
  for (gint32 h : { channel, track, other, project })
    nauvix_db_close (db, h);
}

/* The processor on its signals, over the synthetic track. */
class ProcessorTrackTest : public ProcessorTest
{
protected:
  // The base class provides the processor and the player. Its SetUp runs first, then the same
  // synthetic track as in TrackTest is written.
  void
  SetUp () override
  {
    ProcessorTest::SetUp ();
    db = nauvix_db_new (dir.uri ().c_str ());
    NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "1");
    ASSERT_TRUE (synth::write_track (writer, 5));
    g_object_unref (writer);
  }

  // The base fixture is taken down while the database is still held, and the database is released
  // last.
  void
  TearDown () override
  {
    ProcessorTest::TearDown ();
    g_clear_object (&db);
  }

  TempDir   dir;
  NauvixDB *db = nullptr;
};

TEST_F (ProcessorTrackTest, SourceEditReopensTheReader)
{
  gint32 id = varnel_osc_processor_add_amplitude (processor, NAUVIX_SOURCE_ECHOSOUNDER, 1, FALSE, FALSE, 0);
  ASSERT_TRUE (varnel_osc_processor_bind (processor));
  open (db);
  // open () and step () are helpers of the base fixture. This step makes the results for one time
  // without the real player.
  step (synth::time_of (2));
  guint32 n = 0;
  const gfloat *v = varnel_osc_processor_get_real (processor, id, &n);
  ASSERT_EQ (n, synth::kPoints);
  EXPECT_EQ (v[50], 0.0f);   /* negative real samples are shown as 0 */
  EXPECT_GT (v[150], 0.0f);

  VarnelProcess r = {};
  r.type = VARNEL_PROCESS_AMPLITUDE;
  r.id = id;
  // Without a scale on purpose: the profiler has a voltage scale of 0, so in volts every sample
  // would be 0 and the check below could not tell its data from nothing.
  r.unit = VARNEL_YMEASURE_NORM;
  r.acoustic = { NAUVIX_SOURCE_PROFILER, 1, FALSE, FALSE };
  varnel_osc_processor_edit (processor, &r);
  // The same time as before. The samples must still change, which happens only if the edit made
  // the processor drop the old reader and open one for the profiler.
  step (synth::time_of (2));
  v = varnel_osc_processor_get_real (processor, id, &n);
  ASSERT_EQ (n, synth::kPoints);
  EXPECT_NEAR (v[2], 2.0 * 0x3FFF / 0xFFFFFF, 1e-6);
  EXPECT_EQ (varnel_osc_processor_get_data_info (processor, id).adc.voltage_scale, 0.0);
}

/* Each process asks the player for the channel of its kind: noise, TVG or
 * signal alone hold the records here. */
TEST_F (ProcessorTrackTest, PlayerChannelKinds)
{
  NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "kinds");
  g_autoptr (NauvixBuffer) b = nauvix_buffer_new ();
  const NauvixComplexFloat z[2] = { { 1, 0 }, { 0, 1 } };
  nauvix_buffer_set_complex_float (b, z, 2);
  // Each kind goes to a source of its own with a time of its own, so a process that asked for the
  // wrong kind of channel would show as a missing time in the list. The records are written out of
  // time order: 100, 300, 200.
  ASSERT_TRUE (nauvix_track_writer_acoustic_data (writer, NAUVIX_SOURCE_SIDE_SCAN_PORT, 1, TRUE, 100, b));
  ASSERT_TRUE (nauvix_track_writer_signal (writer, NAUVIX_SOURCE_SIDE_SCAN_PORT_HIGH, 1, 300, b));
  const gfloat curve[2] = { 1, 2 };
  nauvix_buffer_set_float (b, curve, 2);
  ASSERT_TRUE (nauvix_track_writer_tvg (writer, NAUVIX_SOURCE_SIDE_SCAN_PORT_LOW, 1, 200, b));
  g_object_unref (writer);

  varnel_osc_processor_add_amplitude (processor, NAUVIX_SOURCE_SIDE_SCAN_PORT, 1, TRUE, FALSE, 0);
  varnel_osc_processor_add_tvg (processor, NAUVIX_SOURCE_SIDE_SCAN_PORT_LOW, 1, FALSE, 0);
  varnel_osc_processor_add_signal (processor, NAUVIX_SOURCE_SIDE_SCAN_PORT_HIGH, 1, FALSE, 0);
  ASSERT_TRUE (varnel_osc_processor_bind (processor));
  // Collects the time of each "ready" in the order the player gives them.
  std::vector<gint64> readies;
  g_signal_connect (player, "ready",
                    G_CALLBACK (+[] (NauvixDataPlayer *, gint64 t, std::vector<gint64> *r) { r->push_back (t); }),
                    &readies);
  LogCapture log;   /* the readers of the TVG and signal channels find no data channel */
  nauvix_data_player_set_track (player, db, "p", "kinds");
  /* The steps visit the record of every kind. */
  gint64 end = g_get_monotonic_time () + 10 * G_USEC_PER_SEC;
  // Waits for the n-th "ready" before seeking on, so two seeks cannot run into one another. The
  // iteration does not block, which lets the inner loop keep checking the time limit.
  for (size_t n = 1; n <= 3 && g_get_monotonic_time () < end; n++)
    {
      while (readies.size () < n && g_get_monotonic_time () < end)
        g_main_context_iteration (NULL, FALSE);
      nauvix_data_player_seek_next (player);
    }
  EXPECT_EQ (readies, (std::vector<gint64>{ 100, 200, 300 }));
}

/* The whole chain on the real player: the results are published before
 * handlers connected later see "ready". */
TEST_F (ProcessorTrackTest, ChainOnThePlayer)
{
  // The maximum is requested when the process is added; the check at the end of the test reads it.
  gint32 complex = varnel_osc_processor_add_complex (processor, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, FALSE,
                                                     VARNEL_MATH_MAX);
  gint32 tvg = varnel_osc_processor_add_tvg (processor, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, 0);
  gint32 noise = varnel_osc_processor_add_amplitude (processor, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, TRUE, FALSE, 0);
  gint32 signal = varnel_osc_processor_add_signal (processor, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, 0);
  // Takes the id of the complex process as its source, so that process has to be added first.
  gint32 spectrum = varnel_osc_processor_add_spectrum (processor, complex, 0);
  gint32 depth = varnel_osc_processor_add_depth (processor, 1);
  gint32 log = varnel_osc_processor_add_log (processor, 1);
  // Binding comes before the test connects its own handler. GObject runs handlers in the order
  // they were connected, so the processor has its results ready when the callback below reads
  // them.
  ASSERT_TRUE (varnel_osc_processor_bind (processor));
  EXPECT_TRUE (varnel_osc_processor_is_noise (processor, noise));

  // The callback is a plain function pointer and can capture nothing, so the ids it needs and the
  // values it finds travel through this struct.
  struct Seen
  {
    VarnelOscProcessor *processor;
    gint32              complex, spectrum, depth, log;
    guint32             points = 0, bins = 0, logs = 0;
    gdouble             depth_value = 0;
    int                 readies = 0;
  } seen = { processor, complex, spectrum, depth, log };
  g_signal_connect (player, "ready", G_CALLBACK (+[] (NauvixDataPlayer *, gint64, Seen *s) {
                      varnel_osc_processor_get_complex (s->processor, s->complex, &s->points);
                      varnel_osc_processor_get_real (s->processor, s->spectrum, &s->bins);
                      varnel_osc_processor_get_log (s->processor, s->log, &s->logs);
                      s->depth_value = varnel_osc_processor_get_depth (s->processor, s->depth);
                      s->readies++;
                    }),
                    &seen);
  nauvix_data_player_set_track (player, db, "p", "1");
  gint64 end = g_get_monotonic_time () + 10 * G_USEC_PER_SEC;
  while (seen.readies == 0 && g_get_monotonic_time () < end)
    g_main_context_iteration (NULL, TRUE);
  ASSERT_EQ (seen.readies, 1);
  EXPECT_EQ (seen.points, synth::kPoints);
  // The spectrum is as long as its source because kPoints is a power of two and needs no padding.
  EXPECT_EQ (seen.bins, synth::kPoints);
  // The log is complete although the player stands at the first record; the depth checked next is
  // that of the first record.
  EXPECT_EQ (seen.logs, synth::kStrings);
  EXPECT_EQ (seen.depth_value, synth::depth_of (0));
  guint32 n = 0;
  EXPECT_NE (varnel_osc_processor_get_real (processor, tvg, &n), nullptr);
  EXPECT_EQ (n, synth::kPoints);
  EXPECT_NE (varnel_osc_processor_get_complex_part (processor, signal, FALSE, &n), nullptr);
  EXPECT_EQ (n, synth::kImage);
  // A TVG curve is real, so it has no complex parts and the getter answers NULL.
  EXPECT_EQ (varnel_osc_processor_get_complex_part (processor, tvg, TRUE, &n), nullptr);
  NauvixComplexFloat max;
  // Checks that a maximum is available; its value is not compared.
  EXPECT_TRUE (varnel_osc_processor_get_math (processor, complex, VARNEL_MATH_MAX, NULL, NULL, &max));
  EXPECT_EQ (varnel_osc_processor_get_data_info (processor, complex).data_rate, 100000.0);
}

} // namespace
