/* The flat interface of the automatic TVG library as its C caller sees it:
 * settings, strings in, programs, ranges, mode data and traces out. */
#include "flat-tests.h"

#include "flat-strings.h"
#include "nauvix-varu.h"

#include <glib/gstdio.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int failures;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond))                                                         \
      {                                                                  \
        fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        failures++;                                                      \
      }                                                                  \
  } while (0)

#define CHECK_TEXT(got, expected)                                        \
  do {                                                                   \
    if (strcmp ((got), (expected)) != 0)                                 \
      {                                                                  \
        fprintf (stderr, "%s:%d: text differs\n--- got:\n%s\n--- expected:\n%s\n", \
                 __FILE__, __LINE__, (got), (expected));                 \
        failures++;                                                      \
      }                                                                  \
  } while (0)

static int
finish (void)
{
  int n = failures;
  failures = 0;
  return n;
}

/* ---- standard output capture ---- */

typedef struct
{
  int    saved;
  int    fd;
  gchar *path;
} Capture;

static void
capture_begin (Capture *c)
{
  fflush (stdout);
  c->fd = g_file_open_tmp ("tvg-stdout-XXXXXX", &c->path, NULL);
  c->saved = dup (STDOUT_FILENO);
  dup2 (c->fd, STDOUT_FILENO);
}

/* The text written meanwhile; g_free it. */
static gchar *
capture_end (Capture *c)
{
  gchar *text = NULL;
  fflush (stdout);
  dup2 (c->saved, STDOUT_FILENO);
  close (c->saved);
  close (c->fd);
  if (!g_file_get_contents (c->path, &text, NULL, NULL))
    text = g_strdup ("");
  g_unlink (c->path);
  g_free (c->path);
  return text;
}

/* ---- log capture of the library's messages ---- */

static GString *messages;

static void
collect_message (const gchar *domain, GLogLevelFlags level, const gchar *message,
                 gpointer data)
{
  (void) domain;
  (void) level;
  (void) data;
  g_string_append_printf (messages, "%s\n", message);
}

/* ---- handles and strings ---- */

typedef struct
{
  guint32                program[512 + 16];  /* 16 guard words after the program */
  guint32                start;
  NauvixVaruRangeForVaru range;
  AutoModeChannelData    mode;
} Outputs;

/* A handle set up as the sonar driver does it: complex type, transient
 * parameters, the default gains on every channel, then the channel map
 * (pairs of receive channel and board, ended by -1). */
static NauvixVaru *
new_handle (guint32 complex_type, const int *map)
{
  NauvixVaru *varu = nauvix_varu_new ();
  gfloat gains[512];
  GHashTable *table = g_hash_table_new (NULL, NULL);
  guint32 channel;

  nauvix_varu_init_varu (varu);
  nauvix_varu_set_complex_type (varu, complex_type);
  nauvix_varu_set_varu_transient_parameters (varu, 0.4, 0.5, 1);
  flat_default_gains (gains);
  for (channel = 0; channel < 7; channel++)
    nauvix_varu_set_ku (varu, channel, gains, FALSE);
  for (; map != NULL && map[0] >= 0; map += 2)
    g_hash_table_insert (table, GINT_TO_POINTER (map[0]), GINT_TO_POINTER (map[1]));
  nauvix_varu_set_channel_to_board_map (varu, table, TRUE);
  g_hash_table_unref (table);
  return varu;
}

static void
process (NauvixVaru *varu, guint32 channel, const FlatString *s, Outputs *out)
{
  nauvix_varu_process_data (varu, channel, s->words, s->count, &s->info, 0, out->program,
                            &out->start, &out->range, &out->mode);
}

/* Ping k of a scene: the time advances by `interval` per ping. */
static FlatString *
ping (const FlatScene *scene, int k, double interval)
{
  FlatScene at = *scene;
  at.time = scene->time + k * interval;
  return flat_string_new (&at, 1000 + (guint64) k);
}

static gboolean
all_bytes (const void *p, size_t size, guint8 value)
{
  const guint8 *b = p;
  size_t i;
  for (i = 0; i < size; i++)
    if (b[i] != value)
      return FALSE;
  return TRUE;
}

/* Every word of the program: a hold count in bits 0 to 7 and at most one of
 * the step bits 8 (up) and 9 (down); `down` allows bit 9. */
static gboolean
program_in_format (const guint32 *program, gboolean down)
{
  int w;
  for (w = 0; w < 512; w++)
    {
      if (program[w] & ~0x3FFu)
        return FALSE;
      if ((program[w] & 0x300u) == 0x300u)
        return FALSE;
      if (!down && (program[w] & 0x200u))
        return FALSE;
    }
  return TRUE;
}

static const int map_board0[] = {0, 0, -1};

/* ---- tests ---- */

int
flat_test_out_of_range_channels (void)
{
  static const guint32 channels[] = {7, 8, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  NauvixVaru *varu = new_handle (64, map_board0);
  FlatScene scene;
  FlatString *s;
  Outputs out;
  size_t i;

  flat_scene_init (&scene);
  s = flat_string_new (&scene, 1);
  for (i = 0; i < G_N_ELEMENTS (channels); i++)
    {
      memset (&out, 0xA5, sizeof out);
      process (varu, channels[i], s, &out);
      CHECK (all_bytes (out.program, sizeof out.program, 0xA5));
      CHECK (out.start == 0xA5A5A5A5u);
      CHECK (all_bytes (&out.range, sizeof out.range, 0));
      CHECK (all_bytes (&out.mode, sizeof out.mode, 0));
      nauvix_varu_set_range (varu, channels[i], 1.0, 2.0);
      nauvix_varu_set_ku (varu, channels[i], (const gfloat *) out.program, TRUE);
      nauvix_varu_set_minimal_KU_time (varu, (gint32) channels[i], 1.0, 1);
      CHECK (nauvix_varu_get_max_explotable_factor_quota (varu, (gint32) channels[i]) == 0.0);
    }

  /* A channel of the sonar writes its program and start code. */
  memset (&out, 0xA5, sizeof out);
  process (varu, 0, s, &out);
  CHECK (out.start <= 511);
  CHECK (program_in_format (out.program, FALSE));
  CHECK (all_bytes (out.program + 512, 16 * sizeof (guint32), 0xA5));

  flat_string_free (s);
  nauvix_varu_destroy (varu);
  nauvix_varu_destroy (NULL);
  return finish ();
}

int
flat_test_skip_and_noise_strings (void)
{
  NauvixVaru *varu = new_handle (64, map_board0);
  FlatScene scene;
  FlatString *s;
  Outputs out, last;
  int k, results = 0;

  flat_scene_init (&scene);
  nauvix_varu_set_range_source (varu, 1);

  /* A skipped string first: no range, nothing written into the mode data,
   * and the channel's program as it was made (all 0). */
  scene.skip = 200;
  s = flat_string_new (&scene, 5);
  memset (&out, 0xA5, sizeof out);
  process (varu, 0, s, &out);
  CHECK (out.range.time == 0);
  CHECK (all_bytes (&out.range, sizeof out.range, 0));
  CHECK (all_bytes (&out.mode, sizeof out.mode, 0));
  CHECK (all_bytes (out.program, 512 * sizeof (guint32), 0));
  CHECK (out.start == 0);
  flat_string_free (s);

  scene.skip = 0;
  for (k = 0; k < 10; k++)
    {
      s = ping (&scene, k, 0.5);
      process (varu, 0, s, &out);
      if (out.range.time != 0)
        {
          results++;
          CHECK (out.range.channel == 0);
          CHECK (out.range.state == 2);
        }
      flat_string_free (s);
    }
  CHECK (results > 0);
  last = out;

  /* Skipped and noise strings: no range, the last program again. */
  scene.time += 20.0;
  scene.skip = 0x80;
  s = flat_string_new (&scene, 6);
  process (varu, 0, s, &out);
  CHECK (out.range.time == 0);
  CHECK (memcmp (out.program, last.program, 512 * sizeof (guint32)) == 0);
  CHECK (out.start == last.start);
  flat_string_free (s);

  scene.skip = 0;
  scene.noise_string = TRUE;
  s = flat_string_new (&scene, 7);
  process (varu, 0, s, &out);
  CHECK (out.range.time == 0);
  CHECK (out.mode.state == 0);
  CHECK (memcmp (out.program, last.program, 512 * sizeof (guint32)) == 0);
  CHECK (out.start == last.start);
  flat_string_free (s);

  nauvix_varu_destroy (varu);
  return finish ();
}

/* Strings of channel `channel` over `pings` pings; the number that gave a
 * bottom range. */
static int
count_results (NauvixVaru *varu, guint32 channel, const FlatScene *scene, int first, int pings)
{
  Outputs out;
  int k, results = 0;
  for (k = first; k < first + pings; k++)
    {
      FlatString *s = ping (scene, k, 0.5);
      process (varu, channel, s, &out);
      results += out.range.time != 0;
      flat_string_free (s);
    }
  return results;
}

int
flat_test_range_sources (void)
{
  static const int map[] = {0, 1, 1, 1, -1};
  FlatScene scene;
  NauvixVaru *varu;

  flat_scene_init (&scene);

  /* Source 1: the library's own bottom detection for mapped channels; a
   * string of an unmapped channel switches it to ranges from outside. */
  varu = new_handle (64, map);
  nauvix_varu_set_range_source (varu, 1);
  CHECK (count_results (varu, 0, &scene, 0, 8) > 0);
  CHECK (count_results (varu, 1, &scene, 8, 8) > 0);
  CHECK (count_results (varu, 3, &scene, 16, 1) == 0);
  CHECK (count_results (varu, 0, &scene, 17, 8) == 0);
  nauvix_varu_set_range_source (varu, 1);
  CHECK (count_results (varu, 0, &scene, 25, 8) > 0);

  /* Any source but 0 and 1 is 2: no bottom detection. */
  nauvix_varu_set_range_source (varu, 7);
  CHECK (count_results (varu, 0, &scene, 33, 8) == 0);
  nauvix_varu_set_range_source (varu, 0);
  CHECK (count_results (varu, 0, &scene, 41, 8) == 0);
  nauvix_varu_destroy (varu);

  /* Entries outside channels 0 to 6 and boards 0 to 3 are ignored: their
   * channels count as unmapped. */
  {
    static const int bad_map[] = {0, 4, 7, 0, -1};
    varu = new_handle (64, bad_map);
    nauvix_varu_set_range_source (varu, 1);
    CHECK (count_results (varu, 0, &scene, 0, 8) == 0);
    nauvix_varu_destroy (varu);
  }
  return finish ();
}

/* The last program of channel 0 after `pings` strings, with the range
 * source `source`, after an optional set_range of channel 0 made while the
 * source was `range_source`. */
static void
program_after (guint32 range_source, gboolean set, guint32 source, guint32 *program)
{
  NauvixVaru *varu = new_handle (64, map_board0);
  FlatScene scene;
  Outputs out;
  int k;

  flat_scene_init (&scene);
  nauvix_varu_set_range_source (varu, range_source);
  if (set)
    nauvix_varu_set_range (varu, 0, 25.0, 60.0);
  nauvix_varu_set_range_source (varu, source);
  for (k = 0; k < 6; k++)
    {
      FlatString *s = ping (&scene, k, 0.5);
      process (varu, 0, s, &out);
      flat_string_free (s);
    }
  memcpy (program, out.program, 512 * sizeof (guint32));
  nauvix_varu_destroy (varu);
}

int
flat_test_set_range (void)
{
  guint32 plain[512], ignored[512], taken_other[512], taken_external[512], plain_external[512];

  /* Ranges from outside reach the channel under sources 0 and 2 and are
   * ignored under source 1. */
  program_after (1, FALSE, 7, plain);
  program_after (1, TRUE, 7, ignored);
  program_after (7, TRUE, 7, taken_other);
  program_after (0, FALSE, 0, plain_external);
  program_after (0, TRUE, 0, taken_external);
  CHECK (memcmp (plain, ignored, sizeof plain) == 0);
  CHECK (memcmp (plain, taken_other, sizeof plain) != 0);
  CHECK (memcmp (plain_external, taken_external, sizeof plain) != 0);
  return finish ();
}

/* The program of channel 1 for one string, made after strings of channel 0
 * under the library's own bottom detection, with ranges from outside for
 * the string of channel 1 (so that only channel 0's strings set ranges). */
static void
program_of_neighbour (const int *map, guint32 *program)
{
  NauvixVaru *varu = new_handle (64, map);
  FlatScene scene;
  FlatString *s;
  Outputs out;

  flat_scene_init (&scene);
  nauvix_varu_set_range_source (varu, 1);
  CHECK (count_results (varu, 0, &scene, 0, 8) > 0);
  nauvix_varu_set_range_source (varu, 7);
  s = ping (&scene, 8, 0.5);
  process (varu, 1, s, &out);
  flat_string_free (s);
  memcpy (program, out.program, 512 * sizeof (guint32));
  nauvix_varu_destroy (varu);
}

int
flat_test_shared_board (void)
{
  static const int shared[] = {0, 1, 1, 1, -1};
  static const int apart[] = {0, 1, 1, 2, -1};
  guint32 with_shared[512], with_apart[512], again[512];

  /* A string of channel 0 sets the ranges of every channel of its board. */
  program_of_neighbour (shared, with_shared);
  program_of_neighbour (apart, with_apart);
  program_of_neighbour (apart, again);
  CHECK (memcmp (with_apart, again, sizeof again) == 0);
  CHECK (memcmp (with_shared, with_apart, sizeof again) != 0);
  return finish ();
}

/* The median bottom distance of a handle's results over `pings` pings. */
static double
bottom_of (NauvixVaru *varu, const FlatScene *scene, int first, int pings)
{
  double found[64];
  int n = 0, k, i, j;
  Outputs out;
  for (k = first; k < first + pings && n < 64; k++)
    {
      FlatString *s = ping (scene, k, 0.5);
      process (varu, 0, s, &out);
      if (out.range.time != 0)
        found[n++] = out.range.range_min;
      flat_string_free (s);
    }
  if (n == 0)
    return NAN;
  for (i = 1; i < n; i++)
    for (j = i; j > 0 && found[j - 1] > found[j]; j--)
      {
        double t = found[j];
        found[j] = found[j - 1];
        found[j - 1] = t;
      }
  return found[n / 2];
}

int
flat_test_sound_speed (void)
{
  NauvixVaru *first = new_handle (64, map_board0), *second;
  FlatScene scene;
  double at_1500, kept, at_1350;

  flat_scene_init (&scene);
  nauvix_varu_set_range_source (first, 1);
  at_1500 = bottom_of (first, &scene, 0, 12);
  CHECK (fabs (at_1500 - scene.bottom) < 1.0);

  /* The speed reaches a board at its next signal change: not the running
   * handle, but a new one. */
  nauvix_varu_set_sound_speed (1350.0);
  kept = bottom_of (first, &scene, 12, 12);
  second = new_handle (64, map_board0);
  nauvix_varu_set_range_source (second, 1);
  at_1350 = bottom_of (second, &scene, 0, 12);
  nauvix_varu_set_sound_speed (1500.0);

  CHECK (fabs (kept - at_1500) < 0.5);
  CHECK (fabs (at_1350 / at_1500 - 0.9) < 0.01);

  nauvix_varu_destroy (first);
  nauvix_varu_destroy (second);
  return finish ();
}

#define NEAREST_EMPTY                                                    \
  "CModesControl::GetNearstIndex - ok0\n"                                \
  "m_vDists.size() = 0\n"                                                \
  "CModesControl::GetNearstIndex - ok1\n"                                \
  "m_vDists: \n"                                                         \
  "CModesControl::GetNearstIndex - ok2\n"

#define NEAREST_TWO                                                      \
  "CModesControl::GetNearstIndex - ok0\n"                                \
  "m_vDists.size() = 2\n"                                                \
  "CModesControl::GetNearstIndex - ok1\n"                                \
  "m_vDists: \n"                                                         \
  "150.000000 CModesControl::GetNearstIndex - ok2\n"

static const NauvixVaruBortModeInf test_modes[] = {
  {"short", "\xd0\x9a", 0},   /* preset 0: signal 101 */
  {"half", "half", 1},        /* preset 1: signal 502 (50 % power) */
  {"none", "", 2},            /* preset 2: a signal without a record */
  {"wild", "w", 40},          /* no such preset */
  {"negative", "n", -3},
};

/* A passport of version `version` whose board 0 presets hold the signals
 * 101, 502 and 999, and the other boards' preset 1 the signal 101. */
static EP *
test_passport (guint16 version)
{
  EP *ep = g_new0 (EP, 1);
  guint8 *bytes = (guint8 *) ep;
  int b;
  for (b = 1; b < 4; b++)
    bytes[24309 + 1216 * b + 38] = 101;
  bytes[15] = (guint8) (version & 0xFF);
  bytes[16] = (guint8) (version >> 8);
  bytes[24309 + 0] = 101;
  bytes[24309 + 38] = 502 & 0xFF;
  bytes[24309 + 38 + 1] = 502 >> 8;
  bytes[24309 + 76] = 999 & 0xFF;
  bytes[24309 + 76 + 1] = 999 >> 8;
  return ep;
}

static void
set_test_modes_info (NauvixVaru *varu, guint16 version, int board_count)
{
  static const NauvixVaruDistListNode dists[] = {{NULL, 20}, {"far", 150}};
  NauvixVaruBoardInfoTech boards[6];
  EP *ep = test_passport (version);
  int b;
  for (b = 0; b < 6; b++)
    {
      boards[b].name = "board";
      boards[b].name_Ru = "\xd0\x91";
      boards[b].modes = b == 0 ? test_modes : test_modes + 1;
      boards[b].nmodes = b == 0 ? (gint32) G_N_ELEMENTS (test_modes) : 1;
    }
  nauvix_varu_set_modes_info (varu, dists, 2, boards, board_count, ep, TRUE);
  g_free (ep);
}

static int
need_change (NauvixVaru *varu, gchar **trace)
{
  static const guint32 modes[] = {1, 2, 3, 4};
  Capture c;
  int result;
  capture_begin (&c);
  result = (int) nauvix_varu_is_need_change_modes (varu, 5, modes, 4);
  *trace = capture_end (&c);
  return result;
}

int
flat_test_mode_change_answers (void)
{
  NauvixVaru *varu = new_handle (64, map_board0);
  gchar *trace;
  Capture c;

  /* Once after construction (mode and range-step change), then nothing. */
  CHECK (need_change (varu, &trace) == 3);
  CHECK_TEXT (trace, NEAREST_EMPTY);
  g_free (trace);
  CHECK (need_change (varu, &trace) == 0);
  CHECK_TEXT (trace, "");
  g_free (trace);

  /* The same passport version (0 at construction) resets nothing; a new
   * one gives one more answer, from the new distance list. */
  capture_begin (&c);
  set_test_modes_info (varu, 0, 1);
  g_free (capture_end (&c));
  CHECK (need_change (varu, &trace) == 0);
  g_free (trace);

  capture_begin (&c);
  set_test_modes_info (varu, 3, 1);
  g_free (capture_end (&c));
  CHECK (need_change (varu, &trace) == 3);
  CHECK_TEXT (trace, NEAREST_TWO);
  g_free (trace);
  CHECK (need_change (varu, &trace) == 0);
  g_free (trace);

  capture_begin (&c);
  set_test_modes_info (varu, 3, 1);
  g_free (capture_end (&c));
  CHECK (need_change (varu, &trace) == 0);
  g_free (trace);

  nauvix_varu_destroy (varu);
  return finish ();
}

#define BOARD_1_MODE                                                     \
  "NauvixVaruBoardInfoTech_to_BoardInfoTech: in.nmodes = 1\n"           \
  "strlen (in.name_Ru) = 4\n"                                            \
  "NauvixVaruBortModeInf_to_BortModeInf - ok\n"                          \
  "NauvixVaruBoardInfoTech_to_BoardInfoTech - end\n"

int
flat_test_modes_info_traces (void)
{
  NauvixVaru *varu = new_handle (64, map_board0);
  guint handler;
  gchar *trace;
  Capture c;

  messages = g_string_new (NULL);
  handler = g_log_set_handler ("Nauvix4TVG", G_LOG_LEVEL_MESSAGE, collect_message, NULL);
  capture_begin (&c);
  set_test_modes_info (varu, 9, 6);
  trace = capture_end (&c);
  g_log_remove_handler ("Nauvix4TVG", handler);

  /* Six boards: only the first four are converted.  The mode tables are
   * built from board 0's presets: ids outside the passport's 32 presets are
   * not read, and a signal without a record gives the error line of the
   * signal-record service. */
  CHECK_TEXT (trace,
              "nauvix_varu_set_modes_info - start\n"
              "nauvix_varu_set_modes_info - memcpy (kv4_ep, &ep, sizeof(EP)) - ok\n"
              "Dists.size() = 2\n"
              "NauvixVaruDistListNode_to_DistListNode\n"
              "in.name = (null)\n"
              "ws_name = \n"
              "NauvixVaruDistListNode_to_DistListNode - end\n"
              "NauvixVaruDistListNode_to_DistListNode\n"
              "in.name = far\n"
              "ws_name = far\n"
              "NauvixVaruDistListNode_to_DistListNode - end\n"
              "nauvix_varu_set_modes_info - ok\n"
              "i = 0"
              "NauvixVaruBoardInfoTech_to_BoardInfoTech: in.nmodes = 5\n"
              "strlen (in.name_Ru) = 2\n"
              "NauvixVaruBortModeInf_to_BortModeInf - ok\n"
              "strlen (in.name_Ru) = 4\n"
              "NauvixVaruBortModeInf_to_BortModeInf - ok\n"
              "strlen (in.name_Ru) = 0\n"
              "NauvixVaruBortModeInf_to_BortModeInf - ok\n"
              "strlen (in.name_Ru) = 1\n"
              "NauvixVaruBortModeInf_to_BortModeInf - ok\n"
              "strlen (in.name_Ru) = 1\n"
              "NauvixVaruBortModeInf_to_BortModeInf - ok\n"
              "NauvixVaruBoardInfoTech_to_BoardInfoTech - end\n"
              "i = 0i = 0"
              "i = 1" BOARD_1_MODE "i = 1i = 1"
              "i = 2" BOARD_1_MODE "i = 2i = 2"
              "i = 3" BOARD_1_MODE "i = 3i = 3"
              "nauvix_varu_set_modes_info - ok2\n"
              "CModesControl::SetModesInfo - start\n"
              "Error: ppiHeader: nauvix_ppi_reader_load_from_resource\n"
              "CModesControl::SetModesInfo - end\n"
              "nauvix_varu_set_modes_info - end\n");
  CHECK_TEXT (messages->str,
              "sizeof Nauvix 4 EP OBJ 32768\n"
              "sizeof Nauvix 4 EP 32768\n"
              "sizeof Delka 4 EP 32768\n");
  g_free (trace);
  g_string_free (messages, TRUE);
  messages = NULL;
  nauvix_varu_destroy (varu);
  return finish ();
}

int
flat_test_work_boards_traces (void)
{
  NauvixVaru *varu = new_handle (64, map_board0);
  NauvixVaruWorkBoardsInfo info;
  gchar *trace;
  Capture c;

  capture_begin (&c);
  set_test_modes_info (varu, 4, 4);
  g_free (capture_end (&c));

  memset (&info, 0, sizeof info);
  info.work_distance = 100;
  info.boards[0].in_use = 1;
  info.boards[3].in_use = 1;   /* a board group without a mode table */
  capture_begin (&c);
  nauvix_varu_set_work_boards_info (varu, &info);
  trace = capture_end (&c);
  CHECK_TEXT (trace,
              "nauvix_varu_set_work_boards_info\n"
              "NauvixVaruWorkBoardsInfo_to_WorkBoardsInfo - ok1\n"
              "NauvixVaruWorkBoardsInfo_to_WorkBoardsInfo - ok2\n"
              "NauvixVaruWorkBoardsInfo_to_WorkBoardsInfo - ok3\n"
              "CModesControl::SetWorkBoardsInfo - ok1\n"
              "CModesControl::SetWorkBoardsInfo - ok2\n"
              NEAREST_TWO
              "CModesControl::SetWorkBoardsInfo - ok3\n"
              "CSignalParametrControl::SetWorkBoardsInfo - ok\n");
  g_free (trace);

  /* The recommendation over the boards in use answers once. */
  CHECK (need_change (varu, &trace) == 3);
  CHECK_TEXT (trace, NEAREST_TWO);
  g_free (trace);

  nauvix_varu_set_depth (varu, 12.0, 14.0);
  nauvix_varu_set_auto_mode_performance_criterion (varu, 2);
  CHECK (need_change (varu, &trace) == 0);
  g_free (trace);
  nauvix_varu_destroy (varu);
  return finish ();
}

/* Strings of channel 0 every 0.5 s from `first` on; counts the estimates
 * (state 3) and those whose long-term fields are set.  Every estimate's
 * long-term fields must be 0 before `settled` (s after the first one). */
static void
run_mode_data (NauvixVaru *varu, const FlatScene *scene, int first, int pings, double settled,
               int *estimates, int *long_term, int *noise_known)
{
  Outputs out;
  double first_time = -1.0;
  int k;
  *estimates = *long_term = *noise_known = 0;
  for (k = first; k < first + pings; k++)
    {
      FlatScene at = *scene;
      FlatString *s;
      at.noise_string = k % 5 == 4;
      s = ping (&at, k, 0.5);
      process (varu, 0, s, &out);
      flat_string_free (s);
      if (out.range.time == 0)
        {
          CHECK (out.mode.state == 0);
          continue;
        }
      CHECK (out.mode.state == 3 || out.mode.state == -1);
      if (out.mode.state != 3)
        {
          CHECK (out.mode.channel == 0);
          CHECK (out.mode.near_distance == 0.0f && out.mode.line_count == 0);
          continue;
        }
      (*estimates)++;
      if (first_time < 0.0)
        first_time = out.range.time * 0.001;
      CHECK (out.mode.channel == 0);
      CHECK (out.mode.near_distance <= out.mode.middle_distance);
      CHECK (out.mode.middle_distance <= out.mode.far_distance);
      *noise_known += out.mode.noise_known == 1;
      if (out.range.time * 0.001 < first_time + settled)
        {
          CHECK (out.mode.line_count == 0);
          CHECK (out.mode.line_distances[0] == 0.0f && out.mode.line_levels[2] == 0.0f);
        }
      *long_term += out.mode.line_count > 0;
    }
}

int
flat_test_mode_data (void)
{
  NauvixVaru *varu = new_handle (64, map_board0);
  NauvixVaruWorkBoardsInfo info;
  FlatScene scene;
  Capture c;
  int estimates, long_term, noise_known;

  flat_scene_init (&scene);
  nauvix_varu_set_range_source (varu, 1);

  /* 7 s of settling after construction, then the long-term lines. */
  run_mode_data (varu, &scene, 0, 40, 7.0, &estimates, &long_term, &noise_known);
  CHECK (estimates > 10);
  CHECK (long_term > 0);
  CHECK (noise_known > 0);

  /* New working boards settle again. */
  memset (&info, 0, sizeof info);
  capture_begin (&c);
  nauvix_varu_set_work_boards_info (varu, &info);
  g_free (capture_end (&c));
  run_mode_data (varu, &scene, 40, 30, 7.0, &estimates, &long_term, &noise_known);
  CHECK (estimates > 5);
  CHECK (long_term > 0);

  nauvix_varu_destroy (varu);
  return finish ();
}

/* Results of channel `channel` on strings with a second echo; counts those
 * that follow the strongest echo (quality 1, the end of the bottom echo
 * halfway between bottom and second echo). */
static void
strongest (guint32 complex_type, const int *map, guint32 channel, int *results,
           int *strongest_echo, double *bottom, double *second)
{
  NauvixVaru *varu = new_handle (complex_type, map);
  FlatScene scene;
  Outputs out;
  int k;

  flat_scene_init (&scene);
  scene.second_echo = 0.5;
  nauvix_varu_set_range_source (varu, 1);
  *results = *strongest_echo = 0;
  for (k = 0; k < 16; k++)
    {
      FlatString *s = ping (&scene, k, 0.5);
      process (varu, channel, s, &out);
      flat_string_free (s);
      if (out.range.time == 0)
        continue;
      (*results)++;
      if (out.range.quality == 1
          && out.range.last == (out.range.range_min + out.range.range_max) / 2)
        {
          (*strongest_echo)++;
          *bottom = out.range.range_min;
          *second = out.range.range_max;
        }
    }
  nauvix_varu_destroy (varu);
}

int
flat_test_strongest_echo (void)
{
  static const int six_on_2[] = {6, 2, -1};
  static const int five_on_2[] = {5, 2, -1};
  int results, echo;
  double bottom = 0.0, second = 0.0;

  /* The board of channel 6 follows the strongest echo and its second
   * reflection. */
  strongest (64, six_on_2, 6, &results, &echo, &bottom, &second);
  CHECK (results > 0);
  CHECK (echo == results);
  CHECK (fabs (bottom - 30.0) < 1.0);
  CHECK (fabs (second - 60.0) < 2.0);

  /* Not with a complex type, nor for another channel's board. */
  strongest (36, six_on_2, 6, &results, &echo, &bottom, &second);
  CHECK (results > 0);
  CHECK (echo < results);
  strongest (64, five_on_2, 5, &results, &echo, &bottom, &second);
  CHECK (results > 0);
  CHECK (echo < results);
  return finish ();
}

/* The programs of channel 0 for a ping sequence, with the target level
 * and promptitude indices given (below 0: not set); answers the number of
 * programs that raise the gain at least once. */
enum { NOT_SET = -100 };

static int
programs (guint32 programs_out[][512], int pings, gint32 a0, gint32 promptitude)
{
  NauvixVaru *varu = new_handle (64, map_board0);
  FlatScene scene;
  Outputs out;
  int k, w, rising = 0;

  flat_scene_init (&scene);
  if (a0 != NOT_SET)
    nauvix_varu_setA0 (varu, a0);
  if (promptitude != NOT_SET)
    nauvix_varu_set_promptitude (varu, promptitude);
  for (k = 0; k < pings; k++)
    {
      FlatString *s;
      nauvix_varu_set_range_source (varu, 1);
      s = ping (&scene, k, 0.5);
      memset (&out, 0xA5, sizeof out);
      process (varu, 0, s, &out);
      flat_string_free (s);
      CHECK (program_in_format (out.program, FALSE));
      CHECK (all_bytes (out.program + 512, 16 * sizeof (guint32), 0xA5));
      CHECK (out.start <= 511);
      memcpy (programs_out[k], out.program, sizeof programs_out[k]);
      for (w = 0; w < 512; w++)
        if (out.program[w] & 0x100u)
          {
            rising++;
            break;
          }
    }
  CHECK (nauvix_varu_get_max_explotable_factor_quota (varu, 0) > 0.0);
  CHECK (nauvix_varu_get_max_explotable_factor_quota (varu, 0) <= 1.0);
  nauvix_varu_destroy (varu);
  return rising;
}

int
flat_test_gain_programs (void)
{
  enum { PINGS = 12 };
  static guint32 a[PINGS][512], b[PINGS][512];
  static const struct
  {
    gint32   a0[2];
    gint32   promptitude[2];
    gboolean same;
  } cases[] = {
    {{20, 13}, {NOT_SET, NOT_SET}, TRUE},     /* target level indices clamped to 0 .. 13 */
    {{-3, 0}, {NOT_SET, NOT_SET}, TRUE},
    {{13, 12}, {NOT_SET, NOT_SET}, FALSE},
    {{7, 7}, {9, 4}, TRUE},                   /* promptitude indices clamped to 0 .. 4 */
    {{7, 7}, {-2, 0}, TRUE},
    {{7, 7}, {4, 0}, FALSE},
  };
  size_t i;

  /* Programs of the falling echo rise, and the same strings give the same
   * programs. */
  CHECK (programs (a, PINGS, NOT_SET, NOT_SET) == PINGS);
  programs (b, PINGS, NOT_SET, NOT_SET);
  CHECK (memcmp (a, b, sizeof a) == 0);

  for (i = 0; i < G_N_ELEMENTS (cases); i++)
    {
      CHECK (programs (a, PINGS, cases[i].a0[0], cases[i].promptitude[0]) == PINGS);
      CHECK (programs (b, PINGS, cases[i].a0[1], cases[i].promptitude[1]) == PINGS);
      if ((memcmp (a[PINGS - 1], b[PINGS - 1], sizeof a[0]) == 0) != cases[i].same)
        {
          fprintf (stderr, "gain programs case %u: programs %s\n", (unsigned) i,
                   cases[i].same ? "differ" : "equal");
          failures++;
        }
    }
  return finish ();
}
