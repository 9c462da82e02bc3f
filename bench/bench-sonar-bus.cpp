/* Datagrams per second through DelkaSonarBusEth, against a plain recv loop
 * on an identical socket measured in the same run.
 *
 * A sender thread sends 1470-byte data datagrams as fast as it can over
 * loopback, for a fixed window, once to the bus (whose data receiver gives
 * every buffer straight back) and once to the plain loop.  Counters:
 *   ratio                datagrams through the bus / through the plain loop
 *   bus_dps, plain_dps   datagrams per second received by each
 *   sent_dps             datagrams per second the sender sent
 *   overflows            pool overflow warnings of the bus (goal 0)
 *   allocs_per_dgram     allocations on the bus's read thread per datagram
 *                        after warm-up (goal 0)
 * The goal is a ratio of at least 0.9.  When both receivers keep up with
 * the sender, bus_dps and plain_dps are close to sent_dps. */
#include <benchmark/benchmark.h>

#include "delka-sonar-bus-eth.h"
#include "log-capture.h"
#include "loopback-reference.h"
#include "udp-peer.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

using testing_support::LogCapture;
using testing_support::UdpPeer;
using loopback_reference::loopback_address;
using loopback_reference::PlainLoop;

/* Only the threads that ask for it count their allocations. */
static thread_local bool count_allocations = false;

static bool
allocation_counted ()
{
  return count_allocations;
}

namespace {

const size_t DATAGRAM_SIZE = 1470;
const guint BUS_BUFSIZE = 2048;
const guint BUS_BUFS = 2000;
const auto WINDOW = std::chrono::milliseconds (20);

/* Both receivers run on one CPU and the sender on another, so that where
 * the scheduler happens to put the threads does not weigh on the ratio.
 * The two receivers never run at the same time: the idle one waits. */
struct Cpus
{
  int receiver = -1;
  int sender = -1;

  Cpus ()
  {
    cpu_set_t set;
    if (sched_getaffinity (0, sizeof set, &set) != 0)
      return;
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
      if (CPU_ISSET (cpu, &set))
        allowed.push_back (cpu);
    if (allowed.size () < 2)
      return;
    receiver = allowed[allowed.size () / 2];
    sender = allowed[allowed.size () / 2 - 1];
  }
};

const Cpus cpus;

void
pin_to (int cpu)
{
  if (cpu < 0)
    return;
  cpu_set_t set;
  CPU_ZERO (&set);
  CPU_SET (cpu, &set);
  pthread_setaffinity_np (pthread_self (), sizeof set, &set);
}

struct Counter
{
  std::atomic<unsigned long> received { 0 };
  std::atomic<bool>          counting { false };
};

void
bus_receiver (DelkaSonarBus *bus, guint8 *datagram, gsize, gpointer user_data)
{
  auto *counter = static_cast<Counter *> (user_data);
  static thread_local bool pinned = false;
  if (!pinned)
    {
      pin_to (cpus.receiver);
      pinned = true;
    }
  count_allocations = counter->counting.load (std::memory_order_relaxed);
  counter->received.fetch_add (1, std::memory_order_relaxed);
  delka_sonar_bus_free_buffer (bus, datagram);
}

unsigned long
wait_quiet (const Counter &counter)
{
  unsigned long last = counter.received.load ();
  for (;;)
    {
      std::this_thread::sleep_for (std::chrono::milliseconds (2));
      unsigned long now = counter.received.load ();
      if (now == last)
        return now;
      last = now;
    }
}

struct Window
{
  unsigned long received = 0;
  unsigned long sent = 0;
  double        seconds = 0;

  Window &
  operator+= (const Window &w)
  {
    received += w.received;
    sent += w.sent;
    seconds += w.seconds;
    return *this;
  }
};

/* Sends datagrams from `fd` to `to` for one window and counts what
 * `counter` received meanwhile. */
Window
blast (int fd, const sockaddr_in &to, const Counter &counter)
{
  guint8 datagram[DATAGRAM_SIZE] = { 0 };
  datagram[2] = 0;      /* acoustic data */
  datagram[3] = 0x10;   /* whose length the bus writes in */

  unsigned long before = wait_quiet (counter);
  std::atomic<bool> run { true };
  Window window;
  auto start = std::chrono::steady_clock::now ();
  std::thread sender ([&] {
    pin_to (cpus.sender);
    while (run.load (std::memory_order_relaxed))
      if (sendto (fd, datagram, sizeof datagram, 0, (const sockaddr *) &to, sizeof to) > 0)
        window.sent++;
  });
  std::this_thread::sleep_for (WINDOW);
  run = false;
  sender.join ();
  window.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
  window.received = counter.received.load () - before;
  return window;
}

void
BM_SonarBusEthVsRecv (benchmark::State &state)
{
  LogCapture log;
  UdpPeer bus_peer (UdpPeer::answer_announcement ());
  UdpPeer plain_peer;

  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (bus_peer.uri ().c_str (), BUS_BUFSIZE, BUS_BUFS);
  if (bus == nullptr)
    {
      state.SkipWithError ("no bus");
      return;
    }
  Counter bus_counter;
  delka_sonar_bus_set_gli_callback (DELKA_SONAR_BUS (bus), bus_receiver, &bus_counter);

  Counter plain_counter;
  PlainLoop plain (loopback_address (plain_peer.port ()), BUS_BUFSIZE,
                   [] { pin_to (cpus.receiver); },
                   [&plain_counter] (const guint8 *, gsize) {
                     plain_counter.received.fetch_add (1, std::memory_order_relaxed);
                   });

  /* Warm up the bus (every buffer of the pool once), then count its
   * allocations. */
  blast (bus_peer.fd (), bus_peer.remote (), bus_counter);
  wait_quiet (bus_counter);
  allocations = 0;
  bus_counter.counting = true;
  unsigned long counted_from = bus_counter.received.load ();

  Window bus_total, plain_total;
  bool bus_first = true;
  for (auto _ : state)
    {
      for (int pass = 0; pass < 2; pass++)
        {
          if ((pass == 0) == bus_first)
            bus_total += blast (bus_peer.fd (), bus_peer.remote (), bus_counter);
          else
            plain_total += blast (plain_peer.fd (), plain.local (), plain_counter);
        }
      bus_first = !bus_first;
    }
  unsigned long counted = wait_quiet (bus_counter) - counted_from;

  g_object_unref (bus);

  size_t overflows = 0;
  for (const auto &m : log.messages ("DelkaControl", G_LOG_LEVEL_WARNING))
    if (m.find ("Receive Data Overflow") != std::string::npos)
      overflows++;

  double bus_rate = bus_total.received / bus_total.seconds;
  double plain_rate = plain_total.received / plain_total.seconds;
  state.counters["ratio"] = bus_rate / plain_rate;
  state.counters["bus_dps"] = bus_rate;
  state.counters["plain_dps"] = plain_rate;
  state.counters["sent_dps"] = (bus_total.sent + plain_total.sent) / (bus_total.seconds + plain_total.seconds);
  state.counters["overflows"] = (double) overflows;
  state.counters["allocs_per_dgram"] = counted > 0 ? (double) allocations.load () / (double) counted : 0.0;
}

} // namespace

BENCHMARK (BM_SonarBusEthVsRecv)->UseRealTime ()->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN ();
