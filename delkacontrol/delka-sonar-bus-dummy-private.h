/* Inside the library and its tests only: the emulator's handling of one
 * received datagram, as its exchange thread runs it. */
#ifndef DELKA_SONAR_BUS_DUMMY_PRIVATE_H
#define DELKA_SONAR_BUS_DUMMY_PRIVATE_H

#include "delka-sonar-bus-dummy.h"

G_BEGIN_DECLS

/* Dispatches `datagram` (`length` bytes really received) as a command of
 * the client: answers go out on the emulator's socket, the emulated sonar
 * changes and the senders are updated. */
void delka_sonar_bus_dummy_process (DelkaSonarBusDummy *dummy,
                                    const guint8       *datagram,
                                    gsize               length,
                                    gint64              arrived);

G_END_DECLS

#endif /* DELKA_SONAR_BUS_DUMMY_PRIVATE_H */
