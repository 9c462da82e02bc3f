/* Random strings and settings through nauvix_varu_process_data: every call
 * returns within a second and writes at most the 512 words of a program in
 * the program format.  A seeded generator makes the run repeatable. */
#include "flat-tests.h"

#include "flat-strings.h"
#include "nauvix-varu.h"

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Feeds random settings and strings to nauvix_varu_process_data and counts what goes wrong. Six
   handles get 40 calls each, with settings sometimes changed in between; after a call the time
   taken, the guard words behind the program and, for channels up to 6, the format of the 512 words
   are checked. Standard output goes to /dev/null meanwhile, and log handlers separate expected
   warnings from those that count as failures. The draws share one generator state, so adding or
   removing one changes the settings and strings that follow. */
enum { GUARD = 64, MAX_WORDS = 70000 };

/* Must not be 0: shifts and XORs turn 0 into 0, and the generator would return nothing else. */
static guint64 state = 0x9E3779B97F4A7C15ull;

static guint32
next (void)
{
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return (guint32) (state >> 16);
}

/* Gives 0 to n - 1. n must not be 0, as the remainder would divide by zero. */
static guint32
below (guint32 n)
{
  return next () % n;
}

static const guint16 codes[] = {101, 102, 103, 111, 112, 201, 204, 211, 214, 221, 231, 241,
                                301, 503, 0, 999, 65535};

/* Gains: the default table, or one with NaN, zeros, or values that do not
 * rise. */
static void
random_gains (gfloat gains[512])
{
  int i;
  flat_default_gains (gains);
  switch (below (5))
    {
    case 0:
      break;
    case 1:
      /* The step is drawn anew on each turn, 1 to 40, so gains[0] is always NaN and the further
         ones fall at uneven distances. */
      for (i = 0; i < 512; i += 1 + (int) below (40))
        gains[i] = NAN;
      break;
    case 2:
      memset (gains, 0, 512 * sizeof (gfloat));
      break;
    case 3:
      for (i = 0; i < 512; i++)
        gains[i] = (gfloat) (1 + below (4));
      break;
    default:
      for (i = 0; i < 512; i++)
        gains[i] = (gfloat) (below (2) ? -1.0 * i : 1e30 * below (3));
      break;
    }
}

static void
random_settings (NauvixVaru *varu)
{
  static const guint32 complex_types[] = {0, 34, 36, 38, 64, 100};
  gfloat gains[512];
  GHashTable *map = g_hash_table_new (NULL, NULL);
  int i, entries = (int) below (9);

  nauvix_varu_set_complex_type (varu, complex_types[below (G_N_ELEMENTS (complex_types))]);
  nauvix_varu_set_varu_transient_parameters (varu, below (4) * 0.5, below (4) * 0.5,
                                             (gint32) below (6) - 1);
  for (i = 0; i < 7; i++)
    {
      random_gains (gains);
      nauvix_varu_set_ku (varu, (guint32) i, gains, below (2));
    }
  /* Keys run from -1 to 8, values from -1 to 4. A repeated key replaces the earlier value, so the
     map may end up with fewer pairs than entries. */
  for (i = 0; i < entries; i++)
    g_hash_table_insert (map, GINT_TO_POINTER ((int) below (10) - 1),
                         GINT_TO_POINTER ((int) below (6) - 1));
  nauvix_varu_set_channel_to_board_map (varu, map, TRUE);
  g_hash_table_unref (map);
  nauvix_varu_setA0 (varu, (gint32) below (20) - 3);
  nauvix_varu_set_promptitude (varu, (gint32) below (8) - 1);
  nauvix_varu_set_minimal_KU_time (varu, (gint32) below (9) - 1, below (10) * 0.3,
                                   (gint32) below (2));
}

/* A string: words of the synthetic generator or random ones, with random
 * marker bits, cut to a random count. */
static guint32
random_words (guint16 *words, StringInfo *info)
{
  guint32 count, i;
  FlatScene scene;
  FlatString *s;

  flat_scene_init (&scene);
  scene.code = codes[below (G_N_ELEMENTS (codes))];
  scene.max_range = 5.0 + below (300);
  scene.noise_string = below (6) == 0;
  scene.time = below (86400);
  s = flat_string_new (&scene, next ());
  count = MIN (s->count, (guint32) MAX_WORDS);
  /* Copied because the cases below change the words and the FlatString is freed right after. */
  memcpy (words, s->words, count * sizeof (guint16));
  *info = s->info;
  flat_string_free (s);

  switch (below (4))
    {
    case 0: /* random words, random markers */
      count = below (MAX_WORDS);
      for (i = 0; i < count; i++)
        words[i] = (guint16) next ();
      break;
    case 1: /* a short string */
      count = below (40);
      break;
    case 2: /* markers sprinkled over the synthetic words */
      /* Only even positions are touched, each with a chance of one in eight. The low 14 bits stay:
         0xC123 with a drawn marker of 1 becomes 0x4123. */
      for (i = 0; i < count; i += 2)
        if (below (8) == 0)
          words[i] = (guint16) ((words[i] & 0x3FFF) | (below (4) << 14));
      break;
    default:
      break;
    }
  /* Drawn independently of scene.code, so the info may name another signal than the one the words
     were made for. */
  info->signal_code = codes[below (G_N_ELEMENTS (codes))];
  info->start_code = (guint16) (below (3) ? below (512) : next ());
  info->skip = below (8) == 0 ? (guint8) (128 + below (128)) : 0;
  info->noise = below (6) == 0;
  info->flags = below (2) ? 13 : (guint16) next ();
  info->hours = (guint16) below (30);
  return count;
}

static void
ignore_message (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
  (void) domain;
  (void) level;
  (void) message;
  (void) data;
}

static void
count_message (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
  (void) level;
  fprintf (stderr, "%s: %s\n", domain, message);
  (*(int *) data)++;
}

int
flat_test_robustness (void)
{
  static const gint32 modes[] = {0, 0, 0, 1, 2, -1, 3, 1000};
  static guint16 words[MAX_WORDS];
  guint32 program[512 + GUARD];
  int failures = 0, handle, call, saved_stdout, null_fd, warnings = 0;
  guint quiet, loud;

  /* Signal codes without a record are expected (the reader's warning and
   * the service's error line); a warning of the library itself is not. */
  fflush (stdout);
  /* The copy keeps the real output reachable for the end of the test. The flush comes first so
     that text already buffered is not lost to /dev/null. */
  saved_stdout = dup (STDOUT_FILENO);
  null_fd = open ("/dev/null", O_WRONLY);
  dup2 (null_fd, STDOUT_FILENO);
  close (null_fd);
  quiet = g_log_set_handler ("DelkaControl", G_LOG_LEVEL_WARNING, ignore_message, NULL);
  loud = g_log_set_handler ("Nauvix4TVG", G_LOG_LEVEL_WARNING, count_message, &warnings);

  for (handle = 0; handle < 6; handle++)
    {
      NauvixVaru *varu = nauvix_varu_new ();
      nauvix_varu_init_varu (varu);
      random_settings (varu);
      for (call = 0; call < 40; call++)
        {
          StringInfo info;
          NauvixVaruRangeForVaru range;
          AutoModeChannelData mode_data;
          guint32 start = 0, count, channel, w;
          gint64 begin, took;

          if (below (10) == 0)
            random_settings (varu);
          if (below (4) == 0)
            nauvix_varu_set_range_source (varu, below (4));
          if (below (8) == 0)
            nauvix_varu_set_range (varu, below (8), below (200) - 10.0, below (400) * 1.0);
          count = random_words (words, &info);
          /* One call in ten may go beyond channels 0 to 6, the ones random_settings gives gains. */
          channel = below (10) == 0 ? below (20) : below (7);
          /* The fill covers the guard words and is itself out of format, so a program word left
             unwritten is caught too. */
          memset (program, 0xA5, sizeof program);

          begin = g_get_monotonic_time ();
          nauvix_varu_process_data (varu, channel, words, count, &info,
                                    modes[below (G_N_ELEMENTS (modes))], program, &start,
                                    &range, &mode_data);
          took = g_get_monotonic_time () - begin;

          if (took > G_USEC_PER_SEC)
            {
              fprintf (stderr, "handle %d call %d: %u words took %" G_GINT64_FORMAT " us\n",
                       handle, call, count, took);
              failures++;
            }
          for (w = 512; w < 512 + GUARD; w++)
            if (program[w] != 0xA5A5A5A5u)
              {
                fprintf (stderr, "handle %d call %d: word %u written\n", handle, call, w);
                failures++;
                break;
              }
          /* Channels above 6 are checked for time and guard words only. */
          if (channel > 6)
            continue;
          /* Ten bits are allowed, of which bits 8 and 9 may not both be set: 0x22B passes, 0x3FF
             and 0x400 do not. */
          for (w = 0; w < 512; w++)
            if ((program[w] & ~0x3FFu) != 0 || (program[w] & 0x300u) == 0x300u)
              {
                fprintf (stderr, "handle %d call %d: word %u is 0x%x\n", handle, call, w,
                         program[w]);
                failures++;
                break;
              }
        }
      nauvix_varu_destroy (varu);
    }

  g_log_remove_handler ("DelkaControl", quiet);
  /* This handler holds a pointer to the local warnings, so it has to be gone before the function
     returns. */
  g_log_remove_handler ("Nauvix4TVG", loud);
  /* Flushed while standard output still leads to /dev/null, so lines left in the buffer are
     dropped rather than printed after the switch back. */
  fflush (stdout);
  dup2 (saved_stdout, STDOUT_FILENO);
  close (saved_stdout);
  return failures + warnings;
}
