/* The sonar driver's start and sync against the emulator, each against as
 * many bare register writes of the command protocol, measured in the same
 * run on the same path (bus, recording relay, emulator).
 *
 * The plug-in is loaded as the framework loads it and connected in
 * technological mode to the emulator's passport EP_12047.  Start: every
 * source set (receive time, generator preset, constant TVG) from stopped
 * boards.  TVG sync: a started sonar whose constant gain changed.
 * Counters:
 *   exchanges   commands sent per start or sync
 *   write_us    one register write exchange, microseconds: the median of
 *               nine single-field writes of a register key through the
 *               device's parameter interface, taken between the timed
 *               calls on the same link (the emulator answers one client)
 *   ratio       time per start or sync / (exchanges x write_us)
 * The setters, the reference writes and the stop between starts are left
 * out of the timing. */
#include <benchmark/benchmark.h>

#include "control-peers.h"
#include "delka-control.h"
#include "delka-sonar-bus-dummy.h"
#include "log-capture.h"
#include "nauvix-param.h"
#include "nauvixdriver.h"

#include <algorithm>
#include <memory>

using namespace control_test;

namespace {

struct Emulated
{
  DelkaSonarBusDummy            *dummy = nullptr;
  std::unique_ptr<EmulatorRelay> relay;
  GPtrArray                     *modules = nullptr;
  NauvixDevice                  *device = nullptr;

  Emulated ()
  {
    Datagram ep = file_bytes (std::string (PASSPORT_DIR) + "/EP_12047.epf");
    if (ep.size () != kEpSize)
      return;
    dummy = delka_test::make_emulator (ep).release ();
    if (dummy == nullptr)
      return;
    relay = std::make_unique<EmulatorRelay> (delka_test::emulator_port (dummy));

    const gchar *dirs[] = { DELKA4_DRV_DIR, NULL };
    modules = nauvix_driver_module_load_dirs (dirs);
    for (guint i = 0; i < modules->len && device == nullptr; i++)
      {
        auto *m = NAUVIX_DRIVER_MODULE (g_ptr_array_index (modules, i));
        if (!g_str_equal (nauvix_driver_module_get_name (m), "nauvix-delka4"))
          continue;
        NauvixDiscover *d = nauvix_driver_module_discover (m);
        NauvixParamList *params = nauvix_param_list_new ();
        nauvix_param_list_set_boolean (params, "/tech-mode", TRUE);
        device = nauvix_discover_connect (d, relay->uri ().c_str (), params);
        g_object_unref (params);
        g_object_unref (d);
      }
  }

  ~Emulated ()
  {
    if (device != nullptr)
      {
        nauvix_device_disconnect (device);
        g_object_unref (device);
      }
    relay.reset ();
    g_clear_object (&dummy);
  }

  /* The median time of one register write through the device's own
   * control. */
  double
  write_us ()
  {
    NauvixParamList *list = nauvix_param_list_new ();
    nauvix_param_list_set_integer (list, "/system/delka.12047/PGL/AR1/w_ModeRU", 1);
    std::vector<double> times;
    for (int i = 0; i < 9; i++)
      {
        gint64 t = g_get_monotonic_time ();
        nauvix_param_set (NAUVIX_PARAM (device), list);
        times.push_back ((double) (g_get_monotonic_time () - t));
      }
    g_object_unref (list);
    std::sort (times.begin (), times.end ());
    return times[times.size () / 2];
  }

  size_t
  commands () const
  {
    size_t n = 0;
    for (const auto &d : relay->sent ())
      n += !UdpPeer::is_announcement (d);
    return n;
  }

  void
  set_sources (gdouble gain)
  {
    NauvixSonar *s = NAUVIX_SONAR (device);
    nauvix_sonar_receiver_set_time (s, NAUVIX_SOURCE_SIDE_SCAN_PORT, 0.02, 0);
    nauvix_sonar_generator_set_preset (s, NAUVIX_SOURCE_SIDE_SCAN_PORT, 1);
    nauvix_sonar_tvg_set_constant (s, NAUVIX_SOURCE_SIDE_SCAN_PORT, gain);
    nauvix_sonar_receiver_set_time (s, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 0.02, 0);
    nauvix_sonar_generator_set_preset (s, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 5);
    nauvix_sonar_tvg_set_constant (s, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, gain);
  }
};

void
report (benchmark::State &state, double exchanges, double seconds, double write_us)
{
  double n = (double) state.iterations ();
  if (n > 0 && exchanges > 0 && write_us > 0)
    {
      state.counters["exchanges"] = exchanges / n;
      state.counters["write_us"] = write_us / n;
      state.counters["ratio"] = (seconds * 1e6 / n) / ((exchanges / n) * (write_us / n));
    }
}

void
BM_DriverStart (benchmark::State &state)
{
  g_unsetenv ("dctl_debug");
  testing_support::LogCapture quiet;
  Emulated sonar;
  if (sonar.device == nullptr)
    {
      state.SkipWithError ("no sonar");
      return;
    }
  double exchanges = 0, seconds = 0, write_us = 0;
  for (auto _ : state)
    {
      state.PauseTiming ();
      write_us += sonar.write_us ();
      sonar.set_sources (0.0);
      size_t before = sonar.commands ();
      state.ResumeTiming ();
      gint64 t = g_get_monotonic_time ();
      if (!nauvix_sonar_start (NAUVIX_SONAR (sonar.device), NULL, NULL, 0, NULL))
        {
          state.SkipWithError ("start failed");
          break;
        }
      seconds += (double) (g_get_monotonic_time () - t) / G_USEC_PER_SEC;
      state.PauseTiming ();
      exchanges += (double) (sonar.commands () - before);
      nauvix_sonar_stop (NAUVIX_SONAR (sonar.device));
      state.ResumeTiming ();
    }
  report (state, exchanges, seconds, write_us);
}

void
BM_DriverTvgSync (benchmark::State &state)
{
  g_unsetenv ("dctl_debug");
  testing_support::LogCapture quiet;
  Emulated sonar;
  if (sonar.device == nullptr)
    {
      state.SkipWithError ("no sonar");
      return;
    }
  sonar.set_sources (0.0);
  if (!nauvix_sonar_start (NAUVIX_SONAR (sonar.device), NULL, NULL, 0, NULL))
    {
      state.SkipWithError ("start failed");
      return;
    }
  double exchanges = 0, seconds = 0, write_us = 0;
  gdouble gain = 0.0;
  for (auto _ : state)
    {
      state.PauseTiming ();
      write_us += sonar.write_us ();
      gain = gain == 0.0 ? 6.0 : 0.0;
      nauvix_sonar_tvg_set_constant (NAUVIX_SONAR (sonar.device), NAUVIX_SOURCE_SIDE_SCAN_PORT, gain);
      nauvix_sonar_tvg_set_constant (NAUVIX_SONAR (sonar.device), NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, gain);
      size_t before = sonar.commands ();
      state.ResumeTiming ();
      gint64 t = g_get_monotonic_time ();
      if (!nauvix_device_sync (sonar.device))
        {
          state.SkipWithError ("sync failed");
          break;
        }
      seconds += (double) (g_get_monotonic_time () - t) / G_USEC_PER_SEC;
      state.PauseTiming ();
      exchanges += (double) (sonar.commands () - before);
      state.ResumeTiming ();
    }
  report (state, exchanges, seconds, write_us);
}

} // namespace

BENCHMARK (BM_DriverStart)->UseRealTime ()->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (BM_DriverTvgSync)->UseRealTime ()->Unit (benchmark::kMillisecond)->Iterations (20);

BENCHMARK_MAIN ();
