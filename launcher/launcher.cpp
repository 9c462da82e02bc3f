/* launcher: shows a splash window, prepares the search paths, loads the
 * libraries and starts the programs named in its configuration.
 *
 *   launcher [CONFIGURATION]
 *
 * CONFIGURATION defaults to "launcher.ini" and is taken relative to the
 * launcher's own directory, which also becomes the current directory.  Without
 * a display there is no splash and messages go to standard error. */

#include "launcher-report.h"
#include "launcher-worker.h"

#include <string>

namespace {

struct Launch
{
  std::string     dir;
  std::string     config;
  LauncherReport *report;
};

gpointer
worker_main (gpointer data)
{
  Launch *launch = (Launch *) data;
  launcher_worker_run (launch->dir, launch->config, *launch->report);
  return NULL;
}

std::string
own_directory ()
{
  g_autofree gchar *self = g_file_read_link ("/proc/self/exe", NULL);
  g_autofree gchar *dir = self != NULL ? g_path_get_dirname (self) : g_get_current_dir ();
  return dir;
}

} // namespace

int
main (int argc, char **argv)
{
  /* Read before the toolkit sees the arguments: they are all ours. */
  static Launch launch;
  launch.dir = own_directory ();
  launch.config = argc > 1 ? argv[1] : "launcher.ini";

  bool display = gtk_init_check (NULL, NULL);
  LauncherSplash *splash = display ? launcher_splash_new () : NULL;

  GMainLoop *loop = g_main_loop_new (NULL, FALSE);
  static LauncherLoopReport *report = new LauncherLoopReport (loop, display, splash);
  launch.report = report;
  /* The worker ends by itself: the launcher exits once the main loop ends. */
  g_thread_unref (g_thread_new (NULL, worker_main, &launch));
  g_main_loop_run (loop);
  return 0;
}
