/* Every public header of the maths library builds as plain C, on its own
 * and through the umbrella header. */
#include "nauvix-ahrs.h"
#include "nauvix-convolution.h"
#include "nauvix-echo-svp.h"
#include "nauvix-fft.h"
#include "nauvix-math-export.h"
#include "nauvix-math-function.h"
#include "nauvix-signal-image.h"
#include "nauvixmath.h"

int
main (void)
{
  return 0;
}
