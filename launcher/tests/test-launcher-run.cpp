/* The built launcher on scratch files, without a display: search paths,
 * libraries, commands and the configuration name. */

#include "launcher-test-support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace launcher_test;

namespace {

// Taken out of the environment in each run here, so the launcher finds no display, builds no
// splash and reports on standard error.
const std::vector<std::string> no_display = { "DISPLAY", "WAYLAND_DISPLAY" };

/* Writes a line to the FIFO `path` once a reader has opened it. */
bool
release (const std::string &path)
{
  int fd = -1;
  wait_until ([&] {
    // Opening a FIFO for writing with O_NONBLOCK fails until some process has it open for reading,
    // so polling the open waits for the reader without hanging when none comes.
    fd = open (path.c_str (), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  });
  if (fd < 0)
    return false;
  // The line feed matters: the shell's `read` on the other end returns at the end of a line.
  bool written = write (fd, "go\n", 3) == 3;
  close (fd);
  return written;
}

// A null old value leaves the variable out of the environment, while an empty string sets it to
// nothing; the launcher must cope with both.
struct PathCase
{
  const char *name;
  const char *old_path;   /* NULL: unset */
  const char *old_ld;
  const char *path;       /* "@" stands for the launcher's directory */
  const char *ld;
  int         path_errors;
};

std::string
expand (const std::string &text, const std::string &dir)
{
  std::string out;
  for (char c : text)
    if (c == '@')
      out += dir;
    else
      out += c;
  return out;
}

/* The value of `name` in the output of env, or "unset". */
std::string
variable (const std::string &env, const std::string &name)
{
  // The line feed in front ties the name to the start of a line, so PATH is not found inside
  // LD_LIBRARY_PATH. The text gets one too, so that its first line can match.
  std::string key = "\n" + name + "=";
  std::string text = "\n" + env;
  size_t at = text.find (key);
  if (at == std::string::npos)
    return "unset";
  at += key.size ();
  return text.substr (at, text.find ('\n', at) - at);
}

// The entries bin, lib and /abs are each put in front in turn, so "/bin" grows to "@/bin:/bin",
// then "@/lib:@/bin:/bin", then "/abs:@/lib:@/bin:/bin". The first command writes the environment
// it inherited to a file, which shows what the launcher really passes on.
TEST (LauncherRun, PutsThePathDirectoriesInFrontLastFirst)
{
  const PathCase cases[] = {
    { "both set", "/usr/bin:/bin", "/opt/lib",
      "/abs:@/lib:@/bin:/usr/bin:/bin", "/abs:@/lib:@/bin:/opt/lib", 0 },
    { "empty lists get no trailing separator", "", "",
      "/abs:@/lib:@/bin", "/abs:@/lib:@/bin", 0 },
    { "no library list", "/bin", NULL, "/abs:@/lib:@/bin:/bin", "/abs:@/lib:@/bin", 0 },
    { "no PATH: each entry is an error, PATH stays unset", NULL, "/opt/lib",
      "unset", "/abs:@/lib:@/bin:/opt/lib", 3 },
  };
  for (const PathCase &c : cases)
    {
      SCOPED_TRACE (c.name);
      ScratchDir dir;
      std::string launcher = install_launcher (dir);
      /* The first command is waited for, so its file is whole at the end. */
      dir.write ("launcher.ini",
                 "[path]\nbin\nlib\n/abs\n[cmd]\n"
                 "/bin/sh -c '/usr/bin/env > env'\n"
                 "/bin/true\n");
      std::vector<std::string> set, unset = no_display;
      // Sorts each variable into the set or the unset list, so a value in the tester's own
      // environment cannot leak into a case.
      for (auto [name, value] : { std::pair { "PATH", c.old_path }, { "LD_LIBRARY_PATH", c.old_ld } })
        if (value != NULL)
          set.push_back (std::string (name) + "=" + value);
        else
          unset.push_back (name);

      Finished done = run ({ launcher }, environment (set, unset), dir);
      ASSERT_TRUE (done.exited);
      EXPECT_EQ (done.status, 0);
      std::string env = dir.read ("env");
      EXPECT_EQ (variable (env, "PATH"), expand (c.path, dir.path ()));
      EXPECT_EQ (variable (env, "LD_LIBRARY_PATH"), expand (c.ld, dir.path ()));
      std::string errors;
      // One error for each of the three [path] entries, since the launcher looks PATH up anew for
      // every entry.
      for (int i = 0; i < c.path_errors; i++)
        errors += "Error: Failed to get PATH variable\n";
      EXPECT_EQ (done.err, errors);
    }
}

// Covers a bare name found through [path], an absolute path, a bare name whose directory is not
// listed, and a file that does not exist. A failure must not stop the entries after it.
TEST (LauncherRun, LoadsLibrariesIntoItselfAndSaysWhichFailed)
{
  ScratchDir dir;
  std::string launcher = install_launcher (dir);
  copy_probe (dir, "lib/libprobe.so");
  // A second file, because loading the same library twice runs its constructor only once; two
  // copies make two output lines.
  copy_probe (dir, "other/libprobe2.so");
  dir.write ("launcher.ini",
             "[path]\nlib\n[dll]\nlibprobe.so\n" + dir.file ("other/libprobe2.so")
             + "\nlibprobe2.so\nlibmissing.so\n");

  Finished done = run ({ launcher }, environment ({}, no_display), dir);
  ASSERT_TRUE (done.exited);
  EXPECT_EQ (done.status, 0);
  EXPECT_EQ (done.err, "Loading DLL: libprobe.so\n"
                       "Loading DLL: " + dir.file ("other/libprobe2.so") + "\n"
                       "Loading DLL: libprobe2.so... Failed!\n"
                       "Loading DLL: libmissing.so... Failed!\n");
  EXPECT_EQ (done.out, "probe library loaded\nprobe library loaded\n");
}

// The first command blocks on a FIFO, so "2" may follow only after "1 done" if the launcher waits.
// The last blocks on another FIFO that is opened only after the launcher has ended, which proves
// that it is not waited for.
TEST (LauncherRun, WaitsForEachCommandButTheLast)
{
  ScratchDir dir;
  std::string launcher = install_launcher (dir);
  for (const char *fifo : { "first", "third" })
    ASSERT_EQ (mkfifo (dir.file (fifo).c_str (), 0600), 0);
  dir.write ("launcher.ini",
             "[cmd]\n"
             "/bin/sh -c 'echo 1 >> log; read x < first; echo 1 done >> log'\n"
             "/bin/sh -c 'echo 2 >> log'\n"
             "/bin/sh -c 'read x < third; echo 3 >> log'\n");
  const std::string log_before_third = "1\n1 done\n2\n";

  /* Let the first command go once it has started, from another thread: the
   * launcher is waiting for it meanwhile. */
  GThread *releaser = g_thread_new ("release-first", [] (gpointer data) -> gpointer {
    ScratchDir *d = (ScratchDir *) data;
    bool started = wait_until ([d] { return d->read ("log") == "1\n"; });
    // The FIFO is released only if the first command was seen to start; the thread's result
    // carries both outcomes.
    return GINT_TO_POINTER (started && release (d->file ("first")));
  }, &dir);
  Finished done = run ({ launcher }, environment ({}, no_display), dir);
  // Joined before the first ASSERT, which could leave the test while the thread still uses `dir`.
  EXPECT_TRUE (GPOINTER_TO_INT (g_thread_join (releaser)));

  ASSERT_TRUE (done.exited);
  EXPECT_EQ (done.status, 0);
  // Stable without polling: the second command was waited for and the third cannot write yet.
  EXPECT_EQ (dir.read ("log"), log_before_third);
  ASSERT_TRUE (release (dir.file ("third")));
  EXPECT_TRUE (wait_until ([&] { return dir.read ("log") == log_before_third + "3\n"; }));
}

// run starts the launcher in "/", so a relative name or marker resolved against the starting
// directory would be missed. The extra argument "ignored" must have no effect.
TEST (LauncherRun, FindsItsConfigurationBesideItself)
{
  ScratchDir dir, elsewhere;
  std::string launcher = install_launcher (dir);
  const std::string absolute = elsewhere.file ("abs.ini");
  struct { const char *name; std::vector<std::string> args; std::string file; } cases[] = {
    { "default name", {}, dir.file ("launcher.ini") },
    { "relative name", { "conf/alt.ini", "ignored" }, dir.file ("conf/alt.ini") },
    { "absolute name", { absolute }, absolute },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      g_autofree gchar *base = g_path_get_basename (c.file.c_str ());
      // The cases share one directory, so each needs its own marker: "ran-launcher.ini",
      // "ran-alt.ini" and "ran-abs.ini".
      std::string marker = std::string ("ran-") + base;
      g_autofree gchar *parent = g_path_get_dirname (c.file.c_str ());
      // Written by full path, since the absolute case lies in the other scratch directory; "conf"
      // has to be created first.
      g_mkdir_with_parents (parent, 0700);
      g_file_set_contents (c.file.c_str (), ("[cmd]\n/bin/touch " + marker + "\n").c_str (), -1, NULL);
      std::vector<std::string> argv = { launcher };
      argv.insert (argv.end (), c.args.begin (), c.args.end ());
      Finished done = run (argv, environment ({}, no_display), dir);
      ASSERT_TRUE (done.exited);
      EXPECT_EQ (done.err, "");
      /* The command runs in the launcher's directory. */
      EXPECT_TRUE (wait_until ([&] { return dir.exists (marker); }));
    }
}

// The error is reported once, yet the launcher still finishes normally with exit code 0.
TEST (LauncherRun, AMissingConfigurationIsAnErrorAndAnEnd)
{
  ScratchDir dir;
  std::string launcher = install_launcher (dir);
  Finished done = run ({ launcher }, environment ({}, no_display), dir);
  ASSERT_TRUE (done.exited);
  EXPECT_EQ (done.status, 0);
  EXPECT_EQ (done.err, "Error: Failed to open launch configuration\n");
  EXPECT_EQ (done.out, "");
}

// A program that does not exist and a line with an unclosed quote are both passed over silently,
// and the commands after them still run.
TEST (LauncherRun, CommandLinesAreBytesAndBadOnesAreSkipped)
{
  ScratchDir dir;
  std::string launcher = install_launcher (dir);
  // Bytes that are not valid UTF-8; the dash also ends the \xe9 escape.
  const std::string name = "caf\xe9-\x80\xff";
  dir.write ("launcher.ini",
             "[cmd]\n"
             "/no/such/program\n"
             "/bin/sh -c 'unterminated\n"
             "/bin/touch '" + name + "'\n"
             "/bin/touch done\n");
  Finished done = run ({ launcher }, environment ({}, no_display), dir);
  ASSERT_TRUE (done.exited);
  EXPECT_EQ (done.err, "");
  // "done" comes from the last command and needs polling. Once it exists, the command before it
  // has already been waited for, so its file is checked directly.
  EXPECT_TRUE (wait_until ([&] { return dir.exists ("done"); }));
  EXPECT_TRUE (dir.exists (name));
}

} // namespace
