/* A TVG handle set up as the sonar driver's automatic-TVG worker sets up
 * its own: model 64, receive channels 0 .. channels - 1, channel k on
 * board k, level 7, promptitude 2.  Header-only; for the benchmarks. */
#ifndef BENCH_VARU_DRIVER_HANDLE_H
#define BENCH_VARU_DRIVER_HANDLE_H

#include "nauvix-varu.h"

#include <vector>

inline NauvixVaru *
DriverHandle (const std::vector<float> &gains, guint channels = 1)
{
  NauvixVaru *varu = nauvix_varu_new ();
  nauvix_varu_init_varu (varu);
  nauvix_varu_set_complex_type (varu, 64);
  nauvix_varu_set_varu_transient_parameters (varu, 0.4, 0.5, 1);
  GHashTable *map = g_hash_table_new (NULL, NULL);
  for (guint k = 0; k < channels; k++)
    {
      nauvix_varu_set_ku (varu, k, gains.data (), FALSE);
      g_hash_table_insert (map, GUINT_TO_POINTER (k), GUINT_TO_POINTER (k));
    }
  nauvix_varu_set_channel_to_board_map (varu, map, TRUE);
  g_hash_table_unref (map);
  nauvix_varu_setA0 (varu, 7);
  nauvix_varu_set_promptitude (varu, 2);
  return varu;
}

#endif /* BENCH_VARU_DRIVER_HANDLE_H */
