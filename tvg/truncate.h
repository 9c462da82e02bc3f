#ifndef TVG_TRUNCATE_H
#define TVG_TRUNCATE_H

#include <cmath>
#include <limits>

/* trunc(v) as an int: toward zero, limited to the range of int, and 0 for a
 * value that is not a number, so that no conversion is undefined. */
inline int
TruncToInt (double v)
{
  if (std::isnan (v))
    return 0;
  if (v >= (double) std::numeric_limits<int>::max ())
    return std::numeric_limits<int>::max ();
  if (v <= (double) std::numeric_limits<int>::min ())
    return std::numeric_limits<int>::min ();
  return (int) v;
}

/* A 64-bit integer limited to the range of int. */
inline int
ClampToInt (long long v)
{
  if (v > std::numeric_limits<int>::max ())
    return std::numeric_limits<int>::max ();
  if (v < std::numeric_limits<int>::min ())
    return std::numeric_limits<int>::min ();
  return (int) v;
}

#endif /* TVG_TRUNCATE_H */
