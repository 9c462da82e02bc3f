/*
 * Carries the worker's calls to the main loop as queued sources. Progress calls are heap objects
 * freed after they run, while an error stays on the worker's stack until the dialog has been seen.
 * Sources of equal priority run in the order queued, so the closing call follows earlier progress.
 * The report must outlive its queued splash calls, since they read its window pointer.
 */
#include "launcher-report.h"

#include <cstdio>

namespace {

/* Queues `call` on the default main context.  Unlike g_main_context_invoke,
 * it never runs the call on the calling thread, even before the main thread
 * has entered its loop. */
void
post (GSourceFunc call, gpointer data)
{
  // The default priority puts these calls ahead of redraws and ordinary idle work.
  g_idle_add_full (G_PRIORITY_DEFAULT, call, data, NULL);
}

/* A call waiting on the main thread. */
struct SplashCall
{
  LauncherSplash *splash;
  // The address of the report's window_, not a copy, so a window destroyed after queuing is
  // noticed when the call runs.
  GtkWidget     **window; /* NULL once the window is gone */
  void          (*call) (LauncherSplash *, guint);
  guint           value;
};

gboolean
run_splash_call (gpointer data)
{
  SplashCall *c = (SplashCall *) data;
  if (*c->window != NULL)
    c->call (c->splash, c->value);
  delete c;
  return G_SOURCE_REMOVE;
}

/* An error message shown on the main thread while the worker waits. */
struct ErrorWait
{
  const char *text;
  GtkWidget **parent;
  GMutex      lock;
  GCond       seen_cond;
  bool        seen; /* guarded by lock */
};

void
on_error_seen (gpointer data)
{
  ErrorWait *wait = (ErrorWait *) data;
  g_mutex_lock (&wait->lock);
  wait->seen = true;
  g_cond_signal (&wait->seen_cond);
  // Must be the last use of wait: once the lock is free, error() may return and its stack frame is
  // gone.
  g_mutex_unlock (&wait->lock);
}

gboolean
show_error (gpointer data)
{
  ErrorWait *wait = (ErrorWait *) data;
  launcher_error_dialog (*wait->parent != NULL ? GTK_WINDOW (*wait->parent) : NULL,
                         wait->text, on_error_seen, wait);
  return G_SOURCE_REMOVE;
}

gboolean
quit_loop (gpointer data)
{
  g_main_loop_quit ((GMainLoop *) data);
  return G_SOURCE_REMOVE;
}

void
set_range (LauncherSplash *splash, guint count)
{
  launcher_splash_set_range (splash, count);
}

void
step (LauncherSplash *splash, guint)
{
  launcher_splash_step (splash);
}

void
close_splash (LauncherSplash *splash, guint)
{
  launcher_splash_close (splash);
}

} // namespace

LauncherLoopReport::LauncherLoopReport (GMainLoop *loop, bool display, LauncherSplash *splash)
  : loop_ (g_main_loop_ref (loop)), display_ (display), splash_ (splash),
    window_ (splash != NULL ? launcher_splash_window (splash) : NULL)
{
  if (window_ != NULL)
    {
      // Sets window_ to NULL when the window goes, which the queued calls test.
      g_object_add_weak_pointer (G_OBJECT (window_), (gpointer *) &window_);
      g_signal_connect_swapped (window_, "destroy", G_CALLBACK (g_main_loop_quit), loop_);
    }
}

LauncherLoopReport::~LauncherLoopReport ()
{
  if (window_ != NULL)
    {
      // The handler holds loop_ without a reference, so it is removed before the unref below.
      g_signal_handlers_disconnect_by_data (window_, loop_);
      g_object_remove_weak_pointer (G_OBJECT (window_), (gpointer *) &window_);
    }
  g_main_loop_unref (loop_);
}

void
LauncherLoopReport::post_to_splash (void (*call) (LauncherSplash *, guint), guint value)
{
  if (splash_ == NULL)
    return;
  post (run_splash_call, new SplashCall { splash_, &window_, call, value });
}

void
LauncherLoopReport::error (const char *text)
{
  if (!display_)
    {
      fprintf (stderr, "Error: %s\n", text);
      return;
    }
  ErrorWait wait;
  wait.text = text;
  wait.parent = &window_;
  g_mutex_init (&wait.lock);
  g_cond_init (&wait.seen_cond);
  wait.seen = false;
  // Calling this on the main thread would block the loop that has to show the dialog.
  post (show_error, &wait);
  g_mutex_lock (&wait.lock);
  // The flag covers both a spurious wakeup and a signal sent before the wait began.
  while (!wait.seen)
    g_cond_wait (&wait.seen_cond, &wait.lock);
  g_mutex_unlock (&wait.lock);
  g_cond_clear (&wait.seen_cond);
  g_mutex_clear (&wait.lock);
}

void
LauncherLoopReport::progress_range (guint count)
{
  post_to_splash (set_range, count);
}

void
LauncherLoopReport::progress_step ()
{
  post_to_splash (step, 0);
}

void
LauncherLoopReport::finish ()
{
  // If the window is already gone the close is skipped, and its destroy signal has already quit
  // the loop.
  if (splash_ != NULL)
    post_to_splash (close_splash, 0);
  else
    post (quit_loop, loop_);
}
