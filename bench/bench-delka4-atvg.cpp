/* The sonar driver's automatic-TVG worker at a CPU share of 10, 30 and
 * 100 %, fed strings as fast as it takes them, against the bare
 * nauvix_varu_process_data of the same strings measured in the same run.
 *
 * The worker comes from the plug-in as the framework loads it.  Its update
 * period is 1 ms, so after its first program (1 s after the first string)
 * every string it processes gives one "tvg"; those are counted over the
 * timed window.  Counters:
 *   share          the CPU share set, %
 *   cpu_per_wall   CPU time of the thread "delka4-atvg" / wall time, %
 *   strings_per_s  strings the worker processed per second
 *   bare_per_s     strings per second of the bare call on this thread
 *   ratio          strings_per_s / (share / (share + 100) x bare_per_s):
 *                  1.0 is the pace the worker's pause promises */
#include <benchmark/benchmark.h>

#include "nauvix-buffer.h"
#include "nauvix-source.h"
#include "nauvix-varu.h"
#include "synthetic-strings.h"
#include "varu-driver-handle.h"

#include <gmodule.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

typedef std::chrono::steady_clock Clock;

constexpr gint64 kWarmUpUs = 1300 * G_TIME_SPAN_MILLISECOND;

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
  }

  bool ok () const { return make && add_source && bind && enable && add_data && set_cpu && set_period && set_init && set_levels; }
};

/* utime + stime of the thread named `name`, seconds; -1 when none. */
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
      std::ifstream stat (base + "/stat");
      std::string all ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char> ());
      size_t close = all.rfind (')');
      if (close == std::string::npos)
        break;
      unsigned long utime = 0, stime = 0;
      /* fields after the name: state (3) ... utime (14), stime (15) */
      if (sscanf (all.c_str () + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
        out = (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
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

/* Strings per second of the bare call, with the handle set up as the
 * worker sets up its own. */
double
BareRate (std::vector<synthetic::String> &strings, const std::vector<float> &gains)
{
  NauvixVaru *varu = DriverHandle (gains);
  guint32 program[512], start = 0;
  NauvixVaruRangeForVaru range;
  AutoModeChannelData mode;
  int count = 0;
  Clock::time_point t0 = Clock::now ();
  while (std::chrono::duration<double> (Clock::now () - t0).count () < 0.5 || count < 8)
    {
      synthetic::String &s = strings[count++ % strings.size ()];
      /* the record as the worker fills it */
      StringInfo info;
      memset (&info, 0, sizeof info);
      info.signal_code = s.info.signal_code;
      info.milliseconds = (guint16) ((count * 13) % 1000);
      info.flags = 13;
      nauvix_varu_set_range_source (varu, 1);
      nauvix_varu_process_data (varu, 0, s.words.data (), (guint32) s.words.size (), &info, 0, program, &start,
                                &range, &mode);
      benchmark::DoNotOptimize (program);
    }
  double rate = count / std::chrono::duration<double> (Clock::now () - t0).count ();
  nauvix_varu_destroy (varu);
  return rate;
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
  w.add_source (atvg, NAUVIX_SOURCE_SIDE_SCAN_PORT, 0, gains.data (), FALSE, 0);
  w.bind (atvg);
  w.set_levels (atvg, 0.5, 0.5);
  w.enable (atvg, NAUVIX_SOURCE_SIDE_SCAN_PORT, TRUE);
  w.set_cpu (atvg, share);
  w.set_period (atvg, 0.001);
  std::atomic<long> programs (0);
  g_signal_connect (atvg, "tvg", G_CALLBACK (on_tvg), &programs);

  /* The feeder offers a string every 0.2 ms; a busy slot drops it. */
  std::atomic<bool> run (true);
  std::thread feeder ([&] {
    gint64 t = 0;
    for (size_t k = 0; run.load (); k++, t += 13333)
      {
        w.add_data (atvg, NAUVIX_SOURCE_SIDE_SCAN_PORT, t, FALSE, 101, buffers[k % buffers.size ()]);
        g_usleep (200);
      }
  });
  g_usleep (kWarmUpUs);

  double bare = BareRate (strings, gains);
  double cpu = 0, wall = 0;
  long counted = 0;
  for (auto _ : state)
    {
      long p0 = programs.load ();
      double c0 = thread_cpu ("delka4-atvg");
      Clock::time_point t0 = Clock::now ();
      g_usleep (G_USEC_PER_SEC); /* the window measured */
      double seconds = std::chrono::duration<double> (Clock::now () - t0).count ();
      cpu += thread_cpu ("delka4-atvg") - c0;
      wall += seconds;
      counted += programs.load () - p0;
      state.SetIterationTime (seconds);
    }
  run.store (false);
  feeder.join ();
  g_object_unref (atvg);
  for (NauvixBuffer *b : buffers)
    g_object_unref (b);

  double rate = counted / wall;
  state.counters["share"] = share;
  state.counters["cpu_per_wall"] = 100.0 * cpu / wall;
  state.counters["strings_per_s"] = rate;
  state.counters["bare_per_s"] = bare;
  state.counters["ratio"] = rate / (share / (share + 100.0) * bare);
}

BENCHMARK (BM_AtvgShare)->Arg (10)->Arg (30)->Arg (100)->UseManualTime ()->Iterations (2)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN ();
