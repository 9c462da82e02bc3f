/* Smooth curves over stretches of a level profile, their misfit areas and
 * scores, chord areas and the lead level penalty. */
#include "segment-model.h"

#include <algorithm>
#include <cmath>

namespace {

/* Weight of vertex k of a run starting at i0: the length of the segment
 * ending there. */
double
RunWeight (const LineProfile &p, int i0, int k)
{
  // The first vertex of a run weighs 0, so the vertex before the run is not read, which matters
  // when i0 is 0.
  return k > i0 ? p[k].distance - p[k - 1].distance : 0.0;
}

// The branches meet at 1, so the result has no jump there: 0.5 stays 0.5, and 2 becomes 4.
double
SquaredWhenAboveOne (double v)
{
  return v > 1.0 ? v * v : v;
}

} // namespace

// The curve is the chord through both end vertices plus c2 (x - x0)(x - x1), which is 0 at both
// ends. The one free value, c2, makes the weighted residuals sum to 0. Vertices (0,0), (1,1),
// (2,0) give num 1 and den -1, so c2 = -1, c1 = 2 and c0 = 0.
void
FitEchoModel (SegmentModel &model, const LineProfile &profile)
{
  const int i0 = model.i0;
  const int i1 = model.i1;
  const double x0 = profile[i0].distance;
  const double x1 = profile[i1].distance;
  const double y0 = profile[i0].level;
  const double dy = profile[i1].level - y0;
  const double len = x1 - x0;
  const double chord = len != 0.0 ? dy / len : 0.0;

  double num = 0.0;
  double den = 0.0;
  for (int k = i0; k <= i1; k++)
    {
      const double x = profile[k].distance;
      const double w = RunWeight (profile, i0, k);
      num += (profile[k].level - y0 - (x - x0) * chord) * w;
      den += (x - x1) * (x - x0) * w;
    }

  model.kind = SEGMENT_MODEL_PARABOLA;
  // Without interior vertices den is 0 and the plain chord remains.
  model.c2 = den != 0.0 ? num / den : 0.0;
  model.c1 = chord - (x0 + x1) * model.c2;
  model.c0 = y0 - (model.c2 * x0 * x0 + model.c1 * x0);
}

// Tries three shifts c2, solves c1 for each so that the weighted residuals sum to 0, and keeps the
// candidate with the least misfit. The curve is tied to the first vertex only.
void
FitHyperbolaModel (SegmentModel &model, const LineProfile &profile)
{
  const int i0 = model.i0;
  const int i1 = model.i1;
  const double x0 = profile[i0].distance;
  const double x1 = profile[i1].distance;
  const double y0 = profile[i0].level;

  model.kind = SEGMENT_MODEL_HYPERBOLA;
  double best_value = 0.0;
  double best[3] = {0.0, 0.0, 0.0};
  bool have_best = false;
  for (double r : {2.0, 3.0, 5.0})
    {
      // Makes x1 + c2 equal to r times x0 + c2: x0 = 10, x1 = 20, r = 3 give c2 = -5 and the sums
      // 5 and 15. Both are positive when x1 > x0, as the logarithms in ModelMisfitAreas need.
      const double c2 = (x1 - r * x0) / (r - 1.0);
      double num = 0.0;
      double den = 0.0;
      for (int k = i0 + 1; k <= i1; k++)
        {
          const double x = profile[k].distance;
          const double w = RunWeight (profile, i0, k);
          num += (y0 - profile[k].level) * w;
          den += (x - x0) * w / ((x + c2) * (x0 + c2));
        }
      model.c2 = c2;
      model.c1 = den != 0.0 ? num / den : 0.0;
      model.c0 = y0 - model.c1 / (c2 + x0);
      ModelMisfitAreas (model, profile);
      const double value = -model.misfit_weight * ModelMisfitSum (model);
      if (!have_best || value > best_value)
        {
          have_best = true;
          best_value = value;
          best[0] = model.c0;
          best[1] = model.c1;
          best[2] = model.c2;
        }
    }
  // The areas still belong to the last r tried, so the caller must run ModelMisfitAreas again
  // before ModelScore.
  model.c0 = best[0];
  model.c1 = best[1];
  model.c2 = best[2];
}

void
FitTailModel (SegmentModel &model, double factor, int i0, int i1,
              const LineProfile &profile)
{
  model.i0 = i0;
  model.i1 = i1;
  model.start = profile[i0].distance;
  model.length = profile[i1].distance - profile[i0].distance;

  // With an interior vertex both curve kinds are fitted and the higher score wins; the fits read
  // i0 and i1 from the model, so these are set first.
  if (i0 + 1 < i1)
    {
      FitEchoModel (model, profile);
      ModelMisfitAreas (model, profile);
      ModelScore (model, factor);
      /* A concave tail (negative curvature) is penalised by the magnitude of
       * its curvature. */
      if (model.c2 < 0.0)
        model.score -= std::fabs (model.c2) * 10.0 * model.length;
      // The hyperbola fit overwrites the model, so the scored parabola is set aside here.
      const SegmentModel parabola = model;

      FitHyperbolaModel (model, profile);
      ModelMisfitAreas (model, profile);
      ModelScore (model, factor);
      if (parabola.score > model.score)
        model = parabola;
      return;
    }

  // With at most two vertices the model is the line through the first one with its own slope, so
  // the misfit is 0 apart from rounding.
  model.kind = SEGMENT_MODEL_PARABOLA;
  model.c2 = 0.0;
  model.c1 = profile[i0].slope;
  model.c0 = profile[i0].level - model.c1 * profile[i0].distance;
  ModelMisfitAreas (model, profile);
  ModelScore (model, factor);
}

// Integrates model minus profile over each segment, taking the profile as a line from the
// segment's first vertex with that vertex's slope. Parts above and below within one segment
// cancel.
void
ModelMisfitAreas (SegmentModel &model, const LineProfile &profile)
{
  const int i0 = model.i0;
  const int count = std::max (model.i1 - i0 + 1, 1);
  model.areas.Resize (count);
  model.areas.At (0) = 0.0;
  for (int e = 1; e < count; e++)
    {
      const LineVertex &a = profile[i0 + e - 1];
      const double xa = a.distance;
      const double xb = profile[i0 + e].distance;
      const double s = a.slope;
      const double offset = (model.c0 - a.level + s * xa) * (xb - xa);
      double area;
      if (model.kind == SEGMENT_MODEL_HYPERBOLA)
        {
          area = offset - s / 2.0 * (xb * xb - xa * xa);
          if (model.c1 != 0.0)
            area += model.c1 * (std::log (xb + model.c2) - std::log (xa + model.c2));
        }
      else
        {
          area = model.c2 / 3.0 * (xb * xb * xb - xa * xa * xa)
                 + (model.c1 - s) / 2.0 * (xb * xb - xa * xa) + offset;
        }
      model.areas.At (e) = area;
    }
}

double
ModelMisfitSum (const SegmentModel &model)
{
  double sum = 0.0;
  for (int k = 1; k < model.areas.Size (); k++)
    sum += std::fabs (model.areas.At (k));
  return sum;
}

// Needs areas that match the current coefficients. For i0 = 2, i1 = 7, length 10, factor 1.5,
// weight 1 and a misfit sum of 3 the score is (3 * 0.4 + 10) * 1.5 - 3 = 13.8.
void
ModelScore (SegmentModel &model, double factor)
{
  model.score = (std::max (model.i1 - model.i0 - 2, 0) * 0.4 + model.length) * factor
                - model.misfit_weight * ModelMisfitSum (model);
}

double
ChordArea (int i0, int i1, double level, const LineProfile &profile)
{
  if (i0 >= i1)
    return 0.0;
  const double xs = profile[i0].distance;
  const double ys = profile[i0].level;
  // The chord's far end is capped at the given level, so it may end below the last vertex.
  const double ye = std::min (profile[i1].level, level);
  const double c = (ye - ys) / (profile[i1].distance - xs);

  double area = 0.0;
  for (int k = i0; k < i1; k++)
    {
      const LineVertex &v = profile[k];
      const LineVertex &w = profile[k + 1];
      const double delta = w.distance - v.distance;
      const double s = v.slope;
      const double g0 = ys + c * (v.distance - xs) - v.level;
      const double g1 = ys + c * (w.distance - xs) - w.level;
      // The chord crosses the profile inside this segment, so the two triangles are added by size.
      // Gaps of 1 and -1 over a length of 2 give t = 1 and 0.5 + 0.5 = 1, where a signed area
      // would be 0.
      if (g0 * g1 < -1e-10)
        {
          const double t = std::fabs (g0 / (c - s));
          area += std::fabs (((c - s) / 2.0 * t + g0) * t)
                  + std::fabs ((delta * delta - t * t) * (s - c) / 2.0 - g0 * (delta - t));
        }
      else
        {
          area += std::fabs (((c - s) / 2.0 * delta + g0) * delta);
        }
    }
  return area;
}

double
LeadLevelPenalty (double level, const LineProfile &profile, int pk,
                  double scale, double near)
{
  // The falling stretch at the start is left out as long as it lies nearer than `near`.
  int b = 0;
  while (b < pk - 1 && profile[b].level > profile[b + 1].level
         && profile[b].distance < near)
    b++;

  double penalty = 0.0;
  // The last segment counted ends at pk - 2, so the two segments leading up to pk cost nothing.
  for (int k = b; k <= pk - 3; k++)
    {
      const double xa = profile[k].distance;
      const double xb = profile[k + 1].distance;
      const double ya = profile[k].level;
      const double yb = profile[k + 1].level;
      const double delta = xb - xa;
      if (ya > level && yb > level)
        {
          const double v = SquaredWhenAboveOne (((ya + yb) / 2.0 - level) * scale);
          penalty += v * delta / 2.0;
        }
      else if (ya <= level && level < yb)
        {
          // Only the part beyond the crossing counts. From (0,1) to (10,5) with level 3 and scale
          // 1, xc is 5, the excess 2 is squared to 4, and 5 * 4 / 2 adds 10.
          const double xc = xa + (level - ya) * delta / (yb - ya);
          const double v = SquaredWhenAboveOne ((yb - level) * scale);
          penalty += (xb - xc) * v / 2.0;
        }
      else if (k >= 1 && yb <= level && level < ya)
        {
          const double xc = xa + (level - ya) * delta / (yb - ya);
          const double v = SquaredWhenAboveOne ((ya - level) * scale);
          penalty += (xc - xa) * v / 2.0;
        }
    }
  return penalty;
}
