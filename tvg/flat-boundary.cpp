/*
 * Logs an exception caught by FlatCall as one GLib warning.
 */
#include "flat-boundary.h"

void
FlatCallFailed (const char *function, const char *what) noexcept
{
  g_warning ("%s: %s", function, what);
}
