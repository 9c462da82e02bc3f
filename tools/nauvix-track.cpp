/* nauvix-track: records, makes and shows tracks of a recording store.
 *
 *   nauvix-track record eth://HOST:PORT STORE PROJECT TRACK [--time S] [--source ID] [--receive S]
 *   nauvix-track synth STORE PROJECT TRACK [--seed N]
 *   nauvix-track list STORE [PROJECT [TRACK]]
 *   nauvix-track show STORE PROJECT TRACK CHANNEL [--index N]
 *
 * record opens the sonar through the sonar control, starts every board
 * (receive time 0.05 s, each board's first signal preset) and records the
 * acoustic strings of receive channel c as channel c + 1 of the source (by
 * its text id, "ss-starboard" by default), with source information from
 * the string's signal record, for the given time (default 10 s).  synth
 * writes the synthetic track of every kind of record.  list names the
 * projects, the tracks of a project, or the channels of a track with their
 * record counts and time spans; show prints a channel's parameters and
 * records, or one record's values; they make no store where there is
 * none.  Options are checked before the store or the sonar is opened.
 * Exit status: 0 on success, 1 on a failure, 2 for a wrong command line. */

#include "delka-control.h"
#include "delka-sonar-bus-eth.h"
#include "nauvix-track-writer.h"
#include "synth-track.h"

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

/* A store URI ("file://DIR", "tcp://ADDRESS:PORT") as it is; anything else
 * names a directory.  A store that is only read must exist: a missing
 * directory is not made for it. */
NauvixDB *
open_store (const gchar *dir, bool existing = false)
{
  bool tcp = g_str_has_prefix (dir, "tcp://");
  g_autofree gchar *uri = g_str_has_prefix (dir, "file://") || tcp ? g_strdup (dir) : g_strconcat ("file://", dir, NULL);
  if (existing && !tcp && !g_file_test (uri + strlen ("file://"), G_FILE_TEST_IS_DIR))
    {
      fprintf (stderr, "nauvix-track: no store %s\n", dir);
      return NULL;
    }
  NauvixDB *db = nauvix_db_new (uri);
  if (db == NULL)
    fprintf (stderr, "nauvix-track: can't open the store %s\n", dir);
  return db;
}

/* -- record -- */

struct Recorder
{
  DelkaControl          *control = nullptr;
  NauvixTrackWriter     *writer = nullptr;
  NauvixSourceType       source = NAUVIX_SOURCE_SIDE_SCAN_STARBOARD;
  GMainLoop             *loop = nullptr;
  std::atomic<guint64>   strings { 0 };
  std::atomic<guint64>   failures { 0 };

  /* Used by the collector thread that emits the strings. */
  NauvixBuffer          *buffer = nullptr;
  std::map<guint, guint> described;   /* channel -> signal code described */
};

/* Source information of a string: its type and what its signal record
 * gives. */
NauvixAcousticDataInfo
info_of (DelkaControl *control, const DelkaGliString *s)
{
  NauvixAcousticDataInfo info = {};
  info.data_type = (NauvixDataType) s->data_type;
  info.adc.voltage_scale = 2.5;
  g_autofree NauvixPpiParams *signal = delka_control_get_signal_info (control, s->signal_code);
  if (signal != NULL)
    {
      info.data_rate = signal->sample_rate;
      info.signal.frequency = (signal->freq_start + signal->freq_end) / 2;
      info.signal.bandwidth = ABS (signal->freq_end - signal->freq_start);
      info.signal.heterodyne = (signal->flags & 0x80000000u) != 0 ? info.signal.frequency : 0;
    }
  return info;
}

void
on_gli (DelkaControl *control, gpointer record, gpointer data)
{
  auto *r = (Recorder *) data;
  auto *s = (const DelkaGliString *) record;
  if (s->size < 4 || s->data == NULL)
    return;
  guint channel = s->channel + 1;
  auto described = r->described.find (channel);
  if (described == r->described.end () || described->second != s->signal_code)
    {
      NauvixAcousticDataInfo info = info_of (control, s);
      g_autofree gchar *label = g_strdup_printf ("%.0f Hz", info.signal.frequency);
      if (!nauvix_track_writer_source_info (r->writer, r->source, channel, label, NULL, &info))
        r->failures++;
      r->described[channel] = s->signal_code;
    }
  /* The points follow the string's marker word. */
  nauvix_buffer_wrap (r->buffer, (NauvixDataType) s->data_type, (const guint8 *) s->data + 4, s->size - 4);
  if (nauvix_track_writer_acoustic_data (r->writer, r->source, channel, s->noise != 0, s->time, r->buffer))
    r->strings++;
  else
    r->failures++;
}

gboolean
on_stop (gpointer data)
{
  g_main_loop_quit (((Recorder *) data)->loop);
  return G_SOURCE_CONTINUE;
}

bool
start_boards (DelkaControl *control, gdouble receive)
{
  g_autofree gint32 *boards = delka_control_get_boards_id (control);
  for (const gint32 *b = boards; b != NULL && *b != -1; b++)
    {
      g_autofree gint32 *codes = delka_control_get_signals_code (control, (guint) *b, FALSE);
      gint code = codes != NULL && codes[0] != -1 ? codes[0] : 0;
      if (!delka_control_set_receive_time (control, (guint) *b, receive, 0) ||
          (code > 0 && !delka_control_set_signal_code (control, (guint) *b, (guint) code)))
        return false;
    }
  return boards != NULL && delka_control_start_boards (control, boards);
}

int
record (int argc, char **argv)
{
  gdouble seconds = 10, receive = 0.05;
  g_autofree gchar *source_id = NULL;   /* NULL: "ss-starboard" */
  const GOptionEntry entries[] = {
    { "time", 't', 0, G_OPTION_ARG_DOUBLE, &seconds, "Record for SECONDS (default 10)", "SECONDS" },
    { "source", 's', 0, G_OPTION_ARG_STRING, &source_id, "Source id of the channels (default ss-starboard)", "ID" },
    { "receive", 'r', 0, G_OPTION_ARG_DOUBLE, &receive, "Receive time of every board (default 0.05)", "SECONDS" },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = g_option_context_new ("record eth://HOST:PORT STORE PROJECT TRACK");
  g_option_context_add_main_entries (context, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse (context, &argc, &argv, &error) || argc != 6)
    {
      fprintf (stderr, "nauvix-track: %s\n", error != NULL ? error->message : "record eth://HOST:PORT STORE PROJECT TRACK");
      g_clear_error (&error);
      return 2;
    }
  /* The stop timer counts milliseconds in 32 bits. */
  if (!std::isfinite (seconds) || seconds <= 0 || seconds > G_MAXUINT / 1000)
    {
      fprintf (stderr, "nauvix-track: --time %g is out of range: give more than 0 and at most %u seconds\n", seconds,
               G_MAXUINT / 1000);
      return 2;
    }
  if (!std::isfinite (receive) || receive <= 0 || receive > 0.5)
    {
      fprintf (stderr, "nauvix-track: --receive %g is out of range: give more than 0 and at most 0.5 seconds\n",
               receive);
      return 2;
    }
  static Recorder recorder;
  Recorder *r = &recorder;
  r->source = nauvix_source_get_type_by_id (source_id != NULL ? source_id : "ss-starboard");
  if (r->source == NAUVIX_SOURCE_INVALID)
    {
      fprintf (stderr, "nauvix-track: unknown source %s\n", source_id);
      return 2;
    }

  /* The store is opened before the sonar is reached (opening the link
   * already talks to it), the track is made only once the link is there. */
  g_autoptr (NauvixDB) db = open_store (argv[3]);
  if (db == NULL)
    return 1;
  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (argv[2], 0, 2048);
  if (bus == NULL)
    {
      fprintf (stderr, "nauvix-track: can't open %s\n", argv[2]);
      return 1;
    }
  r->writer = nauvix_track_writer_new (db, argv[4], argv[5]);
  if (r->writer == NULL)
    {
      g_object_unref (bus);
      return 1;
    }
  r->control = delka_control_new (DELKA_SONAR_BUS (bus));
  g_object_unref (bus);
  if (r->control == NULL)
    {
      fprintf (stderr, "nauvix-track: no sonar at %s\n", argv[2]);
      return 1;
    }

  r->buffer = nauvix_buffer_new ();
  g_signal_connect (r->control, "gli-ready", G_CALLBACK (on_gli), r);
  int status = 1;
  if (start_boards (r->control, receive))
    {
      nauvix_track_writer_log (r->writer, "nauvix-track", g_get_monotonic_time (), NAUVIX_LOG_LEVEL_MESSAGE,
                               "recording started");
      r->loop = g_main_loop_new (NULL, FALSE);
      guint sigint = g_unix_signal_add (SIGINT, on_stop, r);
      guint sigterm = g_unix_signal_add (SIGTERM, on_stop, r);
      guint timer = g_timeout_add ((guint) (seconds * 1000), on_stop, r);
      g_main_loop_run (r->loop);
      g_source_remove (timer);
      g_source_remove (sigterm);
      g_source_remove (sigint);
      g_main_loop_unref (r->loop);
      delka_control_stop_boards (r->control);
      nauvix_track_writer_log (r->writer, "nauvix-track", g_get_monotonic_time (), NAUVIX_LOG_LEVEL_MESSAGE,
                               "recording stopped");
      status = r->strings.load () > 0 && r->failures.load () == 0 ? 0 : 1;
    }
  else
    fprintf (stderr, "nauvix-track: can't start the boards\n");
  /* No string arrives after terminate. */
  delka_control_terminate (r->control);
  g_object_unref (r->control);
  printf ("recorded %" G_GUINT64_FORMAT " strings, %" G_GUINT64_FORMAT " failures\n", r->strings.load (),
          r->failures.load ());
  g_object_unref (r->buffer);
  g_object_unref (r->writer);
  return status;
}

/* -- synth -- */

int
synth_track (int argc, char **argv)
{
  gint seed = 1;
  const GOptionEntry entries[] = {
    { "seed", 0, 0, G_OPTION_ARG_INT, &seed, "Seed of the noise (default 1)", "N" },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = g_option_context_new ("synth STORE PROJECT TRACK");
  g_option_context_add_main_entries (context, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse (context, &argc, &argv, &error) || argc != 5)
    {
      fprintf (stderr, "nauvix-track: %s\n", error != NULL ? error->message : "synth STORE PROJECT TRACK");
      g_clear_error (&error);
      return 2;
    }
  g_autoptr (NauvixDB) db = open_store (argv[2]);
  if (db == NULL)
    return 1;
  g_autoptr (NauvixTrackWriter) writer = nauvix_track_writer_new (db, argv[3], argv[4]);
  return writer != NULL && synth::write_track (writer, (guint32) seed) ? 0 : 1;
}

/* -- list and show -- */

void
print_names (gchar **names)
{
  for (gchar **p = names; p != NULL && *p != NULL; p++)
    printf ("%s\n", *p);
  g_strfreev (names);
}

int
list (int argc, char **argv)
{
  if (argc < 3 || argc > 5)
    {
      fprintf (stderr, "nauvix-track: list STORE [PROJECT [TRACK]]\n");
      return 2;
    }
  g_autoptr (NauvixDB) db = open_store (argv[2], true);
  if (db == NULL)
    return 1;
  if (argc == 3)
    {
      print_names (nauvix_db_project_list (db));
      return 0;
    }
  gint32 project = nauvix_db_project_open (db, argv[3]);
  if (project < 0)
    {
      fprintf (stderr, "nauvix-track: no project %s\n", argv[3]);
      return 1;
    }
  if (argc == 4)
    {
      print_names (nauvix_db_track_list (db, project));
      return 0;
    }
  gint32 track = nauvix_db_track_open (db, project, argv[4]);
  if (track < 0)
    {
      fprintf (stderr, "nauvix-track: no track %s\n", argv[4]);
      return 1;
    }
  gchar **names = nauvix_db_channel_list (db, track);
  for (gchar **p = names; p != NULL && *p != NULL; p++)
    {
      gint32 channel = nauvix_db_channel_open (db, track, *p);
      guint32 last = 0;
      if (nauvix_db_channel_get_data_range (db, channel, NULL, &last))
        printf ("%s\t%u records\t%" G_GINT64_FORMAT " .. %" G_GINT64_FORMAT " us\n", *p, last + 1,
                nauvix_db_channel_get_data_time (db, channel, 0), nauvix_db_channel_get_data_time (db, channel, last));
      else
        printf ("%s\t0 records\n", *p);
      nauvix_db_close (db, channel);
    }
  g_strfreev (names);
  return 0;
}

void
print_values (NauvixBuffer *buffer)
{
  guint32 size = 0;
  const gchar *bytes = (const gchar *) nauvix_buffer_get (buffer, &size);
  NauvixDataType type = nauvix_buffer_get_data_type (buffer);
  if (type == NAUVIX_DATA_TYPE_STRING)
    {
      g_autofree gchar *text = g_strndup (bytes, size);
      g_autofree gchar *shown = g_strescape (text, NULL);
      printf ("%s\n", shown);
      return;
    }
  g_autoptr (NauvixBuffer) samples = nauvix_buffer_new ();
  if (size == 0 || !nauvix_buffer_import (samples, type, bytes, size))
    {
      printf ("(%u bytes)\n", size);
      return;
    }
  guint32 n = 0;
  if (const gfloat *x = nauvix_buffer_get_float (samples, &n))
    for (guint32 i = 0; i < n; i++)
      printf ("%u\t%g\n", i, x[i]);
  else if (const NauvixComplexFloat *z = nauvix_buffer_get_complex_float (samples, &n))
    for (guint32 i = 0; i < n; i++)
      printf ("%u\t%g\t%g\n", i, z[i].re, z[i].im);
}

int
show (int argc, char **argv)
{
  gint index = G_MININT;   /* not given */
  const GOptionEntry entries[] = {
    { "index", 'i', 0, G_OPTION_ARG_INT, &index, "Print the values of record N", "N" },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = g_option_context_new ("show STORE PROJECT TRACK CHANNEL");
  g_option_context_add_main_entries (context, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse (context, &argc, &argv, &error) || argc != 6)
    {
      fprintf (stderr, "nauvix-track: %s\n", error != NULL ? error->message : "show STORE PROJECT TRACK CHANNEL");
      g_clear_error (&error);
      return 2;
    }
  if (index != G_MININT && index < 0)
    {
      fprintf (stderr, "nauvix-track: --index %d is out of range: give a record number from 0\n", index);
      return 2;
    }
  g_autoptr (NauvixDB) db = open_store (argv[2], true);
  if (db == NULL)
    return 1;
  gint32 project = nauvix_db_project_open (db, argv[3]);
  gint32 track = project < 0 ? -1 : nauvix_db_track_open (db, project, argv[4]);
  gint32 channel = track < 0 ? -1 : nauvix_db_channel_open (db, track, argv[5]);
  if (channel < 0)
    {
      if (project < 0)
        fprintf (stderr, "nauvix-track: no project %s\n", argv[3]);
      else if (track < 0)
        fprintf (stderr, "nauvix-track: no track %s\n", argv[4]);
      else
        fprintf (stderr, "nauvix-track: no channel %s in %s / %s\n", argv[5], argv[3], argv[4]);
      return 1;
    }
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  if (index >= 0)
    {
      if (!nauvix_db_channel_get_data (db, channel, (guint32) index, buffer, NULL))
        {
          fprintf (stderr, "nauvix-track: no record %d\n", index);
          return 1;
        }
      print_values (buffer);
      return 0;
    }
  gchar **params = nauvix_db_param_list (db, channel);
  for (gchar **p = params; p != NULL && *p != NULL; p++)
    {
      g_autoptr (GVariant) value = nauvix_db_param_get (db, channel, *p);
      g_autofree gchar *text = value != NULL ? g_variant_print (value, FALSE) : g_strdup ("?");
      printf ("%s = %s\n", *p, text);
    }
  g_strfreev (params);
  guint32 last = 0;
  if (nauvix_db_channel_get_data_range (db, channel, NULL, &last))
    for (guint32 i = 0; i <= last; i++)
      {
        gint64 time = 0;
        if (!nauvix_db_channel_get_data (db, channel, i, buffer, &time))
          return 1;
        guint32 size = 0;
        nauvix_buffer_get (buffer, &size);
        printf ("%u\t%" G_GINT64_FORMAT "\ttype %d\t%u bytes\n", i, time, (int) nauvix_buffer_get_data_type (buffer),
                size);
      }
  return 0;
}

} // namespace

int
main (int argc, char **argv)
{
  g_set_prgname ("nauvix-track");
  const char *command = argc > 1 ? argv[1] : "";
  if (g_strcmp0 (command, "record") == 0)
    return record (argc, argv);
  if (g_strcmp0 (command, "synth") == 0)
    return synth_track (argc, argv);
  if (g_strcmp0 (command, "list") == 0)
    return list (argc, argv);
  if (g_strcmp0 (command, "show") == 0)
    return show (argc, argv);
  fprintf (stderr, "usage: nauvix-track record|synth|list|show ...\n");
  return 2;
}
