#ifndef NAUVIX_MATH_FUNCTION_H
#define NAUVIX_MATH_FUNCTION_H

#include <glib.h>

#include "nauvix-buffer.h"
#include "nauvix-math-export.h"

G_BEGIN_DECLS

/* Statistics of the points from .. end - 1 of a float buffer (result in
 * re, im 0) or a complex float buffer (re and im each over their own
 * component).  end is clamped to the number of points and from to 0; no
 * points left, or a buffer of another type, give 0 and 0.  Sums are made
 * in double precision.  Any thread, one buffer not being changed
 * meanwhile. */

/* Mean. */
NAUVIX_MATH_EXPORT
NauvixComplexFloat nauvix_math_function_avr            (NauvixBuffer       *buffer,
                                                        gint64              from,
                                                        gint64              end);

/* Mean of the squares. */
NAUVIX_MATH_EXPORT
NauvixComplexFloat nauvix_math_function_avr_square     (NauvixBuffer       *buffer,
                                                        gint64              from,
                                                        gint64              end);

/* Standard deviation: the square root of the mean squared distance from
 * the mean. */
NAUVIX_MATH_EXPORT
NauvixComplexFloat nauvix_math_function_avr_square_dev (NauvixBuffer       *buffer,
                                                        gint64              from,
                                                        gint64              end);

/* Smallest value. */
NAUVIX_MATH_EXPORT
NauvixComplexFloat nauvix_math_function_min            (NauvixBuffer       *buffer,
                                                        gint64              from,
                                                        gint64              end);

/* Largest value. */
NAUVIX_MATH_EXPORT
NauvixComplexFloat nauvix_math_function_max            (NauvixBuffer       *buffer,
                                                        gint64              from,
                                                        gint64              end);

/* Phase of a relative to b, arg (a conj (b)), radians in [-pi, pi]; 0 when
 * either is 0.  Any thread. */
NAUVIX_MATH_EXPORT
gfloat             nauvix_math_function_phase_diff     (NauvixComplexFloat  a,
                                                        NauvixComplexFloat  b);

G_END_DECLS

#endif /* NAUVIX_MATH_FUNCTION_H */
