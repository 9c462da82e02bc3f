#include "launcher-worker.h"

#include "launcher-config.h"

#include <glib/gstdio.h>
#include <gmodule.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

namespace {

std::string
in_dir (const std::string &dir, const std::string &name)
{
  if (g_path_is_absolute (name.c_str ()))
    return name;
  g_autofree gchar *path = g_build_filename (dir.c_str (), name.c_str (), NULL);
  return path;
}

/* Puts `dir` in front of the list in the variable `name`.  An empty old
 * list gets no trailing separator: an empty element means the current
 * directory. */
void
prepend_to (const char *name, const std::string &dir, const char *old)
{
  std::string value = dir;
  if (old != NULL && *old != '\0')
    value.append (":").append (old);
  if (!g_setenv (name, value.c_str (), TRUE))
    printf ("SetEnvironmentVariable failed (%lu)\n", (unsigned long) errno);
}

/* Bare names are looked for in `dirs` first, then by the system loader as
 * written.  A loaded library stays for the life of the process. */
bool
load_library (const std::string &entry, const std::vector<std::string> &dirs)
{
  std::vector<std::string> tries;
  if (entry.find ('/') == std::string::npos)
    for (const std::string &dir : dirs)
      tries.push_back (in_dir (dir, entry));
  tries.push_back (entry);
  for (const std::string &name : tries)
    {
      GModule *module = g_module_open (name.c_str (), (GModuleFlags) 0);
      if (module != NULL)
        {
          g_module_make_resident (module);
          return true;
        }
    }
  return false;
}

/* Starts `command` with the launcher's environment and current directory
 * and only the standard streams; waits for it to exit when `wait` is set.
 * A command that cannot be started is skipped. */
void
run_command (const std::string &command, bool wait)
{
  gchar **argv = NULL;
  if (!g_shell_parse_argv (command.c_str (), NULL, &argv, NULL))
    return;
  GPid pid = 0;
  gboolean started = g_spawn_async (NULL, argv, NULL,
                                    (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                    NULL, NULL, &pid, NULL);
  g_strfreev (argv);
  if (!started)
    return;
  if (wait)
    {
      int status = 0;
      while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
        ;
    }
  g_spawn_close_pid (pid);
}

void
launch (const std::string &launcher_dir, const std::string &config_name, LauncherReport &report)
{
  /* The commands inherit it; the configuration is found without it. */
  (void) g_chdir (launcher_dir.c_str ());

  LauncherConfig config;
  if (!launcher_config_read (in_dir (launcher_dir, config_name).c_str (), &config))
    report.error ("Failed to open launch configuration");

  /* Each directory goes in front, so the last one ends up first: the
   * library search follows the same order. */
  std::vector<std::string> search;
  for (const std::string &entry : config.path)
    {
      std::string dir = in_dir (launcher_dir, entry);
      const char *path = g_getenv ("PATH");
      if (path == NULL)
        report.error ("Failed to get PATH variable");
      else
        prepend_to ("PATH", dir, path);
      prepend_to ("LD_LIBRARY_PATH", dir, g_getenv ("LD_LIBRARY_PATH"));
      search.insert (search.begin (), dir);
    }

  report.progress_range (config.dll.size ());
  for (const std::string &entry : config.dll)
    {
      bool loaded = load_library (entry, search);
      fprintf (stderr, "Loading DLL: %s%s\n", entry.c_str (), loaded ? "" : "... Failed!");
      report.progress_step ();
    }

  for (size_t i = 0; i < config.cmd.size (); i++)
    run_command (config.cmd[i], i + 1 < config.cmd.size ());
}

} // namespace

void
launcher_worker_run (const std::string &launcher_dir, const std::string &config_name,
                     LauncherReport &report)
{
  launch (launcher_dir, config_name, report);
  report.finish ();
}
