/* The sonar driver's automatic-TVG worker at a CPU share of 10, 30 and
 * 100 %, fed a side-scan pair (port and starboard, channels 0 and 1) as
 * fast as it takes the strings, against the bare nauvix_varu_process_data
 * of the same strings, on a handle set up the same way, in the same run.
 *
 * The worker comes from the plug-in as the framework loads it.  Its update
 * period is 1 ms, so after its first program (1 s after the first string)
 * every string it processes gives one "tvg" (each side is processed at
 * most every other string, 2 x (1 + 100 / share) call times apart); those
 * are counted over the timed windows.
 *
 * The reference runs while the worker is idle, window by window in turn
 * with the worker's.  It is the bare call with the worker's pause after
 * each call (call time x 100 / share, in steps of at most 10 ms): a thread
 * that sleeps between strings finds its caches cold, and the call takes
 * longer than back to back, for the bare call as for the worker.  The
 * back-to-back rate is reported beside it.  Counters:
 *   share           the CPU share set, %
 *   cpu_per_wall    CPU time of the thread "delka4-atvg" / wall time, %
 *   strings_per_s   strings the worker processed per second
 *   bare_per_s      calls per second of call time, the bare call run with
 *                   the worker's pause
 *   bare_hot_per_s  the same, calls back to back
 *   ratio           strings_per_s / (share / (share + 100) x bare_per_s),
 *                   the median over the pairs of windows: 1.0 is the pace
 *                   the worker's pause promises
 *   ratio_hot       the same against bare_hot_per_s
 *   cost            the worker's CPU time per string (its pause loop
 *                   included) / the paused bare call's time */
#include <benchmark/benchmark.h>

#include "nauvix-buffer.h"
#include "nauvix-source.h"
#include "nauvix-varu.h"
#include "synthetic-strings.h"
#include "varu-driver-handle.h"

#include <gmodule.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

namespace {

typedef std::chrono::steady_clock Clock;

constexpr gint64 kWarmUpUs = 1300 * G_TIME_SPAN_MILLISECOND;
/* Short windows, many of them: the machine's pace drifts over seconds. */
constexpr gint64 kWindowUs = 300 * G_TIME_SPAN_MILLISECOND;
/* Lets the worker finish the strings it holds, or settle after a gap. */
constexpr gint64 kIdleUs = 50 * G_TIME_SPAN_MILLISECOND;

struct Worker
{
  GModule *module = nullptr;
  GObject *(*make) () = nullptr;
  void (*add_source) (GObject *, NauvixSourceType, guint, const gfloat *, gboolean, guint) = nullptr;
  void (*bind) (GObject *) = nullptr;
  gboolean (*enable) (GObject *, NauvixSourceType, gboolean) = nullptr;
  void (*add_data) (GObject *, NauvixSourceType, gint64, gboolean, guint32, NauvixBuffer *) = nullptr;
  void (*set_cpu) (GObject *, gint) = nullptr;
  void (*set_period) (GObject *, gdouble) = nullptr;
  void (*set_init) (GObject *, guint, guint) = nullptr;
  void (*set_levels) (GObject *, gdouble, gdouble) = nullptr;
  void (*shutdown) (GObject *) = nullptr;

  template <typename F>
  void
  take (const char *name, F &f)
  {
    gpointer p = nullptr;
    if (module != nullptr && g_module_symbol (module, name, &p))
      f = (F) p;
  }

  Worker ()
  {
    g_autofree gchar *path = g_build_filename (DELKA4_DRV_DIR, "nauvix-delka4.drv", NULL);
    module = g_module_open (path, G_MODULE_BIND_LAZY);
    take ("nauvix_delka4_atvg_new", make);
    take ("nauvix_delka4_atvg_add_source", add_source);
    take ("nauvix_delka4_atvg_bind_sources", bind);
    take ("nauvix_delka4_atvg_set_enable", enable);
    take ("nauvix_delka4_atvg_add_data", add_data);
    take ("nauvix_delka4_atvg_set_cpu_load", set_cpu);
    take ("nauvix_delka4_atvg_set_update_period", set_period);
    take ("nauvix_delka4_atvg_set_init", set_init);
    take ("nauvix_delka4_atvg_set_levels", set_levels);
    take ("nauvix_delka4_atvg_shutdown", shutdown);
  }

  bool
  ok () const
  {
    return make && add_source && bind && enable && add_data && set_cpu && set_period && set_init && set_levels
           && shutdown;
  }
};

/* Nanoseconds the thread named `name` has run (schedstat); -1 when none. */
double
thread_cpu (const char *name)
{
  DIR *dir = opendir ("/proc/self/task");
  if (dir == nullptr)
    return -1;
  double out = -1;
  while (dirent *e = readdir (dir))
    {
      if (e->d_name[0] == '.')
        continue;
      std::string base = std::string ("/proc/self/task/") + e->d_name;
      std::ifstream comm (base + "/comm");
      std::string line;
      std::getline (comm, line);
      if (line != name)
        continue;
      std::ifstream stat (base + "/schedstat");
      unsigned long long ns = 0;
      if (stat >> ns)
        out = ns * 1e-9;
      break;
    }
  closedir (dir);
  return out;
}

std::vector<synthetic::String>
Strings (int n, const std::vector<float> &gains)
{
  synthetic::Pulse pulse;
  pulse.code = 101;
  synthetic::Sequence sequence;
  sequence.pings = 8;
  sequence.interval = 1.0 / 75.0;
  sequence.scene.max_range = (n + 0.5) / (2.0 * pulse.sample_rate / sequence.scene.sound_speed);
  sequence.scene.bottom = 0.6 * sequence.scene.max_range;
  sequence.scene.bottom_amplitude = 3000.0;
  sequence.scene.reverberation = 30.0;
  return synthetic::Generator (1).Make (pulse, sequence, gains);
}

/* The sides fed: source and receive channel, each channel on the receiver
 * board of its number, as the driver registers a side-scan pair. */
struct Side
{
  NauvixSourceType source;
  guint            channel;
};

constexpr Side kSides[] = { { NAUVIX_SOURCE_SIDE_SCAN_PORT, 0 }, { NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1 } };
constexpr int kSideCount = G_N_ELEMENTS (kSides);
constexpr gint64 kPingUs = 13333;

/* The bare calls of one window. */
struct Calls
{
  long   n = 0;
  double seconds = 0; /* spent in the calls */
};

/* The bare handle, fed as the worker feeds its own: both sides of each
 * ping in turn, the string record the worker fills. */
struct Bare
{
  NauvixVaru                     *varu;
  std::vector<synthetic::String> &strings;
  long                            k = 0;

  Bare (std::vector<synthetic::String> &s, const std::vector<float> &gains)
    : varu (DriverHandle (gains, kSideCount)), strings (s)
  {
  }

  ~Bare () { nauvix_varu_destroy (varu); }

  /* One call; the seconds it took. */
  double
  call ()
  {
    const long ping = k / kSideCount;
    const guint channel = kSides[k % kSideCount].channel;
    synthetic::String &s = strings[(size_t) ping % strings.size ()];
    k++;
    const gint64 t = ping * kPingUs;
    StringInfo info;
    memset (&info, 0, sizeof info);
    info.signal_code = s.info.signal_code;
    info.milliseconds = (guint16) ((t / 1000) % 1000);
    info.seconds = (guint8) ((t / 1000000) % 60);
    info.minutes = (guint8) ((t / 60000000) % 60);
    info.hours = (guint16) (t / G_GINT64_CONSTANT (3600000000));
    info.flags = 13;
    guint32 program[512], start = 0;
    NauvixVaruRangeForVaru range;
    AutoModeChannelData mode;
    memset (program, 0, sizeof program);
    nauvix_varu_set_range_source (varu, 1);
    gint64 begin = g_get_monotonic_time ();
    nauvix_varu_process_data (varu, channel, s.words.data (), (guint32) s.words.size (), &info, 0, program, &start,
                              &range, &mode);
    gint64 spent = g_get_monotonic_time () - begin;
    benchmark::DoNotOptimize (program);
    return spent / 1e6;
  }

  /* Calls for `seconds` of wall time; with a share, each followed by the
   * worker's pause. */
  void
  run (int share, double seconds, Calls &out)
  {
    Clock::time_point t0 = Clock::now ();
    while (std::chrono::duration<double> (Clock::now () - t0).count () < seconds)
      {
        double spent = call ();
        out.n++;
        out.seconds += spent;
        if (share <= 0)
          continue;
        double pause = spent * 100 / share;
        Clock::time_point p0 = Clock::now ();
        for (double left = pause; left > 0; left = pause - std::chrono::duration<double> (Clock::now () - p0).count ())
          {
            g_thread_yield ();
            g_usleep ((gulong) (std::min (left, 0.01) * G_USEC_PER_SEC));
          }
      }
  }
};

double
Median (std::vector<double> v)
{
  std::sort (v.begin (), v.end ());
  size_t h = v.size () / 2;
  return v.empty () ? 0.0 : v.size () % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

void
on_tvg (GObject *, gint, gint, gpointer, gpointer data)
{
  ((std::atomic<long> *) data)->fetch_add (1);
}

void
BM_AtvgShare (benchmark::State &state)
{
  static Worker w;
  if (!w.ok ())
    {
      state.SkipWithError ("the plug-in's worker exports are missing");
      return;
    }
  const int share = (int) state.range (0);
  const std::vector<float> gains = synthetic::DefaultGains ();
  std::vector<synthetic::String> strings = Strings (4096, gains);
  std::vector<NauvixBuffer *> buffers;
  for (auto &s : strings)
    {
      NauvixBuffer *b = nauvix_buffer_new ();
      nauvix_buffer_set (b, NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, s.words.data (), (guint32) (s.words.size () * 2));
      buffers.push_back (b);
    }

  GObject *atvg = w.make ();
  w.set_init (atvg, 64, 1);
  for (const Side &side : kSides)
    w.add_source (atvg, side.source, side.channel, gains.data (), FALSE, side.channel);
  w.bind (atvg);
  w.set_levels (atvg, 0.5, 0.5);
  for (const Side &side : kSides)
    w.enable (atvg, side.source, TRUE);
  w.set_cpu (atvg, share);
  w.set_period (atvg, 0.001);
  std::atomic<long> programs (0);
  g_signal_connect (atvg, "tvg", G_CALLBACK (on_tvg), &programs);

  /* While `feed` is set the feeder offers each side a string every
   * 0.2 ms; a busy slot drops it. */
  std::atomic<bool> run (true), feed (true);
  std::thread feeder ([&] {
    gint64 t = 0;
    for (size_t k = 0; run.load (); k++, t += kPingUs)
      {
        if (feed.load ())
          for (const Side &side : kSides)
            w.add_data (atvg, side.source, t, FALSE, 101, buffers[k % buffers.size ()]);
        g_usleep (200);
      }
  });
  g_usleep (kWarmUpUs);

  Bare bare (strings, gains);
  Calls first;
  bare.run (0, 0.05, first); /* the handle's first strings */
  const double promise = share / (share + 100.0);
  double cpu = 0, wall = 0;
  long counted = 0;
  Calls paused, hot;
  std::vector<double> ratios, hot_ratios;
  for (auto _ : state)
    {
      long p0 = programs.load ();
      double c0 = thread_cpu ("delka4-atvg");
      Clock::time_point t0 = Clock::now ();
      g_usleep (kWindowUs); /* the window measured */
      double seconds = std::chrono::duration<double> (Clock::now () - t0).count ();
      long n = programs.load () - p0;
      cpu += thread_cpu ("delka4-atvg") - c0;
      wall += seconds;
      counted += n;
      state.SetIterationTime (seconds);

      /* The reference, the worker idle. */
      feed.store (false);
      g_usleep (kIdleUs);
      Calls p, h;
      bare.run (share, kWindowUs / 1e6, p);
      bare.run (0, kWindowUs / 4e6, h);
      feed.store (true);
      g_usleep (kIdleUs);

      ratios.push_back (n / seconds / (promise * p.n / p.seconds));
      hot_ratios.push_back (n / seconds / (promise * h.n / h.seconds));
      paused.n += p.n;
      paused.seconds += p.seconds;
      hot.n += h.n;
      hot.seconds += h.seconds;
    }
  run.store (false);
  feeder.join ();
  w.shutdown (atvg);
  g_object_unref (atvg);
  for (NauvixBuffer *b : buffers)
    g_object_unref (b);

  double bare_rate = paused.n / paused.seconds;
  state.counters["share"] = share;
  state.counters["cpu_per_wall"] = 100.0 * cpu / wall;
  state.counters["strings_per_s"] = counted / wall;
  state.counters["bare_per_s"] = bare_rate;
  state.counters["bare_hot_per_s"] = hot.n / hot.seconds;
  state.counters["ratio"] = Median (ratios);
  state.counters["ratio_hot"] = Median (hot_ratios);
  state.counters["cost"] = counted > 0 ? cpu / counted * bare_rate : 0.0;
}

BENCHMARK (BM_AtvgShare)->Arg (10)->Arg (30)->Arg (100)->UseManualTime ()->Iterations (8)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN ();
