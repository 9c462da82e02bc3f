/*
 * Turns successive bottom ranges and fitted profiles into a level estimate for one channel. Update
 * gates and filters the range into near, middle and far distances, finds the nearest profile pairs
 * and fits a two-segment line twice, with RobustScale marking outliers in between. It then smooths
 * the slopes and weighs the levels against the noise. Fit, Model and RobustScale take the knot
 * indices, segment lengths and points_ from members, so Update must set these first. Filters,
 * slopes and residual scale carry over between updates until Reset.
 */
#include "channel-level-estimator.h"

#include "bottom-tracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int    kFilterWindow = 5;
constexpr int    kFilterRank = 2;
constexpr int    kGateUpdates = 10;
constexpr double kGateSeconds = 2.0;
constexpr double kLastTimeInitial = -1000.0;
constexpr int    kSlopeMeanSteps = 20;
constexpr double kSlopeStep = 0.01;

/* x = N^-1 r with the inverse by cofactors; all 0 when det N is exactly 0. */
void
Solve3 (const double n[3][3], const double r[3], double x[3])
{
  // The cyclic index order already carries the alternating signs, so no cofactor needs a sign
  // change.
  double c[3][3];
  c[0][0] = n[1][1] * n[2][2] - n[1][2] * n[2][1];
  c[0][1] = n[1][2] * n[2][0] - n[1][0] * n[2][2];
  c[0][2] = n[1][0] * n[2][1] - n[1][1] * n[2][0];
  c[1][0] = n[0][2] * n[2][1] - n[0][1] * n[2][2];
  c[1][1] = n[0][0] * n[2][2] - n[0][2] * n[2][0];
  c[1][2] = n[0][1] * n[2][0] - n[0][0] * n[2][1];
  c[2][0] = n[0][1] * n[1][2] - n[0][2] * n[1][1];
  c[2][1] = n[0][2] * n[1][0] - n[0][0] * n[1][2];
  c[2][2] = n[0][0] * n[1][1] - n[0][1] * n[1][0];
  double det = n[0][0] * c[0][0] + n[0][1] * c[0][1] + n[0][2] * c[0][2];
  for (int i = 0; i < 3; i++)
    {
      x[i] = 0.0;
      if (det == 0.0)
        continue;
      /* Row i of the inverse is column i of the cofactors over det. */
      for (int j = 0; j < 3; j++)
        x[i] += c[j][i] / det * r[j];
    }
}

// For middle and far on the same pair: no pair lies past the middle, so row and column 2 are zero
// and the upper 2x2 block holds the whole system. The far level copies the middle one, which makes
// the far slope 0.
void
Solve2 (const double n[3][3], const double r[3], double x[3])
{
  double det = n[0][0] * n[1][1] - n[0][1] * n[1][0];
  x[0] = x[1] = 0.0;
  if (det != 0.0)
    {
      x[0] = (n[1][1] * r[0] - n[0][1] * r[1]) / det;
      x[1] = (n[0][0] * r[1] - n[1][0] * r[0]) / det;
    }
  x[2] = x[1];
}

/* The knot index nearest to `target`, the scan index advancing from where
 * the last search left it. */
int
NearestKnot (const BottomProfile &profile, int &scan, double target)
{
  int last = (int) profile.profile.size () - 1;
  // scan never moves back, so the targets must come in ascending order: near, middle, far.
  while (scan < last && profile.profile[scan].first < target)
    scan++;
  int chosen = scan;
  // The pair before the stop may be closer. With pairs at 10, 20 and 30 and target 24 the scan
  // stops at 30, but 20 is chosen; a tie at 25 also goes to the earlier pair.
  if (scan > 0
      && std::fabs (profile.profile[scan - 1].first - target)
         <= std::fabs (profile.profile[scan].first - target))
    chosen = scan - 1;
  return chosen;
}

} // namespace

CChannelLevelEstimator::CChannelLevelEstimator ()
  : near_ (0.0), far_ (0.0), middle_ (0.0), first_ {0.0, 0.0, 0.0},
    second_ {0.0, 0.0, 0.0}, update_count_ (0), last_time_ (kLastTimeInitial),
    residual_scale_ (0.0), scale_count_ (0), out_distances_ {0.0, 0.0, 0.0},
    out_levels_ {0.0, 0.0, 0.0}, noise_level_ (0.0), recommendation_ (0),
    near_slope_ (0.0), far_slope_ (0.0), noise_known_ (0),
    recommended_distance_ (0.0), slope_count_ (0), i0_ (0), i1_ (0), i2_ (0),
    L1_ (0.1), L2_ (0.1)
{
  // Reset also configures the two filters, so they are ready before the first Update.
  Reset ();
}

void
CChannelLevelEstimator::Reset ()
{
  min_filter_.Configure (kFilterWindow, kFilterRank);
  max_filter_.Configure (kFilterWindow, kFilterRank);
  update_count_ = 0;
  last_time_ = kLastTimeInitial;
  residual_scale_ = 0.0;
  scale_count_ = 0;
  near_slope_ = 0.0;
  far_slope_ = 0.0;
  slope_count_ = 0;
  noise_known_ = 0;
}

void
CChannelLevelEstimator::Reject (AutoModeChannelData &out)
{
  std::memset (&out, 0, sizeof out);
  // State -1 marks the record as holding no estimate; the rest stays zero.
  out.state = -1;
}

double
CChannelLevelEstimator::Model (const Knots &k, double d) const
{
  double s1 = (k.b - k.a) / L1_;
  double s2 = (k.c - k.b) / L2_;
  // Distances outside near to far follow the line of the segment on their side.
  if (d <= middle_)
    return (d - near_) * s1 + k.a;
  return (d - middle_) * s2 + k.b;
}

CChannelLevelEstimator::Knots
CChannelLevelEstimator::Fit (const BottomProfile &profile, bool skip_outliers) const
{
  // Weighted least squares for the levels at three knots. A pair between two knots counts for each
  // by its closeness: with knots at 10 and 20, a pair at 13 gives 0.7 to the first and 0.3 to the
  // second.
  const auto &p = profile.profile;
  double D0 = p[i0_].first, D1 = p[i1_].first, D2 = p[i2_].first;
  double n[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  double r[3] = {0.0, 0.0, 0.0};
  for (int i = i0_; i <= i2_; i++)
    {
      // points_ starts at pair i0_, hence the shifted index.
      if (skip_outliers && points_[i - i0_].outlier)
        continue;
      double d = p[i].first;
      // w enters the sums squared, so a pair weighs as much as its spacing: 4 m gives w = 2 and
      // weight 4. This keeps densely placed pairs from dominating. The first pair borrows the
      // spacing to the next one, so two pairs are needed, and distances must not decrease or the
      // root is NaN.
      double w = i == i0_ ? std::sqrt (p[i0_ + 1].first - p[i0_].first)
                          : std::sqrt (d - p[i - 1].first);
      double phi[3] = {0.0, 0.0, 0.0};
      if (i <= i1_)
        {
          phi[0] = (D1 - d) * w / L1_;
          phi[1] = (d - D0) * w / L1_;
        }
      else
        {
          phi[1] = (D2 - d) * w / L2_;
          phi[2] = (d - D1) * w / L2_;
        }
      for (int j = 0; j < 3; j++)
        {
          for (int k = 0; k < 3; k++)
            n[j][k] += phi[j] * phi[k];
          r[j] += phi[j] * w * p[i].second;
        }
    }
  double x[3];
  if (i1_ < i2_)
    Solve3 (n, r, x);
  else
    Solve2 (n, r, x);
  return Knots {x[0], x[1], x[2]};
}

void
CChannelLevelEstimator::RobustScale ()
{
  /* The value of each record: the first record's residual counts at half
   * its size.  A stable sort keeps equal values in record order. */
  values_.clear ();
  for (size_t k = 0; k < points_.size (); k++)
    values_.push_back (std::fabs (points_[k].residual) / (k == 0 ? 2.0 : 1.0));
  ordered_.assign (values_.begin (), values_.end ());
  std::stable_sort (ordered_.begin (), ordered_.end ());
  // For an even number this is the upper of the two middle values: index 2 of 4.
  double med = ordered_[ordered_.size () / 2];
  double weight = 0.2;
  // Weights 1, 1/2 and 1/3 make a plain mean of the first three medians; after that each new one
  // counts 0.2.
  if (scale_count_ < 3)
    weight = 1.0 / ++scale_count_;
  residual_scale_ += weight * (med - residual_scale_);
  // The floor keeps a very good fit from discarding harmless pairs: scale 0.2 gives 0.5, but scale
  // 0.05 gives 0.25 instead of 0.125.
  double limit = std::max (2.5 * residual_scale_, 0.25);
  for (size_t k = 0; k < points_.size (); k++)
    points_[k].outlier = values_[k] > limit;
}

void
CChannelLevelEstimator::Update (double t, const RangeForVaru &range,
                                const BottomProfile &profile,
                                AutoModeChannelData &out)
{
  const double range_min = range.range_min;
  const double range_max = range.range_max;

  /* Gate: a range far from the filtered one within 2 s is rejected. */
  if (update_count_ > kGateUpdates && t < last_time_ + kGateSeconds)
    {
      // With near 40 and far 60 the range may move by 5; a narrow span still allows 2.
      double g = std::max (0.25 * (far_ - near_), 2.0);
      if (std::fabs (range_min - near_) > g || std::fabs (range_max - far_) > g)
        {
          // Lowering the count lets a lasting change through: from 13, three rejections bring it
          // to 10 and the gate opens. last_time_ is not advanced, so waiting 2 s after the last
          // accepted range opens it too.
          update_count_--;
          Reject (out);
          return;
        }
    }

  last_time_ = t;
  update_count_++;
  // The filters take the range before the profile is checked, so an update rejected below still
  // shifts them.
  near_ = min_filter_.Push (range_min);
  far_ = max_filter_.Push (range_max);
  // With near 40 and far 60, a last of 30 becomes 40.5. If far is less than 0.5 beyond near, far
  // wins.
  middle_ = std::min (std::max ((double) range.last, near_ + 0.5), far_);

  const auto &p = profile.profile;
  if (p.size () < 2)
    {
      Reject (out);
      return;
    }
  int scan = 0;
  i0_ = NearestKnot (profile, scan, near_);
  i1_ = NearestKnot (profile, scan, middle_);
  i2_ = NearestKnot (profile, scan, far_);
  // Near and middle must not share a pair while another follows, or the first segment would have
  // no length.
  if (i0_ == i1_ && i1_ < i2_)
    i1_++;
  // All three knots on one pair leave no line to fit.
  if (i2_ - i0_ + 1 < 2)
    {
      Reject (out);
      return;
    }
  // The lower bound of 0.1 prevents division by zero, as when middle and far share a pair.
  L1_ = std::max (p[i1_].first - p[i0_].first, 0.1);
  L2_ = std::max (p[i2_].first - p[i1_].first, 0.1);

  /* Pass 1 over every pair, the robust scale of its residuals, pass 2
   * without the outliers. */
  points_.clear ();
  for (int i = i0_; i <= i2_; i++)
    points_.push_back (Point {p[i].first, 0.0, false});
  first_ = Fit (profile, false);
  // Residuals need the first fit, and RobustScale needs the residuals, so this order is fixed.
  for (int i = i0_; i <= i2_; i++)
    points_[i - i0_].residual = p[i].second - Model (first_, p[i].first);
  RobustScale ();
  second_ = Fit (profile, true);
  for (int i = i0_; i <= i2_; i++)
    if (!points_[i - i0_].outlier)
      points_[i - i0_].residual = p[i].second - Model (second_, p[i].first);
  double s1 = (second_.b - second_.a) / L1_;
  double s2 = (second_.c - second_.b) / L2_;

  /* Slopes: a running mean over the first 20 updates, then steps of 0.01. */
  if (slope_count_ < kSlopeMeanSteps)
    {
      // Raised before the division, so the first update takes the slope as it is.
      slope_count_++;
      near_slope_ += (s1 - near_slope_) / slope_count_;
      far_slope_ += (s2 - far_slope_) / slope_count_;
    }
  else
    {
      // The bracket is the sign of the difference: from -0.30 towards -0.50 gives -0.31, and equal
      // values give no step. One bad fit can thus shift a slope by 0.01 at most.
      auto toward = [] (double from, double to) {
        return from + kSlopeStep * (double) ((to > from) - (to < from));
      };
      near_slope_ = toward (near_slope_, s1);
      far_slope_ = toward (far_slope_, s2);
    }

  out_distances_[0] = near_;
  out_distances_[1] = middle_;
  out_distances_[2] = far_;
  out_levels_[0] = second_.a;
  out_levels_[1] = second_.b;
  out_levels_[2] = second_.c;

  /* Noise and the recommended distance. */
  if (profile.noise_time > 0.0)
    {
      // The detector's initial noise time is negative, so this branch waits for a usable noise
      // string.
      noise_level_ = profile.noise_level;
      noise_known_ = 1;
      double edge = noise_level_ + 0.5;
      // The level must fall with distance, and faster in the far segment: slopes -0.2 and -0.35
      // pass, since -0.3 > -0.35. A smaller increase is enough when the profile reaches past 4/3
      // of far, beyond 80 for far 60.
      if (range.quality != 0 && out_levels_[1] > edge && near_slope_ < 0.0
          && (1.5 * near_slope_ > far_slope_
              || (0.75 * p.back ().first > far_ && near_slope_ > far_slope_)))
        {
          recommendation_ = 1;
          // Far is recommended if its level still clears the noise by 0.5, otherwise middle, which
          // has passed that test already.
          recommended_distance_ = out_levels_[2] > edge ? far_ : middle_;
        }
      else
        {
          recommendation_ = 0;
          recommended_distance_ = 0.0;
        }
    }
  else
    {
      noise_level_ = 0.0;
      noise_known_ = 0;
      recommendation_ = 0;
    }

  // Clears the whole record first, so that fields not set below read 0.
  std::memset (&out, 0, sizeof out);
  out.state = 3;
  out.near_distance = (float) out_distances_[0];
  out.middle_distance = (float) out_distances_[1];
  out.far_distance = (float) out_distances_[2];
  out.near_level = (float) out_levels_[0];
  out.middle_level = (float) out_levels_[1];
  out.far_level = (float) out_levels_[2];
  out.noise_level = (float) noise_level_;
  out.recommendation = recommendation_;
  out.near_slope = (float) near_slope_;
  out.far_slope = (float) far_slope_;
  out.noise_known = noise_known_;
  out.recommended_distance = (float) recommended_distance_;
}
