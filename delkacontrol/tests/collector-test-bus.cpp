/*
 * Stands in for a sonar bus by keeping one receiver per packet type and calling it directly from
 * the delivering thread. Each delivered datagram travels in its own heap buffer, which the
 * receiver returns through free_buffer. An atomic count of buffers still out lets a test wait
 * until all are back. The mutex guards the receiver table and stays held during the callback.
 */
#include "collector-test-bus.h"
#include "wait-until.h"

#include <cstring>

struct _CollectorTestBus
{
  GObject               parent_instance;
  GMutex                lock;
  // Indexed by packet type, in step with user_data; a NULL entry means no receiver.
  DelkaSonarBusCallback receivers[5];
  gpointer              user_data[5];
  gint                  outstanding;
};

static void collector_test_bus_iface_init (DelkaSonarBusInterface *iface);

G_DEFINE_TYPE_WITH_CODE (CollectorTestBus, collector_test_bus, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (DELKA_TYPE_SONAR_BUS, collector_test_bus_iface_init))

static gint32
set_receiver (DelkaSonarBus *bus, guint type, DelkaSonarBusCallback callback, gpointer user_data)
{
  CollectorTestBus *self = COLLECTOR_TEST_BUS (bus);
  g_mutex_lock (&self->lock);
  self->receivers[type] = callback;
  self->user_data[type] = user_data;
  g_mutex_unlock (&self->lock);
  return 0;
}

static gint32
set_gli (DelkaSonarBus *bus, DelkaSonarBusCallback callback, gpointer user_data)
{
  return set_receiver (bus, DELKA_SONAR_BUS_PACKET_DATA, callback, user_data);
}

static gint32
set_prm (DelkaSonarBus *bus, DelkaSonarBusCallback callback, gpointer user_data)
{
  return set_receiver (bus, DELKA_SONAR_BUS_PACKET_PARAM, callback, user_data);
}

static gint32
set_st (DelkaSonarBus *bus, DelkaSonarBusCallback callback, gpointer user_data)
{
  return set_receiver (bus, DELKA_SONAR_BUS_PACKET_STATE, callback, user_data);
}

static gint32
set_ac (DelkaSonarBus *bus, DelkaSonarBusCallback callback, gpointer user_data)
{
  return set_receiver (bus, DELKA_SONAR_BUS_PACKET_ANSWER, callback, user_data);
}

// Discards the packet and reports its full length as sent.
static gint32
send_command (DelkaSonarBus *bus, const guint8 *packet, guint32 length)
{
  (void) bus;
  (void) packet;
  return (gint32) length;
}

// Takes no lock, so a receiver may return its buffer from inside the callback or later from
// another thread.
static gint32
free_buffer (DelkaSonarBus *bus, gpointer buffer)
{
  g_free (buffer);
  g_atomic_int_add (&COLLECTOR_TEST_BUS (bus)->outstanding, -1);
  return 0;
}

static void
collector_test_bus_iface_init (DelkaSonarBusInterface *iface)
{
  iface->set_gli_callback = set_gli;
  iface->set_prm_callback = set_prm;
  iface->set_st_callback = set_st;
  iface->set_ac_callback = set_ac;
  iface->send_command = send_command;
  iface->free_buffer = free_buffer;
}

static void
collector_test_bus_init (CollectorTestBus *self)
{
  g_mutex_init (&self->lock);
}

static void
collector_test_bus_finalize (GObject *object)
{
  g_mutex_clear (&COLLECTOR_TEST_BUS (object)->lock);
  G_OBJECT_CLASS (collector_test_bus_parent_class)->finalize (object);
}

static void
collector_test_bus_class_init (CollectorTestBusClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = collector_test_bus_finalize;
}

CollectorTestBus *
collector_test_bus_new (void)
{
  return COLLECTOR_TEST_BUS (g_object_new (COLLECTOR_TYPE_TEST_BUS, NULL));
}

gboolean
collector_test_bus_deliver (CollectorTestBus *self, const guint8 *datagram, gsize length)
{
  if (length < 3)
    return FALSE;
  // The type byte comes from the datagram and indexes the receiver table, so it is bounded before
  // use.
  guint type = datagram[2];
  if (type > DELKA_SONAR_BUS_PACKET_PARAM || type == 1)
    return FALSE;

  guint8 *buffer = (guint8 *) g_malloc (MAX (length, 1));
  memcpy (buffer, datagram, length);
  // The length goes in low byte first: 300 is written as 0x2C, 0x01. The length test keeps a
  // three-byte datagram from being read at index 3.
  if (type == DELKA_SONAR_BUS_PACKET_DATA && (length < 4 || buffer[3] != 0x30))
    {
      buffer[0] = (guint8) length;
      buffer[1] = (guint8) (length >> 8);
    }

  // Holding the lock through the callback makes a receiver change on another thread wait until the
  // callback ends. A receiver must not register on this bus from its callback, since GMutex is not
  // recursive.
  g_mutex_lock (&self->lock);
  gboolean taken = self->receivers[type] != NULL;
  if (taken)
    {
      // Counted before the call, because the receiver may return the buffer before it finishes.
      g_atomic_int_inc (&self->outstanding);
      self->receivers[type] (DELKA_SONAR_BUS (self), buffer, length, self->user_data[type]);
    }
  g_mutex_unlock (&self->lock);

  // Without a receiver the buffer was neither counted nor handed over, so it is freed directly.
  if (!taken)
    g_free (buffer);
  return taken;
}

guint
collector_test_bus_outstanding (CollectorTestBus *self)
{
  return (guint) g_atomic_int_get (&self->outstanding);
}

gboolean
collector_test_bus_wait_idle (CollectorTestBus *self, guint timeout_ms)
{
  // The deadline is in microseconds, so 500 ms adds 500000; widening before the multiplication
  // avoids 32-bit overflow.
  return testing_support::wait_until ([self] { return g_atomic_int_get (&self->outstanding) == 0; },
                                      g_get_monotonic_time () + (gint64) timeout_ms * 1000);
}
