#include <gtest/gtest.h>

#include "nauvix-fft.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using Samples = std::vector<NauvixComplexFloat>;

/* a exp (2 pi i bin n / size) over length samples. */
Samples
complex_tone (guint32 length, guint32 size, double bin, double a)
{
  Samples s (length);
  for (guint32 n = 0; n < length; n++)
    {
      double phase = 2.0 * G_PI * bin * n / size;
      s[n] = { (float) (a * std::cos (phase)), (float) (a * std::sin (phase)) };
    }
  return s;
}

double
magnitude (const NauvixComplexFloat &p)
{
  return std::hypot ((double) p.re, (double) p.im);
}

/* The transform by its definition, divided by length, in natural order. */
std::vector<std::complex<double>>
dft (const Samples &x, guint32 size)
{
  std::vector<std::complex<double>> out (size);
  for (guint32 k = 0; k < size; k++)
    {
      std::complex<double> sum = 0.0;
      for (size_t n = 0; n < x.size (); n++)
        sum += std::complex<double> (x[n].re, x[n].im) * std::polar (1.0, -2.0 * G_PI * k * n / size);
      out[k] = sum / (double) x.size ();
    }
  return out;
}

struct FFTTest : ::testing::Test
{
  NauvixFFT *fft = nauvix_fft_new ();
  ~FFTTest () override { g_object_unref (fft); }
};

} /* namespace */

TEST (FFT, TransformSize)
{
  struct { guint32 length, size; } cases[] = {
    { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 1000, 1024 }, { 4096, 4096 }, { 4097, 8192 },
    { 1u << 24, 1u << 24 }, { (1u << 24) + 1, 0 }, { G_MAXUINT32, 0 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (nauvix_fft_get_transform_size (c.length), c.size) << c.length;
}

/* Random data of lengths that need padding, against the definition:
 * output divided by the length, not by the transform size. */
TEST_F (FFTTest, MatchesTheDefinition)
{
  std::mt19937 rng (5);
  std::uniform_real_distribution<float> u (-1.0f, 1.0f);
  for (guint32 length : { 1u, 5u, 48u, 64u, 200u })
    {
      Samples x (length);
      std::vector<float> real (length);
      for (guint32 n = 0; n < length; n++)
        {
          x[n] = { u (rng), u (rng) };
          real[n] = x[n].re;
        }
      guint32 size = nauvix_fft_get_transform_size (length);
      auto want = dft (x, size);
      const NauvixComplexFloat *got = nauvix_fft_transform_const_complex (fft, 0, x.data (), length);
      ASSERT_NE (got, nullptr);
      for (guint32 k = 0; k < size; k++)
        {
          ASSERT_NEAR (got[k].re, want[k].real (), 1e-5) << length << " bin " << k;
          ASSERT_NEAR (got[k].im, want[k].imag (), 1e-5) << length << " bin " << k;
        }

      for (auto &p : x)
        p.im = 0.0f;
      want = dft (x, size);
      const gfloat *mag = nauvix_fft_transform_const_real (fft, 0, real.data (), length);
      ASSERT_NE (mag, nullptr);
      for (guint32 k = 0; k < size; k++)
        ASSERT_NEAR (mag[k], std::abs (want[k]), 1e-5) << length << " bin " << k;
    }
}

/* A tone on a bin reads its amplitude at its point, in the natural order
 * and with the points ordered around f0. */
TEST_F (FFTTest, ToneAtItsPoint)
{
  const guint32 n = 64;
  struct
  {
    gint transposition; double f0, fh, fd;
    double bin;     /* baseband bin of the tone (negative: below fh) */
    guint32 point;  /* where it must read */
  } cases[] = {
    { 0, 0, 0, 0, 5, 5 },
    { 0, 0, 0, 0, -1, 63 },
    /* shifted spectrum: the heterodyne is the centre, point n/2 */
    { 1, 100e3, 100e3, 10e3, 0, 32 },
    { 1, 100e3, 100e3, 10e3, 1, 33 },
    { 1, 100e3, 100e3, 10e3, -1, 31 },
    { 1, 100e3, 100e3, 10e3, -32, 0 },
    /* real-frequency data around 2.5 kHz at 10 kHz: 2.5 kHz is bin 16 */
    { 1, 2.5e3, 0, 10e3, 16, 32 },
    { 1, 2.5e3, 0, 10e3, 0, 16 },
    /* a whole rate further is the same order */
    { 1, 12.5e3, 0, 10e3, 16, 32 },
    /* an offset of 0.4 bin goes to the nearest point */
    { 1, 100e3 + 0.4 * 10e3 / 64, 100e3, 10e3, 0, 32 },
  };
  for (const auto &c : cases)
    {
      ASSERT_TRUE (nauvix_fft_set_transposition (fft, c.transposition, c.f0, c.fh, c.fd));
      Samples x = complex_tone (n, n, c.bin, 0.75);
      const NauvixComplexFloat *got = nauvix_fft_transform_const_complex (fft, 0, x.data (), n);
      ASSERT_NE (got, nullptr);
      for (guint32 i = 0; i < n; i++)
        EXPECT_NEAR (magnitude (got[i]), i == c.point ? 0.75 : 0.0, 1e-5)
          << c.f0 << " bin " << c.bin << " point " << i;
    }
}

/* A real tone a cos shows a / 2 at both of its points, a constant its
 * value at frequency 0; transposition orders them as for complex data. */
TEST_F (FFTTest, RealTone)
{
  const guint32 n = 256;
  std::vector<float> x (n);
  for (guint32 i = 0; i < n; i++)
    x[i] = 0.25f + 0.8f * (float) std::cos (2.0 * G_PI * 20 * i / n);

  const gfloat *mag = nauvix_fft_transform_const_real (fft, 0, x.data (), n);
  ASSERT_NE (mag, nullptr);
  for (guint32 k = 0; k < n; k++)
    EXPECT_NEAR (mag[k], k == 0 ? 0.25 : (k == 20 || k == n - 20) ? 0.4 : 0.0, 1e-5) << k;

  /* Ordered around 10 kHz at 40 kHz: point 0 is -10 kHz, so 0 Hz reads
   * at n/4 and the tone 20 bins either side of it. */
  ASSERT_TRUE (nauvix_fft_set_transposition (fft, 1, 10e3, 0.0, 40e3));
  mag = nauvix_fft_transform_const_real (fft, 0, x.data (), n);
  for (guint32 k = 0; k < n; k++)
    {
      double want = k == n / 4 ? 0.25 : (k == n / 4 + 20 || k == n / 4 - 20) ? 0.4 : 0.0;
      EXPECT_NEAR (mag[k], want, 1e-5) << k;
    }
}

TEST_F (FFTTest, RefusalsAndEmptyTransforms)
{
  struct { gint transposition; double f0, fh, fd; } refused[] = {
    { 2, 0, 0, 1 }, { -1, 0, 0, 1 }, { 1, 0, 0, 0 }, { 1, 0, 0, -5 },
    { 1, NAN, 0, 1 }, { 1, 0, INFINITY, 1 }, { 1, 0, 0, NAN },
  };
  ASSERT_TRUE (nauvix_fft_set_transposition (fft, 1, 100e3, 100e3, 10e3));
  for (const auto &r : refused)
    EXPECT_FALSE (nauvix_fft_set_transposition (fft, r.transposition, r.f0, r.fh, r.fd)) << r.transposition;
  /* Still centred after the refusals. */
  Samples x = complex_tone (8, 8, 0, 1.0);
  EXPECT_NEAR (magnitude (nauvix_fft_transform_const_complex (fft, 0, x.data (), 8)[4]), 1.0, 1e-6);

  /* Transposition 0 ignores the frequencies. */
  EXPECT_TRUE (nauvix_fft_set_transposition (fft, 0, NAN, NAN, 0));
  EXPECT_NEAR (magnitude (nauvix_fft_transform_const_complex (fft, 0, x.data (), 8)[0]), 1.0, 1e-6);

  const float f[1] = { 1.0f };
  EXPECT_EQ (nauvix_fft_transform_const_complex (fft, 0, x.data (), 0), nullptr);
  EXPECT_EQ (nauvix_fft_transform_const_real (fft, 0, f, 0), nullptr);
  /* Too long: refused before any sample is read. */
  EXPECT_EQ (nauvix_fft_transform_const_complex (fft, 0, x.data (), (1u << 24) + 1), nullptr);
  EXPECT_EQ (nauvix_fft_transform_const_real (fft, 0, f, (1u << 24) + 1), nullptr);
}

/* Each index keeps its own result. */
TEST_F (FFTTest, ResultsPerIndex)
{
  Samples a = complex_tone (16, 16, 3, 1.0);
  Samples b = complex_tone (32, 32, 7, 2.0);
  const NauvixComplexFloat *ra = nauvix_fft_transform_const_complex (fft, 0, a.data (), 16);
  const NauvixComplexFloat *rb = nauvix_fft_transform_const_complex (fft, 1, b.data (), 32);
  std::vector<float> r (64, 1.0f);
  nauvix_fft_transform_const_real (fft, 2, r.data (), 64);
  EXPECT_NEAR (magnitude (ra[3]), 1.0, 1e-6);
  EXPECT_NEAR (magnitude (rb[7]), 2.0, 1e-6);
}
