/* A sonar bus without a network, for the collector's tests and fuzz target:
 * datagrams are handed to the registered receivers from the caller's thread,
 * as the read thread of a real bus would, and every buffer given back is
 * counted. */
#ifndef COLLECTOR_TEST_BUS_H
#define COLLECTOR_TEST_BUS_H

#include "delka-sonar-bus.h"

G_BEGIN_DECLS

#define COLLECTOR_TYPE_TEST_BUS (collector_test_bus_get_type ())
G_DECLARE_FINAL_TYPE (CollectorTestBus, collector_test_bus, COLLECTOR, TEST_BUS, GObject)

CollectorTestBus *collector_test_bus_new         (void);

/* Copies the datagram into a new buffer and dispatches it by its packet type
 * (writing the length into bytes 0-1 of data datagrams other than version
 * 0x30).  Returns FALSE when no receiver took it. */
gboolean          collector_test_bus_deliver     (CollectorTestBus *bus,
                                                  const guint8     *datagram,
                                                  gsize             length);

/* Buffers handed to receivers and not yet given back. */
guint             collector_test_bus_outstanding (CollectorTestBus *bus);

/* Waits up to `timeout_ms` until every buffer is back. */
gboolean          collector_test_bus_wait_idle   (CollectorTestBus *bus,
                                                  guint             timeout_ms);

G_END_DECLS

#endif /* COLLECTOR_TEST_BUS_H */
