/*
 * Copies and frees profiles point by point, so a copy shares no memory with its source and
 * outlives it.
 */
#include "nauvix-sound-velocity.h"

static gpointer
point_copy (gconstpointer src, gpointer data)
{
  (void) data;
  auto *point = g_new (NauvixSoundVelocity, 1);
  *point = *static_cast<const NauvixSoundVelocity *> (src);
  return point;
}

GList *
nauvix_sound_velocity_copy (GList *svp)
{
  return g_list_copy_deep (svp, point_copy, NULL);
}

void
nauvix_sound_velocity_free (GList *svp)
{
  g_list_free_full (svp, g_free);
}
