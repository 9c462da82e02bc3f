#include <gtest/gtest.h>

#include "nauvix-convolution.h"
#include "nauvix-signal-image.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using Samples = std::vector<NauvixComplexFloat>;

Samples
random_samples (guint32 n, unsigned seed)
{
  std::mt19937 rng (seed);
  std::uniform_real_distribution<float> u (-1.0f, 1.0f);
  Samples s (n);
  for (auto &p : s)
    p = { u (rng), u (rng) };
  return s;
}

/* The defining sum, in double precision. */
std::vector<std::complex<double>>
direct (const Samples &x, const Samples &h, double scale)
{
  double energy = 0.0;
  for (const auto &p : h)
    energy += (double) p.re * p.re + (double) p.im * p.im;
  std::vector<std::complex<double>> out (x.size ());
  for (size_t i = 0; i < x.size (); i++)
    {
      std::complex<double> sum = 0.0;
      for (size_t k = 0; k < h.size () && i + k < x.size (); k++)
        sum += std::complex<double> (x[i + k].re, x[i + k].im)
               * std::conj (std::complex<double> (h[k].re, h[k].im));
      out[i] = sum * scale / energy;
    }
  return out;
}

double
magnitude (const NauvixComplexFloat &p)
{
  return std::hypot ((double) p.re, (double) p.im);
}

struct ConvolutionTest : ::testing::Test
{
  NauvixConvolution *conv = nauvix_convolution_new ();
  ~ConvolutionTest () override { g_object_unref (conv); }
};

} /* namespace */

/* Strings and images of many sizes through one object, so a spectrum or a
 * plan kept from an earlier size would show. */
TEST_F (ConvolutionTest, MatchesTheDefiningSum)
{
  struct { guint32 n; guint32 m; double scale; } cases[] = {
    { 1, 1, 1.0 }, { 100, 1, 1.0 }, { 100, 25, 1.0 }, { 1000, 25, 2.5 },
    { 24, 25, 1.0 },   /* image longer than the string */
    { 1024, 1, 1.0 },  /* exactly a power of two */
    { 1000, 1000, 1.0 }, { 300, 1000, 0.5 }, { 4000, 25, 1.0 }, { 100, 25, 1.0 },
  };
  unsigned seed = 1;
  for (const auto &c : cases)
    {
      Samples h = random_samples (c.m, seed++);
      Samples x = random_samples (c.n, seed++);
      auto want = direct (x, h, c.scale);
      ASSERT_TRUE (nauvix_convolution_set_image_td (conv, 0, h.data (), c.m));
      ASSERT_TRUE (nauvix_convolution_convolve (conv, 0, x.data (), c.n, c.scale));
      double peak = 0.0;
      for (const auto &w : want)
        peak = std::max (peak, std::abs (w));
      for (guint32 i = 0; i < c.n; i++)
        {
          ASSERT_NEAR (x[i].re, want[i].real (), 1e-4 * peak) << c.n << "/" << c.m << " at " << i;
          ASSERT_NEAR (x[i].im, want[i].imag (), 1e-4 * peak) << c.n << "/" << c.m << " at " << i;
        }
    }
}

/* An echo of a sweep in noise compresses to the echo's amplitude at its
 * start; the same image again after a longer string gives the same. */
TEST_F (ConvolutionTest, EchoPeakAtItsStart)
{
  NauvixComplexFloat *sweep = nauvix_signal_image_lfm (100e3, -5e3, 5e3, 2e-3);
  ASSERT_NE (sweep, nullptr);
  Samples h (sweep, sweep + 200);
  g_free (sweep);
  ASSERT_TRUE (nauvix_convolution_set_image_td (conv, 0, h.data (), (guint32) h.size ()));

  for (guint32 n : { 4000u, 20000u, 4000u })
    {
      Samples x = random_samples (n, n);
      for (auto &p : x)
        p = { p.re * 0.01f, p.im * 0.01f };
      const guint32 at = n / 3;
      for (size_t k = 0; k < h.size (); k++)
        x[at + k] = { x[at + k].re + h[k].re, x[at + k].im + h[k].im };

      ASSERT_TRUE (nauvix_convolution_convolve (conv, 0, x.data (), n, 1.0));
      guint32 best = 0;
      for (guint32 i = 0; i < n; i++)
        if (magnitude (x[i]) > magnitude (x[best]))
          best = i;
      EXPECT_EQ (best, at) << n;
      EXPECT_NEAR (magnitude (x[at]), 1.0, 0.01) << n;
    }
}

TEST_F (ConvolutionTest, ImagesByIndexClearingAndRefusals)
{
  const Samples x0 = random_samples (64, 3);
  Samples x = x0;
  auto unchanged = [&] {
    for (size_t i = 0; i < x.size (); i++)
      if (x[i].re != x0[i].re || x[i].im != x0[i].im)
        return false;
    return true;
  };

  /* No image: unchanged. */
  EXPECT_TRUE (nauvix_convolution_convolve (conv, 0, x.data (), 64, 1.0));
  EXPECT_TRUE (unchanged ());

  /* An image of index 1 leaves index 0 alone. */
  const NauvixComplexFloat one[1] = { { 2.0f, 0.0f } };
  ASSERT_TRUE (nauvix_convolution_set_image_td (conv, 1, one, 1));
  EXPECT_TRUE (nauvix_convolution_convolve (conv, 0, x.data (), 64, 1.0));
  EXPECT_TRUE (unchanged ());

  /* A one-point image of 2 divides by 2 (energy 4); scale 3 multiplies. */
  EXPECT_TRUE (nauvix_convolution_convolve (conv, 1, x.data (), 64, 3.0));
  EXPECT_NEAR (x[5].re, x0[5].re * 1.5f, 1e-5);
  EXPECT_NEAR (x[5].im, x0[5].im * 1.5f, 1e-5);
  x = x0;

  /* Refused: a scale that is not finite; data unchanged. */
  EXPECT_FALSE (nauvix_convolution_convolve (conv, 1, x.data (), 64, NAN));
  EXPECT_FALSE (nauvix_convolution_convolve (conv, 1, x.data (), 64, INFINITY));
  EXPECT_TRUE (unchanged ());

  /* Refused images leave the index without one. */
  const NauvixComplexFloat zeros[3] = {};
  const NauvixComplexFloat bad[2] = { { 1.0f, 0.0f }, { NAN, 0.0f } };
  for (const NauvixComplexFloat *image : { zeros, bad })
    {
      ASSERT_TRUE (nauvix_convolution_set_image_td (conv, 1, one, 1));
      EXPECT_FALSE (nauvix_convolution_set_image_td (conv, 1, image, 2));
      EXPECT_TRUE (nauvix_convolution_convolve (conv, 1, x.data (), 64, 1.0));
      EXPECT_TRUE (unchanged ());
    }

  /* NULL or no points clear it. */
  ASSERT_TRUE (nauvix_convolution_set_image_td (conv, 1, one, 1));
  EXPECT_TRUE (nauvix_convolution_set_image_td (conv, 1, nullptr, 0));
  EXPECT_TRUE (nauvix_convolution_convolve (conv, 1, x.data (), 64, 1.0));
  EXPECT_TRUE (unchanged ());
  ASSERT_TRUE (nauvix_convolution_set_image_td (conv, 1, one, 1));
  EXPECT_TRUE (nauvix_convolution_set_image_td (conv, 1, one, 0));
  EXPECT_TRUE (nauvix_convolution_convolve (conv, 1, x.data (), 64, 1.0));
  EXPECT_TRUE (unchanged ());

  /* An empty string is done at once. */
  ASSERT_TRUE (nauvix_convolution_set_image_td (conv, 1, one, 1));
  EXPECT_TRUE (nauvix_convolution_convolve (conv, 1, nullptr, 0, 1.0));
}

/* Each object plans under the shared lock: many threads with their own
 * objects and sizes give the defining sums. */
TEST (Convolution, ObjectsOnManyThreads)
{
  std::vector<GThread *> threads;
  static std::atomic<int> failures;
  failures = 0;
  for (int t = 0; t < 8; t++)
    threads.push_back (g_thread_new ("conv", [] (gpointer data) -> gpointer {
      guint32 m = 3 + GPOINTER_TO_UINT (data);
      NauvixConvolution *conv = nauvix_convolution_new ();
      for (guint32 n = 50; n < 3000; n = n * 3 / 2)
        {
          Samples h = random_samples (m, n);
          Samples x = random_samples (n, n + 1);
          auto want = direct (x, h, 1.0);
          nauvix_convolution_set_image_td (conv, 0, h.data (), m);
          nauvix_convolution_convolve (conv, 0, x.data (), n, 1.0);
          for (guint32 i = 0; i < n; i++)
            if (std::abs (std::complex<double> (x[i].re, x[i].im) - want[i]) > 1e-4)
              failures++;
        }
      g_object_unref (conv);
      return nullptr;
    }, GUINT_TO_POINTER ((guint) t * 37)));
  for (GThread *t : threads)
    g_thread_join (t);
  EXPECT_EQ (failures.load (), 0);
}
