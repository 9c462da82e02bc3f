/* dbserver: serves one store directory to the other programs.
 *
 *   dbserver --path DIR [--threads N] [--clients N] tcp://ADDRESS:PORT
 *
 * It runs until a character arrives on standard input, or until SIGINT or
 * SIGTERM (so that it also serves with standard input at its end). */

#include "nauvix-db-server.h"

#include <glib-unix.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <unistd.h>

namespace {

gboolean
on_signal (gpointer loop)
{
  g_main_loop_quit ((GMainLoop *) loop);
  return G_SOURCE_CONTINUE;
}

/* One character ends the wait; the end of the input leaves only the
 * signals to end it. */
gboolean
on_input (gint fd, GIOCondition, gpointer loop)
{
  char c;
  ssize_t got = read (fd, &c, 1);
  if (got < 0 && (errno == EINTR || errno == EAGAIN))
    return G_SOURCE_CONTINUE;
  if (got == 1)
    g_main_loop_quit ((GMainLoop *) loop);
  return G_SOURCE_REMOVE;
}

} // namespace

int
main (int argc, char **argv)
{
  gchar *path = NULL;
  gint threads = 1;
  gint clients = 100;
  GOptionEntry entries[] = {
    { "path", 'p', 0, G_OPTION_ARG_STRING, &path, "Path to db directory", NULL },
    { "threads", 't', 0, G_OPTION_ARG_INT, &threads, "Number of server threads", NULL },
    { "clients", 'c', 0, G_OPTION_ARG_INT, &clients, "Maximum number of clients", NULL },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL }
  };

  /* The arguments come in the user's encoding: without it, a path that is
   * not plain ASCII would not parse. */
  setlocale (LC_ALL, "");
  GOptionContext *context = g_option_context_new ("<db-uri>");
  g_option_context_set_help_enabled (context, TRUE);
  g_option_context_add_main_entries (context, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse (context, &argc, &argv, &error))
    {
      printf ("%s\n", error->message);
      g_error_free (error);
      g_option_context_free (context);
      g_free (path);
      return -1;
    }
  if (argc != 2 || path == NULL)
    {
      gchar *help = g_option_context_get_help (context, TRUE, NULL);
      printf ("%s", help);
      g_free (help);
      g_option_context_free (context);
      g_free (path);
      return 0;
    }
  g_option_context_free (context);

  /* The signals end it cleanly from the moment it serves. */
  GMainLoop *loop = g_main_loop_new (NULL, FALSE);
  g_unix_signal_add (SIGINT, on_signal, loop);
  g_unix_signal_add (SIGTERM, on_signal, loop);

  /* Counts the server refuses are refused before the store is opened, so
   * that no store directory is made for a server that cannot start. */
  if (threads < 1 || clients < 1)
    {
      g_warning ("%d threads and %d clients: both must be at least 1", threads, clients);
      g_error ("can't start db server");
    }

  gchar *db_uri = g_strdup_printf ("file://%s", path);
  NauvixDB *db = nauvix_db_new (db_uri);
  g_free (db_uri);
  /* A store that failed to open is refused here. */
  NauvixDBServer *server = nauvix_db_server_new (argv[1], db, threads, clients);
  if (server == NULL || !nauvix_db_server_start (server))
    g_error ("can't start db server");

  g_unix_fd_add (STDIN_FILENO, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, loop);
  g_message ("Press [Enter] to terminate server...");
  g_main_loop_run (loop);
  g_main_loop_unref (loop);

  g_object_unref (server);
  g_object_unref (db);
  g_free (path);
  return 0;
}
