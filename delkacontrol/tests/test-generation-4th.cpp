/*
 * Checks how 4th generation boards get their emission times and how those times reach the sonar's
 * registers. The calculation takes the board records, the passport, a started flag per board and
 * the version constants, and fills delays, periods and sample counts into the same records. The
 * set call turns those records into register writes, so it has to come second. The tables compare
 * the calculation with numbers worked by hand, while Start4 chains both calls over a register
 * recorder so that whole write sequences can be compared, order included. One more test runs the
 * same chain through a bus and protocol against the emulator.
 */
#include <gtest/gtest.h>

#include "delka-generation-4th.h"
#include "delka-generation-5th.h"
#include "delka-sonar-bus-eth.h"
#include "emulator-fixture.h"
#include "generation-support.h"
#include "log-capture.h"

#include <cmath>
#include <functional>
#include <memory>

using namespace generation_test;
using testing_support::LogCapture;

namespace {

GenerationPtr
make (gint version, gint count)
{
  return make_generation (version, count);
}

/* Signal records used here (pulse duration, sampling rate):
 * 101: 0.2 ms, 25000 Hz; 102: 0.5 ms, 12500 Hz; 107: 0.1 ms, 100000 Hz;
 * 201: 1 ms, 25000 Hz; 214: 10 ms, 12500 Hz. */
struct Calc4Case
{
  const char            *name;
  guint32                version;
  guint32                granularity;   /* 0: the version's */
  std::vector<BoardIn>   boards;        /* board numbers 0, 1, ...; all started */
  // One row per board, in the order pulse duration in ms, RPD, emission delay, board period,
  // receive window, common period, sample count. The common period is the same in all rows of a
  // case, because the boards share it.
  std::vector<BoardOut>  out;
};

} // namespace

TEST (Generation, FactoryMakesTheGenerationOfTheVersion)
{
  auto g4 = make (4, 2);
  auto g5 = make (5, 3);
  ASSERT_TRUE (DELKA_IS_GENERATION_4TH (g4.get ()));
  ASSERT_TRUE (DELKA_IS_GENERATION_5TH (g5.get ()));
  gint version = 0, count = 0;
  g_object_get (g4.get (), "gen-version", &version, "board-count", &count, NULL);
  EXPECT_EQ (version, 4);
  EXPECT_EQ (count, 2);
  g_object_get (g5.get (), "gen-version", &version, "board-count", &count, NULL);
  EXPECT_EQ (version, 5);
  EXPECT_EQ (count, 3);

  // Values below and above the supported 4 and 5. The capture lives inside the loop, so each
  // refused version has to log exactly one message of its own.
  for (gint other : { 0, 3, 6 })
    {
      LogCapture log;
      EXPECT_EQ (delka_generation_new (other, 2), nullptr);
      EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaGeneration: Unknown sonar generation.\n" });
    }
}

TEST (Generation, CalcRefusesMissingArguments)
{
  auto g = make (4, 1);
  Boards boards ({ { 0, 201 } });
  Passport ep;
  const DelkaPglConst pgl = pgl_const (0x474);
  const gint state[] = { 1 };

  // Each row passes one null pointer and keeps the other two arguments valid, so the warning has
  // to name the argument that is really missing.
  struct
  {
    DelkaBoardParams *params;
    const EP         *ep;
    const gint       *state;
    const char       *warning;
  } cases[] = {
    { nullptr, ep.ep (), state, "DelkaGeneration: calc_board_params: invalid param 'params'" },
    { boards.data (), nullptr, state, "DelkaGeneration: calc_board_params: invalid param 'ep'" },
    { boards.data (), ep.ep (), nullptr, "DelkaGeneration: calc_board_params: invalid param 'in_state'" },
  };
  for (const auto &c : cases)
    {
      LogCapture log;
      EXPECT_FALSE (delka_generation_calc_board_params (g.get (), c.params, c.ep, c.state, &pgl));
      EXPECT_EQ (log.messages (), std::vector<std::string> { c.warning });
    }
}

TEST (Generation4th, HasNoManualSignals)
{
  auto g = make (4, 1);
  DelkaCodeBlock codes = {};
  DelkaManualSignal manual = {};
  // Board 0 exists and both pointers are set, so this FALSE does not come from a bad index or a
  // null argument.
  EXPECT_FALSE (delka_generation_set_signal_params (g.get (), 0, &codes, &manual));
}

/* Worked by hand, e.g. the first case: T = 1 ms, Fs = 25000 Hz; delay 0;
 * L = ceil(0 + 4 + 100 + 1.2) = 106 above M = 10, so the period is 106;
 * window 101.2 ms, n = ceil(2530) = 2530, 2530 mod 363 = 352 stays. */
TEST (Generation4th, ComputesBoardTimes)
{
  // Inputs are signal code, RPD, receive time and wait time. The sample count is ceil(window x
  // Fs), and a remainder below 16 against the granularity is cut off. In the second case 30.6 ms x
  // 12.5 kHz = 382.5 gives 383, and 383 mod 363 = 20 is large enough to stay.
  const Calc4Case cases[] = {
    { "one board", 0x474, 0, { { 201, 10, 100, 0 } },
      { { 1.0, 10, 0.0, 106, 101.2, 106, 2530 } } },
    /* Board 1: delay 0.3 (acc 3 = ceil(1.1f x 0.2 x 10)); L = ceil(34.6) = 35,
     * L' = 35.3; the wait 20 becomes 20 - (35.3 - 30) = 14.7, full 50;
     * the common period is board 0's 55. */
    { "two boards, the second waits", 0x474, 0, { { 101, 100, 50, 0 }, { 102, 20, 30, 20 } },
      { { 0.2, 100, 0.0, 55, 50.24, 55, 1256 }, { 0.5, 20, 0.3, 35.3, 30.6, 55, 383 } } },
    /* 1.1f is slightly above 1.1: ceil(11.0000002) = 12, so the second
     * board emits 1.2 ms later and its period is L' = 26 + 1.2. */
    { "pulse delay of the f32 factor", 0x474, 0, { { 201, 10, 20, 0 }, { 201, 10, 20, 0 } },
      { { 1.0, 10, 0.0, 26, 21.2, 27, 530 }, { 1.0, 10, 1.2, 27.2, 21.2, 27, 530 } } },
    /* RPD x T = 10.4 gives M = 11 above L = 6.  The record holds the
     * duration 9.999999999999999e-05 s, so the window is 1.1199999999999999
     * ms and n = ceil(111.99999999999999) = 112. */
    { "M of 10.4 ms is 11", 0x474, 0, { { 107, 104, 1, 0 } },
      { { 0.1, 104, 0.0, 11, 1.12, 11, 112 } } },
    { "M of 7 ms is 10", 0x474, 0, { { 107, 70, 1, 0 } },
      { { 0.1, 70, 0.0, 10, 1.12, 10, 112 } } },
    /* n = ceil(366.5) = 367: remainder 4 below 16 with 363, none with 726. */
    { "granularity 363 cuts 367 to 363", 0x474, 0, { { 107, 70, 3.545, 0 } },
      { { 0.1, 70, 0.0, 10, 3.665, 10, 363 } } },
    { "granularity 726 keeps 367", 0x474, 726, { { 107, 70, 3.545, 0 } },
      { { 0.1, 70, 0.0, 10, 3.665, 10, 367 } } },
    /* Version 0x11: fixed delay 2, 17 held samples: L = ceil(0.68 + 2 + 10 +
     * 0.24) = 13 with the wait 100 above M = 40: W = 100 - 3, full 110. */
    { "held samples and a long wait", 0x11, 0, { { 101, 200, 10, 100 } },
      { { 0.2, 200, 0.0, 13, 10.24, 110, 256 } } },
    /* L' + W = 33 does not exceed M = 40: the period is M, no wait. */
    { "a short wait within M", 0x11, 0, { { 101, 200, 10, 20 } },
      { { 0.2, 200, 0.0, 40, 10.24, 40, 256 } } },
    { "a full period above 65535 is limited", 0x474, 0, { { 201, 10, 70000, 0 } },
      { { 1.0, 10, 0.0, 70006, 70001.2, 65535, 1750023 } } },
    { "profiler pulse", 0x11, 0, { { 214, 5, 200, 0 } },
      { { 10.0, 5, 0.0, 216, 212, 216, 2650 } } },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      auto g = make (4, (gint) c.boards.size ());
      Passport ep = passport_for (c.boards);
      Boards boards = boards_for (c.boards);
      // Built anew for each case, so a granularity written for one row cannot reach the next.
      DelkaPglConst pgl = pgl_const (c.version);
      // A row with 0 keeps the granularity that belongs to the version. A real 0 in this field is
      // an error of its own, covered in CalcFailures.
      if (c.granularity != 0)
        delka_le_set_u32 (&pgl, offsetof (DelkaPglConst, sample_granularity), c.granularity);
      std::vector<gint> state (c.boards.size (), 1);

      ASSERT_TRUE (delka_generation_calc_board_params (g.get (), boards.data (), ep.ep (), state.data (), &pgl));
      expect_boards (boards, c.out);
    }
}

TEST (Generation4th, BoardsNotStartedAreLeftAlone)
{
  auto g = make (4, 2);
  std::vector<BoardIn> in = { { 201, 10, 100, 0 }, { 101, 100, 50, 0 } };
  Passport ep = passport_for (in);
  Boards boards = boards_for (in);
  const DelkaPglConst pgl = pgl_const (0x474);

  // With no board started the call still succeeds. The zeros checked below show that it wrote no
  // times into either record.
  const std::vector<gint> none = { 0, 0 };
  ASSERT_TRUE (delka_generation_calc_board_params (g.get (), boards.data (), ep.ep (), none.data (), &pgl));
  for (size_t i = 0; i < 2; i++)
    {
      EXPECT_EQ (boards[i].board_period, 0.0);
      EXPECT_EQ (boards[i].common_period, 0.0);
      EXPECT_EQ (boards[i].sample_count, 0u);
    }

  /* Board 1 alone: it gets delay 0 and its own period. */
  const std::vector<gint> second = { 0, 1 };
  ASSERT_TRUE (delka_generation_calc_board_params (g.get (), boards.data (), ep.ep (), second.data (), &pgl));
  EXPECT_EQ (boards[0].sample_count, 0u);
  // The delay sums up the pulses of the boards started before this one. Board 0 is stopped, so its
  // 1 ms pulse must not push board 1 back. The period is ceil(4 + 50 + 0.24) = 55.
  EXPECT_EQ (boards[1].emission_delay, 0.0);
  EXPECT_EQ (boards[1].common_period, 55.0);
}

TEST (Generation4th, CalcFailures)
{
  // Each row starts from a valid one-board setup and breaks one thing, either through the change
  // callback or through the signal code and receive time themselves.
  struct
  {
    const char                *name;
    guint                      code;
    gdouble                    receive;
    // Runs after passport, boards and constants are built, so it overwrites good values. It stays
    // null for rows whose input numbers already cause the failure.
    std::function<void (Boards &, Passport &, DelkaPglConst &)> change;
    std::vector<std::string>   warnings;
  } cases[] = {
    { "no passport preset of the code", 201, 100,
      [] (Boards &, Passport &ep, DelkaPglConst &) { ep.preset (0, 5, 202, 10); },
      { "DelkaGeneration4th: Invalid Code_zi params for board 0" } },
    /* Window 0.34 ms: n = ceil(8.5) = 9, a remainder below 16, so 0. */
    { "receive window under 16 samples", 101, 0.1, nullptr,
      { "DelkaGeneration4th: Please increase receive time for board 0\n"
        "Unable to start emitting with time receive 0.100000 ms" } },
    { "no signal record", 201, 100,
      [] (Boards &b, Passport &, DelkaPglConst &) { nauvix_ppi_reader_reset (b[0].reader); },
      { "DelkaGeneration4th: No signal record for board 0" } },
    { "sampling rate 0", 201, 100,
      [] (Boards &b, Passport &, DelkaPglConst &) { b.signal (0, 0.001, 0.0); },
      { "DelkaGeneration4th: Invalid signal params for board 0" } },
    { "pulse duration 0", 201, 100,
      [] (Boards &b, Passport &, DelkaPglConst &) { b.signal (0, 0.0, 25000.0); },
      { "DelkaGeneration4th: Invalid signal params for board 0" } },
    { "granularity 0", 201, 100,
      [] (Boards &, Passport &, DelkaPglConst &pgl) {
        // The sample count is reduced by a remainder against the granularity, which has no value
        // for 0, so the calculation has to refuse before it divides.
        delka_le_set_u32 (&pgl, offsetof (DelkaPglConst, sample_granularity), 0);
      },
      { "DelkaGeneration4th: Invalid sample granularity" } },
    { "receive time not a number", 201, NAN, nullptr,
      { "DelkaGeneration4th: Invalid receive or wait time for board 0" } },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      auto g = make (4, 1);
      std::vector<BoardIn> in = { { c.code, 10, c.receive, 0 } };
      Passport ep = passport_for (in);
      Boards boards = boards_for (in);
      DelkaPglConst pgl = pgl_const (0x474);
      // An empty std::function tests as false; calling it would throw std::bad_function_call.
      if (c.change)
        c.change (boards, ep, pgl);
      const gint state[] = { 1 };

      // Capturing starts after the setup, so only messages of the calculation itself are compared.
      LogCapture log;
      EXPECT_FALSE (delka_generation_calc_board_params (g.get (), boards.data (), ep.ep (), state, &pgl));
      EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING), c.warnings);
    }
}

namespace {

// Two boards with 20 ms and 50 ms receive time, a passport with one preset for each, and a
// recorder for the register writes. Tests change the members first and then call start, which
// reads them as they stand.
struct Start4
{
  // The map decides which register keys exist. The version constants stay those of 0x474 whatever
  // map is given, so the computed times do not depend on it.
  explicit Start4 (const char *map = "pgl474x.xml") : regs (map) { setup (); }

  GenerationPtr     g = make (4, 2);
  Registers         regs;
  Passport          ep;
  // Pairs of board number and signal code. The codes have to match the presets that setup puts
  // into the passport, or the calculation finds no parameters for the board.
  Boards            boards { { { 0, 201 }, { 1, 101 } } };
  DelkaPglConst     pgl = pgl_const (0x474);

  void setup ()
  {
    // The arguments are board, type, receivers counted from 0 and generator channel. The type 1
    // used here writes no second code; SecondGeneratorGetsTheMatchingPresetOfBoard1 replaces it
    // with type 10.
    ep.board (0, 1, { 0 }, 1);
    ep.board (1, 1, { 1 }, 2);
    // The preset index matters as well as the code: 201 sits at index 3 of board 0, and the second
    // generator test places board 1's matching code at that same index.
    ep.preset (0, 3, 201, 10);
    ep.preset (1, 7, 101, 100);
    boards[0].receive_time = 20;
    boards[1].receive_time = 50;
  }

  // Needs one state entry per board. The set call is skipped when the calculation fails, so no
  // half-computed times are written.
  gboolean start (const std::vector<gint> &state)
  {
    return delka_generation_calc_board_params (g.get (), boards.data (), ep.ep (), state.data (), &pgl)
           && delka_generation_set_board_params (g.get (), boards.data (), state.data (), regs.protocol ());
  }
};

} // namespace

TEST (Generation4th, WritesDelaysPeriodOnceAndCodes)
{
  Start4 s;
  /* Board 0: delay 0, acc 12; board 1: delay 1.2, L = ceil(54.24) = 55,
   * L' = 56.2: the common period is 56. */
  ASSERT_TRUE (s.start ({ 1, 1 }));
  // The period register holds the common period less one, so 56 is written as 55. It follows the
  // first started board's delay and is not repeated for the second board. The reset comes last,
  // after all codes.
  EXPECT_EQ (s.regs.writes (), (std::vector<Write> {
    { "/PGL/GZI/w_DelZI1", { 0 } },
    { "/PGL/SIN/w_PrdStZI", { 55 } },
    { "/PGL/GZI/w_CodeZI1", { 201 } },
    { "/PGL/GZI/w_DelZI2", { 12 } },
    { "/PGL/GZI/w_CodeZI2", { 101 } },
    { "/PGL/GZI/c_ResErrPrmZI", { 1 } },
  }));
}

TEST (Generation4th, EveryMapOfTheGenerationHasTheKeys)
{
  for (const char *map : { "pgl11x.xml", "pgl21x.xml", "pgl31x.xml", "pgl463x.xml", "pgl474x.xml",
                           "pgl475x.xml", "pgl476x.xml" })
    {
      SCOPED_TRACE (map);
      Start4 s (map);
      EXPECT_TRUE (s.start ({ 1, 1 }));
      // Two delays, one period, two codes and the reset. The count would drop if a key were absent
      // from the map and its write were skipped.
      EXPECT_EQ (s.regs.writes ().size (), 6u);
    }
}

TEST (Generation4th, LongPeriodIsWrittenAs65534)
{
  Start4 s;
  // The period would be ceil(4 + 70000 + 0.24) = 70005. The calculation limits it to 65535, and
  // the register takes one less.
  s.boards[1].receive_time = 70000;
  ASSERT_TRUE (s.start ({ 0, 1 }));
  EXPECT_EQ (s.regs.writes (), (std::vector<Write> {
    { "/PGL/GZI/w_DelZI2", { 0 } },
    { "/PGL/SIN/w_PrdStZI", { 65534 } },
    { "/PGL/GZI/w_CodeZI2", { 101 } },
    { "/PGL/GZI/c_ResErrPrmZI", { 1 } },
  }));
}

/* The second code is written after each started board's own code. */
TEST (Generation4th, SecondGeneratorGetsTheMatchingPresetOfBoard1)
{
  struct
  {
    std::vector<gint>  state;
    // The common period is 26 with board 0 alone, from ceil(4 + 20 + 1.2), and 56 with both
    // boards, hence 25 and 55. With both running, 777 is written again after board 1's own 101, so
    // the second generator ends up with 777.
    std::vector<Write> writes;
  } cases[] = {
    { { 1, 0 },
      { { "/PGL/GZI/w_DelZI1", { 0 } }, { "/PGL/SIN/w_PrdStZI", { 25 } }, { "/PGL/GZI/w_CodeZI1", { 201 } },
        { "/PGL/GZI/w_CodeZI2", { 777 } }, { "/PGL/GZI/c_ResErrPrmZI", { 1 } } } },
    { { 1, 1 },
      { { "/PGL/GZI/w_DelZI1", { 0 } }, { "/PGL/SIN/w_PrdStZI", { 55 } }, { "/PGL/GZI/w_CodeZI1", { 201 } },
        { "/PGL/GZI/w_CodeZI2", { 777 } }, { "/PGL/GZI/w_DelZI2", { 12 } }, { "/PGL/GZI/w_CodeZI2", { 101 } },
        { "/PGL/GZI/w_CodeZI2", { 777 } }, { "/PGL/GZI/c_ResErrPrmZI", { 1 } } } },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.state[1]);
      // A new fixture per case, since the recorded writes add up over the life of the recorder.
      Start4 s;
      s.ep.board (0, 10, { 0 }, 1);
      s.ep.preset (1, 3, 777, 10);   /* board 1's preset at board 0's index of 201 */
      ASSERT_TRUE (s.start (c.state));
      EXPECT_EQ (s.regs.writes (), c.writes);
    }
}

TEST (Generation4th, NoStartedBoardStillResetsTheGenerators)
{
  Start4 s;
  ASSERT_TRUE (s.start ({ 0, 0 }));
  // No period is written here, because that write belongs to the first started board. The reset
  // does not depend on any board.
  EXPECT_EQ (s.regs.writes (), (std::vector<Write> { { "/PGL/GZI/c_ResErrPrmZI", { 1 } } }));
}

TEST (Generation4th, FirstFailedWriteEndsTheSet)
{
  Start4 s;
  s.regs.refuse_writes_to ("/PGL/GZI/w_CodeZI1");
  EXPECT_FALSE (s.start ({ 1, 1 }));
  // A refused write is not recorded, so the list ends just before the failing register. Nothing
  // later is tried, not even the generator reset.
  EXPECT_EQ (s.regs.writes (), (std::vector<Write> {
    { "/PGL/GZI/w_DelZI1", { 0 } },
    { "/PGL/SIN/w_PrdStZI", { 55 } },
  }));
}

/* Against the emulator with its committed passport: every register that
 * the 4th generation writes at a start of both boards is one the emulator
 * keeps (it refuses writes to other registers). */
TEST (Generation4th, StartAgainstTheEmulatorWritesOnlyKeptRegisters)
{
  g_autofree gchar *path = g_build_filename (TEST_SRCDIR, "..", "..", "tools", "passports", "EP_12047.epf", NULL);
  gchar *contents = NULL;
  gsize length = 0;
  ASSERT_TRUE (g_file_get_contents (path, &contents, &length, NULL));
  // The bytes are copied into the container, so the buffer can be freed right after.
  delka_test::Bytes committed (contents, contents + length);
  g_free (contents);
  delka_test::DummyPtr dummy = delka_test::make_emulator (committed);
  ASSERT_NE (dummy, nullptr);

  std::string uri = "eth://127.0.0.1:" + std::to_string (delka_test::emulator_port (dummy.get ()));
  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (uri.c_str (), 0, 16);
  ASSERT_NE (bus, nullptr);
  DelkaDataProtocol *protocol = delka_data_protocol_new (DELKA_SONAR_BUS (bus));
  // Drops the test's own reference to the bus; from here on the test reaches the sonar through the
  // protocol.
  g_object_unref (bus);
  ASSERT_NE (protocol, nullptr);
  // Drops the lowest four bits and keeps the next twelve. A version word of 0x4741 would give
  // 0x474, and with it the map name pgl474x.xml below.
  const guint32 version = (delka_data_protocol_get_pgl_verion (protocol) >> 4) & 0xFFF;
  g_autofree gchar *map = g_strdup_printf ("pgl%xx.xml", version);
  ASSERT_TRUE (delka_data_protocol_create_register (protocol, map));
  Passport ep;
  // The passport is read back over the protocol instead of being taken from the file, so the
  // calculation works on what the emulator really serves.
  ASSERT_TRUE (delka_data_protocol_read_ep (protocol, ep.bytes.data (), 0, DELKA_EP_SIZE));

  /* Presets of the passport: 103 on board 0, 201 on board 1. */
  auto g = make (4, 2);
  Boards boards ({ { 0, 103 }, { 1, 201 } });
  boards[0].receive_time = 30;
  boards[1].receive_time = 60;
  const DelkaPglConst pgl = pgl_const (version);
  const gint state[] = { 1, 1 };
  LogCapture log;
  ASSERT_TRUE (delka_generation_calc_board_params (g.get (), boards.data (), ep.ep (), state, &pgl));
  EXPECT_TRUE (delka_generation_set_board_params (g.get (), boards.data (), state, protocol));
  // A write to a register the emulator does not keep would fail the set call above; this check
  // adds that neither step warned.
  EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING), std::vector<std::string> {});

  // Released by hand while the emulator is still alive, since the emulator goes only at the end of
  // the scope.
  g_object_unref (protocol);
}
