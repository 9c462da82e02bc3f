#ifndef NAUVIXMATH_H
#define NAUVIXMATH_H

/* Every public header of the maths library. */
#include "nauvix-ahrs.h"
#include "nauvix-convolution.h"
#include "nauvix-echo-svp.h"
#include "nauvix-fft.h"
#include "nauvix-math-export.h"
#include "nauvix-math-function.h"
#include "nauvix-signal-image.h"

#endif /* NAUVIXMATH_H */
