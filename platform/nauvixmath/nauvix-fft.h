#ifndef NAUVIX_FFT_H
#define NAUVIX_FFT_H

#include <glib-object.h>

#include "nauvix-buffer.h"
#include "nauvix-math-export.h"

G_BEGIN_DECLS

/* Forward Fourier transforms of complex or real samples, single
 * precision.  A transform of length samples works on the transform size
 * (the next power of two, the samples padded with zeros) and divides its
 * output by length, so a complex tone of amplitude a on a bin reads a at
 * its point, and a real tone a / 2 at each of its two points.
 *
 * Transposition 0 (after creation) keeps the transform's own order: point
 * k is bin k, frequency k fd / N.  Transposition 1 with (f0, fh, fd)
 * orders the points by frequency around f0: point i is the frequency
 * f0 - fd / 2 + i fd / N, where the samples were taken at the rate fd
 * after a shift by the heterodyne fh (bin k being fh + k fd / N, k taken
 * modulo N), to the nearest bin.
 *
 * Results are arrays of the object, one per index, valid until the next
 * transform of that index or the object's end.  One thread at a time may
 * use an object; different objects may be used on different threads at
 * once. */

#define NAUVIX_TYPE_FFT (nauvix_fft_get_type ())
NAUVIX_MATH_EXPORT
G_DECLARE_FINAL_TYPE (NauvixFFT, nauvix_fft, NAUVIX, FFT, GObject)

/* A new object, transposition 0 (caller owns it). */
NAUVIX_MATH_EXPORT
NauvixFFT                *nauvix_fft_new                     (void);

/* Sets the order of the points (above).  FALSE, nothing changed, for a
 * transposition other than 0 and 1, or for transposition 1 with a rate fd
 * that is not finite and positive or frequencies that are not finite. */
NAUVIX_MATH_EXPORT
gboolean                  nauvix_fft_set_transposition       (NauvixFFT                *fft,
                                                              gint                      transposition,
                                                              gdouble                   f0,
                                                              gdouble                   fh,
                                                              gdouble                   fd);

/* Number of points of a transform of length samples: the smallest power
 * of two at least length; 0 for 0 and for lengths above 16777216.  Any
 * thread. */
NAUVIX_MATH_EXPORT
guint32                   nauvix_fft_get_transform_size      (guint32                   length);

/* Spectrum of length complex samples: transform-size complex points
 * (borrowed, see above); NULL when the transform size is 0. */
NAUVIX_MATH_EXPORT
const NauvixComplexFloat *nauvix_fft_transform_const_complex (NauvixFFT                *fft,
                                                              guint                     index,
                                                              const NauvixComplexFloat *data,
                                                              guint32                   length);

/* Magnitude spectrum of length real samples: transform-size floats
 * (borrowed, see above), both halves of the spectrum; NULL when the
 * transform size is 0. */
NAUVIX_MATH_EXPORT
const gfloat             *nauvix_fft_transform_const_real    (NauvixFFT                *fft,
                                                              guint                     index,
                                                              const gfloat             *data,
                                                              guint32                   length);

G_END_DECLS

#endif /* NAUVIX_FFT_H */
