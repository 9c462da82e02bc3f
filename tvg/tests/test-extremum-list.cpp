#include <gtest/gtest.h>

#include "extremum-list.h"

#include <vector>

namespace {

CPooledArray<double>
Array (const std::vector<double> &values)
{
  CPooledArray<double> a (static_cast<int> (values.size ()));
  for (size_t i = 0; i < values.size (); i++)
    a[static_cast<int> (i)] = values[i];
  return a;
}

CPooledArray<double>
Axis (size_t n)
{
  std::vector<double> x (n);
  for (size_t i = 0; i < n; i++)
    x[i] = 0.5 * static_cast<double> (i);
  return Array (x);
}

struct Expected
{
  int32_t kind;
  int32_t index;
};

struct ExtremaCase
{
  const char *name;
  std::vector<double> y;
  int half_width;
  std::vector<Expected> records;
  int minimum;
  int maximum;
};

/* The merge as a walk over neighbouring pairs from the end, removing one
 * record of each pair of equal kinds in place. */
void
MergeByErasing (ExtremumList &list)
{
  const int count = static_cast<int> (list.size ());
  for (int i = count - 2; i >= 1; i--)
    {
      if (list[i].kind != list[i + 1].kind)
        continue;
      int remove;
      if (i == count - 2)
        remove = i;
      else if (list[i].kind & 16)
        remove = list[i + 1].y > list[i].y ? i + 1 : i;
      else
        remove = list[i].y > list[i + 1].y ? i + 1 : i;
      list.erase (list.begin () + remove);
    }
}

} // namespace

TEST (ExtremumList, ListsOfHandWorkedCurves)
{
  const ExtremaCase cases[] = {
    /* Rising: only the end points, marked global minimum and maximum. */
    { "rising", { 1, 2, 3, 4, 5 }, 1, { { 18, 0 }, { 34, 4 } }, 0, 1 },
    /* Constant: flat minima merged down to the one before the last point;
     * the first point is both global records and ends as 34. */
    { "constant", { 2, 2, 2, 2, 2 }, 1, { { 34, 0 }, { 19, 3 }, { 20, 4 } }, 0, 0 },
    /* Mixed: two equal flat maxima merge into the later one. */
    { "mixed", { 3, 1, 2, 2, 0, 4 }, 1,
      { { 33, 0 }, { 17, 1 }, { 35, 3 }, { 18, 4 }, { 34, 5 } }, 3, 4 },
    /* The last two records of one kind: the earlier goes, the last point
     * stays. */
    { "last pair", { 4, 3, 1, 2, 1.5, 0 }, 2, { { 34, 0 }, { 18, 5 } }, 1, 0 },
    /* Equal neighbouring maxima (global): the later one stays and carries
     * the global mark although the first occurrence was merged away. */
    { "equal maxima", { 0, 5, 4, 5, 0 }, 2, { { 18, 0 }, { 34, 3 }, { 17, 4 } }, 0, 1 },
    /* Equal neighbouring minima (global), likewise. */
    { "equal minima", { 5, 0, 1, 0, 5 }, 2, { { 34, 0 }, { 18, 3 }, { 33, 4 } }, 1, 0 },
  };

  for (const ExtremaCase &c : cases)
    {
      SCOPED_TRACE (c.name);
      const CPooledArray<double> x = Axis (c.y.size ());
      const CPooledArray<double> y = Array (c.y);
      ExtremumList list;
      int minimum = -7;
      int maximum = -7;
      ASSERT_TRUE (FindExtrema (x, y, c.half_width, list, minimum, maximum));
      ASSERT_EQ (list.size (), c.records.size ());
      for (size_t p = 0; p < list.size (); p++)
        {
          EXPECT_EQ (list[p].kind, c.records[p].kind) << "record " << p;
          EXPECT_EQ (list[p].index, c.records[p].index) << "record " << p;
          EXPECT_EQ (list[p].x, x[list[p].index]);
          EXPECT_EQ (list[p].y, y[list[p].index]);
        }
      EXPECT_EQ (minimum, c.minimum);
      EXPECT_EQ (maximum, c.maximum);
    }
}

TEST (ExtremumList, GlobalPositionsAlwaysNameRecordsOfTheExtremeValues)
{
  /* Plateaus of equal values at many places: whatever merges, the two
   * outputs are positions in the list, of its lowest and highest records. */
  uint32_t seed = 12345;
  for (int round = 0; round < 200; round++)
    {
      std::vector<double> values (5 + round % 40);
      for (double &v : values)
        {
          seed = seed * 1664525u + 1013904223u;
          v = static_cast<double> ((seed >> 16) % 4);
        }
      const CPooledArray<double> y = Array (values);
      const CPooledArray<double> x = Axis (values.size ());
      ExtremumList list;
      int minimum = -1;
      int maximum = -1;
      ASSERT_TRUE (FindExtrema (x, y, 1 + round % 4, list, minimum, maximum));
      ASSERT_GE (minimum, 0);
      ASSERT_LT (minimum, static_cast<int> (list.size ()));
      ASSERT_GE (maximum, 0);
      ASSERT_LT (maximum, static_cast<int> (list.size ()));
      double lowest = list[0].y;
      double highest = list[0].y;
      for (const ExtremumPoint &e : list)
        {
          lowest = std::min (lowest, e.y);
          highest = std::max (highest, e.y);
        }
      EXPECT_EQ (list[maximum].y, highest);
      EXPECT_EQ (list[maximum].kind, EXTREMUM_GLOBAL_MAX);
      if (minimum != maximum)
        {
          EXPECT_EQ (list[minimum].y, lowest);
          EXPECT_EQ (list[minimum].kind, EXTREMUM_GLOBAL_MIN);
        }
      EXPECT_EQ (list.front ().index, 0);
      EXPECT_EQ (list.back ().index, static_cast<int> (values.size ()) - 1);
    }
}

TEST (ExtremumList, MergeMatchesThePairwiseWalk)
{
  uint32_t seed = 777;
  for (int round = 0; round < 300; round++)
    {
      ExtremumList list (static_cast<size_t> (round % 30));
      const int32_t kinds[] = { 17, 19, 33, 35 };
      for (size_t p = 0; p < list.size (); p++)
        {
          seed = seed * 1664525u + 1013904223u;
          list[p] = { kinds[(seed >> 8) % 4], 0.5 * static_cast<double> (p),
                      static_cast<double> ((seed >> 16) % 3), static_cast<int32_t> (p) };
        }
      ExtremumList expected = list;
      MergeByErasing (expected);
      MergeExtrema (list);
      ASSERT_EQ (list.size (), expected.size ()) << "round " << round;
      for (size_t p = 0; p < list.size (); p++)
        EXPECT_EQ (list[p].index, expected[p].index) << "round " << round << " record " << p;
    }
}

TEST (ExtremumList, RefusesMismatchedOrTooShortCurves)
{
  ExtremumList list = { { 17, 0.0, 0.0, 0 } };
  int minimum = 42;
  int maximum = 43;
  EXPECT_FALSE (FindExtrema (Axis (3), Array ({ 1, 2 }), 1, list, minimum, maximum));
  EXPECT_TRUE (list.empty ());
  list.push_back ({ 17, 0.0, 0.0, 0 });
  EXPECT_FALSE (FindExtrema (Axis (1), Array ({ 1 }), 1, list, minimum, maximum));
  EXPECT_TRUE (list.empty ());
  EXPECT_FALSE (FindExtrema (Axis (0), Array ({}), 1, list, minimum, maximum));
  EXPECT_EQ (minimum, 42);
  EXPECT_EQ (maximum, 43);
}

TEST (ExtremumList, WindowTests)
{
  const CPooledArray<double> y = Array ({ 3, 1, 1, 2, 5 });
  struct Case { int i; int w; bool min, strict_min, max, strict_max; };
  const Case cases[] = {
    { 1, 1, true, false, false, false },  /* equal neighbour */
    { 0, 1, false, false, true, true },   /* only the right neighbour */
    { 4, 2, false, false, true, true },
    { 3, 1, false, false, false, false },
    { 2, 2, true, false, false, false },
    { -1, 1, false, false, false, false }, /* outside */
    { 5, 1, false, false, false, false },
    { 3, 0, true, true, true, true },      /* no window */
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (testing::Message () << "i " << c.i << " w " << c.w);
      EXPECT_EQ (IsLocalMin (y, c.i, c.w), c.min);
      EXPECT_EQ (IsStrictLocalMin (y, c.i, c.w), c.strict_min);
      EXPECT_EQ (IsLocalMax (y, c.i, c.w), c.max);
      EXPECT_EQ (IsStrictLocalMax (y, c.i, c.w), c.strict_max);
    }
}
