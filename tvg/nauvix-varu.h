#ifndef NAUVIX_VARU_H
#define NAUVIX_VARU_H

#include <glib.h>

#include "nauvix-varu-records.h"

G_BEGIN_DECLS

/* Flat interface of the automatic TVG library. */

/* Sets the process-wide sound speed (m/s) of every handle; it reaches a
 * board at its next signal change.  A value that is not a finite positive
 * number is refused with a warning and the speed stays. */
void nauvix_varu_set_sound_speed (gdouble speed);

G_END_DECLS

#endif /* NAUVIX_VARU_H */
