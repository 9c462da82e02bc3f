#ifndef TVG_CHANNEL_LEVEL_STATISTICS_H
#define TVG_CHANNEL_LEVEL_STATISTICS_H

/* Long-term straight-line model of one receive channel's echo level: the
 * near and far segments of every estimate, each fitted by least squares
 * with forgetting factor 0.95, and the polyline where the two lines meet. */

#include "nauvix-varu-records.h"
#include "pooled-array.h"

class CChannelLevelStatistics
{
public:
  CChannelLevelStatistics ();

  /* Sums, counts, intercepts and slopes to 0; the polyline stays. */
  void Reset ();

  /* Takes the three distances and levels of `out` (fields 3 to 8) and fills
   * its polyline fields and long-term count (fields 15 to 21). */
  void Update (AutoModeChannelData &out);

private:
  struct Segment
  {
    double S0, Sx, Sx_copy, Sxx;
  };

  static void Add (Segment &s, double &Sy, double &Sxy, double xa, double ya,
                   double xb, double yb);
  static void Line (const Segment &s, double Sy, double Sxy, double &intercept,
                    double &slope);

  Segment near_;
  Segment far_;
  double  near_Sy_, near_Sxy_;
  double  far_Sy_, far_Sxy_;
  int     near_count_;
  int     far_count_;
  double  near_intercept_, near_slope_;
  double  far_intercept_, far_slope_;
  CPooledArray<double> line_distances_;
  CPooledArray<double> line_levels_;
};

#endif /* TVG_CHANNEL_LEVEL_STATISTICS_H */
