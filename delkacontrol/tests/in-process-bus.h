/* Test helper: an in-process DelkaSonarBus, for the tests and fuzz targets
 * of the command protocol and the collector.  No network: every command
 * sent is recorded and handed to a script, whose answers go to the answer
 * receiver at once, from the sending thread; datagrams of any type are
 * dispatched to their receiver from the caller's thread, as the bus's read
 * thread would, with the receivers' lock held across the call.  Every
 * buffer handed out is counted, so that a test sees that each came back
 * exactly once.
 *
 *   TestSonarBus *bus = test_sonar_bus_new ();
 *   bus->state->script = [] (const Packet &c) { return std::vector<Packet> { answer_to (c) }; };
 *   test_sonar_bus_dispatch (bus, datagram, length);     // to the receiver of its type
 *   ASSERT_TRUE (test_sonar_bus_wait_idle (bus, 5000));  // every buffer back
 *
 * A scripted UDP peer (udp-peer.h) is the other end of a real UDP bus; this
 * bus replaces the UDP bus itself. */
#ifndef DELKA_TESTS_IN_PROCESS_BUS_H
#define DELKA_TESTS_IN_PROCESS_BUS_H

#include "delka-sonar-bus.h"

#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace testing_support {

using Packet = std::vector<guint8>;

struct InProcessBusState
{
  /* Answers for one command; may inspect everything sent so far. */
  std::function<std::vector<Packet> (const Packet &command)> script;
  gint32                send_result = -2;     /* -2: the command's length */

  /* Under `lock`. */
  std::vector<Packet>   sent;
  std::set<gpointer>    outstanding;
  size_t                delivered = 0;
  size_t                freed_twice = 0;
  std::mutex            lock;

  /* The receivers by packet type, under `receiver_lock`, which is held
   * across each receiver call. */
  DelkaSonarBusCallback receivers[DELKA_SONAR_BUS_PACKET_PARAM + 1] = {};
  gpointer              receiver_data[DELKA_SONAR_BUS_PACKET_PARAM + 1] = {};
  std::mutex            receiver_lock;

  /* Delivers one datagram, whatever its bytes, to the answer receiver (or
   * straight back to the bus when there is none). */
  void deliver (DelkaSonarBus *bus, const Packet &datagram);

  /* Copies the datagram into a new buffer and dispatches it by its packet
   * type (writing the length into bytes 0-1 of data datagrams other than
   * version 0x30).  False when no receiver took it. */
  bool dispatch (DelkaSonarBus *bus, const guint8 *datagram, gsize length);

  /* Buffers handed to receivers and not yet given back. */
  size_t outstanding_count ();
};

/* An answer datagram to `command`: counter from its byte 2. */
Packet answer_to (const Packet &command, guint8 result = 0, const Packet &data = {});

} // namespace testing_support

G_BEGIN_DECLS
#define TEST_TYPE_SONAR_BUS (test_sonar_bus_get_type ())
G_DECLARE_FINAL_TYPE (TestSonarBus, test_sonar_bus, TEST, SONAR_BUS, GObject)
G_END_DECLS

struct _TestSonarBus
{
  GObject                             parent_instance;
  /* Created by init, deleted by finalize. */
  testing_support::InProcessBusState *state;
};

TestSonarBus *test_sonar_bus_new        (void);

/* InProcessBusState::dispatch on the bus's state. */
gboolean      test_sonar_bus_dispatch   (TestSonarBus *bus,
                                         const guint8 *datagram,
                                         gsize         length);

/* Waits up to `timeout_ms` until every buffer is back. */
gboolean      test_sonar_bus_wait_idle  (TestSonarBus *bus,
                                         guint         timeout_ms);

#endif /* DELKA_TESTS_IN_PROCESS_BUS_H */
