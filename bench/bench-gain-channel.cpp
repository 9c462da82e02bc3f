/* One acoustic string through a board processor (zero bias, markers, pulse
 * compression, level profile, bottom tracker) and an automatic gain channel
 * (intake, polynomial fit, smoothing, program), against the correlation of
 * the same string alone, measured in the same run.  The figure is the
 * counter "ratio" (board and channel time / correlation time), split into
 * "board" and "channel"; "new" counts C++ heap allocations per string and
 * "pool_heap" blocks the block pool had to take from the heap per string,
 * both in steady state. */

#include <benchmark/benchmark.h>

#include "allocation-counter.h"
#include "block-pool.h"
#include "board-processor.h"
#include "fft-correlator.h"
#include "ppi-manager.h"
#include "synthetic-strings.h"
#include "varu-lsm.h"

#include <chrono>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

constexpr guint16 kSignal = 301; /* tone of 1 ms at 25000 Hz */
constexpr int kPings = 8;

double
Seconds (Clock::time_point a, Clock::time_point b)
{
  return std::chrono::duration<double> (b - a).count ();
}

void
BM_StringThroughBoardAndChannel (benchmark::State &state)
{
  const int n = (int) state.range (0);
  const std::vector<float> gains = synthetic::DefaultGains ();
  const synthetic::Pulse pulse = synthetic::Pulse::FromRecord (PpiManager::ppiHeader (kSignal));

  synthetic::Sequence sequence;
  sequence.pings = kPings;
  sequence.scene.max_range = (n + 0.5) / (2.0 * pulse.sample_rate / sequence.scene.sound_speed);
  sequence.scene.bottom = sequence.scene.max_range * 0.4;
  const std::vector<synthetic::String> strings
      = synthetic::Generator (7).Make (pulse, sequence, gains);

  /* The correlation alone: the string's I and Q as the board makes them. */
  const int m = (int) (pulse.sample_rate * pulse.duration + 0.5);
  std::vector<CPooledArray<double>> I (kPings), Q (kPings);
  for (int k = 0; k < kPings; k++)
    {
      I[(size_t) k].Resize (n);
      Q[(size_t) k].Resize (n);
      for (int p = 0; p < n; p++)
        {
          I[(size_t) k][p] = (strings[(size_t) k].words[(size_t) (2 * p)] & 0x3FFF)
                             - sequence.scene.bias_i;
          Q[(size_t) k][p] = (strings[(size_t) k].words[(size_t) (2 * p + 1)] & 0x3FFF)
                             - sequence.scene.bias_q;
        }
    }
  CFftCorrelator correlator;
  CPooledArray<double> out_I, out_Q;

  CBoardProcessor board;
  board.SetMinimalGainTime (0.4, 1);
  CVaruLSM channel;
  channel.SetGainTable (gains.data (), false);
  guint32 program[512];
  guint32 start = 0;
  RangeForVaru range {};
  BottomProfile profile;
  auto run = [&] (int k) {
    const synthetic::String &s = strings[(size_t) k];
    board.Process (0, s.info, s.words, gains.data (), range, profile);
    Clock::time_point t = Clock::now ();
    channel.ProcessString (s.words, s.info, 0, program, start);
    return t;
  };
  for (int k = 0; k < 2 * kPings; k++)
    {
      run (k % kPings);
      correlator.Correlate (3, I[(size_t) (k % kPings)], Q[(size_t) (k % kPings)], m, true,
                            out_I, out_Q);
    }

  double board_time = 0.0, channel_time = 0.0, correlation_time = 0.0;
  long news = 0, pool_heap = 0;
  int k = 0;
  for (auto _ : state)
    {
      const long a0 = CountedNews ();
      const size_t h0 = CBlockPool::Instance ().HeapBlocks ();
      Clock::time_point t0 = Clock::now ();
      Clock::time_point t1 = run (k);
      Clock::time_point t2 = Clock::now ();
      news += CountedNews () - a0;
      pool_heap += (long) (CBlockPool::Instance ().HeapBlocks () - h0);
      bool ok = correlator.Correlate (3, I[(size_t) k], Q[(size_t) k], m, true, out_I, out_Q);
      Clock::time_point t3 = Clock::now ();
      benchmark::DoNotOptimize (ok);
      benchmark::DoNotOptimize (program[0]);
      board_time += Seconds (t0, t1);
      channel_time += Seconds (t1, t2);
      correlation_time += Seconds (t2, t3);
      state.SetIterationTime (Seconds (t0, t2));
      k = (k + 1) % kPings;
    }
  const double strings_run = (double) state.iterations ();
  state.counters["ratio"] = (board_time + channel_time) / correlation_time;
  state.counters["board"] = board_time / correlation_time;
  state.counters["channel"] = channel_time / correlation_time;
  state.counters["new"] = (double) news / strings_run;
  state.counters["pool_heap"] = (double) pool_heap / strings_run;
}

} // namespace

BENCHMARK (BM_StringThroughBoardAndChannel)
    ->Arg (1024)->Arg (4096)->Arg (16384)->Arg (65536)
    ->UseManualTime ()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN ();
