/* The automatic-TVG worker's programs over time: about 1 s after the
 * first string, then at intervals growing by 1.25 up to the update period
 * (8 s); and the programs themselves against a bare TVG handle, from the
 * worker (3 s) and as the driver loads them into a fake sonar (5 s). */
#include <gtest/gtest.h>

#include "delka-register-const.h"
#include "delka4-live.h"
#include "nauvix-ppi-reader.h"
#include "nauvix-varu.h"
#include "synthetic-strings.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

using namespace delka4_test;
using testing_support::FakeSonar;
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

/* A bare TVG handle given the calls the worker makes on its own handle:
 * at creation, for set_init, add_source, bind_sources, set_levels and
 * set_start_delay, and for each string. */
struct BareHandle
{
  NauvixVaru *varu = nauvix_varu_new ();

  BareHandle (guint model, guint transient)
  {
    nauvix_varu_init_varu (varu);
    nauvix_varu_set_complex_type (varu, model);
    nauvix_varu_set_varu_transient_parameters (varu, 0.4, 0.5, (gint32) transient);
  }
  ~BareHandle () { nauvix_varu_destroy (varu); }
  BareHandle (const BareHandle &) = delete;
  BareHandle &operator= (const BareHandle &) = delete;

  void add_source (guint channel, const std::vector<gfloat> &gains, gboolean complex)
  {
    nauvix_varu_set_ku (varu, channel, gains.data (), complex);
  }

  /* receive channel -> board of each source */
  void bind (const std::vector<std::pair<guint, guint>> &boards)
  {
    GHashTable *map = g_hash_table_new (g_direct_hash, g_direct_equal);
    for (const auto &b : boards)
      g_hash_table_insert (map, GINT_TO_POINTER (b.first), GINT_TO_POINTER (b.second));
    nauvix_varu_set_channel_to_board_map (varu, map, TRUE);
    g_hash_table_unref (map);
  }

  void levels (gdouble level, gdouble sensitivity)
  {
    nauvix_varu_setA0 (varu, (gint32) roundf ((gfloat) (level * 13)));
    nauvix_varu_set_promptitude (varu, (gint32) roundf ((gfloat) (sensitivity * 4)));
  }

  void start_delay (guint channel, gdouble duration)
  {
    nauvix_varu_set_minimal_KU_time (varu, (gint32) channel, duration * 1000 + 0.4, 1);
  }

  /* A string of `count` words of signal `code` at `t` us (automatic range
   * mode): the program after it. */
  std::vector<guint32>
  process (guint channel, const guint16 *words, guint32 count, guint32 code, gint64 t, bool noise)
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
    std::vector<guint32> program (512, 0);
    guint32 start = 0;
    NauvixVaruRangeForVaru range;
    AutoModeChannelData mode;
    nauvix_varu_set_range_source (varu, 1);
    nauvix_varu_process_data (varu, channel, words, count, &info, 0, program.data (), &start, &range, &mode);
    return program;
  }
};

/* `pings` strings of `points` samples over a strong bottom that starts
 * at the share `bottom` of the range and sinks `slope` m a ping. */
synthetic::Sequence
sinking_bottom (const synthetic::Pulse &signal, double points, int pings, double slope, double bottom)
{
  synthetic::Sequence sequence;
  sequence.pings = pings;
  sequence.slope = slope;
  sequence.scene.max_range = (points + 0.5) / (2.0 * signal.sample_rate / sequence.scene.sound_speed);
  sequence.scene.bottom = bottom * sequence.scene.max_range;
  sequence.scene.bottom_amplitude = 3000.0;
  return sequence;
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
  synthetic::Sequence sequence = sinking_bottom (signal, 2048, 40, 0.4, 0.4);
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
  BareHandle varu (model, transient);
  varu.add_source (channel, gains, TRUE);
  varu.bind ({ { channel, board } });
  varu.levels (level, sensitivity);
  varu.start_delay (channel, pulse);
  std::vector<std::vector<guint32>> bare;
  for (int k = 0; k < handed; k++)
    {
      const auto &words = pings[(size_t) k].words;
      bare.push_back (varu.process (channel, words.data (), (guint32) words.size (), code, time_of (k, false), false));
      varu.process (channel, noise.words.data (), (guint32) noise.words.size (), code, time_of (k, true), true);
    }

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

/* Through the driver: the programs automatic TVG loads into the sonar are
 * those a bare handle, set up as the driver sets up its worker (passport
 * model letter, PGL transient and complex flag, the channels' passport
 * gains and boards, the start delay of the preset's pulse, level and
 * sensitivity), gives after the strings the driver received, in order.
 * Strings come every 300 ms, so the worker takes each of them. */
TEST (Delka4AtvgPace, LoadedProgramsOfABareHandle)
{
  const guint32 version = 0x5460;
  const NauvixSourceType source = NAUVIX_SOURCE_SIDE_SCAN_PORT; /* board 0, receive channel 0 */
  const gdouble level = 0.25, sensitivity = 0.75;
  const Datagram ep = passport ("EP_20004.epf");

  /* Pings over a sinking bottom, one a string. */
  const std::vector<gfloat> shape = synthetic::DefaultGains ();
  synthetic::Pulse signal;
  const synthetic::Sequence sequence = sinking_bottom (signal, 1200, 64, 0.3, 0.3);
  const std::vector<synthetic::String> pings = synthetic::Generator (23).Make (signal, sequence, shape);

  /* The whole of a processor, so that no string is dropped for a busy
   * slot while a loaded machine slows the worker down: the comparison
   * needs every string. */
  Live l ("EP_20004.epf", version, { { "/common/atvg-max-cpu", g_variant_new_int64 (100) } }, [&] (FakeSonar &sonar) {
    sonar.set_string_period (300 * G_TIME_SPAN_MILLISECOND);
    sonar.set_writer ([&pings] (guint channel, guint64 number, guint32 *words, size_t points, bool *) {
      if (channel != 0)
        return;
      const auto &w = pings[number % pings.size ()].words;
      for (size_t i = 0; i < points && 2 * i + 1 < w.size (); i++)
        words[i] = w[2 * i] | (guint32) w[2 * i + 1] << 16;
    });
  });
  ASSERT_NE (l.device, nullptr);
  GObject *d = l.device.get ();
  ASSERT_TRUE (nauvix_sonar_receiver_set_time (l.sonar_iface (), source, 0.04, 0));
  const guint preset = l.first_preset (source);
  ASSERT_NE (preset, 0u);
  ASSERT_TRUE (nauvix_sonar_tvg_set_auto (l.sonar_iface (), source, level, sensitivity));
  guint64 seq = last_sequence ();
  ASSERT_TRUE (l.start ());
  const size_t started = l.sonar.mark ();

  Wire wire ("pgl546x.xml");
  auto loads = [&] { return wire.programs (l.sonar.commands (started), 0); };
  ASSERT_TRUE (wait_until ([&] { return loads ().size () >= 3; }, g_get_monotonic_time () + 8 * G_TIME_SPAN_SECOND));
  auto loaded = loads ();
  Records strings (NAUVIX_DRIVER_RECORD_ACOUSTIC, d, seq);

  /* The handle as the driver's construction and start set it up. */
  DelkaPglConst pgl;
  delka_register_const_get_PGL_by_version ((version >> 4) & 0xFFF, &pgl);
  BareHandle varu (ep[offsetof (EP, model)], pgl.transient);
  std::vector<std::pair<guint, guint>> boards;
  for (guint b = 0; b < 2; b++) /* board b feeds receiver record b, the receiver's channel block */
    {
      const guint k = b, block = ep[DELKA_EP_RECEIVER_OFFSET + DELKA_EP_RECEIVER_SIZE * k] - 1;
      std::vector<gfloat> gains (512);
      memcpy (gains.data (), &ep[DELKA_EP_CHANNEL_OFFSET + DELKA_EP_CHANNEL_SIZE * block + 1088], 512 * sizeof (gfloat));
      varu.add_source (k, gains, pgl.complex);
      boards.push_back ({ k, b });
    }
  varu.bind (boards);
  const guint16 code = l.sonar.signal_code (0);
  Ptr<NauvixPpiReader> reader (nauvix_ppi_reader_new ());
  ASSERT_TRUE (nauvix_ppi_reader_load_from_resource (reader.get (), code));
  varu.start_delay (0, nauvix_ppi_reader_params (reader.get ())->duration);
  varu.levels (level, sensitivity);

  std::vector<std::vector<guint32>> bare;
  for (auto *r : strings.of (source, 1))
    {
      guint32 size = 0;
      const guint16 *words = (const guint16 *) nauvix_buffer_get (r->data, &size);
      bare.push_back (varu.process (0, words, size / 2, code, r->time, false));
    }

  /* Each load is the program after a later string than the one before. */
  size_t at = 0;
  for (size_t j = 0; j < loaded.size (); j++)
    {
      while (at < bare.size () && bare[at] != loaded[j])
        at++;
      EXPECT_LT (at, bare.size ()) << "load " << j << " of " << loaded.size () << " after " << bare.size () << " strings";
      at++;
    }
  EXPECT_NE (loaded.front (), loaded.back ());
}
