/* One correlation of a string of n complex samples against three bare FFTW
 * transforms of the same size (the work a correlation cannot avoid: two
 * forward, one backward), measured in the same run.  The figure is the
 * counter "ratio" (correlation time / bare time); "plans" and "allocs"
 * count FFTW plans made and heap allocations per string in steady state,
 * both 0 while the length stays, except for the scratch that FFTW's own
 * transforms of sizes with large prime factors take at every execution
 * ("bare_allocs" shows the same count for the bare transforms). */

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "bare-fft.h"
#include "fft-correlator.h"
#include "synthetic-strings.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>

/* Counting of heap allocations and FFTW plans: these definitions take the
 * place of the C library's and FFTW's for the whole process. */
extern "C" {
void *__libc_malloc (size_t);
void *__libc_calloc (size_t, size_t);
void *__libc_realloc (void *, size_t);
void *__libc_memalign (size_t, size_t);
void  __libc_free (void *);
}

static std::atomic<long> allocations (0);
static std::atomic<long> plans (0);

extern "C" void *
malloc (size_t size) noexcept
{
  allocations.fetch_add (1, std::memory_order_relaxed);
  return __libc_malloc (size);
}

extern "C" void *
calloc (size_t count, size_t size) noexcept
{
  allocations.fetch_add (1, std::memory_order_relaxed);
  return __libc_calloc (count, size);
}

extern "C" void *
realloc (void *block, size_t size) noexcept
{
  allocations.fetch_add (1, std::memory_order_relaxed);
  return __libc_realloc (block, size);
}

extern "C" void *
memalign (size_t alignment, size_t size) noexcept
{
  allocations.fetch_add (1, std::memory_order_relaxed);
  return __libc_memalign (alignment, size);
}

extern "C" int
posix_memalign (void **block, size_t alignment, size_t size) noexcept
{
  allocations.fetch_add (1, std::memory_order_relaxed);
  *block = __libc_memalign (alignment, size);
  return *block != nullptr ? 0 : ENOMEM;
}

extern "C" void *
aligned_alloc (size_t alignment, size_t size) noexcept
{
  allocations.fetch_add (1, std::memory_order_relaxed);
  return __libc_memalign (alignment, size);
}

extern "C" void
free (void *block) noexcept
{
  __libc_free (block);
}

extern "C" fftw_plan
fftw_plan_dft_1d (int n, fftw_complex *in, fftw_complex *out, int sign, unsigned flags)
{
  typedef fftw_plan (*PlanFunction) (int, fftw_complex *, fftw_complex *, int, unsigned);
  static PlanFunction real
      = reinterpret_cast<PlanFunction> (dlsym (RTLD_NEXT, "fftw_plan_dft_1d"));
  plans.fetch_add (1, std::memory_order_relaxed);
  return real (n, in, out, sign, flags);
}

namespace {

typedef std::chrono::steady_clock Clock;

void
BM_Correlation (benchmark::State &state)
{
  const int n = (int) state.range (0);

  /* A string of n samples with its bottom echo. */
  synthetic::Pulse pulse;
  pulse.freq_end = pulse.freq_start + 10000.0;
  pulse.duration = 1e-3;
  synthetic::Scene scene;
  scene.max_range = (n + 0.5) / (2.0 * pulse.sample_rate / scene.sound_speed);
  scene.bottom = scene.max_range * 0.6;
  synthetic::String s = synthetic::Generator (1).Make (pulse, scene, synthetic::DefaultGains ());
  CPooledArray<double> I (n), Q (n), out_I, out_Q;
  for (int k = 0; k < n && 2 * k + 1 < (int) s.words.size (); k++)
    {
      I[k] = (s.words[(size_t) (2 * k)] & 0x3FFF) - scene.bias_i;
      Q[k] = (s.words[(size_t) (2 * k + 1)] & 0x3FFF) - scene.bias_q;
    }
  const int m = (int) (pulse.sample_rate * pulse.duration + 0.5);

  CFftCorrelator correlator;
  BareTransforms bare (n);
  correlator.Correlate (3, I, Q, m, true, out_I, out_Q);
  bare.Run ();

  double correlation_time = 0.0, bare_time = 0.0;
  long correlation_allocations = 0, bare_allocations = 0;
  long plans_before = plans.load ();
  for (auto _ : state)
    {
      long a0 = allocations.load ();
      Clock::time_point t0 = Clock::now ();
      bool ok = correlator.Correlate (3, I, Q, m, true, out_I, out_Q);
      Clock::time_point t1 = Clock::now ();
      long a1 = allocations.load ();
      bare.Run ();
      Clock::time_point t2 = Clock::now ();
      correlation_allocations += a1 - a0;
      bare_allocations += allocations.load () - a1;
      benchmark::DoNotOptimize (ok);
      benchmark::DoNotOptimize (out_I.Data ());
      double seconds = std::chrono::duration<double> (t1 - t0).count ();
      correlation_time += seconds;
      bare_time += std::chrono::duration<double> (t2 - t1).count ();
      state.SetIterationTime (seconds);
    }
  double strings = (double) state.iterations ();
  state.counters["ratio"] = correlation_time / bare_time;
  state.counters["allocs"] = (double) correlation_allocations / strings;
  state.counters["bare_allocs"] = (double) bare_allocations / strings;
  state.counters["plans"] = (double) (plans.load () - plans_before) / strings;
}

} // namespace

BENCHMARK (BM_Correlation)->Arg (1024)->Arg (8192)->Arg (32768)->Arg (10007)
    ->UseManualTime ()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN ();
