#ifndef NAUVIX_ECHO_SVP_H
#define NAUVIX_ECHO_SVP_H

#include <glib.h>

#include "nauvix-math-export.h"
#include "nauvix-sound-velocity.h"

G_BEGIN_DECLS

/* Distance, m, that sound goes down in time / 2 s (time being the two-way
 * travel time of an echo) starting at the depth offset, m, through a
 * profile of NauvixSoundVelocity points (a GList in order of depth, not
 * changed).  Layered profile: a point's velocity holds from its depth to
 * the next point's; above the first point the first velocity, below the
 * last the last.  Points whose depth is not finite or whose velocity is
 * not finite and positive are passed over; with no point left (or no
 * profile) the distance is time × 750.  0 for a time that is not finite
 * and positive or an offset that is not finite.  Any thread. */
NAUVIX_MATH_EXPORT
gdouble nauvix_echo_svp_calc (gdouble  time,
                              gdouble  offset,
                              GList   *profile);

G_END_DECLS

#endif /* NAUVIX_ECHO_SVP_H */
