/* Construction of the sonar control and the start of its boards against the
 * emulator, each against the time of one command exchange measured in the
 * same run on the same path (bus, recording relay, emulator).
 *
 * Construction uses the 5th-generation passport EP_20002 (a 4th-generation
 * passport adds a fixed 1 s wait after the generation is chosen); the board
 * start uses the emulator's own 4th-generation passport EP_12047, with both
 * boards started from stopped boards.  Counters:
 *   exchanges       commands sent per construction or start
 *   exchange_us     one version-register exchange, microseconds
 *   ratio           time per construction or start / (exchanges x exchange_us)
 *                   (1.0: the operation costs no more than its exchanges;
 *                   a construction also parses its register map, starts
 *                   the collector's threads and waits 10 ms after its stop
 *                   of all boards)
 * Bus creation, stop and release are left out of the timing. */
#include <benchmark/benchmark.h>

#include "control-peers.h"
#include "delka-control.h"
#include "delka-sonar-bus-dummy.h"
#include "delka-sonar-bus-eth.h"
#include "log-capture.h"

#include <memory>

using namespace control_test;

namespace {

/* An emulator with the given passport, behind a recording relay. */
struct Emulated
{
  DelkaSonarBusDummy            *dummy = nullptr;
  std::unique_ptr<EmulatorRelay> relay;

  explicit Emulated (const char *passport)
  {
    Datagram ep = file_bytes (std::string (PASSPORT_DIR) + "/" + passport);
    if (ep.size () != kEpSize)
      return;
    dummy = delka_test::make_emulator (ep).release ();
    if (dummy != nullptr)
      relay = std::make_unique<EmulatorRelay> (delka_test::emulator_port (dummy));
  }

  ~Emulated ()
  {
    relay.reset ();
    g_clear_object (&dummy);
  }

  size_t
  commands () const
  {
    size_t n = 0;
    for (const auto &d : relay->sent ())
      n += !UdpPeer::is_announcement (d);
    return n;
  }

  DelkaSonarBus *
  bus () const
  {
    return DELKA_SONAR_BUS (delka_sonar_bus_eth_new (relay->uri ().c_str (), 0, 256));
  }
};

void
release (DelkaControl *control)
{
  delka_control_terminate (control);
  g_object_unref (control);
}

/* One version exchange on the control's protocol, microseconds, as the
 * median of a few. */
double
exchange_us (DelkaControl *control)
{
  DelkaDataProtocol *protocol = delka_control_get_data_protocol (control);
  std::vector<double> times;
  for (int i = 0; i < 21; i++)
    {
      gint64 t = g_get_monotonic_time ();
      delka_data_protocol_get_pgl_verion (protocol);
      times.push_back ((double) (g_get_monotonic_time () - t));
    }
  std::sort (times.begin (), times.end ());
  return times[times.size () / 2];
}

void
BM_ControlConstruction (benchmark::State &state)
{
  g_unsetenv ("dctl_debug");
  testing_support::LogCapture quiet;
  Emulated sonar ("EP_20002.epf");
  if (sonar.dummy == nullptr)
    {
      state.SkipWithError ("no emulator");
      return;
    }
  double exchanges = 0, seconds = 0, reference = 0;
  for (auto _ : state)
    {
      state.PauseTiming ();
      DelkaSonarBus *bus = sonar.bus ();
      size_t before = sonar.commands ();
      gint64 t = g_get_monotonic_time ();
      state.ResumeTiming ();
      DelkaControl *control = delka_control_new (bus);
      state.PauseTiming ();
      seconds += (double) (g_get_monotonic_time () - t) / G_USEC_PER_SEC;
      g_object_unref (bus);
      if (control == nullptr)
        {
          state.SkipWithError ("construction failed");
          break;
        }
      exchanges += (double) (sonar.commands () - before);
      reference += exchange_us (control);
      release (control);
      state.ResumeTiming ();
    }
  double n = (double) state.iterations ();
  if (n > 0 && exchanges > 0)
    {
      state.counters["exchanges"] = exchanges / n;
      state.counters["exchange_us"] = reference / n;
      state.counters["ratio"] = (seconds * 1e6 / n) / ((exchanges / n) * (reference / n));
    }
}

void
BM_ControlStartBoards (benchmark::State &state)
{
  g_unsetenv ("dctl_debug");
  testing_support::LogCapture quiet;
  Emulated sonar ("EP_12047.epf");
  DelkaSonarBus *bus = sonar.dummy != nullptr ? sonar.bus () : nullptr;
  DelkaControl *control = bus != nullptr ? delka_control_new (bus) : nullptr;
  g_clear_object (&bus);
  if (control == nullptr)
    {
      state.SkipWithError ("no sonar");
      return;
    }
  for (guint b = 0; b < 2; b++)
    {
      delka_control_set_receive_time (control, b, 0.02, 0);
      delka_control_set_signal_code (control, b, 103);
    }
  const gint32 boards[] = { 0, 1, -1 };
  double exchanges = 0, seconds = 0;
  double reference = exchange_us (control);
  for (auto _ : state)
    {
      size_t before = sonar.commands ();
      gint64 t = g_get_monotonic_time ();
      if (!delka_control_start_boards (control, boards))
        {
          state.SkipWithError ("start failed");
          break;
        }
      seconds += (double) (g_get_monotonic_time () - t) / G_USEC_PER_SEC;
      state.PauseTiming ();
      exchanges += (double) (sonar.commands () - before);
      delka_control_stop_boards (control);
      state.ResumeTiming ();
    }
  double n = (double) state.iterations ();
  if (n > 0 && exchanges > 0)
    {
      state.counters["exchanges"] = exchanges / n;
      state.counters["exchange_us"] = reference;
      state.counters["ratio"] = (seconds * 1e6 / n) / ((exchanges / n) * reference);
    }
  release (control);
}

} // namespace

BENCHMARK (BM_ControlConstruction)->UseRealTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_ControlStartBoards)->UseRealTime ()->Unit (benchmark::kMillisecond)->Iterations (10);

BENCHMARK_MAIN ();
