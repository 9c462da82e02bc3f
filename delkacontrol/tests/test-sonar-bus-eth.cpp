/*
 * Runs the Ethernet sonar bus against a UDP peer in the same process and checks what comes out:
 * datagrams handed to receivers, commands that reach the peer, return values and log messages. The
 * fixture owns the log capture, the peer, the receivers and the bus. Opening a bus works only if
 * the peer answers its announcement, which the default handler does. Receivers are called from the
 * bus's read thread, so test bodies wait on a condition variable before looking at results.
 * Dropping the bus makes it log its buffer counts and interval histogram, which several tests
 * compare. The last test needs no network and calls the interface wrappers on objects that can't
 * serve them.
 */
#include <gtest/gtest.h>

#include "delka-sonar-bus-eth.h"
#include "log-capture.h"
#include "udp-peer.h"
#include "wait-until.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using testing_support::Datagram;
using testing_support::LogCapture;
using testing_support::UdpPeer;

namespace {

// An upper bound in microseconds, not a delay: the condition variable waits return as soon as
// their predicate holds, so only a failing test spends the full 5 seconds.
const gint64 WAIT_US = 5 * G_USEC_PER_SEC;

/* What one receiver was handed.  By default it gives each buffer back at
 * once; with `keep` it holds them until give_back_all(). */
struct Receiver
{
  struct Item
  {
    Datagram bytes;
    gsize    length;
    gint64   time;
  };

  // Guards what the read thread writes while the test body reads: items, kept and bus.
  std::mutex              lock;
  std::condition_variable changed;
  std::vector<Item>       items;
  std::vector<guint8 *>   kept;
  // Tests write this without the lock, so it has to be set before the receiver is connected.
  bool                    keep = false;
  // Noted by the callback so that give_back_all() knows where the buffers belong. No reference is
  // taken, so kept buffers must go back before the bus is released.
  DelkaSonarBus          *bus = nullptr;

  static void
  callback (DelkaSonarBus *bus, guint8 *datagram, gsize length, gpointer user_data)
  {
    auto *self = static_cast<Receiver *> (user_data);
    std::lock_guard<std::mutex> g (self->lock);
    self->bus = bus;
    // The bytes are copied before the buffer is given back, since the bus may fill it again after
    // that. The time is taken here, at delivery, for tests that space datagrams apart.
    self->items.push_back ({ Datagram (datagram, datagram + length), length, g_get_monotonic_time () });
    if (self->keep)
      self->kept.push_back (datagram);
    else
      delka_sonar_bus_free_buffer (bus, datagram);
    self->changed.notify_all ();
  }

  // Counts from the start of the test, not from the last call, so a caller waiting for a second
  // item passes 2. Returns false when the deadline passes first.
  bool
  wait (size_t count)
  {
    std::unique_lock<std::mutex> g (lock);
    return changed.wait_for (g, std::chrono::microseconds (WAIT_US),
                             [&] { return items.size () >= count; });
  }

  size_t
  count ()
  {
    std::lock_guard<std::mutex> g (lock);
    return items.size ();
  }

  // Returns a copy, because a later delivery can make the vector reallocate and would leave a
  // reference dangling.
  Item
  at (size_t i)
  {
    std::lock_guard<std::mutex> g (lock);
    return items.at (i);
  }

  void
  give_back_all ()
  {
    std::lock_guard<std::mutex> g (lock);
    for (guint8 *buffer : kept)
      delka_sonar_bus_free_buffer (bus, buffer);
    // Without this a second call would give the same buffers back twice.
    kept.clear ();
  }
};

/* A receiver that holds the read thread until released. */
struct Gate
{
  std::mutex              lock;
  std::condition_variable changed;
  bool                    entered = false;
  bool                    open = false;

  // Keeps the datagram's buffer and the calling thread until release(). The wait drops the mutex
  // while it sleeps, which is what lets wait_entered() and release() take it. It has no deadline,
  // so someone has to open the gate.
  static void
  callback (DelkaSonarBus *bus, guint8 *datagram, gsize, gpointer user_data)
  {
    auto *self = static_cast<Gate *> (user_data);
    std::unique_lock<std::mutex> g (self->lock);
    self->entered = true;
    self->changed.notify_all ();
    self->changed.wait (g, [&] { return self->open; });
    delka_sonar_bus_free_buffer (bus, datagram);
  }

  bool
  wait_entered ()
  {
    std::unique_lock<std::mutex> g (lock);
    return changed.wait_for (g, std::chrono::microseconds (WAIT_US), [&] { return entered; });
  }

  // The gate stays open from then on: later callbacks pass straight through, and calling this
  // again or before anything has entered does no harm.
  void
  release ()
  {
    std::lock_guard<std::mutex> g (lock);
    open = true;
    changed.notify_all ();
  }
};

/* A datagram of `size` bytes with the given type and version; bytes 0-1
 * hold `head_length`, the rest counts up from byte 4. */
Datagram
datagram (guint8 type, guint8 version, size_t size, guint16 head_length = 0xffff)
{
  // The four head bytes are written whatever the size, so `size` must be at least 4.
  Datagram d (size);
  // The pattern wraps at 256: byte 255 holds 255 and byte 256 holds 0.
  for (size_t i = 4; i < size; i++)
    d[i] = (guint8) i;
  // Low byte first: a head_length of 0x1234 gives d[0] = 0x34 and d[1] = 0x12.
  d[0] = (guint8) (head_length & 0xff);
  d[1] = (guint8) (head_length >> 8);
  d[2] = type;
  d[3] = version;
  return d;
}

// Lists the process's threads through Linux procfs, where comm holds a thread's name. Names there
// are cut to 15 characters, so a longer `name` would never match.
size_t
count_threads_named (const char *name)
{
  size_t count = 0;
  g_autoptr (GDir) dir = g_dir_open ("/proc/self/task", 0, NULL);
  for (const gchar *task; dir != NULL && (task = g_dir_read_name (dir)) != NULL;)
    {
      g_autofree gchar *path = g_build_filename ("/proc/self/task", task, "comm", NULL);
      g_autofree gchar *comm = NULL;
      // comm ends in a newline, hence the strip. A thread that exits between the listing and this
      // read has no file left and is passed over.
      if (g_file_get_contents (path, &comm, NULL, NULL) && g_strcmp0 (g_strstrip (comm), name) == 0)
        count++;
    }
  return count;
}

/* How many threads of this process carry `name`; a thread names itself
 * once it runs, so this waits up to a deadline for `expected`. */
size_t
threads_named (const char *name, size_t expected)
{
  // Kept outside the lambda so that after a timeout the caller gets the last count seen, and a
  // failed comparison shows the real number.
  size_t count = 0;
  testing_support::wait_until ([&] { return (count = count_threads_named (name)) == expected; },
                               g_get_monotonic_time () + WAIT_US);
  return count;
}

// The inverse of what datagram() writes into bytes 0 and 1; needs at least two bytes.
guint16
head_length (const Datagram &d)
{
  return (guint16) (d[0] | (d[1] << 8));
}

class SonarBusEth : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    // Level 2 turns on the traces that close() collects but not the details, so tests can compare
    // the debug output exactly.
    g_setenv ("dctl_debug", "2", TRUE);
  }

  void
  TearDown () override
  {
    // Comes before the unref: if an assertion ended the test early, the read thread may still be
    // parked in the gate, where nothing else would wake it.
    gate.release ();
    // Null when the test has already called close() or never got a bus.
    if (bus != nullptr)
      g_object_unref (bus);
    g_unsetenv ("dctl_debug");
  }

  void
  open (guint bufsize, guint bufs)
  {
    bus = delka_sonar_bus_eth_new (peer.uri ().c_str (), bufsize, bufs);
    ASSERT_NE (bus, nullptr);
  }

  DelkaSonarBus *iface () { return DELKA_SONAR_BUS (bus); }

  // A null receiver also clears the callback, so packets of that type have nobody to go to.
  void
  connect (Receiver *gli, Receiver *prm, Receiver *st, Receiver *ac)
  {
    delka_sonar_bus_set_gli_callback (iface (), gli ? Receiver::callback : nullptr, gli);
    delka_sonar_bus_set_prm_callback (iface (), prm ? Receiver::callback : nullptr, prm);
    delka_sonar_bus_set_st_callback (iface (), st ? Receiver::callback : nullptr, st);
    delka_sonar_bus_set_ac_callback (iface (), ac ? Receiver::callback : nullptr, ac);
  }

  /* Releases the bus and returns its finalisation traces. */
  std::vector<std::string>
  close ()
  {
    // Drops earlier messages so that only those logged during finalisation are left. The fixture
    // must hold the last reference, or the unref would not finalise the bus.
    log.clear ();
    g_object_unref (bus);
    bus = nullptr;
    std::vector<std::string> traces;
    for (const auto &m : debug_output ())
      if (m.find ("MEMORY_SLICE") != std::string::npos || m.find ("Function Read") != std::string::npos)
        traces.push_back (m);
    return traces;
  }

  std::vector<std::string> warnings () { return log.messages ("DelkaControl", G_LOG_LEVEL_WARNING); }

  /* Traces and details only (the debug output), without the messages a
   * kernel that caps the receive buffer gives rise to. */
  std::vector<std::string>
  debug_output ()
  {
    std::vector<std::string> out;
    for (const auto &r : log.records ())
      if (r.domain == "DelkaControl" && (r.level == G_LOG_LEVEL_DEBUG || r.level == G_LOG_LEVEL_INFO))
        out.push_back (r.message);
    return out;
  }

  LogCapture        log;
  UdpPeer           peer { UdpPeer::answer_announcement () };
  // The bus is given bare pointers to these as user_data. They outlive it because TearDown() drops
  // the bus before the fixture's members are destroyed.
  Receiver          gli, prm, st, ac;
  Gate              gate;
  DelkaSonarBusEth *bus = nullptr;
};

// Pairs shares with ranges by position, so the order must be that of the bus's own traces and
// `shares` may hold at most ten entries.
std::vector<std::string>
histogram_traces (const std::vector<std::string> &shares)
{
  static const char *const ranges[] = {
    "less than 500 us", "at 500-600 us", "at 600-700 us", "at 700-800 us", "at 800-900 us",
    "at 900-1000 us", "at 1-2 ms", "at 2-4 ms", "at 4-5 ms", "at 5 and higher ms",
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < shares.size (); i++)
    out.push_back (std::string ("DelkaSonarBusEth: Function Read (speed) ") + ranges[i] + " was " + shares[i]);
  return out;
}

// Compared verbatim, spelling and double space included, so a change to the bus's message text has
// to be repeated here and in expect_all_buffers_back().
std::vector<std::string>
pool_traces (unsigned popped, unsigned pushed)
{
  return { "DelkaSonarBusEth: MEMORY_SLICE INFO: Poped to use " + std::to_string (popped),
           "DelkaSonarBusEth: MEMORY_SLICE IFNO: Pushed back  " + std::to_string (pushed) };
}

std::vector<std::string>
finalisation_traces (unsigned popped, unsigned pushed, const std::vector<std::string> &shares)
{
  auto out = pool_traces (popped, pushed);
  auto hist = histogram_traces (shares);
  out.insert (out.end (), hist.begin (), hist.end ());
  return out;
}

/* The read thread also takes a buffer each time it finds the socket
 * drained, so how many buffers went out depends on timing; every one of
 * them must have come back. */
void
expect_all_buffers_back (const std::vector<std::string> &traces)
{
  // Guards the two indexed reads below; the pool traces come ahead of the histogram.
  ASSERT_GE (traces.size (), 2u);
  const std::string popped = "DelkaSonarBusEth: MEMORY_SLICE INFO: Poped to use ";
  const std::string pushed = "DelkaSonarBusEth: MEMORY_SLICE IFNO: Pushed back  ";
  // rfind() with position 0 can match only at the start, which makes this a prefix test.
  ASSERT_EQ (traces[0].rfind (popped, 0), 0u) << traces[0];
  ASSERT_EQ (traces[1].rfind (pushed, 0), 0u) << traces[1];
  // Compares the numbers as text, whatever they are: "9" against "9" passes, "9" against "8" means
  // a buffer was not returned.
  EXPECT_EQ (traces[0].substr (popped.size ()), traces[1].substr (pushed.size ()));
}

const std::vector<std::string> NO_SHARES (10, "0.000");

} // namespace

TEST_F (SonarBusEth, UriIsCheckedBeforeAnythingIsSent)
{
  const std::string port = std::to_string (peer.port ());
  struct Case { std::string uri; std::vector<std::string> warnings; };
  const Case cases[] = {
    { "eth://127.0.0.1:" + port,          {} },
    { "ETH://127.0.0.1:" + port,          {} },
    { "eth://127.0.0.1:" + port + "/x",   {} },
    { "udp://127.0.0.1:" + port,          { "DelkaSonarBusEth: URI <udp://127.0.0.1:" + port + "> is invalid" } },
    { "eth://127.0.0.1",                  { "DelkaSonarBusEth: URI <eth://127.0.0.1> is invalid" } },
    { "eth://127.0.0.1:70000",            { "DelkaSonarBusEth: URI <eth://127.0.0.1:70000> is invalid" } },
    { "eth://127.0.0.1:123456",           { "DelkaSonarBusEth: URI <eth://127.0.0.1:123456> is invalid" } },
    { "eth://127.0.0.256:" + port,        { "DelkaSonarBusEth: The sonar IP can't be parsed",
                                            "DelkaSonarBusEth: Can't create sonar_bus" } },
  };

  // Running total over the cases, since the peer keeps what it received. Only cases that yield a
  // bus raise it.
  size_t announcements = 0;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.uri);
      log.clear ();
      DelkaSonarBusEth *b = delka_sonar_bus_eth_new (c.uri.c_str (), 64, 4);
      EXPECT_EQ (warnings (), c.warnings);
      EXPECT_EQ (b != nullptr, c.warnings.empty ());
      if (b == nullptr)
        continue;

      /* The bus reached the peer's address and port. */
      ASSERT_TRUE (peer.wait_received (++announcements));
      EXPECT_EQ (peer.received ().back (), UdpPeer::announcement (127, 0, 0, 1));
      g_autofree gchar *leading = delka_sonar_bus_eth_get_leading_ip (b);
      EXPECT_STREQ (leading, "127.0.0.1");
      g_object_unref (b);
    }
  // Still equal to the number of accepted URIs, so the rejected ones sent nothing.
  EXPECT_EQ (peer.received_count (), announcements);
}

TEST_F (SonarBusEth, SilentPeerGetsFiveAnnouncementsAndNoBus)
{
  // An empty handler leaves the announcements unanswered.
  peer.set_handler ({});
  bus = delka_sonar_bus_eth_new (peer.uri ().c_str (), 64, 4);
  EXPECT_EQ (bus, nullptr);
  EXPECT_EQ (warnings (), (std::vector<std::string> { "DelkaSonarBusEth: Can't set leading ip",
                                                      "DelkaSonarBusEth: Can't create sonar_bus" }));
  ASSERT_TRUE (peer.wait_received (5));
  // Compares the whole list, so a sixth announcement seen by now would fail as well.
  EXPECT_EQ (peer.received (), std::vector<Datagram> (5, UdpPeer::announcement (127, 0, 0, 1)));
}

TEST_F (SonarBusEth, AnnouncementAcceptsOnlyAWellFormedAnswer)
{
  /* Each announcement is answered with what must not be accepted, until the
   * third one, which gets the right answer.  The short answer follows one
   * whose bytes 4-5 are zero, so reading past it would accept it. */
  const std::vector<std::vector<Datagram>> answers = {
    { { 0x06, 0x00, 0x03, 0x10, 0x00, 0x00 }, { 0x04, 0x00, 0x02, 0x10 } },
    { { 0x06, 0x00, 0x02, 0x20, 0x00, 0x00 }, UdpPeer::answer (1, 0), UdpPeer::answer (0, 1) },
    { UdpPeer::answer (0, 0) },
  };
  // Picks the set of answers: 0 and 1 give the rounds to be refused, 2 the good one, and any
  // further announcement gets no reply. The first round varies the type byte and the length, the
  // second the version byte and the arguments of answer().
  size_t sent = 0;
  peer.set_handler ([&] (UdpPeer &p, const Datagram &) {
    if (sent < answers.size ())
      for (const auto &a : answers[sent])
        p.send (a);
    sent++;
  });

  open (64, 4);
  // The handler refers to `sent` and `answers`, which end with this test while the peer lives on
  // in the fixture.
  peer.set_handler ({});
  EXPECT_TRUE (warnings ().empty ());
  // Exactly three: accepting a bad answer would have stopped the announcements after one or two.
  EXPECT_EQ (peer.received (), std::vector<Datagram> (3, UdpPeer::announcement (127, 0, 0, 1)));
}

TEST_F (SonarBusEth, DefaultsGive2000BuffersOf5120Bytes)
{
  open (0, 0);
  guint bufs = 0, bufsize = 0;
  g_object_get (bus, "bufs", &bufs, "bufsize", &bufsize, NULL);
  EXPECT_EQ (bufs, 2000u);
  EXPECT_EQ (bufsize, 5120u);
  // With no datagrams sent after opening, both counts equal the pool size, so the traces can be
  // compared exactly.
  EXPECT_EQ (close (), finalisation_traces (2000, 2000, NO_SHARES));
}

TEST_F (SonarBusEth, DispatchesByPacketType)
{
  open (2048, 8);
  // The parameter receiver is left out on purpose and connected further down.
  connect (&gli, nullptr, &st, &ac);
  EXPECT_EQ (threads_named ("dctl-eth-read", 1), 1u);

  /* Given back at once: no parameter receiver yet, an unknown type, and a
   * datagram too short to carry the head. */
  ASSERT_TRUE (peer.send (datagram (4, 0x10, 20)));
  ASSERT_TRUE (peer.send (datagram (7, 0x10, 20)));
  ASSERT_TRUE (peer.send (Datagram { 0x03, 0x00, 0x03 }));

  // Version 0x30, because the bus rewrites bytes 0-1 of data packets in other versions and the
  // byte-for-byte comparison below would fail.
  const Datagram data = datagram (0, 0x30, 600);
  const Datagram answer = datagram (2, 0x10, 12);
  const Datagram state = datagram (3, 0x10, 40);
  const Datagram param = datagram (4, 0x10, 90);
  ASSERT_TRUE (peer.send (data));
  ASSERT_TRUE (peer.send (answer));
  ASSERT_TRUE (peer.send (state));
  // Also ensures that the three unwanted datagrams sent earlier have been dealt with before the
  // parameter receiver is connected; otherwise it could be handed the first of them.
  ASSERT_TRUE (ac.wait (1) && st.wait (1) && gli.wait (1));

  EXPECT_EQ (delka_sonar_bus_set_prm_callback (iface (), Receiver::callback, &prm), 0);
  ASSERT_TRUE (peer.send (param));
  ASSERT_TRUE (prm.wait (1));

  struct Expect { Receiver *receiver; const Datagram *bytes; };
  for (const Expect &e : { Expect { &gli, &data }, Expect { &ac, &answer },
                           Expect { &st, &state }, Expect { &prm, &param } })
    {
      // Exactly one each, so nothing was delivered to a second receiver or twice.
      ASSERT_EQ (e.receiver->count (), 1u);
      EXPECT_EQ (e.receiver->at (0).bytes, *e.bytes);
      EXPECT_EQ (e.receiver->at (0).length, e.bytes->size ());
      EXPECT_EQ (e.receiver->bus, iface ());
    }

  expect_all_buffers_back (close ());
  EXPECT_TRUE (warnings ().empty ());
  // The read thread must end with the bus.
  EXPECT_EQ (threads_named ("dctl-eth-read", 0), 0u);
}

TEST_F (SonarBusEth, DataLengthIsRewrittenUnlessVersion30)
{
  open (1024, 8);
  connect (&gli, nullptr, nullptr, nullptr);

  // `size` and `head` are what is sent; `delivered` and `head_after` are what the receiver should
  // see. For version 0x10 with 1200 bytes and a 1024-byte buffer, 1024 bytes arrive and the head
  // is rewritten to 1024, so bytes 0-1 are 0x00 and 0x04.
  struct Case { guint8 version; size_t size; guint16 head; size_t delivered; guint16 head_after; };
  const Case cases[] = {
    { 0x10, 1000, 0xffff, 1000, 1000 },
    { 0x20, 1000, 0x0001, 1000, 1000 },
    { 0x30, 1000, 0x1234, 1000, 0x1234 },
    { 0x10, 1200, 0xffff, 1024, 1024 },   /* cut to bufsize by the receive */
    { 0x30, 1200, 0x0002, 1024, 0x0002 },
  };
  for (size_t i = 0; i < G_N_ELEMENTS (cases); i++)
    {
      const Case &c = cases[i];
      SCOPED_TRACE (i);
      Datagram sent = datagram (0, c.version, c.size, c.head);
      ASSERT_TRUE (peer.send (sent));
      ASSERT_TRUE (gli.wait (i + 1));
      Receiver::Item got = gli.at (i);
      EXPECT_EQ (got.length, c.delivered);
      ASSERT_EQ (got.bytes.size (), c.delivered);
      EXPECT_EQ (head_length (got.bytes), c.head_after);
      // Skips the length field, checked above. The range is that of the received bytes, so for a
      // cut datagram the tail of `sent` is not looked at.
      EXPECT_TRUE (std::equal (got.bytes.begin () + 2, got.bytes.end (), sent.begin () + 2));
    }
}

TEST_F (SonarBusEth, EmptyPoolStillDeliversAnswersAndDropsData)
{
  open (256, 2);
  gli.keep = true;
  connect (&gli, nullptr, &st, &ac);

  /* Two data datagrams take the whole pool. */
  ASSERT_TRUE (peer.send (datagram (0, 0x10, 100)));
  ASSERT_TRUE (peer.send (datagram (0, 0x10, 100)));
  ASSERT_TRUE (gli.wait (2));

  /* Overflows 1 and 2: the data datagram is dropped, the answer comes from
   * the spare buffer, which the receiver gives back at once. */
  const Datagram answer = datagram (2, 0x10, 30);
  ASSERT_TRUE (peer.send (datagram (0, 0x10, 100)));
  ASSERT_TRUE (peer.send (answer));
  ASSERT_TRUE (ac.wait (1));
  EXPECT_EQ (ac.at (0).bytes, answer);

  /* Overflows 3 to 40.  The spare was freed, not added to the pool, so the
   * data datagram in front finds the pool still empty and is dropped. */
  ASSERT_TRUE (peer.send (datagram (0, 0x10, 100)));
  // Takes the overflow count from 3 to 40, so the warning given at every 20th comes twice.
  for (int i = 0; i < 37; i++)
    ASSERT_TRUE (peer.send (datagram (3, 0x10, 40)));
  ASSERT_TRUE (st.wait (37));
  // Checked after the 37th state packet has arrived, by which time both extra data datagrams ahead
  // of it have been dropped.
  EXPECT_EQ (gli.count (), 2u);
  EXPECT_EQ (warnings (), (std::vector<std::string> { "DelkaSonarBusEth: Receive Data Overflow 20 times!",
                                                      "DelkaSonarBusEth: Receive Data Overflow 40 times!" }));

  // Has to precede close(), or the two kept buffers would be missing from the pushed count.
  gli.give_back_all ();
  expect_all_buffers_back (close ());
}

TEST_F (SonarBusEth, HistogramCountsIntervalsBetweenDeliveredData)
{
  open (256, 8);
  connect (&gli, nullptr, nullptr, nullptr);

  /* The first datagram starts the histogram: an interval of 0.  The next
   * one is sent at least 6 ms after the first was delivered. */
  ASSERT_TRUE (peer.send (datagram (0, 0x10, 100)));
  ASSERT_TRUE (gli.wait (1));
  // Same monotonic clock as the callback's. 6000 us lies beyond the 5 ms bound of the last range,
  // so a slow machine can only lengthen the interval within that range.
  const gint64 next = gli.at (0).time + 6000;
  while (g_get_monotonic_time () < next)
    g_usleep (1000);
  ASSERT_TRUE (peer.send (datagram (0, 0x10, 100)));
  ASSERT_TRUE (gli.wait (2));

  std::vector<std::string> shares = NO_SHARES;
  // Two deliveries, one in the first range and one in the last: 1 / 2 = 0.500 each.
  shares.front () = shares.back () = "0.500";
  auto traces = close ();
  expect_all_buffers_back (traces);
  // Removes the two pool traces, whose numbers depend on timing, and leaves the ten histogram
  // lines.
  traces.erase (traces.begin (), traces.begin () + 2);
  EXPECT_EQ (traces, histogram_traces (shares));

  /* No data delivered at all: every share is 0. */
  open (256, 8);
  EXPECT_EQ (close (), finalisation_traces (8, 8, NO_SHARES));
}

TEST_F (SonarBusEth, SendCommandSurvivesRefusedConnection)
{
  open (256, 8);
  // The announcement is the first datagram the peer counts, so the command below is the second.
  ASSERT_TRUE (peer.wait_received (1));

  const Datagram command = { 0x01, 0x10, 0x05, 0x2a, 0x11, 0x22 };
  log.clear ();
  EXPECT_EQ (delka_sonar_bus_send_command (iface (), command.data (), command.size ()), 6);
  ASSERT_TRUE (peer.wait_received (2));
  EXPECT_EQ (peer.received ().back (), command);
  auto traces = debug_output ();
  ASSERT_EQ (traces.size (), 1u);
  // The trace shows the command's 0x2a in hex and its 0x05 as a number; the time varies, so only
  // its digits are matched.
  EXPECT_TRUE (g_regex_match_simple ("^DelkaSonarBusEth: Command 2a sended number 5 t: [0-9]+$",
                                     traces[0].c_str (), (GRegexCompileFlags) 0, (GRegexMatchFlags) 0))
    << traces[0];

  /* With the peer gone its host answers with an ICMP error, which the
   * socket reports on its next call.  The read thread is held in a
   * receiver meanwhile, so that the next send meets the error: that
   * command must not be lost. */
  delka_sonar_bus_set_st_callback (iface (), Gate::callback, &gate);
  ASSERT_TRUE (peer.send (datagram (3, 0x10, 40)));
  // Closing the peer before the thread is inside the gate would let the read thread pick up the
  // error instead of the next send.
  ASSERT_TRUE (gate.wait_entered ());
  peer.close ();
  // This send itself succeeds and provokes the error; its datagram reaches nobody.
  EXPECT_EQ (delka_sonar_bus_send_command (iface (), command.data (), command.size ()), 6);
  peer.reopen ();
  EXPECT_EQ (delka_sonar_bus_send_command (iface (), command.data (), command.size ()), 6);
  // Three, not four: the announcement, the first command and the one sent after reopening. The
  // command sent to the closed peer is not among them.
  ASSERT_TRUE (peer.wait_received (3));
  EXPECT_EQ (peer.received ().back (), command);
  gate.release ();

  /* Now the read thread meets the error: nothing received, and what comes
   * next is delivered. */
  delka_sonar_bus_set_st_callback (iface (), Receiver::callback, &st);
  peer.close ();
  EXPECT_EQ (delka_sonar_bus_send_command (iface (), command.data (), command.size ()), 6);
  peer.reopen ();
  ASSERT_TRUE (peer.send (datagram (3, 0x10, 40)));
  ASSERT_TRUE (st.wait (1));
  EXPECT_TRUE (log.messages ("DelkaControl", G_LOG_LEVEL_MESSAGE).empty ());
}

TEST_F (SonarBusEth, DebugLevelSelectsTracesAndDetails)
{
  struct Case { const char *value; bool trace; bool detail; };
  const Case cases[] = {
    { nullptr, false, false },
    { "1",     false, false },
    { "2",     true,  false },
    { "3",     true,  true  },
  };
  // The variable is set before open(), since the messages logged while opening are checked too.
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.value ? c.value : "(unset)");
      if (c.value != nullptr)
        g_setenv ("dctl_debug", c.value, TRUE);
      else
        g_unsetenv ("dctl_debug");
      log.clear ();
      open (64, 4);
      // The port the peer saw the announcement come from, converted from network byte order.
      const std::string bus_port = std::to_string (ntohs (peer.remote ().sin_port));
      const std::vector<std::string> details = {
        "DelkaSonarBusEth: Local address is set to 127.0.0.1",
        "DelkaSonarBusEth: Local port is set to " + bus_port,
      };
      auto opening = debug_output ();
      // Level 3 gives 2 details and 1 trace, level 2 the trace alone, lower levels nothing. The
      // details come first, so the trace is the last entry.
      ASSERT_EQ (opening.size (), (c.detail ? 2u : 0u) + (c.trace ? 1u : 0u));
      if (c.detail)
        {
          EXPECT_EQ (std::vector<std::string> (opening.begin (), opening.begin () + 2), details);
        }
      if (c.trace)
        {
          EXPECT_EQ (opening.back ().rfind ("DelkaSonarBusEth: Command 71 sended number 0 t: ", 0), 0u);
        }

      // 2 pool traces and 10 histogram lines.
      EXPECT_EQ (close ().size (), c.trace ? 12u : 0u);
      // close() emptied the log first, so equal counts mean that finalisation logs nothing beyond
      // the traces it returned.
      EXPECT_EQ (debug_output ().size (), c.trace ? 12u : 0u);
    }
}

/* A bus type whose implementation fills no slot. */
typedef struct
{
  // GObject needs the parent structure as the first member, here and in the class structure.
  GObject parent_instance;
} EmptySlotBus;

typedef struct
{
  GObjectClass parent_class;
} EmptySlotBusClass;

static void empty_slot_bus_iface_init (DelkaSonarBusInterface *) {}
static void empty_slot_bus_init (EmptySlotBus *) {}
static void empty_slot_bus_class_init (EmptySlotBusClass *) {}

// Generates empty_slot_bus_get_type() and expects the init functions under exactly these names.
G_DEFINE_TYPE_WITH_CODE (EmptySlotBus, empty_slot_bus, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (DELKA_TYPE_SONAR_BUS, empty_slot_bus_iface_init))

TEST (SonarBus, WrappersGiveMinusOneForAnEmptySlotOrAnotherObject)
{
  g_autoptr (GObject) empty = G_OBJECT (g_object_new (empty_slot_bus_get_type (), NULL));
  g_autoptr (GObject) other = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  guint8 byte = 0;

  auto calls = [&] (gpointer object) {
    // A plain cast, because the checked macro would log a complaint of its own for an object that
    // lacks the interface.
    DelkaSonarBus *bus = (DelkaSonarBus *) object;
    // A braced list is evaluated from left to right, so the criticals are logged in the order the
    // last comparison expects.
    return std::vector<gint32> {
      delka_sonar_bus_set_gli_callback (bus, nullptr, nullptr),
      delka_sonar_bus_set_prm_callback (bus, nullptr, nullptr),
      delka_sonar_bus_set_st_callback (bus, nullptr, nullptr),
      delka_sonar_bus_set_ac_callback (bus, nullptr, nullptr),
      delka_sonar_bus_send_command (bus, &byte, 1),
      delka_sonar_bus_free_buffer (bus, &byte),
    };
  };

  LogCapture log;
  // An empty slot is answered quietly; only an object of the wrong type logs.
  EXPECT_EQ (calls (empty), std::vector<gint32> (6, -1));
  EXPECT_TRUE (log.messages ().empty ());

  /* The test runner makes criticals fatal; these six are expected. */
  GLogLevelFlags fatal = g_log_set_always_fatal (G_LOG_LEVEL_ERROR);
  EXPECT_EQ (calls (other), std::vector<gint32> (6, -1));
  // Puts the former mask back so that criticals are fatal again for the tests that follow.
  g_log_set_always_fatal (fatal);
  /* Each warning names the public function, as a C build would. */
  const std::string check = ": assertion 'DELKA_IS_SONAR_BUS (bus)' failed";
  EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_CRITICAL),
             (std::vector<std::string> {
               "delka_sonar_bus_set_gli_callback" + check, "delka_sonar_bus_set_prm_callback" + check,
               "delka_sonar_bus_set_st_callback" + check, "delka_sonar_bus_set_ac_callback" + check,
               "delka_sonar_bus_send_command" + check, "delka_sonar_bus_free_buffer" + check }));
}
