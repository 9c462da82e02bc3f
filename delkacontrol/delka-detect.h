#ifndef DELKA_DETECT_H
#define DELKA_DETECT_H

#include <glib-object.h>

#include "delka-export.h"

G_BEGIN_DECLS

/* Finds sonars on an IPv4 subnet.
 *
 * On a thread of its own the detector sends one master-address probe to
 * every host address of a subnet ("a.b.c.d/n") on a UDP port and waits up to
 * "wait-ms" milliseconds for each answer.  Signals, all emitted on the scan
 * thread:
 *   "sonar-found"      (const gchar *address): "%s:%d" of an answering sonar;
 *   "sonar-find-state" (gint percent): progress after each probed address;
 *   "sonar-find-end"   (): the scan has ended, for any reason.
 * A handler may call delka_detect_eth_stop(); it then returns at once and
 * the scan ends after the current address. */

#define DELKA_TYPE_DETECT (delka_detect_get_type ())
DELKA_EXPORT
G_DECLARE_DERIVABLE_TYPE (DelkaDetect, delka_detect, DELKA, DETECT, GObject)

struct _DelkaDetectClass
{
  GObjectClass parent_class;
};

DELKA_EXPORT
DelkaDetect *delka_detect_new             (void);

DELKA_EXPORT
gboolean     delka_detect_eth_start       (DelkaDetect *detect,
                                           const gchar *address_and_prefix,
                                           gint         port);

DELKA_EXPORT
gboolean     delka_detect_eth_stop        (DelkaDetect *detect);

DELKA_EXPORT
void         delka_detect_set_wait_answer (DelkaDetect *detect,
                                           gdouble      seconds);

DELKA_EXPORT
gint         delka_detect_get_wait_answer (DelkaDetect *detect);

DELKA_EXPORT
gint         delka_detect_state           (DelkaDetect *detect);

G_END_DECLS

#endif /* DELKA_DETECT_H */
