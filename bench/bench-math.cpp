/* The maths layer against bare single-precision transforms of the same
 * flags, measured in the same run, iteration by iteration:
 * - BM_Convolution: compressing a string of n points with an image of m
 *   points against two bare transforms (forward, backward) of the padded
 *   size the compression works on.  Counter "ratio" = compression time /
 *   bare time (aim: at most 1.5).
 * - BM_FFT/complex, BM_FFT/real: a transform of n samples, points ordered
 *   around the centre frequency, against one bare transform of n points
 *   (complex, or real to half spectrum).  Counter "speed" = bare time /
 *   transform time (aim: at least 0.8 from 4096 points).
 * "news" counts operator new calls per call in steady state (0). */

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "paired-measure.h"
#include "nauvix-convolution.h"
#include "nauvix-fft.h"
#include "nauvix-signal-image.h"

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

/* Flags the maths layer plans with. */
constexpr unsigned bare_flags = FFTW_ESTIMATE;

/* One bare transform of n points on its own arrays. */
class BareTransform
{
public:
  BareTransform (int n, bool real, int sign)
  {
    in_ = fftwf_malloc (sizeof (fftwf_complex) * (size_t) n);
    out_ = fftwf_alloc_complex ((size_t) n);
    std::memset (in_, 0, sizeof (fftwf_complex) * (size_t) n);
    if (real)
      plan_ = fftwf_plan_dft_r2c_1d (n, static_cast<float *> (in_), out_, bare_flags);
    else
      plan_ = fftwf_plan_dft_1d (n, static_cast<fftwf_complex *> (in_), out_, sign, bare_flags);
    for (int k = 0; k < n; k++)
      static_cast<float *> (in_)[k] = 1.0f / (1 + k);
  }

  ~BareTransform ()
  {
    fftwf_destroy_plan (plan_);
    fftwf_free (in_);
    fftwf_free (out_);
  }

  BareTransform (const BareTransform &) = delete;
  BareTransform &operator= (const BareTransform &) = delete;

  void Run () { fftwf_execute (plan_); }

private:
  void          *in_;
  fftwf_complex *out_;
  fftwf_plan     plan_;
};

std::vector<NauvixComplexFloat>
noise (size_t n)
{
  std::mt19937 rng (1);
  std::uniform_real_distribution<float> u (-1.0f, 1.0f);
  std::vector<NauvixComplexFloat> s (n);
  for (auto &p : s)
    p = { u (rng), u (rng) };
  return s;
}

void
BM_Convolution (benchmark::State &state)
{
  const guint32 n = (guint32) state.range (0);
  const guint32 m = (guint32) state.range (1);

  /* A sweep of m points at 100 kHz. */
  NauvixComplexFloat *image = nauvix_signal_image_lfm (100e3, -10e3, 10e3, m / 100e3);
  NauvixConvolution *conv = nauvix_convolution_new ();
  nauvix_convolution_set_image_td (conv, 0, image, m);
  g_free (image);

  const std::vector<NauvixComplexFloat> string = noise (n);
  std::vector<NauvixComplexFloat> work (string);
  guint32 padded = nauvix_fft_get_transform_size (n + m - 1);
  BareTransform forward ((int) padded, false, FFTW_FORWARD);
  BareTransform backward ((int) padded, false, FFTW_BACKWARD);

  measure (state,
           [&] {
             std::memcpy (work.data (), string.data (), sizeof (NauvixComplexFloat) * n);
             benchmark::DoNotOptimize (nauvix_convolution_convolve (conv, 0, work.data (), n, 1.0));
           },
           [&] {
             std::memcpy (work.data (), string.data (), sizeof (NauvixComplexFloat) * n);
             forward.Run ();
             backward.Run ();
           },
           "ratio", false);
  state.counters["padded"] = padded;
  g_object_unref (conv);
}

/* Complex samples in the centred order of a shifted spectrum, or real
 * samples ordered around 100 kHz at 400 kHz. */
void
BM_FFT (benchmark::State &state, bool real)
{
  const guint32 n = (guint32) state.range (0);
  NauvixFFT *fft = nauvix_fft_new ();
  if (real)
    nauvix_fft_set_transposition (fft, 1, 100e3, 0.0, 400e3);
  else
    nauvix_fft_set_transposition (fft, 1, 100e3, 100e3, 20e3);
  const std::vector<NauvixComplexFloat> samples = noise (n);
  std::vector<float> real_samples (n);
  for (guint32 k = 0; k < n; k++)
    real_samples[k] = samples[k].re;
  BareTransform bare ((int) n, real, FFTW_FORWARD);
  measure (state,
           [&] {
             if (real)
               benchmark::DoNotOptimize (nauvix_fft_transform_const_real (fft, 0, real_samples.data (), n));
             else
               benchmark::DoNotOptimize (nauvix_fft_transform_const_complex (fft, 0, samples.data (), n));
           },
           [&] { bare.Run (); },
           "speed", true);
  g_object_unref (fft);
}

} // namespace

BENCHMARK (BM_Convolution)
    ->ArgsProduct ({ { 1024, 4096, 16384, 65536 }, { 25, 1000 } })
    ->UseManualTime ()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_FFT, complex, false)->RangeMultiplier (4)->Range (1024, 262144)
    ->UseManualTime ()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_FFT, real, true)->RangeMultiplier (4)->Range (1024, 262144)
    ->UseManualTime ()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN ();
