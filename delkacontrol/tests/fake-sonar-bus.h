/* Test helper: an in-process DelkaSonarBus.  Every command sent is recorded
 * and handed to a script, which answers by returning answer datagrams; they
 * are delivered to the answer receiver at once, from the sending thread, as
 * the bus's read thread would.  Buffers are counted so that a test can see
 * that every delivered buffer came back exactly once.  Header-only: include
 * it from one file of a program. */
#ifndef DELKA_TESTS_FAKE_SONAR_BUS_H
#define DELKA_TESTS_FAKE_SONAR_BUS_H

#include "delka-sonar-bus.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace testing_support {

using Packet = std::vector<guint8>;

struct FakeBusState
{
  /* Answers for one command; may inspect everything sent so far. */
  std::function<std::vector<Packet> (const Packet &command)> script;
  gint32                send_result = -2;     /* -2: the command's length */
  std::vector<Packet>   sent;
  std::set<gpointer>    outstanding;
  size_t                delivered = 0;
  size_t                freed_twice = 0;
  DelkaSonarBusCallback answer_receiver = nullptr;
  gpointer              answer_data = nullptr;
  std::mutex            lock;

  /* Delivers one datagram to the answer receiver, as from the read thread. */
  void deliver (DelkaSonarBus *bus, const Packet &datagram)
  {
    guint8 *buffer = (guint8 *) g_malloc (MAX (datagram.size (), (size_t) 1));
    if (!datagram.empty ())
      std::memcpy (buffer, datagram.data (), datagram.size ());
    DelkaSonarBusCallback receiver;
    gpointer data;
    {
      std::lock_guard<std::mutex> guard (lock);
      outstanding.insert (buffer);
      delivered++;
      receiver = answer_receiver;
      data = answer_data;
    }
    if (receiver != nullptr)
      receiver (bus, buffer, datagram.size (), data);
    else
      delka_sonar_bus_free_buffer (bus, buffer);
  }
};

} // namespace testing_support

G_BEGIN_DECLS
#define TEST_TYPE_FAKE_SONAR_BUS (test_fake_sonar_bus_get_type ())
G_DECLARE_FINAL_TYPE (TestFakeSonarBus, test_fake_sonar_bus, TEST, FAKE_SONAR_BUS, GObject)
G_END_DECLS

struct _TestFakeSonarBus
{
  GObject                           parent_instance;
  testing_support::FakeBusState    *state;
};

static void test_fake_sonar_bus_iface_init (DelkaSonarBusInterface *iface);

G_DEFINE_TYPE_WITH_CODE (TestFakeSonarBus, test_fake_sonar_bus, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (DELKA_TYPE_SONAR_BUS, test_fake_sonar_bus_iface_init))

static void
test_fake_sonar_bus_init (TestFakeSonarBus *bus)
{
  bus->state = new testing_support::FakeBusState ();
}

static void
test_fake_sonar_bus_finalize (GObject *object)
{
  TestFakeSonarBus *bus = TEST_FAKE_SONAR_BUS (object);
  for (gpointer buffer : bus->state->outstanding)
    g_free (buffer);
  delete bus->state;
  G_OBJECT_CLASS (test_fake_sonar_bus_parent_class)->finalize (object);
}

static void
test_fake_sonar_bus_class_init (TestFakeSonarBusClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_fake_sonar_bus_finalize;
}

static gint32
test_fake_sonar_bus_set_ac (DelkaSonarBus *bus, DelkaSonarBusCallback callback, gpointer user_data)
{
  auto *state = TEST_FAKE_SONAR_BUS (bus)->state;
  std::lock_guard<std::mutex> guard (state->lock);
  state->answer_receiver = callback;
  state->answer_data = user_data;
  return 0;
}

static gint32
test_fake_sonar_bus_send (DelkaSonarBus *bus, const guint8 *packet, guint32 length)
{
  auto *state = TEST_FAKE_SONAR_BUS (bus)->state;
  testing_support::Packet command (packet, packet + length);
  std::vector<testing_support::Packet> answers;
  {
    std::lock_guard<std::mutex> guard (state->lock);
    state->sent.push_back (command);
  }
  if (state->script)
    answers = state->script (command);
  for (const auto &answer : answers)
    state->deliver (bus, answer);
  return state->send_result == -2 ? (gint32) length : state->send_result;
}

static gint32
test_fake_sonar_bus_free (DelkaSonarBus *bus, gpointer buffer)
{
  auto *state = TEST_FAKE_SONAR_BUS (bus)->state;
  {
    std::lock_guard<std::mutex> guard (state->lock);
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
test_fake_sonar_bus_iface_init (DelkaSonarBusInterface *iface)
{
  iface->set_ac_callback = test_fake_sonar_bus_set_ac;
  iface->send_command = test_fake_sonar_bus_send;
  iface->free_buffer = test_fake_sonar_bus_free;
}

namespace testing_support {

/* An answer datagram to `command`: counter from its byte 2. */
inline Packet
answer_to (const Packet &command, guint8 result = 0, const Packet &data = {})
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

#endif /* DELKA_TESTS_FAKE_SONAR_BUS_H */
