/*
 * Keeps one process-wide verbosity level, taken from the environment, and lets trace and detail
 * messages through to the GLib log only when that level is high enough.
 */
#include "delka-debug.h"

#include <atomic>
#include <cstdarg>

/* Set by delka_debug_init, read lock-free by every thread. */
static std::atomic<gint> debug_level{ 0 };

void
delka_debug_init (void)
{
  // An unset variable gives NULL, which g_strcmp0 accepts, so the level stays 1.
  const gchar *value = g_getenv ("dctl_debug");
  gint level = 1;

  if (g_strcmp0 (value, "2") == 0)
    level = 2;
  else if (g_strcmp0 (value, "3") == 0)
    level = 3;

  debug_level.store (level);
}

gint
delka_debug_level (void)
{
  return debug_level.load ();
}

static void
delka_debug_log (GLogLevelFlags level,
                 const gchar   *format,
                 va_list        args)
{
  g_autofree gchar *text = g_strdup_vprintf (format, args);
  // The finished text goes through "%s" so that percent signs in it are not read as format
  // directives again.
  g_log ("DelkaControl", level, "%s", text);
}

void
delka_debug_trace (const gchar *format,
                   ...)
{
  if (delka_debug_level () < 2)
    return;

  va_list args;
  va_start (args, format);
  delka_debug_log (G_LOG_LEVEL_DEBUG, format, args);
  va_end (args);
}

void
delka_debug_detail (const gchar *format,
                    ...)
{
  if (delka_debug_level () < 3)
    return;

  va_list args;
  va_start (args, format);
  delka_debug_log (G_LOG_LEVEL_INFO, format, args);
  va_end (args);
}
