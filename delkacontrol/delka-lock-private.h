/* Inside the library only: the scoped lock over a GMutex that every class
 * of the library takes its locks with. */
#ifndef DELKA_LOCK_PRIVATE_H
#define DELKA_LOCK_PRIVATE_H

#include <glib.h>

/* Holds `mutex` from construction to the end of the scope.  A wait on a
 * condition goes through `wait_until`, which gives the mutex up during the
 * wait and holds it again on return. */
class DelkaLock
{
public:
  explicit DelkaLock (GMutex *mutex) : mutex_ (mutex) { g_mutex_lock (mutex_); }
  ~DelkaLock () { g_mutex_unlock (mutex_); }

  DelkaLock (const DelkaLock &) = delete;
  DelkaLock &operator= (const DelkaLock &) = delete;

  /* TRUE when `cond` was signalled before the monotonic time `end_time`. */
  gboolean
  wait_until (GCond *cond, gint64 end_time)
  {
    return g_cond_wait_until (cond, mutex_, end_time);
  }

private:
  GMutex *mutex_;
};

#endif /* DELKA_LOCK_PRIVATE_H */
