/* delka-monitor: opens a sonar through the sonar control on a UDP bus,
 * starts its boards and shows once a second what arrives: acoustic strings
 * per second, string sizes and completeness per receive channel, and the
 * last state record.  Runs until interrupted or for the given time; then
 * stops the boards.
 *
 *   delka-monitor [--time SECONDS] [--receive SECONDS] [--signal CODE] eth://HOST:PORT
 *
 * Every board of the passport is started with the receive time given
 * (0.05 s by default, at most 0.5 s so that the stop after Ctrl-C is
 * quick) and the signal code given (1 to 65535), or else the first signal
 * preset of each board.  A state record older than 2 s is shown as "no
 * state for N s".  Exit status: 0 after a run in which strings arrived
 * before the stop, 1 when an option is out of range, the sonar could not
 * be opened or started or no string arrived, 2 for a command line that
 * cannot be read. */

#include "delka-control.h"
#include "delka-debug.h"
#include "delka-sonar-bus-eth.h"

#include <glib-unix.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr guint kChannels = DELKA_EP_CHANNELS;
constexpr gdouble kMaxReceive = 0.5;                      /* s */
constexpr gint64 kStateStale = 2 * G_USEC_PER_SEC;

struct ChannelCount
{
  std::atomic<guint32> strings { 0 };
  std::atomic<guint32> complete { 0 };
  std::atomic<guint32> size { 0 };   /* points of the last string */
};

struct Monitor
{
  GMainLoop                 *loop = nullptr;
  DelkaControl              *control = nullptr;
  ChannelCount               channels[kChannels];
  guint32                    shown[kChannels] = {};
  std::atomic<guint64>       total { 0 };
  std::mutex                 state_lock;
  DelkaStateFrame            state = {};
  bool                       has_state = false;
  gint64                     state_at = 0;  /* host time of the last state record */
  bool                       stale = false;
  gint64                     started = 0;
  gdouble                    seconds = 0;   /* 0: until interrupted */
};

void
on_gli (DelkaControl *, gpointer record, gpointer data)
{
  auto *m = (Monitor *) data;
  auto *s = (const DelkaGliString *) record;
  if (s->channel >= kChannels)
    return;
  ChannelCount &c = m->channels[s->channel];
  c.strings++;
  c.complete += s->complete != 0;
  c.size = s->size >= 4 ? (s->size - 4) / 4 : 0;
  m->total++;
}

void
on_state (DelkaControl *, gpointer record, gpointer data)
{
  auto *m = (Monitor *) data;
  std::lock_guard<std::mutex> g (m->state_lock);
  m->state = *(const DelkaStateFrame *) record;
  m->has_state = true;
  m->state_at = g_get_monotonic_time ();
}

gboolean
on_signal (gpointer data)
{
  g_main_loop_quit (((Monitor *) data)->loop);
  return G_SOURCE_CONTINUE;
}

gboolean
on_second (gpointer data)
{
  auto *m = (Monitor *) data;
  gdouble elapsed = (gdouble) (g_get_monotonic_time () - m->started) / G_USEC_PER_SEC;
  g_autofree gchar *head = g_strdup_printf ("%6.1f s", elapsed);
  std::string line = head;
  bool any = false;
  for (guint c = 0; c < kChannels; c++)
    {
      guint32 strings = m->channels[c].strings.load ();
      if (strings == 0)
        continue;
      g_autofree gchar *part = g_strdup_printf ("  ch%u: %u/s, %u points, %u of %u complete", c,
                                               strings - m->shown[c], m->channels[c].size.load (),
                                               m->channels[c].complete.load (), strings);
      line += part;
      m->shown[c] = strings;
      any = true;
    }
  if (!any)
    line += "  no strings";
  {
    std::lock_guard<std::mutex> g (m->state_lock);
    gint64 age = g_get_monotonic_time () - (m->has_state ? m->state_at : m->started);
    if (age > kStateStale)
      {
        g_autofree gchar *part = g_strdup_printf ("  | no state for %.0f s", (gdouble) age / G_USEC_PER_SEC);
        line += part;
        m->stale = true;
      }
    else if (m->has_state)
      {
        g_autofree gchar *part = g_strdup_printf ("  | state%s: %.2f V, power %u, status %X%X%X%X",
                                                 m->stale ? " back" : "", m->state.voltage,
                                                 m->state.power_state, m->state.status[3], m->state.status[2],
                                                 m->state.status[1], m->state.status[0]);
        line += part;
        m->stale = false;
      }
    else
      line += "  | no state";
  }
  printf ("%s\n", line.c_str ());
  fflush (stdout);
  if (m->seconds > 0 && elapsed + 0.5 >= m->seconds)
    g_main_loop_quit (m->loop);
  return G_SOURCE_CONTINUE;
}

gchar *
utf16_text (const EP *ep, gsize offset, guint count)
{
  std::vector<gunichar2> text (count + 1, 0);
  for (guint i = 0; i < count; i++)
    text[i] = delka_le_get_u16 (ep, offset + 2 * i);
  gchar *utf8 = g_utf16_to_utf8 (text.data (), -1, NULL, NULL, NULL);
  return utf8 != NULL ? utf8 : g_strdup ("?");
}

std::string
joined (const gint32 *list)
{
  std::string text;
  for (const gint32 *p = list; p != NULL && *p != -1; p++)
    text += (text.empty () ? "" : " ") + std::to_string (*p);
  return text.empty () ? "none" : text;
}

/* Receive time and signal of every board, then the start of all of them. */
bool
start_boards (DelkaControl *control, const gint32 *boards, gdouble receive, gint signal)
{
  for (const gint32 *b = boards; *b != -1; b++)
    {
      g_autofree gint32 *channels = delka_control_get_channels (control, (guint) *b);
      g_autofree gint32 *codes = delka_control_get_signals_code (control, (guint) *b, FALSE);
      gint code = signal > 0 ? signal : (codes != NULL && codes[0] != -1 ? codes[0] : 0);
      printf ("board %d: channels %s, signal %d, receive %.3f s\n", *b, joined (channels).c_str (), code, receive);
      if (!delka_control_set_receive_time (control, (guint) *b, receive, 0) ||
          (code > 0 && !delka_control_set_signal_code (control, (guint) *b, (guint) code)))
        {
          fprintf (stderr, "delka-monitor: can't set up board %d\n", *b);
          return false;
        }
    }
  if (!delka_control_start_boards (control, boards))
    {
      fprintf (stderr, "delka-monitor: can't start the boards\n");
      return false;
    }
  printf ("started boards %s\n", joined (boards).c_str ());
  return true;
}

} // namespace

int
main (int argc, char **argv)
{
  gdouble seconds = 0, receive = 0.05;
  gint signal = 0;
  const GOptionEntry entries[] = {
    { "time", 't', 0, G_OPTION_ARG_DOUBLE, &seconds, "Stop after SECONDS (default: until interrupted)", "SECONDS" },
    { "receive", 'r', 0, G_OPTION_ARG_DOUBLE, &receive, "Receive time of every board (default 0.05)", "SECONDS" },
    { "signal", 's', 0, G_OPTION_ARG_INT, &signal, "Signal code of every board (default: its first preset)", "CODE" },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = g_option_context_new ("eth://HOST:PORT - sonar monitor");
  g_option_context_add_main_entries (context, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse (context, &argc, &argv, &error) || argc != 2)
    {
      fprintf (stderr, "delka-monitor: %s\n", error != NULL ? error->message : "give one sonar URI (eth://HOST:PORT)");
      g_clear_error (&error);
      return 2;
    }
  if (!std::isfinite (seconds) || seconds < 0)
    {
      fprintf (stderr, "delka-monitor: --time %g is out of range: give 0 (until Ctrl-C) or more seconds\n", seconds);
      return 1;
    }
  if (!(receive > 0 && receive <= kMaxReceive))
    {
      fprintf (stderr, "delka-monitor: --receive %g is out of range: give more than 0 and at most %g seconds\n",
               receive, kMaxReceive);
      return 1;
    }
  if (signal < 0 || signal > 65535)
    {
      fprintf (stderr, "delka-monitor: --signal %d is out of range: give a signal code from 1 to 65535 (0: first preset)\n", signal);
      return 1;
    }

  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (argv[1], 0, 2048);
  if (bus == NULL)
    {
      fprintf (stderr, "delka-monitor: can't open %s\n", argv[1]);
      return 1;
    }
  static Monitor monitor;
  Monitor *m = &monitor;
  m->seconds = seconds;
  m->control = delka_control_new (DELKA_SONAR_BUS (bus));
  g_object_unref (bus);
  if (m->control == NULL)
    {
      fprintf (stderr, "delka-monitor: no sonar at %s\n", argv[1]);
      return 1;
    }

  g_autofree EP *ep = delka_control_get_ep (m->control);
  g_autofree gchar *model = utf16_text (ep, offsetof (EP, model_name), 16);
  g_autofree gint32 *boards = delka_control_get_boards_id (m->control);
  guint32 version = delka_data_protocol_get_pgl_verion (delka_control_get_data_protocol (m->control));
  printf ("sonar %u \"%s\", generation word %u, PGL version 0x%08X, boards %s\n",
          delka_le_get_u16 (ep, offsetof (EP, device_number)), model,
          delka_ep_get_generation (ep), version, joined (boards).c_str ());

  g_signal_connect (m->control, "gli-ready", G_CALLBACK (on_gli), m);
  g_signal_connect (m->control, "state-ready", G_CALLBACK (on_state), m);

  int status = 1;
  if (start_boards (m->control, boards, receive, signal))
    {
      m->loop = g_main_loop_new (NULL, FALSE);
      m->started = g_get_monotonic_time ();
      guint sigint = g_unix_signal_add (SIGINT, on_signal, m);
      guint sigterm = g_unix_signal_add (SIGTERM, on_signal, m);
      guint tick = g_timeout_add (1000, on_second, m);
      g_main_loop_run (m->loop);
      g_source_remove (tick);
      g_source_remove (sigterm);
      g_source_remove (sigint);
      g_main_loop_unref (m->loop);

      /* Strings that come while the boards stop do not count. */
      guint64 total = m->total.load ();
      guint32 lost = 0, complete = 0, incomplete = 0;
      gfloat percent = 0;
      delka_control_get_statistic_all (m->control, &lost, &percent, &complete, &incomplete);
      printf ("%" G_GUINT64_FORMAT " strings (%u complete, %u incomplete, %u lost)\n", total, complete,
              incomplete, lost);
      fflush (stdout);
      /* A silent sonar costs every refused command its tries: the boards
       * are then stopped once, by the end of the control. */
      gint64 silent;
      {
        std::lock_guard<std::mutex> g (m->state_lock);
        silent = g_get_monotonic_time () - (m->has_state ? m->state_at : m->started);
      }
      if (silent <= kStateStale)
        delka_control_stop_boards (m->control);
      else
        fprintf (stderr, "delka-monitor: no state for %.0f s, the sonar may be gone\n", (gdouble) silent / G_USEC_PER_SEC);
      status = total > 0 ? 0 : 1;
      if (total == 0)
        fprintf (stderr, "delka-monitor: no string arrived\n");
    }

  delka_control_terminate (m->control);
  g_object_unref (m->control);
  return status;
}
