/* Test helper: waits for a condition with a deadline instead of sleeping
 * for a guessed time.  Header-only; include it from any test. */
#ifndef TESTING_WAIT_UNTIL_H
#define TESTING_WAIT_UNTIL_H

#include <glib.h>

namespace testing_support {

/* Tests `predicate` until it returns true or the monotonic clock
 * (g_get_monotonic_time ()) reaches `deadline`, and returns its last
 * answer: it is always tested once, and once more at the deadline.
 * Between tests it sleeps a millisecond at most, never past the deadline.
 *
 *   ASSERT_TRUE (wait_until ([&] { return log.contains ("..."); },
 *                            g_get_monotonic_time () + 5 * G_TIME_SPAN_SECOND));
 */
template <typename Predicate>
bool
wait_until (Predicate &&predicate, gint64 deadline)
{
  for (;;)
    {
      if (predicate ())
        return true;
      gint64 left = deadline - g_get_monotonic_time ();
      if (left <= 0)
        return false;
      g_usleep ((gulong) MIN (left, G_TIME_SPAN_MILLISECOND));
    }
}

} // namespace testing_support

#endif /* TESTING_WAIT_UNTIL_H */
