/* One acoustic string of n points sent by a driver to a registered
 * recorder (the framework's dispatch and the recorder's deep copy) against
 * a bare memcpy of the same bytes into a buffer of their own, measured in
 * the same run.  The figure is the counter "ratio" (send time / memcpy
 * time); "allocs" counts operator-new allocations per send in steady state
 * (the recorder reuses the storage of the records it drops). */

#include <benchmark/benchmark.h>

#include "allocation-counter.h"
#include "nauvixdriver.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/* The smallest device there is: it only has to be one. */
G_DECLARE_FINAL_TYPE (BenchDevice, bench_device, BENCH, DEVICE, GObject)
struct _BenchDevice
{
  GObject parent_instance;
};
void bench_device_iface_init (NauvixDeviceInterface *) {}
G_DEFINE_FINAL_TYPE_WITH_CODE (BenchDevice, bench_device, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DEVICE, bench_device_iface_init))
void bench_device_class_init (BenchDeviceClass *) {}
void bench_device_init (BenchDevice *) {}

void
BM_AcousticSend (benchmark::State &state)
{
  const size_t n = (size_t) state.range (0);
  std::vector<guint32> samples (n), copy (n);
  for (size_t i = 0; i < n; i++)
    samples[i] = (guint32) (i * 2654435761u);

  NauvixDevice *device = NAUVIX_DEVICE (g_object_new (bench_device_get_type (), NULL));
  NauvixDriverRecorder *recorder = nauvix_driver_recorder_new (4);
  nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (recorder));
  NauvixBuffer *buffer = nauvix_buffer_new ();
  auto send = [&] (gint64 time) {
    nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_ADC_24BIT, samples.data (), (guint32) (n * sizeof (guint32)));
    nauvix_sonar_driver_send_acoustic_data (device, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, time, buffer);
  };
  for (int i = 0; i < 16; i++) /* fill the recorder and its spares */
    send (i);

  /* Batches of sends and of copies, so that reading the clock weighs on
   * neither. */
  constexpr int kBatch = 32;
  double send_time = 0.0, copy_time = 0.0;
  long send_allocations = 0;
  gint64 time = 16;
  for (auto _ : state)
    {
      long a0 = CountedNews ();
      Clock::time_point t0 = Clock::now ();
      for (int i = 0; i < kBatch; i++)
        send (time++);
      Clock::time_point t1 = Clock::now ();
      send_allocations += CountedNews () - a0;
      for (int i = 0; i < kBatch; i++)
        {
          memcpy (copy.data (), samples.data (), n * sizeof (guint32));
          benchmark::ClobberMemory ();
        }
      Clock::time_point t2 = Clock::now ();
      double seconds = std::chrono::duration<double> (t1 - t0).count ();
      send_time += seconds;
      copy_time += std::chrono::duration<double> (t2 - t1).count ();
      state.SetIterationTime (seconds / kBatch);
    }
  state.counters["ratio"] = send_time / copy_time;
  state.counters["allocs"] = (double) send_allocations / (double) (state.iterations () * kBatch);
  state.SetBytesProcessed ((int64_t) state.iterations () * (int64_t) (n * sizeof (guint32)));

  nauvix_driver_sink_remove (NAUVIX_DRIVER_SINK (recorder));
  g_object_unref (recorder);
  g_object_unref (buffer);
  g_object_unref (device);
}

} // namespace

BENCHMARK (BM_AcousticSend)->RangeMultiplier (4)->Range (1024, 65536)->UseManualTime ()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN ();
