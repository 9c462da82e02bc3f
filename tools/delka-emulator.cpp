/* delka-emulator: runs a sonar emulator until its client sends the power-off
 * command (117) or the program is interrupted.
 *
 *   delka-emulator [--woemit] [HOST:PORT] [PASSPORT]
 *
 * HOST:PORT defaults to 127.0.0.1:4444 (port 0 binds an ephemeral port), the
 * passport to "EP_12047.epf" in the current directory.  Once the emulator
 * listens, the program prints "listening on HOST:PORT" with the bound port
 * on one line of standard output.  Debug output follows dctl_debug.
 *
 * Exit status: 0 after the power-off command or an interrupt, 1 when the
 * passport is not a 32768-byte passport of a known generation or the
 * address cannot be bound (a port in use, for one), 2 for a wrong command
 * line. */

#include "delka-debug.h"
#include "delka-sonar-bus-dummy.h"

#include <glib-unix.h>
#include <glib/gstdio.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr gsize kPassportSize = 32768;

/* The library's warnings, one line each, as this program's own. */
GLogWriterOutput
write_log (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer)
{
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
    for (gsize i = 0; i < n_fields; i++)
      if (g_strcmp0 (fields[i].key, "MESSAGE") == 0)
        {
          fprintf (stderr, "delka-emulator: %s\n", (const gchar *) fields[i].value);
          return G_LOG_WRITER_HANDLED;
        }
  return g_log_writer_default (level, fields, n_fields, NULL);
}

/* A passport is 32768 bytes with a 4th- or 5th-generation word at 13. */
bool
passport_is_usable (const gchar *passport, const gchar *contents, gsize length)
{
  if (length != kPassportSize)
    {
      fprintf (stderr, "delka-emulator: %s has %" G_GSIZE_FORMAT " bytes; a passport has %" G_GSIZE_FORMAT "\n",
               passport, length, kPassportSize);
      return false;
    }
  guint generation = (guint8) contents[13] | ((guint) (guint8) contents[14] << 8);
  if (!((generation >= 1024 && generation <= 1028) || (generation >= 1280 && generation <= 1283)))
    {
      fprintf (stderr, "delka-emulator: %s has the generation word %u; known are 1024 to 1028 and 1280 to 1283\n",
               passport, generation);
      return false;
    }
  return true;
}

/* The emulator reads "EP_12047.epf" from the current directory: make it in
 * a scratch directory from the given passport for the construction. */
DelkaSonarBusDummy *
emulator_with_passport (const gchar *address, const gchar *passport, gint woemit)
{
  gchar *contents = NULL;
  gsize length = 0;
  GError *error = NULL;
  if (!g_file_get_contents (passport, &contents, &length, &error))
    {
      fprintf (stderr, "delka-emulator: %s\n", error->message);
      g_error_free (error);
      return NULL;
    }
  if (!passport_is_usable (passport, contents, length))
    {
      g_free (contents);
      return NULL;
    }

  g_autofree gchar *dir = g_dir_make_tmp ("delka-emulator-XXXXXX", &error);
  if (dir == NULL)
    {
      fprintf (stderr, "delka-emulator: %s\n", error->message);
      g_error_free (error);
      g_free (contents);
      return NULL;
    }
  g_autofree gchar *file = g_build_filename (dir, "EP_12047.epf", NULL);
  g_autofree gchar *cwd = g_get_current_dir ();
  gboolean written = g_file_set_contents (file, contents, (gssize) length, NULL);
  g_free (contents);

  DelkaSonarBusDummy *dummy = NULL;
  if (written && g_chdir (dir) == 0)
    {
      dummy = delka_sonar_bus_dummy_new (address, woemit);
      if (g_chdir (cwd) != 0)
        fprintf (stderr, "delka-emulator: can't return to %s\n", cwd);
    }
  g_remove (file);
  g_rmdir (dir);
  return dummy;
}

struct Run
{
  GMainLoop          *loop;
  DelkaSonarBusDummy *dummy;
};

gboolean
on_signal (gpointer data)
{
  g_main_loop_quit (((Run *) data)->loop);
  return G_SOURCE_CONTINUE;
}

gboolean
on_poll (gpointer data)
{
  Run *run = (Run *) data;
  if (delka_sonar_bus_dummy_is_exit (run->dummy))
    g_main_loop_quit (run->loop);
  return G_SOURCE_CONTINUE;
}

} // namespace

int
main (int argc, char **argv)
{
  gboolean woemit = FALSE;
  const GOptionEntry entries[] = {
    { "woemit", 'w', 0, G_OPTION_ARG_NONE, &woemit, "Send no acoustic and no state packets", NULL },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
  };
  g_autoptr (GOptionContext) context = g_option_context_new ("[HOST:PORT] [PASSPORT] - sonar emulator");
  g_option_context_add_main_entries (context, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse (context, &argc, &argv, &error) || argc > 3)
    {
      fprintf (stderr, "delka-emulator: %s\n", error != NULL ? error->message : "too many arguments");
      g_clear_error (&error);
      return 2;
    }
  const gchar *address = argc > 1 ? argv[1] : "127.0.0.1:4444";
  const gchar *passport = argc > 2 ? argv[2] : "EP_12047.epf";

  g_log_set_writer_func (write_log, NULL, NULL);
  delka_debug_init ();
  DelkaSonarBusDummy *dummy = emulator_with_passport (address, passport, woemit ? 1 : 0);
  if (dummy == NULL)
    return 1;

  /* The signals are taken before the address is announced: a caller that
   * read it may interrupt at once. */
  Run run = { g_main_loop_new (NULL, FALSE), dummy };
  guint sigint = g_unix_signal_add (SIGINT, on_signal, &run);
  guint sigterm = g_unix_signal_add (SIGTERM, on_signal, &run);
  guint poll = g_timeout_add (100, on_poll, &run);

  g_autofree gchar *host = NULL;
  guint port = 0;
  g_object_get (dummy, "host", &host, "port", &port, NULL);
  printf ("listening on %s:%u\n", host, port);
  fflush (stdout);
  g_main_loop_run (run.loop);

  g_source_remove (poll);
  g_source_remove (sigterm);
  g_source_remove (sigint);
  g_main_loop_unref (run.loop);
  g_object_unref (dummy);
  return 0;
}
