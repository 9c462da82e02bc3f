/* One handle driven from a worker thread, as the sonar driver's automatic
 * TVG worker does, while another thread calls the setters of the apply
 * path; meant for a ThreadSanitizer build.  Ends 0 when both threads did
 * their work and every program was in the program format. */
#include "flat-strings.h"
#include "nauvix-varu.h"

#include <stdio.h>

enum { STRINGS = 24, ROUNDS = 6 };

typedef struct
{
  NauvixVaru  *varu;
  FlatString  *strings[STRINGS];
  gint         done;
  int          bad_programs;
} Shared;

static gpointer
worker (gpointer data)
{
  Shared *shared = data;
  int round, k, w;
  for (round = 0; round < ROUNDS; round++)
    for (k = 0; k < STRINGS; k++)
      {
        const FlatString *s = shared->strings[k];
        guint32 program[512] = {0}, start = 0;
        NauvixVaruRangeForVaru range;
        AutoModeChannelData mode;
        StringInfo info = s->info;
        info.hours = (guint16) (info.hours + round);
        nauvix_varu_set_range_source (shared->varu, round % 3 == 2 ? 0 : 1);
        if (round % 3 == 2)
          nauvix_varu_set_range (shared->varu, 0, 10.0, 1000.0);
        nauvix_varu_process_data (shared->varu, 0, s->words, s->count, &info, 0, program,
                                  &start, &range, &mode);
        for (w = 0; w < 512; w++)
          if (program[w] & ~0x3FFu)
            shared->bad_programs++;
      }
  g_atomic_int_set (&shared->done, 1);
  return NULL;
}

int
main (void)
{
  Shared shared = {0};
  GHashTable *map = g_hash_table_new (NULL, NULL);
  gfloat gains[512];
  FlatScene scene;
  GThread *thread;
  int k, calls = 0;

  flat_scene_init (&scene);
  for (k = 0; k < STRINGS; k++)
    {
      scene.time = 43200.0 + 0.5 * k;
      scene.noise_string = k % 6 == 5;
      shared.strings[k] = flat_string_new (&scene, (guint64) k + 1);
    }

  shared.varu = nauvix_varu_new ();
  nauvix_varu_init_varu (shared.varu);
  nauvix_varu_set_complex_type (shared.varu, 64);
  nauvix_varu_set_varu_transient_parameters (shared.varu, 0.4, 0.5, 1);
  flat_default_gains (gains);
  nauvix_varu_set_ku (shared.varu, 0, gains, FALSE);
  g_hash_table_insert (map, GINT_TO_POINTER (0), GINT_TO_POINTER (0));
  nauvix_varu_set_channel_to_board_map (shared.varu, map, TRUE);
  g_hash_table_unref (map);

  thread = g_thread_new ("delka4-atvg", worker, &shared);
  /* The apply path: levels, start delay and sound speed, over and over
   * until the worker is through. */
  while (!g_atomic_int_get (&shared.done))
    {
      nauvix_varu_setA0 (shared.varu, calls % 14);
      nauvix_varu_set_promptitude (shared.varu, calls % 5);
      nauvix_varu_set_minimal_KU_time (shared.varu, 0, 0.4 + 0.2 * (calls % 3), 1);
      nauvix_varu_set_sound_speed (1500.0 + (calls % 2));
      calls++;
      g_thread_yield ();
    }
  g_thread_join (thread);
  nauvix_varu_set_sound_speed (1500.0);

  nauvix_varu_destroy (shared.varu);
  for (k = 0; k < STRINGS; k++)
    flat_string_free (shared.strings[k]);
  printf ("%d rounds of setters beside %d strings\n", calls, STRINGS * ROUNDS);
  if (shared.bad_programs > 0)
    fprintf (stderr, "%d program words out of format\n", shared.bad_programs);
  return calls > 0 && shared.bad_programs == 0 ? 0 : 1;
}
