#ifndef TVG_CHANNEL_LEVEL_ESTIMATOR_H
#define TVG_CHANNEL_LEVEL_ESTIMATOR_H

/* How the echo level of one receive channel falls off with distance: from
 * each accepted bottom range and fitted level profile, a three-knot level
 * line (near, middle and far distance) fitted robustly, smoothed slopes of
 * its two segments, the noise level and the distance up to which the echo
 * stays above the noise. */

#include "nauvix-varu-records.h"
#include "sliding-order-statistic.h"
#include "tvg-records.h"

#include <vector>

struct BottomProfile;

class CChannelLevelEstimator
{
public:
  CChannelLevelEstimator ();

  /* Back to the initial state: filters emptied, update count 0, last
   * accepted time -1000 s, residual scale, slopes and their counts 0, noise
   * not known.  Distances, levels and the recommended distance stay. */
  void Reset ();

  /* One update at time t (s): fills `out` with state 3 and the estimate, or
   * clears it (all 0) with state -1 when the range is rejected or the
   * profile too short.  The channel and fields 15 to 21 are left 0. */
  void Update (double t, const RangeForVaru &range, const BottomProfile &profile,
               AutoModeChannelData &out);

private:
  struct Point
  {
    double distance;
    double residual;
    bool   outlier;
  };

  struct Knots
  {
    double a, b, c;     /* levels at the near, middle and far knot */
  };

  void  Reject (AutoModeChannelData &out);
  Knots Fit (const BottomProfile &profile, bool skip_outliers) const;
  double Model (const Knots &k, double d) const;
  void  RobustScale ();

  CSlidingOrderStatistic min_filter_;
  CSlidingOrderStatistic max_filter_;
  double near_;
  double far_;
  double middle_;
  Knots  first_;
  Knots  second_;
  std::vector<Point> points_;
  std::vector<double> values_;    /* work rows of the robust scale */
  std::vector<double> ordered_;
  int    update_count_;
  double last_time_;
  double residual_scale_;
  int    scale_count_;
  double out_distances_[3];
  double out_levels_[3];
  double noise_level_;
  int    recommendation_;
  double near_slope_;
  double far_slope_;
  int    noise_known_;
  double recommended_distance_;
  int    slope_count_;

  /* The knots of the current update: pair indices and distances. */
  int    i0_, i1_, i2_;
  double L1_, L2_;
};

#endif /* TVG_CHANNEL_LEVEL_ESTIMATOR_H */
