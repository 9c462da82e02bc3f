/*
 * Moves datagrams between a test and the callbacks registered on a GObject bus, without a network.
 * Commands pass through send_command to the script, whose answers go to deliver; other datagrams
 * enter through dispatch, which picks the receiver by type. Both paths enter a buffer in the
 * outstanding set before its receiver runs, since it may be given back during that call. Where
 * both mutexes are held, receiver_lock is taken first, and lock is free again when a receiver
 * runs, so free_buffer can take it.
 */
#include "in-process-bus.h"
#include "wait-until.h"

#include <cstring>

namespace testing_support {

void
InProcessBusState::deliver (DelkaSonarBus *bus, const Packet &datagram)
{
  // g_malloc (0) returns NULL, so an empty datagram still gets one byte and with it a distinct
  // pointer to count.
  guint8 *buffer = (guint8 *) g_malloc (MAX (datagram.size (), (size_t) 1));
  if (!datagram.empty ())
    std::memcpy (buffer, datagram.data (), datagram.size ());
  {
    std::lock_guard<std::mutex> guard (lock);
    outstanding.insert (buffer);
    delivered++;
  }
  // Held across the call and not recursive, so a receiver must not register callbacks or send a
  // command that the script answers.
  std::lock_guard<std::mutex> guard (receiver_lock);
  DelkaSonarBusCallback receiver = receivers[DELKA_SONAR_BUS_PACKET_ANSWER];
  if (receiver != nullptr)
    receiver (bus, buffer, datagram.size (), receiver_data[DELKA_SONAR_BUS_PACKET_ANSWER]);
  else
    delka_sonar_bus_free_buffer (bus, buffer);
}

bool
InProcessBusState::dispatch (DelkaSonarBus *bus, const guint8 *datagram, gsize length)
{
  if (length < 3)
    return false;
  guint type = datagram[2];
  // Besides refusing type 1, this keeps the type within the receivers array that it indexes below.
  if (type > DELKA_SONAR_BUS_PACKET_PARAM || type == 1)
    return false;

  guint8 *buffer = (guint8 *) g_malloc (MAX (length, 1));
  std::memcpy (buffer, datagram, length);
  // The length goes in low byte first: 1000 bytes (0x03E8) give 0xE8 and 0x03. Testing for length
  // below 4 first keeps a 3-byte datagram from being read at byte 3.
  if (type == DELKA_SONAR_BUS_PACKET_DATA && (length < 4 || buffer[3] != 0x30))
    {
      buffer[0] = (guint8) length;
      buffer[1] = (guint8) (length >> 8);
    }

  std::lock_guard<std::mutex> guard (receiver_lock);
  if (receivers[type] == nullptr)
    {
      // Freed directly because the buffer is not yet in the outstanding set; free_buffer would
      // count it as returned twice.
      g_free (buffer);
      return false;
    }
  {
    std::lock_guard<std::mutex> counted (lock);
    outstanding.insert (buffer);
    delivered++;
  }
  receivers[type] (bus, buffer, length, receiver_data[type]);
  return true;
}

size_t
InProcessBusState::outstanding_count ()
{
  std::lock_guard<std::mutex> guard (lock);
  return outstanding.size ();
}

Packet
answer_to (const Packet &command, guint8 result, const Packet &data)
{
  Packet a (8 + data.size (), 0);
  a[2] = 0x02;
  a[3] = 0x10;
  a[4] = command.size () > 2 ? command[2] : (guint8) 0;
  a[5] = result;
  a[6] = (guint8) data.size ();
  a[7] = (guint8) (data.size () >> 8);
  for (size_t i = 0; i < data.size (); i++)
    a[8 + i] = data[i];
  return a;
}

} // namespace testing_support

using testing_support::InProcessBusState;
using testing_support::Packet;

static void test_sonar_bus_iface_init (DelkaSonarBusInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (TestSonarBus, test_sonar_bus, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (DELKA_TYPE_SONAR_BUS, test_sonar_bus_iface_init))

static void
test_sonar_bus_init (TestSonarBus *bus)
{
  bus->state = new InProcessBusState ();
}

static void
test_sonar_bus_finalize (GObject *object)
{
  TestSonarBus *bus = TEST_SONAR_BUS (object);
  for (gpointer buffer : bus->state->outstanding)
    g_free (buffer);
  delete bus->state;
  G_OBJECT_CLASS (test_sonar_bus_parent_class)->finalize (object);
}

static void
test_sonar_bus_class_init (TestSonarBusClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_sonar_bus_finalize;
}

// One instance per packet type fits the plain callback slots of the interface. Waiting for
// receiver_lock means that the old callback is no longer running once this returns.
template <guint Type>
static gint32
set_receiver (DelkaSonarBus *bus, DelkaSonarBusCallback callback, gpointer user_data)
{
  InProcessBusState *state = TEST_SONAR_BUS (bus)->state;
  std::lock_guard<std::mutex> guard (state->receiver_lock);
  state->receivers[Type] = callback;
  state->receiver_data[Type] = user_data;
  return 0;
}

static gint32
send_command (DelkaSonarBus *bus, const guint8 *packet, guint32 length)
{
  InProcessBusState *state = TEST_SONAR_BUS (bus)->state;
  Packet command (packet, packet + length);
  {
    // Recorded before the script runs, so the script finds the current command last in the list.
    std::lock_guard<std::mutex> guard (state->lock);
    state->sent.push_back (command);
  }
  if (state->script)
    for (const Packet &answer : state->script (command))
      state->deliver (bus, answer);
  return state->send_result == -2 ? (gint32) length : state->send_result;
}

static gint32
free_buffer (DelkaSonarBus *bus, gpointer buffer)
{
  InProcessBusState *state = TEST_SONAR_BUS (bus)->state;
  {
    std::lock_guard<std::mutex> guard (state->lock);
    // An unknown or already returned pointer is counted and left alone, as a second g_free would
    // corrupt the heap.
    if (state->outstanding.erase (buffer) == 0)
      {
        state->freed_twice++;
        return 0;
      }
  }
  g_free (buffer);
  return 0;
}

static void
test_sonar_bus_iface_init (DelkaSonarBusInterface *iface)
{
  iface->set_gli_callback = set_receiver<DELKA_SONAR_BUS_PACKET_DATA>;
  iface->set_prm_callback = set_receiver<DELKA_SONAR_BUS_PACKET_PARAM>;
  iface->set_st_callback = set_receiver<DELKA_SONAR_BUS_PACKET_STATE>;
  iface->set_ac_callback = set_receiver<DELKA_SONAR_BUS_PACKET_ANSWER>;
  iface->send_command = send_command;
  iface->free_buffer = free_buffer;
}

TestSonarBus *
test_sonar_bus_new (void)
{
  return TEST_SONAR_BUS (g_object_new (TEST_TYPE_SONAR_BUS, NULL));
}

gboolean
test_sonar_bus_dispatch (TestSonarBus *bus, const guint8 *datagram, gsize length)
{
  return bus->state->dispatch (DELKA_SONAR_BUS (bus), datagram, length);
}

gboolean
test_sonar_bus_wait_idle (TestSonarBus *bus, guint timeout_ms)
{
  // The deadline is in microseconds, so 5000 ms adds 5000000; the cast comes first to keep the
  // product from wrapping in 32 bits.
  return testing_support::wait_until ([bus] { return bus->state->outstanding_count () == 0; },
                                      g_get_monotonic_time () + (gint64) timeout_ms * 1000);
}
