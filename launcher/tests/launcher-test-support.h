/* Test helpers: scratch directories, waiting on conditions, and running a
 * copy of the built launcher. */
#ifndef LAUNCHER_TEST_SUPPORT_H
#define LAUNCHER_TEST_SUPPORT_H

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

namespace launcher_test {

/* A new directory, removed with everything below it. */
class ScratchDir
{
public:
  ScratchDir ();
  ~ScratchDir ();
  ScratchDir (const ScratchDir &) = delete;
  ScratchDir &operator= (const ScratchDir &) = delete;

  const std::string &path () const { return path_; }
  std::string file (const std::string &name) const;
  void write (const std::string &name, const std::string &contents) const;
  /* The file's contents, empty when it cannot be read. */
  std::string read (const std::string &name) const;
  bool exists (const std::string &name) const;

private:
  std::string path_;
};

/* Polls `done` until it holds or `seconds` have passed; with `iterate` the
 * default main context runs meanwhile.  Returns the last answer. */
bool wait_until (const std::function<bool ()> &done, double seconds = 10, bool iterate = false);

/* A copy of the built launcher in `dir`, so that its own directory is the
 * scratch directory.  Returns its path. */
std::string install_launcher (const ScratchDir &dir);

/* Copies the test's probe library, which prints "probe library loaded" to
 * standard output when it is loaded, to `name` in `dir`. */
void copy_probe (const ScratchDir &dir, const std::string &name);

/* The environment of the test with `set` ("NAME=VALUE") set and `unset`
 * names removed. */
std::vector<std::string> environment (const std::vector<std::string> &set,
                                      const std::vector<std::string> &unset);

struct Finished
{
  bool        exited = false; /* within the deadline */
  int         status = -1;    /* exit code */
  std::string out, err;
};

/* Runs `argv` in the directory "/" with `env`, its standard output and
 * error going to files, and waits up to `seconds` for it to end (a process
 * still running then is killed).  Its children may outlive it. */
Finished run (const std::vector<std::string> &argv, const std::vector<std::string> &env,
              const ScratchDir &logs, double seconds = 20);

} // namespace launcher_test

#endif /* LAUNCHER_TEST_SUPPORT_H */
