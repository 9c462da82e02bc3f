/*
 * Checks wait_until's answer, number of predicate calls and return time against a table, then its
 * response to a flag set by another thread.
 */
#include "wait-until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testing_support::wait_until;

namespace {

struct WaitCase
{
  const char *name;
  int         true_from_call;   /* 0: never */
  gint64      deadline_ms;      /* from now; negative: already passed */
  bool        result;
  int         calls_at_least;
  int         calls_at_most;
};

const WaitCase kWaitCases[] = {
  { "true at once", 1, 1000, true, 1, 1 },
  { "true at the third test", 3, 1000, true, 3, 3 },
  { "deadline already passed", 0, -1, false, 1, 1 },
  { "never true", 0, 50, false, 2, 1000 },
};

} // namespace

TEST (WaitUntil, AnswersByPredicateAndDeadline)
{
  for (const WaitCase &c : kWaitCases)
    {
      SCOPED_TRACE (c.name);
      int calls = 0;
      gint64 start = g_get_monotonic_time ();
      gint64 deadline = start + c.deadline_ms * G_TIME_SPAN_MILLISECOND;
      // The count starts at 1, so 0 never matches; with 3 the calls give false, false, true.
      bool result = wait_until ([&] { return ++calls == c.true_from_call; }, deadline);
      gint64 end = g_get_monotonic_time ();

      EXPECT_EQ (result, c.result);
      EXPECT_GE (calls, c.calls_at_least);
      EXPECT_LE (calls, c.calls_at_most);
      if (!c.result)
        {
          EXPECT_GE (end, deadline);
          // For the deadline of -1 ms the one-second allowance counts from start, the later of the
          // two.
          EXPECT_LT (end, MAX (deadline, start) + G_TIME_SPAN_SECOND);
        }
    }
}

TEST (WaitUntil, SeesAConditionSetByAnotherThread)
{
  std::atomic<bool> set (false);
  gint64 deadline = g_get_monotonic_time () + 10 * G_TIME_SPAN_SECOND;
  std::thread setter ([&] {
    g_usleep (20 * G_TIME_SPAN_MILLISECOND);
    set.store (true);
  });
  EXPECT_TRUE (wait_until ([&] { return set.load (); }, deadline));
  // Shows that the flag ended the wait, not the final test at the deadline.
  EXPECT_LT (g_get_monotonic_time (), deadline);
  // EXPECT lets a failed test still get here; destroying a joinable thread would terminate the
  // program.
  setter.join ();
}
