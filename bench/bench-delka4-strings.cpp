/* Acoustic strings of a fake sonar (127.0.0.1) through the sonar driver to
 * a sink that counts them, against a bare DelkaControl on a second fake
 * sonar whose handler copies each string once, measured in the same run
 * over the same windows.
 *
 * The driver is the plug-in as the framework loads it, in technological
 * mode (so that its port source takes receive times past the passport's
 * 300 m), its port source started with a receive time that gives about the
 * points asked for (the fake sonars send the points the registers say);
 * both fake sonars send one string every `period` microseconds.  After the
 * timed windows each side runs alone for a window while the other's fake
 * sonar holds its strings, and every heap allocation of the process is
 * counted per string of the side running.  Counters:
 *   points           points of a string
 *   sent_per_s, bare_sent_per_s
 *                    strings the driver's and the bare control's fake sonar
 *                    sent per second
 *   strings_per_s    strings the sink received per second
 *   bare_per_s       strings the bare control's handler copied per second
 *   kept, bare_kept  strings received over strings sent, per side (below 1
 *                    where a side falls behind its fake sonar)
 *   ratio            strings_per_s / bare_per_s
 *   cpu_us_per_string, bare_cpu_us_per_string
 *                    CPU time per string of the thread that delivers the
 *                    side's strings (the collector's emitting thread: the
 *                    driver's handler and the sink, or the copying handler)
 *   cpu_ratio        bare_cpu_us_per_string / cpu_us_per_string: the
 *                    driver side's capacity in strings/s over the bare
 *                    side's, where that thread is what limits them
 *   allocs_per_string, bare_allocs_per_string
 *                    heap allocations of the whole process per string of
 *                    the side running alone (state and attitude frames of
 *                    both fake sonars included)
 *   slice_seen       1 when g_slice blocks reach the counter */
#include <benchmark/benchmark.h>

#include "control-peers.h"
#include "delka-control.h"
#include "delka-sonar-bus-eth.h"
#include "fake-sonar.h"
#include "heap-counter.h"
#include "nauvix-param.h"
#include "nauvixdriver.h"

#include <atomic>
#include <ctime>
#include <pthread.h>
#include <cstring>
#include <vector>

using namespace control_test;

namespace {

/* The CPU clock of the thread that delivers a side's strings (the
 * collector's emitting thread, which runs the driver's handler), learnt
 * from its first string. */
struct ThreadClock
{
  std::atomic<bool>      known { false };
  clockid_t              id {};

  void
  learn ()
  {
    if (known.load (std::memory_order_acquire))
      return;
    if (pthread_getcpuclockid (pthread_self (), &id) == 0)
      known.store (true, std::memory_order_release);
  }

  /* CPU seconds of the thread so far; 0 before its first string. */
  double
  seconds () const
  {
    timespec t {};
    if (!known.load (std::memory_order_acquire) || clock_gettime (id, &t) != 0)
      return 0.0;
    return (double) t.tv_sec + t.tv_nsec / 1e9;
  }
};

/* A sink that counts acoustic sends and their points. */
struct _CountingSink
{
  GObject            parent_instance;
  std::atomic<long>  strings;
  std::atomic<long>  bytes;
  ThreadClock        clock;
};

G_DECLARE_FINAL_TYPE (CountingSink, counting_sink, COUNTING, SINK, GObject)

void counting_sink_iface_init (NauvixDriverSinkInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (CountingSink, counting_sink, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DRIVER_SINK, counting_sink_iface_init))

void counting_sink_class_init (CountingSinkClass *) {}

void
counting_sink_init (CountingSink *self)
{
  new (&self->strings) std::atomic<long> (0);
  new (&self->bytes) std::atomic<long> (0);
  new (&self->clock) ThreadClock ();
}

void
counting_sink_acoustic (NauvixDriverSink *sink, NauvixDevice *, NauvixSourceType, guint, gboolean, gint64,
                        NauvixBuffer *data)
{
  guint32 size = 0;
  nauvix_buffer_get (data, &size);
  COUNTING_SINK (sink)->clock.learn ();
  COUNTING_SINK (sink)->bytes.store (size);
  COUNTING_SINK (sink)->strings.fetch_add (1);
}

void
counting_sink_iface_init (NauvixDriverSinkInterface *iface)
{
  iface->acoustic = counting_sink_acoustic;
}

/* The bare side: copies each string once into a buffer it reuses. */
struct Copier
{
  std::vector<guint8> copy;
  std::atomic<long>   strings { 0 };
  ThreadClock         clock;

  static void
  on_string (DelkaControl *, gpointer record, gpointer data)
  {
    auto *self = (Copier *) data;
    auto *s = (DelkaGliString *) record;
    self->clock.learn ();
    if (self->copy.size () < s->size)
      self->copy.resize (s->size);
    memcpy (self->copy.data (), s->data, s->size);
    benchmark::DoNotOptimize (self->copy.data ());
    self->strings.fetch_add (1);
  }
};

constexpr guint kPortBoard = 1; /* EP_20003: the side-scan board */

/* Counts of one measured window. */
struct Counts
{
  long   driven = 0, bare = 0, sent = 0, bare_sent = 0, allocations = 0;
  double seconds = 0, cpu = 0, bare_cpu = 0; /* wall; the emitting threads' CPU */

  void
  add (const Counts &o)
  {
    driven += o.driven;
    bare += o.bare;
    sent += o.sent;
    bare_sent += o.bare_sent;
    allocations += o.allocations;
    seconds += o.seconds;
    cpu += o.cpu;
    bare_cpu += o.bare_cpu;
  }
};

void
BM_Strings (benchmark::State &state)
{
  const gdouble receive_time = state.range (0) / 1000.0;
  const gint64 period = state.range (1);
  Datagram ep = file_bytes (std::string (PASSPORT_DIR) + "/EP_20003.epf");
  testing_support::FakeSonar driven (ep, 0x5534), bare (ep, 0x5534);
  driven.set_string_period (period);
  bare.set_string_period (period);

  /* The driver, in technological mode, its port source started. */
  const gchar *dirs[] = { DELKA4_DRV_DIR, NULL };
  GPtrArray *modules = nauvix_driver_module_load_dirs (dirs);
  NauvixParamList *params = nauvix_param_list_new ();
  nauvix_param_list_set_boolean (params, "/tech-mode", TRUE);
  NauvixDevice *device = nullptr;
  for (guint i = 0; i < modules->len && device == nullptr; i++)
    {
      auto *m = NAUVIX_DRIVER_MODULE (g_ptr_array_index (modules, i));
      if (!g_str_equal (nauvix_driver_module_get_name (m), "nauvix-delka4"))
        continue;
      NauvixDiscover *d = nauvix_driver_module_discover (m);
      device = nauvix_discover_connect (d, driven.uri ().c_str (), params);
      g_object_unref (d);
    }
  g_object_unref (params);
  CountingSink *sink = COUNTING_SINK (g_object_new (counting_sink_get_type (), NULL));
  nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (sink));
  NauvixSonar *sonar = device != nullptr ? NAUVIX_SONAR (device) : nullptr;
  bool ok = sonar != nullptr && nauvix_sonar_receiver_set_time (sonar, NAUVIX_SOURCE_SIDE_SCAN_PORT, receive_time, 0);
  for (guint id = 1; ok && id <= 16; id++)
    if (nauvix_sonar_generator_set_preset (sonar, NAUVIX_SOURCE_SIDE_SCAN_PORT, id))
      break;
  ok = ok && nauvix_sonar_tvg_set_constant (sonar, NAUVIX_SOURCE_SIDE_SCAN_PORT, 0.0) &&
       nauvix_sonar_start (sonar, "p", "t", 0, NULL);

  /* The bare control, the same board started by hand. */
  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (bare.uri ().c_str (), 2048, 2048);
  DelkaControl *control = bus != nullptr ? delka_control_new (DELKA_SONAR_BUS (bus)) : nullptr;
  g_clear_object (&bus);
  Copier copier;
  const gint32 boards[] = { (gint32) kPortBoard, -1 };
  ok = ok && control != nullptr && delka_control_set_receive_time (control, kPortBoard, receive_time, 0) &&
       delka_control_set_signal_code (control, kPortBoard, 501) && delka_control_sync_internal_set (control) &&
       delka_control_start_boards (control, boards);
  if (control != nullptr)
    g_signal_connect (control, "gli-ready", G_CALLBACK (Copier::on_string), &copier);

  /* One window of `us` microseconds. */
  auto window = [&] (gint64 us) {
    Counts c;
    long d0 = sink->strings.load (), b0 = copier.strings.load ();
    guint64 s0 = driven.strings_sent (kPortBoard), bs0 = bare.strings_sent (kPortBoard);
    long a0 = HeapAllocations ();
    double cpu0 = sink->clock.seconds (), bare_cpu0 = copier.clock.seconds ();
    gint64 t0 = g_get_monotonic_time ();
    g_usleep (us);
    c.seconds = (g_get_monotonic_time () - t0) / 1e6;
    c.cpu = sink->clock.seconds () - cpu0;
    c.bare_cpu = copier.clock.seconds () - bare_cpu0;
    c.allocations = HeapAllocations () - a0;
    c.driven = sink->strings.load () - d0;
    c.bare = copier.strings.load () - b0;
    c.sent = (long) (driven.strings_sent (kPortBoard) - s0);
    c.bare_sent = (long) (bare.strings_sent (kPortBoard) - bs0);
    return c;
  };

  if (!ok)
    state.SkipWithError ("the driver or the bare control did not start");
  else
    {
      g_usleep (G_USEC_PER_SEC / 2); /* both streams running */
      Counts total;
      for (auto _ : state)
        {
          Counts c = window (G_USEC_PER_SEC);
          total.add (c);
          state.SetIterationTime (c.seconds);
        }

      /* Each side alone, the other's strings held (well within the
       * driver's reconnect timeout, so that its guard stays calm). */
      HeapTrace (true);
      bare.pause_data (true);
      g_usleep (G_USEC_PER_SEC / 5);
      Counts alone = window (G_USEC_PER_SEC / 2);
      bare.pause_data (false);
      driven.pause_data (true);
      g_usleep (G_USEC_PER_SEC / 5);
      Counts bare_alone = window (G_USEC_PER_SEC / 2);
      driven.pause_data (false);
      HeapTrace (false);

      state.counters["points"] = sink->bytes.load () / 4.0 - 1;
      state.counters["sent_per_s"] = total.sent / total.seconds;
      state.counters["bare_sent_per_s"] = total.bare_sent / total.seconds;
      state.counters["strings_per_s"] = total.driven / total.seconds;
      state.counters["bare_per_s"] = total.bare / total.seconds;
      state.counters["kept"] = total.sent > 0 ? (double) total.driven / (double) total.sent : 0.0;
      state.counters["bare_kept"] = total.bare_sent > 0 ? (double) total.bare / (double) total.bare_sent : 0.0;
      state.counters["ratio"] = total.bare > 0 ? (double) total.driven / (double) total.bare : 0.0;
      const double cpu = total.driven > 0 ? total.cpu / total.driven : 0.0;
      const double bare_cpu = total.bare > 0 ? total.bare_cpu / total.bare : 0.0;
      state.counters["cpu_us_per_string"] = cpu * 1e6;
      state.counters["bare_cpu_us_per_string"] = bare_cpu * 1e6;
      state.counters["cpu_ratio"] = cpu > 0 ? bare_cpu / cpu : 0.0;
      state.counters["allocs_per_string"] =
        alone.driven > 0 ? (double) alone.allocations / (double) alone.driven : -1.0;
      state.counters["bare_allocs_per_string"] =
        bare_alone.bare > 0 ? (double) bare_alone.allocations / (double) bare_alone.bare : -1.0;
      state.counters["slice_seen"] = HeapCounterSliceSeen () ? 1 : 0;
    }

  if (device != nullptr)
    {
      nauvix_device_disconnect (device);
      g_object_unref (device);
    }
  nauvix_driver_sink_remove (NAUVIX_DRIVER_SINK (sink));
  g_object_unref (sink);
  if (control != nullptr)
    {
      delka_control_terminate (control);
      g_object_unref (control);
    }
  g_ptr_array_unref (modules);
}

/* Receive times in ms: about 4k and 16k points at the signal's 25 kHz.
 * String periods in us: one a millisecond, and 20, at which the fake
 * sonars send as fast as they can (about 10,000 strings of 4k points and
 * 3,300 of 16k a second here), and both sides still take every string. */
BENCHMARK (BM_Strings)
  ->ArgsProduct ({ { 160, 640 }, { 1000, 20 } })
  ->UseManualTime ()
  ->Iterations (2)
  ->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN ();
