/* The sonar control end to end: against the in-process emulator (with a
 * recording relay in front of it) and against a scripted sonar that answers
 * every command and records what it gets. */
#include <gtest/gtest.h>

#include "control-fixture.h"
#include "delka-control.h"
#include "delka-register.h"
#include "delka-sonar-bus-dummy.h"
#include "delka-sonar-bus-eth.h"
#include "log-capture.h"
#include "wait-until.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>

using namespace control_test;
using testing_support::LogCapture;

namespace {

// Drives a sonar control over UDP and judges it by the datagrams that reach the other end, by its
// getters and live board records, and by its log. Fixtures open the control against an emulator
// behind a relay or against a scripted sonar that can refuse or drop commands. A test notes the
// position in the recorded traffic, makes a call and passes the datagrams after it to the helpers,
// which decode them through the register map. Some fixtures share one control between their tests,
// others open one per test. These thread names must all be gone once a control has ended or failed
// to open.
const std::vector<std::string> kControlThreads = { "dctl-ask", "dctl-gli-emmit", "dctl-st-emmit",
                                                   "delka-prm-emmiter" };

/* One register field write as a test expects it. */
struct FieldWrite
{
  // A path in the register map. Address, mask and offset are looked up from it at comparison time,
  // so an expectation names a field and not raw bits.
  std::string key;
  // The value of the field after masking and shifting down to bit 0, not the whole register word.
  guint32     value;
};

/* Compares the single-word register writes among `sent`, in order, with
 * `expected`: each must go to the address of its key with the key's field
 * holding the value.  Multi-word writes (memories) are left out unless
 * `with_memories`, in which case their first word is compared. */
::testing::AssertionResult
writes_are (const std::vector<Datagram> &sent, const char *map, const std::vector<FieldWrite> &expected,
            bool with_memories = false)
{
  DelkaRegister *reg = delka_register_new (map);
  if (reg == nullptr)
    return ::testing::AssertionFailure () << "no register map " << map;
  std::vector<Datagram> writes;
  // A write datagram holds its payload length in bytes at offset 4, the register address at 6 and
  // the first word at 7, so 11 bytes is the shortest that can be read. A length of 4 is one word;
  // longer ones are memory blocks.
  for (const auto &d : sent)
    if (is_command (d, kRegisterWrite) && d.size () >= 11 && (with_memories || get16 (d, 4) == 4))
      writes.push_back (d);

  bool all = writes.size () == expected.size ();
  std::string text;
  // Running to the longer of the two lists keeps surplus and missing writes in the report. The
  // absent side is shown as "-" and counts as a mismatch.
  for (size_t i = 0; i < MAX (writes.size (), expected.size ()); i++)
    {
      std::string got = "-", want = "-";
      bool ok = false;
      if (i < writes.size ())
        got = "address " + std::to_string (writes[i][6]) + " word " + std::to_string (get32 (writes[i], 7));
      if (i < expected.size ())
        {
          const FieldWrite &e = expected[i];
          guint32 address = delka_xml_reader_get_address (DELKA_XML_READER (reg), e.key.c_str ());
          guint32 mask = delka_register_get_bit_mask (reg, e.key.c_str ());
          guint32 offset = delka_register_get_offset (reg, e.key.c_str ());
          want = e.key + " = " + std::to_string (e.value);
          // The index check comes first because writes may be the shorter list. A zero mask counts
          // as a mismatch: masking with it gives 0, which would otherwise pass for any field
          // expected to be 0.
          ok = i < writes.size () && mask != 0 && writes[i][6] == address &&
               ((get32 (writes[i], 7) & mask) >> offset) == e.value;
        }
      all = all && ok;
      text += std::string ("\n  ") + (ok ? "  " : "! ") + "#" + std::to_string (i) + ": got " + got +
              ", expected " + want;
    }
  ::testing::AssertionResult result = all ? ::testing::AssertionSuccess ()
                                          : (::testing::AssertionFailure () << writes.size () << " writes, "
                                                                            << expected.size () << " expected" << text);
  g_object_unref (reg);
  return result;
}

/* The values of the single-word writes to `key` among `sent`, in order. */
std::vector<guint32>
values_written (const std::vector<Datagram> &sent, const char *map, const char *key)
{
  DelkaRegister *reg = delka_register_new (map);
  guint32 address = delka_xml_reader_get_address (DELKA_XML_READER (reg), key);
  guint32 mask = delka_register_get_bit_mask (reg, key);
  guint32 offset = delka_register_get_offset (reg, key);
  // The map can go here because the loop needs only the three numbers taken from it.
  g_object_unref (reg);
  std::vector<guint32> values;
  for (const auto &d : sent)
    if (is_command (d, kRegisterWrite) && d.size () >= 11 && get16 (d, 4) == 4 && d[6] == address)
      values.push_back ((get32 (d, 7) & mask) >> offset);
  return values;
}

/* A manual signal record of a 1 ms pulse at 25 kHz. */
Datagram
manual_record (guint16 code, guint8 mode)
{
  Datagram record (DELKA_MANUAL_SIGNAL_SIZE, 0);
  put16 (record, offsetof (DelkaManualSignal, code), code);
  const gdouble rate = 25000.0, duration = 0.001;
  // memcpy puts the double at its field offset without needing the byte buffer to be aligned for a
  // double.
  memcpy (&record[offsetof (DelkaManualSignal, sample_rate)], &rate, sizeof rate);
  memcpy (&record[offsetof (DelkaManualSignal, duration)], &duration, sizeof duration);
  record[offsetof (DelkaManualSignal, mode)] = mode;
  put16 (record, offsetof (DelkaManualSignal, min_rpd), 10);
  return record;
}

bool
is_version_read (const Datagram &d)
{
  // The size is tested before byte 6 is read. The keep-alive sends this same read at times the
  // tests do not control, so the predicate also serves to tell such reads from commands a call has
  // caused.
  return is_command (d, kRegisterRead) && d.size () >= 7 && d[6] == 0x00;
}

} // namespace

/* ---------------------------------------------------------------------------
 * Against the emulator
 * ------------------------------------------------------------------------- */

class ControlEmulator : public ::testing::Test
{
protected:
  static inline DelkaSonarBusDummy *dummy = nullptr;
  static inline EmulatorRelay      *relay = nullptr;
  static inline DelkaControl       *control = nullptr;
  static inline Datagram            passport;
  // A copy of the traffic taken as soon as the control has opened, so that commands of later tests
  // cannot mix into the check of the construction.
  static inline std::vector<Datagram> construction;
  // Monotonic times in microseconds taken on either side of the opening. The clock set of the
  // construction must fall between them.
  static inline gint64              before = 0, after = 0;

  // A failed assertion here returns early and leaves control null, which SetUp then turns into a
  // failure of each test instead of a crash. The emulator must exist before the relay, which needs
  // its port, and the relay before the control, which connects to the relay's address.
  static void
  SetUpTestSuite ()
  {
    g_unsetenv ("dctl_debug");
    passport = passport_file ("EP_12047.epf");
    ASSERT_EQ (passport.size (), kEpSize);

    dummy = delka_test::make_emulator (passport).release ();
    ASSERT_NE (dummy, nullptr);
    relay = new EmulatorRelay (delka_test::emulator_port (dummy));
    before = g_get_monotonic_time ();
    control = open_control (relay->uri ()).release ();
    after = g_get_monotonic_time ();
    construction = relay->sent ();
  }

  // Released in the reverse order of creation: the control still has its link to the relay, and
  // the relay its link to the emulator, until each is gone.
  static void
  TearDownTestSuite ()
  {
    g_clear_object (&control);
    delete relay;
    relay = nullptr;
    g_clear_object (&dummy);
  }

  void SetUp () override { ASSERT_NE (control, nullptr); }
};

/* Construction reads the version, loads its map, reads the passport, writes
 * the init registers, the RDAC codes of both channels and the clock, builds
 * both board records and ends with all boards stopped. */
TEST_F (ControlEmulator, ConstructionTalksToTheSonar)
{
  // The getters hand out allocated copies that the caller frees, hence g_autofree. The copy must
  // equal the passport file byte for byte.
  g_autofree EP *ep = delka_control_get_ep (control);
  ASSERT_NE (ep, nullptr);
  EXPECT_EQ (memcmp (ep, passport.data (), kEpSize), 0);
  g_autofree DelkaPglConst *pgl = delka_control_get_pgl_const (control);
  ASSERT_NE (pgl, nullptr);
  EXPECT_EQ (pgl->model_code, 0x476);

  // The relay records announcements too. They are taken out so that the first entry is the first
  // real command, which has to be the version read.
  std::vector<Datagram> commands;
  for (const auto &d : construction)
    if (!UdpPeer::is_announcement (d))
      commands.push_back (d);
  ASSERT_FALSE (commands.empty ());
  EXPECT_TRUE (is_version_read (commands[0]));
  // With memories included, each block write shows up by its first word. The code table of a
  // channel goes out in two datagrams, so its data key appears twice, with 0 at the start of the
  // first and 363 at the start of the second. Selecting the memory and setting its start address
  // must come before the data.
  EXPECT_TRUE (writes_are (construction, "pgl476x.xml",
                           { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Dir", 0 },
                             { "/PGL/AR1/w_SelRAM", 0 }, { "/PGL/AR1/w_StartAddrRAM", 0 },
                             { "/PGL/AR1/c_DataRAM_W", 0 }, { "/PGL/AR1/c_DataRAM_W", 363 },
                             { "/PGL/AR2/w_SelRAM", 0 }, { "/PGL/AR2/w_StartAddrRAM", 0 },
                             { "/PGL/AR2/c_DataRAM_W", 0 }, { "/PGL/AR2/c_DataRAM_W", 363 },
                             { "/PGL/CALC/c_SetTmr", 0 } },
                           true));
  // The control word with no board running. A start also sets the top bit and the low bits of the
  // boards: 0x80000013 for boards 0 and 1, against 0x00000010 here.
  EXPECT_EQ (control_words (construction), (std::vector<guint32> { 0x00000010 }));
  EXPECT_GE (delka_control_get_time_diff (control), before);
  EXPECT_LE (delka_control_get_time_diff (control), after);

  EXPECT_EQ (list_of (delka_control_get_boards_id (control)), (std::vector<gint32> { 0, 1 }));
  EXPECT_EQ (list_of (delka_control_get_channels (control, 0)), (std::vector<gint32> { 0 }));
  EXPECT_EQ (list_of (delka_control_get_channels (control, 1)), (std::vector<gint32> { 1 }));
  EXPECT_EQ (list_of (delka_control_get_signals_code (control, 0, FALSE)),
             (std::vector<gint32> { 103, 104, 107, 201 }));
  guint count = 0;
  // The array is the control's own and not a copy: it is not freed here, and other tests see later
  // starts and stops through the same pointer.
  DelkaBoardParams *params = delka_control_get_board_params (control, &count);
  ASSERT_EQ (count, 2u);
  EXPECT_EQ (params[0].number, 0u);
  EXPECT_EQ (params[1].number, 1u);
  EXPECT_EQ (params[0].accumulation_mode, 1);
  EXPECT_FALSE (params[0].started || params[1].started);
}

TEST_F (ControlEmulator, GettersCheckTheirArguments)
{
  LogCapture log;
  // Ids 4 and 7 are outside the four board slots and each logs the message, hence a count of 2.
  // The count is taken before the call with id 2, which is a valid slot with no board in it, so
  // nothing is asserted about what that call logs.
  EXPECT_EQ (delka_control_get_channels (control, 4), nullptr);
  EXPECT_EQ (delka_control_get_signals_code (control, 7, TRUE), nullptr);
  EXPECT_EQ (log.count ("DelkaControl: Wrong board id"), 2u);
  EXPECT_EQ (delka_control_get_channels (control, 2), nullptr);
  EXPECT_EQ (delka_control_get_gain_vals (control, 7), nullptr);
  EXPECT_TRUE (log.contains ("DelkaControl: Wrong channel id"));

  g_autofree gfloat *gains = delka_control_get_gain_vals (control, 1);
  ASSERT_NE (gains, nullptr);
  g_autofree EP *ep = delka_control_get_ep (control);
  for (guint i = 0; i < 512; i++)
    ASSERT_EQ (gains[i], delka_ep_get_gain_val (ep, 1, i)) << i;
  // After the 512 gains comes an end marker stored as a 32-bit integer in the place of a float.
  // Copying the bytes compares the marker itself; reading it as a float and converting would
  // change it.
  guint32 end = 0;
  memcpy (&end, &gains[512], sizeof end);
  EXPECT_EQ (end, DELKA_EP_GAIN_END);

  g_autofree NauvixPpiParams *info = delka_control_get_signal_info (control, 103);
  ASSERT_NE (info, nullptr);
  EXPECT_EQ (info->code, 103);
  // 0x10000 is one more than 16 bits hold, so it must be refused and not cut down to code 0. 999
  // does fit, but has no record in the passport.
  EXPECT_EQ (delka_control_get_signal_info (control, 0x10000), nullptr);
  EXPECT_EQ (delka_control_get_signal_info (control, 999), nullptr);

  gdouble period = 0, wait = 0;
  // The id list is passed as a bare pointer. The temporary made by ids() lives until the end of
  // the full expression, which covers the call and no more.
  EXPECT_FALSE (delka_control_get_calc_times (control, 0, NULL, &period, &wait));
  EXPECT_TRUE (log.contains ("DelkaControl: NULL boards_id"));
  EXPECT_FALSE (delka_control_get_calc_times (control, 2, ids ({ 2 }).data (), &period, &wait));
  EXPECT_TRUE (log.contains ("DelkaControl: There is no board with id 2 in params"));
}

/* Gain programs, gain mode, beaming, blanking and the synchronisation of a
 * 4th-generation map without an external sync plug, on the wire. */
TEST_F (ControlEmulator, GainBeamingBlankingAndSyncOfA4thGenerationMap)
{
  LogCapture log;
  // Traffic recorded so far belongs to earlier tests or the construction. Only what lies beyond
  // this index is compared.
  size_t from = relay->sent ().size ();
  // The words differ by index so that a shifted or misplaced block would show. Word 363, the first
  // of the second datagram, is odd and 363 & 0xFF is 107, so it is the up flag combined with 107.
  DelkaGainProgram program = {};
  for (guint i = 0; i < DELKA_GAIN_PROGRAM_WORDS; i++)
    program[i] = (i % 2 ? DELKA_GAIN_PROGRAM_UP : 0) | (i & 0xFF);
  ASSERT_TRUE (delka_control_set_gain (control, 1, program, DELKA_GAIN_PROGRAM_WORDS));
  ASSERT_TRUE (delka_control_set_gain_mode (control, 0, 1));
  ASSERT_TRUE (delka_control_set_beaming_mode (control, 1, TRUE));
  ASSERT_TRUE (delka_control_sync_internal_blank_set (control, 1, 7));
  ASSERT_TRUE (delka_control_sync_internal_set (control));

  std::vector<Datagram> sent = relay->sent ();
  sent.erase (sent.begin (), sent.begin () + (std::ptrdiff_t) from);
  // Boards count from 0 and register names from 1, so board 1 writes AR2 and Fout2. The output
  // register is a disable bit: beaming TRUE writes 0. The ten entries follow the order of the five
  // calls above.
  EXPECT_TRUE (writes_are (sent, "pgl476x.xml",
                           { { "/PGL/AR2/w_SelRAM", 1 }, { "/PGL/AR2/w_StartAddrRAM", 0 },
                             { "/PGL/AR2/c_DataRAM_W", program[0] }, { "/PGL/AR2/c_DataRAM_W", program[363] },
                             { "/PGL/AR1/w_ModeRU", 1 }, { "/PGL/IO/w_Fout2_Disable", 0 },
                             { "/PGL/GZI/w_EnaDisableZI", 1 }, { "/PGL/GZI/w_PrdDisableZI", 7 },
                             { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Dir", 0 } },
                           true));
  // The length field is in bytes: 1452 / 4 = 363 words and 596 / 4 = 149, together the 512 words
  // of the program. This checks that no word is lost or sent twice at the split.
  std::vector<size_t> words;
  for (const auto &d : sent)
    if (is_command (d, kRegisterWrite) && d[6] == 0x72)
      words.push_back (get16 (d, 4) / 4);
  EXPECT_EQ (words, (std::vector<size_t> { 363, 149 }));

  /* This map has no sync plug (capability 0) and no direction mode. */
  EXPECT_FALSE (delka_control_sync_external_set (control, TRUE, 0.001, FALSE));
  EXPECT_TRUE (log.contains ("DelkaControl: Sonar doesn't support this sync mode"));
  EXPECT_FALSE (delka_control_sync_internal_out_set (control, TRUE, 0.001, FALSE));
  EXPECT_TRUE (log.contains ("DelkaControl: Unable set SYN to out, there is no SYN plug!"));
  EXPECT_FALSE (delka_control_sync_external_out_set (control, TRUE, 0.001, FALSE));
  EXPECT_FALSE (delka_control_sync_external_blank_set (control, 1));
  // A negative period is refused, while the 7 above went to the register unchanged.
  EXPECT_FALSE (delka_control_sync_internal_blank_set (control, 1, -1));
  EXPECT_TRUE (log.contains ("DelkaControl: incorrect 'period' param. It must be greater 0."));

  DelkaCodeBlock block = {};
  DelkaManualSignal manual = {};
  EXPECT_FALSE (delka_control_set_signal_code_manual (control, 0, &block, &manual));
  EXPECT_TRUE (log.contains ("DelkaControl: This function is not supported by sonar!"));
  // One wrong argument per call: a board id outside the slots, a length of 0, a slot without a
  // board, and a gain mode other than 0 and 1.
  EXPECT_FALSE (delka_control_set_gain (control, 7, program, 512));
  EXPECT_FALSE (delka_control_set_gain (control, 0, program, 0));
  EXPECT_FALSE (delka_control_set_gain_mode (control, 2, 1));
  EXPECT_FALSE (delka_control_set_gain_mode (control, 0, 2));
}

/* Start of boards 0 and 1: control word, accumulation and emission on the
 * wire, strings and state frames with host times, the keep-alive reads;
 * then a start without changes, the stop and the end of the control. */
TEST_F (ControlEmulator, StartStringsStateKeepAliveStopTerminate)
{
  // The handlers write into this local from the control's threads. Terminating the control at the
  // end of the test stops them before the object goes out of scope.
  Arrivals arrivals;
  arrivals.connect (control);
  for (guint b = 0; b < 2; b++)
    {
      // A board needs both a receive time and a signal before it can start. Times go in as
      // seconds, while the board records hold milliseconds, so 0.02 becomes 20.
      ASSERT_TRUE (delka_control_set_receive_time (control, b, 0.02, 0));
      ASSERT_TRUE (delka_control_set_signal_code (control, b, 103));
    }
  size_t from = relay->sent ().size ();
  gint64 start = g_get_monotonic_time ();
  ASSERT_TRUE (delka_control_start_boards (control, ids ({ 0, 1 }).data ()));
  std::vector<Datagram> sent = relay->sent ();
  sent.erase (sent.begin (), sent.begin () + (std::ptrdiff_t) from);
  EXPECT_EQ (control_words (sent), (std::vector<guint32> { 0x80000013 }));

  /* The board timing first, then the clock (set again after the stop of
   * the construction), then the control word. */
  auto word = std::find_if (sent.begin (), sent.end (), [] (const Datagram &d) { return is_command (d, kControlWord); });
  auto is_clock = [] (const Datagram &d) { return is_command (d, kRegisterWrite) && d.size () >= 7 && d[6] == 0x10; };
  // The two iterator steps back from the control word need commands in front of it, so this has to
  // stop the test when there are none.
  ASSERT_GE (word - sent.begin (), 2);
  EXPECT_TRUE (is_clock (*(word - 1)));
  // Exactly one clock set: the control sets the clock when it starts from all boards stopped, not
  // once per board.
  EXPECT_EQ (std::count_if (sent.begin (), sent.end (), is_clock), 1);
  EXPECT_TRUE (is_command (sent.front (), kRegisterWrite) && !is_clock (sent.front ()));

  /* After the control word: accumulation then emission of both boards. */
  EXPECT_TRUE (writes_are (std::vector<Datagram> (word, sent.end ()), "pgl476x.xml",
                           { { "/PGL/AR1/w_ModeAc", 1 }, { "/PGL/AR2/w_ModeAc", 1 },
                             { "/PGL/SIN/w_EnaStZI1", 1 }, { "/PGL/SIN/w_EnaStZI2", 1 } }));
  guint count = 0;
  DelkaBoardParams *params = delka_control_get_board_params (control, &count);
  EXPECT_TRUE (params[0].started && params[1].started);
  EXPECT_GT (params[0].sample_count, 0u);

  /* The emulator sends the strings of both boards (board 1 takes the
   * common period of board 0 on this map) and a state record every
   * second, with a good power state. */
  ASSERT_TRUE (arrivals.wait ([] (Arrivals &a) {
    size_t ch[2] = {};
    for (const auto &s : a.gli)
      if (s.channel < 2)
        ch[s.channel]++;
    return ch[0] >= 3 && ch[1] >= 3 && !a.states.empty ();
  }));
  // The difference is the host time of the latest clock set. Lying after the start call, it shows
  // that the start set the clock again and the value from the construction is no longer used.
  gint64 diff = delka_control_get_time_diff (control);
  EXPECT_GE (diff, start);
  {
    // Strings and states keep arriving on other threads while the vectors are read, so the lock is
    // held for the whole check.
    std::lock_guard<std::mutex> g (arrivals.lock);
    /* The emulator's clock counts from the clock set of the start, in
     * milliseconds; with the control's time difference added, every time
     * is a host time between the clock set and the arrival. */
    size_t complete[2] = {};
    for (const auto &s : arrivals.gli)
      {
        // The slack of 1000 µs is one step of the emulator's millisecond clock, whose rounding can
        // put a time slightly before the clock set.
        EXPECT_GE (s.time, diff - 1000);
        EXPECT_LE (s.time, s.arrived);
        EXPECT_GT (s.size, 4u);
        if (s.channel < 2)
          complete[s.channel] += s.complete;
      }
    EXPECT_GE (complete[0], 1u);
    EXPECT_GE (complete[1], 1u);
    EXPECT_GE (arrivals.states[0].time, diff - 1000);
    EXPECT_LE (arrivals.states[0].time, g_get_monotonic_time ());
    EXPECT_EQ (arrivals.states[0].power_state, 1u);
    EXPECT_EQ (arrivals.states[0].voltage, 34.0f);
  }

  /* Keep-alive: the version register is read again within a little more
   * than 2 s. */
  EXPECT_EQ (threads_named ("dctl-ask"), 1);
  // Searching from the start on, with 3 s allowed, leaves room for one keep-alive interval plus
  // delay.
  EXPECT_TRUE (relay->wait_sent (from, is_version_read, 3 * G_USEC_PER_SEC));

  /* A start without changes writes nothing. */
  size_t before_again = relay->sent ().size ();
  ASSERT_TRUE (delka_control_start_boards (control, ids ({ 0, 1 }).data ()));
  sent = relay->sent ();
  // Keep-alive reads can fall into this window, so version reads are tolerated and any other
  // command fails the test.
  for (size_t i = before_again; i < sent.size (); i++)
    EXPECT_TRUE (is_version_read (sent[i]));

  from = relay->sent ().size ();
  ASSERT_TRUE (delka_control_stop_boards (control));
  sent = relay->sent ();
  sent.erase (sent.begin (), sent.begin () + (std::ptrdiff_t) from);
  // A stop goes board by board, accumulation off and then emission off. A start differs: it sets
  // accumulation on all its boards before it enables any emission.
  EXPECT_TRUE (writes_are (sent, "pgl476x.xml",
                           { { "/PGL/AR1/w_ModeAc", 0 }, { "/PGL/SIN/w_EnaStZI1", 0 },
                             { "/PGL/AR2/w_ModeAc", 0 }, { "/PGL/SIN/w_EnaStZI2", 0 } }));
  EXPECT_EQ (control_words (sent), (std::vector<guint32> { 0x00000010 }));
  /* The control word follows the boards' writes. */
  sent.erase (std::remove_if (sent.begin (), sent.end (), is_version_read), sent.end ());
  ASSERT_FALSE (sent.empty ());
  EXPECT_TRUE (is_command (sent.back (), kControlWord));
  EXPECT_FALSE (params[0].started || params[1].started);
  // Stopping the boards does not end the keep-alive; only terminating the control does.
  EXPECT_EQ (threads_named ("dctl-ask"), 1);

  // After this the getters return null and starts and stops fail, though the object itself still
  // exists. The second call at the end must do no harm, and the suite's teardown later drops the
  // reference to the terminated object.
  delka_control_terminate (control);
  EXPECT_TRUE (no_threads_left (kControlThreads));
  EXPECT_EQ (delka_control_get_ep (control), nullptr);
  EXPECT_EQ (delka_control_get_data_protocol (control), nullptr);
  EXPECT_EQ (delka_control_get_boards_id (control), nullptr);
  EXPECT_FALSE (delka_control_start_boards (control, ids ({ 0 }).data ()));
  EXPECT_FALSE (delka_control_stop_boards (control));
  delka_control_terminate (control);
}

/* ---------------------------------------------------------------------------
 * Construction that fails
 * ------------------------------------------------------------------------- */

struct FailingCase
{
  // Becomes the test's name suffix, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char *name;
  // Returns true for the commands the sonar is to refuse. The rest are answered normally, so
  // construction gets as far as the chosen step.
  std::function<bool (const Datagram &)> refuse;
  // The log line that proves construction failed at the intended step; null where the case checks
  // no message.
  const char *message;
  const char *passport = "EP_12047.epf";   /* 4th generation, RDAC codes on map 476x */
  guint32     version = 0x44604760;
};

class ControlConstructionFails : public ::testing::TestWithParam<FailingCase>
{
};

TEST_P (ControlConstructionFails, ReleasesEverything)
{
  const FailingCase &c = GetParam ();
  ScriptedSonar sonar (passport_file (c.passport), c.version);
  // The refusal must be in place before the control opens, as the version read is the first thing
  // it sends. The sonar is declared before the control and so outlives it.
  sonar.set_refuse (c.refuse);
  LogCapture log;
  ControlPtr control = open_control (sonar.uri ());
  EXPECT_EQ (control, nullptr);
  if (c.message != nullptr)
    {
      EXPECT_TRUE (log.contains (c.message)) << c.message;
    }
  // A failed construction returns no object that could be terminated later, so threads it had
  // started must be ended by the construction itself.
  EXPECT_TRUE (no_threads_left (kControlThreads));
}

// The cases follow the order of construction, and in each one the steps before the refused one
// succeed. Register 0x72 is the code memory of the second channel: the first channel's codes go to
// another address and load, which is why the message names channel 2.
INSTANTIATE_TEST_SUITE_P (
  RefusedCommand, ControlConstructionFails,
  ::testing::Values (
    FailingCase { "version", is_version_read, "DelkaControl: Unable to get pgl version from sonar!" },
    FailingCase { "passport", [] (const Datagram &d) { return is_command (d, kEpRead); },
                  "DelkaControl: Unable to read passport from sonar!" },
    FailingCase { "init", [] (const Datagram &d) { return is_command (d, kRegisterWrite) && d[6] == 0x3B; },
                  "DelkaControl: Unable to init pgl registers!" },
    FailingCase { "rdac", [] (const Datagram &d) { return is_command (d, kRegisterWrite) && d[6] == 0x72; },
                  "DelkaControl: Can't load RDAC codes to c_DataRAM_W register for 2 channel" },
    FailingCase { "clock", [] (const Datagram &d) { return is_command (d, kRegisterWrite) && d[6] == 0x10; },
                  "DelkaControl: Unable set time to RTU!" },
    /* The last step: 5th generation, which does not wait after the choice. */
    FailingCase { "stop", [] (const Datagram &d) { return is_command (d, kControlWord); }, nullptr,
                  "EP_20001.epf", 0x5534 }),
  [] (const ::testing::TestParamInfo<FailingCase> &info) { return std::string (info.param.name); });

TEST (ControlConstruction, FailsCleanlyAgainstASilentSonar)
{
  ScriptedSonar sonar (passport_file ("EP_20001.epf"), 0x44604760);
  // Every command is dropped, so the control gets no reply at all where the "version" case gets a
  // refusal. Both must end in the same message.
  sonar.set_drop ([] (const Datagram &) { return true; });
  LogCapture log;
  EXPECT_EQ (open_control (sonar.uri ()), nullptr);
  EXPECT_TRUE (log.contains ("DelkaControl: Unable to get pgl version from sonar!"));
  EXPECT_TRUE (no_threads_left (kControlThreads));
}

TEST (ControlConstruction, UnknownGenerationAndVersionMap)
{
  Datagram ep = passport_file ("EP_20001.epf");
  ASSERT_EQ (ep.size (), kEpSize);
  {
    Datagram unknown = passport_file ("EP_12047.epf");
    // 1100 lies in the gap between the accepted ranges 1024 to 1028 and 1280 to 1283.
    put16 (unknown, offsetof (EP, generation), 1100);
    ScriptedSonar sonar (unknown, 0x44604760);
    LogCapture log;
    EXPECT_EQ (open_control (sonar.uri ()), nullptr);
    EXPECT_TRUE (log.contains ("DelkaControl: Unknown sonar generation!"));
    EXPECT_TRUE (no_threads_left (kControlThreads));
  }

  /* Version word 0x5534: map 553x, no RDAC codes; only slot 2 has a board. */
  for (size_t b = 0; b < 4; b++)
    ep[DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * b] = b == 2 ? 3 : 0;
  ScriptedSonar sonar (ep, 0x5534);
  ControlPtr control = open_control (sonar.uri ());
  ASSERT_NE (control, nullptr);
  g_autofree DelkaPglConst *pgl = delka_control_get_pgl_const (control.get ());
  // The model code is the version word without its last hex digit: 0x5534 gives 0x553, and that
  // picks the 553x map.
  EXPECT_EQ (pgl->model_code, 0x553);
  EXPECT_TRUE (writes_are (sonar.commands (), "pgl553x.xml",
                           { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Dir", 0 },
                             { "/PGL/GZI/w_EnaDisableZI", 0 }, { "/PGL/IO/w_SYN_DirMode", 0 },
                             { "/PGL/CALC/c_SetTmr", 0 } },
                           true));
  // The id stays the slot number 2 although there is just one record, which is params[0]. Indexing
  // params by board id therefore works only where the slots are filled from 0 without gaps.
  EXPECT_EQ (list_of (delka_control_get_boards_id (control.get ())), (std::vector<gint32> { 2 }));
  guint count = 0;
  delka_control_get_board_params (control.get (), &count);
  EXPECT_EQ (count, 1u);
}

/* A passport whose first word is 0 holds no data: with RDAC codes to load
 * (map 476x) they are refused first, without (553x) the board records. */
TEST (ControlConstruction, PassportWithoutDataIsRefused)
{
  const struct
  {
    const char *passport;
    guint32     version;
    const char *step;
  } cases[] = {
    { "EP_12047.epf", 0x44604760, "DelkaControl: Unable to load RDAC Codes!" },
    { "EP_20001.epf", 0x5534, "DelkaControl: Unable to init board structs!" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.passport);
      Datagram ep = passport_file (c.passport);
      ASSERT_EQ (ep.size (), kEpSize);
      // The rest of the passport stays valid, so the zero word alone must cause the refusal.
      put16 (ep, offsetof (EP, filled), 0);
      ScriptedSonar sonar (ep, c.version);
      LogCapture log;
      EXPECT_EQ (open_control (sonar.uri ()), nullptr);
      // The whole list of warnings is compared: the unread passport first, then the step that
      // needed it, and nothing from later steps.
      EXPECT_EQ (log.messages ("DelkaControl", G_LOG_LEVEL_WARNING),
                 (std::vector<std::string> { "DelkaControl: EP not readed!", c.step }));
      EXPECT_TRUE (no_threads_left (kControlThreads));
    }
}

/* The generation word at the ends of its two ranges: 4th generation sonars
 * refuse a manual signal, 5th generation ones take it, any other word makes
 * no control. */
TEST (ControlConstruction, GenerationFromThePassportWord)
{
  // Each range is tried at its first and last value and one step outside either end. Generation 0
  // stands for a word that makes no control.
  const struct
  {
    guint16 word;
    gint    generation;
  } cases[] = {
    { 1023, 0 }, { 1024, 4 }, { 1028, 4 }, { 1029, 0 },
    { 1279, 0 }, { 1280, 5 }, { 1283, 5 }, { 1284, 0 },
  };
  const DelkaCodeBlock block = { 1, 2, 3, 4, 4 };
  // Code 0x8001 is 32769, just above the lowest accepted, and mode 4 is valid. A refusal in the
  // loop can then come only from the generation.
  const Datagram manual = manual_record (0x8001, 4);
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.word);
      Datagram ep = passport_file ("EP_20001.epf");
      ASSERT_EQ (ep.size (), kEpSize);
      put16 (ep, offsetof (EP, generation), c.word);
      ScriptedSonar sonar (ep, 0x5534);
      LogCapture log;
      ControlPtr control = open_control (sonar.uri ());
      if (c.generation == 0)
        {
          EXPECT_EQ (control, nullptr);
          EXPECT_TRUE (log.contains ("DelkaControl: Unknown sonar generation!"));
          // There is no control to call in this case, so the manual signal check is skipped.
          continue;
        }
      ASSERT_NE (control, nullptr);
      EXPECT_EQ (delka_control_set_signal_code_manual (control.get (), 0, &block,
                                                       (const DelkaManualSignal *) manual.data ()),
                 c.generation == 5);
      // The message must be present for the 4th generation and absent for the 5th, so a refusal
      // for some other reason is caught as well.
      EXPECT_EQ (log.contains ("DelkaControl: This function is not supported by sonar!"), c.generation == 4);
    }
}

/* ---------------------------------------------------------------------------
 * Against a scripted sonar: 5th generation
 * ------------------------------------------------------------------------- */

class Control5th : public ::testing::Test
{
protected:
  std::unique_ptr<ScriptedSonar> sonar;
  ControlPtr                     control;
  const char                    *map = "pgl553x.xml";

  void
  open (Datagram ep = passport_file ("EP_20001.epf"), guint32 version = 0x5534)
  {
    g_unsetenv ("dctl_debug");
    ASSERT_EQ (ep.size (), kEpSize);
    sonar = std::make_unique<ScriptedSonar> (ep, version);
    control = open_control (sonar->uri ());
    ASSERT_NE (control, nullptr);
  }

  void SetUp () override { open (); }

  void
  TearDown () override
  {
    control.reset ();
    sonar.reset ();
  }
};

/* Model "A": board 0 accumulates in mode 3 and its emission is enabled again
 * with a second control word whenever board 0 or 1 starts. */
TEST_F (Control5th, StartsBoardsOfModelA)
{
  ASSERT_TRUE (delka_control_set_receive_time (control.get (), 0, 0.02, 0));
  ASSERT_TRUE (delka_control_set_signal_code (control.get (), 0, 501));
  ASSERT_TRUE (delka_control_set_receive_time (control.get (), 1, 0.03, 0));
  ASSERT_TRUE (delka_control_set_signal_code (control.get (), 1, 502));
  guint count = 0;
  // Fetched once and read throughout: the records change in place with each start and stop below.
  DelkaBoardParams *params = delka_control_get_board_params (control.get (), &count);
  ASSERT_EQ (count, 4u);
  EXPECT_EQ (params[0].accumulation_mode, 3);
  EXPECT_EQ (params[1].accumulation_mode, 1);

  size_t from = sonar->mark ();
  ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 0 }).data ()));
  std::vector<Datagram> sent = sonar->commands (from);
  // Two equal words for one start, the second belonging to the repeated emission of board 0. Bit 0
  // stands for board 0 and bit 1 for board 1, as the later 0x80000013 and 0x80000012 show.
  EXPECT_EQ (control_words (sent), (std::vector<guint32> { 0x80000011, 0x80000011 }));
  auto word = std::find_if (sent.begin (), sent.end (), [] (const Datagram &d) { return is_command (d, kControlWord); });
  EXPECT_TRUE (writes_are (std::vector<Datagram> (word, sent.end ()), map,
                           { { "/PGL/AR1/w_ModeAc", 3 }, { "/PGL/SIN/w_EnaStZI1", 1 }, { "/PGL/SIN/w_EnaStZI1", 1 } }));
  EXPECT_TRUE (params[0].started);
  // A successful start clears the change flags. The later start without changes relies on this to
  // write nothing.
  EXPECT_FALSE (params[0].time_changed || params[0].signal_changed);

  /* Board 1 joins: both beams, board 0's emission once more. */
  from = sonar->mark ();
  ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 0, 1 }).data ()));
  sent = sonar->commands (from);
  EXPECT_EQ (control_words (sent), (std::vector<guint32> { 0x80000013, 0x80000013 }));
  word = std::find_if (sent.begin (), sent.end (), [] (const Datagram &d) { return is_command (d, kControlWord); });
  // Board 0 is already running, so its accumulation is not written again; only its emission enable
  // is repeated, after board 1's own writes.
  EXPECT_TRUE (writes_are (std::vector<Datagram> (word, sent.end ()), map,
                           { { "/PGL/AR2/w_ModeAc", 1 }, { "/PGL/SIN/w_EnaStZI2", 1 }, { "/PGL/SIN/w_EnaStZI1", 1 } }));

  /* Only board 1: board 0 is stopped first and its period waited out. */
  gdouble period = params[0].board_period;
  ASSERT_GT (period, 0);
  from = sonar->mark ();
  gint64 t0 = g_get_monotonic_time ();
  ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 1 }).data ()));
  // The period is in milliseconds and the clock in microseconds. The wait is the period plus 10
  // ms: for a period of 20 ms at least (20 + 10) * 1000 = 30000 µs must pass.
  EXPECT_GE (g_get_monotonic_time () - t0, (gint64) ((period + 10) * 1000));
  sent = sonar->commands (from);
  // The first two commands are board 0's stop, ahead of anything else the call sends.
  EXPECT_TRUE (writes_are (std::vector<Datagram> (sent.begin (), sent.begin () + 2), map,
                           { { "/PGL/AR1/w_ModeAc", 0 }, { "/PGL/SIN/w_EnaStZI1", 0 } }));
  // A single control word this time: board 1 was running already, so no board starts and the
  // repeat of board 0's emission does not take place.
  EXPECT_EQ (control_words (sent), (std::vector<guint32> { 0x80000012 }));
  EXPECT_FALSE (params[0].started);
  EXPECT_TRUE (params[1].started);

  /* Unchanged: nothing is written. */
  from = sonar->mark ();
  ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 1 }).data ()));
  for (const auto &d : sonar->commands (from))
    EXPECT_TRUE (is_version_read (d));

  from = sonar->mark ();
  ASSERT_TRUE (delka_control_stop_boards (control.get ()));
  sent = sonar->commands (from);
  EXPECT_TRUE (writes_are (sent, map, { { "/PGL/AR2/w_ModeAc", 0 }, { "/PGL/SIN/w_EnaStZI2", 0 } }));
  EXPECT_EQ (control_words (sent), (std::vector<guint32> { 0x00000010 }));
}

/* Register writes that set the field `key` of `map` to `value`. */
static std::function<bool (const Datagram &)>
field_write (const char *map, const char *key, guint32 value)
{
  DelkaRegister *reg = delka_register_new (map);
  const guint32 address = delka_xml_reader_get_address (DELKA_XML_READER (reg), key);
  const guint32 mask = delka_register_get_bit_mask (reg, key);
  const guint32 offset = delka_register_get_offset (reg, key);
  g_object_unref (reg);
  // Everything is captured by value, so the predicate stays valid after the map is released and
  // this function has returned.
  return [=] (const Datagram &d) {
    return is_command (d, kRegisterWrite) && d.size () >= 11 && d[6] == address &&
           ((get32 (d, 7) & mask) >> offset) == value;
  };
}

/* A start that fails leaves the board it was to start not started, so the
 * next start tries it again, and the board it stopped on the way stopped. */
TEST_F (Control5th, FailedStartKeepsTheBoardsItDidNotStart)
{
  const struct
  {
    const char                                 *name;
    guint8                                      model;
    std::function<bool (const Datagram &)>      refuse;
    const char                                 *message;
    // The writes expected after the control word when the start is tried again. Model "A" enables
    // board 0's emission once more at the end; model "B" does not, so its list is one entry
    // shorter.
    std::vector<FieldWrite>                     retried;
  } cases[] = {
    { "control word", 'A', [] (const Datagram &d) { return is_command (d, kControlWord); },
      "DelkaControl: Unable set mode 1",
      { { "/PGL/AR2/w_ModeAc", 1 }, { "/PGL/SIN/w_EnaStZI2", 1 }, { "/PGL/SIN/w_EnaStZI1", 1 } } },
    { "accumulation", 'A', field_write (map, "/PGL/AR2/w_ModeAc", 1),
      "DelkaControl: Unable setup accumulating mode",
      { { "/PGL/AR2/w_ModeAc", 1 }, { "/PGL/SIN/w_EnaStZI2", 1 }, { "/PGL/SIN/w_EnaStZI1", 1 } } },
    { "emission", 'B', field_write (map, "/PGL/SIN/w_EnaStZI2", 1),
      "DelkaControl: Unable setup enable beaming",
      { { "/PGL/AR2/w_ModeAc", 1 }, { "/PGL/SIN/w_EnaStZI2", 1 } } },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      Datagram ep = passport_file ("EP_20001.epf");
      ep[offsetof (EP, model)] = c.model;
      open (ep);
      for (guint b = 0; b < 2; b++)
        {
          ASSERT_TRUE (delka_control_set_receive_time (control.get (), b, 0.02, 0));
          ASSERT_TRUE (delka_control_set_signal_code (control.get (), b, 501 + b));
        }
      guint count = 0;
      DelkaBoardParams *params = delka_control_get_board_params (control.get (), &count);
      // Board 0 is set running first, so that the failing start of board 1 has a board to stop on
      // its way.
      ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 0 }).data ()));

      sonar->set_refuse (c.refuse);
      LogCapture log;
      EXPECT_FALSE (delka_control_start_boards (control.get (), ids ({ 1 }).data ()));
      EXPECT_TRUE (log.contains (c.message));
      // Board 0's stop went through before the failure and stays recorded. Board 1 must not count
      // as started, or the retry would take it as unchanged and write nothing.
      EXPECT_FALSE (params[0].started);
      EXPECT_FALSE (params[1].started);

      // An empty function lifts the refusal, and the same call can now succeed without setting
      // time or signal again.
      sonar->set_refuse ({});
      size_t from = sonar->mark ();
      ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 1 }).data ()));
      std::vector<Datagram> sent = sonar->commands (from);
      // Only the first word is checked because model "A" sends a second one.
      EXPECT_EQ (control_words (sent).front (), 0x80000012u);
      auto word = std::find_if (sent.begin (), sent.end (), [] (const Datagram &d) { return is_command (d, kControlWord); });
      EXPECT_TRUE (writes_are (std::vector<Datagram> (word, sent.end ()), map, c.retried));
      EXPECT_FALSE (params[0].started);
      EXPECT_TRUE (params[1].started);
      ASSERT_TRUE (delka_control_stop_boards (control.get ()));
    }

  LogCapture log;
  EXPECT_FALSE (delka_control_start_boards (control.get (), NULL));
  EXPECT_TRUE (log.contains ("DelkaControl: Invalid board id's by start boards func."));
}

/* A stop whose write fails keeps that board started and reports it, while
 * the other writes, the control word and the other board's stop go out. */
TEST_F (Control5th, FailedStopKeepsTheBoardStarted)
{
  for (guint b = 0; b < 2; b++)
    {
      ASSERT_TRUE (delka_control_set_receive_time (control.get (), b, 0.02, 0));
      ASSERT_TRUE (delka_control_set_signal_code (control.get (), b, 501 + b));
    }
  guint count = 0;
  DelkaBoardParams *params = delka_control_get_board_params (control.get (), &count);
  ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 0, 1 }).data ()));

  // Refuses just the switching off of board 0's accumulation. The start above wrote another value
  // to this field and is unaffected.
  sonar->set_refuse (field_write (map, "/PGL/AR1/w_ModeAc", 0));
  LogCapture log;
  size_t from = sonar->mark ();
  EXPECT_FALSE (delka_control_stop_boards (control.get ()));
  EXPECT_TRUE (log.contains ("DelkaControl: Can't set param /PGL/AR1/w_ModeAc to mode 0"));
  std::vector<Datagram> sent = sonar->commands (from);
  // The scripted sonar records refused commands too, so the failed write appears in the list along
  // with the three that went through.
  EXPECT_TRUE (writes_are (sent, map,
                           { { "/PGL/AR1/w_ModeAc", 0 }, { "/PGL/SIN/w_EnaStZI1", 0 },
                             { "/PGL/AR2/w_ModeAc", 0 }, { "/PGL/SIN/w_EnaStZI2", 0 } }));
  EXPECT_EQ (control_words (sent), (std::vector<guint32> { 0x00000010 }));
  EXPECT_TRUE (params[0].started);
  EXPECT_FALSE (params[1].started);

  sonar->set_refuse ({});
  from = sonar->mark ();
  EXPECT_TRUE (delka_control_stop_boards (control.get ()));
  // The second stop writes to board 0 alone. Board 1 was recorded as stopped by the first call and
  // is left out.
  EXPECT_TRUE (writes_are (sonar->commands (from), map, { { "/PGL/AR1/w_ModeAc", 0 }, { "/PGL/SIN/w_EnaStZI1", 0 } }));
  EXPECT_FALSE (params[0].started);
}

TEST_F (Control5th, CalcTimesLeaveTheRecordsAsTheyWere)
{
  ASSERT_TRUE (delka_control_set_receive_time (control.get (), 0, 0.02, 0.001));
  ASSERT_TRUE (delka_control_set_signal_code (control.get (), 0, 501));
  guint count = 0;
  DelkaBoardParams *params = delka_control_get_board_params (control.get (), &count);
  // A full copy, compared byte by byte after the calculation. The call must not leave trial values
  // in the live records, since the next start would use them.
  std::vector<DelkaBoardParams> saved (params, params + count);
  gdouble period = 0, wait = 0;
  ASSERT_TRUE (delka_control_get_calc_times (control.get (), 0, ids ({ 0 }).data (), &period, &wait));
  EXPECT_GT (period, 0.0);
  // Results come back in seconds, the unit the wait time was set in, although the records keep
  // milliseconds.
  EXPECT_DOUBLE_EQ (wait, 0.001);
  EXPECT_EQ (memcmp (saved.data (), params, count * sizeof *params), 0);
}

TEST_F (Control5th, ManualSignalIsAcceptedWithinItsLimits)
{
  LogCapture log;
  DelkaCodeBlock block = { 1, 2, 3, 4, 4 };
  Datagram record (DELKA_MANUAL_SIGNAL_SIZE, 0);
  put16 (record, offsetof (DelkaManualSignal, code), 0x8001);
  record[offsetof (DelkaManualSignal, mode)] = 4;
  put16 (record, offsetof (DelkaManualSignal, min_rpd), 300);
  // Points into the buffer of record. The edits below change bytes in place and do not resize the
  // vector, so the pointer stays valid and sees each new value.
  auto *manual = (const DelkaManualSignal *) record.data ();
  // Each refused call has exactly one wrong value: first min_rpd 300 with a good code, then code 1
  // with a good min_rpd. The message then shows which check was hit.
  EXPECT_FALSE (delka_control_set_signal_code_manual (control.get (), 2, &block, manual));
  EXPECT_TRUE (log.contains ("DelkaControl: Min RPD must be from 0 to 255"));
  put16 (record, offsetof (DelkaManualSignal, min_rpd), 5);
  put16 (record, offsetof (DelkaManualSignal, code), 0x0001);
  EXPECT_FALSE (delka_control_set_signal_code_manual (control.get (), 2, &block, manual));
  EXPECT_TRUE (log.contains ("DelkaControl: Code ZI must be greater 32767 and less 65536"));
  put16 (record, offsetof (DelkaManualSignal, code), 0x8001);
  EXPECT_TRUE (delka_control_set_signal_code_manual (control.get (), 2, &block, manual));
  guint count = 0;
  DelkaBoardParams *params = delka_control_get_board_params (control.get (), &count);
  // The code is stored as given and the board is marked as changed, which makes the next start
  // write the signal.
  EXPECT_EQ (params[2].signal_code, 0x8001u);
  EXPECT_TRUE (params[2].signal_changed);

  // 0x10000 is 65536, the first value outside the 16-bit code range. In the lines after it,
  // receive mode 4 and board 4 are refused as well, while mode 2 is stored.
  EXPECT_FALSE (delka_control_set_signal_code (control.get (), 0, 0x10000));
  EXPECT_FALSE (delka_control_set_receive_mode (control.get (), 0, 4));
  EXPECT_TRUE (delka_control_set_receive_mode (control.get (), 0, 2));
  EXPECT_EQ (params[0].accumulation_mode, 2);
  EXPECT_FALSE (delka_control_set_receive_time (control.get (), 4, 0.01, 0));
  EXPECT_TRUE (log.contains ("DelkaControl: Wrong board id"));
}

/* A refused signal leaves the one before in force: the same call is
 * refused again (not taken as an equal code) and the next start writes the
 * signal of before. */
TEST_F (Control5th, RefusedSignalLeavesThePreviousOne)
{
  const DelkaCodeBlock block = { 1, 2, 3, 4, 4 };
  const Datagram manual = manual_record (0x8001, 4);
  // Differs from the good record in its code as well as its mode, so that keeping the refused code
  // by mistake would show in the board record.
  const Datagram bad_mode = manual_record (0x8002, 5);
  auto plain = [] (DelkaControl *c, guint code) { return delka_control_set_signal_code (c, 0, code); };
  auto by_hand = [&block] (DelkaControl *c, const Datagram &record) {
    return delka_control_set_signal_code_manual (c, 0, &block, (const DelkaManualSignal *) record.data ());
  };
  const struct
  {
    const char                                *name;
    // Sets the signal that must survive. The lambdas in this table capture by reference and stay
    // valid because they run within the same test body.
    std::function<gboolean (DelkaControl *)>   before;
    std::function<gboolean (DelkaControl *)>   refused;
    guint32                                    code;
  } cases[] = {
    { "code without a record after a code", [&] (DelkaControl *c) { return plain (c, 501); },
      [&] (DelkaControl *c) { return plain (c, 99); }, 501 },
    { "manual signal of mode 5 after a code", [&] (DelkaControl *c) { return plain (c, 501); },
      [&] (DelkaControl *c) { return by_hand (c, bad_mode); }, 501 },
    { "code without a record after a manual signal", [&] (DelkaControl *c) { return by_hand (c, manual); },
      [&] (DelkaControl *c) { return plain (c, 99); }, 0x8001 },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      open ();
      ASSERT_TRUE (delka_control_set_receive_time (control.get (), 0, 0.02, 0));
      ASSERT_TRUE (c.before (control.get ()));
      EXPECT_FALSE (c.refused (control.get ()));
      // If the first refusal had stored the new code, this call would find an equal code and
      // report success.
      EXPECT_FALSE (c.refused (control.get ()));
      guint count = 0;
      DelkaBoardParams *params = delka_control_get_board_params (control.get (), &count);
      EXPECT_EQ (params[0].signal_code, c.code);

      size_t from = sonar->mark ();
      ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 0 }).data ()));
      // Checks the wire as well as the record: the code register is written once, with the
      // surviving code.
      EXPECT_EQ (values_written (sonar->commands (from), map, "/PGL/GZI/w_CodeZI1"),
                 (std::vector<guint32> { c.code }));
      ASSERT_TRUE (delka_control_stop_boards (control.get ()));
    }
}

/* Synchronisation tables of the maps with a direction mode. */
struct SyncCase
{
  const char               *name;
  std::function<gboolean (DelkaControl *)> call;
  gboolean                  result;
  // Empty for refused calls: checks must finish before the first write, so that a refusal does not
  // leave the sonar half set up.
  std::vector<FieldWrite>   writes;
};

/* One sonar for the whole table: each case writes what it writes, whatever
 * the cases before it wrote. */
class Control5thSync : public ::testing::TestWithParam<SyncCase>
{
protected:
  // Sharing one control avoids a full construction per case. No case starts a board, so the calls
  // only set registers.
  static inline ScriptedSonar *sonar = nullptr;
  static inline DelkaControl  *control = nullptr;

  static void
  SetUpTestSuite ()
  {
    sonar = new ScriptedSonar (passport_file ("EP_20001.epf"), 0x5534);
    control = open_control (sonar->uri ()).release ();
  }

  static void
  TearDownTestSuite ()
  {
    g_clear_object (&control);
    delete sonar;
    sonar = nullptr;
  }

  void SetUp () override { ASSERT_NE (control, nullptr); }
};

TEST_P (Control5thSync, WritesItsTable)
{
  const SyncCase &c = GetParam ();
  // The refused lengths, in microseconds: "too_long" asks for 10200, "second_too_long" for 9760 +
  // 250 = 10010, and "passed_on_too_long" for 9600 + 500 = 10100. The last two would fit by
  // themselves and fail by what is added.
  size_t from = sonar->mark ();
  EXPECT_EQ (c.call (control), c.result);
  EXPECT_TRUE (writes_are (sonar->commands (from), "pgl553x.xml", c.writes));
}

// Times are in microseconds. An expected pulse gets a window of 100 to each side: 2000 gives 1900
// to 2100. Lengths below 200 are raised to 200, so "external_short" with 100 gets 100 to 300. The
// second pulse is 250 longer: 1000 and 1250 for "internal_out". A pulse passed on is 500 longer:
// 2000 becomes 2500. "external_out_second" combines them: 1000 goes out as 1500, the second window
// is 1250 ± 100, and the second goes out as 1750.
INSTANTIATE_TEST_SUITE_P (
  DirMode, Control5thSync,
  ::testing::Values (
    SyncCase { "internal", [] (DelkaControl *c) { return delka_control_sync_internal_set (c); }, TRUE,
               { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Dir", 0 }, { "/PGL/IO/w_SYN_DirMode", 0 } } },
    SyncCase { "internal_out", [] (DelkaControl *c) { return delka_control_sync_internal_out_set (c, TRUE, 0.001, TRUE); },
               TRUE,
               { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Inv", 0 }, { "/PGL/IO/w_SYN_SelOut", 13 },
                 { "/PGL/IO/w_SYN_DirMode", 1 }, { "/PGL/IO/w_TimeSynOut", 1000 }, { "/PGL/IO/w_TimeSynOutN", 1250 } } },
    SyncCase { "external_short", [] (DelkaControl *c) { return delka_control_sync_external_set (c, FALSE, 0.0001, TRUE); },
               TRUE,
               { { "/PGL/SIN/w_SelSyn", 1 }, { "/PGL/IO/w_SYN_Inv", 1 }, { "/PGL/IO/w_SYN_DirMode", 1 },
                 { "/PGL/IO/w_TimeSynInL", 100 }, { "/PGL/IO/w_TimeSynInH", 300 }, { "/PGL/IO/w_DetectSynMode", 1 },
                 { "/PGL/IO/w_TimeSynInNL", 350 }, { "/PGL/IO/w_TimeSynInNH", 550 } } },
    SyncCase { "external_out", [] (DelkaControl *c) { return delka_control_sync_external_out_set (c, TRUE, 0.002, FALSE); },
               TRUE,
               { { "/PGL/SIN/w_SelSyn", 1 }, { "/PGL/IO/w_SYN_Inv", 0 }, { "/PGL/IO/w_SYN_SelOut", 13 },
                 { "/PGL/IO/w_SYN_DirMode", 1 }, { "/PGL/IO/w_TimeSynInL", 1900 }, { "/PGL/IO/w_TimeSynInH", 2100 },
                 { "/PGL/IO/w_TimeSynOut", 2500 }, { "/PGL/IO/w_DetectSynMode", 1 } } },
    SyncCase { "external_out_second", [] (DelkaControl *c) { return delka_control_sync_external_out_set (c, TRUE, 0.001, TRUE); },
               TRUE,
               { { "/PGL/SIN/w_SelSyn", 1 }, { "/PGL/IO/w_SYN_Inv", 0 }, { "/PGL/IO/w_SYN_SelOut", 13 },
                 { "/PGL/IO/w_SYN_DirMode", 1 }, { "/PGL/IO/w_TimeSynInL", 900 }, { "/PGL/IO/w_TimeSynInH", 1100 },
                 { "/PGL/IO/w_TimeSynOut", 1500 }, { "/PGL/IO/w_DetectSynMode", 1 },
                 { "/PGL/IO/w_TimeSynInNL", 1150 }, { "/PGL/IO/w_TimeSynInNH", 1350 }, { "/PGL/IO/w_TimeSynOutN", 1750 } } },
    SyncCase { "too_long", [] (DelkaControl *c) { return delka_control_sync_external_set (c, TRUE, 0.0102, FALSE); },
               FALSE, {} },
    SyncCase { "second_too_long", [] (DelkaControl *c) { return delka_control_sync_internal_out_set (c, TRUE, 0.00976, TRUE); },
               FALSE, {} },
    /* Far too long for a whole number of microseconds, or not a number. */
    SyncCase { "huge", [] (DelkaControl *c) { return delka_control_sync_internal_out_set (c, TRUE, 1e13, FALSE); },
               FALSE, {} },
    SyncCase { "not_a_number", [] (DelkaControl *c) { return delka_control_sync_external_set (c, TRUE, NAN, FALSE); },
               FALSE, {} },
    SyncCase { "negative_huge", [] (DelkaControl *c) { return delka_control_sync_internal_out_set (c, FALSE, -1e13, FALSE); },
               TRUE,
               { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Inv", 1 }, { "/PGL/IO/w_SYN_SelOut", 13 },
                 { "/PGL/IO/w_SYN_DirMode", 1 }, { "/PGL/IO/w_TimeSynOut", 200 } } },
    SyncCase { "passed_on_too_long", [] (DelkaControl *c) { return delka_control_sync_external_out_set (c, TRUE, 0.0096, FALSE); },
               FALSE, {} },
    SyncCase { "blank_external", [] (DelkaControl *c) { return delka_control_sync_external_blank_set (c, 1); }, TRUE,
               { { "/PGL/SIN/w_ExtBlankMode", 1 } } },
    SyncCase { "blank_external_off", [] (DelkaControl *c) { return delka_control_sync_external_blank_set (c, 2); }, TRUE,
               { { "/PGL/SIN/w_ExtBlankMode", 0 } } },
    SyncCase { "beaming", [] (DelkaControl *c) { return delka_control_set_beaming_mode (c, 3, FALSE); }, TRUE,
               { { "/PGL/IO/w_Fout4_Disable", 1 } } },
    SyncCase { "gain_mode", [] (DelkaControl *c) { return delka_control_set_gain_mode (c, 2, 1); }, TRUE,
               { { "/PGL/AR3/w_ModeRU", 1 } } }),
  [] (const ::testing::TestParamInfo<SyncCase> &info) { return std::string (info.param.name); });

/* A refused write in a list of channels: the others are still written. */
TEST_F (Control5th, GainModeWritesEveryChannelAndReportsAFailure)
{
  Datagram ep = passport_file ("EP_20001.epf");
  ep[DELKA_EP_BOARD_OFFSET + 2] = 1; /* board 0 also feeds receiver record 1 (AR2) */
  open (ep);
  DelkaRegister *reg = delka_register_new (map);
  // The address takes one byte in the datagram, so it is narrowed to that here. The predicate
  // below captures it by value and does not need the map.
  guint8 ar1 = (guint8) delka_xml_reader_get_address (DELKA_XML_READER (reg), "/PGL/AR1/w_ModeRU");
  g_object_unref (reg);
  sonar->set_refuse ([ar1] (const Datagram &d) { return is_command (d, kRegisterWrite) && d[6] == ar1; });
  LogCapture log;
  size_t from = sonar->mark ();
  EXPECT_FALSE (delka_control_set_gain_mode (control.get (), 0, 1));
  EXPECT_TRUE (log.contains ("DelkaControl: Can't set param /PGL/AR1/w_ModeRU to mode 1"));
  std::vector<Datagram> sent = sonar->commands (from);
  // Two commands, the refused one included. A loop that gave up at the first failure would have
  // sent one.
  ASSERT_EQ (sent.size (), 2u);
  EXPECT_TRUE (writes_are ({ sent[1] }, map, { { "/PGL/AR2/w_ModeRU", 1 } }));
}

/* Beaming of model "@" switches all four outputs; a board without a
 * generator output does not beam, and on the 5th generation cannot start
 * a code-block signal. */
TEST_F (Control5th, BeamingByModelAndOutput)
{
  Datagram ep = passport_file ("EP_20001.epf");
  // The model is a single character in the passport; this one makes beaming act on all outputs,
  // whichever board is named.
  ep[offsetof (EP, model)] = '@';
  open (ep);
  size_t from = sonar->mark ();
  ASSERT_TRUE (delka_control_set_beaming_mode (control.get (), 1, TRUE));
  EXPECT_TRUE (writes_are (sonar->commands (from), map,
                           { { "/PGL/IO/w_Fout1_Disable", 0 }, { "/PGL/IO/w_Fout2_Disable", 0 },
                             { "/PGL/IO/w_Fout3_Disable", 0 }, { "/PGL/IO/w_Fout4_Disable", 0 } }));

  ep = passport_file ("EP_20001.epf");
  // Byte 8 of a board record is its generator output, and 0 means it has none.
  ep[DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * 1 + 8] = 0;
  open (ep);
  LogCapture log;
  from = sonar->mark ();
  ASSERT_TRUE (delka_control_set_beaming_mode (control.get (), 1, TRUE));
  // Success with nothing sent: a board without an output has nothing to switch, and that is not an
  // error.
  EXPECT_EQ (sonar->commands (from).size (), 0u);
  // Time and signal are still accepted. The missing output matters only when the start writes the
  // signal parameters.
  ASSERT_TRUE (delka_control_set_receive_time (control.get (), 1, 0.02, 0));
  ASSERT_TRUE (delka_control_set_signal_code (control.get (), 1, 501));
  /* On the 5th generation a code block needs a generator channel. */
  EXPECT_FALSE (delka_control_start_boards (control.get (), ids ({ 1 }).data ()));
  EXPECT_TRUE (log.contains ("DelkaGeneration5th: Unable to write signal params to sonar"));
  EXPECT_TRUE (log.contains ("DelkaControl: Unable set boards params"));
}

TEST_F (Control5th, IsssModeByBoardType)
{
  Datagram ep = passport_file ("EP_20001.epf");
  // Type 5 for board 1 and type 3 for board 0 give one board that must refuse the mode and one
  // that must take it.
  ep[DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * 1] = 5;
  ep[DELKA_EP_BOARD_OFFSET + 2] = 1; /* board 0 (type 3) feeds AR1 and AR2 */
  open (ep);
  LogCapture log;
  EXPECT_FALSE (delka_control_set_isss_mode (control.get (), 1, 1));
  EXPECT_TRUE (log.contains ("DelkaControl: You can manage ISSS mode only for ISSS board types, you have 5"));

  /* ISSS flag 0: a type-3 board accumulates on its first channel only. */
  ASSERT_TRUE (delka_control_set_receive_time (control.get (), 0, 0.02, 0));
  ASSERT_TRUE (delka_control_set_signal_code (control.get (), 0, 501));
  size_t from = sonar->mark ();
  ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 0 }).data ()));
  std::vector<Datagram> sent = sonar->commands (from);
  auto word = std::find_if (sent.begin (), sent.end (), [] (const Datagram &d) { return is_command (d, kControlWord); });
  EXPECT_TRUE (writes_are (std::vector<Datagram> (word, sent.end ()), map,
                           { { "/PGL/AR1/w_ModeAc", 3 }, { "/PGL/SIN/w_EnaStZI1", 1 }, { "/PGL/SIN/w_EnaStZI1", 1 } }));

  // Stopping first makes the next start write accumulation again; a board that is already running
  // is not set up anew.
  ASSERT_TRUE (delka_control_stop_boards (control.get ()));
  // The flag only changes what the next start does: accumulation mode 3 then goes to AR1 and AR2,
  // where it went to AR1 alone before.
  ASSERT_TRUE (delka_control_set_isss_mode (control.get (), 0, 1));
  from = sonar->mark ();
  ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 0 }).data ()));
  sent = sonar->commands (from);
  word = std::find_if (sent.begin (), sent.end (), [] (const Datagram &d) { return is_command (d, kControlWord); });
  EXPECT_TRUE (writes_are (std::vector<Datagram> (word, sent.end ()), map,
                           { { "/PGL/AR1/w_ModeAc", 3 }, { "/PGL/AR2/w_ModeAc", 3 },
                             { "/PGL/SIN/w_EnaStZI1", 1 }, { "/PGL/SIN/w_EnaStZI1", 1 } }));
}

/* A state record with sonar time 1 ms arrives with 1000 µs plus the host
 * time of the clock set. */
TEST_F (Control5th, StateFramesCarryHostTime)
{
  Arrivals arrivals;
  arrivals.connect (control.get ());
  // A hand-made record sent outside any request. The time at offset 16 is in milliseconds, and the
  // value 1 becomes 1000 µs once converted.
  Datagram state (54, 0);
  state[2] = 0x03;
  state[3] = 0x20;
  put32 (state, 16, 1);
  ASSERT_TRUE (sonar->peer ().send (state));
  ASSERT_TRUE (arrivals.wait ([] (Arrivals &a) { return !a.states.empty (); }));
  std::lock_guard<std::mutex> g (arrivals.lock);
  // The clock was set during construction and no board has been started since, so the difference
  // is still the one that was in force when the record arrived.
  EXPECT_EQ (arrivals.states[0].time, 1000 + delka_control_get_time_diff (control.get ()));
}

/* A handler of the control's own signal that ends the control, or drops
 * the last reference to it: the collector thread it runs on is not joined
 * by itself, and no thread is left once the emission has returned. */
TEST_F (Control5th, EndedFromItsOwnHandler)
{
  for (bool terminate : { true, false })
    {
      SCOPED_TRACE (terminate ? "terminate and release" : "release only");
      // The first round uses the control from SetUp. It gives that one away, so the second round
      // has to open another.
      if (!control)
        open ();
      struct Ending
      {
        bool              terminate;
        // Atomic because it is written on the control's thread and polled from the test's.
        std::atomic<bool> done { false };
      } ending;
      ending.terminate = terminate;
      // Gives the only reference to the handler. The fixture's pointer is now empty, so TearDown
      // will not release the object a second time.
      DelkaControl *raw = control.release ();
      g_signal_connect (raw, "state-ready", G_CALLBACK (+[] (DelkaControl *c, gpointer, gpointer data) {
                          auto *e = (Ending *) data;
                          // Later emissions return here, so the control is ended and released once
                          // only. The flag is set before the ending begins, so a true value says
                          // the handler ran and not that it has finished.
                          if (e->done.exchange (true))
                            return;
                          if (e->terminate)
                            delka_control_terminate (c);
                          g_object_unref (c);
                        }),
                        &ending);
      Datagram state (54, 0);
      state[2] = 0x03;
      state[3] = 0x20;
      ASSERT_TRUE (sonar->peer ().send (state));
      std::vector<std::string> threads = kControlThreads;
      // One more thread that may take part in the release; it must be gone at the end too.
      threads.push_back ("dctl-release");
      testing_support::wait_until ([&] { return ending.done.load (); }, g_get_monotonic_time () + 3 * G_USEC_PER_SEC);
      EXPECT_TRUE (ending.done);
      // This is the check that the ending completed. It also has to hold before ending goes out of
      // scope, as the handler reads that object.
      EXPECT_TRUE (no_threads_left (threads));
    }
}

/* ---------------------------------------------------------------------------
 * The parameter interface over the register keys
 * ------------------------------------------------------------------------- */

TEST_F (Control5th, ParameterSetReportsAnyFailingName)
{
  LogCapture log;
  NauvixParam *param = NAUVIX_PARAM (control.get ());
  g_autoptr (NauvixDataSchema) schema = nauvix_param_schema (param);
  ASSERT_NE (schema, nullptr);
  EXPECT_TRUE (nauvix_data_schema_has_key (schema, "/PGL/AR1/w_ModeRU"));

  g_autoptr (NauvixParamList) list = nauvix_param_list_new ();
  // A list with no names counts as a failure and not as a set with nothing to do.
  EXPECT_FALSE (nauvix_param_set (param, list));

  size_t from = sonar->mark ();
  nauvix_param_list_set_integer (list, "/PGL/AR1/w_ModeRU", 1);
  ASSERT_TRUE (nauvix_param_set (param, list));
  EXPECT_TRUE (writes_are (sonar->commands (from), map, { { "/PGL/AR1/w_ModeRU", 1 } }));

  /* Each failing name, with a good name after it. */
  struct Bad
  {
    std::function<void (NauvixParamList *)> add;
    const char                             *message;
  };
  std::vector<Bad> bad = {
    { [] (NauvixParamList *l) { nauvix_param_list_set_integer (l, "/PGL/NOPE", 1); },
      "DelkaControl: There is no /PGL/NOPE param in schema!" },
    { [] (NauvixParamList *l) { nauvix_param_list_set_double (l, "/PGL/AR2/w_ModeRU", 1.0); },
      "DelkaControl: invalid type for name /PGL/AR2/w_ModeRU!" },
    { [] (NauvixParamList *l) { nauvix_param_list_set_integer (l, "/PGL/AR2/w_ModeRU", 2); },
      "DelkaControl: value is invalid for name /PGL/AR2/w_ModeRU!" },
    { [] (NauvixParamList *l) { nauvix_param_list_set_integer (l, "/PGL/IO/r_Version", 1); },
      "DelkaControl: access is readonly for name /PGL/IO/r_Version!" },
  };
  for (const auto &b : bad)
    {
      g_autoptr (NauvixParamList) l = nauvix_param_list_new ();
      b.add (l);
      // Added after the bad name so that the last set succeeds. The call must still report
      // failure, not just the result of the last name.
      nauvix_param_list_set_integer (l, "/PGL/AR1/w_ModeRU", 0);
      // Clearing per case keeps a message of an earlier case from satisfying this one.
      log.clear ();
      EXPECT_FALSE (nauvix_param_set (param, l)) << b.message;
      EXPECT_TRUE (log.contains (b.message)) << b.message;
    }

  /* A refused write before a good one. */
  DelkaRegister *reg = delka_register_new (map);
  guint8 ar3 = (guint8) delka_xml_reader_get_address (DELKA_XML_READER (reg), "/PGL/AR3/w_ModeRU");
  g_object_unref (reg);
  // The names pass all schema checks here, so the failure comes from the sonar, again with a good
  // write after it.
  sonar->set_refuse ([ar3] (const Datagram &d) { return is_command (d, kRegisterWrite) && d[6] == ar3; });
  g_autoptr (NauvixParamList) refused = nauvix_param_list_new ();
  nauvix_param_list_set_integer (refused, "/PGL/AR3/w_ModeRU", 1);
  nauvix_param_list_set_integer (refused, "/PGL/AR1/w_ModeRU", 1);
  log.clear ();
  EXPECT_FALSE (nauvix_param_set (param, refused));
  EXPECT_TRUE (log.contains ("DelkaControl: can't set val 1 for name /PGL/AR3/w_ModeRU!"));
}

TEST_F (Control5th, ParameterGetReadsEveryNameAndReportsAnyFailure)
{
  LogCapture log;
  NauvixParam *param = NAUVIX_PARAM (control.get ());
  DelkaRegister *reg = delka_register_new (map);
  guint8 status1 = (guint8) delka_xml_reader_get_address (DELKA_XML_READER (reg), "/PGL/AR1/r_Status");
  guint8 status2 = (guint8) delka_xml_reader_get_address (DELKA_XML_READER (reg), "/PGL/AR2/r_Status");
  guint32 mask = delka_register_get_bit_mask (reg, "/PGL/AR1/r_Status");
  guint32 offset = delka_register_get_offset (reg, "/PGL/AR1/r_Status");
  g_object_unref (reg);
  // Setting all bits of the field gives the largest value it can hold, mask >> offset, so an error
  // in masking or shifting would show.
  sonar->set_register (status1, mask);
  sonar->set_register (status2, 0);

  g_autoptr (NauvixParamList) list = nauvix_param_list_new ();
  nauvix_param_list_add (list, "/PGL/AR1/r_Status");
  nauvix_param_list_add (list, "/PGL/IO/r_Version");
  ASSERT_TRUE (nauvix_param_get (param, list));
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/PGL/AR1/r_Status"), (gint64) (mask >> offset));
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/PGL/IO/r_Version"), 0x5534);

  // Only the second status register is refused. The list has a refused read, an unknown name and a
  // good name in that order, and the good one must still be read.
  sonar->set_refuse ([status2] (const Datagram &d) { return is_command (d, kRegisterRead) && d[6] == status2; });
  g_autoptr (NauvixParamList) failing = nauvix_param_list_new ();
  nauvix_param_list_add (failing, "/PGL/AR2/r_Status");
  nauvix_param_list_add (failing, "/PGL/NOPE");
  nauvix_param_list_add (failing, "/PGL/IO/r_Version");
  EXPECT_FALSE (nauvix_param_get (param, failing));
  EXPECT_TRUE (log.contains ("DelkaControl: unable to read name /PGL/AR2/r_Status!"));
  EXPECT_TRUE (log.contains ("DelkaControl: There is no /PGL/NOPE param in schema!"));
  // The value is filled in even though the call as a whole reports failure.
  EXPECT_EQ (nauvix_param_list_get_integer (failing, "/PGL/IO/r_Version"), 0x5534);

  // The schema goes with the termination, so a list that was read successfully before is now
  // refused with a message and no crash.
  delka_control_terminate (control.get ());
  log.clear ();
  EXPECT_FALSE (nauvix_param_get (param, list));
  EXPECT_TRUE (log.contains ("DelkaControl: Schema is NULL!"));
}

/* ---------------------------------------------------------------------------
 * A 4th-generation sonar on a map with a sync plug, whose passport has a
 * receiver number and a generator output out of range on board 1
 * ------------------------------------------------------------------------- */

class Control4th : public ::testing::Test
{
protected:
  static inline ScriptedSonar *sonar = nullptr;
  static inline DelkaControl  *control = nullptr;
  // Lives from before the opening until teardown, because the warnings about the passport appear
  // during construction and a test looks for them later.
  static inline LogCapture    *construction_log = nullptr;
  const char                  *map = "pgl463x.xml";

  static void
  SetUpTestSuite ()
  {
    Datagram ep = passport_file ("EP_12047.epf");
    ASSERT_EQ (ep.size (), kEpSize);
    // Both numbers are changed before the sonar gets the passport. Construction must still succeed
    // and only leave the unusable parts out.
    ep[DELKA_EP_RECEIVER_OFFSET + DELKA_EP_RECEIVER_SIZE * 1] = 9;   /* receiver record 1: AR9 */
    ep[DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * 1 + 8] = 200;   /* board 1: output 200 */
    sonar = new ScriptedSonar (ep, 0x4630);
    construction_log = new LogCapture ();
    control = open_control (sonar->uri ()).release ();
  }

  static void
  TearDownTestSuite ()
  {
    g_clear_object (&control);
    delete construction_log;
    delete sonar;
  }

  void SetUp () override { ASSERT_NE (control, nullptr); }
};

TEST_F (Control4th, SyncPlugDirectionAndPulse)
{
  LogCapture log;
  /* 100 MHz: 10 ns ticks, a 20-bit field. */
  size_t from = sonar->mark ();
  ASSERT_TRUE (delka_control_sync_internal_out_set (control, TRUE, 0.001, FALSE));
  EXPECT_TRUE (writes_are (sonar->commands (from), map,
                           { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Dir", 0 }, { "/PGL/IO/w_SYN_Dir", 1 },
                             { "/PGL/IO/w_SYN_SelOut", 30 }, { "/PGL/IO/w_SYN_Out_TimeDel", 0 },
                             { "/PGL/IO/w_SYN_Out_TimeForm", 99999 }, { "/PGL/IO/w_SYN_Inv", 0 } }));

  from = sonar->mark ();
  ASSERT_TRUE (delka_control_sync_external_set (control, FALSE, 0.002, FALSE));
  EXPECT_TRUE (writes_are (sonar->commands (from), map,
                           { { "/PGL/SIN/w_SelSyn", 1 }, { "/PGL/IO/w_SYN_Dir", 0 }, { "/PGL/IO/w_SYN_Dir", 0 },
                             { "/PGL/IO/w_SYN_Out_TimeForm", 199999 }, { "/PGL/IO/w_SYN_Inv", 1 } }));

  // 20 bits hold 1048576 ticks, or 0.010486 s, the upper end named in the message. 0.02 s would
  // need 2000000 ticks.
  EXPECT_FALSE (delka_control_sync_external_set (control, TRUE, 0.02, FALSE));
  EXPECT_TRUE (log.contains ("DelkaControl: Time must be in [0.000000;0.010486] range"));
  EXPECT_FALSE (delka_control_sync_external_out_set (control, TRUE, 0.001, FALSE));
}

/* Receiver numbers and generator outputs out of range index nothing: the
 * receiver is left out, the output names no beam and no output key. */
TEST_F (Control4th, PassportNumbersOutOfRangeAreLeftOut)
{
  EXPECT_TRUE (construction_log->contains ("DelkaControl: Wrong receiver number 9 in receiver record 1 of board 1"));
  // With its one receiver left out, board 1 exists but has no channels, so setting a gain mode on
  // it has nothing to write and fails.
  EXPECT_EQ (list_of (delka_control_get_channels (control, 1)), (std::vector<gint32> {}));
  EXPECT_FALSE (delka_control_set_gain_mode (control, 1, 1));

  LogCapture log;
  for (guint b = 0; b < 2; b++)
    {
      ASSERT_TRUE (delka_control_set_receive_time (control, b, 0.02, 0));
      ASSERT_TRUE (delka_control_set_signal_code (control, b, 103));
    }
  size_t from = sonar->mark ();
  // The start succeeds despite board 1's bad output. The output is treated as 0, which is why the
  // log names the key w_EnaStZI0, absent from the map.
  ASSERT_TRUE (delka_control_start_boards (control, ids ({ 0, 1 }).data ()));
  EXPECT_TRUE (log.contains ("DelkaControl: Wrong generator output 200 for board 1"));
  EXPECT_TRUE (log.contains ("DelkaControl: /PGL/SIN/w_EnaStZI0 doesn't exist"));
  // Only board 0's bit is set. An output of 200 must not be used as a bit position in a 32-bit
  // word.
  EXPECT_EQ (control_words (sonar->commands (from)), (std::vector<guint32> { 0x80000011 }));

  from = sonar->mark ();
  EXPECT_TRUE (delka_control_set_beaming_mode (control, 1, TRUE));
  // The same result as for a board without an output: success and no command.
  EXPECT_EQ (sonar->commands (from).size (), 0u);
  ASSERT_TRUE (delka_control_stop_boards (control));
}

/* A receive or wait time whose period the sonar cannot hold is refused
 * with a warning before anything changes: no command goes out, the
 * record keeps its times and the next start sizes its strings by them. */
TEST_F (Control4th, ReceiveTimesTheSonarCannotHoldAreRefused)
{
  // The record holds this as 20.0 ms. The refused calls below must leave exactly that value.
  ASSERT_TRUE (delka_control_set_receive_time (control, 0, 0.02, 0));
  ASSERT_TRUE (delka_control_set_signal_code (control, 0, 103));
  guint count = 0;
  DelkaBoardParams *params = delka_control_get_board_params (control, &count);
  ASSERT_GE (count, 1u);

  struct Case { gdouble receive, wait; const char *message; };
  // The limit of 65.535 s applies to the sum: 65 + 0.6 is too long although either part would fit.
  // NaN is tried in both places because each ordered comparison with it is false, so a plain test
  // against an upper limit would let it through.
  const Case cases[] = {
    { 1e9, 0, "DelkaControl: Receive time 1e+09 s and wait time 0 s of board 0 are out of range (together 0 to 65.535 s)" },
    { NAN, 0, "DelkaControl: Receive time nan s and wait time 0 s of board 0 are out of range (together 0 to 65.535 s)" },
    { INFINITY, 0, "DelkaControl: Receive time inf s and wait time 0 s of board 0 are out of range (together 0 to 65.535 s)" },
    { -0.01, 0, "DelkaControl: Receive time -0.01 s and wait time 0 s of board 0 are out of range (together 0 to 65.535 s)" },
    { 0.02, NAN, "DelkaControl: Receive time 0.02 s and wait time nan s of board 0 are out of range (together 0 to 65.535 s)" },
    { 65.0, 0.6, "DelkaControl: Receive time 65 s and wait time 0.6 s of board 0 are out of range (together 0 to 65.535 s)" },
  };
  size_t from = sonar->mark ();
  for (const Case &c : cases)
    {
      LogCapture log;
      EXPECT_FALSE (delka_control_set_receive_time (control, 0, c.receive, c.wait)) << c.message;
      // Exactly one message per refusal, with both times as given and the board named.
      EXPECT_EQ (log.messages ("DelkaControl"), (std::vector<std::string> { c.message }));
      EXPECT_EQ (params[0].receive_time, 20.0);
      EXPECT_EQ (params[0].wait_time, 0.0);
    }
  for (const Datagram &d : sonar->commands (from))
    EXPECT_TRUE (is_version_read (d));

  /* The longest period the registers hold is still taken. */
  ASSERT_TRUE (delka_control_set_receive_time (control, 0, 65.0, 0.535));
  // Put back before the start, so that the string size checked below belongs to 20 ms.
  ASSERT_TRUE (delka_control_set_receive_time (control, 0, 0.02, 0));

  ASSERT_TRUE (delka_control_start_boards (control, ids ({ 0 }).data ()));
  EXPECT_GT (params[0].sample_count, 0u);
  // The sample count must be below 65536, the first value that does not fit in 16 bits.
  EXPECT_LT (params[0].sample_count, 65536u);
  ASSERT_TRUE (delka_control_stop_boards (control));
}
