/* nauvix_varu_process_data per string of n complex samples (bottom
 * detection on the string's board and the gain channel's new program),
 * against three bare FFTW transforms of the same size measured in the same
 * run.  Counters: "ratio" (string time / bare time), "strings_per_s_30pct"
 * (strings a 30 % share of one processor sustains) and "x_ping_rate" (that
 * rate over the 75 pings per second of a 10 m range, per channel). */

#include <benchmark/benchmark.h>
#include "bare-fft.h"
#include "nauvix-varu.h"
#include "varu-driver-handle.h"
#include "synthetic-strings.h"

#include <chrono>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

constexpr double kCpuShare = 0.30;
constexpr double kPingRate = 75.0;   /* strings per second at 10 m */
constexpr int    kStrings = 8;

void
BM_ProcessData (benchmark::State &state)
{
  const int n = (int) state.range (0);
  const std::vector<float> gains = synthetic::DefaultGains ();

  /* Pings of n samples at the ping rate, the bottom at 60 % of the range. */
  synthetic::Pulse pulse;
  pulse.code = 101;
  synthetic::Sequence sequence;
  sequence.pings = kStrings;
  sequence.interval = 1.0 / kPingRate;
  sequence.scene.max_range = (n + 0.5) / (2.0 * pulse.sample_rate / sequence.scene.sound_speed);
  sequence.scene.bottom = 0.6 * sequence.scene.max_range;
  sequence.scene.bottom_amplitude = 3000.0;
  sequence.scene.reverberation = 30.0;
  std::vector<synthetic::String> strings = synthetic::Generator (1).Make (pulse, sequence, gains);

  NauvixVaru *varu = DriverHandle (gains);
  BareTransforms bare (n);
  guint32 program[512], start = 0;
  NauvixVaruRangeForVaru range;
  AutoModeChannelData mode;

  auto process = [&] (synthetic::String &s) {
    nauvix_varu_set_range_source (varu, 1);
    nauvix_varu_process_data (varu, 0, s.words.data (), (guint32) s.words.size (), &s.info, 0,
                              program, &start, &range, &mode);
  };
  for (synthetic::String &s : strings)
    process (s);
  bare.Run ();

  double string_time = 0.0, bare_time = 0.0;
  size_t k = 0;
  for (auto _ : state)
    {
      synthetic::String &s = strings[k++ % strings.size ()];
      s.info.milliseconds = (guint16) ((s.info.milliseconds + 107) % 1000);
      Clock::time_point t0 = Clock::now ();
      process (s);
      Clock::time_point t1 = Clock::now ();
      bare.Run ();
      Clock::time_point t2 = Clock::now ();
      benchmark::DoNotOptimize (program);
      double seconds = std::chrono::duration<double> (t1 - t0).count ();
      string_time += seconds;
      bare_time += std::chrono::duration<double> (t2 - t1).count ();
      state.SetIterationTime (seconds);
    }
  double per_string = string_time / (double) state.iterations ();
  state.counters["ratio"] = string_time / bare_time;
  state.counters["strings_per_s_30pct"] = kCpuShare / per_string;
  state.counters["x_ping_rate"] = kCpuShare / per_string / kPingRate;
  nauvix_varu_destroy (varu);
}

} // namespace

BENCHMARK (BM_ProcessData)->RangeMultiplier (4)->Range (1024, 65536)
    ->UseManualTime ()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN ();
