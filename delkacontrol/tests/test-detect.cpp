/*
 * Runs the network detector against UDP peers and emulators on loopback addresses and checks what
 * it signals, what it sends and how it ends. A Scan is connected to a detector before the start
 * and collects the signals on the scan thread, while the test thread blocks on its condition
 * variable. Once the end or the disposal has been seen, the results are compared. Two peers on
 * different loopback addresses must share one port, because a scan takes a single port for its
 * whole range.
 */
#include <gtest/gtest.h>

#include "delka-debug.h"
#include "delka-detect.h"
#include "emulator-fixture.h"
#include "log-capture.h"
#include "loopback-udp.h"
#include "udp-peer.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <set>

using delka_test::Bytes;
using testing_support::UdpPeer;
using testing_support::LogCapture;

namespace {

// The answer that counts as a sonar. The rejected ones in SmallRangeAndAnswerRules are variants of
// it: 0x03 as third byte is a wrong type, 0x01 as sixth byte is a refusal, and five bytes are too
// short.
const Bytes SONAR_ANSWER = { 0x00, 0x00, 0x02, 0x10, 0x00, 0x00, 0x00, 0x00 };

/* Everything a detector emits, gathered from its scan thread. */
struct Scan
{
  std::mutex              lock;
  std::condition_variable cond;
  std::vector<std::string> found;
  std::vector<gint>       progress;
  int                     ends = 0;
  bool                    on_caller_thread = false;
  // Taken when the Scan is built, so it has to be built on the thread that later starts the
  // detector.
  GThread                *caller = g_thread_self ();
  // The two handler switches are read without the lock, so set them before the scan starts.
  bool                    stop_in_handler = false;
  bool                    unref_in_handler = false;
  bool                    disposed = false;

  static void
  on_found (DelkaDetect *, const gchar *address, gpointer data)
  {
    Scan *scan = (Scan *) data;
    std::lock_guard<std::mutex> guard (scan->lock);
    scan->found.push_back (address);
  }

  static void
  on_state (DelkaDetect *detect, gint percent, gpointer data)
  {
    Scan *scan = (Scan *) data;
    {
      std::lock_guard<std::mutex> guard (scan->lock);
      scan->progress.push_back (percent);
      // Once true it stays true, so a single signal on the wrong thread is enough to fail the
      // check.
      scan->on_caller_thread |= g_thread_self () == scan->caller;
    }
    // The lock is released before calling into the detector, because on_end and on_disposed take
    // the same mutex and it is not recursive.
    if (scan->stop_in_handler)
      delka_detect_eth_stop (detect);
    // Equality, not "at least", so the reference is dropped only once, at the third progress
    // signal.
    if (scan->unref_in_handler && scan->progress.size () == 3)
      g_object_unref (detect);
  }

  // Weak reference callback. The object is already being disposed of, so its pointer is left
  // unused.
  static void
  on_disposed (gpointer data, GObject *)
  {
    Scan *scan = (Scan *) data;
    std::lock_guard<std::mutex> guard (scan->lock);
    scan->disposed = true;
    scan->cond.notify_all ();
  }

  static void
  on_end (DelkaDetect *, gpointer data)
  {
    Scan *scan = (Scan *) data;
    std::lock_guard<std::mutex> guard (scan->lock);
    scan->ends++;
    scan->cond.notify_all ();
  }

  // Call this before the start, or early signals are lost. The detector gets a bare pointer, so
  // the Scan must live until the last signal.
  void
  connect (DelkaDetect *detect)
  {
    g_signal_connect (detect, "sonar-found", G_CALLBACK (on_found), this);
    g_signal_connect (detect, "sonar-find-state", G_CALLBACK (on_state), this);
    g_signal_connect (detect, "sonar-find-end", G_CALLBACK (on_end), this);
  }

  // Returns false on timeout. The predicate also covers an end that came before the wait began,
  // whose notification would otherwise be missed.
  bool
  wait_end (int seconds = 10)
  {
    std::unique_lock<std::mutex> guard (lock);
    return cond.wait_for (guard, std::chrono::seconds (seconds), [this] { return ends > 0; });
  }
};

/* Two answering peers on one port: 127.0.0.1 and 127.0.0.2. */
struct TwoPeers
{
  // The second peer stays null when all 20 attempts fail, so tests check it before use.
  std::unique_ptr<UdpPeer> first, second;

  TwoPeers ()
  {
    for (int attempt = 0; attempt < 20 && second == nullptr; attempt++)
      {
        first = std::make_unique<UdpPeer> (UdpPeer::answer_every (SONAR_ANSWER), "127.0.0.1");
        auto other = std::make_unique<UdpPeer> (UdpPeer::answer_every (SONAR_ANSWER), "127.0.0.2", first->port ());
        if (other->bound ())
          second = std::move (other);
      }
  }

  guint16 port () const { return first->port (); }
};

struct DetectDeleter
{
  void operator() (DelkaDetect *d) const { g_object_unref (d); }
};
using DetectPtr = std::unique_ptr<DelkaDetect, DetectDeleter>;

} // namespace

TEST (Detect, ScansSubnetAndFindsBothPeers)
{
  TwoPeers peers;
  ASSERT_NE (peers.second, nullptr);
  DetectPtr detect (delka_detect_new ());
  Scan scan;
  scan.connect (detect.get ());

  // At up to 5 ms for each address, the default wait, 254 addresses take about 1.3 s, well inside
  // the 10 s of wait_end.
  ASSERT_TRUE (delka_detect_eth_start (detect.get (), "127.0.0.0/24", peers.port ()));
  ASSERT_TRUE (scan.wait_end ());

  std::string port = std::to_string (peers.port ());
  std::set<std::string> found (scan.found.begin (), scan.found.end ());
  EXPECT_EQ (found, (std::set<std::string>{ "127.0.0.1:" + port, "127.0.0.2:" + port }));
  // The set above would hide a peer reported twice; the plain count does not.
  EXPECT_EQ (scan.found.size (), 2u);

  /* 254 hosts, rising progress ending at 100, one end, all on the scan thread. */
  ASSERT_EQ (scan.progress.size (), 254u);
  EXPECT_TRUE (std::is_sorted (scan.progress.begin (), scan.progress.end ()));
  // Progress counts the addresses done: 1 of 254 is 0 in whole percent, 254 of 254 is 100.
  EXPECT_EQ (scan.progress.front (), 0);
  EXPECT_EQ (scan.progress.back (), 100);
  EXPECT_EQ (scan.ends, 1);
  EXPECT_FALSE (scan.on_caller_thread);
  EXPECT_EQ (delka_detect_state (detect.get ()), 100);

  /* Every probe carries the same bytes: the scan text's address, reversed. */
  const Bytes probe = { 0x01, 0x10, 0x00, 0x71, 0x00, 0x00, 0x00, 0x7F };
  // One element means one probe for each host, with no repeats.
  EXPECT_EQ (peers.first->received (), std::vector<Bytes>{ probe });
  EXPECT_EQ (peers.second->received (), std::vector<Bytes>{ probe });

  // Stopping a scan that has already ended still succeeds, and it takes the state from 100 back to
  // 0.
  EXPECT_TRUE (delka_detect_eth_stop (detect.get ()));
  EXPECT_EQ (delka_detect_state (detect.get ()), 0);
}

TEST (Detect, FindsEmulators)
{
  delka_test::DummyPtr first = delka_test::make_emulator (delka_test::test_passport (), 1);
  ASSERT_NE (first, nullptr);
  std::string port = std::to_string (delka_test::emulator_port (first.get ()));
  delka_test::DummyPtr second =
    delka_test::make_emulator (delka_test::test_passport (), 1, ("127.0.0.2:" + port).c_str ());
  ASSERT_NE (second, nullptr);

  DetectPtr detect (delka_detect_new ());
  delka_detect_set_wait_answer (detect.get (), 0.5); /* both answer */
  Scan scan;
  scan.connect (detect.get ());
  ASSERT_TRUE (delka_detect_eth_start (detect.get (), "127.0.0.1/30", std::stoi (port)));
  ASSERT_TRUE (scan.wait_end ());
  // Compared as a vector, so the order counts too: the lower address is reported first.
  EXPECT_EQ (scan.found, (std::vector<std::string>{ "127.0.0.1:" + port, "127.0.0.2:" + port }));
}

TEST (Detect, SmallRangeAndAnswerRules)
{
  TwoPeers peers;
  ASSERT_NE (peers.second, nullptr);

  /* 127.0.0.1/30 covers the hosts .1 and .2 only. */
  {
    DetectPtr detect (delka_detect_new ());
    /* Both hosts answer: a wait that a loaded machine's late answer
     * still meets costs nothing here. */
    delka_detect_set_wait_answer (detect.get (), 0.5);
    Scan scan;
    scan.connect (detect.get ());
    ASSERT_TRUE (delka_detect_eth_start (detect.get (), "127.0.0.1/30", peers.port ()));
    ASSERT_TRUE (scan.wait_end ());
    // Two hosts, so 1 of 2 gives 50 and 2 of 2 gives 100.
    EXPECT_EQ (scan.progress, (std::vector<gint>{ 50, 100 }));
    EXPECT_EQ (scan.found.size (), 2u);
    const Bytes probe = { 0x01, 0x10, 0x00, 0x71, 0x01, 0x00, 0x00, 0x7F };
    EXPECT_EQ (peers.first->received (), std::vector<Bytes>{ probe });
  }

  /* Answers that do not count: a refusal, a wrong packet type, too short. */
  const Bytes not_sonar[] = {
    { 0x00, 0x00, 0x02, 0x10, 0x00, 0x01, 0x00, 0x00 },
    { 0x00, 0x00, 0x03, 0x10, 0x00, 0x00, 0x00, 0x00 },
    { 0x00, 0x00, 0x02, 0x10, 0x00 },
  };
  for (const Bytes &answer : not_sonar)
    {
      UdpPeer peer (UdpPeer::answer_every (answer), "127.0.0.1");
      DetectPtr detect (delka_detect_new ());
      Scan scan;
      scan.connect (detect.get ());
      ASSERT_TRUE (delka_detect_eth_start (detect.get (), "127.0.0.1/30", peer.port ()));
      ASSERT_TRUE (scan.wait_end ());
      EXPECT_TRUE (scan.found.empty ());
      // The probe did arrive, so nothing was found because of the answer and not because the peer
      // was missed.
      EXPECT_EQ (peer.received ().size (), 1u);
    }
}

TEST (Detect, MalformedTextsEndWithWarning)
{
  struct Case { const char *text; const char *warning; };
  // A mask of n bits leaves 2^(32-n) - 2 hosts: 2 for /30 but 0 for /31, hence no range.
  const Case cases[] = {
    { "127.0.0.0",        "DelkaDetect: subnet mask not found. <127.0.0.0>" },
    { "127.0.0.0/",       "DelkaDetect: subnet mask not found. <127.0.0.0/>" },
    { "127.0.0.0/2x",     "DelkaDetect: subnet mask not found. <127.0.0.0/2x>" },
    { "127.0.0.0/33",     "DelkaDetect: subnet mask greater than 32. <127.0.0.0/33>" },
    { "127.0.0.0/0",      "DelkaDetect: subnet mask gives no host range. <127.0.0.0/0>" },
    { "127.0.0.0/31",     "DelkaDetect: subnet mask gives no host range. <127.0.0.0/31>" },
    { "127.0.0.0/32",     "DelkaDetect: subnet mask gives no host range. <127.0.0.0/32>" },
    { "127.0.0/24",       "DelkaDetect: invalid IP <127.0.0/24>" },
    { "127.0.0.0.1/24",   "DelkaDetect: invalid IP <127.0.0.0.1/24>" },
    { "127.0.0.256/24",   "DelkaDetect: invalid IP <127.0.0.256/24>" },
    { "127..0.0/24",      "DelkaDetect: invalid IP <127..0.0/24>" },
    { "127.a.0.0/24",     "DelkaDetect: invalid IP <127.a.0.0/24>" },
    { "127.0.0.0x/24",    "DelkaDetect: invalid IP <127.0.0.0x/24>" },
  };

  for (const Case &c : cases)
    {
      DetectPtr detect (delka_detect_new ());
      Scan scan;
      scan.connect (detect.get ());
      // In place before the start, since the warning can come as soon as the scan runs.
      LogCapture log;
      // A malformed text does not fail the start. It shows as one warning and an end signal, with
      // no address scanned.
      ASSERT_TRUE (delka_detect_eth_start (detect.get (), c.text, 4444)) << c.text;
      ASSERT_TRUE (scan.wait_end ()) << c.text;
      EXPECT_EQ (log.messages ("DelkaControl", G_LOG_LEVEL_WARNING), std::vector<std::string>{ c.warning });
      EXPECT_TRUE (scan.progress.empty ()) << c.text;
      EXPECT_TRUE (scan.found.empty ()) << c.text;
    }

  DetectPtr detect (delka_detect_new ());
  LogCapture log;
  // A missing text, by contrast, is refused by the start itself.
  EXPECT_FALSE (delka_detect_eth_start (detect.get (), NULL, 4444));
  EXPECT_EQ (log.messages ("DelkaControl", G_LOG_LEVEL_WARNING),
             std::vector<std::string>{ "DelkaDetect: ip and subnet not specified. (192.168.1.0/24)" });
}

TEST (Detect, StopEndsScanAndStillSignalsEnd)
{
  /* From within a handler on the scan thread: no deadlock, the scan ends
   * after the current address. */
  {
    DetectPtr detect (delka_detect_new ());
    Scan scan;
    scan.stop_in_handler = true;
    scan.connect (detect.get ());
    // Holds the port without ever answering, so nothing else can answer there.
    delka_test::UdpSocket silent ("127.0.0.1", 0);
    ASSERT_TRUE (delka_detect_eth_start (detect.get (), "127.0.0.0/24", silent.port ()));
    ASSERT_TRUE (scan.wait_end ());
    EXPECT_EQ (scan.progress.size (), 1u);
    EXPECT_EQ (scan.ends, 1);
  }

  /* From the caller's thread while the scan waits for answers. */
  {
    DetectPtr detect (delka_detect_new ());
    // At 50 ms for each address the full range would take about 12.7 s, so the stop comes long
    // before its end.
    delka_detect_set_wait_answer (detect.get (), 0.05);
    Scan scan;
    scan.connect (detect.get ());
    delka_test::UdpSocket silent ("127.0.0.1", 0);
    ASSERT_TRUE (delka_detect_eth_start (detect.get (), "127.0.0.0/24", silent.port ()));
    EXPECT_TRUE (delka_detect_eth_stop (detect.get ()));
    // Read with no wait_end before it: stop returns only after the end signal has been sent.
    EXPECT_EQ (scan.ends, 1);
    EXPECT_LT (scan.progress.size (), 254u);
  }
}

TEST (Detect, LastReferenceDroppedInHandler)
{
  /* The detector goes away on its own scan thread: the scan ends there
   * without touching it again, and no end signal follows. */
  delka_test::UdpSocket silent ("127.0.0.1", 0);
  // A plain pointer, because the handler drops the only reference and a DetectPtr would drop it
  // again.
  DelkaDetect *detect = delka_detect_new ();
  Scan scan;
  scan.unref_in_handler = true;
  scan.connect (detect);
  // With no end signal to wait for, disposal is what wakes the test.
  g_object_weak_ref (G_OBJECT (detect), Scan::on_disposed, &scan);
  ASSERT_TRUE (delka_detect_eth_start (detect, "127.0.0.0/24", silent.port ()));

  std::unique_lock<std::mutex> guard (scan.lock);
  ASSERT_TRUE (scan.cond.wait_for (guard, std::chrono::seconds (10), [&scan] { return scan.disposed; }));
  EXPECT_EQ (scan.progress.size (), 3u);
  EXPECT_EQ (scan.ends, 0);
}

TEST (Detect, WaitAnswer)
{
  DetectPtr detect (delka_detect_new ());
  EXPECT_EQ (delka_detect_get_wait_answer (detect.get ()), 5);

  // Set in seconds but read in milliseconds: 0.25 becomes 250.
  delka_detect_set_wait_answer (detect.get (), 0.25);
  EXPECT_EQ (delka_detect_get_wait_answer (detect.get ()), 250);

  // The message about the minimum needs a raised debug level, and the variable takes effect
  // through the init call.
  g_setenv ("dctl_debug", "2", TRUE);
  delka_debug_init ();
  {
    LogCapture log;
    // 4.9 ms is just under the minimum of 5 ms.
    delka_detect_set_wait_answer (detect.get (), 0.0049);
    EXPECT_EQ (delka_detect_get_wait_answer (detect.get ()), 5);
    EXPECT_TRUE (log.contains ("DelkaDetect: Wait time is set to minimum - 5 ms."));
  }
  // The level belongs to the whole process, so it is put back for the tests that follow.
  g_unsetenv ("dctl_debug");
  delka_debug_init ();

  // The property takes milliseconds, unlike the setter.
  DetectPtr slow (DELKA_DETECT (g_object_new (DELKA_TYPE_DETECT, "wait-ms", 40, NULL)));
  EXPECT_EQ (delka_detect_get_wait_answer (slow.get ()), 40);
}
