/* The automatic-TVG worker's programs over time: about 1 s after the
 * first string, then at intervals growing by 1.25 up to the update period
 * (8 s); and the programs themselves against a bare TVG handle (3 s). */
#include <gtest/gtest.h>

#include "delka4-fixture.h"
#include "nauvix-varu.h"
#include "synthetic-strings.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

using namespace delka4_test;
using testing_support::wait_until;

namespace {

struct Programs
{
  std::mutex          lock;
  std::vector<gint64> times;

  static void
  on_tvg (GObject *, gint source, gint channel, gpointer program, gpointer data)
  {
    EXPECT_EQ (source, NAUVIX_SOURCE_SIDE_SCAN_PORT);
    EXPECT_EQ (channel, 0);
    EXPECT_NE (program, nullptr);
    auto *self = (Programs *) data;
    std::lock_guard<std::mutex> g (self->lock);
    self->times.push_back (g_get_monotonic_time ());
  }

  size_t
  count ()
  {
    std::lock_guard<std::mutex> g (lock);
    return times.size ();
  }
};

} // namespace

TEST (Delka4AtvgPace, ProgramIntervals)
{
  auto make = Plugin::symbol<GObject *(*) ()> ("nauvix_delka4_atvg_new");
  auto add_source = Plugin::symbol<void (*) (GObject *, NauvixSourceType, guint, const gfloat *, gboolean, guint)> (
    "nauvix_delka4_atvg_add_source");
  auto set_enable = Plugin::symbol<gboolean (*) (GObject *, NauvixSourceType, gboolean)> ("nauvix_delka4_atvg_set_enable");
  auto add_data = Plugin::symbol<void (*) (GObject *, NauvixSourceType, gint64, gboolean, guint32, NauvixBuffer *)> (
    "nauvix_delka4_atvg_add_data");
  ASSERT_NE (make, nullptr);
  ASSERT_NE (add_data, nullptr);

  Ptr<GObject> worker (make ());
  Programs programs;
  g_signal_connect (worker.get (), "tvg", G_CALLBACK (Programs::on_tvg), &programs);
  std::vector<gfloat> gains (512);
  for (guint i = 0; i < 512; i++)
    gains[i] = 0.125f * (i + 1);
  add_source (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, 0, gains.data (), TRUE, 0);
  ASSERT_TRUE (set_enable (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, TRUE));

  std::vector<guint32> words (2049, 0x20002000u);
  for (size_t i = 1; i < words.size (); i++)
    words[i] = 0x20002000u + (guint32) ((i * 7919) % 64) - 32u;
  Ptr<NauvixBuffer> string (nauvix_buffer_new ());
  nauvix_buffer_set (string.get (), NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, words.data (), (guint32) (words.size () * 4));

  /* Strings every 20 ms until five programs came. */
  gint64 first = g_get_monotonic_time ();
  gint64 end = first + 10 * G_TIME_SPAN_SECOND;
  for (gint64 t = 0; programs.count () < 5 && g_get_monotonic_time () < end; t += 20000)
    {
      add_data (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, t, FALSE, 501, string.get ());
      g_usleep (20 * G_TIME_SPAN_MILLISECOND); /* the pace of the strings, not a wait */
    }
  ASSERT_EQ (programs.count (), 5u);
  const gdouble want[5] = { 1.0, 1.25, 1.5625, 1.953, 2.0 };
  std::lock_guard<std::mutex> g (programs.lock);
  gint64 from = first;
  for (size_t k = 0; k < 5; k++)
    {
      gdouble gap = (programs.times[k] - from) / 1e6;
      /* never early; late by the strings' pace and a loaded machine */
      EXPECT_GE (gap, want[k] - 0.005) << k;
      EXPECT_LE (gap, want[k] + (k == 0 ? 0.25 : 0.12)) << k;
      from = programs.times[k];
    }
}

namespace {

/* What the worker emitted: each program with the string it came after. */
struct Emitted
{
  std::mutex                         lock;
  std::atomic<int>                   current { -1 };  /* the string being handed over */
  std::vector<std::pair<int, std::vector<guint32>>> programs;
  std::atomic<int>                   noise_done { 0 };

  static void
  on_tvg (GObject *, gint, gint, gpointer program, gpointer data)
  {
    auto *self = (Emitted *) data;
    const guint32 *words = (const guint32 *) program;
    std::lock_guard<std::mutex> g (self->lock);
    self->programs.emplace_back (self->current.load (), std::vector<guint32> (words, words + 512));
  }

  static void
  on_noise_done (GObject *, gpointer data)
  {
    ((Emitted *) data)->noise_done++;
  }
};

/* The string information record as the worker fills it for a string of
 * time `t` us. */
StringInfo
info_of (guint32 code, gint64 t, bool noise)
{
  StringInfo info;
  memset (&info, 0, sizeof info);
  info.signal_code = (guint16) code;
  info.milliseconds = (guint16) ((t / 1000) % 1000);
  info.seconds = (guint8) ((t / 1000000) % 60);
  info.minutes = (guint8) ((t / 60000000) % 60);
  info.hours = (guint16) (t / G_GINT64_CONSTANT (3600000000));
  info.noise = noise ? 1 : 0;
  info.flags = 13;
  return info;
}

Ptr<NauvixBuffer>
buffer_of (const std::vector<guint16> &words)
{
  Ptr<NauvixBuffer> b (nauvix_buffer_new ());
  nauvix_buffer_set (b.get (), NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, words.data (), (guint32) (words.size () * 2));
  return b;
}

} // namespace

/* The worker's programs are those of a bare TVG handle set up with the
 * same calls and given the same strings in the same order.  Each data
 * string is followed by a noise string answered by "noise-done", so the
 * test knows exactly which strings the worker has taken when a program
 * comes. */
TEST (Delka4AtvgPace, ProgramsOfABareHandle)
{
  using Make = GObject *(*) ();
  using Init = void (*) (GObject *, guint, guint);
  using AddSource = void (*) (GObject *, NauvixSourceType, guint, const gfloat *, gboolean, guint);
  using Bind = void (*) (GObject *);
  using Levels = void (*) (GObject *, gdouble, gdouble);
  using StartDelay = void (*) (GObject *, NauvixSourceType, gdouble);
  using Enable = gboolean (*) (GObject *, NauvixSourceType, gboolean);
  using AddData = void (*) (GObject *, NauvixSourceType, gint64, gboolean, guint32, NauvixBuffer *);
  using SetInt = void (*) (GObject *, gint);
  using SetDouble = void (*) (GObject *, gdouble);
  auto make = Plugin::symbol<Make> ("nauvix_delka4_atvg_new");
  auto set_init = Plugin::symbol<Init> ("nauvix_delka4_atvg_set_init");
  auto add_source = Plugin::symbol<AddSource> ("nauvix_delka4_atvg_add_source");
  auto bind = Plugin::symbol<Bind> ("nauvix_delka4_atvg_bind_sources");
  auto set_levels = Plugin::symbol<Levels> ("nauvix_delka4_atvg_set_levels");
  auto set_start_delay = Plugin::symbol<StartDelay> ("nauvix_delka4_atvg_set_start_delay");
  auto set_enable = Plugin::symbol<Enable> ("nauvix_delka4_atvg_set_enable");
  auto add_data = Plugin::symbol<AddData> ("nauvix_delka4_atvg_add_data");
  auto set_cpu = Plugin::symbol<SetInt> ("nauvix_delka4_atvg_set_cpu_load");
  auto set_period = Plugin::symbol<SetDouble> ("nauvix_delka4_atvg_set_update_period");
  auto est_noise = Plugin::symbol<Bind> ("nauvix_delka4_atvg_set_est_noise");
  ASSERT_TRUE (make && set_init && add_source && bind && set_levels && set_start_delay && set_enable && add_data &&
               set_cpu && set_period && est_noise);

  const NauvixSourceType source = NAUVIX_SOURCE_SIDE_SCAN_PORT;
  const guint channel = 2, board = 1, model = 64, transient = 1, code = 501;
  const gdouble level = 0.5, sensitivity = 0.75, pulse = 0.0002;
  const std::vector<gfloat> gains = synthetic::DefaultGains ();

  /* Pings over a bottom that sinks, and a noise string. */
  synthetic::Pulse signal;
  signal.code = code;
  synthetic::Sequence sequence;
  sequence.pings = 40;
  sequence.slope = 0.4;
  sequence.scene.max_range = 2048.5 / (2.0 * signal.sample_rate / sequence.scene.sound_speed);
  sequence.scene.bottom = 0.4 * sequence.scene.max_range;
  sequence.scene.bottom_amplitude = 3000.0;
  synthetic::Generator generator (19);
  std::vector<synthetic::String> pings = generator.Make (signal, sequence, gains);
  synthetic::Scene quiet = sequence.scene;
  quiet.noise_string = true;
  synthetic::String noise = generator.Make (signal, quiet, gains);
  Ptr<NauvixBuffer> noise_buffer = buffer_of (noise.words);

  Ptr<GObject> worker (make ());
  Emitted emitted;
  g_signal_connect (worker.get (), "tvg", G_CALLBACK (Emitted::on_tvg), &emitted);
  g_signal_connect (worker.get (), "noise-done", G_CALLBACK (Emitted::on_noise_done), &emitted);
  set_init (worker.get (), model, transient);
  add_source (worker.get (), source, channel, gains.data (), TRUE, board);
  bind (worker.get ());
  set_levels (worker.get (), level, sensitivity);
  set_start_delay (worker.get (), source, pulse);
  ASSERT_TRUE (set_enable (worker.get (), source, TRUE));
  set_cpu (worker.get (), 100);
  set_period (worker.get (), 0.1);

  /* String k at 40 ms x k, its noise string 1 us later. */
  auto time_of = [] (int k, bool noise) { return (gint64) k * 40000 + 5000000 + (noise ? 1 : 0); };
  int handed = 0;
  for (int k = 0; k < (int) pings.size (); k++)
    {
      emitted.current = k;
      Ptr<NauvixBuffer> data = buffer_of (pings[(size_t) k].words);
      add_data (worker.get (), source, time_of (k, false), FALSE, code, data.get ());
      est_noise (worker.get ());
      add_data (worker.get (), source, time_of (k, true), TRUE, code, noise_buffer.get ());
      ASSERT_TRUE (wait_until ([&] { return emitted.noise_done.load () == k + 1; },
                               g_get_monotonic_time () + 3 * G_TIME_SPAN_SECOND))
        << "string " << k;
      handed = k + 1;
      std::lock_guard<std::mutex> g (emitted.lock);
      if (emitted.programs.size () >= 8)
        break;
    }
  g_signal_handlers_disconnect_by_data (worker.get (), &emitted);
  ASSERT_GE (emitted.programs.size (), 8u) << handed << " strings";

  /* The bare handle: the calls the worker makes, in its order. */
  NauvixVaru *varu = nauvix_varu_new ();
  nauvix_varu_init_varu (varu);
  nauvix_varu_set_complex_type (varu, model);
  nauvix_varu_set_varu_transient_parameters (varu, 0.4, 0.5, transient);
  nauvix_varu_set_ku (varu, channel, gains.data (), TRUE);
  GHashTable *map = g_hash_table_new (g_direct_hash, g_direct_equal);
  g_hash_table_insert (map, GINT_TO_POINTER (channel), GINT_TO_POINTER (board));
  nauvix_varu_set_channel_to_board_map (varu, map, TRUE);
  g_hash_table_unref (map);
  nauvix_varu_setA0 (varu, (gint32) roundf ((gfloat) (level * 13)));
  nauvix_varu_set_promptitude (varu, (gint32) roundf ((gfloat) (sensitivity * 4)));
  nauvix_varu_set_minimal_KU_time (varu, channel, pulse * 1000 + 0.4, 1);

  std::vector<std::vector<guint32>> bare (handed);
  auto process = [&] (const std::vector<guint16> &words, gint64 t, bool is_noise, std::vector<guint32> *program) {
    StringInfo info = info_of (code, t, is_noise);
    std::vector<guint32> out (512, 0);
    guint32 start = 0;
    NauvixVaruRangeForVaru range;
    AutoModeChannelData mode;
    nauvix_varu_set_range_source (varu, 1);
    nauvix_varu_process_data (varu, channel, words.data (), (guint32) words.size (), &info, 0, out.data (), &start,
                              &range, &mode);
    if (program != nullptr)
      *program = out;
  };
  for (int k = 0; k < handed; k++)
    {
      process (pings[(size_t) k].words, time_of (k, false), false, &bare[(size_t) k]);
      process (noise.words, time_of (k, true), true, nullptr);
    }
  nauvix_varu_destroy (varu);

  /* The first program about 1 s after the first string, then one after
   * nearly every string; they change as the bottom sinks. */
  std::vector<guint32> first = emitted.programs[0].second;
  bool changed = false;
  for (const auto &p : emitted.programs)
    {
      ASSERT_GE (p.first, 0);
      ASSERT_LT (p.first, handed);
      EXPECT_EQ (p.second, bare[(size_t) p.first]) << "program after string " << p.first;
      changed = changed || p.second != first;
    }
  EXPECT_GT (emitted.programs[0].first, 0);
  EXPECT_TRUE (changed);
  EXPECT_NE (first, std::vector<guint32> (512, 0));
}
