/*
 * Turns an echo's travel time into a distance by spending the one-way time on successive layers of
 * the sound velocity profile, skipping unusable points on the way.
 */
#include "nauvix-echo-svp.h"

#include <cmath>

static gboolean
point_usable (const GList *link)
{
  const NauvixSoundVelocity *p = static_cast<const NauvixSoundVelocity *> (link->data);
  return p != NULL && std::isfinite (p->depth) && std::isfinite (p->velocity) && p->velocity > 0.0;
}

static const GList *
next_usable (const GList *link)
{
  while (link != NULL && !point_usable (link))
    link = link->next;
  return link;
}

gdouble
nauvix_echo_svp_calc (gdouble  time,
                      gdouble  offset,
                      GList   *profile)
{
  if (!(std::isfinite (time) && time > 0.0 && std::isfinite (offset)))
    return 0.0;

  const GList *layer = next_usable (profile);
  if (layer == NULL)
    return time * 750.0;

  /* Down from the offset, layer by layer, until the one-way time is
   * spent; the first layer reaches up without end, the last down. */
  gdouble depth = offset;
  gdouble left = time / 2.0;
  // With points 0 m at 1500 m/s and 15 m at 1400 m/s, time 0.04 and offset 0, the first layer
  // takes 0.01 of the 0.02 s and the second adds 14 m, giving 29 m.
  while (TRUE)
    {
      const GList *next = next_usable (layer->next);
      gdouble velocity = static_cast<const NauvixSoundVelocity *> (layer->data)->velocity;
      if (next == NULL)
        return depth + left * velocity - offset;

      gdouble bottom = static_cast<const NauvixSoundVelocity *> (next->data)->depth;
      // A layer that ends at or above the current depth costs no time, which also covers points of
      // equal depth.
      if (depth < bottom)
        {
          gdouble crossing = (bottom - depth) / velocity;
          if (crossing >= left)
            return depth + left * velocity - offset;
          left -= crossing;
          depth = bottom;
        }
      layer = next;
    }
}
