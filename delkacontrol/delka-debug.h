#ifndef DELKA_DEBUG_H
#define DELKA_DEBUG_H

#include <glib.h>

G_BEGIN_DECLS

/* Process-wide debug output of the sonar control library.
 *
 * The level is read from the environment variable "dctl_debug" each time a
 * sonar bus is constructed: "2" and "3" select levels 2 and 3, anything else
 * level 1.  Before the first bus the level is 0 and nothing is written.
 * Trace messages (level 2 and up) go to the GLib log at debug level, detail
 * messages (level 3) at info level, both in the "DelkaControl" domain. */

void delka_debug_init   (void);

gint delka_debug_level  (void);

void delka_debug_trace  (const gchar *format,
                         ...) G_GNUC_PRINTF (1, 2);

void delka_debug_detail (const gchar *format,
                         ...) G_GNUC_PRINTF (1, 2);

G_END_DECLS

#endif /* DELKA_DEBUG_H */
