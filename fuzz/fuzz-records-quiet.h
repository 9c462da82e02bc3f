/* The record readers warn about every refused record; a fuzz run would
 * drown in them. */
#ifndef FUZZ_RECORDS_QUIET_H
#define FUZZ_RECORDS_QUIET_H

#include <glib.h>

static GLogWriterOutput
fuzz_records_drop (GLogLevelFlags, const GLogField *, gsize, gpointer)
{
  return G_LOG_WRITER_HANDLED;
}

static inline void
fuzz_records_quiet (void)
{
  static gsize once = 0;
  if (g_once_init_enter (&once))
    {
      g_log_set_writer_func (fuzz_records_drop, NULL, NULL);
      g_once_init_leave (&once, 1);
    }
}

#endif /* FUZZ_RECORDS_QUIET_H */
