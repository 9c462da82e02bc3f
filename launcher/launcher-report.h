/* How the worker reaches the user: error messages, progress and the end of
 * its work.  The worker calls these on its own thread. */
#ifndef LAUNCHER_REPORT_H
#define LAUNCHER_REPORT_H

#include "launcher-splash.h"

class LauncherReport
{
public:
  virtual ~LauncherReport () = default;

  /* Shows `text` to the user and returns once the user has seen it. */
  virtual void error (const char *text) = 0;
  /* The progress range 0 ... `count`, position 0. */
  virtual void progress_range (guint count) = 0;
  virtual void progress_step () = 0;
  /* The work is done: the launcher may end. */
  virtual void finish () = 0;
};

/* Reports through the default main context, which the main thread runs with
 * `loop`.  With a display, errors are modal message dialogs that the calling
 * thread waits for; without one they go to standard error as "Error: %s".
 * Progress goes to the splash while its window lives.  finish() closes the
 * splash, whose window's end quits `loop`; without a splash it quits `loop`
 * itself.  Create it on the main thread. */
class LauncherLoopReport : public LauncherReport
{
public:
  LauncherLoopReport (GMainLoop *loop, bool display, LauncherSplash *splash);
  ~LauncherLoopReport () override;

  LauncherLoopReport (const LauncherLoopReport &) = delete;
  LauncherLoopReport &operator= (const LauncherLoopReport &) = delete;

  void error (const char *text) override;
  void progress_range (guint count) override;
  void progress_step () override;
  void finish () override;

private:
  /* Runs `call` on the main thread with the splash, while its window lives. */
  void post_to_splash (void (*call) (LauncherSplash *, guint), guint value);

  GMainLoop      *loop_;
  bool            display_;
  /* Read and written on the main thread only; the window pointer is cleared
   * when the window goes. */
  LauncherSplash *splash_;
  GtkWidget      *window_;
};

#endif /* LAUNCHER_REPORT_H */
