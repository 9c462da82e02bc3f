/* A TVG handle set up as the sonar driver's automatic-TVG worker sets up
 * its own: model 64, channel 0 on board 0, level 7, promptitude 2.
 * Header-only; for the benchmarks. */
#ifndef BENCH_VARU_DRIVER_HANDLE_H
#define BENCH_VARU_DRIVER_HANDLE_H

#include "nauvix-varu.h"

#include <vector>

inline NauvixVaru *
DriverHandle (const std::vector<float> &gains)
{
  NauvixVaru *varu = nauvix_varu_new ();
  nauvix_varu_init_varu (varu);
  nauvix_varu_set_complex_type (varu, 64);
  nauvix_varu_set_varu_transient_parameters (varu, 0.4, 0.5, 1);
  nauvix_varu_set_ku (varu, 0, gains.data (), FALSE);
  GHashTable *map = g_hash_table_new (NULL, NULL);
  g_hash_table_insert (map, GINT_TO_POINTER (0), GINT_TO_POINTER (0));
  nauvix_varu_set_channel_to_board_map (varu, map, TRUE);
  g_hash_table_unref (map);
  nauvix_varu_setA0 (varu, 7);
  nauvix_varu_set_promptitude (varu, 2);
  return varu;
}

#endif /* BENCH_VARU_DRIVER_HANDLE_H */
