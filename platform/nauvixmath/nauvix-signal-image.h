#ifndef NAUVIX_SIGNAL_IMAGE_H
#define NAUVIX_SIGNAL_IMAGE_H

#include <glib.h>

#include "nauvix-buffer.h"
#include "nauvix-math-export.h"

G_BEGIN_DECLS

/* Time-domain image of a linear frequency sweep from f1 to f2, Hz, lasting
 * duration s, sampled at fs Hz (complex baseband: the frequencies may be
 * negative): (guint32) floor (duration * fs) points of magnitude 1,
 * point n being exp (i 2 pi (f1 t + (f2 - f1) t^2 / (2 duration))) with
 * t = n / fs.  A new array (free with g_free); NULL when a value is not
 * finite, fs or duration is not positive, or the count is 0 or above
 * 16777216.  Any thread. */
NAUVIX_MATH_EXPORT
NauvixComplexFloat *nauvix_signal_image_lfm (gdouble fs,
                                             gdouble f1,
                                             gdouble f2,
                                             gdouble duration);

G_END_DECLS

#endif /* NAUVIX_SIGNAL_IMAGE_H */
