/* varnel-osc-chain: runs a chain of oscilloscope processes over a track.
 *
 *   varnel-osc-chain DIR PROJECT TRACK PROCESS... [--speed S] [--live eth://HOST:PORT [--time S]]
 *
 * PROCESS is one of
 *   TYPE:SOURCE:CHANNEL[:noise][:convolve]   TYPE real, amplitude, tvg, complex or signal,
 *                                            SOURCE a source id ("ss-starboard")
 *   spectrum:N                               the spectrum of the N-th process (from 1)
 *   binary:OP:N:M                            OP sum, sub, mul or phase of processes N and M
 *   depth:CHANNEL                            depth sentences of the CHANNEL-th sensor
 *   log                                      the track's log
 *   import:PATH                              a ";"-separated curve
 * each followed by statistics to compute, "+avr", "+avs", "+avd", "+min",
 * "+max" (over the first sample).
 *
 * The track of the store in DIR ("file://DIR" or "tcp://ADDRESS:PORT" of a
 * served one) is stepped through record by record (or
 * played at S times wall time with --speed) to its end, and every step
 * prints one line: the time, then per process its number of values and
 * statistics, its depth, or its count of new log records, each new record
 * on a line of its own below.  With --live the track is first made and
 * recorded from the sonar at the URI in this same process, and the chain
 * follows it in real time for --time seconds (default 10).  Exit status:
 * 0 when steps were printed, 1 on a failure, 2 for a wrong command line. */

#include "delka-control.h"
#include "delka-sonar-bus-eth.h"
#include "nauvix-data-player.h"
#include "nauvix-track-writer.h"
#include "varnel-osc-processor.h"

#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Process
{
  std::string text;
  gint32      id = -1;
  gint        type = 0;
  gint        math = 0;
  guint32     logs = 0;   /* log records printed */
};

struct Chain
{
  NauvixDataPlayer     *player = nullptr;
  VarnelOscProcessor   *processor = nullptr;
  GMainLoop            *loop = nullptr;
  std::vector<Process>  processes;
  gboolean              step_by_step = TRUE;
  gboolean              live = FALSE;
  gint64                last = G_MININT64;   /* end of the range */
  gint64                previous = G_MININT64;
  guint64               steps = 0;
};

const struct
{
  const char *id;
  gint        flag;
} kMath[] = { { "avr", VARNEL_MATH_AVR }, { "avs", VARNEL_MATH_AVS }, { "avd", VARNEL_MATH_AVD },
              { "min", VARNEL_MATH_MIN }, { "max", VARNEL_MATH_MAX } };

/* Registers one process; false for a text that names none. */
bool
add_process (VarnelOscProcessor *processor, std::vector<Process> &done, const char *text)
{
  Process p;
  p.text = text;
  g_auto (GStrv) plus = g_strsplit (text, "+", -1);
  for (gchar **m = plus + 1; *m != NULL; m++)
    {
      gint flag = 0;
      for (const auto &k : kMath)
        if (strcmp (*m, k.id) == 0)
          flag = k.flag;
      if (flag == 0)
        return false;
      p.math |= flag;
    }
  g_auto (GStrv) f = g_strsplit (plus[0], ":", -1);
  guint n = g_strv_length (f);
  auto index = [&] (const gchar *s) -> gint32 {
    gint64 i = g_ascii_strtoll (s, NULL, 10);
    return i >= 1 && i <= (gint64) done.size () ? done[i - 1].id : -1;
  };
  p.type = varnel_process_get_type_by_id (f[0]);
  switch (p.type)
    {
    case VARNEL_PROCESS_REAL:
    case VARNEL_PROCESS_AMPLITUDE:
    case VARNEL_PROCESS_TVG:
    case VARNEL_PROCESS_COMPLEX:
    case VARNEL_PROCESS_SIGNAL:
      {
        if (n < 3)
          return false;
        gint source = nauvix_source_get_type_by_id (f[1]);
        gint channel = (gint) g_ascii_strtoll (f[2], NULL, 10);
        gboolean noise = FALSE, convolve = FALSE;
        for (guint i = 3; i < n; i++)
          {
            if (strcmp (f[i], "noise") == 0)
              noise = TRUE;
            else if (strcmp (f[i], "convolve") == 0)
              convolve = TRUE;
            else
              return false;
          }
        if (source == NAUVIX_SOURCE_INVALID)
          return false;
        if (p.type == VARNEL_PROCESS_REAL)
          p.id = varnel_osc_processor_add_real (processor, source, channel, noise, p.math);
        else if (p.type == VARNEL_PROCESS_AMPLITUDE)
          p.id = varnel_osc_processor_add_amplitude (processor, source, channel, noise, convolve, p.math);
        else if (p.type == VARNEL_PROCESS_TVG)
          p.id = varnel_osc_processor_add_tvg (processor, source, channel, noise, p.math);
        else if (p.type == VARNEL_PROCESS_COMPLEX)
          p.id = varnel_osc_processor_add_complex (processor, source, channel, noise, convolve, p.math);
        else
          p.id = varnel_osc_processor_add_signal (processor, source, channel, noise, p.math);
        break;
      }
    case VARNEL_PROCESS_SPECTRUM:
      if (n == 2)
        p.id = varnel_osc_processor_add_spectrum (processor, index (f[1]), p.math);
      break;
    case VARNEL_PROCESS_BINARY:
      if (n == 4)
        p.id = varnel_osc_processor_add_binary (processor, varnel_operation_get_type_by_id (f[1]), index (f[2]),
                                                index (f[3]), p.math);
      break;
    case VARNEL_PROCESS_DEPTH:
      if (n == 2)
        p.id = varnel_osc_processor_add_depth (processor, (gint) g_ascii_strtoll (f[1], NULL, 10));
      break;
    case VARNEL_PROCESS_LOG:
      p.id = varnel_osc_processor_add_log (processor, n == 2 ? (gint) g_ascii_strtoll (f[1], NULL, 10) : 1);
      break;
    case VARNEL_PROCESS_IMPORT:
      if (n >= 2 && g_file_test (plus[0] + strlen ("import:"), G_FILE_TEST_IS_REGULAR))
        p.id = varnel_osc_processor_add_import (processor, plus[0] + strlen ("import:"));
      break;
    default:
      break;
    }
  if (p.id == -1)
    return false;
  done.push_back (p);
  return true;
}

void
on_range (NauvixDataPlayer *, gint64, gint64 last, Chain *c)
{
  c->last = last;
}

void
on_ready (NauvixDataPlayer *player, gint64 time, Chain *c)
{
  GString *line = g_string_new (NULL);
  g_string_append_printf (line, "%" G_GINT64_FORMAT, time);
  std::vector<std::string> logs;
  for (size_t i = 0; i < c->processes.size (); i++)
    {
      Process &p = c->processes[i];
      g_string_append_printf (line, " | %zu %s", i + 1, varnel_process_get_id_by_type (p.type));
      guint32 n = 0;
      if (p.type == VARNEL_PROCESS_DEPTH)
        g_string_append_printf (line, " %.2f", varnel_osc_processor_get_depth (c->processor, p.id));
      else if (p.type == VARNEL_PROCESS_LOG)
        {
          VarnelOscLogRecord *const *r = varnel_osc_processor_get_log (c->processor, p.id, &n);
          g_string_append_printf (line, " +%u", n >= p.logs ? n - p.logs : n);
          for (guint32 k = n >= p.logs ? p.logs : 0; k < n; k++)
            {
              g_autofree gchar *text =
                g_strdup_printf ("  log %.3f %s %s %s", r[k]->time, r[k]->source, r[k]->level, r[k]->message);
              logs.push_back (text);
            }
          p.logs = n;
        }
      else
        {
          if (varnel_osc_processor_get_complex (c->processor, p.id, &n) == NULL)
            varnel_osc_processor_get_real (c->processor, p.id, &n);
          g_string_append_printf (line, " %u", n);
          for (const auto &k : kMath)
            {
              NauvixComplexFloat v;
              if (varnel_osc_processor_get_math (c->processor, p.id, k.flag, NULL, NULL, &v))
                g_string_append_printf (line, " %s=%.6g", k.id, v.re);
            }
        }
    }
  printf ("%s\n", line->str);
  for (const std::string &l : logs)
    printf ("%s\n", l.c_str ());
  fflush (stdout);
  g_string_free (line, TRUE);
  c->steps++;

  if (c->live)
    return;
  if (time >= c->last || (c->step_by_step && time == c->previous))
    g_main_loop_quit (c->loop);
  else if (c->step_by_step)
    nauvix_data_player_seek_next (player);
  c->previous = time;
}

gboolean
on_stop (gpointer data)
{
  g_main_loop_quit (static_cast<Chain *> (data)->loop);
  return G_SOURCE_CONTINUE;
}

/* -- live recording -- */

struct Recorder
{
  DelkaControl           *control = nullptr;
  NauvixTrackWriter      *writer = nullptr;
  NauvixBuffer           *buffer = nullptr;   /* collector thread */
  std::map<guint, guint>  described;          /* channel -> signal code described */
  std::atomic<guint64>    strings { 0 };
};

void
on_gli (DelkaControl *control, gpointer record, Recorder *r)
{
  auto *s = static_cast<const DelkaGliString *> (record);
  if (s->size < 4 || s->data == NULL)
    return;
  guint channel = s->channel + 1;
  auto d = r->described.find (channel);
  if (d == r->described.end () || d->second != s->signal_code)
    {
      NauvixAcousticDataInfo info = {};
      info.data_type = (NauvixDataType) s->data_type;
      info.adc.voltage_scale = 2.5;
      g_autofree NauvixPpiParams *signal = delka_control_get_signal_info (control, s->signal_code);
      if (signal != NULL)
        {
          info.data_rate = signal->sample_rate;
          info.signal.frequency = (signal->freq_start + signal->freq_end) / 2;
        }
      nauvix_track_writer_source_info (r->writer, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, channel, NULL, NULL, &info);
      r->described[channel] = s->signal_code;
    }
  nauvix_buffer_wrap (r->buffer, (NauvixDataType) s->data_type, (const guint8 *) s->data + 4, s->size - 4);
  if (nauvix_track_writer_acoustic_data (r->writer, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, channel, s->noise != 0,
                                         s->time, r->buffer))
    r->strings++;
}

/* Takes `bus`. */
bool
start_recording (Recorder *r, DelkaSonarBusEth *bus)
{
  r->control = delka_control_new (DELKA_SONAR_BUS (bus));
  g_object_unref (bus);
  if (r->control == NULL)
    return false;
  r->buffer = nauvix_buffer_new ();
  g_signal_connect (r->control, "gli-ready", G_CALLBACK (on_gli), r);
  g_autofree gint32 *boards = delka_control_get_boards_id (r->control);
  for (const gint32 *b = boards; b != NULL && *b != -1; b++)
    {
      g_autofree gint32 *codes = delka_control_get_signals_code (r->control, (guint) *b, FALSE);
      if (!delka_control_set_receive_time (r->control, (guint) *b, 0.05, 0) ||
          (codes != NULL && codes[0] > 0 && !delka_control_set_signal_code (r->control, (guint) *b, (guint) codes[0])))
        return false;
    }
  return boards != NULL && delka_control_start_boards (r->control, boards);
}

void
stop_recording (Recorder *r)
{
  if (r->control != NULL)
    {
      delka_control_stop_boards (r->control);
      delka_control_terminate (r->control);
      g_clear_object (&r->control);
    }
  g_clear_object (&r->buffer);
}

} // namespace

int
main (int argc, char **argv)
{
  g_set_prgname ("varnel-osc-chain");
  gdouble speed = 0, seconds = 10;
  g_autofree gchar *live = NULL;
  const GOptionEntry entries[] = {
    { "speed", 's', 0, G_OPTION_ARG_DOUBLE, &speed, "Play at SPEED times wall time", "SPEED" },
    { "live", 'l', 0, G_OPTION_ARG_STRING, &live, "Record from the sonar at URI and follow it", "URI" },
    { "time", 't', 0, G_OPTION_ARG_DOUBLE, &seconds, "Follow a live track for SECONDS (default 10)", "SECONDS" },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = g_option_context_new ("DIR PROJECT TRACK PROCESS...");
  g_option_context_add_main_entries (context, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse (context, &argc, &argv, &error) || argc < 5)
    {
      fprintf (stderr, "varnel-osc-chain: %s\n", error != NULL ? error->message : "DIR PROJECT TRACK PROCESS...");
      g_clear_error (&error);
      return 2;
    }
  if (!std::isfinite (speed) || speed < 0)
    {
      fprintf (stderr, "varnel-osc-chain: --speed %g is out of range: give 0 (step by step) or more\n", speed);
      return 2;
    }
  /* The stop timer counts milliseconds in 32 bits. */
  if (!std::isfinite (seconds) || seconds <= 0 || seconds > G_MAXUINT / 1000)
    {
      fprintf (stderr, "varnel-osc-chain: --time %g is out of range: give more than 0 and at most %u seconds\n",
               seconds, G_MAXUINT / 1000);
      return 2;
    }

  static Chain chain;
  Chain *c = &chain;
  c->player = nauvix_data_player_new ();
  c->processor = varnel_osc_processor_new (c->player, NULL);
  for (int i = 4; i < argc; i++)
    if (!add_process (c->processor, c->processes, argv[i]))
      {
        fprintf (stderr, "varnel-osc-chain: bad process %s\n", argv[i]);
        return 2;
      }
  /* Steps come from the track's channels: a chain that reads none would
   * wait for ever. */
  if (std::none_of (c->processes.begin (), c->processes.end (), [] (const Process &p) {
        return p.type != VARNEL_PROCESS_IMPORT && p.type != VARNEL_PROCESS_SPECTRUM && p.type != VARNEL_PROCESS_BINARY;
      }))
    {
      fprintf (stderr, "varnel-osc-chain: no process reads the track\n");
      return 2;
    }
  varnel_osc_processor_bind (c->processor);

  /* A store URI ("file://DIR", "tcp://ADDRESS:PORT") as it is; anything
   * else names a directory, which only a live recording makes. */
  bool tcp = g_str_has_prefix (argv[1], "tcp://");
  g_autofree gchar *uri =
    g_str_has_prefix (argv[1], "file://") || tcp ? g_strdup (argv[1]) : g_strconcat ("file://", argv[1], NULL);
  if (live == NULL && !tcp && !g_file_test (uri + strlen ("file://"), G_FILE_TEST_IS_DIR))
    {
      fprintf (stderr, "varnel-osc-chain: no store %s\n", argv[1]);
      return 1;
    }
  g_autoptr (NauvixDB) db = nauvix_db_new (uri);
  if (db == NULL)
    {
      fprintf (stderr, "varnel-osc-chain: can't open the store %s\n", argv[1]);
      return 1;
    }
  /* The sonar link is opened (which talks to the sonar) before the track is
   * made. */
  DelkaSonarBusEth *bus = live != NULL ? delka_sonar_bus_eth_new (live, 0, 2048) : NULL;
  if (live != NULL && bus == NULL)
    {
      fprintf (stderr, "varnel-osc-chain: can't record from %s\n", live);
      return 1;
    }
  if (live == NULL)
    {
      /* Without the track no step would ever come. */
      gint32 project = nauvix_db_project_open (db, argv[2]);
      gint32 track = project < 0 ? -1 : nauvix_db_track_open (db, project, argv[3]);
      if (track < 0)
        {
          fprintf (stderr, "varnel-osc-chain: no track %s / %s\n", argv[2], argv[3]);
          return 1;
        }
      nauvix_db_close (db, track);
      nauvix_db_close (db, project);
    }
  static Recorder recorder;
  if (live != NULL)
    {
      recorder.writer = nauvix_track_writer_new (db, argv[2], argv[3]);
      if (recorder.writer == NULL)
        g_object_unref (bus);
      if (recorder.writer == NULL || !start_recording (&recorder, bus))
        {
          fprintf (stderr, "varnel-osc-chain: can't record from %s\n", live);
          stop_recording (&recorder);
          return 1;
        }
      c->live = TRUE;
    }

  c->loop = g_main_loop_new (NULL, FALSE);
  g_signal_connect (c->player, "range", G_CALLBACK (on_range), c);
  g_signal_connect (c->player, "ready", G_CALLBACK (on_ready), c);
  nauvix_data_player_set_track (c->player, db, argv[2], argv[3]);
  if (c->live)
    nauvix_data_player_real_time (c->player);
  else if (speed > 0)
    {
      c->step_by_step = FALSE;
      nauvix_data_player_play (c->player, speed);
    }
  guint sigint = g_unix_signal_add (SIGINT, on_stop, c);
  guint timer = c->live ? g_timeout_add ((guint) (seconds * 1000), on_stop, c) : 0;
  g_main_loop_run (c->loop);
  if (timer != 0)
    g_source_remove (timer);
  g_source_remove (sigint);

  nauvix_data_player_shutdown (c->player);
  stop_recording (&recorder);
  g_clear_object (&recorder.writer);
  g_object_unref (c->processor);
  g_object_unref (c->player);
  g_main_loop_unref (c->loop);
  if (c->live)
    fprintf (stderr, "varnel-osc-chain: recorded %" G_GUINT64_FORMAT " strings\n", recorder.strings.load ());
  return c->steps > 0 ? 0 : 1;
}
