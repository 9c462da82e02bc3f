#ifndef NAUVIX_CONVOLUTION_H
#define NAUVIX_CONVOLUTION_H

#include <glib-object.h>

#include "nauvix-buffer.h"
#include "nauvix-math-export.h"

G_BEGIN_DECLS

/* Pulse compression of complex strings with the time-domain image of the
 * emitted signal (matched filter):
 *
 *   out[i] = scale * sum_k x[i + k] * conj (h[k]) / sum_k |h[k]|^2
 *
 * for i below the string's length, with x taken as 0 past its end, so a
 * string holding the image itself at point p (times a) reads a * scale at
 * point p.  The object holds one image per index.  One thread at a time
 * may use an object; different objects may be used on different threads
 * at once. */

#define NAUVIX_TYPE_CONVOLUTION (nauvix_convolution_get_type ())
NAUVIX_MATH_EXPORT
G_DECLARE_FINAL_TYPE (NauvixConvolution, nauvix_convolution, NAUVIX, CONVOLUTION, GObject)

/* A new object without images (caller owns it). */
NAUVIX_MATH_EXPORT
NauvixConvolution *nauvix_convolution_new          (void);

/* Copies n_points complex samples as the image of the index, replacing
 * the one it had; no points (image NULL or n_points 0) clears it.  FALSE,
 * leaving the index without an image, for an image whose energy is 0 or
 * not finite or that is longer than 16777216 points. */
NAUVIX_MATH_EXPORT
gboolean           nauvix_convolution_set_image_td (NauvixConvolution        *convolution,
                                                    guint                     index,
                                                    const NauvixComplexFloat *image,
                                                    guint32                   n_points);

/* Compresses n_points complex samples in place with the image of the
 * index (formula above).  Without an image for the index the data stay
 * unchanged and the result is TRUE.  FALSE, data unchanged, when scale is
 * not finite or the string and image together need a transform above
 * 16777216 points.  Allocates only when a string needs a larger transform
 * than any before. */
NAUVIX_MATH_EXPORT
gboolean           nauvix_convolution_convolve     (NauvixConvolution        *convolution,
                                                    guint                     index,
                                                    NauvixComplexFloat       *data,
                                                    guint32                   n_points,
                                                    gdouble                   scale);

G_END_DECLS

#endif /* NAUVIX_CONVOLUTION_H */
