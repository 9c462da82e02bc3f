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
#include "udp-peer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

using testing_support::LogCapture;
using testing_support::UdpPeer;

/* Allocation count of the threads that ask for it: every malloc, calloc and
 * realloc of the process goes through here. */
extern "C" void *__libc_malloc (size_t size);
extern "C" void *__libc_calloc (size_t n, size_t size);
extern "C" void *__libc_realloc (void *p, size_t size);

static thread_local bool count_allocations = false;
static std::atomic<unsigned long> allocations { 0 };

extern "C" void *
malloc (size_t size) noexcept
{
  if (count_allocations)
    allocations.fetch_add (1, std::memory_order_relaxed);
  return __libc_malloc (size);
}

extern "C" void *
calloc (size_t n, size_t size) noexcept
{
  if (count_allocations)
    allocations.fetch_add (1, std::memory_order_relaxed);
  return __libc_calloc (n, size);
}

extern "C" void *
realloc (void *p, size_t size) noexcept
{
  if (count_allocations)
    allocations.fetch_add (1, std::memory_order_relaxed);
  return __libc_realloc (p, size);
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

/* The reference: the same socket as the bus opens, and a loop that waits
 * up to 100 ms for it and then drains it. */
class PlainLoop
{
public:
  explicit PlainLoop (const sockaddr_in &peer)
  {
    fd_ = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    int size = 262144;
    setsockopt (fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    fcntl (fd_, F_SETFL, fcntl (fd_, F_GETFL, 0) | O_NONBLOCK);
    if (connect (fd_, (const sockaddr *) &peer, sizeof peer) != 0)
      g_error ("plain loop: connect: %s", g_strerror (errno));
    socklen_t len = sizeof local_;
    getsockname (fd_, (sockaddr *) &local_, &len);
    thread_ = std::thread ([this] { run (); });
  }

  ~PlainLoop ()
  {
    stop_ = true;
    thread_.join ();
    close (fd_);
  }

  sockaddr_in local () const { return local_; }

  Counter counter;

private:
  void
  run ()
  {
    pin_to (cpus.receiver);
    guint8 buffer[BUS_BUFSIZE];
    pollfd pfd = { fd_, POLLIN, 0 };
    while (!stop_)
      {
        if (poll (&pfd, 1, 100) <= 0)
          continue;
        while (recv (fd_, buffer, sizeof buffer, 0) > 0)
          counter.received.fetch_add (1, std::memory_order_relaxed);
      }
  }

  int               fd_ = -1;
  sockaddr_in       local_ {};
  std::thread       thread_;
  std::atomic<bool> stop_ { false };
};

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

  sockaddr_in plain_peer_address;
  inet_pton (AF_INET, "127.0.0.1", &plain_peer_address.sin_addr);
  plain_peer_address.sin_family = AF_INET;
  plain_peer_address.sin_port = htons (plain_peer.port ());
  PlainLoop plain (plain_peer_address);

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
            plain_total += blast (plain_peer.fd (), plain.local (), plain.counter);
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
