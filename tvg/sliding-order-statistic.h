#ifndef TVG_SLIDING_ORDER_STATISTIC_H
#define TVG_SLIDING_ORDER_STATISTIC_H

#include "pooled-array.h"

/* Running k-th smallest (0-based) of the last N values pushed.  While the
 * window fills, the rank follows the fill: trunc((k / N) * fill + 0.5). */
class CSlidingOrderStatistic
{
public:
  CSlidingOrderStatistic ();

  /* Window N (at least 1) and rank k (clamped to 0 .. N); empties it. */
  void   Configure (int N, int k);
  /* Adds a value and answers the statistic of the window. */
  double Push (double value);

private:
  int                  size_;
  int                  rank_;
  int                  fill_;
  int                  position_;
  CPooledArray<double> sorted_;  /* the window's values, ascending */
  CPooledArray<int>    order_;   /* ring position of each sorted value */
  CPooledArray<int>    slot_;    /* index in sorted_ of each ring position */
};

#endif /* TVG_SLIDING_ORDER_STATISTIC_H */
