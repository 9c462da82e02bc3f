#include <gtest/gtest.h>

#include "level-profiles.h"
#include "segment-model.h"

#include <cmath>
#include <vector>

namespace {

LineProfile
Sampled (double (*f) (double), const std::vector<double> &xs)
{
  std::vector<std::pair<double, double>> points;
  for (double x : xs)
    points.emplace_back (x, f (x));
  return Polyline (points);
}

double
ConcaveTail (double x)
{
  return 3.0 + 0.05 * x - 0.004 * x * x;
}

double
ConvexTail (double x)
{
  return 3.0 - 0.2 * x + 0.004 * x * x;
}

double
Hyperbola (double x)
{
  return 20.0 / (x + 5.0);
}

} // namespace

TEST (SegmentModel, ChordAreasOfHandWorkedPolylines)
{
  const LineProfile tent = Polyline ({ { 0, 0 }, { 1, 1 }, { 2, 0 } });
  const LineProfile zigzag = Polyline ({ { 0, 0 }, { 1, 2 }, { 2, 0 }, { 3, 2 } });
  struct Case { const char *name; const LineProfile *p; int i0, i1; double level, area; };
  const Case cases[] = {
    { "tent under a level chord", &tent, 0, 2, 10.0, 1.0 },
    /* The chord ends at the level when that is below the end vertex. */
    { "chord capped by the level", &tent, 0, 2, -1.0, 2.0 },
    /* The chord y = 2x/3 crosses the middle segment at its midpoint: the two
     * parts on either side add as absolute values (1/3 each). */
    { "chord crossing a segment", &zigzag, 0, 3, 10.0, 2.0 },
    { "single segment on its own chord", &zigzag, 1, 2, 10.0, 0.0 },
    { "empty run", &zigzag, 2, 2, 10.0, 0.0 },
    { "reversed run", &zigzag, 3, 1, 10.0, 0.0 },
  };
  for (const Case &c : cases)
    EXPECT_NEAR (ChordArea (c.i0, c.i1, c.level, *c.p), c.area, 1e-12) << c.name;
}

TEST (SegmentModel, LeadLevelPenaltyLeavesOutTheLastTwoSegmentsAndAFirstFall)
{
  /* Level 2, scale 1: the rise through the level in segment 1 adds
   * (2 - 5/3)·0.5/2, the fall in segment 2 adds (2.25 - 2)·0.5/2; segments 3
   * and 4 lie just before the peak. */
  const LineProfile p = Polyline ({ { 0, 3 }, { 1, 1 }, { 2, 2.5 }, { 3, 0.5 }, { 4, 1 }, { 5, 4 } });
  const double expected = (2.0 - 5.0 / 3.0) * 0.5 / 2.0 + 0.25 * 0.5 / 2.0;
  /* near 0.5: the falling first segment starts before near and is skipped. */
  EXPECT_NEAR (LeadLevelPenalty (2.0, p, 5, 1.0, 0.5), expected, 1e-12);
  /* near -1: the first segment is walked, but its fall through the level is
   * ignored. */
  EXPECT_NEAR (LeadLevelPenalty (2.0, p, 5, 1.0, -1.0), expected, 1e-12);

  /* Stretches above the level weigh squared beyond 1. */
  const LineProfile high = Polyline ({ { 0, 3 }, { 1, 4 }, { 2, 4 }, { 3, 0 }, { 4, 0 }, { 5, 5 } });
  EXPECT_NEAR (LeadLevelPenalty (1.0, high, 5, 1.0, -1.0),
               6.25 / 2.0 + 9.0 / 2.0 + 0.75 * 9.0 / 2.0, 1e-12);
  /* A peak too near the start has no segments to weigh. */
  EXPECT_EQ (LeadLevelPenalty (1.0, high, 2, 1.0, -1.0), 0.0);
}

TEST (SegmentModel, EchoModelThroughBothEndsRecoversAParabola)
{
  const LineProfile p = Sampled (ConcaveTail, { 0, 1, 2.5, 4, 7, 10 });
  SegmentModel m;
  m.i0 = 0;
  m.i1 = 5;
  FitEchoModel (m, p);
  EXPECT_EQ (m.kind, SEGMENT_MODEL_PARABOLA);
  EXPECT_NEAR (m.c0, 3.0, 1e-12);
  EXPECT_NEAR (m.c1, 0.05, 1e-12);
  EXPECT_NEAR (m.c2, -0.004, 1e-12);
}

TEST (SegmentModel, SingleSegmentTakesItsOwnLine)
{
  const LineProfile p = Polyline ({ { 0, 1 }, { 2, 2 }, { 5, 0.5 } });
  SegmentModel m;
  m.misfit_weight = 1.0;
  FitTailModel (m, 2.0, 1, 2, p);
  EXPECT_EQ (m.kind, SEGMENT_MODEL_PARABOLA);
  EXPECT_EQ (m.c2, 0.0);
  EXPECT_DOUBLE_EQ (m.c1, -0.5);
  EXPECT_DOUBLE_EQ (m.c0, 3.0);
  EXPECT_EQ (m.start, 2.0);
  EXPECT_EQ (m.length, 3.0);
  ASSERT_EQ (m.areas.Size (), 2);
  EXPECT_NEAR (m.areas[0], 0.0, 1e-12);
  EXPECT_NEAR (m.areas[1], 0.0, 1e-12);
  EXPECT_NEAR (m.score, 3.0 * 2.0, 1e-12);
}

TEST (SegmentModel, HyperbolaOfTheBestDecayRatio)
{
  /* 20/(x + 5) from 10 to 40 m: the decay ratio 3 puts the curve through
   * every vertex. */
  const LineProfile p = Sampled (Hyperbola, { 10, 15, 20, 30, 40 });
  SegmentModel m;
  m.i0 = 0;
  m.i1 = 4;
  m.misfit_weight = 1.0;
  FitHyperbolaModel (m, p);
  EXPECT_EQ (m.kind, SEGMENT_MODEL_HYPERBOLA);
  EXPECT_DOUBLE_EQ (m.c2, 5.0);
  EXPECT_NEAR (m.c1, 20.0, 1e-9);
  EXPECT_NEAR (m.c0, 0.0, 1e-9);
  /* Every area is the curve against its chord: the curve is convex, so it
   * lies below each chord. */
  ModelMisfitAreas (m, p);
  EXPECT_EQ (m.areas[0], 0.0);
  for (int k = 1; k < m.areas.Size (); k++)
    EXPECT_LT (m.areas[k], 0.0) << k;
}

TEST (SegmentModel, ConcaveTailParabolaLosesByItsCurvature)
{
  const double factor = 0.3;
  for (auto f : { ConcaveTail, ConvexTail })
    {
      const LineProfile p = Sampled (f, { 0, 2, 4, 6, 8, 10 });
      SegmentModel parabola;
      parabola.i0 = 0;
      parabola.i1 = 5;
      parabola.start = 0.0;
      parabola.length = 10.0;
      FitEchoModel (parabola, p);
      ModelMisfitAreas (parabola, p);
      ModelScore (parabola, factor);
      SegmentModel hyperbola = parabola;
      FitHyperbolaModel (hyperbola, p);
      ModelMisfitAreas (hyperbola, p);
      ModelScore (hyperbola, factor);

      SegmentModel tail;
      FitTailModel (tail, factor, 0, 5, p);
      if (parabola.c2 < 0.0)
        {
          /* Curvature -0.004 over 10 m costs 0.4. */
          const double lowered = parabola.score - 0.004 * 10.0 * 10.0;
          ASSERT_GT (parabola.score, hyperbola.score);
          ASSERT_LT (lowered, hyperbola.score);
          EXPECT_EQ (tail.kind, SEGMENT_MODEL_HYPERBOLA);
          EXPECT_DOUBLE_EQ (tail.score, hyperbola.score);
        }
      else
        {
          ASSERT_GT (parabola.score, hyperbola.score);
          EXPECT_EQ (tail.kind, SEGMENT_MODEL_PARABOLA);
          EXPECT_DOUBLE_EQ (tail.score, parabola.score);
          EXPECT_DOUBLE_EQ (tail.c2, parabola.c2);
          /* The areas are the parabola's own. */
          for (int k = 0; k < tail.areas.Size (); k++)
            EXPECT_DOUBLE_EQ (tail.areas[k], parabola.areas[k]);
        }
    }
}
