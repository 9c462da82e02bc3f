/* The thread of a driver worker: started once, woken by a condition,
 * stopped by a flag and joined once. */
#ifndef NAUVIX_DELKA4_WORKER_THREAD_H
#define NAUVIX_DELKA4_WORKER_THREAD_H

#include <glib.h>

#include <atomic>

struct Delka4WorkerThread
{
  GThread           *thread = nullptr;
  GMutex             mutex;  /* guards the waits on cond */
  GCond              cond;
  std::atomic<gint>  shutdown { 0 };
  std::atomic<gint>  joined { 0 };

  Delka4WorkerThread ()
  {
    g_mutex_init (&mutex);
    g_cond_init (&cond);
  }

  ~Delka4WorkerThread ()
  {
    stop ();
    g_mutex_clear (&mutex);
    g_cond_clear (&cond);
  }

  /* The mutex also guards the worker's table (std::lock_guard). */
  void lock () { g_mutex_lock (&mutex); }
  void unlock () { g_mutex_unlock (&mutex); }

  void start (const gchar *name, GThreadFunc func, gpointer data) { thread = g_thread_new (name, func, data); }

  bool running () const { return !shutdown.load (); }

  /* Waits for a signal, or 100 ms, unless the thread is stopping. */
  void
  wait ()
  {
    g_mutex_lock (&mutex);
    if (!shutdown.load ())
      g_cond_wait_until (&cond, &mutex, g_get_monotonic_time () + 100 * G_TIME_SPAN_MILLISECOND);
    g_mutex_unlock (&mutex);
  }

  /* As wait, but not at all while `ready` (tested under the mutex, which
   * also guards the worker's table) holds: a signal given just before the
   * wait is not lost. */
  template <typename Ready>
  void
  wait_unless (Ready &&ready)
  {
    g_mutex_lock (&mutex);
    if (!shutdown.load () && !ready ())
      g_cond_wait_until (&cond, &mutex, g_get_monotonic_time () + 100 * G_TIME_SPAN_MILLISECOND);
    g_mutex_unlock (&mutex);
  }

  void
  signal ()
  {
    g_mutex_lock (&mutex);
    g_cond_signal (&cond);
    g_mutex_unlock (&mutex);
  }

  /* Sets the flag, wakes the thread and joins it; later calls do nothing.
   * Not from the thread itself. */
  void
  stop ()
  {
    if (thread == nullptr || joined.exchange (1))
      return;
    g_mutex_lock (&mutex);
    shutdown.store (1);
    g_cond_signal (&cond);
    g_mutex_unlock (&mutex);
    g_thread_join (thread);
    thread = nullptr;
  }
};

#endif /* NAUVIX_DELKA4_WORKER_THREAD_H */
