#ifndef DELKA_SONAR_BUS_DUMMY_H
#define DELKA_SONAR_BUS_DUMMY_H

#include <glib-object.h>

#include "delka-export.h"

G_BEGIN_DECLS

/* The sonar side of the UDP protocol, for work without hardware.
 *
 * The emulator binds a UDP port (a port in use is refused), takes the
 * sender of the first datagram as its client, and after that the latest
 * sender of the master-address command, and answers its command packets;
 * other senders are ignored.  It keeps an image of a few PGL registers and
 * of the passport (read from "EP_12047.epf" in the current directory when
 * it is made: 32768 bytes of a known generation) and, once the client has
 * configured and started boards, sends acoustic strings with a test ramp
 * and a state packet once a second, stamped with its clock: the value last
 * written to the clock register plus the time since.  Command 117 ends it.
 *
 * Properties (construct only): "host" and "port" of the server address
 * ("port" reads back the port really bound, 65535 after command 117) and
 * "woemit": non-zero means no acoustic and no state packet is ever sent. */

#define DELKA_TYPE_SONAR_BUS_DUMMY (delka_sonar_bus_dummy_get_type ())
DELKA_EXPORT
G_DECLARE_DERIVABLE_TYPE (DelkaSonarBusDummy, delka_sonar_bus_dummy, DELKA, SONAR_BUS_DUMMY, GObject)

struct _DelkaSonarBusDummyClass
{
  GObjectClass parent_class;
};

/* `host_and_port` is split at its last ":" into the IPv4 address and the
 * port to bind ("127.0.0.1:4444"; port 0 binds an ephemeral port).  Returns
 * NULL, with a warning, when the socket cannot be bound or the passport
 * cannot be read. */
DELKA_EXPORT
DelkaSonarBusDummy *delka_sonar_bus_dummy_new     (const gchar        *host_and_port,
                                                   gint                woemit);

/* TRUE once the client has sent command 117. */
DELKA_EXPORT
gboolean            delka_sonar_bus_dummy_is_exit (DelkaSonarBusDummy *dummy);

G_END_DECLS

#endif /* DELKA_SONAR_BUS_DUMMY_H */
