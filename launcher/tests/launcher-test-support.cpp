/*
 * Gives the launcher tests a private directory, a copy of the launcher inside it and a way to run
 * that copy under a deadline. Tests fill a ScratchDir, build an environment list from their own,
 * and pass both to run, which keeps its output files in the same directory while the process
 * lives. Both run and the tests poll through wait_until, so a condition that never comes true ends
 * in a failed check and not in a hang. Set-up steps that fail stop the test program through GLib
 * assertions.
 */
#include "launcher-test-support.h"

#include <glib/gstdio.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace launcher_test {

namespace {

void
remove_tree (const std::string &path)
{
  GDir *dir = g_dir_open (path.c_str (), 0, NULL);
  if (dir != NULL)
    {
      const gchar *name;
      while ((name = g_dir_read_name (dir)) != NULL)
        {
          std::string child = path + "/" + name;
          // The directory test follows symbolic links, so links are excluded and removed as plain
          // entries; otherwise the contents of their target would be deleted too.
          if (g_file_test (child.c_str (), G_FILE_TEST_IS_DIR)
              && !g_file_test (child.c_str (), G_FILE_TEST_IS_SYMLINK))
            remove_tree (child);
          else
            g_remove (child.c_str ());
        }
      g_dir_close (dir);
    }
  g_rmdir (path.c_str ());
}

// The pointers borrow from `strings`, which must stay alive and unchanged while the result is
// used. The closing NULL is the end mark that spawning expects.
std::vector<gchar *>
c_strings (const std::vector<std::string> &strings)
{
  std::vector<gchar *> out;
  for (const std::string &s : strings)
    out.push_back ((gchar *) s.c_str ());
  out.push_back (NULL);
  return out;
}

} // namespace

ScratchDir::ScratchDir ()
{
  g_autofree gchar *dir = g_dir_make_tmp ("launcher-test-XXXXXX", NULL);
  g_assert_nonnull (dir);
  path_ = dir;
}

ScratchDir::~ScratchDir ()
{
  remove_tree (path_);
}

std::string
ScratchDir::file (const std::string &name) const
{
  return path_ + "/" + name;
}

void
ScratchDir::write (const std::string &name, const std::string &contents) const
{
  // Creates missing parents, so a name such as "lib/libprobe.so" works in a fresh directory.
  g_autofree gchar *dir = g_path_get_dirname (file (name).c_str ());
  g_mkdir_with_parents (dir, 0700);
  g_assert_true (g_file_set_contents (file (name).c_str (), contents.data (),
                                      (gssize) contents.size (), NULL));
}

std::string
ScratchDir::read (const std::string &name) const
{
  gchar *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents (file (name).c_str (), &contents, &length, NULL))
    return std::string ();
  // Built with the length, so zero bytes in the file are kept.
  std::string out (contents, length);
  g_free (contents);
  return out;
}

bool
ScratchDir::exists (const std::string &name) const
{
  return g_file_test (file (name).c_str (), G_FILE_TEST_EXISTS);
}

bool
wait_until (const std::function<bool ()> &done, double seconds, bool iterate)
{
  gint64 deadline = g_get_monotonic_time () + (gint64) (seconds * G_USEC_PER_SEC);
  while (!done ())
    {
      // One last check after the deadline catches a condition that came true during the final
      // sleep. Once `done` has answered true it is not called again, which matters for the waitpid
      // in run.
      if (g_get_monotonic_time () > deadline)
        return done ();
      if (iterate)
        while (g_main_context_iteration (NULL, FALSE))
          ;
      g_usleep (2000);
    }
  return true;
}

namespace {

/* Copies the built file named by the variable `built` to `name` in `dir`. */
void
copy_built (const char *built, const ScratchDir &dir, const std::string &name)
{
  const char *from = g_getenv (built);
  g_assert_nonnull (from);
  gchar *contents = NULL;
  gsize length = 0;
  g_assert_true (g_file_get_contents (from, &contents, &length, NULL));
  dir.write (name, std::string (contents, length));
  g_free (contents);
}

} // namespace

std::string
install_launcher (const ScratchDir &dir)
{
  // A real copy, because the launcher finds its directory through /proc/self/exe, which would lead
  // a symbolic link back to the built file.
  copy_built ("LAUNCHER_EXE", dir, "launcher");
  // Only the contents were copied, so the execute permission has to be set again.
  g_chmod (dir.file ("launcher").c_str (), 0700);
  return dir.file ("launcher");
}

void
copy_probe (const ScratchDir &dir, const std::string &name)
{
  copy_built ("LAUNCHER_PROBE", dir, name);
}

std::vector<std::string>
environment (const std::vector<std::string> &set, const std::vector<std::string> &unset)
{
  gchar **env = g_get_environ ();
  // Removal comes first, so a name in both lists ends up set.
  for (const std::string &name : unset)
    env = g_environ_unsetenv (env, name.c_str ());
  for (const std::string &pair : set)
    {
      // Splits at the first '=', so "A=b=c" sets A to "b=c". Each pair must contain one.
      size_t eq = pair.find ('=');
      env = g_environ_setenv (env, pair.substr (0, eq).c_str (), pair.c_str () + eq + 1, TRUE);
    }
  std::vector<std::string> out;
  for (gchar **e = env; *e != NULL; e++)
    out.push_back (*e);
  g_strfreev (env);
  return out;
}

Finished
run (const std::vector<std::string> &argv, const std::vector<std::string> &env,
     const ScratchDir &logs, double seconds)
{
  // Files rather than pipes: a command that outlives the launcher may still hold its output open,
  // and waiting for the end of a pipe would then wait for that command too.
  std::string out_file = logs.file (".run-out"), err_file = logs.file (".run-err");
  int out_fd = open (out_file.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err_fd = open (err_file.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int in_fd = open ("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<gchar *> c_argv = c_strings (argv), c_env = c_strings (env);

  Finished done;
  GPid pid = 0;
  GError *error = NULL;
  gboolean started = g_spawn_async_with_fds ("/", c_argv.data (), c_env.data (),
                                             G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &pid,
                                             in_fd, out_fd, err_fd, &error);
  // The child has its own copies by now, so these are closed whether or not it started.
  close (in_fd);
  close (out_fd);
  close (err_fd);
  if (!started)
    {
      // On a failed start `exited` stays false and `err` carries the spawn error.
      done.err = error->message;
      g_error_free (error);
      return done;
    }

  int status = 0;
  // WNOHANG keeps each poll from blocking, so the deadline holds.
  done.exited = wait_until ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, seconds);
  if (!done.exited)
    {
      kill (pid, SIGKILL);
      // Reaps the killed process. `status` in the result stays -1 here, as it does for a process
      // ended by a signal.
      waitpid (pid, &status, 0);
    }
  else if (WIFEXITED (status))
    done.status = WEXITSTATUS (status);
  done.out = logs.read (".run-out");
  done.err = logs.read (".run-err");
  g_remove (out_file.c_str ());
  g_remove (err_file.c_str ());
  return done;
}

} // namespace launcher_test
