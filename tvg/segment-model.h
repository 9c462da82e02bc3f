/* Smooth curves over stretches of a level profile, their misfit areas and
 * scores, chord areas and the lead level penalty. */
#pragma once

#include <cstdint>

#include "line-vertex.h"
#include "pooled-array.h"

enum SegmentModelKind : int32_t
{
  SEGMENT_MODEL_PARABOLA = 1,  /* level = c0 + c1 x + c2 x^2 */
  SEGMENT_MODEL_HYPERBOLA = 2, /* level = c0 + c1 / (x + c2) */
};

struct SegmentModel
{
  int32_t i0 = 0;
  int32_t i1 = 0;
  double c0 = 0.0;
  double c1 = 0.0;
  double c2 = 0.0;
  double length = 0.0;
  double start = 0.0;
  double misfit_weight = 1.0;
  /* One per vertex of the run: entry 0 is 0, entry k the signed area between
   * the model and the profile over the segment ending at vertex i0 + k. */
  CPooledArray<double> areas;
  double score = 0.0;
  int32_t kind = SEGMENT_MODEL_PARABOLA;
};

void FitEchoModel (SegmentModel &model, const LineProfile &profile);
void FitHyperbolaModel (SegmentModel &model, const LineProfile &profile);
void FitTailModel (SegmentModel &model, double factor, int i0, int i1,
                   const LineProfile &profile);
void ModelMisfitAreas (SegmentModel &model, const LineProfile &profile);
void ModelScore (SegmentModel &model, double factor);
double ChordArea (int i0, int i1, double level, const LineProfile &profile);
double LeadLevelPenalty (double level, const LineProfile &profile, int pk,
                         double scale, double near);

/* Sum of |area k| over k >= 1. */
double ModelMisfitSum (const SegmentModel &model);
