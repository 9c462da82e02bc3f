/* Conversions of doubles to integers that never overflow. */
#ifndef NAUVIX_DELKA4_NUMBERS_H
#define NAUVIX_DELKA4_NUMBERS_H

#include <glib.h>

#include <cmath>

/* Truncated to an int, clamped to its range; NaN gives 0. */
static inline gint
delka4_to_int (gdouble value)
{
  if (std::isnan (value))
    return 0;
  if (value >= (gdouble) G_MAXINT)
    return G_MAXINT;
  if (value <= (gdouble) G_MININT)
    return G_MININT;
  return (gint) value;
}

/* Truncated to an unsigned int, clamped to its range; NaN gives 0. */
static inline guint
delka4_to_uint (gdouble value)
{
  if (std::isnan (value) || value <= 0.0)
    return 0;
  if (value >= (gdouble) G_MAXUINT)
    return G_MAXUINT;
  return (guint) value;
}

#endif /* NAUVIX_DELKA4_NUMBERS_H */
