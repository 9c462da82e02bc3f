/*
 * Builds a unit-magnitude complex chirp by validating the inputs, deriving the point count and
 * evaluating the phase in turns at each sample.
 */
#include "nauvix-signal-image.h"

#include <cmath>
#include <initializer_list>

#define SIGNAL_IMAGE_MAX_POINTS (1u << 24)

NauvixComplexFloat *
nauvix_signal_image_lfm (gdouble fs,
                         gdouble f1,
                         gdouble f2,
                         gdouble duration)
{
  for (gdouble v : { fs, f1, f2, duration })
    if (!std::isfinite (v))
      return NULL;
  if (!(fs > 0.0 && duration > 0.0))
    return NULL;
  gdouble count = std::floor (duration * fs);
  // Tested while still a double, since a product that overflowed to infinity must fail here before
  // the narrowing to guint32.
  if (!(count >= 1.0 && count <= SIGNAL_IMAGE_MAX_POINTS))
    return NULL;

  guint32 n = (guint32) count;
  NauvixComplexFloat *image = g_new (NauvixComplexFloat, n);
  // Half the slope, as phase integrates frequency: -5 kHz to 5 kHz in 2 ms gives 2.5e6.
  const gdouble rate = (f2 - f1) / (2.0 * duration);
  for (guint32 k = 0; k < n; k++)
    {
      gdouble t = k / fs;
      /* Whole turns dropped before the sine, so long sweeps keep their
       * precision. */
      gdouble turns = f1 * t + rate * t * t;
      turns -= std::floor (turns);
      image[k].re = (gfloat) std::cos (2.0 * G_PI * turns);
      image[k].im = (gfloat) std::sin (2.0 * G_PI * turns);
    }
  return image;
}
