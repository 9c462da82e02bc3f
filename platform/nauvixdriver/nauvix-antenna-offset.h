#ifndef NAUVIX_ANTENNA_OFFSET_H
#define NAUVIX_ANTENNA_OFFSET_H

#include <glib.h>

G_BEGIN_DECLS

/* Where an antenna sits on the vessel: displacements in metres (forward,
 * starboard, vertical: down from the reference point) and angles in
 * degrees. */
typedef struct
{
  gdouble x;     /* forward */
  gdouble y;     /* starboard */
  gdouble z;     /* vertical */
  gdouble psi;   /* yaw */
  gdouble gamma; /* roll */
  gdouble theta; /* pitch */
} NauvixAntennaOffset;

G_END_DECLS

#endif /* NAUVIX_ANTENNA_OFFSET_H */
