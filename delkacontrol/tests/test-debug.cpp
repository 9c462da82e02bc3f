/*
 * Checks that the value of dctl_debug decides which debug messages reach the log: each case sets
 * or clears the variable, runs the init function and sends one message of each kind.
 */
#include <gtest/gtest.h>

#include "delka-debug.h"
#include "log-capture.h"

using testing_support::LogCapture;

TEST (DebugOutput, LevelFollowsEnvironment)
{
  // No value and text that is not a number both give level 1.
  struct Case { const char *value; gint level; bool trace; bool detail; };
  const Case cases[] = {
    { nullptr, 1, false, false },
    { "1",     1, false, false },
    { "2",     2, true,  false },
    { "3",     3, true,  true  },
    { "yes",   1, false, false },
  };

  for (const auto &c : cases)
    {
      if (c.value != nullptr)
        g_setenv ("dctl_debug", c.value, TRUE);
      else
        g_unsetenv ("dctl_debug");
      delka_debug_init ();
      EXPECT_EQ (delka_debug_level (), c.level) << (c.value ? c.value : "(unset)");

      LogCapture log;
      delka_debug_trace ("trace %d", 7);
      delka_debug_detail ("detail %s", "x");
      EXPECT_EQ (log.contains ("trace 7"), c.trace);
      EXPECT_EQ (log.contains ("detail x"), c.detail);
    }
  // The last case has already brought the level back to 1.
  g_unsetenv ("dctl_debug");
}
