/* Ordered list of the local minima and maxima of a sampled curve. */
#include "extremum-list.h"

#include <algorithm>

namespace {

enum class Neighbours { NONE_SMALLER, ALL_GREATER, NONE_GREATER, ALL_SMALLER };

bool
TestWindow (const CPooledArray<double> &y, int i, int w, Neighbours test)
{
  const int n = y.Size ();
  if (i < 0 || i >= n)
    return false;
  const double v = y.At (i);
  for (int k = 1; k <= w; k++)
    {
      for (int j : {i - k, i + k})
        {
          if (j < 0 || j >= n)
            continue;
          const double u = y.At (j);
          switch (test)
            {
            case Neighbours::NONE_SMALLER:
              if (u < v)
                return false;
              break;
            case Neighbours::ALL_GREATER:
              if (!(u > v))
                return false;
              break;
            case Neighbours::NONE_GREATER:
              if (u > v)
                return false;
              break;
            case Neighbours::ALL_SMALLER:
              if (!(u < v))
                return false;
              break;
            }
        }
    }
  return true;
}

bool
IsMinimumKind (int32_t kind)
{
  return (kind & 16) != 0;
}

/* Position of the first record at sample index, or -1. */
int
FindIndex (const ExtremumList &list, int index)
{
  for (size_t p = 0; p < list.size (); p++)
    if (list[p].index == index)
      return static_cast<int> (p);
  return -1;
}

/* Position of the lowest (sign 1) or highest (sign -1) record, the first one
 * on ties. */
int
FindExtremeValue (const ExtremumList &list, double sign)
{
  int best = 0;
  for (size_t p = 1; p < list.size (); p++)
    if (sign * list[p].y < sign * list[best].y)
      best = static_cast<int> (p);
  return best;
}

} // namespace

bool
IsLocalMin (const CPooledArray<double> &y, int i, int w)
{
  return TestWindow (y, i, w, Neighbours::NONE_SMALLER);
}

bool
IsStrictLocalMin (const CPooledArray<double> &y, int i, int w)
{
  return TestWindow (y, i, w, Neighbours::ALL_GREATER);
}

bool
IsLocalMax (const CPooledArray<double> &y, int i, int w)
{
  return TestWindow (y, i, w, Neighbours::NONE_GREATER);
}

bool
IsStrictLocalMax (const CPooledArray<double> &y, int i, int w)
{
  return TestWindow (y, i, w, Neighbours::ALL_SMALLER);
}

void
MergeExtrema (ExtremumList &list)
{
  /* The pairs are walked from the end; record i is compared with the record
   * that follows it after the removals so far.  The survivors are gathered
   * at the end of the list (position w holds the follower of record i), so
   * that the walk stays linear. */
  const int count = static_cast<int> (list.size ());
  if (count < 3)
    return;
  int w = count - 1;
  for (int i = count - 2; i >= 1; i--)
    {
      const ExtremumPoint a = list[i];
      const ExtremumPoint &b = list[w];
      if (a.kind != b.kind)
        {
          list[--w] = a;
          continue;
        }
      bool remove_earlier;
      if (i == count - 2)
        remove_earlier = true;
      else if (IsMinimumKind (a.kind))
        remove_earlier = !(b.y > a.y);
      else
        remove_earlier = !(a.y > b.y);
      if (!remove_earlier)
        list[w] = a;
    }
  list[--w] = list[0];
  std::move (list.begin () + w, list.end (), list.begin ());
  list.resize (static_cast<size_t> (count - w));
}

bool
FindExtrema (const CPooledArray<double> &x,
             const CPooledArray<double> &y,
             int w,
             ExtremumList &list,
             int &minimum,
             int &maximum)
{
  list.clear ();
  const int n = y.Size ();
  if (x.Size () != n || n < 2)
    return false;

  int min_index = 0;
  int max_index = 0;
  auto update_running = [&] (int i) {
    if (y.At (i) < y.At (min_index))
      min_index = i;
    else if (y.At (i) > y.At (max_index))
      max_index = i;
  };

  const double y0 = y.At (0);
  int32_t first_kind;
  if (y0 < y.At (1))
    first_kind = EXTREMUM_STRICT_MIN;
  else if (y0 == y.At (1))
    first_kind = EXTREMUM_FLAT_MIN;
  else
    first_kind = EXTREMUM_STRICT_MAX;
  list.push_back ({first_kind, x.At (0), y0, 0});

  for (int i = 1; i <= n - 2; i++)
    {
      int32_t kind;
      if (IsLocalMin (y, i, w))
        kind = IsStrictLocalMin (y, i, w) ? EXTREMUM_STRICT_MIN : EXTREMUM_FLAT_MIN;
      else if (IsLocalMax (y, i, w))
        kind = IsStrictLocalMax (y, i, w) ? EXTREMUM_STRICT_MAX : EXTREMUM_FLAT_MAX;
      else
        continue;

      const double yi = y.At (i);
      if (list.size () == 1)
        {
          if (yi > y0)
            list[0].kind = EXTREMUM_STRICT_MIN;
          else if (yi < y0)
            list[0].kind = EXTREMUM_STRICT_MAX;
          else
            list[0].kind = kind == EXTREMUM_FLAT_MAX ? EXTREMUM_FLAT_MAX : EXTREMUM_FLAT_MIN;
        }
      list.push_back ({kind, x.At (i), yi, i});
      update_running (i);
    }

  const int last = n - 1;
  const ExtremumPoint &prev = list.back ();
  const double yl = y.At (last);
  int32_t last_kind;
  if (yl > prev.y)
    last_kind = EXTREMUM_STRICT_MAX;
  else if (yl == prev.y)
    last_kind = prev.kind == EXTREMUM_FLAT_MAX ? EXTREMUM_LAST_LEVEL_MAX
                                               : EXTREMUM_LAST_LEVEL_MIN;
  else
    last_kind = EXTREMUM_STRICT_MIN;
  update_running (last);
  list.push_back ({last_kind, x.At (last), yl, last});

  MergeExtrema (list);

  /* The global extremum is the first occurrence of the extreme value, while
   * the merge keeps the later of two equal neighbours: when the record of
   * the first occurrence was merged away, the surviving record of the same
   * value is used. */
  int min_pos = FindIndex (list, min_index);
  if (min_pos < 0)
    min_pos = FindExtremeValue (list, 1.0);
  list[min_pos].kind = EXTREMUM_GLOBAL_MIN;
  minimum = min_pos;

  int max_pos = FindIndex (list, max_index);
  if (max_pos < 0)
    max_pos = FindExtremeValue (list, -1.0);
  list[max_pos].kind = EXTREMUM_GLOBAL_MAX;
  maximum = max_pos;
  return true;
}
