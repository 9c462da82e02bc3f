/* The collector: the datagram queues between the bus's read thread and the
 * collector threads, and the starting and stopping of those threads. */
#include "delka-collector-private.h"
#include "delka-lock-private.h"

// The minimum of 64 keeps the ring from being empty, which the modulo in push and pop and the
// growth by doubling rely on.
DatagramQueue::DatagramQueue (gsize capacity) : ring (std::max<gsize> (capacity, 64))
{
  g_mutex_init (&lock);
  g_cond_init (&cond);
}

DatagramQueue::~DatagramQueue ()
{
  g_mutex_clear (&lock);
  g_cond_clear (&cond);
}

void
DatagramQueue::push (Datagram d)
{
  if (count == ring.size ())
    {
      // The entries are unrolled to start at slot 0, since a wrapped ring would lose its order in
      // a larger one: with 64 slots and head 60, slot 60 moves to 0 and slot 0 to 4.
      std::vector<Datagram> bigger (ring.size () * 2);
      for (gsize i = 0; i < count; i++)
        bigger[i] = ring[(head + i) % ring.size ()];
      ring.swap (bigger);
      head = 0;
    }
  ring[(head + count) % ring.size ()] = d;
  count++;
}

bool
DatagramQueue::pop (Datagram &d)
{
  if (count == 0)
    return false;
  d = ring[head];
  head = (head + 1) % ring.size ();
  count--;
  return true;
}

void
DatagramQueue::receive (guint8 *data, gsize length)
{
  DelkaLock held (&lock);
  received++;
  push ({ data, length });
  if (waiting)
    g_cond_signal (&cond);
  queued++;
}

void
DatagramQueue::wait (const std::atomic<int> &stop, gint64 timeout)
{
  gint64 deadline = g_get_monotonic_time () + timeout;
  DelkaLock held (&lock);
  // The deadline is fixed once, so an early wake-up with nothing queued does not lengthen the
  // wait.
  while (count == 0 && !stop.load ())
    {
      waiting = true;
      gboolean signalled = held.wait_until (&cond, deadline);
      waiting = false;
      if (!signalled)
        break;
    }
}

bool
DatagramQueue::take (Datagram &d)
{
  DelkaLock held (&lock);
  bool got = pop (d);
  if (got)
    taken++;
  return got;
}

gsize
DatagramQueue::length ()
{
  DelkaLock held (&lock);
  return count;
}

void
DatagramQueue::wake ()
{
  // The waiter tests `stop` under this lock, so it either sees the flag set beforehand or is
  // already waiting and gets the signal.
  DelkaLock held (&lock);
  g_cond_signal (&cond);
}

void
DatagramQueue::flush (DelkaSonarBus *bus)
{
  Datagram d;
  for (;;)
    {
      bool got;
      {
        // The lock covers only the pop, so the bus is called without it.
        DelkaLock held (&lock);
        got = pop (d);
      }
      if (!got)
        break;
      delka_sonar_bus_free_buffer (bus, d.data);
    }
}

void
start_worker (Worker &w, const gchar *name, GThreadFunc func, DelkaCollectorImpl *c)
{
  w.stop.store (0);
  g_autoptr (GError) error = nullptr;
  w.thread = g_thread_try_new (name, func, c, &error);
  if (w.thread == nullptr)
    g_warning ("DelkaCollector: %s", error->message);
}

bool
stop_worker (DelkaSonarBus *bus, Worker &w, DatagramQueue &q)
{
  w.stop.store (1);
  bool running = w.thread != nullptr;
  if (running)
    {
      // The flag is set before the wake, and the flush follows the join, when this thread no
      // longer takes datagrams.
      q.wake ();
      g_thread_join (w.thread);
      w.thread = nullptr;
    }
  q.flush (bus);
  return running;
}
