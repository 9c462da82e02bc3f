#include <gtest/gtest.h>

#include "sliding-order-statistic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

namespace {

/* The statistic by sorting a copy of the window. */
double
Naive (const std::deque<double> &window, int N, int k)
{
  std::vector<double> sorted (window.begin (), window.end ());
  std::sort (sorted.begin (), sorted.end ());
  int fill = (int) sorted.size ();
  int r = fill < N ? (int) ((double) k / N * fill + 0.5) : k;
  return sorted[(size_t) std::min (r, fill - 1)];
}

} // namespace

TEST (SlidingOrderStatistic, MatchesANaiveSort)
{
  const struct { int N, k; } configs[] = {
    { 5, 2 }, { 11, 5 }, { 1, 0 }, { 2, 1 }, { 7, 0 }, { 7, 6 }, { 7, 7 }, { 64, 16 },
  };
  uint32_t x = 12345;
  for (const auto &c : configs)
    {
      CSlidingOrderStatistic statistic;
      statistic.Configure (c.N, c.k);
      std::deque<double> window;
      for (int i = 0; i < 500; i++)
        {
          x = x * 1103515245u + 12345u;
          /* Few distinct values, so that ties are common. */
          double value = (double) ((x >> 16) % 13) - 6.0;
          window.push_back (value);
          if ((int) window.size () > c.N)
            window.pop_front ();
          ASSERT_EQ (statistic.Push (value), Naive (window, c.N, c.k))
              << "N " << c.N << " k " << c.k << " push " << i;
        }
    }
}

TEST (SlidingOrderStatistic, LongRunsWithTiesAndReconfigurationMatchANaiveSort)
{
  /* The window sizes of the level smoothing, over long runs of few distinct
   * values and of smooth values, configured again midway. */
  uint32_t x = 987654321u;
  for (int N : { 5, 11 })
    for (int kind = 0; kind < 2; kind++)
      {
        CSlidingOrderStatistic statistic;
        std::deque<double> window;
        int k = N / 2;
        statistic.Configure (N, k);
        for (int i = 0; i < 20000; i++)
          {
            if (i == 10000)
              {
                k = N - 1;
                statistic.Configure (N, k);
                window.clear ();
              }
            x = x * 1103515245u + 12345u;
            double value = kind == 0 ? (double) ((x >> 16) % 4)
                                     : 100.0 * std::sin (i * 0.01) + (double) ((x >> 16) % 7);
            window.push_back (value);
            if ((int) window.size () > N)
              window.pop_front ();
            ASSERT_EQ (statistic.Push (value), Naive (window, N, k))
                << "N " << N << " kind " << kind << " push " << i;
          }
      }
}

TEST (SlidingOrderStatistic, RunningMedianAndReconfiguration)
{
  CSlidingOrderStatistic median;   /* 5 and 2 at construction */
  const double in[] = { 5, 1, 4, 2, 3, 100, -100, 7 };
  const double out[] = { 5, 5, 4, 4, 3, 3, 3, 3 };   /* rank follows the fill */
  for (size_t i = 0; i < 8; i++)
    EXPECT_EQ (median.Push (in[i]), out[i]) << i;

  median.Configure (3, -4);   /* rank clamped to 0: running minimum */
  EXPECT_EQ (median.Push (9), 9);
  EXPECT_EQ (median.Push (4), 4);
  EXPECT_EQ (median.Push (6), 4);
  EXPECT_EQ (median.Push (8), 4);
  EXPECT_EQ (median.Push (7), 6);

  median.Configure (0, 0);   /* a window of at least one value */
  EXPECT_EQ (median.Push (2), 2);
  EXPECT_EQ (median.Push (3), 3);
}
