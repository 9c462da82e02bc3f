/* Gain curve fits of the automatic gain channel: fit window, polynomial
 * fit with its segment limiter, power-law fit and constant-level fit. */
#include "varu-lsm.h"

#include "pseudo-inverse.h"
#include "truncate.h"
#include "varu-lsm-rows.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int    kMinimumFlatStart = 90;
constexpr double kFlatEndExtension = 0.15;
constexpr int    kMinimumPoints = 4;
// Shrinks the polynomial's abscissa so its fourth powers stay moderate: 90 m of samples spans x =
// 0 to 27 instead of thousands of sample numbers.
constexpr double kAbscissaScale = 0.3;
constexpr double kLogFloor = 1e-6;
constexpr double kBandFactor = 3.0;
constexpr double kCorrectionDivisor = 3.0;
constexpr double kSegmentLength = 0.5;    /* m */
constexpr double kSlopeBound = -10.0;
constexpr double kBinLength = 0.15;       /* m */
constexpr double kUpperQuantile = 0.98;
constexpr double kLowerQuantile = 0.2;
constexpr double kLowLevelDivisor = 50.0;
constexpr double kBlend = 0.8;
constexpr double kGainProductLimit = 10000.0;

/* ln(A / G) of the power-law fit, without floors: only an amplitude or
 * gain that is not above zero takes the floor of the other fits (1.0 and
 * 0.1), so that its logarithm stays finite. */
double
PowerLawLogRatio (const CPooledArray<double> &A, const CPooledArray<double> &G, int i)
{
  const double a = A.At (i), g = G.At (i);
  return std::log ((a > 0.0 ? a : 1.0) / (g > 0.0 ? g : 0.1));
}

/* The sample whose fitted value sample i takes: flat before the flat start
 * and after the flat end. */
int
FlatIndex (int i, const CVaruLSM::FitWindow &w)
{
  if (i <= w.flat_start)
    return w.flat_start;
  if (i >= w.flat_end)
    return w.flat_end;
  return i;
}

} // namespace

// Turns the ranges in metres into sample indices. The fits use samples start to end, both
// included; the fitted curve is held constant outside flat_start to flat_end. Whatever the
// settings, start ends within 1 to N1 and end within 0 to N1 for strings of two or more samples,
// but end may still lie before start, which FallBack catches.
CVaruLSM::FitWindow
CVaruLSM::Window (int n, int fit_mode) const
{
  const int N1 = n - 1;
  const double spm = samples_per_metre_;
  const double rmin = range_min_;
  FitWindow w;

  if (range_mode_ == RangeMode::External)
    {
      w.start = std::min (TruncToInt ((rmin + 0.5) * spm), N1 / 2);
      w.flat_start = TruncToInt (std::max (rmin - 1.5, rmin * 0.5) * spm);
      w.end = fit_mode == 2 ? TruncToInt (std::min ((double) N1, 5.0 * rmin * spm)) : N1 - 10;
      w.flat_end = w.end;
    }
  else
    {
      w.start = std::min (TruncToInt (rmin * spm), N1 / 2);
      // The half-range term takes over below 1 m here, and below 3 m in the external mode, so the
      // flat part never starts at a negative distance for a positive minimum range.
      w.flat_start = TruncToInt (std::max (rmin - 0.5, rmin * 0.5) * spm);
      w.end = std::min (TruncToInt (range_max_ * spm), N1);
      // The curve runs on past the window for 15 % of the samples left, less ten. With N1 = 2999
      // and end = 2000, rest is 989 and flat_end is 2148.
      const long long rest = (long long) N1 - w.end - 10;
      w.flat_end = rest > 0 ? w.end + TruncToInt (kFlatEndExtension * rest) : w.end;
    }

  w.flat_start = std::max (w.flat_start, kMinimumFlatStart);
  // Computed in 64 bits because start can still be as low as the smallest int here, where
  // subtracting 100 would overflow.
  w.step_guard = ClampToInt (std::max<long long> (
      (long long) w.start - 100,
      (long long) minimal_ku_samples_ + transient_samples_ + 10));
  // Sample 0 is kept out of the window because the power-law fit takes the logarithm of the sample
  // number.
  if (w.start < 2)
    w.start = 1;
  if (w.start > N1)
    w.start = N1;
  if (w.end <= 0)
    w.end = 0;
  if (w.end > N1)
    w.end = N1;
  return w;
}

// With fewer than four points in the window, the desired curve becomes the gains already applied,
// so the ratio of desired to applied gain is 1 everywhere. The caller must return at once when
// this gives true, as the outputs are then complete.
bool
CVaruLSM::FallBack (const FitWindow &w, const CPooledArray<double> &G,
                    CPooledArray<double> &D, CPooledArray<double> &LD)
{
  if ((long long) w.end - w.start + 1 >= kMinimumPoints)
    return false;
  D = G;
  LogOf (D, LD);
  ratio_.Resize (G.Size ());
  Fill (ratio_, 1.0);
  return true;
}

// Element (r, c) is the sum of x^(r + c) over the window, with x = j * h. S holds powers up to 4,
// so at most three coefficients are possible.
CPooledMatrix
CVaruLSM::NormalMatrix (int coefficients, int points, double samples_per_metre)
{
  const double h = kAbscissaScale / samples_per_metre;
  /* Power sums of j^p over j = 0..n in double: their integer forms overflow
   * 64 bits for windows of a few thousand samples. */
  const double n = points - 1.0;
  double S[5];
  S[0] = points;
  S[1] = n * (n + 1.0) / 2.0;
  S[2] = (2.0 * n + 1.0) * S[1] / 3.0;
  S[3] = S[1] * S[1];
  // Closed form of the fourth-power sum, built from the lower ones. For four points, n = 3: 204 -
  // 2 * (36 + 14) - 6 = 98, which is 0 + 1 + 16 + 81.
  S[4] = (std::pow (n + 1.0, 5.0) - 1.0 - n) / 5.0 - 2.0 * (S[3] + S[2]) - S[1];

  CPooledMatrix normal (coefficients, coefficients);
  for (int r = 0; r < coefficients; r++)
    for (int c = 0; c < coefficients; c++)
      normal[r][c] = S[r + c] * std::pow (h, r + c);
  return normal;
}

void
CVaruLSM::UpdateNormalMatrix (int coefficients, int points, double samples_per_metre)
{
  // The inverse depends on these three values alone, so strings with an unchanged window reuse it.
  // The abscissa step is stored along with it, and FitPolynomial must read that step after this
  // call.
  if (coefficients == normal_coefficients_ && points == normal_points_
      && samples_per_metre == normal_samples_per_metre_)
    return;

  PseudoInverse (normal_inverse_, NormalMatrix (coefficients, points, samples_per_metre));

  normal_coefficients_ = coefficients;
  normal_points_ = points;
  normal_samples_per_metre_ = samples_per_metre;
  abscissa_step_ = kAbscissaScale / samples_per_metre;
}

void
CVaruLSM::FitPolynomial (const CPooledArray<double> &A, const CPooledArray<double> &G,
                         CPooledArray<double> &D, CPooledArray<double> &LD)
{
  const int n = A.Size ();
  const FitWindow w = Window (n, 0);
  step_guard_ = w.step_guard;
  if (FallBack (w, G, D, LD))
    return;

  const int m = w.end - w.start + 1;
  UpdateNormalMatrix (3, m, samples_per_metre_);
  const double h = abscissa_step_;

  double b[3] = { 0.0, 0.0, 0.0 };
  for (int j = 0; j < m; j++)
    {
      const double y = LogRatio (A, G, w.start + j);
      const double x = j * h;
      b[0] += y;
      b[1] += y * x;
      b[2] += y * x * x;
    }
  double c[3];
  for (int r = 0; r < 3; r++)
    c[r] = normal_inverse_[r][0] * b[0] + normal_inverse_[r][1] * b[1]
           + normal_inverse_[r][2] * b[2];

  // The fit describes ln(A / G), the input level without the applied gain. Subtracting it from
  // ln(a0_) gives the log gain that brings the output to a0_: a fitted level of 0.5 with a0_ = 256
  // asks for gain 512.
  const double q0 = std::log (a0_) - c[0];
  const double q1 = -c[1];
  const double q2 = -c[2];
  D.Resize (n);
  LD.Resize (n);
  ratio_.Resize (n);
  for (int i = 0; i < n; i++)
    {
      // x counts from the window start, as in the sums above, and is negative for samples between
      // flat_start and start.
      const double x = ((double) FlatIndex (i, w) - w.start) * h;
      LD[i] = (q2 * x + q1) * x + q0;
      D[i] = std::exp (LD[i]);
      ratio_[i] = D[i] / G.At (i);
    }

  LimitSegments (w.start, w.end, A, ratio_, LD, D);
  fit_count_++;
}

// Pulls half-metre segments back when the fitted curve misses the target band. R * A is the output
// level the new gains would give, and its mean logarithm is compared with a0_ times and divided by
// 3. LD, D and R are corrected together so that they keep describing one curve.
void
CVaruLSM::LimitSegments (int start, int end, const CPooledArray<double> &A,
                         CPooledArray<double> &R, CPooledArray<double> &LD,
                         CPooledArray<double> &D)
{
  const int len = std::min (std::min (A.Size (), R.Size ()), std::min (LD.Size (), D.Size ()));
  const double spm = samples_per_metre_;
  const int seg = TruncToInt (kSegmentLength * spm);
  /* Below one sample per half metre no segment is longer than the minimum
   * run, and the segment ends would not advance. */
  if (seg < 1)
    return;
  const int min_run = std::max (seg / 4, 2);
  const double hi = std::log (kBandFactor * a0_);
  const double lo = std::log (a0_ / kBandFactor);

  int first = 0;
  for (int k = 1;; k++)
    {
      // Each end is computed from k rather than by adding seg, so truncation does not accumulate:
      // at 33.33 samples per metre the ends are 16, 33, 50.
      const int last = std::min (k == 1 ? seg : TruncToInt (kSegmentLength * k * spm), len);
      if (last - first > min_run)
        {
          double mean = 0.0;
          for (int i = first; i < last; i++)
            mean += std::log (std::max (R[i], kLogFloor)) + std::log (std::max (A[i], kLogFloor));
          mean /= last - first;

          // Two thirds of the excess over the band is removed: a mean 0.9 above hi gets corr =
          // -0.6 and stays 0.3 above. Levels too high are lowered anywhere, but low ones are
          // raised only in segments wholly inside the fit window.
          double corr = 0.0;
          if (mean > hi)
            corr = (mean - hi) / kCorrectionDivisor - (mean - hi);
          else if (first >= start && last <= end && mean < lo)
            corr = (lo - mean) - (lo - mean) / kCorrectionDivisor;
          if (corr != 0.0)
            {
              const double factor = std::exp (corr);
              for (int i = first; i < last; i++)
                {
                  LD[i] += corr;
                  D[i] *= factor;
                  R[i] *= factor;
                }
            }
        }
      if (last >= len - 1)
        break;
      first = last;
    }
}

void
CVaruLSM::FitPowerLaw (const CPooledArray<double> &A, const CPooledArray<double> &G,
                       CPooledArray<double> &D, CPooledArray<double> &LD)
{
  const int n = A.Size ();
  FitWindow w = Window (n, 1);
  step_guard_ = w.step_guard;
  if (FallBack (w, G, D, LD))
    return;
  if (w.flat_start < 2)
    w.flat_start = 1;

  const int m = w.end - w.start + 1;
  double Sx = 0.0, Sy = 0.0, Sxx = 0.0, Sxy = 0.0;
  for (int i = w.start; i <= w.end; i++)
    {
      const double x = std::log ((double) i);
      const double y = PowerLawLogRatio (A, G, i);
      Sx += x;
      Sy += y;
      Sxx += x * x;
      Sxy += x * y;
    }
  // Least-squares slope of ln(A / G) against ln(i). The bound keeps the gain from rising faster
  // than the tenth power of the sample number.
  const double slope = std::max ((Sy * Sx - m * Sxy) / (Sx * Sx - m * Sxx), kSlopeBound);
  // Taken from the bounded slope, so the line still passes through the mean point when the bound
  // applies.
  const double intercept = (Sy - slope * Sx) / m;
  const double scale = a0_ / std::exp (intercept);

  D.Resize (n);
  ratio_.Resize (n);
  for (int i = 0; i < n; i++)
    {
      D[i] = std::pow ((double) FlatIndex (i, w), -slope) * scale;
      ratio_[i] = D[i] / G.At (i);
    }
}

void
CVaruLSM::FitConstantLevel (const CPooledArray<double> &A, const CPooledArray<double> &G,
                            CPooledArray<double> &D, CPooledArray<double> &LD)
{
  const int n = A.Size ();
  const FitWindow w = Window (n, 2);
  step_guard_ = w.step_guard;
  if (FallBack (w, G, D, LD))
    return;

  const int m = w.end - w.start + 1;
  int bin = std::max (TruncToInt (kBinLength * samples_per_metre_), 2);
  // Samples left over after the last whole bin enter no mean.
  int nb = m / bin;
  /* A window shorter than one bin is one bin. */
  if (nb == 0)
    {
      bin = m;
      nb = 1;
    }
  CPooledArray<double> means (nb);
  for (int k = 0; k < nb; k++)
    {
      double sum = 0.0;
      for (int j = k * bin; j < (k + 1) * bin; j++)
        sum += LogRatio (A, G, w.start + j);
      means[k] = sum / bin;
    }
  std::sort (means.Data (), means.Data () + nb);

  const double target = kBandFactor * a0_;
  double low_target = target / kLowLevelDivisor;
  double p = kUpperQuantile;
  if (peak_level_)
    {
      low_target /= 10.0;
      p = 1.0;
    }
  // Quantiles of the sorted bin means: with 32 bins, high is bin 31 and low is bin 6. The index
  // limit matters for p = 1, which would otherwise read one past the end.
  const double high = std::exp (means[std::min (TruncToInt (nb * p), nb - 1)]);
  const double low = std::exp (means[std::min (TruncToInt (nb * kLowerQuantile), nb - 1)]);

  double g = target / high;
  // The gain puts the loud bins at the target. If that leaves the quiet bins at or below
  // low_target, it is raised by exp(0.2 * k + 0.8), k being the log of the shortfall: k = 6 gives
  // a factor of about 7.4 instead of 403. The product limit then caps how far the loud bins are
  // driven up.
  if (!peak_level_ && g <= low_target / low)
    {
      const double k = std::log ((low_target / low) / g);
      g = g * std::exp ((k - 1.0) * (1.0 - kBlend) + 1.0);
      if (g * high > kGainProductLimit)
        g = kGainProductLimit / high;
    }

  D.Resize (n);
  Fill (D, g);
  LD.Resize (n);
  Fill (LD, std::log (g));
}
