#ifndef NAUVIX_SOUND_VELOCITY_H
#define NAUVIX_SOUND_VELOCITY_H

#include <glib.h>

#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* One point of a sound velocity profile.  A profile is a GList of points
 * (allocated with g_new) in order of depth. */
typedef struct
{
  gdouble depth;    /* m */
  gdouble velocity; /* m/s */
} NauvixSoundVelocity;

/* A deep copy of a profile. */
NAUVIX_TYPES_EXPORT
GList *nauvix_sound_velocity_copy (GList *svp);

/* Frees a profile and its points. */
NAUVIX_TYPES_EXPORT
void   nauvix_sound_velocity_free (GList *svp);

G_END_DECLS

#endif /* NAUVIX_SOUND_VELOCITY_H */
