/* One bottom-tracker pass per string (the detector of a normal board, and
 * the strongest-echo path) for strings of 1k to 64k samples, against the
 * correlation of the same string measured in the same run.  The figure is
 * the counter "ratio" (tracker time / correlation time).  "heap" counts
 * allocations per string by the tracker in steady state: operator new (its
 * growable arrays) and new blocks taken by the block pool from the heap;
 * both stay 0 while the string length stays. */

#include <benchmark/benchmark.h>

#include "block-pool.h"
#include "board-levels.h"
#include "bottom-tracker.h"
#include "synthetic-strings.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

static std::atomic<long> news (0);

/* Counting replacements of the global operator new and delete; g++ sees
 * their malloc and free inline in the containers and would take them for
 * a mismatch. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *
operator new (size_t size)
{
  news.fetch_add (1, std::memory_order_relaxed);
  if (void *p = std::malloc (size ? size : 1))
    return p;
  throw std::bad_alloc ();
}

void
operator delete (void *p) noexcept
{
  std::free (p);
}

void
operator delete (void *p, size_t) noexcept
{
  std::free (p);
}

namespace {

typedef std::chrono::steady_clock Clock;

void
BottomTrackerPass (benchmark::State &state, bool strongest)
{
  const int n = static_cast<int> (state.range (0));

  /* A ping sequence of strings of n samples with their bottom echo. */
  synthetic::Pulse pulse;
  pulse.duration = 1e-3;
  synthetic::Sequence sequence;
  sequence.pings = 8;
  sequence.interval = 0.2;
  sequence.scene.max_range = (n + 0.5) / (2.0 * pulse.sample_rate / sequence.scene.sound_speed);
  sequence.scene.bottom = sequence.scene.max_range * 0.4;
  sequence.scene.reverberation = 30.0;
  sequence.scene.bottom_amplitude = 3000.0;
  sequence.scene.bottom_tail = 5.0;
  sequence.scene.second_echo = 0.5;
  const std::vector<float> gains = synthetic::DefaultGains ();
  const std::vector<synthetic::String> strings
      = synthetic::Generator (1).Make (pulse, sequence, gains);
  const int reference = static_cast<int> (pulse.sample_rate * pulse.duration + 0.5);
  const int pulse_samples = static_cast<int> (pulse.sample_rate * pulse.duration + 0.9);

  std::vector<CBoardLevels> boards (strings.size ());
  std::vector<CPooledArray<double>> distances (strings.size ());
  std::vector<CPooledArray<double>> levels (strings.size ());
  for (size_t k = 0; k < strings.size (); k++)
    boards[k].Make (strings[k], sequence.scene, gains, reference, distances[k], levels[k]);

  CBottomTracker tracker;
  tracker.SetSampleLimits (100 + pulse_samples, pulse_samples);
  RangeForVaru range {};
  BottomProfile profile;
  auto pass = [&] (size_t k) {
    const double time = StringTime (strings[k].info);
    if (strongest)
      tracker.TrackStrongestEcho (time, false, distances[k], levels[k], n, range);
    else
      tracker.ProcessBoard (time, false, distances[k], levels[k], n, range, &profile);
  };
  /* Warm-up: the growable arrays reach the sizes these strings need. */
  for (int round = 0; round < 8; round++)
    for (size_t k = 0; k < strings.size (); k++)
      {
        pass (k);
        boards[k].Correlate (reference, true);
      }

  double tracker_time = 0.0;
  double correlation_time = 0.0;
  long heap = 0;
  long results = 0;
  size_t k = 0;
  for (auto _ : state)
    {
      const long news_before = news.load ();
      const size_t blocks_before = CBlockPool::Instance ().HeapBlocks ();
      const Clock::time_point t0 = Clock::now ();
      pass (k);
      const Clock::time_point t1 = Clock::now ();
      heap += news.load () - news_before
              + static_cast<long> (CBlockPool::Instance ().HeapBlocks () - blocks_before);
      results += range.time != 0;
      const bool ok = boards[k].Correlate (reference, true);
      const Clock::time_point t2 = Clock::now ();
      benchmark::DoNotOptimize (ok);
      const double seconds = std::chrono::duration<double> (t1 - t0).count ();
      tracker_time += seconds;
      correlation_time += std::chrono::duration<double> (t2 - t1).count ();
      state.SetIterationTime (seconds);
      k = (k + 1) % strings.size ();
    }
  const double passes = static_cast<double> (state.iterations ());
  state.counters["ratio"] = tracker_time / correlation_time;
  state.counters["heap"] = static_cast<double> (heap) / passes;
  state.counters["results"] = static_cast<double> (results) / passes;
}

void
BM_BottomDetector (benchmark::State &state)
{
  BottomTrackerPass (state, false);
}

void
BM_StrongestEcho (benchmark::State &state)
{
  BottomTrackerPass (state, true);
}

} // namespace

BENCHMARK (BM_BottomDetector)->RangeMultiplier (4)->Range (1024, 65536)
    ->UseManualTime ()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StrongestEcho)->RangeMultiplier (4)->Range (1024, 65536)
    ->UseManualTime ()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN ();
