#ifndef TVG_MAGNITUDE_H
#define TVG_MAGNITUDE_H

#include <cmath>

/* |(x, y)| for the sample magnitudes of the library (converter counts and
 * their correlations, far from overflow and underflow): sqrt(x^2 + y^2),
 * several times faster than std::hypot and, for whole numbers, the same
 * correctly rounded value. */
inline double
Magnitude (double x, double y)
{
  return std::sqrt (x * x + y * y);
}

#endif /* TVG_MAGNITUDE_H */
