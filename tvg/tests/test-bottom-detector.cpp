#include <gtest/gtest.h>

#include "bottom-detector.h"
#include "level-profiles.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

/* Distance axis of n samples at the given samples per metre, and a level
 * profile from f. */
template <typename F>
void
MakeString (int n, double spm, F f, CPooledArray<double> &distance, CPooledArray<double> &level)
{
  distance.Resize (n);
  level.Resize (n);
  for (int i = 0; i < n; i++)
    {
      distance[i] = i / spm;
      level[i] = f (i);
    }
}

/* A detector that takes the noise-string way with a floor far below any
 * test profile: no noise end is ever found. */
void
WithoutNoiseEnd (CBottomDetector &d)
{
  d.noise_count = 1;
  d.noise_level = -5.0;
}

/* A detector that takes the noise-string way with a noise level of 1, and a
 * profile above its clipping level to 30 m, below beyond.  Returns the
 * clipping level. */
double
ClippedAtThirtyMetres (CBottomDetector &d, LineProfile &p)
{
  d.noise_count = 3;
  d.noise_level = 1.0;
  const double clip = 1.0 + d.noise_margin - 0.1;
  p = Polyline ({ { 0, 2.0 }, { 10, 3.0 }, { 20, 2.0 }, { 28, clip + 0.5 },
                  { 32, clip - 0.5 }, { 40, 0.6 }, { 50, 0.5 } });
  return clip;
}

} // namespace

TEST (ProfileFit, SegmentCountsFollowTheWindowLength)
{
  struct Case { int len; int interior; };
  const Case cases[] = { { 100, 20 }, { 1000, 20 }, { 40, 9 }, { 3, 1 }, { 99, 20 }, { 20000, 20 } };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.len);
      CBottomDetector d;
      CPooledArray<double> distance, level;
      MakeString (c.len + 10, 10.0, [] (int) { return 1.0; }, distance, level);
      int tail = 6;
      ASSERT_TRUE (d.LoadWindow (distance, level, 4, tail));
      EXPECT_EQ (d.window_last, c.len - 1);
      EXPECT_EQ (d.interior_breakpoints, c.interior);
      ASSERT_TRUE (d.UniformBreakpoints (distance, 4, tail));
      LineProfile v;
      d.PlaceVertices (d.breakpoints, v);
      ASSERT_EQ (v.size (), static_cast<size_t> (c.interior + 2));
      EXPECT_EQ (v.front ().sample, 4);
      EXPECT_EQ (v.back ().sample, 4 + c.len - 1);
      for (size_t i = 1; i < v.size (); i++)
        EXPECT_GT (v[i].sample, v[i - 1].sample) << "vertex " << i;
      if (c.len == 3)
        {
          EXPECT_EQ (v[1].sample, 5);
        }
    }
}

TEST (ProfileFit, WindowsThatCannotBeCutGiveNoResult)
{
  CBottomDetector d;
  CPooledArray<double> distance, level;
  MakeString (50, 10.0, [] (int) { return 1.0; }, distance, level);
  CPooledArray<double> shorter (49);
  EXPECT_FALSE (d.FitProfile (1.0, shorter, level, 50, 0, 0));
  EXPECT_FALSE (d.FitProfile (1.0, distance, level, 50, 50, 0));
  EXPECT_FALSE (d.FitProfile (1.0, distance, level, 50, -1, 0));
  EXPECT_FALSE (d.FitProfile (1.0, distance, level, 50, 20, 30));
  /* Two samples are too few for a fit. */
  EXPECT_FALSE (d.FitProfile (1.0, distance, level, 50, 20, 28));
  /* The useful end cuts the tail. */
  EXPECT_FALSE (d.FitProfile (1.0, distance, level, 22, 20, 0));
  EXPECT_TRUE (d.FitProfile (1.0, distance, level, 23, 20, 0));
  EXPECT_EQ (d.window_last, 2);
  EXPECT_EQ (d.PassCount (), 4);
}

TEST (ProfileFit, NonFiniteValuesAndZeroSamplesPerMetreGiveNoResult)
{
  const double nan = std::numeric_limits<double>::quiet_NaN ();
  const double inf = std::numeric_limits<double>::infinity ();
  struct Case { const char *name; double spm; int bad_sample; double bad_level; };
  const Case cases[] = {
    { "level not a number", 10.0, 500, nan },
    { "infinite level", 10.0, 10, inf },
    { "no samples per metre", 0.0, -1, 0.0 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      CBottomDetector d;
      CPooledArray<double> distance, level;
      EchoScene scene;
      MakeEchoString (scene, distance, level);
      ASSERT_TRUE (d.FitProfile (1.0, distance, level, scene.samples, 10, 10));
      ASSERT_TRUE (d.has_result);
      const double bottom = d.bottom_distance;
      if (c.bad_sample >= 0)
        level[c.bad_sample] = c.bad_level;
      if (c.spm == 0.0)
        for (int i = 0; i < distance.Size (); i++)
          distance[i] = i / c.spm;
      EXPECT_FALSE (d.FitProfile (2.0, distance, level, scene.samples, 10, 10));
      EXPECT_EQ (d.result_time, 1.0);
      EXPECT_EQ (d.bottom_distance, bottom);
      EXPECT_EQ (d.PassCount (), 0);
    }
}

TEST (ProfileFit, PiecewiseLinearProfilesWithBreakpointsOnVerticesFitExactly)
{
  /* 211 samples at 10 per metre: the 21 segments of the first pass are 10
   * samples long, so kinks at samples 50 and 120 lie on vertices. */
  struct Case { const char *name; double (*f) (int); };
  const Case cases[] = {
    { "constant", [] (int) { return 2.5; } },
    { "kinks on vertices", [] (int i) {
        if (i < 50)
          return 3.0 - 0.01 * i;
        if (i < 120)
          return 2.5 + 0.02 * (i - 50);
        return 3.9 - 0.015 * (i - 120);
      } },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      CBottomDetector d;
      WithoutNoiseEnd (d);
      CPooledArray<double> distance, level;
      MakeString (211, 10.0, c.f, distance, level);
      ASSERT_TRUE (d.FitProfile (1.0, distance, level, 211, 0, 0));
      ASSERT_EQ (d.PassCount (), 4);
      for (int p = 0; p < d.PassCount (); p++)
        {
          SCOPED_TRACE (testing::Message () << "pass " << p);
          const FitPass &pass = d.Pass (p);
          if (p == 0)
            {
              for (size_t i = 0; i < pass.vertices.size (); i++)
                EXPECT_EQ (pass.vertices[i].sample, static_cast<int> (10 * i));
            }
          for (const LineVertex &v : pass.vertices)
            {
              EXPECT_NEAR (v.level, c.f (v.sample), 1e-9);
              EXPECT_NEAR (v.deviation, 0.0, 1e-6);
              EXPECT_NEAR (v.mean_residual, 0.0, 1e-9);
            }
          for (int i = 0; i < pass.cumulative.Size (); i++)
            ASSERT_NEAR (pass.cumulative[i], 0.0, 1e-8) << i;
        }
      for (int i = 0; i < d.fitted_levels.Size (); i++)
        ASSERT_NEAR (d.fitted_levels[i], c.f (i), 1e-9) << i;
    }
}

TEST (ProfileFit, AnUnchangedWindowReusesTheLastPass)
{
  CBottomDetector d;
  CPooledArray<double> distance, level;
  EchoScene scene;
  MakeEchoString (scene, distance, level);
  ASSERT_TRUE (d.FitProfile (1.0, distance, level, scene.samples, 10, 10));
  ASSERT_EQ (d.PassCount (), 4);
  const LineProfile last = d.Pass (3).vertices;

  scene.seed = 2;
  MakeEchoString (scene, distance, level);
  ASSERT_TRUE (d.FitProfile (1.2, distance, level, scene.samples, 10, 10));
  ASSERT_EQ (d.PassCount (), 3);
  ASSERT_EQ (d.Pass (0).vertices.size (), last.size ());
  for (size_t i = 0; i < last.size (); i++)
    {
      EXPECT_EQ (d.Pass (0).vertices[i].sample, last[i].sample);
      EXPECT_EQ (d.Pass (0).vertices[i].level, last[i].level);
    }
  /* The statistics are those of the new levels against the old fit. */
  EXPECT_NE (d.Pass (0).cumulative[100], 0.0);

  /* Another start is a fresh fit. */
  ASSERT_TRUE (d.FitProfile (1.4, distance, level, scene.samples, 11, 9));
  EXPECT_EQ (d.PassCount (), 4);
  /* So is a window whose last distance moved by 0.1 or more. */
  for (int i = 0; i < distance.Size (); i++)
    distance[i] *= 1.001;
  ASSERT_TRUE (d.FitProfile (1.6, distance, level, scene.samples, 11, 9));
  EXPECT_EQ (d.PassCount (), 4);
}

TEST (ProfileFit, TridiagonalSolverRefusesMisshapenSystems)
{
  CPooledMatrix band (3, 4);
  CPooledArray<double> right (4);
  for (int i = 0; i < 4; i++)
    {
      band[0][i] = i > 0 ? 1.0 : 0.0;
      band[1][i] = 4.0;
      band[2][i] = i < 3 ? 1.0 : 0.0;
    }
  /* Solution (1, 2, 3, 4). */
  right[0] = 6.0;
  right[1] = 12.0;
  right[2] = 18.0;
  right[3] = 19.0;
  CPooledArray<double> x (4);
  ASSERT_TRUE (CBottomDetector::SolveTridiagonal (band, right, x));
  for (int i = 0; i < 4; i++)
    EXPECT_NEAR (x[i], i + 1.0, 1e-12);

  CPooledArray<double> untouched (4);
  untouched[0] = 7.0;
  CPooledArray<double> wrong (5);
  EXPECT_FALSE (CBottomDetector::SolveTridiagonal (band, wrong, untouched));
  CPooledMatrix two (2, 4);
  EXPECT_FALSE (CBottomDetector::SolveTridiagonal (two, right, untouched));
  EXPECT_EQ (untouched[0], 7.0);
}

TEST (BreakpointRefinement, FewSegmentsOnlyRefit)
{
  /* 12 samples: 3 segments (t = 0), no split, move or removal. */
  CBottomDetector d;
  WithoutNoiseEnd (d);
  CPooledArray<double> distance, level;
  MakeString (12, 10.0, [] (int i) { return i < 6 ? 1.0 + 0.3 * i : 2.5 - 0.2 * (i - 6); },
              distance, level);
  ASSERT_TRUE (d.FitProfile (1.0, distance, level, 12, 0, 0));
  ASSERT_EQ (d.PassCount (), 4);
  for (int p = 1; p < 4; p++)
    {
      ASSERT_EQ (d.Pass (p).vertices.size (), d.Pass (0).vertices.size ());
      for (size_t i = 0; i < d.Pass (0).vertices.size (); i++)
        EXPECT_EQ (d.Pass (p).vertices[i].sample, d.Pass (0).vertices[i].sample);
    }
}


/* When fewer splits or removals can be marked than planned, the other kind
 * is cancelled one for one from the far end so that the vertex count follows
 * the plan.  Only the last segment has more than 3 samples (one split); the
 * moves take the first segments; the flat level keeps every moved and split
 * vertex where the search starts. */
TEST (BreakpointRefinement, CountBalanceCancelsFromTheFarEnd)
{
  struct Case
  {
    std::vector<int> samples;
    bool reused;
    std::vector<int> expected;
  };
  const Case cases[] = {
    /* 3 splits, 2 removals planned; 1 split and 1 removal (12, 14) marked:
     * the removal is cancelled. */
    { { 0, 2, 4, 6, 8, 10, 12, 14, 16, 30 }, false, { 0, 2, 4, 6, 8, 10, 12, 14, 16, 23, 30 } },
    /* 3 removals planned after a reuse: 1 split and 1 removal balance. */
    { { 0, 2, 4, 6, 8, 10, 12, 14, 16, 30 }, true, { 0, 2, 4, 6, 8, 10, 12, 16, 23, 30 } },
    /* 2 splits, 2 removals planned; 1 split and no removal marked: the
     * split is cancelled. */
    { { 0, 2, 4, 6, 8, 10, 20 }, false, { 0, 2, 4, 6, 8, 10, 20 } },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.samples.size () * 10 + c.reused);
      CBottomDetector d;
      const int len = c.samples.back () + 1;
      d.window_start = 0;
      d.window_distances.Resize (len);
      d.window_levels.Resize (len);
      for (int i = 0; i < len; i++)
        {
          d.window_distances[i] = i / 10.0;
          d.window_levels[i] = 0.0;
        }
      d.start_distance = 0.0;
      d.span = d.window_distances[len - 1];

      FitPass last;
      FitPass next;
      for (int s : c.samples)
        {
          LineVertex v {};
          v.sample = s;
          v.distance = s / 10.0;
          last.vertices.push_back (v);
        }
      d.RefineBreakpoints (last, next, c.reused);
      std::vector<int> got;
      for (const LineVertex &v : next.vertices)
        got.push_back (v.sample);
      EXPECT_EQ (got, c.expected);
      EXPECT_EQ (d.breakpoints.Size (), static_cast<int> (c.expected.size ()));
    }
}
TEST (BreakpointRefinement, BreakSearchFindsTheKink)
{
  /* A broken line with its kink at sample 37 of 0 .. 100. */
  CPooledArray<double> y (101);
  for (int i = 0; i <= 100; i++)
    y[i] = i <= 37 ? 0.05 * i : 1.85 - 0.02 * (i - 37);
  for (int start : { 20, 33, 40, 60, 90 })
    {
      int position = start;
      CBottomDetector::BestBreakPosition (y, 0, y[0], 100, y[100], position);
      EXPECT_NEAR (position, 37, 3) << "from " << start;
    }
  /* Without a hint the search starts from the middle with wide steps; it
   * stops as soon as two candidates fit about equally well, here at the
   * first quarter, and never leaves the open interval. */
  int middle = 0;
  CBottomDetector::BestBreakPosition (y, 0, y[0], 100, y[100], middle);
  EXPECT_EQ (middle, 25);
  /* Nothing between the ends: the position stays. */
  int position = 5;
  CBottomDetector::BestBreakPosition (y, 10, y[10], 11, y[11], position);
  EXPECT_EQ (position, 5);
}

TEST (BreakpointRefinement, RefinedVerticesStayOrderedAndFollowTheBends)
{
  CBottomDetector d;
  CPooledArray<double> distance, level;
  EchoScene scene;
  scene.noise = 0.0;
  MakeEchoString (scene, distance, level);
  ASSERT_TRUE (d.FitProfile (1.0, distance, level, scene.samples, 10, 10));
  double deviation_first = 0.0;
  double deviation_last = 0.0;
  for (int p = 0; p < d.PassCount (); p++)
    {
      const LineProfile &v = d.Pass (p).vertices;
      double total = 0.0;
      for (size_t i = 1; i < v.size (); i++)
        {
          ASSERT_GT (v[i].sample, v[i - 1].sample);
          EXPECT_EQ (v[i].distance, distance[v[i].sample]);
          total += v[i - 1].mean_residual * (v[i].sample - v[i - 1].sample);
        }
      /* One split more than removals per pass while segments allow. */
      if (p > 0)
        {
          EXPECT_EQ (v.size (), d.Pass (p - 1).vertices.size () + 1);
        }
      if (p == 0)
        deviation_first = total;
      deviation_last = total;
    }
  EXPECT_LT (deviation_last, deviation_first);
}

TEST (NoiseEnd, FlatTailWithoutNoiseStrings)
{
  /* Ends near the lowest level seen; the stretch from 20 m on is flat. */
  const LineProfile p = Polyline ({ { 0, 1.0 }, { 2, 2.0 }, { 4, 3.0 }, { 6, 2.5 }, { 8, 2.0 },
                                    { 10, 1.6 }, { 15, 1.3 }, { 20, 1.2 }, { 25, 1.21 },
                                    { 30, 1.2 }, { 35, 1.19 }, { 40, 1.2 } });
  for (int quality : { 0, 1 })
    {
      SCOPED_TRACE (quality);
      CBottomDetector d;
      d.quality = quality;
      EXPECT_EQ (d.FindNoiseEnd (p), 7);
      EXPECT_TRUE (d.noise_end_found);
      EXPECT_DOUBLE_EQ (d.noise_level, 1.2 - d.noise_margin + 0.1);
      EXPECT_DOUBLE_EQ (d.minimum_level, 1.19);
    }

  /* A tail that still falls, or that ends well above the lowest level seen,
   * has no noise end. */
  const LineProfile falling = Polyline ({ { 0, 3.0 }, { 5, 2.8 }, { 10, 2.5 }, { 20, 2.2 },
                                          { 30, 1.9 }, { 40, 1.6 }, { 50, 1.3 } });
  CBottomDetector d;
  EXPECT_EQ (d.FindNoiseEnd (falling), 6);
  EXPECT_FALSE (d.noise_end_found);
  EXPECT_EQ (d.noise_level, -1000.0);
  d.minimum_level = 0.5;
  EXPECT_EQ (d.FindNoiseEnd (p), 11);
  EXPECT_FALSE (d.noise_end_found);
}

TEST (NoiseEnd, ClippingLevelFromNoiseStrings)
{
  CBottomDetector d;
  LineProfile p;
  ClippedAtThirtyMetres (d, p);
  EXPECT_EQ (d.FindNoiseEnd (p), 4);
  EXPECT_TRUE (d.noise_end_found);
  EXPECT_EQ (d.noise_level, 1.0);

  const LineProfile high = Polyline ({ { 0, 2.0 }, { 10, 3.0 }, { 20, 2.0 }, { 50, 1.5 } });
  EXPECT_EQ (d.FindNoiseEnd (high), 3);
  EXPECT_FALSE (d.noise_end_found);

  /* Short excursions above the level after the long stretch do not count:
   * the end is after the stretch that holds 80 % of the length above. */
  const LineProfile bumps = Polyline ({ { 0, 2.0 }, { 40, 2.0 }, { 41, 0.5 }, { 45, 0.5 },
                                        { 46, 2.0 }, { 47, 0.5 }, { 60, 0.5 } });
  EXPECT_EQ (d.FindNoiseEnd (bumps), 2);
  EXPECT_TRUE (d.noise_end_found);
}

TEST (ProfileSimplification, LeadingRiseNotchesAndSteepEnd)
{
  struct Case
  {
    const char *name;
    std::vector<std::pair<double, double>> points;
    std::vector<double> kept; /* distances of the simplified profile */
  };
  const Case cases[] = {
    { "rise from start to end",
      { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 }, { 5, 6 }, { 6, 7 }, { 7, 8 } },
      { 5, 6, 7 } },
    { "notch with nothing below it before",
      { { 0, 3.5 }, { 10, 3.0 }, { 20, 2.8 }, { 21, 1.8 }, { 22, 2.8 }, { 30, 2.5 }, { 40, 2.0 },
        { 50, 1.9 } },
      { 0, 10, 20, 21, 22, 30, 40, 50 } },
    { "notch behind profile below its level",
      { { 0, 3.5 }, { 10, 1.5 }, { 13, 1.5 }, { 20, 2.8 }, { 21, 1.8 }, { 22, 2.8 }, { 30, 2.5 },
        { 40, 2.0 }, { 50, 1.9 } },
      { 0, 10, 13, 20, 22, 30, 40, 50 } },
    { "spike narrower than a metre",
      { { 0, 3.5 }, { 10, 3.0 }, { 20, 2.8 }, { 20.4, 3.8 }, { 20.8, 2.8 }, { 30, 2.5 },
        { 40, 2.0 }, { 50, 1.9 } },
      { 0, 10, 20, 20.8, 30, 40, 50 } },
    { "steep short last segment",
      { { 0, 3.5 }, { 10, 3.0 }, { 20, 2.5 }, { 30, 2.2 }, { 40, 2.0 }, { 40.3, 1.5 } },
      { 0, 10, 20, 30, 40 } },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      CBottomDetector d;
      WithoutNoiseEnd (d);
      const LineProfile p = Polyline (c.points);
      LineProfile out;
      d.SimplifyProfile (p, out);
      ASSERT_EQ (out.size (), c.kept.size ());
      for (size_t i = 0; i < out.size (); i++)
        EXPECT_DOUBLE_EQ (out[i].distance, c.kept[i]) << i;
      /* Slopes bridge the dropped vertices. */
      for (size_t i = 0; i + 1 < out.size (); i++)
        EXPECT_NEAR (out[i].slope,
                     (out[i + 1].level - out[i].level) / (out[i + 1].distance - out[i].distance),
                     1e-12)
          << i;
    }
}

TEST (ProfileSimplification, NoiseEndClipsTheLastSegment)
{
  CBottomDetector d;
  LineProfile p;
  const double clip = ClippedAtThirtyMetres (d, p);
  LineProfile out;
  d.SimplifyProfile (p, out);
  /* Vertex 0 goes as the leading rise; the end is clipped where the last
   * segment crosses the clipping level. */
  ASSERT_EQ (out.size (), 4u);
  EXPECT_EQ (out.front ().distance, 10.0);
  EXPECT_NEAR (out.back ().distance, 30.0, 1e-9);
  EXPECT_DOUBLE_EQ (out.back ().level, clip);
  EXPECT_EQ (out.back ().slope, 0.0);
  EXPECT_NEAR (out[2].slope, -0.5 / 2.0, 1e-9);
}

TEST (BottomSelection, SinglePeakAtItsLeadingEdge)
{
  /* The rise from 8 to 10 m passes 2.9 at 9 m, above 85 % of the rise. */
  const LineProfile p = Polyline ({ { 0, 2.0 }, { 5, 1.5 }, { 8, 1.6 }, { 9, 2.9 }, { 10, 3.0 },
                                    { 15, 2.5 }, { 25, 1.8 }, { 40, 1.3 }, { 60, 1.2 } });
  CBottomDetector d;
  WithoutNoiseEnd (d);
  LineProfile fitted = p;
  for (LineVertex &v : fitted)
    v.deviation = 0.05;
  d.SelectBottom (3.0, fitted);
  ASSERT_TRUE (d.has_result);
  EXPECT_EQ (d.result_time, 3.0);
  EXPECT_DOUBLE_EQ (d.bottom_distance, 9.0);
  EXPECT_GT (d.echo_end, 9.0);
  EXPECT_GE (d.end_distance, d.echo_end);
  EXPECT_DOUBLE_EQ (d.residual_scale, 0.05);
}

TEST (BottomSelection, FirstVertexAsTheOnlyPeak)
{
  const LineProfile p = Polyline ({ { 2, 3.0 }, { 5, 2.5 }, { 10, 2.0 }, { 20, 1.6 }, { 40, 1.3 },
                                    { 60, 1.2 } });
  CBottomDetector d;
  WithoutNoiseEnd (d);
  d.SelectBottom (3.0, p);
  ASSERT_TRUE (d.has_result);
  EXPECT_EQ (d.bottom_distance, 2.0);
}

TEST (BottomSelection, SplitAtTheLastVertexEndsAtTheEcho)
{
  /* The peak two vertices before the end leaves only the split at the end:
   * an empty tail, so the end distance is the echo end. */
  const LineProfile p = Polyline ({ { 0, 2.0 }, { 5, 1.5 }, { 10, 3.0 }, { 15, 2.0 }, { 20, 1.5 } });
  CBottomDetector d;
  WithoutNoiseEnd (d);
  d.SelectBottom (3.0, p);
  ASSERT_TRUE (d.has_result);
  EXPECT_EQ (d.bottom_distance, 10.0);
  EXPECT_EQ (d.echo_end, 20.0);
  EXPECT_EQ (d.end_distance, 20.0);
  /* The end is not 1 m before the end of the fitted profile. */
  EXPECT_EQ (d.quality, 0);
}

TEST (BottomSelection, NoPeakOrTooFewVerticesKeepsTheLastResult)
{
  CBottomDetector d;
  WithoutNoiseEnd (d);
  d.SelectBottom (3.0, Polyline ({ { 0, 2.0 }, { 5, 1.5 }, { 10, 3.0 }, { 15, 2.0 }, { 20, 1.5 } }));
  ASSERT_TRUE (d.has_result);
  const LineProfile cases[] = {
    Polyline ({ { 0, 1.0 } }),
    Polyline ({ { 0, 1.0 }, { 5, 1.5 }, { 10, 2.0 }, { 15, 2.2 } }),
    Polyline ({ { 0, 1.0 }, { 5, 1.5 }, { 10, 3.0 }, { 15, 2.0 } }),
  };
  for (const LineProfile &p : cases)
    {
      d.SelectBottom (4.0, p);
      EXPECT_EQ (d.result_time, 3.0);
      EXPECT_EQ (d.bottom_distance, 10.0);
    }
}

TEST (BottomSelection, RecentResultConfinesTheSplitSearch)
{
  /* A bottom at 10 m with a slow decay to 100 m. */
  std::vector<std::pair<double, double>> points = { { 0, 2.0 }, { 5, 1.5 }, { 10, 3.5 } };
  for (double x = 15; x <= 100; x += 8.5)
    points.emplace_back (x, 3.5 - 0.02 * (x - 10) + (static_cast<int> (x) % 2 ? 0.05 : -0.05));
  const LineProfile p = Polyline (points);

  CBottomDetector free_search;
  WithoutNoiseEnd (free_search);
  free_search.SelectBottom (100.0, p);
  ASSERT_TRUE (free_search.has_result);

  for (double age : { 0.5, 1.5 })
    {
      SCOPED_TRACE (age);
      CBottomDetector d;
      WithoutNoiseEnd (d);
      d.has_result = true;
      d.result_time = 100.0 - age;
      d.echo_end = 30.0;
      d.SelectBottom (100.0, p);
      /* Within 12.5 m (an eighth of the profile) of the last echo end, give
       * or take a vertex. */
      if (age < 1.0)
        {
          EXPECT_LE (d.echo_end, 30.0 + 12.5 + 8.5);
        }
      else
        {
          EXPECT_EQ (d.echo_end, free_search.echo_end);
        }
    }
  EXPECT_GT (free_search.echo_end, 30.0 + 12.5 + 8.5);
}
