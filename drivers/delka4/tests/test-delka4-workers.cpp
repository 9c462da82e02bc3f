/* The two workers of the sonar driver through the plug-in's exports. */
#include <gtest/gtest.h>

#include "delka4-fixture.h"

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

using namespace delka4_test;
using testing_support::wait_until;

namespace {

// The check is EXPECT and not ASSERT because gtest's fatal macros only compile in functions
// returning void. A missing export is therefore recorded as a failure but still comes back as a
// null pointer, and the tests assert one pointer of their table before they go on to call it.
template <typename F>
F
fn (const char *name)
{
  F f = Plugin::symbol<F> (name);
  EXPECT_NE (f, nullptr) << name;
  return f;
}

// The default member initialisers look up each export when a test creates an Atvg, so a missing
// symbol fails in the test that uses it. The signature is written out by hand in both the member
// and the lookup, and nothing checks it against the plug-in: a change to an exported function has
// to be repeated here.
struct Atvg
{
  GObject *(*make) () = fn<GObject *(*) ()> ("nauvix_delka4_atvg_new");
  void (*set_depth) (GObject *, gdouble) = fn<void (*) (GObject *, gdouble)> ("nauvix_delka4_atvg_set_depth");
  // Takes no worker, unlike the other getter: the depth is read back without naming an instance.
  gint (*depth_cm) () = fn<gint (*) ()> ("nauvix_delka4_atvg_get_depth_cm");
  void (*set_period) (GObject *, gdouble) = fn<void (*) (GObject *, gdouble)> ("nauvix_delka4_atvg_set_update_period");
  gdouble (*period) (GObject *) = fn<gdouble (*) (GObject *)> ("nauvix_delka4_atvg_get_update_period");
  void (*est_noise) (GObject *) = fn<void (*) (GObject *)> ("nauvix_delka4_atvg_set_est_noise");
  void (*add_source) (GObject *, NauvixSourceType, guint, const gfloat *, gboolean, guint) =
    fn<void (*) (GObject *, NauvixSourceType, guint, const gfloat *, gboolean, guint)> ("nauvix_delka4_atvg_add_source");
  gboolean (*set_enable) (GObject *, NauvixSourceType, gboolean) =
    fn<gboolean (*) (GObject *, NauvixSourceType, gboolean)> ("nauvix_delka4_atvg_set_enable");
  void (*shutdown) (GObject *) = fn<void (*) (GObject *)> ("nauvix_delka4_atvg_shutdown");
};

struct Echo
{
  GObject *(*make) () = fn<GObject *(*) ()> ("nauvix_delka4_nmea_echo_new");
  void (*set_period) (GObject *, gdouble) = fn<void (*) (GObject *, gdouble)> ("nauvix_delka4_nmea_echo_set_period");
  gdouble (*period) (GObject *) = fn<gdouble (*) (GObject *)> ("nauvix_delka4_nmea_echo_get_period");
  void (*set_blank) (GObject *, gdouble) = fn<void (*) (GObject *, gdouble)> ("nauvix_delka4_nmea_echo_set_blank");
  gdouble (*blank) (GObject *) = fn<gdouble (*) (GObject *)> ("nauvix_delka4_nmea_echo_get_blank");
  void (*add_source) (GObject *, NauvixSourceType) =
    fn<void (*) (GObject *, NauvixSourceType)> ("nauvix_delka4_nmea_echo_add_source");
  gboolean (*set_voffset) (GObject *, NauvixSourceType, gdouble) =
    fn<gboolean (*) (GObject *, NauvixSourceType, gdouble)> ("nauvix_delka4_nmea_echo_set_voffset");
  void (*shutdown) (GObject *) = fn<void (*) (GObject *)> ("nauvix_delka4_nmea_echo_shutdown");
};

// The counter is atomic because the signal may be emitted on the worker's thread while the test
// polls the value through wait_until.
void
count_signal (GObject *, gpointer data)
{
  (*(std::atomic<int> *) data)++;
}

} // namespace

TEST (Delka4Workers, AtvgValuesAndNoiseRequest)
{
  Atvg a;
  ASSERT_NE (a.make, nullptr);
  Ptr<GObject> worker (a.make ());
  EXPECT_TRUE (wait_until ([] { return control_test::threads_named ("delka4-atvg") == 1; },
                           g_get_monotonic_time () + G_TIME_SPAN_SECOND));

  // Depths go in as metres and read back as whole centimetres between 10 and 100000. 12.345 m is
  // 1234.5 cm and reads 1234, so the fraction is cut and not rounded; 2000 m would be 200000 cm
  // and is held at the upper limit, where infinity and NaN end up too.
  const struct
  {
    gdouble set;
    gint    cm;
  } depths[] = { { 0.0, 10 }, { 2000, 100000 }, { 12.345, 1234 }, { INFINITY, 100000 }, { NAN, 100000 } };
  for (const auto &d : depths)
    {
      a.set_depth (worker.get (), d.set);
      EXPECT_EQ (a.depth_cm (), d.cm) << d.set;
    }
  // Periods read back in whole milliseconds held in an int: 2.5559 s becomes 2555 ms and reads
  // 2.555, while 1e300 and NaN read as G_MAXINT ms, about 2147483.647 s.
  const struct
  {
    gdouble set, reads;
  } periods[] = { { 2.5559, 2.555 }, { 1e300, G_MAXINT / 1000.0 }, { NAN, G_MAXINT / 1000.0 } };
  for (const auto &p : periods)
    {
      a.set_period (worker.get (), p.set);
      EXPECT_NEAR (a.period (worker.get ()), p.reads, 1e-9) << p.set;
    }

  /* A noise request with no enabled source is answered on the next pass;
   * an enabled source keeps it waiting for its noise string. */
  std::atomic<int> done { 0 };
  g_signal_connect (worker.get (), "noise-done", G_CALLBACK (count_signal), &done);
  std::vector<gfloat> gains (512, 1.0f);
  a.add_source (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, 0, gains.data (), TRUE, 0);
  a.est_noise (worker.get ());
  // The source has been added but not enabled yet, so there is no string to wait for and the
  // signal must come by itself.
  EXPECT_TRUE (wait_until ([&] { return done.load () == 1; }, g_get_monotonic_time () + 2 * G_TIME_SPAN_SECOND));
  EXPECT_TRUE (a.set_enable (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, TRUE));
  // Starboard was never added, so enabling it has to be refused.
  EXPECT_FALSE (a.set_enable (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, TRUE));
  a.est_noise (worker.get ());
  // Passes by running into its deadline: with port enabled and no string supplied, the count must
  // stay at 1 for the whole 300 ms.
  EXPECT_FALSE (wait_until ([&] { return done.load () == 2; }, g_get_monotonic_time () + 300 * G_TIME_SPAN_MILLISECOND));

  // The second call checks that a repeated shutdown does no harm. The worker object is still alive
  // at the thread check below, so the shutdown itself, and not the release of the object, must
  // have ended the thread.
  a.shutdown (worker.get ());
  a.shutdown (worker.get ());
  EXPECT_TRUE (control_test::no_threads_left ({ "delka4-atvg" }));
}

TEST (Delka4Workers, EchoValues)
{
  Echo e;
  ASSERT_NE (e.make, nullptr);
  Ptr<GObject> worker (e.make ());
  EXPECT_TRUE (wait_until ([] { return control_test::threads_named ("delka4-echo") == 1; },
                           g_get_monotonic_time () + G_TIME_SPAN_SECOND));
  EXPECT_DOUBLE_EQ (e.period (worker.get ()), 0.001);
  const struct
  {
    // One input goes to both setters. 0.5559 is cut to whole milliseconds, -1 is raised to 0, 100
    // is lowered to 10, and NaN reads 10 as well.
    gdouble set, period, blank;
  } cases[] = { { 0.5559, 0.555, 0.555 }, { -1, 0, 0 }, { 100, 10, 10 }, { NAN, 10, 10 } };
  for (const auto &c : cases)
    {
      e.set_period (worker.get (), c.set);
      e.set_blank (worker.get (), c.set);
      EXPECT_DOUBLE_EQ (e.period (worker.get ()), c.period) << c.set;
      EXPECT_DOUBLE_EQ (e.blank (worker.get ()), c.blank) << c.set;
    }
  // An offset is accepted only for a source that was added: the same source is refused here and
  // taken two lines on, even with -5000. NaN is refused although the source is known by then.
  EXPECT_FALSE (e.set_voffset (worker.get (), NAUVIX_SOURCE_ECHOSOUNDER, 1.0));
  e.add_source (worker.get (), NAUVIX_SOURCE_ECHOSOUNDER);
  EXPECT_TRUE (e.set_voffset (worker.get (), NAUVIX_SOURCE_ECHOSOUNDER, -5000.0));
  EXPECT_FALSE (e.set_voffset (worker.get (), NAUVIX_SOURCE_ECHOSOUNDER, NAN));
  // Without a shutdown call before it, dropping the reference must end the thread on its own.
  worker.reset ();
  EXPECT_TRUE (control_test::no_threads_left ({ "delka4-echo" }));
}

namespace {

/* A complex 14-bit string of `points` zero samples (and the marker). */
Ptr<NauvixBuffer>
quiet_string (guint32 points, NauvixDataType type = NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT)
{
  // Each 32-bit word holds two 14-bit samples in its 16-bit halves, and 0x2000 is the middle of
  // the range 0 to 0x3FFF, so it stands for zero. There is one word more than points, for the
  // marker. With another `type` the same words are only labelled differently.
  std::vector<guint32> words (points + 1, 0x20002000u);
  Ptr<NauvixBuffer> b (nauvix_buffer_new ());
  nauvix_buffer_set (b.get (), type, words.data (), (guint32) (words.size () * 4));
  return b;
}

/* A string with a burst of `length` points at `at`. */
Ptr<NauvixBuffer>
burst_string (guint32 points, guint32 at, guint32 length)
{
  std::vector<guint32> words (points + 1, 0x20002000u);
  // The vector has points + 1 words, so index `points` is still valid, and a burst reaching beyond
  // it is cut off. In the low half, 0x3800 lies 0x1800 above the middle: 6144 / 8192 = 0.75.
  for (guint32 i = at; i < at + length && i <= points; i++)
    words[i] = 0x20003800u; /* I = 0.75 */
  Ptr<NauvixBuffer> b (nauvix_buffer_new ());
  nauvix_buffer_set (b.get (), NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, words.data (), (guint32) (words.size () * 4));
  return b;
}

using AddData = void (*) (GObject *, NauvixSourceType, gint64, gboolean, guint32, NauvixBuffer *);
using EchoAdd = void (*) (GObject *, NauvixSourceType, gint64, NauvixBuffer *, gdouble);
using EchoSignal = void (*) (GObject *, NauvixSourceType, gint64, NauvixBuffer *, gdouble);
using EchoEnable = gboolean (*) (GObject *, NauvixSourceType, gboolean);

// Collects what the echo worker emits. The handler may run on the worker's thread while the test
// polls count (), so both go through `lock`; a test reading the vectors directly must hold it too.
struct EchoData
{
  std::mutex                                 lock;
  std::vector<std::pair<gint, gint64>>       got; /* source, time */
  std::vector<std::string>                   texts;

  static void
  on_data (GObject *, gint source, gint64 time, gdouble, NauvixBuffer *sentence, gpointer data)
  {
    auto *self = (EchoData *) data;
    guint32 size = 0;
    // The sentence is used as a C string, so it relies on a terminating zero and not on `size`; a
    // null pointer is stored as empty text. Both vectors grow under one lock, which keeps got[i]
    // and texts[i] about the same sentence.
    const gchar *text = (const gchar *) nauvix_buffer_get (sentence, &size);
    std::lock_guard<std::mutex> g (self->lock);
    self->got.push_back ({ source, time });
    self->texts.emplace_back (text != nullptr ? text : "");
  }

  size_t
  count ()
  {
    std::lock_guard<std::mutex> g (lock);
    return got.size ();
  }
};

} // namespace

/* Noise strings: one of type 8 is ignored; a second one while the first
 * waits is dropped; a CPU share of 0 paces the worker as 1 % would, so it
 * keeps answering. */
TEST (Delka4Workers, AtvgTakesNoiseStrings)
{
  Atvg a;
  auto add_data = fn<AddData> ("nauvix_delka4_atvg_add_data");
  auto set_cpu = fn<void (*) (GObject *, gint)> ("nauvix_delka4_atvg_set_cpu_load");
  ASSERT_NE (add_data, nullptr);
  Ptr<GObject> worker (a.make ());
  std::atomic<int> done { 0 };
  g_signal_connect (worker.get (), "noise-done", G_CALLBACK (count_signal), &done);
  std::vector<gfloat> gains (512, 1.0f);
  a.add_source (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, 0, gains.data (), TRUE, 0);
  ASSERT_TRUE (a.set_enable (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, TRUE));
  set_cpu (worker.get (), 0);

  // `done` is never reset, so it must equal the round number: a request answered twice would push
  // it past the expected value as surely as a missing one would leave it short.
  for (int round = 1; round <= 3; round++)
    {
      a.est_noise (worker.get ());
      // Differs from the string sent below in its data type alone, with the same source, time and
      // words. If it used up the pending request, `done` would reach `round` too early.
      add_data (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, 1000 * round, TRUE, 0,
                quiet_string (256, NAUVIX_DATA_TYPE_ADC_24BIT).get ());
      EXPECT_FALSE (wait_until ([&] { return done.load () == round; },
                                g_get_monotonic_time () + 150 * G_TIME_SPAN_MILLISECOND))
        << round;
      add_data (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, 1000 * round, TRUE, 0, quiet_string (256).get ());
      EXPECT_TRUE (wait_until ([&] { return done.load () == round; },
                               g_get_monotonic_time () + 3 * G_TIME_SPAN_SECOND))
        << round;
    }
  a.shutdown (worker.get ());
}

/* The echo worker: one string a period, the older source first, strings
 * older than the signal dropped, a depth from the burst's time. */
TEST (Delka4Workers, EchoTakesStrings)
{
  Echo e;
  auto add_data = fn<EchoAdd> ("nauvix_delka4_nmea_echo_add_data");
  auto set_signal = fn<EchoSignal> ("nauvix_delka4_nmea_echo_set_signal");
  auto set_enable = fn<EchoEnable> ("nauvix_delka4_nmea_echo_set_enable");
  ASSERT_NE (add_data, nullptr);
  Ptr<GObject> worker (e.make ());
  EchoData data;
  g_signal_connect (worker.get (), "data", G_CALLBACK (EchoData::on_data), &data);
  const NauvixSourceType a = NAUVIX_SOURCE_ECHOSOUNDER, b = NAUVIX_SOURCE_FORWARD_ECHO;
  e.add_source (worker.get (), a);
  e.add_source (worker.get (), b);
  ASSERT_TRUE (set_enable (worker.get (), a, TRUE));
  ASSERT_TRUE (set_enable (worker.get (), b, TRUE));
  // A zero period takes the pacing out, so the checks up to the last part depend on times and
  // order alone.
  e.set_period (worker.get (), 0.0);
  /* 100 kHz: a burst at point 400 (edge c = 395) lies (395 - 3) / 1e5 s x
   * 750 m/s = 2.94 m away. */
  const gdouble rate = 100000;
  auto string = burst_string (1000, 400, 40);

  /* A string older than the signal is dropped once the signal is taken. */
  set_signal (worker.get (), a, 5000, nullptr, 1000.0);
  add_data (worker.get (), a, 4000, string.get (), rate);
  EXPECT_FALSE (wait_until ([&] { return data.count () > 0; }, g_get_monotonic_time () + 300 * G_TIME_SPAN_MILLISECOND));

  /* Two filled slots: the older string first. */
  e.shutdown (worker.get ());
  // Released before the next one is made, since reset (e.make ()) alone would create the new
  // worker while the old one still lives. The new worker starts without the signal time 5000 and
  // needs its handler, sources and period set again; `data` is still empty and is used on.
  worker.reset ();
  worker.reset (e.make ());
  g_signal_connect (worker.get (), "data", G_CALLBACK (EchoData::on_data), &data);
  e.add_source (worker.get (), a);
  e.add_source (worker.get (), b);
  e.set_period (worker.get (), 0.0);
  // Must be dropped: were it kept, source a would be reported first or a third sentence would turn
  // up, and the checks on `got` would fail.
  add_data (worker.get (), a, 9000, string.get (), rate); /* not enabled yet */
  ASSERT_TRUE (set_enable (worker.get (), a, TRUE));
  ASSERT_TRUE (set_enable (worker.get (), b, TRUE));
  add_data (worker.get (), a, 9000, string.get (), rate);
  // Handed over second but with the earlier time, so a result in order of arrival would show up as
  // a before b.
  add_data (worker.get (), b, 8000, string.get (), rate);
  ASSERT_TRUE (wait_until ([&] { return data.count () >= 1; }, g_get_monotonic_time () + 2 * G_TIME_SPAN_SECOND));
  ASSERT_TRUE (wait_until ([&] { return data.count () >= 2; }, g_get_monotonic_time () + 2 * G_TIME_SPAN_SECOND));
  {
    std::lock_guard<std::mutex> g (data.lock);
    ASSERT_EQ (data.got.size (), 2u);
    EXPECT_EQ (data.got[0], std::make_pair ((gint) b, (gint64) 8000));
    EXPECT_EQ (data.got[1], std::make_pair ((gint) a, (gint64) 9000));
    // 63 is the hexadecimal XOR of the characters between $ and *. The other sentence is compared
    // over 17 characters, up to and including its *, which leaves its checksum out.
    EXPECT_EQ (data.texts[0], "$QZFWD,2.94*63\r\n");
    EXPECT_EQ (data.texts[1].compare (0, 17, "$QZDPT,2.94,0.00*"), 0) << data.texts[1];
  }

  /* Strings every 100 ms with a period of 1 s: about one a second. */
  e.set_period (worker.get (), 1.0);
  size_t before = data.count ();
  gint64 end = g_get_monotonic_time () + 2100 * G_TIME_SPAN_MILLISECOND;
  // Times are in microseconds, so t moves on 100 ms per string and starts after the 9000 already
  // used. Only a is fed although b is still enabled: an empty slot must not hold up the other
  // source.
  for (gint64 t = 10000; g_get_monotonic_time () < end; t += 100000)
    {
      add_data (worker.get (), a, t, string.get (), rate);
      g_usleep (100 * G_TIME_SPAN_MILLISECOND); /* the pace of the strings, not a wait */
    }
  EXPECT_TRUE (wait_until ([&] { return data.count () - before >= 2; }, g_get_monotonic_time () + G_TIME_SPAN_SECOND));
  // In 2.1 s a one-second period allows sentences at about 0, 1 and 2 s, hence at most 3 from some
  // 21 strings.
  EXPECT_LE (data.count () - before, 3u);
}
