/* Vertices of the piecewise-linear level profile and the fit passes that
 * hold them. */
#pragma once

#include <cstdint>
#include <vector>

#include "pooled-array.h"

struct LineVertex
{
  double distance;           /* metres */
  double level;              /* fitted level at the vertex */
  int32_t sample;            /* sample index in the string */
  double slope;              /* towards the next vertex; 0 for the last */
  double deviation;          /* residual deviation of the segment from here */
  double mean_residual;      /* mean absolute residual of that segment */
  double extreme_cumulative; /* cumulative residual at its peak magnitude */
  int32_t extreme_sample;    /* sample of that peak, 0 when none */
  int32_t action;            /* refinement action, 0 when placed */
  int32_t new_sample;        /* refinement position */
};

using LineProfile = std::vector<LineVertex>;

struct FitPass
{
  CPooledArray<double> cumulative; /* cumulative residual per window sample */
  CPooledArray<double> moving;     /* moving residual sum per window sample */
  LineProfile vertices;            /* increasing distance */
};
