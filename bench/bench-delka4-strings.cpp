/* Acoustic strings of a fake sonar (127.0.0.1, one string a millisecond)
 * through the sonar driver to a sink that counts them, against a bare
 * DelkaControl on a second fake sonar whose handler copies each string
 * once, measured in the same run over the same windows.
 *
 * The driver is the plug-in as the framework loads it, its port source
 * started with a receive time that gives about the points asked for (the
 * fake sonar sends the points the registers say).  Counters:
 *   points          points of a string
 *   strings_per_s   strings the sink received per second
 *   bare_per_s      strings the bare control's handler copied per second
 *   ratio           strings_per_s / bare_per_s */
#include <benchmark/benchmark.h>

#include "control-peers.h"
#include "delka-control.h"
#include "delka-sonar-bus-eth.h"
#include "fake-sonar.h"
#include "nauvix-param.h"
#include "nauvixdriver.h"

#include <atomic>
#include <cstring>
#include <vector>

using namespace control_test;

namespace {

/* A sink that counts acoustic sends and their points. */
struct _CountingSink
{
  GObject            parent_instance;
  std::atomic<long>  strings;
  std::atomic<long>  bytes;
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
}

void
counting_sink_acoustic (NauvixDriverSink *sink, NauvixDevice *, NauvixSourceType, guint, gboolean, gint64,
                        NauvixBuffer *data)
{
  guint32 size = 0;
  nauvix_buffer_get (data, &size);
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

  static void
  on_string (DelkaControl *, gpointer record, gpointer data)
  {
    auto *self = (Copier *) data;
    auto *s = (DelkaGliString *) record;
    if (self->copy.size () < s->size)
      self->copy.resize (s->size);
    memcpy (self->copy.data (), s->data, s->size);
    benchmark::DoNotOptimize (self->copy.data ());
    self->strings.fetch_add (1);
  }
};

constexpr guint kPortBoard = 1; /* EP_20003: the side-scan board */

void
BM_Strings (benchmark::State &state)
{
  const gdouble receive_time = state.range (0) / 1000.0;
  Datagram ep = file_bytes (std::string (PASSPORT_DIR) + "/EP_20003.epf");
  testing_support::FakeSonar driven (ep, 0x5534), bare (ep, 0x5534);
  driven.set_string_period (1000);
  bare.set_string_period (1000);

  /* The driver, its port source started. */
  const gchar *dirs[] = { DELKA4_DRV_DIR, NULL };
  GPtrArray *modules = nauvix_driver_module_load_dirs (dirs);
  NauvixDevice *device = nullptr;
  for (guint i = 0; i < modules->len && device == nullptr; i++)
    {
      auto *m = NAUVIX_DRIVER_MODULE (g_ptr_array_index (modules, i));
      if (!g_str_equal (nauvix_driver_module_get_name (m), "nauvix-delka4"))
        continue;
      NauvixDiscover *d = nauvix_driver_module_discover (m);
      device = nauvix_discover_connect (d, driven.uri ().c_str (), NULL);
      g_object_unref (d);
    }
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

  if (!ok)
    state.SkipWithError ("the driver or the bare control did not start");
  else
    {
      g_usleep (G_USEC_PER_SEC / 2); /* both streams running */
      long driven_n = 0, bare_n = 0;
      double seconds = 0;
      for (auto _ : state)
        {
          long d0 = sink->strings.load (), b0 = copier.strings.load ();
          gint64 t0 = g_get_monotonic_time ();
          g_usleep (G_USEC_PER_SEC); /* the window measured */
          double s = (g_get_monotonic_time () - t0) / 1e6;
          driven_n += sink->strings.load () - d0;
          bare_n += copier.strings.load () - b0;
          seconds += s;
          state.SetIterationTime (s);
        }
      state.counters["points"] = sink->bytes.load () / 4.0 - 1;
      state.counters["strings_per_s"] = driven_n / seconds;
      state.counters["bare_per_s"] = bare_n / seconds;
      state.counters["ratio"] = bare_n > 0 ? (double) driven_n / (double) bare_n : 0.0;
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

/* receive times in ms: about 4k points at the signal's 25 kHz, and the
 * most the map's sample count takes (about 10k) */
BENCHMARK (BM_Strings)->Arg (160)->Arg (640)->UseManualTime ()->Iterations (2)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN ();
