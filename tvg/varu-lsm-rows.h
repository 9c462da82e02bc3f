#ifndef TVG_VARU_LSM_ROWS_H
#define TVG_VARU_LSM_ROWS_H

/* Row operations of the gain channel and its fits. */

#include "pooled-array.h"

#include <algorithm>
#include <cmath>

/* out[i] = ln(in[i]); out takes the length of in (and may be in). */
inline void
LogOf (const CPooledArray<double> &in, CPooledArray<double> &out)
{
  if (&out != &in)
    out.Resize (in.Size ());
  for (int i = 0; i < in.Size (); i++)
    out[i] = std::log (in[i]);
}

inline void
Fill (CPooledArray<double> &row, double value)
{
  std::fill (row.Data (), row.Data () + row.Size (), value);
}

/* a[i] = wa * a[i] + wb * b[i] over the shorter length. */
inline void
WeightedSum (CPooledArray<double> &a, double wa, const CPooledArray<double> &b, double wb)
{
  const int n = std::min (a.Size (), b.Size ());
  for (int i = 0; i < n; i++)
    a[i] = wa * a[i] + wb * b[i];
}

/* ln of amplitude over applied gain with the floors of the fits: amplitude
 * 1.0, gain 0.1. */
inline double
LogRatio (const CPooledArray<double> &A, const CPooledArray<double> &G, int i)
{
  return std::log (std::max (A.At (i), 1.0) / std::max (G.At (i), 0.1));
}

#endif /* TVG_VARU_LSM_ROWS_H */
