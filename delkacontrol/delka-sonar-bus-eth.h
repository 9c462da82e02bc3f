#ifndef DELKA_SONAR_BUS_ETH_H
#define DELKA_SONAR_BUS_ETH_H

#include "delka-sonar-bus.h"
#include "delka-export.h"

G_BEGIN_DECLS

/* The sonar bus over UDP/IPv4: one connected UDP socket, a pool of receive
 * buffers and the read thread "dctl-eth-read", which hands every datagram by
 * its packet type to the receiver registered for that type. */

#define DELKA_TYPE_SONAR_BUS_ETH (delka_sonar_bus_eth_get_type ())
DELKA_EXPORT
G_DECLARE_FINAL_TYPE (DelkaSonarBusEth, delka_sonar_bus_eth, DELKA, SONAR_BUS_ETH, GObject)

/* Opens the bus to the sonar named by `uri` ("eth://a.b.c.d:port"), with
 * `bufs` receive buffers of `bufsize` bytes (0 gives 2000 and 5120), and
 * announces the host's address to the sonar.  Returns NULL when the URI is
 * invalid or the bus could not be created. */
DELKA_EXPORT
DelkaSonarBusEth *delka_sonar_bus_eth_new            (const gchar      *uri,
                                                      guint             bufsize,
                                                      guint             bufs);

/* The local IPv4 address the bus uses towards the sonar, in dotted form.
 * The caller frees it. */
DELKA_EXPORT
gchar            *delka_sonar_bus_eth_get_leading_ip (DelkaSonarBusEth *bus);

G_END_DECLS

#endif /* DELKA_SONAR_BUS_ETH_H */
