/*
 * Checks the linear sweep of nauvix_signal_image_lfm in two table-driven tests. The first tests
 * the point count, the starting value, the unit magnitude and the frequency between neighbouring
 * points; the second lists arguments that must give NULL.
 */
#include <gtest/gtest.h>

#include "nauvix-math-function.h"
#include "nauvix-signal-image.h"

#include <cmath>

TEST (SignalImage, LfmCountMagnitudeAndSweep)
{
  struct { double fs, f1, f2, duration; guint32 n; } cases[] = {
    { 100e3, -5e3, 5e3, 2e-3, 200 },
    { 100e3, 5e3, -5e3, 2e-3, 200 },     /* down sweep */
    { 1e6, 100e3, 150e3, 1e-3, 1000 },
    { 48e3, 0, 12e3, 0.00999, 479 },     /* floor of 479.52 */
    { 1000, 10, 10, 0.001, 1 },          /* a tone of one point */
  };
  for (const auto &c : cases)
    {
      NauvixComplexFloat *image = nauvix_signal_image_lfm (c.fs, c.f1, c.f2, c.duration);
      // The ASSERT forms leave the test at once, so a NULL image is never indexed below.
      ASSERT_NE (image, nullptr) << c.fs;
      guint32 n = (guint32) std::floor (c.duration * c.fs);
      ASSERT_EQ (n, c.n);
      EXPECT_FLOAT_EQ (image[0].re, 1.0f);
      EXPECT_FLOAT_EQ (image[0].im, 0.0f);
      for (guint32 k = 0; k < n; k++)
        ASSERT_NEAR (std::hypot (image[k].re, image[k].im), 1.0, 1e-6) << k;
      /* The frequency between points k and k + 1 is that of t = (k + 0.5) / fs. */
      for (guint32 k = 0; k + 1 < n; k++)
        {
          // The phase step in radians times fs / 2 pi is the frequency in Hz. In the first case
          // the first step should give -5000 + 10000 * 0.5 / 100e3 / 2e-3 = -4975 Hz, within 10
          // Hz. The one-point case has no step and skips this loop.
          double f = nauvix_math_function_phase_diff (image[k + 1], image[k]) * c.fs / (2 * G_PI);
          double want = c.f1 + (c.f2 - c.f1) * (k + 0.5) / c.fs / c.duration;
          ASSERT_NEAR (f, want, 1e-4 * c.fs) << c.fs << " point " << k;
        }
      g_free (image);
    }
}

TEST (SignalImage, Refusals)
{
  struct { double fs, f1, f2, duration; } cases[] = {
    { 0, 1, 2, 1 }, { -1e3, 1, 2, 1 }, { 1e3, 1, 2, 0 }, { 1e3, 1, 2, -1 },
    { 1e3, 1, 2, 0.0009 },                 /* no whole point */
    { NAN, 1, 2, 1 }, { 1e3, INFINITY, 2, 1 }, { 1e3, 1, NAN, 1 }, { 1e3, 1, 2, INFINITY },
    { 1e9, 1, 2, 1 },                      /* above 2^24 points */
  };
  for (const auto &c : cases)
    EXPECT_EQ (nauvix_signal_image_lfm (c.fs, c.f1, c.f2, c.duration), nullptr)
      << c.fs << " " << c.f1 << " " << c.f2 << " " << c.duration;
}
