/*
 * Keeps two fading least-squares lines of level against distance, one through the near and middle
 * points of each estimate and one through the middle and far points. Update adds the new points to
 * the running sums, solves both lines, and writes a polyline of two or three points back into the
 * record it read. Sums, counts and fitted lines carry over between calls until Reset, so the
 * result depends on the order of the estimates.
 */
#include "channel-level-statistics.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kForget = 0.95;
constexpr double kMinSegment = 1.0;   /* m */
constexpr double kMinDet = 1e-9;

} // namespace

CChannelLevelStatistics::CChannelLevelStatistics ()
  : line_distances_ (3), line_levels_ (3)
{
  Reset ();
}

void
CChannelLevelStatistics::Reset ()
{
  near_ = far_ = Segment {0.0, 0.0, 0.0, 0.0};
  near_Sy_ = near_Sxy_ = far_Sy_ = far_Sxy_ = 0.0;
  near_count_ = far_count_ = 0;
  near_intercept_ = near_slope_ = far_intercept_ = far_slope_ = 0.0;
}

void
CChannelLevelStatistics::Add (Segment &s, double &Sy, double &Sxy, double xa,
                              double ya, double xb, double yb)
{
  // Each call brings two points while older weight fades, so S0 runs 2, 3.9, 5.705 and tends to 2
  // / (1 - 0.95) = 40.
  s.S0 = kForget * s.S0 + 2.0;
  s.Sx = kForget * s.Sx + xa + xb;
  s.Sx_copy = s.Sx;
  s.Sxx = kForget * s.Sxx + xa * xa + xb * xb;
  Sy = kForget * Sy + ya + yb;
  Sxy = kForget * Sxy + ya * xa + yb * xb;
}

void
CChannelLevelStatistics::Line (const Segment &s, double Sy, double Sxy,
                               double &intercept, double &slope)
{
  double det = s.S0 * s.Sxx - s.Sx * s.Sx;
  // When the points nearly share one distance the determinant vanishes, and the previous intercept
  // and slope stay in force.
  if (std::fabs (det) > kMinDet)
    {
      intercept = (s.Sxx * Sy - s.Sx * Sxy) / det;
      slope = (s.S0 * Sxy - s.Sx * Sy) / det;
    }
}

void
CChannelLevelStatistics::Update (AutoModeChannelData &out)
{
  double x0 = out.near_distance, x1 = out.middle_distance, x2 = out.far_distance;
  double y0 = out.near_level, y1 = out.middle_level, y2 = out.far_level;

  // A pair that is not more than 1 m apart, or is out of order, is skipped, and the old sums then
  // do not fade either.
  if (x0 + kMinSegment < x1)
    {
      Add (near_, near_Sy_, near_Sxy_, x0, y0, x1, y1);
      near_count_++;
    }
  if (x1 + kMinSegment < x2)
    {
      Add (far_, far_Sy_, far_Sxy_, x1, y1, x2, y2);
      far_count_++;
    }
  if (near_count_ > 0)
    Line (near_, near_Sy_, near_Sxy_, near_intercept_, near_slope_);
  if (far_count_ > 0)
    Line (far_, far_Sy_, far_Sxy_, far_intercept_, far_slope_);

  if (near_count_ > 0)
    {
      auto near_line = [this] (double x) { return near_intercept_ + near_slope_ * x; };
      bool broken = false;
      if (far_count_ > 0
          && std::fabs (near_slope_ - far_slope_)
             >= std::max (0.001, 0.1 * std::fabs (near_slope_)))
        {
          // The slope test above keeps this divisor at 0.001 or more in size. Near 10 - 2x and far
          // 4 - 0.5x give xb = -6 / -1.5 = 4, with level 2 on both lines.
          double xb = (far_intercept_ - near_intercept_) / (near_slope_ - far_slope_);
          if (x0 < xb && xb < x2)
            {
              line_distances_.Resize (3);
              line_levels_.Resize (3);
              line_distances_[0] = x0;
              line_distances_[1] = xb;
              line_distances_[2] = x2;
              line_levels_[0] = near_line (x0);
              line_levels_[1] = near_line (xb);
              line_levels_[2] = far_intercept_ + far_slope_ * x2;
              broken = true;
            }
        }
      if (!broken)
        {
          line_distances_.Resize (2);
          line_levels_.Resize (2);
          line_distances_[0] = x0;
          line_distances_[1] = x2;
          line_levels_[0] = near_line (x0);
          line_levels_[1] = near_line (x2);
        }
    }

  /* Two points: the third field repeats the second. */
  for (int k = 0; k < 3; k++)
    {
      out.line_distances[k] = (float) line_distances_.At (k);
      out.line_levels[k] = (float) line_levels_.At (k);
    }
  out.line_count = near_count_;
}
