#ifndef VARNEL_OSC_PROCESS_PRIVATE_H
#define VARNEL_OSC_PROCESS_PRIVATE_H

#include <glib.h>

#include <cmath>
#include <cstddef>

/* Converts n values in place to a y unit, each as
 * varnel_osc_process_convert_value would. */
inline void
varnel_osc_convert_values (gint unit, gdouble scale, gfloat *values, size_t n)
{
  if (unit == 3)
    {
      for (size_t i = 0; i < n; i++)
        values[i] = (gfloat) (20.0 * std::log10 (scale * values[i]));
      return;
    }
  if (unit == 2)
    return;
  const gfloat factor = unit == 0 ? (gfloat) scale : unit == 1 ? (gfloat) (scale * 1000.0) : 0.0f;
  for (size_t i = 0; i < n; i++)
    values[i] *= factor;
}

#endif /* VARNEL_OSC_PROCESS_PRIVATE_H */
