#ifndef BENCH_PAIRED_MEASURE_H
#define BENCH_PAIRED_MEASURE_H

/* Times the code measured and its reference in turn, iteration by
 * iteration, so that both see the same machine.  Includes the counting
 * operator new: include it in exactly one file of a program. */

#include <benchmark/benchmark.h>

#include "allocation-counter.h"

#include <chrono>

typedef std::chrono::steady_clock Clock;

/* Ours is the iteration's (manual) time; counter = ours / reference time,
 * or reference / ours when inverse; "news" counts operator new calls per
 * call of ours. */
template <typename Ours, typename Reference>
void
measure (benchmark::State &state, Ours ours, Reference reference, const char *counter, bool inverse)
{
  ours ();
  reference ();
  double ours_time = 0.0, reference_time = 0.0;
  long news = 0;
  for (auto _ : state)
    {
      long n0 = CountedNews ();
      Clock::time_point t0 = Clock::now ();
      ours ();
      Clock::time_point t1 = Clock::now ();
      news += CountedNews () - n0;
      reference ();
      Clock::time_point t2 = Clock::now ();
      double seconds = std::chrono::duration<double> (t1 - t0).count ();
      ours_time += seconds;
      reference_time += std::chrono::duration<double> (t2 - t1).count ();
      state.SetIterationTime (seconds);
    }
  state.counters[counter] = inverse ? reference_time / ours_time : ours_time / reference_time;
  state.counters["news"] = (double) news / (double) state.iterations ();
}

#endif /* BENCH_PAIRED_MEASURE_H */
