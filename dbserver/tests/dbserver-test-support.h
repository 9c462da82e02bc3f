/* Test helpers: scratch directories, waiting on conditions and a running
 * dbserver. */
#ifndef DBSERVER_TEST_SUPPORT_H
#define DBSERVER_TEST_SUPPORT_H

#include "nauvix-db.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace dbserver_test {

// Polls `done` about every 2 ms until it holds or the time is up, and returns whether it held. The
// port(), wait_end() and several tests rely on it because the server is another process that
// cannot notify them.
inline bool
wait_until (const std::function<bool ()> &done, double seconds = 10)
{
  gint64 deadline = g_get_monotonic_time () + (gint64) (seconds * G_USEC_PER_SEC);
  while (!done ())
    {
      // One last look after the deadline, so that a condition met during the final sleep still
      // counts.
      if (g_get_monotonic_time () > deadline)
        return done ();
      g_usleep (2000);
    }
  return true;
}

// A file that cannot be read gives an empty string, so callers may poll it without treating its
// absence as an error.
inline std::string
read_file (const std::string &name)
{
  gchar *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents (name.c_str (), &contents, &length, NULL))
    return std::string ();
  std::string out (contents, length);
  g_free (contents);
  return out;
}

// Owns a fresh temporary directory and removes it with its contents. Declare it before the
// DbServer that uses it: destruction runs in reverse, so the server is gone before its directory
// is.
class Scratch
{
public:
  Scratch ()
  {
    gchar *dir = g_dir_make_tmp ("dbserver-test-XXXXXX", NULL);
    path_ = dir;
    g_free (dir);
  }
  ~Scratch ()
  {
    std::string command = "rm -rf '" + path_ + "'";
    if (system (command.c_str ()) != 0)
      g_printerr ("can't remove %s\n", path_.c_str ());
  }
  std::string file (const char *name) const { return path_ + "/" + name; }
  const std::string &path () const { return path_; }

private:
  std::string path_;
};

/* A running dbserver with its standard input in our hands. */
class DbServer
{
public:
  /* Starts dbserver with `args`; stdin_eof gives it an input already at
   * its end. */
  DbServer (const Scratch &scratch, std::vector<std::string> args, bool stdin_eof = false)
    : err_file_ (scratch.file ("dbserver.err")), out_file_ (scratch.file ("dbserver.out"))
  {
    // DBSERVER_EXE must be set in the environment; it becomes argv[0] and so the program to run.
    args.insert (args.begin (), g_getenv ("DBSERVER_EXE"));
    // The pointers borrow the strings of `args`, which must not change from here until the spawn.
    std::vector<gchar *> argv;
    for (std::string &a : args)
      argv.push_back ((gchar *) a.c_str ());
    argv.push_back (NULL);
    // port() finds the port number in these debug messages; without them it would wait in vain.
    gchar **env = g_environ_setenv (g_get_environ (), "G_MESSAGES_DEBUG", "NauvixDB", TRUE);
    /* Untranslated texts, arguments in UTF-8. */
    env = g_environ_setenv (env, "LC_ALL", "C.UTF-8", TRUE);

    int in[2];
    // Close-on-exec keeps the write end out of the child, which otherwise would hold its own input
    // open and never see its end.
    g_assert_true (pipe2 (in, O_CLOEXEC) == 0);
    if (stdin_eof)
      {
        close (in[1]);
        in[1] = -1;
      }
    int err = open (err_file_.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int out = open (out_file_.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    GError *error = NULL;
    // Without DO_NOT_REAP_CHILD the exit status would not be left for the waitpid() in exited().
    started_ = g_spawn_async_with_fds (NULL, argv.data (), env, G_SPAWN_DO_NOT_REAP_CHILD,
                                       NULL, NULL, &pid_, in[0], out, err, &error);
    if (!started_)
      {
        ADD_FAILURE () << error->message;
        g_error_free (error);
      }
    // The child has its own duplicates; only the write end stays here, for press_enter().
    close (in[0]);
    close (out);
    close (err);
    input_ = in[1];
    g_strfreev (env);
  }

  ~DbServer ()
  {
    // Only a child not yet reaped is killed, since a reaped pid may already belong to another
    // process.
    if (started_ && !ended_)
      {
        kill (pid_, SIGKILL);
        waitpid (pid_, NULL, 0);
      }
    if (input_ >= 0)
      close (input_);
  }

  /* The port it listens on, 0 when it does not come up. */
  guint16
  port ()
  {
    const std::string key = "listens on port ";
    guint16 port = 0;
    wait_until ([&] {
      /* Debug messages go to standard output. */
      std::string out = read_file (out_file_);
      size_t at = out.find (key);
      // The line must be complete: the file may be read in mid-write, and "listens on port 431" of
      // 43121 would pass for port 431. A server that has exited ends the wait early.
      if (at != std::string::npos && out.find ('\n', at) != std::string::npos)
        port = (guint16) atoi (out.c_str () + at + key.size ());
      return port != 0 || exited ();
    });
    if (port == 0)
      ADD_FAILURE () << "dbserver did not come up: " << read_file (err_file_);
    return port;
  }

  void
  press_enter ()
  {
    ASSERT_EQ (write (input_, "\n", 1), 1);
  }

  void signal (int number) { kill (pid_, number); }

  /* Waits for the end; the exit code, or 1000 + signal number. */
  int
  wait_end (double seconds = 10)
  {
    // When time runs out the result is -1 and the child runs on until the destructor kills it.
    wait_until ([&] { return exited (); }, seconds);
    if (!ended_)
      return -1;
    // A main() that returns -1 shows here as 255, a death by SIGABRT (6) as 1006.
    return WIFEXITED (status_) ? WEXITSTATUS (status_) : 1000 + WTERMSIG (status_);
  }

  std::string err () const { return read_file (err_file_); }
  std::string out () const { return read_file (out_file_); }

private:
  // Reaps the child at most once and keeps its status in status_; a second waitpid() would find no
  // child. The test of started_ matters too, as a pid of 0 would mean any child of the process
  // group.
  bool
  exited ()
  {
    if (!ended_ && started_ && waitpid (pid_, &status_, WNOHANG) == pid_)
      ended_ = true;
    return ended_;
  }

  std::string err_file_, out_file_;
  GPid        pid_ = 0;
  bool        started_ = false, ended_ = false;
  int         status_ = 0;
  int         input_ = -1;
};

inline std::string
loopback_uri (guint16 port)
{
  return "tcp://127.0.0.1:" + std::to_string (port);
}

/* A socket bound to a free loopback port, whose URI goes to `uri`. */
inline int
bound_loopback_socket (std::string *uri)
{
  int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still 0 here, which asks the kernel for a free one; getsockname() then tells
  // which. The socket does not listen yet, and the caller closes it.
  if (bind (fd, (struct sockaddr *) &address, sizeof address) != 0)
    ADD_FAILURE () << "can't bind a loopback port";
  getsockname (fd, (struct sockaddr *) &address, &size);
  *uri = loopback_uri (ntohs (address.sin_port));
  return fd;
}

} // namespace dbserver_test

#endif /* DBSERVER_TEST_SUPPORT_H */
