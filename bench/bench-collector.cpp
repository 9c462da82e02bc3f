/* Acoustic strings per second through DelkaSonarBusEth and DelkaCollector to
 * a "gli-ready" handler, against a plain recv loop on an identical socket
 * fed the same datagrams in the same run.
 *
 * Seven channels send strings of four 1470-byte version 0x10 datagrams
 * (1452 points) over loopback, packet by packet across the channels.  The
 * sender keeps at most WINDOW datagrams in flight beyond what the receiving
 * side has consumed, so nothing is dropped while the handler keeps up.
 * Counters:
 *   ratio               strings per second through bus and collector /
 *                       through the plain loop
 *   strings_ps, dgrams_ps, plain_dgrams_ps
 *   latency_us          mean time from sending the last datagram of a string
 *                       to its emission (latency_max_us the longest)
 *   plain_latency_us    the same to its receipt by the plain loop
 *   idle_latency_us, plain_idle_latency_us
 *                       the same with one round in flight at a time
 *   incomplete, lost    strings emitted incomplete and packets lost (goal 0)
 *   allocs_per_dgram    allocations on the receiving threads per datagram
 *                       after warm-up (goal 0) */
#include <benchmark/benchmark.h>

#include "delka-collector.h"
#include "delka-sonar-bus-eth.h"
#include "log-capture.h"
#include "loopback-reference.h"
#include "udp-peer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using testing_support::LogCapture;
using testing_support::UdpPeer;
using loopback_reference::loopback_address;
using loopback_reference::PlainLoop;

/* The allocations of the threads this program runs itself are not counted. */
static thread_local bool own_thread = false;
static std::atomic<bool> counting { false };

static bool
allocation_counted ()
{
  return !own_thread && counting.load (std::memory_order_relaxed);
}

namespace {

const guint    CHANNELS = 7;
const guint    PACKETS = 4;                 /* per string */
const guint    WORDS = 363;                 /* per packet */
const guint    POINTS = PACKETS * WORDS;
const size_t   DATAGRAM_SIZE = 18 + 4 * WORDS;
const guint    BUS_BUFSIZE = 2048;
const guint    BUS_BUFS = 2000;
const unsigned WINDOW = 112;                /* datagrams in flight */
const guint    ROUNDS = 300;                /* strings per channel per pass */
const guint    IDLE_ROUNDS = 50;
const guint    SLOTS = 1024;                /* send times kept, rounds */

gint64
now_us ()
{
  return g_get_monotonic_time ();
}

/* Round r is sent with the sonar time r milliseconds. */
void
fill_datagram (guint8 *d, guint round, guint index, guint channel)
{
  guint ms = round % 1000, s = round / 1000 % 60, m = round / 60000 % 60, h = round / 3600000;
  d[0] = d[1] = 0;
  d[2] = 0;
  d[3] = 0x10;
  d[4] = 1;
  d[5] = 0;
  d[6] = (guint8) ms;
  d[7] = (guint8) (ms >> 8);
  d[8] = (guint8) s;
  d[9] = (guint8) m;
  d[10] = (guint8) h;
  d[11] = (guint8) (h >> 8);
  d[12] = (guint8) index;
  d[13] = (guint8) (index >> 8);
  guint flags = WORDS | (1u << 11);
  d[14] = (guint8) flags;
  d[15] = (guint8) (flags >> 8);
  guint ch = channel << 9;
  d[16] = (guint8) ch;
  d[17] = (guint8) (ch >> 8);
}

/* What the receiving side has consumed, and the latencies it saw. */
struct Sink
{
  std::atomic<unsigned long> datagrams { 0 };
  std::atomic<unsigned long> strings { 0 };
  std::atomic<unsigned long> incomplete { 0 };
  gint64                     latency_sum = 0;
  gint64                     latency_max = 0;
  unsigned long              latency_count = 0;
  gint64                     sent_at[SLOTS][CHANNELS] = {};

  void
  reset ()
  {
    datagrams = 0;
    strings = 0;
    incomplete = 0;
    latency_sum = latency_max = 0;
    latency_count = 0;
  }

  void
  latency (guint round, guint channel)
  {
    gint64 l = now_us () - sent_at[round % SLOTS][channel];
    latency_sum += l;
    latency_max = std::max (latency_max, l);
    latency_count++;
  }
};

void
on_string (DelkaCollector *, gpointer record, gpointer user_data)
{
  auto *sink = static_cast<Sink *> (user_data);
  auto *s = static_cast<DelkaGliString *> (record);
  guint round = (guint) (s->time / 1000);
  if (s->channel < CHANNELS)
    sink->latency (round, s->channel);
  if (!s->complete)
    sink->incomplete.fetch_add (1, std::memory_order_relaxed);
  sink->datagrams.fetch_add (PACKETS, std::memory_order_relaxed);
  sink->strings.fetch_add (1, std::memory_order_release);
}

/* What the plain loop does with a datagram: count it as the sink, and at the
 * last packet of a string its latency from the string's sonar time and
 * channel. */
void
plain_datagram (Sink &sink, const guint8 *buffer)
{
  guint index = buffer[12] | (buffer[13] << 8);
  if (index == PACKETS - 1)
    {
      guint round = buffer[6] | (buffer[7] << 8);
      round += 1000u * buffer[8] + 60000u * buffer[9] + 3600000u * (buffer[10] | (buffer[11] << 8));
      sink.latency (round, (buffer[16] | (buffer[17] << 8)) >> 9);
      sink.strings.fetch_add (1, std::memory_order_relaxed);
      sink.datagrams.fetch_add (PACKETS, std::memory_order_release);
    }
}

/* Waits until the sink consumed `count` datagrams since `base`, or 2 s. */
void
wait_consumed (const Sink &sink, unsigned long base, unsigned long count)
{
  gint64 deadline = now_us () + 2 * G_USEC_PER_SEC;
  while (sink.datagrams.load (std::memory_order_acquire) - base < count && now_us () < deadline)
    ;
}

/* Sends `rounds` strings on every channel from round `first`, keeping at
 * most WINDOW datagrams beyond what the sink consumed (in lockstep: one
 * round at a time, each consumed before the next); returns the seconds from
 * the first send until every string was consumed. */
double
pass (int fd, const sockaddr_in &to, Sink &sink, guint first, guint rounds, bool lockstep = false)
{
  guint8 datagram[DATAGRAM_SIZE];
  for (guint k = 0; k < WORDS; k++)
    memset (datagram + 18 + 4 * k, (int) k, 4);

  unsigned long base = sink.datagrams.load ();
  unsigned long sent = 0;
  auto start = std::chrono::steady_clock::now ();
  for (guint r = first; r < first + rounds; r++)
    {
      for (guint i = 0; i < PACKETS; i++)
        for (guint c = 0; c < CHANNELS; c++)
          {
            while (sent - (sink.datagrams.load (std::memory_order_acquire) - base) >= WINDOW)
              ;
            fill_datagram (datagram, r, i, c);
            if (i == PACKETS - 1)
              sink.sent_at[r % SLOTS][c] = now_us ();
            sendto (fd, datagram, sizeof datagram, 0, (const sockaddr *) &to, sizeof to);
            sent++;
          }
      if (lockstep)
        wait_consumed (sink, base, sent);
    }
  wait_consumed (sink, base, sent);
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
}

double
mean_latency (const Sink &sink)
{
  return sink.latency_count ? (double) sink.latency_sum / (double) sink.latency_count : 0.0;
}

void
BM_CollectorVsRecv (benchmark::State &state)
{
  own_thread = true;
  LogCapture log;
  UdpPeer bus_peer (UdpPeer::answer_announcement ());
  UdpPeer plain_peer;

  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (bus_peer.uri ().c_str (), BUS_BUFSIZE, BUS_BUFS);
  if (bus == nullptr)
    {
      state.SkipWithError ("no bus");
      return;
    }
  auto *collector = DELKA_COLLECTOR (g_object_new (DELKA_TYPE_COLLECTOR, "bus", bus, "buffer-count", BUS_BUFS,
                                                   "buf-size", BUS_BUFSIZE, NULL));
  Sink collected;
  g_signal_connect (collector, "gli-ready", G_CALLBACK (on_string), &collected);
  gint32 channels[CHANNELS + 1];
  guint32 points[CHANNELS];
  for (guint c = 0; c < CHANNELS; c++)
    {
      channels[c] = (gint32) c;
      points[c] = POINTS;
    }
  channels[CHANNELS] = -1;
  delka_collector_set_params (collector, channels, points);

  Sink plain_sink;
  PlainLoop plain (loopback_address (plain_peer.port ()), BUS_BUFSIZE,
                   [] { own_thread = true; },
                   [&plain_sink] (const guint8 *buffer, gsize) { plain_datagram (plain_sink, buffer); });

  /* Warm up both paths (every buffer of the pool, the assembly buffers). */
  guint round = 0;
  for (int i = 0; i < 10; i++, round += ROUNDS)
    {
      pass (bus_peer.fd (), bus_peer.remote (), collected, round, ROUNDS);
      pass (plain_peer.fd (), plain.local (), plain_sink, round, ROUNDS);
    }
  collected.reset ();
  plain_sink.reset ();
  allocations = 0;
  counting = true;

  double collector_seconds = 0, plain_seconds = 0;
  for (auto _ : state)
    {
      collector_seconds += pass (bus_peer.fd (), bus_peer.remote (), collected, round, ROUNDS);
      plain_seconds += pass (plain_peer.fd (), plain.local (), plain_sink, round, ROUNDS);
      round += ROUNDS;
    }
  counting = false;
  unsigned long dgrams = collected.datagrams.load ();
  unsigned long strings = collected.strings.load (), plain_strings = plain_sink.strings.load ();
  double latency = mean_latency (collected), plain_latency = mean_latency (plain_sink);
  double latency_max = (double) collected.latency_max;

  /* The latency of one round at a time, nothing else in flight. */
  collected.reset ();
  plain_sink.reset ();
  pass (bus_peer.fd (), bus_peer.remote (), collected, round, IDLE_ROUNDS, true);
  pass (plain_peer.fd (), plain.local (), plain_sink, round, IDLE_ROUNDS, true);

  guint32 lost = 0, complete = 0, incomplete = 0;
  gfloat percent = 0;
  delka_collector_get_statistic_all (collector, &lost, &percent, &complete, &incomplete);

  delka_collector_stop_prm_emit (collector);
  delka_collector_stop_gli_emit (collector);
  delka_collector_stop_state_emit (collector);
  g_object_unref (collector);
  g_object_unref (bus);

  double strings_ps = strings / collector_seconds;
  state.counters["ratio"] = strings_ps / (plain_strings / plain_seconds);
  state.counters["strings_ps"] = strings_ps;
  state.counters["dgrams_ps"] = dgrams / collector_seconds;
  state.counters["plain_dgrams_ps"] = plain_strings * PACKETS / plain_seconds;
  state.counters["latency_us"] = latency;
  state.counters["latency_max_us"] = latency_max;
  state.counters["plain_latency_us"] = plain_latency;
  state.counters["idle_latency_us"] = mean_latency (collected);
  state.counters["plain_idle_latency_us"] = mean_latency (plain_sink);
  state.counters["incomplete"] = (double) incomplete;
  state.counters["lost"] = (double) lost;
  state.counters["allocs_per_dgram"] = dgrams > 0 ? (double) allocations.load () / (double) dgrams : 0.0;
}

} // namespace

BENCHMARK (BM_CollectorVsRecv)->UseRealTime ()->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN ();
