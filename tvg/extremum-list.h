/* Ordered list of the local minima and maxima of a sampled curve. */
#pragma once

#include <cstdint>
#include <vector>

#include "pooled-array.h"

/* Kinds of an extremum record: bit 16 marks a minimum, bit 32 a maximum. */
enum ExtremumKind : int32_t
{
  EXTREMUM_STRICT_MIN = 17,
  EXTREMUM_GLOBAL_MIN = 18,
  EXTREMUM_FLAT_MIN = 19,
  EXTREMUM_LAST_LEVEL_MIN = 20,
  EXTREMUM_STRICT_MAX = 33,
  EXTREMUM_GLOBAL_MAX = 34,
  EXTREMUM_FLAT_MAX = 35,
  EXTREMUM_LAST_LEVEL_MAX = 36,
};

struct ExtremumPoint
{
  int32_t kind;
  double x;
  double y;
  int32_t index;
};

using ExtremumList = std::vector<ExtremumPoint>;

/* Window tests over the neighbours i-k and i+k, k = 1..w, that lie inside
 * the array.  An index outside the array gives false, a half-width below 1
 * gives true. */
bool IsLocalMin (const CPooledArray<double> &y, int i, int w);
bool IsStrictLocalMin (const CPooledArray<double> &y, int i, int w);
bool IsLocalMax (const CPooledArray<double> &y, int i, int w);
bool IsStrictLocalMax (const CPooledArray<double> &y, int i, int w);

/* Merges neighbouring records of the same kind; the first and the last
 * record always stay. */
void MergeExtrema (ExtremumList &list);

/* Fills list with the extrema of y(x), both end points included, and gives
 * the positions in the list of the global minimum and maximum records.
 * False (list emptied, outputs untouched) when x and y differ in length or
 * hold fewer than 2 values. */
bool FindExtrema (const CPooledArray<double> &x,
                  const CPooledArray<double> &y,
                  int w,
                  ExtremumList &list,
                  int &minimum,
                  int &maximum);
