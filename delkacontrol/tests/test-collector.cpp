/*
 * Feeds hand-built sonar datagrams to a DelkaCollector and checks what comes out: data strings,
 * parameter frames, state frames, loss statistics and log lines. A test builds a datagram as plain
 * bytes and passes it to send(), which dispatches it on the in-process bus; the collector's
 * threads then emit signals, and the static handlers copy the records into vectors of the fixture
 * under `lock`. The test thread waits on those vectors with wait_for(), and uses settle() to show
 * that nothing is still on its way. A collector must be created before collect() gives it
 * channels, and destroy() must run before the next one is created in the same test. The last test
 * takes the same path over a UDP bus on loopback.
 */
#include <gtest/gtest.h>

#include "in-process-bus.h"
#include "delka-collector.h"
#include "delka-debug.h"
#include "delka-sonar-bus-eth.h"
#include "log-capture.h"
#include "udp-peer.h"
#include "wait-until.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testing_support::LogCapture;
using testing_support::UdpPeer;
using testing_support::wait_until;

namespace {

/* ---- datagrams ---------------------------------------------------------- */

void
put16 (std::vector<guint8> &d, gsize at, guint v)
{
  // Low byte first, and bits above 15 are cut off: 363 (0x016B) is stored as 6B 01. The vector
  // must already reach at + 1, since nothing is grown here.
  d[at] = (guint8) v;
  d[at + 1] = (guint8) (v >> 8);
}

void
put32 (std::vector<guint8> &d, gsize at, guint32 v)
{
  // Same byte order as put16, over four bytes.
  for (int i = 0; i < 4; i++)
    d[at + i] = (guint8) (v >> (8 * i));
}

guint32
get32 (const guint8 *p)
{
  // Each byte is widened to guint32 before the shift; as a plain int, a byte of 0x80 or more
  // shifted by 24 would run into the sign bit.
  return (guint32) p[0] | ((guint32) p[1] << 8) | ((guint32) p[2] << 16) | ((guint32) p[3] << 24);
}

/* Time of 1 h 2 min 3 s and `ms` milliseconds. */
constexpr guint32 kBaseMs = 3723000;

// What one data datagram says. The defaults give packet 0 of a string on channel 2, full for
// versions 0x10 and 0x20, so a test sets only the fields it is about.
struct Gli
{
  guint8  version = 0x10;
  guint16 signal = 7;
  guint32 time_ms = kBaseMs;  /* whole sonar time in milliseconds */
  guint16 index = 0;
  // A full packet carries 363 words in versions 0x10 and 0x20 and 504 in 0x30. A string of 1000
  // points is thus 363 + 363 + 274, or 504 + 496.
  guint   words = 363;
  guint   sample_type = 0;    /* bits 11-12 */
  bool    noise = false;
  bool    noise2 = false;     /* version 0x20: bit 15 of the word at 10 */
  guint   channel = 2;
  gint64  offset = -1;        /* version 0x30: word offset; -1 gives 504 x index */
};

/* A data datagram whose sample k of the string holds k + 1. */
std::vector<guint8>
make_gli (const Gli &g)
{
  // Version 0x30 has a head of 32 bytes and its own field positions. Any other version, even an
  // unknown one such as 0x40, gets the 18-byte head. Both branches must set `first`, the place in
  // the string of the packet's first word.
  bool v30 = g.version == 0x30;
  gsize head = v30 ? 32 : 18;
  std::vector<guint8> d (head + 4 * g.words, 0);
  d[2] = 0;
  d[3] = g.version;
  put16 (d, 4, g.signal);
  guint32 first;
  if (v30)
    {
      // Only this version states its own total length: 100 words give 32 + 400 = 432. In the other
      // layout these two bytes stay zero.
      put16 (d, 0, (guint) d.size ());
      put32 (d, 6, g.time_ms);
      // Any offset from 0 up is taken as given, which lets a test place a packet wherever it
      // likes. The field is 64 bits wide so that -1 can mean "none" beside the whole 32-bit range.
      first = g.offset >= 0 ? (guint32) g.offset : 504u * g.index;
      put32 (d, 12, first);
      put16 (d, 16, (g.sample_type << 11) | (g.noise ? 0x8000 : 0));
      put16 (d, 18, g.channel << 9);
    }
  else
    {
      // Splits the time into clock fields: 3723000 ms gives h = 1, m = 2, s = 3, ms = 0.
      guint ms = g.time_ms % 1000, s = g.time_ms / 1000 % 60, m = g.time_ms / 60000 % 60, h = g.time_ms / 3600000;
      if (g.version == 0x10)
        {
          put16 (d, 6, ms);
          d[8] = (guint8) s;
          d[9] = (guint8) m;
          put16 (d, 10, h);
        }
      else
        {
          // The whole time sits in one word: milliseconds in bits 0-9, seconds from bit 10,
          // minutes from bit 16, hours from bit 22. 1 h 2 min 3 s gives 0x00420C00. Ten bits are
          // left for the hour, so 1023 is the largest that fits.
          put32 (d, 6, (h << 22) | (m << 16) | (s << 10) | ms);
          put16 (d, 10, g.noise2 ? 0x8000 : 0);
        }
      put16 (d, 12, g.index);
      // The word count shares this field with the sample type and the noise bit, so it must stay
      // below 2048 or it would spill into bit 11.
      put16 (d, 14, g.words | (g.sample_type << 11) | (g.noise ? 0x8000 : 0));
      put16 (d, 16, g.channel << 9);
      // Counts full packets, not g.words: the short last packet, index 2 with 274 words, must
      // still start at 2 x 363 = 726.
      first = 363u * g.index;
    }
  // Each word holds its own place in the string, counted from 1. A packet put in the wrong place
  // then shows as a wrong number, and one that never came as zeros, which no sent word holds.
  for (guint k = 0; k < g.words; k++)
    put32 (d, head + 4 * k, first + k + 1);
  return d;
}

/* ---- fixture ------------------------------------------------------------ */

struct Captured
{
  // A shallow copy: its `data` pointer is followed only inside the handler. Tests read the bytes
  // from the vector below.
  DelkaGliString       record;
  std::vector<guint8>  data;
};

// The handlers run on the collector's threads and the test body on its own, so there are two
// separate locks: `lock` with `changed` for the captured records, `gate_lock` with `gate_changed`
// for the gate that can hold a "gli-ready" handler. Tests read the vectors under `lock`, and clear
// `strings` only once destroy() has stopped the emitters.
struct CollectorTest : public ::testing::Test
{
  TestSonarBus            *bus = nullptr;
  DelkaCollector              *collector = nullptr;
  std::mutex                   lock;
  std::condition_variable      changed;
  std::vector<Captured>        strings;
  std::vector<DelkaPrmFrame>   frames;
  // First data byte of each parameter frame, at the same index as its record in `frames`.
  std::vector<guint8>          frame_first_bytes;
  std::vector<DelkaStateFrame> states;
  std::mutex                   gate_lock;
  std::condition_variable      gate_changed;
  // While true, on_gli blocks before it stores anything.
  bool                         gate_closed = false;
  // Set by a handler that has reached the closed gate; wait_at_gate() waits for it.
  bool                         gate_waiting = false;

  // The variable is set before delka_debug_init() is called, and TearDown() calls it again after
  // the variable is removed. The log lines that many tests compare depend on this level.
  void
  SetUp () override
  {
    g_setenv ("dctl_debug", "3", TRUE);
    delka_debug_init ();
    bus = test_sonar_bus_new ();
  }

  // The collector goes before the bus it receives from. Tests that already called destroy() pass
  // through it again without effect, because the pointer is then NULL.
  void
  TearDown () override
  {
    destroy ();
    g_clear_object (&bus);
    g_unsetenv ("dctl_debug");
    delka_debug_init ();
  }

  // `time` is the collect time in seconds: how long an unfinished string may stall before it is
  // emitted as it is. The handlers get `this`, so the collector must not outlive the fixture.
  void
  create (guint buf_size = 5120, gdouble time = 5.0)
  {
    collector = DELKA_COLLECTOR (g_object_new (DELKA_TYPE_COLLECTOR, "bus", bus, "buffer-count", 16,
                                               "buf-size", buf_size, "time", time, NULL));
    g_signal_connect (collector, "gli-ready", G_CALLBACK (on_gli), this);
    g_signal_connect (collector, "prm-ready", G_CALLBACK (on_prm), this);
    g_signal_connect (collector, "state-ready", G_CALLBACK (on_state), this);
  }

  /* Stops the threads first: an emission still running holds a reference. */
  void
  destroy ()
  {
    // The gate is opened before anything is stopped, since a handler still held there would keep
    // the data thread from finishing.
    open_gate ();
    if (collector == nullptr)
      return;
    delka_collector_stop_prm_emit (collector);
    delka_collector_stop_gli_emit (collector);
    delka_collector_stop_state_emit (collector);
    g_clear_object (&collector);
  }

  // points[i] is the string length for channels[i], and -1 ends the channel list. Two empty lists
  // pass only the terminator, which stops the sonar. A failed ASSERT here leaves this helper only;
  // the test itself goes on.
  void
  collect (std::vector<gint32> channels, std::vector<guint32> points)
  {
    channels.push_back (-1);
    ASSERT_TRUE (delka_collector_set_params (collector, channels.data (), points.data ()));
  }

  // Passes the gate first and takes `lock` only afterwards, so that a test can still read the
  // strings captured so far while a handler is held.
  static void
  on_gli (DelkaCollector *, gpointer record, gpointer user_data)
  {
    auto *self = static_cast<CollectorTest *> (user_data);
    auto *s = static_cast<DelkaGliString *> (record);
    {
      std::unique_lock<std::mutex> gate (self->gate_lock);
      // Set and announced under gate_lock before the wait, so wait_at_gate() cannot miss it. The
      // wait gives up the mutex, which is what lets open_gate() in. With an open gate the
      // condition holds at once and nothing blocks.
      self->gate_waiting = self->gate_closed;
      self->gate_changed.notify_all ();
      self->gate_changed.wait (gate, [self] { return !self->gate_closed; });
      self->gate_waiting = false;
    }
    std::lock_guard<std::mutex> guard (self->lock);
    const guint8 *data = static_cast<const guint8 *> (s->data);
    // The bytes are copied while the handler runs; `size` counts the marker word too, so 1000
    // points give 4004 bytes.
    self->strings.push_back ({ *s, std::vector<guint8> (data, data + s->size) });
    self->changed.notify_all ();
  }

  static void
  on_prm (DelkaCollector *, gpointer record, gpointer user_data)
  {
    auto *self = static_cast<CollectorTest *> (user_data);
    auto *f = static_cast<DelkaPrmFrame *> (record);
    std::lock_guard<std::mutex> guard (self->lock);
    self->frames.push_back (*f);
    self->frame_first_bytes.push_back (*static_cast<const guint8 *> (f->data));
    self->changed.notify_all ();
  }

  static void
  on_state (DelkaCollector *, gpointer record, gpointer user_data)
  {
    auto *self = static_cast<CollectorTest *> (user_data);
    std::lock_guard<std::mutex> guard (self->lock);
    self->states.push_back (*static_cast<DelkaStateFrame *> (record));
    self->changed.notify_all ();
  }

  // The result of the dispatch is not looked at here. It is FALSE when nobody receives, as the
  // life cycle test checks after the collector is gone.
  void
  send (const std::vector<guint8> &d)
  {
    test_sonar_bus_dispatch (bus, d.data (), d.size ());
  }

  void
  send (const Gli &g)
  {
    send (make_gli (g));
  }

  /* Waits until every buffer is back: everything sent has been handled. */
  void
  settle ()
  {
    // Tests that expect no output rely on this: after it, an empty vector means the datagram was
    // refused, not that it is still queued.
    ASSERT_TRUE (test_sonar_bus_wait_idle (bus, 5000));
  }

  // `v` must be a vector of this fixture that the handlers fill under `lock`. The wait ends at n
  // or more records, so a test that needs an exact number compares the size afterwards, usually
  // after settle().
  template <typename Vector>
  bool
  wait_for (const Vector &v, gsize n, int timeout_ms = 5000)
  {
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeout_ms), [&] { return v.size () >= n; });
  }

  // Returns a copy, so the caller can go through it without the lock while an emitter adds more.
  std::vector<Captured>
  taken_strings ()
  {
    std::lock_guard<std::mutex> guard (lock);
    return strings;
  }

  // Must come before the string that is to be held is sent; a handler already past the gate is not
  // called back.
  void
  close_gate ()
  {
    std::lock_guard<std::mutex> guard (gate_lock);
    gate_closed = true;
  }

  /* Waits until a "gli-ready" handler is held at the closed gate. */
  bool
  wait_at_gate ()
  {
    // False when no handler arrived within 5 s, for instance because no string was completed.
    std::unique_lock<std::mutex> gate (gate_lock);
    return gate_changed.wait_for (gate, std::chrono::seconds (5), [this] { return gate_waiting; });
  }

  void
  open_gate ()
  {
    {
      std::lock_guard<std::mutex> guard (gate_lock);
      gate_closed = false;
    }
    gate_changed.notify_all ();
  }
};

/* Every point of a string of `points` points was placed where it belongs. */
void
expect_samples (const Captured &c, guint points)
{
  // One marker word comes before the points, so point k lies at byte 4 + 4k and must read k + 1:
  // point 726 is at byte 2908 and holds 727. The size is checked first because the loop reads up
  // to it. The loop stops at the first wrong point, as one misplaced packet would otherwise report
  // hundreds.
  ASSERT_EQ (c.data.size (), 4 * points + 4);
  for (guint k = 0; k < points; k++)
    if (get32 (c.data.data () + 4 + 4 * k) != k + 1)
      {
        ADD_FAILURE () << "point " << k << " holds " << get32 (c.data.data () + 4 + 4 * k);
        return;
      }
}

} // namespace

/* ---- acoustic strings ---------------------------------------------------- */

TEST_F (CollectorTest, StringAssemblesFromPacketsInAnyOrder)
{
  create ();
  collect ({ 2 }, { 1000 });

  // Three arrival orders, one string each. Every string gets its own millisecond, which is what
  // makes the collector treat it as a new one.
  const std::vector<std::vector<guint16>> orders = { { 0, 1, 2 }, { 2, 0, 1 }, { 1, 2, 0 } };
  for (gsize o = 0; o < orders.size (); o++)
    for (guint16 i : orders[o])
      {
        Gli g;
        g.time_ms = kBaseMs + (guint32) o;
        g.index = i;
        // 363 + 363 + 274 = 1000, so index 2 is the short last packet even when it comes first.
        g.words = i == 2 ? 274 : 363;
        send (g);
      }

  ASSERT_TRUE (wait_for (strings, 3));
  settle ();
  auto got = taken_strings ();
  ASSERT_EQ (got.size (), 3u);
  for (gsize o = 0; o < got.size (); o++)
    {
      const DelkaGliString &s = got[o].record;
      EXPECT_EQ (s.size, 4004u);
      EXPECT_EQ (s.channel, 2u);
      // Datagrams carry milliseconds, records microseconds.
      EXPECT_EQ (s.time, (gint64) (kBaseMs + o) * 1000);
      EXPECT_EQ (s.complete, 1u);
      EXPECT_EQ (s.noise, 0u);
      EXPECT_EQ (s.signal_code, 7);
      EXPECT_EQ (s.data_type, 8u);
      // The first word is a marker that goes with the sample type; the next test lists the values.
      EXPECT_EQ (get32 (got[o].data.data ()), 0x007FFFFFu);
      expect_samples (got[o], 1000);
    }

  guint32 lost, complete, incomplete;
  gfloat percent;
  ASSERT_TRUE (delka_collector_get_statistic (collector, 2, &lost, &percent, &complete, &incomplete));
  EXPECT_EQ (lost, 0u);
  EXPECT_EQ (percent, 0.0f);
  EXPECT_EQ (complete, 3u);
  EXPECT_EQ (incomplete, 0u);
}

TEST_F (CollectorTest, SampleTypesGiveDataTypesMarkersAndNoise)
{
  // One row is one datagram and the record it must give. Sample types 1 and 2 share a data type
  // and marker. In version 0x20 either noise bit is enough: one row sets only the bit at 10,
  // another only the bit at 14.
  struct Case { guint8 version; guint sample_type; bool noise; bool noise2; guint32 type; guint32 marker; guint32 noise_out; };
  const Case cases[] = {
    { 0x10, 0, false, false,  8, 0x007FFFFF, 0 },
    { 0x10, 1, true,  false, 11, 0x1FFF1FFF, 1 },
    { 0x10, 2, false, false, 11, 0x1FFF1FFF, 0 },
    { 0x10, 3, false, false, 18, 0,          0 },
    { 0x20, 1, false, true,  11, 0x1FFF1FFF, 1 },
    { 0x20, 3, true,  false, 18, 0,          1 },
    { 0x30, 0, true,  false,  8, 0x007FFFFF, 1 },
    { 0x30, 1, false, false, 11, 0x1FFF1FFF, 0 },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (testing::Message () << "version " << std::hex << (int) c.version << " type " << c.sample_type);
      // Each row needs a new collector, since a collector keeps to the first known packet version
      // it meets and drops the others.
      create (2048);
      collect ({ 5 }, { 100 });
      Gli g;
      g.version = c.version;
      g.channel = 5;
      g.words = 100;
      g.sample_type = c.sample_type;
      g.noise = c.noise;
      g.noise2 = c.noise2;
      send (g);
      ASSERT_TRUE (wait_for (strings, 1));
      auto got = taken_strings ();
      EXPECT_EQ (got[0].record.data_type, c.type);
      EXPECT_EQ (got[0].record.noise, c.noise_out);
      EXPECT_EQ (got[0].record.complete, 1u);
      EXPECT_EQ (get32 (got[0].data.data ()), c.marker);
      EXPECT_EQ (got[0].record.time, (gint64) kBaseMs * 1000);
      expect_samples (got[0], 100);
      destroy ();
      // Without this the next wait_for (strings, 1) would return at once on the string of the row
      // before.
      strings.clear ();
    }
}

/* Version 0x30 packets are placed by the word offset they carry, so strings
 * assemble with the 2048-byte receive buffers of the driver (504 words). */
TEST_F (CollectorTest, Version30PacketsArePlacedByTheirWordOffset)
{
  create (2048);
  collect ({ 1 }, { 1200 });

  // Offsets 1008, 0 and 504: the last packet comes first, and 504 + 504 + 192 = 1200.
  for (guint16 i : { 2, 0, 1 })
    {
      Gli g;
      g.version = 0x30;
      g.channel = 1;
      g.index = i;
      g.words = i == 2 ? 192 : 504;
      send (g);
    }

  ASSERT_TRUE (wait_for (strings, 1));
  auto got = taken_strings ();
  EXPECT_EQ (got[0].record.complete, 1u);
  EXPECT_EQ (got[0].record.size, 4804u);
  expect_samples (got[0], 1200);
}

TEST_F (CollectorTest, RepeatedPacketIsDroppedWithTrace)
{
  create ();
  collect ({ 2 }, { 1000 });
  LogCapture log;

  // Datagrams go out as 0, 1, 1, 2. Had the repeat counted as a third packet, the string would
  // have left after it with points 726 to 999 still missing.
  Gli g;
  send (g);
  g.index = 1;
  send (g);
  send (g);
  g.index = 2;
  g.words = 274;
  send (g);

  ASSERT_TRUE (wait_for (strings, 1));
  settle ();
  EXPECT_EQ (log.count ("DelkaCollector: Repeated packet with number 1 and TIME 3723000000"), 1u);
  auto got = taken_strings ();
  ASSERT_EQ (got.size (), 1u);
  EXPECT_EQ (got[0].record.complete, 1u);
  expect_samples (got[0], 1000);
}

TEST_F (CollectorTest, ChangeOfTimeOrSignalEmitsIncompleteString)
{
  create ();
  collect ({ 2 }, { 1000 });
  LogCapture log;

  /* Packets 0 and 1, then packet 0 of a later string. */
  Gli g;
  send (g);
  g.index = 1;
  send (g);
  g.index = 0;
  g.time_ms = kBaseMs + 100;
  send (g);
  /* Then packet 1 of the same time with another signal. */
  g.index = 1;
  // This packet closes the second string and opens a third, which stays in assembly until the
  // fixture stops the collector. Hence two strings below, not three.
  g.signal = 8;
  send (g);

  ASSERT_TRUE (wait_for (strings, 2));
  settle ();
  auto got = taken_strings ();
  ASSERT_EQ (got.size (), 2u);
  EXPECT_EQ (got[0].record.complete, 0u);
  EXPECT_EQ (got[0].record.time, (gint64) kBaseMs * 1000);
  EXPECT_EQ (got[0].record.signal_code, 7);
  EXPECT_EQ (get32 (got[0].data.data () + 4), 1u);
  // Point 726 is the first of the missing packet 2.
  EXPECT_EQ (get32 (got[0].data.data () + 4 + 4 * 726), 0u) << "missing packet reads as zeros";
  EXPECT_EQ (got[1].record.complete, 0u);
  EXPECT_EQ (got[1].record.time, (gint64) (kBaseMs + 100) * 1000);

  EXPECT_TRUE (log.contains ("DelkaCollector: OUT STRING BY CHANGE TIME OR ZI time 3723000000, and num-sd= 7 "
                             "and CAMED pack->time 3723100000, and pack->num - sd = 7"));
  EXPECT_TRUE (log.contains ("DelkaCollector: STOP COLLECT CHANNEL 2 TIME 3723000000 WITH SD 7"));
  EXPECT_TRUE (log.contains ("DelkaCollector: RECORDED CHANNEL 2 TIME 3723000000 SD 7"));
  EXPECT_EQ (log.count ("DelkaCollector: POP DATA THEN NEW INCOMPLETE SIGNALLED"), 2u);

  guint32 lost, complete, incomplete;
  gfloat percent;
  ASSERT_TRUE (delka_collector_get_statistic (collector, 2, &lost, &percent, &complete, &incomplete));
  EXPECT_EQ (lost, 3u);           /* 1 + 2 */
  // Two strings of three packets were due, six in all, and three never came.
  EXPECT_FLOAT_EQ (percent, 50.0f);
  EXPECT_EQ (complete, 0u);
  EXPECT_EQ (incomplete, 2u);

  ASSERT_TRUE (delka_collector_get_statistic_all (collector, &lost, &percent, &complete, &incomplete));
  EXPECT_EQ (lost, 3u);
  EXPECT_FLOAT_EQ (percent, 50.0f);
  EXPECT_EQ (incomplete, 2u);
  // Channel 7 was never in the list, so there is nothing to report.
  EXPECT_FALSE (delka_collector_get_statistic (collector, 7, &lost, &percent, &complete, &incomplete));
}

/* A later string of another size (new point count) replaces the assembly
 * buffer: the partial string before it is dropped, not emitted. */
TEST_F (CollectorTest, NewStringSizeDropsThePartialString)
{
  create ();
  collect ({ 2 }, { 1000 });
  LogCapture log;

  Gli g;
  send (g);
  g.index = 1;
  send (g);
  // Packets 0 and 1 must be handled under the old point count before the list changes, or there
  // would be no partial string to drop.
  settle ();
  collect ({ 2 }, { 500 });

  g.time_ms = kBaseMs + 100;
  for (guint16 i : { 1, 0 })
    {
      g.index = i;
      // 363 + 137 = 500 points for the new length.
      g.words = i == 1 ? 137 : 363;
      send (g);
    }

  ASSERT_TRUE (wait_for (strings, 1));
  settle ();
  auto got = taken_strings ();
  ASSERT_EQ (got.size (), 1u);
  EXPECT_EQ (got[0].record.size, 2004u);
  EXPECT_EQ (got[0].record.complete, 1u);
  EXPECT_EQ (got[0].record.time, (gint64) (kBaseMs + 100) * 1000);
  expect_samples (got[0], 500);
  EXPECT_TRUE (log.contains ("DelkaCollector: STOP COLLECT CHANNEL 2 TIME 3723000000 WITH SD 7"));
  EXPECT_FALSE (log.contains ("DelkaCollector: POP DATA THEN NEW INCOMPLETE SIGNALLED"));

  guint32 lost, complete, incomplete;
  gfloat percent;
  ASSERT_TRUE (delka_collector_get_statistic (collector, 2, &lost, &percent, &complete, &incomplete));
  // The dropped string leaves no trace in the statistic: neither its missing packet nor an
  // incomplete string is counted.
  EXPECT_EQ (lost, 0u);
  EXPECT_EQ (complete, 1u);
  EXPECT_EQ (incomplete, 0u);
}

TEST_F (CollectorTest, StalledStringIsEmittedIncompleteAfterCollectTime)
{
  create (5120, 1.0);
  collect ({ 3 }, { 1000 });
  LogCapture log;

  Gli g;
  g.channel = 3;
  // Read before the packet is sent, so the measured time cannot come out shorter than the
  // collector's own wait.
  gint64 start = g_get_monotonic_time ();
  send (g);
  ASSERT_TRUE (wait_for (strings, 1, 5000));
  gint64 waited = g_get_monotonic_time () - start;

  auto got = taken_strings ();
  EXPECT_EQ (got[0].record.complete, 0u);
  EXPECT_EQ (got[0].record.channel, 3u);
  EXPECT_GE (waited, 1000000);
  EXPECT_TRUE (log.contains ("DelkaCollector: OUT STRING BY TIMEOUT time 3723000000, and num-sd= 7"));

  /* Late packets of that string start no new one; earlier ones count as wrong time. */
  g.index = 1;
  send (g);
  // One millisecond earlier than the emitted string. Such a small step back is refused and logged;
  // the next test covers the larger ones.
  g.time_ms = kBaseMs - 1;
  send (g);
  settle ();
  EXPECT_EQ (taken_strings ().size (), 1u);
  EXPECT_TRUE (log.contains ("DelkaCollector: less time 1 times:(id 3 ind 0)buf->time  3723000000 us "
                             "(id 3 ind 1)pack->time 3722999000 us"));
}

/* A sonar clock that goes back (the 10-bit hour wrap of version 0x20, the
 * 32-bit millisecond wrap of 0x30, a controller reset) silences the channel
 * for the collect time at most: the first earlier string is taken at once
 * when the jump back exceeds the collect time, else once the channel has
 * been idle that long.  A late copy of the string just emitted still starts
 * none. */
TEST_F (CollectorTest, StringsResumeWhenTheSonarClockGoesBack)
{
  // Sets the line between the cases: a jump back of more than 1 s must be accepted at once. The
  // first two rows are wraps, from 1023 h 59 min 59.999 s to 0 and from 2^32 - 100 ms to 100. The
  // controller reset goes back 3722.5 s, and the last row only 300 ms.
  const gdouble collect_time = 1.0;
  const struct
  {
    const char *name;
    guint8      version;
    guint32     before_ms, after_ms;
    bool        at_once;
  } cases[] = {
    { "hour wrap, version 0x20", 0x20, 1023u * 3600000u + 3599999u, 0, true },
    { "32-bit wrap, version 0x30", 0x30, 0xFFFFFFFFu - 99u, 100, true },
    { "controller reset", 0x10, kBaseMs, 500, true },
    { "reset by less than the collect time", 0x10, kBaseMs, kBaseMs - 300, false },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      create (2048, collect_time);
      collect ({ 2 }, { 100 });
      Gli g;
      g.version = c.version;
      g.words = 100;
      g.time_ms = c.before_ms;
      send (g);
      ASSERT_TRUE (wait_for (strings, 1));
      send (g);
      settle ();
      EXPECT_EQ (taken_strings ().size (), 1u) << "late copy of the string before";

      /* One string every 50 ms from the clock that went back. */
      gint64 back = g_get_monotonic_time ();
      guint sent = 0;
      // The 50 ms wait doubles as the pace of sending and ends early when the second string
      // arrives. The loop therefore stops with `g` still holding the time of the last string sent,
      // which is compared below. Three seconds bound it if nothing is ever accepted.
      while (taken_strings ().size () < 2 && g_get_monotonic_time () - back < 3 * G_USEC_PER_SEC)
        {
          g.time_ms = c.after_ms + 50 * sent++;
          send (g);
          wait_for (strings, 2, 50);
        }
      gint64 waited = g_get_monotonic_time () - back;
      auto got = taken_strings ();
      ASSERT_EQ (got.size (), 2u);
      EXPECT_EQ (got[1].record.time, (gint64) g.time_ms * 1000);
      EXPECT_EQ (got[1].record.complete, 1u);
      // Half a second is allowed on top of the collect time for scheduling.
      EXPECT_LE (waited, (gint64) ((collect_time + 0.5) * G_USEC_PER_SEC));
      // In the 300 ms case the first six strings carry kBaseMs - 300 to kBaseMs - 50, all earlier
      // than the one already emitted, so more than five have to be sent.
      if (c.at_once)
        EXPECT_EQ (sent, 1u);
      else
        EXPECT_GT (sent, 5u);

      /* The strings after it follow; a late copy of one starts none. */
      g.time_ms += 50;
      send (g);
      send (g);
      ASSERT_TRUE (wait_for (strings, 3));
      settle ();
      EXPECT_EQ (taken_strings ().size (), 3u);
      destroy ();
      strings.clear ();
    }
}

TEST_F (CollectorTest, VersionIsLatchedOnlyFromKnownVersions)
{
  create ();
  collect ({ 2 }, { 100 });
  LogCapture log;

  Gli g;
  g.words = 100;
  // Four whole strings follow. Version 0x40 is refused and sets nothing, 0x20 is accepted and
  // fixes the version, 0x10 is dropped although its time is newer, and the second 0x20, at kBaseMs
  // + 2, passes.
  g.version = 0x40;
  send (g);
  g.version = 0x20;
  send (g);
  g.version = 0x10;
  g.time_ms++;
  send (g);
  g.version = 0x20;
  g.time_ms++;
  send (g);

  ASSERT_TRUE (wait_for (strings, 1));
  settle ();
  auto got = taken_strings ();
  ASSERT_EQ (got.size (), 2u);
  EXPECT_EQ (got[0].record.time, (gint64) kBaseMs * 1000);
  EXPECT_EQ (got[1].record.time, (gint64) (kBaseMs + 2) * 1000);
  EXPECT_EQ (log.count ("DelkaCollector: Unknown GLI packet version!"), 1u);
  EXPECT_EQ (log.count ("DelkaCollector: another gli packet version! Was 20 came 10"), 1u);
}

/* Counts, lengths and indexes are checked against the bytes received; each
 * bad datagram is dropped as a wrong packet and the next string is whole. */
TEST_F (CollectorTest, MalformedDataDatagramsAreDropped)
{
  struct Case { const char *what; guint8 version; std::vector<guint8> bytes; };
  // Starts from a valid packet of 100 words, 418 bytes here and 432 for version 0x30, and lets the
  // row spoil it, so that a refusal can be put down to that one change.
  auto v10 = [] (auto edit) { Gli g; g.words = 100; auto d = make_gli (g); edit (d); return d; };
  auto v30 = [] (auto edit) { Gli g; g.version = 0x30; g.words = 100; auto d = make_gli (g); edit (d); return d; };
  // The values sit at the edges: 1000 points take three packets, so index 3 is the first outside,
  // and 364 words is one more than a packet holds. Offset 1008 is a proper packet start but past
  // the string. Offset 0xFFFFFFF0 plus 100 words wraps to 84 in 32 bits and would look like a fit
  // if only that sum were compared.
  const Case cases[] = {
    { "shorter than its head", 0x10, v10 ([] (auto &d) { d.resize (17); }) },
    { "more words than received", 0x10, v10 ([] (auto &d) { d.resize (18 + 4 * 99); }) },
    { "more words than a packet", 0x10, v10 ([] (auto &d) { put16 (d, 14, 364); d.resize (18 + 4 * 364); }) },
    { "index equal to the count", 0x10, v10 ([] (auto &d) { put16 (d, 12, 3); }) },
    { "index far beyond", 0x10, v10 ([] (auto &d) { put16 (d, 12, 0xFFFF); }) },
    { "unknown channel", 0x10, v10 ([] (auto &d) { put16 (d, 16, 6 << 9); }) },
    { "0x30 shorter than its head", 0x30, v30 ([] (auto &d) { d.resize (31); }) },
    { "0x30 length beyond received", 0x30, v30 ([] (auto &d) { put16 (d, 0, (guint) d.size () + 4); }) },
    { "0x30 length below its head", 0x30, v30 ([] (auto &d) { put16 (d, 0, 20); }) },
    { "0x30 offset beyond the string", 0x30, v30 ([] (auto &d) { put32 (d, 12, 1008); }) },
    { "0x30 offset far beyond", 0x30, v30 ([] (auto &d) { put32 (d, 12, 0xFFFFFFF0u); }) },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      create (2048);
      collect ({ 2 }, { 1000 });
      LogCapture log;
      send (c.bytes);
      settle ();
      EXPECT_TRUE (taken_strings ().empty ());
      EXPECT_EQ (log.count ("DelkaCollector: wrong_pack, queue_length 0"), 1u);

      /* The channel still assembles whole strings afterwards. */
      guint per_packet = c.version == 0x30 ? 504 : 363;
      for (guint16 i = 0; i * per_packet < 1000; i++)
        {
          Gli g;
          g.version = c.version;
          g.time_ms = kBaseMs + 10;
          g.index = i;
          // Gives 363, 363, 274 for version 0x10 and 504, 496 for 0x30. The unsigned difference
          // cannot go below zero, because the loop condition keeps i * per_packet under 1000.
          g.words = std::min (per_packet, 1000 - i * per_packet);
          send (g);
        }
      ASSERT_TRUE (wait_for (strings, 1));
      auto got = taken_strings ();
      EXPECT_EQ (got[0].record.complete, 1u);
      expect_samples (got[0], 1000);
      destroy ();
      strings.clear ();
    }
}

TEST_F (CollectorTest, StopDropsQueueAndStringsInAssembly)
{
  create ();
  LogCapture log;

  /* Packet 0 of a string on channel 2, then a whole string on channel 4
   * whose handler blocks while the rest of the first string is queued. */
  collect ({ 2, 4 }, { 1000, 100 });
  Gli g;
  Gli whole;
  whole.channel = 4;
  whole.words = 100;
  // Closed before anything is sent, so the handler of the whole string is certain to be held and
  // packets 1 and 2 pile up behind it.
  close_gate ();
  send (g);
  send (whole);
  ASSERT_TRUE (wait_at_gate ());
  for (guint16 i : { 1, 2 })
    {
      g.index = i;
      g.words = i == 2 ? 274 : 363;
      send (g);
    }

  // The stop waits for the reset, which the held handler delays, so it runs on a thread of its own
  // while this one opens the gate.
  std::thread stopper ([this] { collect ({}, {}); });
  auto reset_begun = [&log] {
    for (const auto &m : log.messages ("DelkaControl"))
      if (m.rfind ("DelkaCollector: collector reset begin ", 0) == 0)
        return true;
    return false;
  };
  // The gate may open only after the reset has begun. Opened earlier, packets 1 and 2 could be
  // handled under the old list and complete the string. The result is not checked here; the log
  // checks below fail if the reset never started.
  wait_until (reset_begun, g_get_monotonic_time () + 5 * G_TIME_SPAN_SECOND);
  EXPECT_TRUE (log.contains ("DelkaCollector: sonar stopped!"));
  open_gate ();
  stopper.join ();
  settle ();

  auto got = taken_strings ();
  ASSERT_EQ (got.size (), 1u);
  EXPECT_EQ (got[0].record.channel, 4u);
  EXPECT_TRUE (log.contains ("DelkaCollector: remove queue by stop"));
  EXPECT_TRUE (log.contains ("DelkaCollector: remove buffers by stop"));
  EXPECT_TRUE (log.contains ("DelkaCollector: Before Clean by stop queue len was 0!"));
  EXPECT_TRUE (log.contains ("DelkaCollector: After Clean by stop queue len was 0!"));

  /* The reset is bracketed by its begin and end, after the drop. */
  std::vector<std::string> reset;
  // Both filters together pick exactly the lines of the reset. Entries 2 and 3 are the two queue
  // length lines already checked above; the first and last end in a number that varies, hence the
  // patterns.
  for (const auto &m : log.messages ("DelkaControl"))
    if (m.find ("reset") != std::string::npos || m.find ("by stop") != std::string::npos)
      reset.push_back (m);
  ASSERT_EQ (reset.size (), 6u);
  EXPECT_TRUE (g_regex_match_simple ("^DelkaCollector: collector reset begin [0-9]+$", reset[0].c_str (),
                                     (GRegexCompileFlags) 0, (GRegexMatchFlags) 0)) << reset[0];
  EXPECT_EQ (reset[1], "DelkaCollector: remove queue by stop");
  EXPECT_EQ (reset[4], "DelkaCollector: remove buffers by stop");
  EXPECT_TRUE (g_regex_match_simple ("^DelkaCollector: collector reset end [0-9]+$", reset[5].c_str (),
                                     (GRegexCompileFlags) 0, (GRegexMatchFlags) 0)) << reset[5];
  EXPECT_TRUE (log.contains ("DelkaCollector: channel[2] = 1000 points"));
  EXPECT_TRUE (log.contains ("DelkaCollector: channel[4] = 100 points"));
  /* The queued packets came after the list was emptied. */
  EXPECT_TRUE (log.contains ("DelkaCollector: unknown channel id=2 came 2 times"));

  /* Collecting again, the remaining packet of the dropped string completes nothing. */
  collect ({ 2 }, { 1000 });
  g.index = 0;
  g.words = 363;
  send (g);
  settle ();
  EXPECT_EQ (taken_strings ().size (), 1u);
}

/* A "gli-ready" handler that never lets go while the sonar is stopped (one
 * that waits for a lock the stopping caller holds) holds the stop for at
 * most 2 s, with a warning; the drop happens once the handler returns. */
TEST_F (CollectorTest, StopWaitsForABlockedHandlerAtMostTwoSeconds)
{
  create ();
  LogCapture log;
  collect ({ 4 }, { 100 });
  Gli whole;
  whole.channel = 4;
  whole.words = 100;
  close_gate ();
  send (whole);
  ASSERT_TRUE (wait_at_gate ());

  gint64 begin = g_get_monotonic_time ();
  // Called on the thread that would have to open the gate, so it can return only because the wait
  // is limited.
  collect ({}, {});
  gint64 waited = g_get_monotonic_time () - begin;
  // 20 ms of slack below the 2 s, as the two waits are not measured by the same clock reading.
  EXPECT_GE (waited, 2 * G_USEC_PER_SEC - 20000);
  EXPECT_LT (waited, 3 * G_USEC_PER_SEC);
  EXPECT_TRUE (log.contains ("DelkaCollector: collector reset not seen within 2 s, going on"));

  open_gate ();
  settle ();
  // The stop has already returned by now, so the drop is no longer tied to any call made here and
  // has to be polled for.
  wait_until ([&] { return log.contains ("DelkaCollector: remove buffers by stop"); },
              g_get_monotonic_time () + 5 * G_USEC_PER_SEC);
  EXPECT_TRUE (log.contains ("DelkaCollector: remove buffers by stop"));
}

/* A channel left out of a new (non-empty) list loses the string it was
 * assembling: listed again, the rest of that string completes nothing. */
TEST_F (CollectorTest, ChannelLeftOutOfTheListLosesItsString)
{
  create ();
  LogCapture log;
  collect ({ 2, 4 }, { 1000, 1000 });

  Gli g;
  g.channel = 4;
  send (g);
  settle ();
  collect ({ 2 }, { 1000 });
  // The buffer is removed some time after collect() returns. Listing channel 4 again before that
  // could find its string still there.
  wait_until ([&] { return log.contains ("DelkaCollector: remove buffer for channel 4"); },
              g_get_monotonic_time () + 5 * G_TIME_SPAN_SECOND);
  EXPECT_TRUE (log.contains ("DelkaCollector: remove buffer for channel 4"));

  collect ({ 2, 4 }, { 1000, 1000 });
  // Packets 1 and 2 alone: with packet 0 still kept, they would complete the 1000 points.
  for (guint16 i : { 1, 2 })
    {
      g.index = i;
      g.words = i == 2 ? 274 : 363;
      send (g);
    }
  settle ();
  EXPECT_TRUE (taken_strings ().empty ());
  guint32 lost, complete, incomplete;
  gfloat percent;
  ASSERT_TRUE (delka_collector_get_statistic (collector, 4, &lost, &percent, &complete, &incomplete));
  // The two packets now wait in a new string, which the default collect time of 5 s keeps from
  // timing out before this check.
  EXPECT_EQ (complete + incomplete, 0u);
}

/* ---- parameter and state frames ------------------------------------------- */

namespace {

// `stated` and `count` are written as given and never compared with the frames appended, so a test
// can announce more or less than it sends. A stated length of 0 leaves the count byte to decide.
std::vector<guint8>
make_prm (guint8 version, guint16 stated, guint8 count, const std::vector<std::vector<guint8>> &frames)
{
  std::vector<guint8> d (6, 0);
  put16 (d, 0, stated);
  d[2] = 4;
  d[3] = version;
  d[4] = count;
  for (const auto &f : frames)
    d.insert (d.end (), f.begin (), f.end ());
  return d;
}

/* A frame of `size` bytes: length byte, kind, time, data bytes starting at `first`. */
std::vector<guint8>
make_frame (guint8 version, gsize size, guint8 length, guint8 kind, guint32 time_ms, guint8 first)
{
  std::vector<guint8> f (size, 0);
  f[0] = length;
  f[1] = kind;
  // Version 0x10 spreads the time over bytes 2 to 7 as clock fields; the others hold whole
  // milliseconds at byte 4. Either way the data starts at byte 8.
  if (version == 0x10)
    {
      put16 (f, 2, time_ms % 1000);
      f[4] = (guint8) (time_ms / 1000 % 60);
      f[5] = (guint8) (time_ms / 60000 % 60);
      put16 (f, 6, time_ms / 3600000);
    }
  else
    put32 (f, 4, time_ms);
  for (gsize i = 8; i < size; i++)
    f[i] = (guint8) (first + i - 8);
  return f;
}

} // namespace

TEST_F (CollectorTest, ParameterFramesOfEachVersion)
{
  struct Case
  {
    const char          *what;
    std::vector<guint8>  datagram;
    std::vector<guint8>  lengths;   /* head byte 0 of each frame expected */
  };
  // `first` serves twice, as the first data byte and as milliseconds added to the time, so a frame
  // can be recognised by both. Frames take 128 bytes in versions 0x10 and 0x20, 48 in 0x22, and 8
  // plus head byte 0 in 0x21.
  auto f10 = [] (guint8 first) { return make_frame (0x10, 128, 0, 1, kBaseMs + first, first); };
  auto f20 = [] (guint8 first) { return make_frame (0x20, 128, 0, 1, kBaseMs + first, first); };
  auto f21 = [] (guint8 len, guint8 first) { return make_frame (0x21, 8u + len, len, 1, kBaseMs + first, first); };
  auto f22 = [] (guint8 first) { return make_frame (0x22, 48, 0, 1, kBaseMs + first, first); };
  // Stated lengths are the 6-byte head plus whole frames: 6 + 256 is two of 128, 6 + 384 is three.
  // When more is announced than was received, the whole frames present are still emitted. In the
  // last row the second frame claims 200 data bytes but brings one, so only the first is expected.
  const Case cases[] = {
    { "0x10 count from the length", make_prm (0x10, 6 + 256, 0, { f10 (10), f10 (20) }), { 0, 0 } },
    { "0x10 count from byte 4", make_prm (0x10, 0, 2, { f10 (10), f10 (20) }), { 0, 0 } },
    { "0x20", make_prm (0x20, 6 + 384, 0, { f20 (10), f20 (20), f20 (30) }), { 0, 0, 0 } },
    { "0x21 sized by head byte 0", make_prm (0x21, 0, 3, { f21 (4, 10), f21 (0, 20), f21 (40, 30) }), { 4, 0, 40 } },
    { "0x22", make_prm (0x22, 0, 2, { f22 (10), f22 (20) }), { 0, 0 } },
    { "0x20 length claims more than received", make_prm (0x20, 6 + 384, 0, { f20 (10), f20 (20) }), { 0, 0 } },
    { "0x22 count beyond received", make_prm (0x22, 0, 5, { f22 (10), f22 (20) }), { 0, 0 } },
    { "0x21 frame running past the end", make_prm (0x21, 0, 2, { f21 (4, 10), std::vector<guint8> { 200, 1, 0, 0, 0, 0, 0, 0, 9 } }), { 4 } },
  };

  // One collector takes all rows in turn: parameter datagrams are not held to the version seen
  // first, as data packets are.
  create ();
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      {
        // The emitter is still running between rows, so the vectors are cleared under the lock.
        std::lock_guard<std::mutex> guard (lock);
        frames.clear ();
        frame_first_bytes.clear ();
      }
      send (c.datagram);
      settle ();
      ASSERT_TRUE (wait_for (frames, c.lengths.size ()));
      std::lock_guard<std::mutex> guard (lock);
      ASSERT_EQ (frames.size (), c.lengths.size ());
      for (gsize i = 0; i < frames.size (); i++)
        {
          // Frames are built with 10, 20 and 30 in this order, so this checks their order as well.
          guint8 first = (guint8) (10 * (i + 1));
          EXPECT_EQ (frames[i].length, c.lengths[i]);
          EXPECT_EQ (frames[i].kind, 1u);
          EXPECT_EQ (frames[i].time, (gint64) (kBaseMs + first) * 1000);
          // A 0x21 frame of length 0 has no data byte to compare.
          if (c.lengths[i] != 0 || c.datagram[3] != 0x21)
            {
              EXPECT_EQ (frame_first_bytes[i], first);
            }
        }
    }
}

TEST_F (CollectorTest, ParameterDatagramsWithoutFramesAreSkipped)
{
  create ();
  LogCapture log;

  auto f22 = make_frame (0x22, 48, 0, 1, 0, 0);
  std::vector<std::vector<guint8>> many (255, f22);
  const std::vector<guint8> none[] = {
    make_prm (0x10, 5, 0, {}),                           /* stated length below the head */
    make_prm (0x10, 0, 0, {}),                           /* no frames */
    make_prm (0x22, 0, 2, { std::vector<guint8> (40) }), /* frame cut short */
    make_prm (0x30, 0, 1, { f22 }),                      /* unknown version */
    std::vector<guint8> { 0, 0, 4, 0x22, 1 },            /* shorter than the head */
  };
  for (const auto &d : none)
    send (d);
  settle ();
  // One line for each datagram; any frame emitted by mistake would also show in the exact count of
  // 213 below.
  EXPECT_EQ (log.count ("DelkaCollector: FramePRM skipped, cause can't be parsed!"), G_N_ELEMENTS (none));

  /* 255 frames announced: the 5120-byte frame area holds 213. */
  send (make_prm (0x22, 0, 255, many));
  settle ();
  ASSERT_TRUE (wait_for (frames, 213));
  std::lock_guard<std::mutex> guard (lock);
  EXPECT_EQ (frames.size (), 213u);
}

TEST_F (CollectorTest, StateFramesOfEachVersion)
{
  // Fills the same 54 bytes for each version and cuts to `size` last, so a short datagram is the
  // start of a valid one. The three floats are always written; where -1 is expected, the collector
  // must have left them unread.
  auto make_state = [] (guint8 version, gsize size) {
    std::vector<guint8> d (54, 0);
    d[2] = 3;
    d[3] = version;
    put16 (d, 4, 65);
    put16 (d, 6, 1350);
    // Bit 31 gives status_bit31, and the low four hex digits, from the lowest up, give status 1,
    // 2, 3, 4.
    put32 (d, 8, 0x80004321u);
    if (version == 0x10)
      {
        // 456 ms, 3 s, 2 min and 1 h: the same moment as kBaseMs + 456 in the other branch.
        put16 (d, 16, 456);
        d[18] = 3;
        d[19] = 2;
        put16 (d, 20, 1);
      }
    else
      put32 (d, 16, kBaseMs + 456);
    // Stated in thousandths: 12500 is read back as 12.5.
    put16 (d, 22, 12500);
    put16 (d, 40, 2);
    gfloat h = 41.5f, t = 12.25f, p = 101.0f;
    // Offsets 26 and 30 are not multiples of four, so the bytes are copied instead of being
    // written through a float pointer.
    memcpy (&d[26], &h, 4);
    memcpy (&d[30], &t, 4);
    memcpy (&d[44], &p, 4);
    d.resize (size);
    return d;
  };

  struct Case { guint8 version; gsize size; gint64 time; gfloat humidity, temperature, pressure; };
  // Version 0x30 is unknown for state frames, yet still gives a record: time 0, while the fields
  // common to the layouts are read.
  const Case cases[] = {
    { 0x10, 54, (gint64) (kBaseMs + 456) * 1000, -1.0f, -1.0f, -1.0f },
    { 0x20, 54, (gint64) (kBaseMs + 456) * 1000, -1.0f, -1.0f, -1.0f },
    { 0x21, 54, (gint64) (kBaseMs + 456) * 1000, 41.5f, 12.25f, 101.0f },
    { 0x30, 54, 0, -1.0f, -1.0f, -1.0f },
  };

  create ();
  LogCapture log;
  for (const auto &c : cases)
    send (make_state (c.version, c.size));
  /* Too short for their layouts: dropped. */
  send (make_state (0x10, 41));
  // The pressure float ends at byte 47, so 47 bytes cut off its last one. The 41 bytes of the
  // datagram before cut the word at 40 in half.
  send (make_state (0x21, 47));
  settle ();

  ASSERT_TRUE (wait_for (states, G_N_ELEMENTS (cases)));
  std::lock_guard<std::mutex> guard (lock);
  ASSERT_EQ (states.size (), G_N_ELEMENTS (cases));
  for (gsize i = 0; i < states.size (); i++)
    {
      const DelkaStateFrame &s = states[i];
      SCOPED_TRACE (i);
      gint64 time = s.time; /* the packed record keeps it 4-aligned */
      EXPECT_EQ (time, cases[i].time);
      EXPECT_EQ (s.word4, 65);
      EXPECT_EQ (s.word6, 1350);
      EXPECT_EQ (s.status_bit31, 1u);
      EXPECT_EQ (s.status[0], 1u);
      EXPECT_EQ (s.status[1], 2u);
      EXPECT_EQ (s.status[2], 3u);
      EXPECT_EQ (s.status[3], 4u);
      EXPECT_FLOAT_EQ (s.voltage, 12.5f);
      EXPECT_EQ (s.power_state, 2u);
      EXPECT_EQ (s.humidity, cases[i].humidity);
      EXPECT_EQ (s.temperature, cases[i].temperature);
      EXPECT_EQ (s.pressure, cases[i].pressure);
    }
  // The version is logged in decimal: 0x30 is 48.
  EXPECT_TRUE (log.contains ("DelkaCollector: Unknown version state_frame 48"));
}

/* ---- life cycle ------------------------------------------------------------ */

TEST_F (CollectorTest, ThreadsRunUnderTheirNamesAndStopWithCounters)
{
  LogCapture log;
  create ();
  EXPECT_TRUE (log.contains ("DelkaCollector: Start collect-----------------------"));
  // Reads the name of each thread of this process. A thread that ends meanwhile leaves no name to
  // read and is skipped.
  auto thread_names = [] {
    std::set<std::string> names;
    if (DIR *dir = opendir ("/proc/self/task"))
      {
        while (struct dirent *e = readdir (dir))
          {
            std::ifstream comm (std::string ("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline (comm, name))
              names.insert (name);
          }
        closedir (dir);
      }
    return names;
  };
  /* Thread names are cut to 15 characters by the system. */
  const std::set<std::string> wanted = { "dctl-gli-emmit", "delka-prm-emmit", "dctl-st-emmit" };
  // std::includes needs both ranges sorted, which std::set provides. Other threads may be present
  // as well.
  auto all_named = [&] {
    auto names = thread_names ();
    return std::includes (names.begin (), names.end (), wanted.begin (), wanted.end ());
  };
  wait_until (all_named, g_get_monotonic_time () + 5 * G_TIME_SPAN_SECOND);
  EXPECT_TRUE (all_named ());

  collect ({ 2 }, { 100 });
  Gli g;
  g.words = 100;
  send (g);
  // Channel 6 is not in the list. The packet is still received and queued, then counted both as a
  // wrong packet and as a wrong channel, which explains the two counters of 1 below.
  g.channel = 6;
  send (g);
  send (make_prm (0x22, 0, 1, { make_frame (0x22, 48, 0, 1, 0, 0) }));
  ASSERT_TRUE (wait_for (strings, 1));
  settle ();

  log.clear ();
  EXPECT_TRUE (delka_collector_set_time (collector, 1500));
  EXPECT_FALSE (delka_collector_set_time (collector, -1));
  // The whole list is compared: 1500 is logged as 1, and the refused -1 adds no line.
  EXPECT_EQ (log.messages ("DelkaControl"),
             std::vector<std::string> { "DelkaCollector: Time low limit is set to 1" });

  /* The parameter, data and state parts stop in that order, each with its
   * counters. */
  log.clear ();
  destroy ();
  EXPECT_EQ (log.messages ("DelkaControl"), (std::vector<std::string> {
               "DelkaCollector: Stop emit prm-----------------------",
               "DelkaCollector: Recv prm packets 1",
               "DelkaCollector: Prm packets pushed to queue 1",
               "DelkaCollector: Prm packets poped from queue 1",
               "DelkaCollector: Stop collect-----------------------",
               "DelkaCollector: Recv gli packets 2",
               "DelkaCollector: Recv gli packets pushed to queue 2",
               "DelkaCollector: Recv gli packets poped from queue 2",
               "DelkaCollector: Recv gli string emitted 1",
               "DelkaCollector: -----------------------",
               "DelkaCollector: Packets wrong time 0",
               "DelkaCollector: Packets wrong pack 1",
               "DelkaCollector: Packets wrong type 0",
               "DelkaCollector: Packets wrong channel 1",
               "DelkaCollector: Lost packets in percent 0.000",
               "DelkaCollector: Stop emit state-----------------------",
               "DelkaCollector: Recv state packets 0",
               "DelkaCollector: Recv state packets pushed to queue 0",
               "DelkaCollector: Recv state packets poped 0",
             }));

  /* The receivers are gone with the collector. */
  auto d = make_gli (g);
  // FALSE tells that no receiver was left to take the datagram.
  EXPECT_FALSE (test_sonar_bus_dispatch (bus, d.data (), d.size ()));
}

/* ---- through the UDP bus on loopback ----------------------------------------- */

/* The same strings through a real bus with the driver's 2048-byte receive
 * buffers: the bus writes the received length into data datagrams other
 * than version 0x30, which keep their own. */
TEST_F (CollectorTest, StringsAndFramesThroughTheUdpBus)
{
  struct Case { guint8 version; guint points; guint per_packet; };
  const Case cases[] = { { 0x10, 1000, 363 }, { 0x30, 1200, 504 } };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (testing::Message () << "version " << std::hex << (int) c.version);
      UdpPeer peer (UdpPeer::answer_announcement ());
      DelkaSonarBusEth *eth = delka_sonar_bus_eth_new (peer.uri ().c_str (), 2048, 64);
      ASSERT_NE (eth, nullptr);
      // Built here because create() always passes the in-process bus. Storing it in `collector`
      // still lets destroy() and TearDown() stop it.
      collector = DELKA_COLLECTOR (g_object_new (DELKA_TYPE_COLLECTOR, "bus", eth, "buffer-count", 64,
                                                 "buf-size", 2048, NULL));
      // The collector goes on receiving through this bus, so the reference held here is no longer
      // needed.
      g_object_unref (eth);
      g_signal_connect (collector, "gli-ready", G_CALLBACK (on_gli), this);
      g_signal_connect (collector, "prm-ready", G_CALLBACK (on_prm), this);
      g_signal_connect (collector, "state-ready", G_CALLBACK (on_state), this);
      collect ({ 2 }, { c.points });

      // Rounded up, so a short last packet counts: 1000 / 363 and 1200 / 504 both give 3.
      guint packets = (c.points + c.per_packet - 1) / c.per_packet;
      // Sends the last packet first. The test comes before the decrement, so the body sees 2, 1, 0
      // and the unsigned index never wraps inside it.
      for (guint16 i = packets; i-- > 0;)
        {
          Gli g;
          g.version = c.version;
          g.index = i;
          g.words = std::min (c.per_packet, c.points - i * c.per_packet);
          auto d = make_gli (g);
          // A full 0x30 packet is 32 + 4 x 504 = 2048 bytes and fills the receive buffer exactly.
          ASSERT_LE (d.size (), 2048u);
          ASSERT_TRUE (peer.send (d));
        }
      std::vector<guint8> state (54, 0);
      state[2] = 3;
      state[3] = 0x20;
      put32 (state, 16, kBaseMs);
      ASSERT_TRUE (peer.send (state));
      ASSERT_TRUE (peer.send (make_prm (0x22, 0, 1, { make_frame (0x22, 48, 0, 5, kBaseMs, 1) })));

      // settle() watches only the in-process bus and would prove nothing here, so each kind of
      // record is waited for by itself.
      ASSERT_TRUE (wait_for (strings, 1));
      ASSERT_TRUE (wait_for (states, 1));
      ASSERT_TRUE (wait_for (frames, 1));
      auto got = taken_strings ();
      EXPECT_EQ (got[0].record.complete, 1u);
      EXPECT_EQ (got[0].record.time, (gint64) kBaseMs * 1000);
      expect_samples (got[0], c.points);
      {
        std::lock_guard<std::mutex> guard (lock);
        gint64 time = states[0].time;
        EXPECT_EQ (time, (gint64) kBaseMs * 1000);
        EXPECT_EQ (frames[0].kind, 5u);
        states.clear ();
        frames.clear ();
      }
      destroy ();
      strings.clear ();
    }
}
