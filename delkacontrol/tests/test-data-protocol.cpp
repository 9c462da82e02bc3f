/*
 * Tests a protocol layer that turns register and memory calls into command datagrams and matches
 * the answers to them by a one-byte counter. Most tests run on an in-process bus: a replaceable
 * script receives each sent packet and returns the answers, while the fixture records packets,
 * progress values and buffer returns. The loopback tests run the same protocol over real UDP
 * against a scripted peer. A test sets its script, calls the protocol, then compares the exact
 * bytes, counts, timings and log messages. Counters run on through a test, so expected packets
 * depend on how many commands went before.
 */
#include <gtest/gtest.h>

#include "delka-data-protocol.h"
#include "delka-debug.h"
#include "delka-ep.h"
#include "delka-sonar-bus-eth.h"
#include "in-process-bus.h"
#include "log-capture.h"
#include "udp-peer.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

using testing_support::answer_to;
using testing_support::LogCapture;
using testing_support::Packet;

namespace {

struct ProtocolFixture : ::testing::Test
{
  TestSonarBus *bus = nullptr;
  DelkaDataProtocol *protocol = nullptr;
  std::vector<guint> progress;

  // The state belongs to the bus, so this reference is valid only between SetUp and the release of
  // the bus in TearDown.
  testing_support::InProcessBusState &state () { return *bus->state; }

  void SetUp () override
  {
    /* Level 1: no trace file, whatever a test before has set. */
    g_unsetenv ("dctl_debug");
    // The environment is changed first because the debug level is taken from it here; setting the
    // variable afterwards would leave the level of an earlier test in force.
    delka_debug_init ();
    bus = (TestSonarBus *) g_object_new (TEST_TYPE_SONAR_BUS, NULL);
    // The script is in place before the protocol exists, so the first command already finds an
    // answer.
    answer_all ();
    protocol = delka_data_protocol_new (DELKA_SONAR_BUS (bus));
    ASSERT_NE (protocol, nullptr);
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast;
    // this works only while the lambda captures nothing. The fixture therefore travels as the user
    // data, and it outlives the protocol that emits the signal.
    g_signal_connect (protocol, "progress", G_CALLBACK (+[] (DelkaDataProtocol *, guint percent, gpointer self) {
                        ((ProtocolFixture *) self)->progress.push_back (percent);
                      }), this);
  }

  void TearDown () override
  {
    // The protocol is released before the counts are checked, so that answers still queued in it
    // can come back. The bus must wait until after the checks, because state () reads through it.
    g_clear_object (&protocol);
    /* Every buffer handed to the protocol came back exactly once. */
    EXPECT_TRUE (state ().outstanding.empty ());
    EXPECT_EQ (state ().freed_twice, 0u);
    g_clear_object (&bus);
  }

  /* Success answers; reads get `read_data` (register reads: 4 bytes). */
  void answer_all (Packet register_word = { 0x78, 0x56, 0x34, 0x12 })
  {
    // The word is captured by value because the script runs long after this call has returned.
    state ().script = [register_word] (const Packet &c) -> std::vector<Packet> {
      if (c[3] == 0x02)
        return { answer_to (c, 0, register_word) };
      if (c[3] == 0x8A || c[3] == 0x8C || c[3] == 0x8E)
        {
          // A memory read carries its length as 16 bits at offset 4 and its address as 32 bits at
          // offset 6, both little-endian. Each answered byte is the low byte of its own address,
          // so a piece stored at a wrong offset can be noticed: address 0x100002 gives 0x02.
          guint16 n = delka_le_get_u16 (c.data (), 4);
          Packet data (n);
          for (guint16 i = 0; i < n; i++)
            data[i] = (guint8) (delka_le_get_u32 (c.data (), 6) + i);
          return { answer_to (c, 0, data) };
        }
      return { answer_to (c) };
    };
  }

  // Returns a copy, so a result is a snapshot and later commands do not change it. Pointers taken
  // from a temporary result hold only until the end of that expression.
  std::vector<Packet> sent () { return state ().sent; }
};

} // namespace

TEST_F (ProtocolFixture, CommandsCarryCountersThatWrap)
{
  ASSERT_TRUE (delka_data_protocol_control (protocol, 1, 1, 0, 3));
  // The third argument goes out as its low byte: 0x1FF is sent as 0xFF, with no carry into the
  // neighbouring bytes.
  ASSERT_TRUE (delka_data_protocol_control (protocol, 0, 1, 0x1FF, 0));
  ASSERT_TRUE (delka_data_protocol_write_rtu_reset (protocol));
  ASSERT_TRUE (delka_data_protocol_write_rtu_off (protocol));
  ASSERT_TRUE (delka_data_protocol_write_test_exch (protocol, 0x1234, 0xABCD));
  EXPECT_EQ (sent (), (std::vector<Packet> {
    { 0x01, 0x10, 0, 0x77, 0x13, 0x00, 0x00, 0x80 },
    { 0x01, 0x10, 1, 0x77, 0x10, 0xFF, 0x00, 0x00 },
    { 0x01, 0x10, 2, 0x73 },
    { 0x01, 0x10, 3, 0x75 },
    { 0x01, 0x10, 4, 0xD1, 0x34, 0x12, 0xCD, 0xAB },
  }));
  // Five commands have used counters 0 to 4. The loop adds 253 more, 258 in all, so index 255 has
  // counter 255 and indexes 256 and 257 have wrapped to 0 and 1.
  for (int i = 5; i < 258; i++)
    ASSERT_TRUE (delka_data_protocol_write_rtu_reset (protocol));
  EXPECT_EQ (sent ()[255][2], 255);
  EXPECT_EQ (sent ()[256][2], 0);
  EXPECT_EQ (sent ()[257][2], 1);

  // For the three calls below only the results are checked; what they log is captured but not
  // compared.
  LogCapture log;
  EXPECT_FALSE (delka_data_protocol_read_rtu_prm (protocol));
  EXPECT_FALSE (delka_data_protocol_write_rtu_prm (protocol));
  EXPECT_EQ (delka_data_protocol_new (NULL), nullptr);
}

TEST_F (ProtocolFixture, VersionReadSkipsTheAnnouncementAnswer)
{
  /* The bus's announcement (counter 0, no data) is still queued when the
   * first command, also counter 0, goes out. */
  state ().deliver (DELKA_SONAR_BUS (bus), { 0, 0, 2, 0x10, 0, 0, 0, 0 });
  LogCapture log;
  // The bytes 78 56 34 12 are little-endian and give 0x12345678. The counter alone cannot tell the
  // two answers apart here, as both have 0; the announcement fails to qualify because it lacks the
  // 4 data bytes of a register read.
  EXPECT_EQ (delka_data_protocol_get_pgl_verion (protocol), 0x12345678u);
  EXPECT_EQ (sent (), (std::vector<Packet> { { 0x01, 0x10, 0x00, 0x02, 0x04, 0x00, 0x00 } }));
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaDataProtocol: Received result was 0" });
}

TEST_F (ProtocolFixture, StaleAnswersAreDiscardedWithoutRestartingTheWait)
{
  /* No answer at all: 5 tries of 100 ms each, counters 0 to 4. */
  state ().script = [] (const Packet &) { return std::vector<Packet> {}; };
  LogCapture log;
  gint64 start = g_get_monotonic_time ();
  EXPECT_FALSE (delka_data_protocol_write_rtu_reset (protocol));
  gint64 elapsed = g_get_monotonic_time () - start;
  // The lower bound is exact, 5 times 100 ms, while the upper one leaves a second of slack for a
  // busy machine.
  EXPECT_GE (elapsed, 500 * G_TIME_SPAN_MILLISECOND);
  EXPECT_LT (elapsed, 1500 * G_TIME_SPAN_MILLISECOND);
  ASSERT_EQ (sent ().size (), 5u);
  for (guint8 i = 0; i < 5; i++)
    EXPECT_EQ (sent ()[i][2], i);
  auto warnings = log.messages (nullptr, G_LOG_LEVEL_WARNING);
  // Five timeouts, one for each try, and a closing error for the whole exchange. The timeout texts
  // end in a measured time, so only their beginnings are compared.
  ASSERT_EQ (warnings.size (), 6u);
  EXPECT_EQ (warnings[0].rfind ("DelkaDataProtocol: For command 0h receive timeout, waited for ", 0), 0u);
  EXPECT_EQ (warnings[4].rfind ("DelkaDataProtocol: For command 4h receive timeout, waited for ", 0), 0u);
  EXPECT_EQ (warnings[5], "DelkaDataProtocol: Error exchange\nqueue num was 4h command_counter was 4h\n");

  /* The late answer of counter 4, then the answer for 5: the late one is
   * logged and dropped, the exchange goes on. */
  state ().script = [] (const Packet &c) {
    // The command has counter 5, so byte 4 of the late answer is set to 4. Its result is 1 to make
    // it recognisable in the log and to show that a stale refusal does not fail the current
    // command.
    Packet late = answer_to (c, 1);
    late[4] = (guint8) (c[2] - 1);
    return std::vector<Packet> { late, { 0x00, 0x02 }, answer_to (c) };
  };
  log.clear ();
  EXPECT_TRUE (delka_data_protocol_write_rtu_reset (protocol));
  // One message for three datagrams: the two-byte one between the answers is too short to be an
  // answer and is dropped without a word.
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaDataProtocol: Received result was 1" });
  EXPECT_EQ (sent ().size (), 6u);

  /* Stale answers keep arriving while every try waits: each try still ends
   * 100 ms after its own send, so the five tries end in about 0.5 s. */
  state ().script = [] (const Packet &) { return std::vector<Packet> {}; };
  std::atomic<bool> stop { false };
  std::thread stale ([this, &stop] {
    // The deadline lets the thread end by itself even if the stop flag were never set, so the join
    // below cannot hang.
    const gint64 end = g_get_monotonic_time () + 3 * G_TIME_SPAN_SECOND;
    while (!stop.load () && g_get_monotonic_time () < end)
      {
        // Counter 0xEE is 238, while the tries in this exchange use 6 to 10, so none of these
        // answers can match.
        state ().deliver (DELKA_SONAR_BUS (bus), { 0x08, 0x00, 0x02, 0x10, 0xEE, 0x00, 0x00, 0x00 });
        g_usleep (20 * G_TIME_SPAN_MILLISECOND);
      }
  });
  log.clear ();
  start = g_get_monotonic_time ();
  // From here to the join the checks are EXPECT, not ASSERT: returning early would destroy a
  // joinable thread, which ends the process.
  EXPECT_FALSE (delka_data_protocol_write_rtu_reset (protocol));
  elapsed = g_get_monotonic_time () - start;
  stop = true;
  stale.join ();
  // If each stale answer restarted the 100 ms wait, deliveries every 20 ms would keep the first
  // try open for as long as the thread runs, up to 3 s.
  EXPECT_LT (elapsed, 1500 * G_TIME_SPAN_MILLISECOND);
  // 5 tries without an answer, 1 command that succeeded and 5 tries again.
  EXPECT_EQ (sent ().size (), 11u);
  EXPECT_GT (log.count ("DelkaDataProtocol: Received result was 0"), 0u);
}

TEST_F (ProtocolFixture, RefusedShortAndUnsentCommands)
{
  // The number of sends tells final failures from retried ones. A refusal, an unsent command and a
  // wrong length end the exchange after one try. A register answer with 2 bytes instead of 4 is
  // passed over as if it belonged to something else, and all 5 tries are used up. A null warning
  // means that the log is not checked.
  struct Case { const char *what; std::function<std::vector<Packet> (const Packet &)> script; gint32 send_result;
                size_t sends; const char *warning; };
  const Case cases[] = {
    { "refused", [] (const Packet &c) { return std::vector<Packet> { answer_to (c, 1) }; }, -2, 1, nullptr },
    { "not sent", [] (const Packet &) { return std::vector<Packet> {}; }, 0, 1,
      "DelkaDataProtocol: Error send command with code 2" },
    { "lying length", [] (const Packet &c) {
        Packet a = answer_to (c, 0, { 1, 2, 3, 4 });
        // Byte 6 is the low byte of the answer's length field: it now claims 100 bytes while 4
        // follow, so the length must be compared with what really arrived before data is copied.
        a[6] = 100;
        return std::vector<Packet> { a };
      }, -2, 1, "DelkaDataProtocol: Answer data length 100 is more than received 4" },
    { "short register word", [] (const Packet &c) { return std::vector<Packet> { answer_to (c, 0, { 1, 2 }) }; },
      -2, 5, "DelkaDataProtocol: Received result was 0" },
  };
  for (const auto &c : cases)
    {
      // The cases share one bus and one protocol. The record is cleared for each, but the command
      // counter runs on, so numbers of sends are compared and not packets.
      state ().sent.clear ();
      state ().script = c.script;
      state ().send_result = c.send_result;
      LogCapture log;
      // Zero is the failure value, so a failed read cannot be told from a version of 0 by the
      // result alone.
      EXPECT_EQ (delka_data_protocol_get_pgl_verion (protocol), 0u) << c.what;
      EXPECT_EQ (sent ().size (), c.sends) << c.what;
      if (c.warning != nullptr)
        {
          auto warnings = log.messages (nullptr, G_LOG_LEVEL_WARNING);
          ASSERT_FALSE (warnings.empty ());
          EXPECT_EQ (warnings[0], c.warning) << c.what;
        }
    }

  /* A socket error (-1) counts as sent and runs into the timeouts. */
  state ().sent.clear ();
  state ().send_result = -1;
  state ().script = [] (const Packet &) { return std::vector<Packet> {}; };
  EXPECT_FALSE (delka_data_protocol_control (protocol, 0, 1, 0, 0));
  EXPECT_EQ (sent ().size (), 5u);
}

TEST_F (ProtocolFixture, LongWritesGetOneTryOfSixSeconds)
{
  /* A slow sonar: the answer comes 300 ms after the command, within the
   * one try of 6 s. */
  std::thread slow;
  state ().script = [this, &slow] (const Packet &c) {
    Packet answer = answer_to (c);
    // The answer is captured by copy because this thread goes on after the script has returned.
    // The thread object itself lives in the test, where it can be joined. The script may run once
    // only: assigning to a thread that is still joinable ends the process.
    slow = std::thread ([this, answer] {
      g_usleep (300 * G_TIME_SPAN_MILLISECOND);
      state ().deliver (DELKA_SONAR_BUS (bus), answer);
    });
    return std::vector<Packet> {};
  };
  guint8 data[10] = { 1, 2, 3 };
  EXPECT_TRUE (delka_data_protocol_write_ep (protocol, data, 0, sizeof data));
  slow.join ();
  // With the usual 100 ms tries the command would have been repeated before the answer came at 300
  // ms; a single send shows that the longer wait was used.
  ASSERT_EQ (sent ().size (), 1u);
  // Length 10 in two bytes, address 0 in four, then the data; the seven elements without an
  // initialiser are zero.
  EXPECT_EQ (sent ()[0], (Packet { 0x01, 0x10, 0, 0x8B, 10, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0 }));
  EXPECT_EQ (progress, (std::vector<guint> { 100, 100 }));
}

TEST_F (ProtocolFixture, RegisterFieldsThroughTheMap)
{
  guint32 value = 0;
  // Without a register map the key cannot be resolved, so the read fails.
  EXPECT_FALSE (delka_data_protocol_read_pgl_key (protocol, &value, "/PGL/T/w_Low", 4));
  ASSERT_TRUE (delka_data_protocol_create_register (protocol, "test/pgl553x.xml"));
  EXPECT_TRUE (delka_data_protocol_pgl_key_exist (protocol, "/PGL/T/w_%s", "Low"));
  EXPECT_FALSE (delka_data_protocol_pgl_key_exist (protocol, "/PGL/T/w_%s", "None"));
  // The autoptr drops the test's reference to the schema at the end of the scope.
  g_autoptr (NauvixDataSchema) schema = delka_data_protocol_get_register_schema (protocol);
  EXPECT_TRUE (nauvix_data_schema_has_key (schema, "/PGL/T/w_Low"));

  guint32 two = 2;
  ASSERT_TRUE (delka_data_protocol_write_pgl_key_for (protocol, &two, 4, "/PGL/T/w_%s", "Two"));
  // The field starts at bit 4 of its word, so the value 2 is sent as 2 << 4 = 0x20. The counter is
  // still 0 because loading the map and looking up keys send nothing.
  EXPECT_EQ (sent ().back (), (Packet { 0x01, 0x10, 0, 0x01, 0x04, 0x00, 0x10, 0x20, 0, 0, 0 }));

  /* A write-only field is answered from the image, without a datagram. */
  ASSERT_TRUE (delka_data_protocol_read_pgl_key (protocol, &value, "/PGL/T/w_Two", 4));
  EXPECT_EQ (value, 2u);
  EXPECT_EQ (sent ().size (), 1u);

  /* A read takes the field's bits of the word and merges the word. */
  answer_all ({ 0x05, 0xAB, 0x00, 0x00 });
  ASSERT_TRUE (delka_data_protocol_read_pgl_key_for (protocol, &value, 4, "/PGL/T/%s", "r_Status"));
  EXPECT_EQ (sent ().back (), (Packet { 0x01, 0x10, 1, 0x02, 0x04, 0x00, 0x14 }));
  // The bytes 05 AB 00 00 form the word 0x0000AB05. The status field gives 0xAB05, the nibble
  // field 5 from the lowest bits, and the last field 0xAB from bit 8 upwards.
  EXPECT_EQ (value, 0xAB05u);
  ASSERT_TRUE (delka_data_protocol_read_pgl_key (protocol, &value, "/PGL/T/w_Nibble", 4));
  EXPECT_EQ (value, 5u);
  ASSERT_TRUE (delka_data_protocol_read_pgl_key (protocol, &value, "/PGL/T/r_Word", 4));
  EXPECT_EQ (value, 0xABu);

  LogCapture log;
  // Sizes count bytes of whole 32-bit words, so 6 is refused while 4 and 2048 pass.
  EXPECT_FALSE (delka_data_protocol_write_pgl_key (protocol, &two, "/PGL/T/w_Two", 6));
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaDataProtocol: Invalid size 6 in write_pgl_key function of key /PGL/T/w_Two" });
  EXPECT_FALSE (delka_data_protocol_read_pgl_key (protocol, &value, "/PGL/T/w_Broken", 4));

  /* 512 words: two datagrams; a failed first sends no second. */
  std::vector<guint32> words (512, 7);
  size_t before = sent ().size ();
  ASSERT_TRUE (delka_data_protocol_write_pgl_key (protocol, words.data (), "/PGL/T/c_Data", 2048));
  ASSERT_EQ (sent ().size (), before + 2);
  // A register write has 7 bytes before its data. The 2048 bytes are split into 1452 and 596, both
  // whole words, which gives datagrams of 1459 and 603 bytes.
  EXPECT_EQ (sent ()[before].size (), 1459u);
  EXPECT_EQ (sent ()[before + 1].size (), 603u);
  state ().script = [] (const Packet &c) { return std::vector<Packet> { answer_to (c, 3) }; };
  EXPECT_FALSE (delka_data_protocol_write_pgl_key (protocol, words.data (), "/PGL/T/c_Data", 2048));
  EXPECT_EQ (sent ().size (), before + 3);
}

TEST_F (ProtocolFixture, MemoryReadsInPiecesWithProgress)
{
  std::vector<guint8> ep (DELKA_EP_SIZE, 0xEE);
  ASSERT_TRUE (delka_data_protocol_read_ep (protocol, ep.data (), 0, DELKA_EP_SIZE));
  // 22 pieces of 1460 bytes are 32120, and the remaining 648 complete the 32768 of the whole area.
  ASSERT_EQ (sent ().size (), 23u);
  for (size_t i = 0; i < 23; i++)
    {
      EXPECT_EQ (sent ()[i].size (), 10u);
      EXPECT_EQ (sent ()[i][3], 0x8A);
      EXPECT_EQ (delka_le_get_u16 (sent ()[i].data (), 4), i < 22 ? 1460 : 648);
      EXPECT_EQ (delka_le_get_u32 (sent ()[i].data (), 6), 1460 * i);
    }
  // The script answers with the low byte of each address, so the buffer must repeat 0 to 255. As
  // 1460 is not a multiple of 256, two neighbouring pieces that changed places would not match.
  for (size_t i = 0; i < ep.size (); i++)
    ASSERT_EQ (ep[i], (guint8) i) << i;
  // One value after each of the 23 pieces and a closing 100. The first is 1460 * 100 / 32768, cut
  // down to 4.
  ASSERT_EQ (progress.size (), 24u);
  EXPECT_EQ (progress[0], 4u);
  EXPECT_EQ (progress[22], 100u);
  EXPECT_EQ (progress[23], 100u);

  struct Case { guint32 address; gint32 size; size_t sends; guint32 last_piece; };
  // A read that reaches past its area is shortened, not refused: from 0x8001 a request for 0x8000
  // bytes delivers 0x4000, that is 11 pieces of 1460 and one of 324. The write test shows that a
  // write that is too long for the same address fails instead.
  const Case cases[] = {
    { 0x8001, 0x8000, 12, 0x4000 - 11 * 1460 },
    { 0xC001, 50, 1, 50 },
  };
  for (const auto &c : cases)
    {
      state ().sent.clear ();
      progress.clear ();
      ASSERT_TRUE (delka_data_protocol_read_ep (protocol, ep.data (), c.address, c.size));
      ASSERT_EQ (sent ().size (), c.sends);
      EXPECT_EQ (delka_le_get_u32 (sent ()[0].data (), 6), c.address);
      EXPECT_EQ (delka_le_get_u16 (sent ().back ().data (), 4), c.last_piece);
      EXPECT_EQ (progress.back (), 100u);
    }
  /* Under 100 bytes: 100 after the piece and 100 at the end. */
  EXPECT_EQ (progress, (std::vector<guint> { 100, 100 }));

  state ().sent.clear ();
  progress.clear ();
  LogCapture log;
  EXPECT_FALSE (delka_data_protocol_read_ep (protocol, ep.data (), 5, 100));
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaDataProtocol: Incorrect address while reading EP!" });
  EXPECT_TRUE (sent ().empty ());
  // A size of 0 succeeds and reports just the closing 100. The progress list was not cleared after
  // the refused read above, so this also proves that the refusal reported nothing.
  EXPECT_TRUE (delka_data_protocol_read_ep (protocol, ep.data (), 0, 0));
  EXPECT_EQ (progress, std::vector<guint> { 100 });

  /* Boot memory from 0x100000 with code 142, 1462-byte pieces. */
  progress.clear ();
  std::vector<guint8> boot (3000);
  ASSERT_TRUE (delka_data_protocol_read_boot (protocol, boot.data (), 3000));
  // 3000 bytes are 1462 + 1462 + 76. The record was last cleared before the refused and the empty
  // read, so neither of them sent a datagram.
  ASSERT_EQ (sent ().size (), 3u);
  Packet first = sent ()[0];
  // The counter is 36 by now, after 23 + 12 + 1 commands. It is set to 0 so that the comparison
  // does not depend on the reads above.
  first[2] = 0;
  EXPECT_EQ (first, (Packet { 0x01, 0x10, 0x00, 0x8E, 0xB6, 0x05, 0x00, 0x00, 0x10, 0x00 }));
  // The first byte of the second piece: its value follows from address 0x100000 + 1462, so both
  // the address sent and the place in the buffer are checked.
  EXPECT_EQ (boot[1462], (guint8) (0x100000 + 1462));

  /* The first failed piece ends the read without the final 100. */
  int pieces = 0;
  // The second piece is refused with result 1; the others get zero bytes of the requested length,
  // as an answer of another length might fail for that reason instead.
  state ().script = [&pieces] (const Packet &c) {
    return std::vector<Packet> { answer_to (c, ++pieces == 2 ? 1 : 0, Packet (delka_le_get_u16 (c.data (), 4))) };
  };
  progress.clear ();
  EXPECT_FALSE (delka_data_protocol_read_pgl (protocol, ep.data (), 4000));
  // One piece of 4000 bytes is 36 percent after rounding down; the refused second piece adds no
  // value.
  EXPECT_EQ (progress, std::vector<guint> { 36 });
}

TEST_F (ProtocolFixture, MemoryWriteLimits)
{
  // One byte more than the limit, so the oversized call below still has a buffer as large as the
  // size it names.
  std::vector<guint8> image (0x80001, 0x5A);
  ASSERT_TRUE (delka_data_protocol_write_pgl (protocol, image.data (), 0x80000));
  // The division rounds up: 524288 bytes in pieces of 1462 make 359 datagrams. A full one has 10
  // bytes of header and 1462 of data, 1472 together, which is the largest UDP payload in a
  // 1500-byte IPv4 packet without options.
  EXPECT_EQ (sent ().size (), (0x80000 + 1461) / 1462u);
  EXPECT_EQ (sent ()[0].size (), 10u + 1462);
  EXPECT_EQ (sent ()[0][3], 0x8D);

  // The calls are wrapped in functions so that each runs inside its own log capture below. They
  // refer to the local image and must not outlive this test.
  struct Case { std::function<gboolean ()> call; const char *warning; };
  const Case cases[] = {
    { [&] { return delka_data_protocol_write_pgl (protocol, image.data (), 0x80001); },
      "DelkaDataProtocol: Size for PGL write must be less or equal 512KB" },
    { [&] { return delka_data_protocol_write_pgl (protocol, NULL, 10); }, "DelkaDataProtocol: PGL write - nothing to write" },
    { [&] { return delka_data_protocol_write_ep (protocol, image.data (), 0x8001, 0x4001); },
      "DelkaDataProtocol: Size for EP must depends of address offset" },
    { [&] { return delka_data_protocol_write_ep (protocol, image.data (), 1, 1); },
      "DelkaDataProtocol: Incorrect address while writing EP!" },
    { [&] { return delka_data_protocol_write_ep (protocol, NULL, 0, 1); }, "DelkaDataProtocol: EP write - nothing to write" },
    { [&] { return delka_data_protocol_read_ep (protocol, NULL, 0, 1); }, "DelkaDataProtocol: EP read - buffer not allocated!" },
    { [&] { return delka_data_protocol_read_pgl (protocol, NULL, 1); }, "DelkaDataProtocol: PGL read - buffer not allocated" },
    { [&] { return delka_data_protocol_read_api (protocol, NULL, 1); }, "DelkaDataProtocol: API read - buffer not allocated" },
    { [&] { return delka_data_protocol_read_boot (protocol, NULL, 1); }, "DelkaDataProtocol: API read - buffer not allocated" },
  };
  size_t before = sent ().size ();
  for (const auto &c : cases)
    {
      LogCapture log;
      EXPECT_FALSE (c.call ());
      EXPECT_EQ (log.messages (), std::vector<std::string> { c.warning });
    }
  // The arguments are checked before the first datagram, so none of the refused calls has sent a
  // piece.
  EXPECT_EQ (sent ().size (), before);
}

TEST (DataProtocolTrace, RegisterTraceFileAtLevelTwo)
{
  g_autofree gchar *dir = g_dir_make_tmp ("delka-proto-XXXXXX", NULL);
  g_autofree gchar *cwd = g_get_current_dir ();
  // The trace file has a relative name and appears in the current directory, hence the move to a
  // fresh temporary one. It comes before the protocol is created.
  ASSERT_EQ (chdir (dir), 0);
  g_setenv ("dctl_debug", "2", TRUE);
  delka_debug_init ();

  {
    TestSonarBus *bus = (TestSonarBus *) g_object_new (TEST_TYPE_SONAR_BUS, NULL);
    bus->state->script = [] (const Packet &c) {
      Packet data;
      // The register word is 0x00000B00, whose bits from 8 upwards give the 11 expected in the
      // trace file.
      if (c[3] == 0x02)
        data = { 0x00, 0x0B, 0, 0 };
      else if (c[3] == 0x8A)
        data = Packet (delka_le_get_u16 (c.data (), 4));
      return std::vector<Packet> { answer_to (c, 0, data) };
    };
    DelkaDataProtocol *protocol = delka_data_protocol_new (DELKA_SONAR_BUS (bus));
    ASSERT_TRUE (delka_data_protocol_create_register (protocol, "test/pgl553x.xml"));
    guint32 values[2] = { 3, 9 };
    guint32 value = 0;
    LogCapture log;
    // Eight bytes under one key are two words, written in a single call.
    ASSERT_TRUE (delka_data_protocol_write_pgl_key (protocol, values, "/PGL/T/w_Low", 8));
    /* The answer's way through the receiver and the queue, times masked. */
    std::vector<std::string> traces;
    // The times differ from run to run, so the digits after "t: " are replaced before the
    // comparison.
    for (const auto &m : log.messages ("DelkaControl", G_LOG_LEVEL_DEBUG))
      traces.push_back (std::regex_replace (m, std::regex ("t: [0-9]+"), "t: T"));
    EXPECT_EQ (traces, (std::vector<std::string> { "DelkaDataProtocol: Answer received num 0 t: T",
                                                   "DelkaDataProtocol: Result 0",
                                                   "DelkaDataProtocol: Answer pushed in queue 0 t: T",
                                                   "DelkaDataProtocol: Answer poped from queue 0 t: T\n" }));
    // After a write of several words the image holds the last one, so this gives 9 and not 3.
    ASSERT_TRUE (delka_data_protocol_read_pgl_key (protocol, &value, "/PGL/T/w_Low", 4));
    ASSERT_TRUE (delka_data_protocol_read_pgl_key (protocol, &value, "/PGL/T/r_Word", 4));
    std::vector<guint8> ep (100);
    ASSERT_TRUE (delka_data_protocol_read_ep (protocol, ep.data (), 0, 100));
    // Both objects are released before the file is read, the protocol before the bus it uses.
    g_object_unref (protocol);
    g_object_unref (bus);
  }

  std::ifstream file ("delka_data_prot.log");
  std::stringstream text;
  text << file.rdbuf ();
  // One line for each register call, with all words of a write and decimal values. The memory read
  // leaves no line.
  EXPECT_EQ (text.str (), "w /PGL/T/w_Low =  3 9\nr /PGL/T/w_Low = 9\nr /PGL/T/r_Word = 11\n");

  g_unsetenv ("dctl_debug");
  delka_debug_init ();
  // The file is removed while its directory is still the current one, because the name is
  // relative; the directory must be left and empty before it can be removed.
  g_unlink ("delka_data_prot.log");
  ASSERT_EQ (chdir (cwd), 0);
  g_rmdir (dir);
}

/* Over the UDP bus, with a scripted sonar on loopback. */
namespace {

using testing_support::UdpPeer;

// Runs the protocol over a real UDP bus. The connection is made by start and not by SetUp because
// each test brings its own script for the peer.
struct LoopbackFixture : ::testing::Test
{
  std::unique_ptr<UdpPeer> peer;
  DelkaSonarBusEth *bus = nullptr;
  DelkaDataProtocol *protocol = nullptr;

  void start (UdpPeer::Handler script)
  {
    g_unsetenv ("dctl_debug");
    peer = std::make_unique<UdpPeer> ([script] (UdpPeer &p, const testing_support::Datagram &d) {
      // Announcements are answered here, so the test scripts see commands only and can rely on the
      // command layout.
      if (UdpPeer::is_announcement (d))
        p.send (UdpPeer::answer ());
      else
        script (p, d);
    });
    bus = delka_sonar_bus_eth_new (peer->uri ().c_str (), 0, 16);
    ASSERT_NE (bus, nullptr);
    protocol = delka_data_protocol_new (DELKA_SONAR_BUS (bus));
    ASSERT_NE (protocol, nullptr);
  }

  void TearDown () override
  {
    g_clear_object (&protocol);
    g_clear_object (&bus);
    // The peer is null if start was never called. Its handler is emptied after the bus is gone,
    // when no more commands can come from it.
    if (peer)
      peer->set_handler ({});
  }

  // Leaves out the announcements, so that in these tests the index of a datagram equals the
  // counter of its command.
  std::vector<testing_support::Datagram> commands ()
  {
    std::vector<testing_support::Datagram> out;
    for (const auto &d : peer->received ())
      if (!UdpPeer::is_announcement (d))
        out.push_back (d);
    return out;
  }
};

/* Answers every command with success; register reads with 0x44604760. */
void
answer_everything (UdpPeer &peer, const testing_support::Datagram &d)
{
  Packet data;
  if (d[3] == 0x02)
    data = { 0x60, 0x47, 0x60, 0x44 };
  peer.send (answer_to (Packet (d.begin (), d.end ()), 0, data));
}

} // namespace

TEST_F (LoopbackFixture, CommandsAndAnswersOnTheWire)
{
  start (answer_everything);
  EXPECT_EQ (delka_data_protocol_get_pgl_verion (protocol), 0x44604760u);
  ASSERT_TRUE (delka_data_protocol_create_register (protocol, "pgl476x.xml"));
  guint32 period = 999;
  ASSERT_TRUE (delka_data_protocol_write_pgl_key (protocol, &period, "/PGL/SIN/w_PrdStZI", 4));
  ASSERT_TRUE (delka_data_protocol_write_master_ip (protocol));

  auto sent = commands ();
  ASSERT_EQ (sent.size (), 3u);
  EXPECT_EQ (sent[0], (testing_support::Datagram { 0x01, 0x10, 0x00, 0x02, 0x04, 0x00, 0x00 }));
  // The period 999 is 0x3E7 and goes out little-endian as E7 03 00 00. Loading the map in between
  // used no counter.
  EXPECT_EQ (sent[1], (testing_support::Datagram { 0x01, 0x10, 0x01, 0x01, 0x04, 0x00, 0x21, 0xE7, 0x03, 0x00, 0x00 }));
  EXPECT_EQ (sent[2], (testing_support::Datagram { 0x01, 0x10, 0x02, 0x71, 127, 0, 0, 1 }));
}

TEST_F (LoopbackFixture, LateAnswerIsDiscardedByTheNextTry)
{
  /* The sonar answers try n only together with try n + 1. */
  start ([] (UdpPeer &p, const testing_support::Datagram &d) {
    // Try 0 stays without an answer and runs into its timeout. Try 1 then gets the answer for
    // counter 0 first and its own second, so a protocol that took the first datagram to arrive
    // would be caught.
    if (d[2] == 0)
      return;
    Packet late (d.begin (), d.end ());
    late[2] = (guint8) (d[2] - 1);
    p.send (answer_to (late));
    p.send (answer_to (Packet (d.begin (), d.end ())));
  });
  LogCapture log;
  EXPECT_TRUE (delka_data_protocol_control (protocol, 1, 1, 0, 1));
  auto warnings = log.messages ("DelkaControl", G_LOG_LEVEL_WARNING);
  ASSERT_EQ (warnings.size (), 2u);
  EXPECT_EQ (warnings[0].rfind ("DelkaDataProtocol: For command 0h receive timeout, waited for ", 0), 0u);
  // The late answer was a success, but its counter was 0 while the protocol waited for 1, so it is
  // logged and dropped.
  EXPECT_EQ (warnings[1], "DelkaDataProtocol: Received result was 0");
  EXPECT_EQ (commands ().size (), 2u);
}

TEST_F (LoopbackFixture, ApiWriteAnnouncesTheMasterBetweenItsPieces)
{
  start (answer_everything);
  std::vector<guint8> image (2000, 0x11);
  ASSERT_TRUE (delka_data_protocol_write_api (protocol, image.data (), (gint32) image.size ()));
  auto sent = commands ();
  ASSERT_EQ (sent.size (), 4u);
  std::vector<std::pair<guint8, size_t>> shape;
  for (const auto &d : sent)
    shape.emplace_back (d[3], d.size ());
  // 2000 bytes are pieces of 1462 and 538, or 1472 and 548 with the header. One full piece goes
  // out before the 0x71 command, and after it follow the two pieces that make up the whole image.
  EXPECT_EQ (shape, (std::vector<std::pair<guint8, size_t>> { { 0x8F, 1472 }, { 0x71, 8 }, { 0x8F, 1472 }, { 0x8F, 548 } }));

  LogCapture log;
  // One byte over 0x20000. The image has only 2000 bytes, so the size must be refused before data
  // is read from it.
  EXPECT_FALSE (delka_data_protocol_write_api (protocol, image.data (), 0x20001));
  EXPECT_FALSE (delka_data_protocol_write_api (protocol, NULL, 1));
  EXPECT_EQ (log.messages (), (std::vector<std::string> { "DelkaDataProtocol: Size for API write must be less or equal 128KB",
                                                          "DelkaDataProtocol: API write - nothing to write" }));
}

TEST_F (LoopbackFixture, ApiWriteEndsWhenTheMasterAddressIsRefused)
{
  start ([] (UdpPeer &p, const testing_support::Datagram &d) {
    p.send (answer_to (Packet (d.begin (), d.end ()), d[3] == 0x71 ? 1 : 0));
  });
  std::vector<guint8> image (2000, 0x11);
  EXPECT_FALSE (delka_data_protocol_write_api (protocol, image.data (), (gint32) image.size ()));
  auto sent = commands ();
  // The first piece is accepted and the refused 0x71 command ends the write: no repetition, and
  // none of the pieces that would follow.
  ASSERT_EQ (sent.size (), 2u);
  EXPECT_EQ (sent[0][3], 0x8F);
  EXPECT_EQ (sent[1][3], 0x71);
}

/* The memory reads share one helper, yet each check warning names the
 * public function that was called. */
TEST (DataProtocolChecks, MemoryReadsNameThemselves)
{
  g_autoptr (GObject) other = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  // The plain C cast does no type check, so a valid object of the wrong type reaches the functions
  // and their own check has to reject it. A real instance is needed because that check reads the
  // object's type.
  DelkaDataProtocol *protocol = (DelkaDataProtocol *) other;
  guint8 byte = 0;

  testing_support::LogCapture log;
  // Criticals may have been made fatal from outside, which would end the process at the first
  // call. The mask is limited to errors for these four calls and then restored, as it applies to
  // the whole process.
  GLogLevelFlags fatal = g_log_set_always_fatal (G_LOG_LEVEL_ERROR);
  EXPECT_FALSE (delka_data_protocol_read_ep (protocol, &byte, 0, 1));
  EXPECT_FALSE (delka_data_protocol_read_pgl (protocol, &byte, 1));
  EXPECT_FALSE (delka_data_protocol_read_api (protocol, &byte, 1));
  EXPECT_FALSE (delka_data_protocol_read_boot (protocol, &byte, 1));
  g_log_set_always_fatal (fatal);

  const std::string check = ": assertion 'DELKA_IS_DATA_PROTOCOL (protocol)' failed";
  EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_CRITICAL),
             (std::vector<std::string> {
               "delka_data_protocol_read_ep" + check, "delka_data_protocol_read_pgl" + check,
               "delka_data_protocol_read_api" + check, "delka_data_protocol_read_boot" + check }));
}
