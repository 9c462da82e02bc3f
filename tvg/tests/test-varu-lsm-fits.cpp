#include <gtest/gtest.h>

#include "gain-channel-strings.h"
#include "process-values.h"
#include "varu-lsm.h"

#include <cmath>
#include <functional>
#include <vector>

using namespace channel_strings;

namespace {

typedef std::function<double (int)> Curve;

CPooledArray<double>
RowOf (int n, const Curve &f)
{
  CPooledArray<double> row (n);
  for (int i = 0; i < n; i++)
    row[i] = f (i);
  return row;
}

/* A channel whose samples per metre come from a first (noise) string of the
 * given code, at the given sound speed. */
class FitsTest : public ::testing::Test
{
protected:
  void
  Adopt (guint16 code, double sound_speed = 1500.0)
  {
    ASSERT_TRUE (SetSoundSpeed (sound_speed));
    std::vector<float> ku = Gains ();
    channel.SetGainTable (ku.data (), false);
    channel.FitString (ConstantWords (100, 50.0), Info (code, 1.0, 100, true), 0);
    ASSERT_TRUE (SetSoundSpeed (1500.0));
  }

  void TearDown () override { SetSoundSpeed (1500.0); }

  CVaruLSM channel;
  CPooledArray<double> D, LD;
};

} // namespace

TEST_F (FitsTest, WindowOfExternalAndOwnRanges)
{
  Adopt (kTone25k, 500.0); /* 100 samples per metre */
  ASSERT_DOUBLE_EQ (channel.SamplesPerMetre (), 100.0);
  channel.SetTimes (0.4, 0.5); /* 10 and 13 samples */

  const struct
  {
    RangeMode mode;
    double rmin, rmax;
    int n, fit_mode;
    CVaruLSM::FitWindow expected;
  } cases[] = {
    { RangeMode::External, 9.0, 50.0, 5000, 0, { 950, 4989, 750, 4989, 850 } },
    { RangeMode::External, 9.0, 50.0, 5000, 1, { 950, 4989, 750, 4989, 850 } },
    { RangeMode::External, 9.0, 50.0, 5000, 2, { 950, 4500, 750, 4500, 850 } },
    /* The start at most half the string; the flat start at least 90. */
    { RangeMode::External, 9.0, 50.0, 1000, 0, { 499, 989, 750, 989, 399 } },
    { RangeMode::External, 0.5, 50.0, 1000, 0, { 100, 989, 90, 989, 33 } },
    /* Own range: the flat end reaches 15 % into the rest of the string. */
    { RangeMode::Own, 9.0, 20.0, 5000, 0, { 900, 2000, 850, 2448, 800 } },
    { RangeMode::Own, 9.0, 80.0, 5000, 0, { 900, 4999, 850, 4999, 800 } },
    /* No range: the constant-level window is empty. */
    { RangeMode::External, 0.0, 0.0, 5000, 2, { 50, 0, 90, 0, 33 } },
  };
  for (const auto &c : cases)
    {
      channel.SetRangeMode (c.mode);
      channel.SetDistanceRange (c.rmin, c.rmax);
      CVaruLSM::FitWindow w = channel.Window (c.n, c.fit_mode);
      EXPECT_EQ (w.start, c.expected.start) << c.rmin << " " << c.n << " " << c.fit_mode;
      EXPECT_EQ (w.end, c.expected.end) << c.rmin << " " << c.n << " " << c.fit_mode;
      EXPECT_EQ (w.flat_start, c.expected.flat_start) << c.rmin << " " << c.n;
      EXPECT_EQ (w.flat_end, c.expected.flat_end) << c.rmin << " " << c.n;
      EXPECT_EQ (w.step_guard, c.expected.step_guard) << c.rmin << " " << c.n;
    }

  for (double bad : { (double) NAN, (double) INFINITY, -(double) INFINITY, 1e300, -1e300 })
    {
      channel.SetRangeMode (RangeMode::Own);
      channel.SetDistanceRange (bad, bad);
      for (int mode : { 0, 2 })
        {
          CVaruLSM::FitWindow w = channel.Window (5000, mode);
          EXPECT_GE (w.start, 1);
          EXPECT_LE (w.start, 4999);
          EXPECT_GE (w.end, 0);
          EXPECT_LE (w.end, 4999);
        }
    }
}

/* Fewer than four points: D = G, LD = ln G, R = 1, and the polynomial fit
 * count stays; four points fit. */
TEST_F (FitsTest, WindowOfThreePointsKeepsTheAppliedGain)
{
  Adopt (kTone25k);
  /* 25 samples: start 12 (half the string), end 14; the constant-level
   * window of 5 samples: 2 to 4. */
  for (int fit = 0; fit < 3; fit++)
    {
      const int n = fit == 2 ? 5 : 25;
      ASSERT_EQ (channel.Window (n, fit).end - channel.Window (n, fit).start + 1, 3);
      CPooledArray<double> A = RowOf (n, [] (int i) { return 100.0 + i; });
      CPooledArray<double> G = RowOf (n, [] (int i) { return 2.0 + 0.1 * i; });
      int count = channel.FitCount ();
      if (fit == 0)
        channel.FitPolynomial (A, G, D, LD);
      else if (fit == 1)
        channel.FitPowerLaw (A, G, D, LD);
      else
        channel.FitConstantLevel (A, G, D, LD);
      EXPECT_EQ (channel.FitCount (), count) << fit;
      ASSERT_EQ (D.Size (), n);
      for (int i = 0; i < n; i++)
        {
          EXPECT_EQ (D[i], G[i]);
          EXPECT_DOUBLE_EQ (LD[i], std::log (G[i]));
          EXPECT_EQ (channel.Ratios ()[i], 1.0);
        }
    }

  /* 27 samples: start 13, end 16, four points. */
  CPooledArray<double> A = RowOf (27, [] (int) { return 256.0; });
  CPooledArray<double> G = RowOf (27, [] (int) { return 3.0; });
  channel.FitPolynomial (A, G, D, LD);
  EXPECT_EQ (channel.FitCount (), 1);
}

/* Amplitude A0 under a constant gain g0: D = g0 everywhere and the segment
 * limiter changes nothing. */
TEST_F (FitsTest, PolynomialOfTheTargetLevelKeepsTheGain)
{
  Adopt (kTone25k);
  for (int n : { 3000, 70000 })
    {
      CPooledArray<double> A = RowOf (n, [] (int) { return 256.0; });
      CPooledArray<double> G = RowOf (n, [] (int) { return 7.5; });
      channel.FitPolynomial (A, G, D, LD);
      ASSERT_EQ (D.Size (), n);
      for (int i = 0; i < n; i++)
        {
          ASSERT_NEAR (D[i], 7.5, 7.5 * 1e-6) << n << " " << i;
          ASSERT_NEAR (channel.Ratios ()[i], 1.0, 1e-6);
        }
    }
}

/* The same at 12.5 kHz (16.7 samples per metre) on windows of 0.5 to 8 km,
 * whose normal matrices span the widest range of magnitudes. */
TEST_F (FitsTest, PolynomialOfTheTargetLevelOnLongWindows)
{
  Adopt (kTone12k);
  ASSERT_NEAR (channel.SamplesPerMetre (), 2.0 * 12500.0 / 1500.0, 1e-12);
  for (double metres : { 500.0, 1000.0, 2000.0, 4000.0, 6000.0, 8000.0 })
    {
      const int n = (int) (metres * channel.SamplesPerMetre ());
      CPooledArray<double> A = RowOf (n, [] (int) { return 256.0; });
      CPooledArray<double> G = RowOf (n, [] (int) { return 7.5; });
      channel.FitPolynomial (A, G, D, LD);
      ASSERT_EQ (D.Size (), n);
      double worst = 0.0;
      for (int i = 0; i < n; i++)
        worst = std::max (worst, std::fabs (D[i] / 7.5 - 1.0));
      EXPECT_LE (worst, 1e-6) << metres << " m";
    }
}

/* A log-parabola in the sample index is fitted exactly, on long windows too
 * (power sums that overflow 64-bit integers). */
TEST_F (FitsTest, PolynomialFitsALogParabola)
{
  Adopt (kTone25k);
  const int n = 65536;
  const double a = 8.0, b = -2e-4, c = 1.5e-9;
  CPooledArray<double> G = RowOf (n, [] (int i) { return 1.0 + (i % 7); });
  CPooledArray<double> A
      = RowOf (n, [&] (int i) { return G[i] * std::exp (a + b * i + c * (double) i * i); });
  channel.SetTargetLevel (100.0);
  channel.FitPolynomial (A, G, D, LD);
  CVaruLSM::FitWindow w = channel.Window (n, 0);
  for (int i = 0; i < n; i += 97)
    {
      int k = std::min (std::max (i, w.flat_start), w.flat_end);
      double expected = std::log (100.0) - (a + b * k + c * (double) k * k);
      ASSERT_NEAR (LD[i], expected, 1e-6) << i;
    }
}

/* Half-metre segments (spm 33.3: ends at 16, 33, 50, ...): mean ln R + ln A
 * at ln 3 A0 + 3 gives -2, at ln(A0 / 3) - 3 inside the window +2, outside
 * nothing; the short last segment is never corrected. */
TEST_F (FitsTest, SegmentLimiterPullsSegmentsIntoTheBand)
{
  Adopt (kTone25k);
  const double A0 = 256.0;
  const double high = 3.0 * A0 * std::exp (3.0);
  const double low = A0 / 3.0 * std::exp (-3.0);
  const int n = 1002; /* last segment [1000, 1002) */
  Curve level = [&] (int i) {
    if (i >= 110 && i < 190)
      return high;
    if (i >= 600 && i < 700)
      return low;
    if (i >= 1000)
      return high;
    return A0;
  };

  for (int window_start : { 500, 800 })
    {
      CPooledArray<double> A = RowOf (n, level);
      CPooledArray<double> R = RowOf (n, [] (int) { return 1.0; });
      CPooledArray<double> LDr = RowOf (n, [] (int) { return 0.5; });
      CPooledArray<double> Dr = RowOf (n, [] (int) { return 2.0; });
      channel.LimitSegments (window_start, 900, A, R, LDr, Dr);
      for (int i = 0; i < n; i++)
        {
          double corr = 0.0;
          if (i >= 120 && i <= 180)
            corr = -2.0;
          else if (i >= 616 && i < 683)
            corr = window_start == 500 ? 2.0 : 0.0;
          else if ((i >= 100 && i < 200) || (i >= 583 && i < 716))
            continue; /* segments partly in the region */
          ASSERT_NEAR (LDr[i], 0.5 + corr, 1e-12) << window_start << " " << i;
          ASSERT_NEAR (Dr[i], 2.0 * std::exp (corr), 1e-12) << i;
          ASSERT_NEAR (R[i], std::exp (corr), 1e-12) << i;
        }
    }
}

/* A / G = u i^b: D = A0 / (u i^b) from the flat start to the flat end and
 * flat outside, whatever the size of A and G; a slope below -10 is fitted
 * as -10; a zero amplitude or a negative gain in the window leaves the
 * curve finite. */
TEST_F (FitsTest, PowerLawOfAnExactLaw)
{
  Adopt (kTone25k);
  const int n = 3000;
  const double u = 1e6;
  CVaruLSM::FitWindow w = channel.Window (n, 1);
  ASSERT_EQ (w.flat_start, 250);
  ASSERT_EQ (w.flat_end, 2989);

  CPooledArray<double> G = RowOf (n, [] (int i) { return 0.5 + (i % 3); });
  CPooledArray<double> A = RowOf (n, [&] (int i) { return G[i] * u * std::pow (i, -1.5); });
  channel.FitPowerLaw (A, G, D, LD);
  for (int i = 0; i < n; i++)
    {
      int k = std::min (std::max (i, 250), 2989);
      ASSERT_NEAR (D[i], 256.0 / (u * std::pow (k, -1.5)), 1e-9 * D[i]) << i;
      ASSERT_NEAR (channel.Ratios ()[i], D[i] / G[i], 1e-9 * channel.Ratios ()[i]);
    }

  /* No floors: amplitudes far below 1 and gains below 0.1 fit the law as
   * they are. */
  const double small_u = 10.0;
  CPooledArray<double> Gs = RowOf (n, [] (int i) { return 0.01 + 0.02 * (i % 3); });
  CPooledArray<double> As = RowOf (n, [&] (int i) { return Gs[i] * small_u * std::pow (i, -1.5); });
  channel.FitPowerLaw (As, Gs, D, LD);
  for (int i = 0; i < n; i++)
    {
      int k = std::min (std::max (i, 250), 2989);
      ASSERT_NEAR (D[i], 256.0 / (small_u * std::pow (k, -1.5)), 1e-9 * D[i]) << i;
    }

  /* Slope -12 fitted as -10 (A = 1000, G = i^12 / u). */
  CPooledArray<double> G12 = RowOf (n, [&] (int i) { return std::pow (i + 1e-300, 12.0) / u; });
  CPooledArray<double> A12 = RowOf (n, [] (int) { return 1000.0; });
  channel.FitPowerLaw (A12, G12, D, LD);
  EXPECT_NEAR (D[2000] / D[1000], std::pow (2.0, 10.0), 1e-9 * 1024.0);

  A[1000] = 0.0;
  channel.FitPowerLaw (A, G, D, LD);
  for (int i = 0; i < n; i++)
    ASSERT_TRUE (std::isfinite (D[i]) && D[i] > 0.0) << i;
  G[1000] = -1.0;
  channel.FitPowerLaw (A, G, D, LD);
  for (int i = 0; i < n; i++)
    ASSERT_TRUE (std::isfinite (D[i]) && D[i] > 0.0) << i;
}

TEST_F (FitsTest, ConstantLevelOfBins)
{
  Adopt (kTone25k);
  const int n = 3000;
  CVaruLSM::FitWindow w = channel.Window (n, 2);
  ASSERT_EQ (w.start, 316);
  ASSERT_EQ (w.end, 1500);
  const int bin = 5; /* trunc (0.15 * 33.3) */
  CPooledArray<double> G = RowOf (n, [] (int) { return 1.0; });

  /* All bins at level 50: g = 3 A0 / 50. */
  CPooledArray<double> A = RowOf (n, [] (int) { return 50.0; });
  channel.FitConstantLevel (A, G, D, LD);
  ASSERT_EQ (D.Size (), n);
  for (int i = 0; i < n; i++)
    {
      ASSERT_NEAR (D[i], 768.0 / 50.0, 1e-12);
      ASSERT_NEAR (LD[i], std::log (768.0 / 50.0), 1e-12);
    }

  /* One bin at 400: the highest bin alone sets g with the peak-level flag,
   * the 98th percentile without. */
  for (int i = w.start + 100 * bin; i < w.start + 101 * bin; i++)
    A[i] = 400.0;
  channel.FitConstantLevel (A, G, D, LD);
  EXPECT_NEAR (D[0], 768.0 / 50.0, 1e-12);
  channel.SetPeakLevelMode (true);
  channel.FitConstantLevel (A, G, D, LD);
  EXPECT_NEAR (D[0], 768.0 / 400.0, 1e-12);
  channel.SetPeakLevelMode (false);

  /* The 20th percentile 10^6 below the 98th: the low-level branch lifts g,
   * then the product with the upper level is cut to 10000. */
  CPooledArray<double> Gs = RowOf (n, [&] (int i) { return (i - w.start) / bin < 71 ? 100.0 : 0.1; });
  CPooledArray<double> As = RowOf (n, [&] (int i) { return (i - w.start) / bin < 71 ? 1.0 : 1000.0; });
  channel.FitConstantLevel (As, Gs, D, LD);
  EXPECT_NEAR (D[0], 10000.0 / 1e4, 1e-12);

  /* Moderate spread: lifted but not cut.  high = 100, low = 1. */
  for (int i = 0; i < n; i++)
    {
      Gs[i] = 1.0;
      As[i] = (i - w.start) / bin < 71 ? 1.0 : 100.0;
    }
  channel.FitConstantLevel (As, Gs, D, LD);
  double g = 768.0 / 100.0;
  double k = std::log ((768.0 / 50.0 / 1.0) / g);
  EXPECT_NEAR (D[0], g * std::exp ((k - 1.0) * 0.2 + 1.0), 1e-12);
}
