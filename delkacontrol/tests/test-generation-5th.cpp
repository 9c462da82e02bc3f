/*
 * Checks the 5th generation: board times, generator records, the register layouts of the different
 * versions, manual signals and the DFD filter mode. Sonar bundles the boards, passport, constants
 * and register recorder, and its start call runs calculation, set and the started flags in that
 * order. The order matters because the generation keeps state between calls: the generator read
 * for each board and the sample counts last written, which decide whether the next set sends
 * signals again and where the period goes. Many tests therefore start the same Sonar several times
 * and compare only the writes of the latest start.
 */
#include <gtest/gtest.h>

#include "delka-dfd-reader.h"
#include "delka-generation-5th.h"
#include "generation-support.h"
#include "log-capture.h"

#include <cmath>
#include <functional>
#include <memory>

using namespace generation_test;
using testing_support::LogCapture;

namespace {

/* Generator records used here (pulse, sampling rate, TimeR/TimeI, codes):
 * 501: 0.2 ms, 25000 Hz, 32/16, mode 4 M 3435974 N 25000 P 0 Z 0 mode 1;
 * 502: 0.2 ms, 39589 Hz, 32/16, mode 4 M 8246337 N 25000 P 0 Z 0 mode 1;
 * 503: 0.2 ms, 62500 Hz, 24/12, mode 4; 504: 1 ms, 25000 Hz, 32/16, mode 4
 * M 3092376 N 125000 P 0 Z 5 mode 2; 511: as 501, mode 6, second block M
 * 11166915; 522: 2 ms, 62500 Hz, sample table, selector 1; 531 and 532:
 * as 504 and 501 through the DFD block; 9103: 1 ms, 25000 Hz, 40/20, a
 * table of the samples 1, 2, 65535.  Delays of -1: not written. */
Passport
passport_5th (const std::vector<BoardIn> &boards)
{
  Passport ep = passport_for (boards);
  delka_le_set_u16 (ep.ep (), offsetof (EP, generation), 1281);
  return ep;
}

/* A sonar of 5th generation with its boards and a protocol. */
struct Sonar
{
  std::vector<BoardIn> in;
  GenerationPtr        g;
  Passport             ep;
  Boards               boards;
  DelkaPglConst        pgl;
  // The same map serves all versions tested here. The register layout is chosen from the constants
  // in pgl, so this map has to hold the keys of all those layouts.
  Registers            regs { "pgl553x.xml" };

  // The number of boards is taken from the list, so state vectors passed later need the same
  // length.
  Sonar (guint32 version, std::vector<BoardIn> boards_in)
    : in (boards_in),
      g (make_generation (5, (gint) boards_in.size ())),
      ep (passport_5th (boards_in)),
      boards (boards_for (boards_in)),
      pgl (pgl_const (version))
  {
  }

  // Fills the times into the board records and reads generator records where a signal is new or
  // changed. It writes no register.
  gboolean calc (const std::vector<gint> &state)
  {
    return delka_generation_calc_board_params (g.get (), boards.data (), ep.ep (), state.data (), &pgl);
  }

  // Uses what the last calc left in the boards and in the generation, so calling it first would
  // write times that were never computed.
  gboolean set (const std::vector<gint> &state)
  {
    return delka_generation_set_board_params (g.get (), boards.data (), state.data (), regs.protocol ());
  }

  /* A start as the control makes it: calc, set, then the flags. */
  gboolean start (const std::vector<gint> &state)
  {
    // The recorder is never emptied, so its length before the start marks where the writes of this
    // start begin.
    const size_t before = regs.writes ().size ();
    gboolean ok = calc (state) && set (state);
    // Marked only after success. After a failed start the boards still count as not running, and
    // their signals are sent again next time.
    if (ok)
      boards.started (state);
    // Taken on failure too, because several tests check which writes were made before and after a
    // refused one.
    last_writes = regs.writes ();
    last_writes.erase (last_writes.begin (), last_writes.begin () + (long) before);
    return ok;
  }

  std::vector<Write> last_writes;
};

std::vector<Write>
code_block (guint g, guint mode, guint32 m, guint32 n, guint32 p, guint32 z)
{
  auto key = [g] (const char *name) { return std::string ("/PGL/GZI/w_") + name + std::to_string (g); };
  return { { key ("Mode"), { mode } }, { key ("CodeM"), { m } }, { key ("CodeN"), { n } },
           { key ("CodeP"), { p } }, { key ("CodeZ"), { z } } };
}

std::vector<Write>
concat (std::initializer_list<std::vector<Write>> parts)
{
  std::vector<Write> out;
  for (const auto &part : parts)
    out.insert (out.end (), part.begin (), part.end ());
  return out;
}

void
set_model_code (DelkaPglConst &pgl, guint16 code)
{
  delka_le_set_u16 (&pgl, offsetof (DelkaPglConst, model_code), code);
}

} // namespace

/* Worked by hand, e.g. the first case: nr = ceil(25000 x 20 / 1000) = 500,
 * n = trunc(0.19999999999999998e-3 x 25000 x 1.2 + 16 + 500) = 522 new
 * samples, win = 20.88, d = 21.88 (fixed delay 1) above M = ceil(10 x 0.2)
 * = 2: the period is 21.88, the common period 21; the window 20.24 ms gives
 * ceil(506) = 506 samples, 506 mod 363 = 143. */
TEST (Generation5th, ComputesBoardTimes)
{
  // The output rows hold pulse duration, RPD, emission delay, board period, window, common period
  // and sample count. The sample count comes from the window, while the period comes from the
  // larger number of new samples, so the two are checked apart: 506 against 522 in the first case.
  struct
  {
    const char                         *name;
    guint32                             version;
    std::function<void (DelkaPglConst &)> change;
    std::vector<BoardIn>                boards;
    std::vector<BoardOut>               out;
  } cases[] = {
    { "standard, one board", 0x553, nullptr, { { 501, 10, 20, 0 } },
      { { 0.2, 10, 0, 21.88, 20.24, 21, 506 } } },
    /* The second board emits after the first pulse and the f32 gap 0.1f
     * (0.10000000149011612): delay 0.3000000014901161; d = 31.84 + 1 +
     * that delay; the wait 50 becomes 50 - (d - 30), full 80. */
    { "standard, two boards with the gap and a wait", 0x553, nullptr, { { 501, 10, 20, 0 }, { 504, 5, 30, 50 } },
      { { 0.2, 10, 0, 21.88, 20.24, 80, 506 }, { 1.0, 5, 0.3000000014901161, 33.14000000149012, 31.2, 80, 780 } } },
    /* DFD bit: win + trunc(17 / 2) x 1000 / 25000 = 21.84 + 0.32. */
    { "standard, DFD bit adds half the held samples", 0x553, nullptr, { { 531, 10, 20, 0 } },
      { { 1.0, 10, 0, 23.16, 21.2, 23, 530 } } },
    /* Window 0.34 ms: 9 samples, a remainder below 16, so 0, then 16. */
    { "standard, the common period is at least 10", 0x553, nullptr, { { 501, 1, 0.1, 0 } },
      { { 0.2, 1, 0, 2.0, 0.34, 10, 16 } } },
    { "standard, the common period is at most 65535", 0x553, nullptr, { { 501, 1, 70000, 0 } },
      { { 0.2, 1, 0, 70001.88, 70000.24, 65535, 1750007 } } },
    { "model code 1290 takes the standard variant", 0x50A, nullptr, { { 501, 10, 20, 0 } },
      { { 0.2, 10, 0, 21.88, 20.24, 21, 506 } } },
    /* t = ceil(100.24 x 25) = 2506; s = 1024 x ceil(2506 / 1024) = 3072,
     * win 122.88, d = ceil(2 + 122.88 + 0.5) = 126; 2506 mod 1024 = 458 is
     * below 1024 minimum samples: 2048. */
    { "interleaved 1283", 0x503, nullptr, { { 501, 10, 100, 0 } },
      { { 0.2, 10, -1, 126, 100.24, 126, 2048 } } },
    /* Selector 1: granularity 2048; t = 6400, s = 8192, win 131.072. */
    { "interleaved 1283 with the second granularity", 0x503, nullptr, { { 522, 10, 100, 0 } },
      { { 2.0, 10, -1, 134, 102.4, 134, 6144 } } },
    { "interleaved 1286", 0x506, nullptr, { { 501, 10, 100, 0 } },
      { { 0.2, 10, -1, 103, 100.24, 103, 2506 } } },
    /* t = ceil(2544.5) = 2545, 2545 mod 363 = 4: s = 2541 + 16 = 2557. */
    { "interleaved 1286 raises a small remainder", 0x506, nullptr, { { 501, 10, 101.54, 0 } },
      { { 0.2, 10, -1, 105, 101.78, 105, 2541 } } },
    /* DFD bit: win = 101.2 + 17 x 1000 / 25000, d = 105 within M = 200. */
    { "interleaved 1286, DFD bit and the period of RPD", 0x506, nullptr, { { 531, 200, 100, 0 } },
      { { 1.0, 200, -1, 200, 101.2, 200, 2530 } } },
    { "interleaved, other model codes count nothing", 0x506, [] (DelkaPglConst &p) { set_model_code (p, 1300); },
      { { 501, 10, 100, 0 } },
      { { 0.2, 10, -1, 10, 100.24, 10, 2506 } } },
  };

  // The calculation alone is enough here, as no register is compared.
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      Sonar s (c.version, c.boards);
      if (c.change)
        c.change (s.pgl);
      ASSERT_TRUE (s.calc (std::vector<gint> (c.boards.size (), 1)));
      expect_boards (s.boards, c.out);
    }
}

/* d = (win + fixed receive delay) + emission offset, in that order:
 * (31.84 + 1) + 0.3000000014901161 = 33.14000000149012 exactly, where
 * adding the delay to the offset first gives 33.140000001490115. */
TEST (Generation5th, ReceiveDelayIsAddedBeforeTheEmissionOffset)
{
  Sonar s (0x553, { { 501, 10, 20, 0 }, { 504, 5, 30, 0 } });
  ASSERT_TRUE (s.calc ({ 1, 1 }));
  // Compared exactly on purpose. The two orders of addition differ only in the last digit of the
  // double, which EXPECT_DOUBLE_EQ with its tolerance of four units would let through.
  EXPECT_EQ (s.boards[1].board_period, 33.14000000149012);
}

TEST (Generation5th, CalcFailures)
{
  // Each row gives one board and at most one change to a complete Sonar, and expects exactly one
  // warning. Codes from 9101 up belong to records with faulty or missing content, so those rows
  // need no change.
  struct
  {
    const char  *name;
    guint32      version;
    BoardIn      board;
    // Gets the whole Sonar, since the faults sit in different places: the passport, the constants
    // or the started flags.
    std::function<void (Sonar &)> change;
    std::string  warning;
  } cases[] = {
    { "no passport preset", 0x553, { 501, 10, 20, 0 }, [] (Sonar &s) { s.ep.preset (0, 5, 502, 10); },
      "DelkaGeneration5th: Invalid Code_zi params for board 0" },
    { "no generator record", 0x553, { 9999, 10, 20, 0 }, nullptr,
      "DelkaGeneration5th: The resource at \u201c/org/nauvix/dds/09999.dds\u201d does not exist" },
    { "mode 6 with one code block", 0x553, { 9101, 10, 20, 0 }, nullptr,
      "DelkaGeneration5th: Invalid data in dds file with code 9101" },
    { "mode 4 with part of a code block", 0x553, { 9102, 10, 20, 0 }, nullptr,
      "DelkaGeneration5th: Invalid data in dds file with code 9102" },
    /* Already running with an unchanged signal: nothing is read, and this
     * generation never read the board's generator. */
    { "no generator of a running board", 0x553, { 501, 10, 20, 0 },
      [] (Sonar &s) { s.boards.started ({ 1 }); },
      "DelkaGeneration5th: No generator params for board 0" },
    { "sampling rate 0", 0x553, { 9104, 10, 20, 0 }, nullptr,
      "DelkaGeneration5th: Invalid signal params for board 0" },
    { "granularity 0", 0x553, { 501, 10, 20, 0 },
      [] (Sonar &s) { delka_le_set_u32 (&s.pgl, offsetof (DelkaPglConst, sample_granularity), 0); },
      "DelkaGeneration5th: Invalid sample granularity" },
    { "second granularity 0 chosen by the selector", 0x503, { 522, 10, 20, 0 },
      [] (Sonar &s) { delka_le_set_u32 (&s.pgl, offsetof (DelkaPglConst, second_granularity), 0); },
      "DelkaGeneration5th: Invalid sample granularity" },
    { "receive time not a number", 0x553, { 501, 10, NAN, 0 }, nullptr,
      "DelkaGeneration5th: Invalid receive or wait time for board 0" },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      Sonar s (c.version, { c.board });
      if (c.change)
        c.change (s);
      // Created after the change, so the one expected message has to come from the calculation.
      LogCapture log;
      EXPECT_FALSE (s.calc ({ 1 }));
      EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING), std::vector<std::string> { c.warning });
    }
}

TEST (Generation5th, GeneralLayoutWritesCountsGeneratorsAndReceivers)
{
  Sonar s (0x553, { { 501, 10, 20, 0 }, { 504, 5, 30, 50 } });
  // Receivers are counted from 0 here and from 1 in the register names. Both receivers of board 0
  // get that board's count and delay codes.
  s.ep.board (0, 1, { 0, 1 }, 1);   /* board 0 feeds receivers 1 and 2 */
  s.ep.board (1, 1, { 2 }, 2);
  // Sets up the receiver entry that board 1 uses, so that its writes go to AR3.
  s.ep.receiver (2, 3);

  /* New counts 522 and 796, common period 80; both grew from nothing, so
   * the period goes first. */
  ASSERT_TRUE (s.start ({ 1, 1 }));
  // Counts and period are written less one: 522 as 521, 796 as 795 and 80 as 79. All generators
  // follow, and then the receivers board by board, each board closing with its code and the change
  // of the active page.
  EXPECT_EQ (s.last_writes, concat ({
    { { "/PGL/SIN/w_PrdStZI", { 79 } },
      { "/PGL/AR1/w_NumSample", { 521 } },
      { "/PGL/AR2/w_NumSample", { 521 } },
      { "/PGL/AR3/w_NumSample", { 795 } } },
    code_block (1, 1, 3435974, 25000, 0, 0),
    code_block (2, 2, 3092376, 125000, 0, 5),
    { { "/PGL/AR1/w_DFD", { 0 } }, { "/PGL/AR1/w_TimeR", { 32 } }, { "/PGL/AR1/w_TimeI", { 16 } },
      { "/PGL/AR2/w_DFD", { 0 } }, { "/PGL/AR2/w_TimeR", { 32 } }, { "/PGL/AR2/w_TimeI", { 16 } },
      { "/PGL/GZI/w_CodeZI1", { 501 } }, { "/PGL/SIN/c_ChgActivePage1", { 1 } },
      { "/PGL/AR3/w_DFD", { 0 } }, { "/PGL/AR3/w_TimeR", { 32 } }, { "/PGL/AR3/w_TimeI", { 16 } },
      { "/PGL/GZI/w_CodeZI2", { 504 } }, { "/PGL/SIN/c_ChgActivePage2", { 1 } } },
  }));

  /* Fewer samples for board 0 (272): the counts go before the period; no
   * signal changed, so no generator or receiver is written. */
  s.boards[0].receive_time = 10;
  ASSERT_TRUE (s.start ({ 1, 1 }));
  // The new count is ceil(25 x 10) + 6 + 16 = 272. The period moves behind the counts of board 0
  // but stays ahead of board 1's, so it is placed by the first started board and not at the end of
  // the list.
  EXPECT_EQ (s.last_writes, (std::vector<Write> {
    { "/PGL/AR1/w_NumSample", { 271 } },
    { "/PGL/AR2/w_NumSample", { 271 } },
    { "/PGL/SIN/w_PrdStZI", { 79 } },
    { "/PGL/AR3/w_NumSample", { 795 } },
  }));

  /* More again: the period first. */
  s.boards[0].receive_time = 20;
  ASSERT_TRUE (s.start ({ 1, 1 }));
  // The comparison is with the counts of the latest start, 272, not with the highest ever written,
  // so 522 counts as growth again.
  EXPECT_EQ (s.last_writes[0], (Write { "/PGL/SIN/w_PrdStZI", { 79 } }));
}

// A calculation without a set must leave no trace in what later starts compare against. Otherwise
// asking for times while the sonar runs would change the order of the next writes.
TEST (Generation5th, CalcAloneLeavesTheNextStartAsItWas)
{
  Sonar s (0x553, { { 501, 10, 20, 0 }, { 504, 5, 30, 50 } });
  ASSERT_TRUE (s.start ({ 1, 1 }));

  /* Computed times for a shorter receive time (272 samples), then the
   * records put back, as the control does for a request of times. */
  std::vector<DelkaBoardParams> saved (s.boards.data (), s.boards.data () + 2);
  s.boards[0].receive_time = 10;
  s.boards[1].signal_code = 9999;
  // The changed flag makes the calculation look for the generator record of 9999. There is none,
  // so it fails at board 1, after board 0 has been computed with the short time.
  s.boards[1].signal_changed = 1;
  LogCapture quiet;
  EXPECT_FALSE (s.calc ({ 1, 1 }));
  s.boards[1].signal_code = 504;
  s.boards[1].signal_changed = 0;
  // A second calculation, this one successful and with board 0 alone, so both outcomes come before
  // the real start.
  ASSERT_TRUE (s.calc ({ 1, 0 }));
  std::copy (saved.begin (), saved.end (), s.boards.data ());

  /* The same start again: equal counts, so the period after them, and
   * board 1's generator item is still its own. */
  ASSERT_TRUE (s.start ({ 1, 1 }));
  // Had the calculation stored its 272 samples as the last count, 522 would look like growth and
  // the period would come first. No generator or receiver write appears either, since both boards
  // still run their old signals.
  EXPECT_EQ (s.last_writes, (std::vector<Write> {
    { "/PGL/AR1/w_NumSample", { 521 } },
    { "/PGL/SIN/w_PrdStZI", { 79 } },
    { "/PGL/AR2/w_NumSample", { 795 } },
  }));
  // Signal 504 has a 1 ms pulse. Any other value would mean that the failed read of 9999 had
  // displaced board 1's generator.
  EXPECT_DOUBLE_EQ (s.boards[1].pulse_duration, 1.0);
}

TEST (Generation5th, OneReceiverLayout)
{
  // Both boards share receiver 1 in this layout, so the running board decides what it gets.
  Sonar s (0x506, { { 501, 10, 100, 0 }, { 501, 10, 100, 0 } });
  /* Board 1 alone: 2506 new samples, common period 103. */
  ASSERT_TRUE (s.start ({ 0, 1 }));
  // The generator block carries number 2 for board 1, yet the code and page registers have no
  // number, as there is one set of them. The delay codes come before w_DFD here, the reverse of
  // the general layout.
  EXPECT_EQ (s.last_writes, concat ({
    { { "/PGL/SIN/w_PrdStZI", { 102 } }, { "/PGL/AR1/w_NumSample", { 2505 } } },
    code_block (2, 1, 3435974, 25000, 0, 0),
    { { "/PGL/AR1/w_TimeR", { 32 } }, { "/PGL/AR1/w_TimeI", { 16 } }, { "/PGL/AR1/w_DFD", { 0 } },
      { "/PGL/GZI/w_CodeZI", { 501 } }, { "/PGL/SIN/c_ChgActivePage", { 1 } } },
  }));

  /* Started again unchanged: equal counts, so the period after them, and
   * neither generator nor receiver. */
  ASSERT_TRUE (s.start ({ 0, 1 }));
  EXPECT_EQ (s.last_writes, (std::vector<Write> {
    { "/PGL/AR1/w_NumSample", { 2505 } }, { "/PGL/SIN/w_PrdStZI", { 102 } } }));
}

TEST (Generation5th, ThreeBoardLayouts)
{
  {
    /* Layout 2: board 0's delay codes go to receiver 1 for boards 0 and 1. */
    Sonar s (0x50A, { { 501, 10, 20, 0 }, { 503, 10, 20, 0 }, { 504, 5, 30, 0 } });
    ASSERT_TRUE (s.start ({ 1, 0, 1 }));
    EXPECT_EQ (s.last_writes, concat ({
      { { "/PGL/SIN/w_PrdStZI", { 32 } }, { "/PGL/AR1/w_NumSample", { 521 } }, { "/PGL/AR3/w_NumSample", { 795 } } },
      code_block (1, 1, 3435974, 25000, 0, 0),
      code_block (3, 2, 3092376, 125000, 0, 5),
      { { "/PGL/AR1/w_TimeR", { 32 } }, { "/PGL/AR1/w_TimeI", { 16 } },
        { "/PGL/AR1/w_DFD", { 0 } }, { "/PGL/GZI/w_CodeZI1", { 501 } }, { "/PGL/SIN/c_ChgActivePage1", { 1 } },
        { "/PGL/AR3/w_TimeR", { 32 } }, { "/PGL/AR3/w_TimeI", { 16 } }, { "/PGL/AR3/w_DFD", { 0 } },
        { "/PGL/GZI/w_CodeZI3", { 504 } }, { "/PGL/SIN/c_ChgActivePage3", { 1 } } },
    }));
  }
  {
    /* Layout 4: board 1 writes its own delay codes; 62500 Hz gives 1281
     * new samples and the common period 21. */
    Sonar s (0x51A, { { 501, 10, 20, 0 }, { 503, 10, 20, 0 }, { 504, 5, 30, 0 } });
    ASSERT_TRUE (s.start ({ 0, 1, 0 }));
    EXPECT_EQ (s.last_writes, concat ({
      { { "/PGL/SIN/w_PrdStZI", { 20 } }, { "/PGL/AR2/w_NumSample", { 1280 } } },
      code_block (2, 1, 15633681, 25000, 0, 0),
      { { "/PGL/AR2/w_TimeR", { 24 } }, { "/PGL/AR2/w_TimeI", { 12 } }, { "/PGL/AR2/w_DFD", { 0 } },
        { "/PGL/GZI/w_CodeZI2", { 503 } }, { "/PGL/SIN/c_ChgActivePage2", { 1 } } },
    }));
  }
}

TEST (Generation5th, TwoBoardLayout)
{
  // Board 1 uses generator 2 but receiver 7, so the two numbers must not be derived from each
  // other. Its count at 39589 Hz is trunc(9.5 + 16 + 792) = 817, written as 816.
  Sonar s (0x590, { { 501, 10, 20, 0 }, { 502, 10, 20, 0 } });
  ASSERT_TRUE (s.start ({ 1, 1 }));
  EXPECT_EQ (s.last_writes, concat ({
    { { "/PGL/SIN/w_PrdStZI", { 20 } }, { "/PGL/AR1/w_NumSample", { 521 } }, { "/PGL/AR7/w_NumSample", { 816 } } },
    code_block (1, 1, 3435974, 25000, 0, 0),
    code_block (2, 1, 8246337, 25000, 0, 0),
    { { "/PGL/AR1/w_TimeR", { 32 } }, { "/PGL/AR1/w_TimeI", { 16 } }, { "/PGL/AR1/w_DFD", { 0 } },
      { "/PGL/GZI/w_CodeZI1", { 501 } }, { "/PGL/SIN/c_ChgActivePage1", { 1 } },
      { "/PGL/AR7/w_TimeR", { 32 } }, { "/PGL/AR7/w_TimeI", { 16 } }, { "/PGL/AR7/w_DFD", { 0 } },
      { "/PGL/GZI/w_CodeZI2", { 502 } }, { "/PGL/SIN/c_ChgActivePage2", { 1 } } },
  }));
}

TEST (Generation5th, LayoutsNeedTheirBoardsRunning)
{
  for (guint32 version : { 0x506u, 0x50Au, 0x590u })
    {
      SCOPED_TRACE (version);
      Sonar s (version, { { 501, 10, 20, 0 }, { 501, 10, 20, 0 }, { 501, 10, 20, 0 }, { 501, 10, 20, 0 } });
      // The running boards lie outside what each layout writes. Board 2 may run only with 0x590,
      // because the layout of 0x50A does cover it and the set would then have something to write.
      const std::vector<gint> state = { 0, 0, version == 0x590 ? 1 : 0, 1 };
      LogCapture log;
      EXPECT_FALSE (s.start (state));
      // The calculation accepts these boards; the warning comes from the set call, which gives up
      // before its first write.
      EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING),
                 std::vector<std::string> { "DelkaGeneration5th: Unable to write period and num_sample to sonar" });
      EXPECT_TRUE (s.last_writes.empty ());
    }
}

TEST (Generation5th, SampleTableGenerator)
{
  for (guint16 generation : { 1281, 1280 })
    {
      SCOPED_TRACE (generation);
      Sonar s (0x553, { { 9103, 10, 20, 0 } });
      // Replaces the 1281 that passport_5th has put in. Generation 1280 loads the table without
      // selecting a memory first.
      delka_le_set_u16 (s.ep.ep (), offsetof (EP, generation), generation);
      ASSERT_TRUE (s.start ({ 1 }));
      // The start address goes back to 0 before the samples are sent as one block. The count is
      // 500 + 30 + 16 = 546, and 21.84 + 1 ms gives the period 22.
      std::vector<Write> table = { { "/PGL/GZI/w_StartAddrRAM", { 0 } }, { "/PGL/GZI/c_DataRAM_W", { 1, 2, 65535 } } };
      if (generation != 1280)
        table.insert (table.begin (), { "/PGL/GZI/w_SelRAM", { 0 } });
      EXPECT_EQ (s.last_writes, concat ({
        { { "/PGL/SIN/w_PrdStZI", { 21 } }, { "/PGL/AR1/w_NumSample", { 545 } } },
        table,
        { { "/PGL/AR1/w_DFD", { 0 } }, { "/PGL/AR1/w_TimeR", { 40 } }, { "/PGL/AR1/w_TimeI", { 20 } },
          { "/PGL/GZI/w_CodeZI1", { 9103 } }, { "/PGL/SIN/c_ChgActivePage1", { 1 } } },
      }));
    }
}

TEST (Generation5th, FailedGeneratorWritesFailTheSet)
{
  {
    /* Five tries of the table, then the receivers are still written. */
    Sonar s (0x553, { { 9103, 10, 20, 0 } });
    s.regs.refuse_writes_to ("/PGL/GZI/c_DataRAM_W");
    LogCapture log;
    EXPECT_FALSE (s.start ({ 1 }));
    // The first warning belongs to the table, the second to the set as a whole, so a failed load
    // is reported twice.
    EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING), (std::vector<std::string> {
      "DelkaGeneration5th: Error while write gzi gain koeffs",
      "DelkaGeneration5th: Unable to write signal params to sonar" }));
    std::vector<Write> expected = { { "/PGL/SIN/w_PrdStZI", { 21 } }, { "/PGL/AR1/w_NumSample", { 545 } },
                                    { "/PGL/GZI/w_SelRAM", { 0 } } };
    // Refused table writes leave no record, so the tries can be counted only by the start address,
    // which is written anew before each of them. The memory select is not repeated.
    for (int i = 0; i < 5; i++)
      expected.push_back ({ "/PGL/GZI/w_StartAddrRAM", { 0 } });
    expected.insert (expected.end (), {
      { "/PGL/AR1/w_DFD", { 0 } }, { "/PGL/AR1/w_TimeR", { 40 } }, { "/PGL/AR1/w_TimeI", { 20 } },
      { "/PGL/GZI/w_CodeZI1", { 9103 } }, { "/PGL/SIN/c_ChgActivePage1", { 1 } } });
    EXPECT_EQ (s.last_writes, expected);
  }
  {
    Sonar s (0x553, { { 9103, 10, 20, 0 } });
    // A refused select has a warning of its own and ends in the same failure of the whole set.
    s.regs.refuse_writes_to ("/PGL/GZI/w_SelRAM");
    LogCapture log;
    EXPECT_FALSE (s.start ({ 1 }));
    EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING), (std::vector<std::string> {
      "DelkaGeneration5th: Error while write w_SelRam to RTU",
      "DelkaGeneration5th: Unable to write signal params to sonar" }));
  }
  {
    Sonar s (0x553, { { 501, 10, 20, 0 } });
    s.regs.refuse_writes_to ("/PGL/GZI/w_CodeN1");
    LogCapture log;
    EXPECT_FALSE (s.start ({ 1 }));
    EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING),
               std::vector<std::string> { "DelkaGeneration5th: Unable to write signal params to sonar" });
    // The page change is the last write of the receiver part, so finding it at the end shows that
    // a broken code block did not stop the receivers.
    EXPECT_EQ (s.last_writes.back (), (Write { "/PGL/SIN/c_ChgActivePage1", { 1 } }));
  }
}

/* A board without a generator channel: a code block has nowhere to go and
 * fails the set, a sample table is simply not loaded; the receivers are
 * written either way. */
TEST (Generation5th, BoardWithoutGeneratorChannel)
{
  // The expected lists end with w_TimeI. With channel 0 neither the code nor the page register is
  // written, in the failing case as well as in the good one.
  struct
  {
    guint                    code;
    gboolean                 ok;
    std::vector<Write>       writes;
    std::vector<std::string> warnings;
  } cases[] = {
    { 501, FALSE,
      { { "/PGL/SIN/w_PrdStZI", { 20 } }, { "/PGL/AR1/w_NumSample", { 521 } },
        { "/PGL/AR1/w_DFD", { 0 } }, { "/PGL/AR1/w_TimeR", { 32 } }, { "/PGL/AR1/w_TimeI", { 16 } } },
      { "DelkaGeneration5th: Unable to write signal params to sonar" } },
    { 9103, TRUE,
      { { "/PGL/SIN/w_PrdStZI", { 21 } }, { "/PGL/AR1/w_NumSample", { 545 } },
        { "/PGL/AR1/w_DFD", { 0 } }, { "/PGL/AR1/w_TimeR", { 40 } }, { "/PGL/AR1/w_TimeI", { 20 } } },
      {} },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.code);
      Sonar s (0x553, { { c.code, 10, 20, 0 } });
      // The last argument is the generator channel. Channels are counted from 1, so 0 means that
      // the board has none.
      s.ep.board (0, 1, { 0 }, 0);
      LogCapture log;
      EXPECT_EQ (s.start ({ 1 }), c.ok);
      EXPECT_EQ (s.last_writes, c.writes);
      EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING), c.warnings);
    }
}

TEST (Generation5th, ModeSixWritesBothCodeBlocksOfBoard0)
{
  Sonar s (0x553, { { 511, 10, 20, 0 }, { 501, 10, 20, 0 } });
  ASSERT_TRUE (s.start ({ 1, 1 }));
  // Skips the period and the two counts, then takes two blocks of five writes each.
  std::vector<Write> generators (s.last_writes.begin () + 3, s.last_writes.begin () + 13);
  // Generator 2 gets the second block of signal 511. Board 1's own signal 501 would have given
  // 3435974 there, so mode 6 on board 0 takes precedence over it.
  EXPECT_EQ (generators, concat ({ code_block (1, 1, 3435974, 25000, 0, 0), code_block (2, 1, 11166915, 25000, 0, 0) }));
  EXPECT_EQ (s.last_writes[13], (Write { "/PGL/AR1/w_DFD", { 0 } }));
}

TEST (Generation5th, ManualSignal)
{
  Sonar s (0x553, { { 40000, 10, 10, 0 } });
  s.ep.preset (0, 5, 0, 0);   /* no preset for the code */
  DelkaCodeBlock codes = {};
  // The four words are M, N, P and Z, followed by the mode byte. Distinct small values make a
  // swapped field visible in the expected writes.
  delka_le_set_u32 (&codes, 0, 1);
  delka_le_set_u32 (&codes, 4, 2);
  delka_le_set_u32 (&codes, 8, 3);
  delka_le_set_u32 (&codes, 12, 4);
  delka_le_set_u8 (&codes, 16, 2);
  DelkaManualSignal manual = {};
  delka_le_set_u16 (&manual, offsetof (DelkaManualSignal, code), 40000);
  delka_le_set_f64 (&manual, offsetof (DelkaManualSignal, sample_rate), 25000.0);
  delka_le_set_f64 (&manual, offsetof (DelkaManualSignal, duration), 0.001);
  delka_le_set_u8 (&manual, offsetof (DelkaManualSignal, mode), 4);
  delka_le_set_u16 (&manual, offsetof (DelkaManualSignal, time_r), 7);
  delka_le_set_u16 (&manual, offsetof (DelkaManualSignal, time_i), 8);
  delka_le_set_u16 (&manual, offsetof (DelkaManualSignal, min_rpd), 50);

  // There is one board, so 1 is just past the end and -1 just before the start. Both are refused
  // although the signal itself is valid.
  EXPECT_FALSE (delka_generation_set_signal_params (s.g.get (), 1, &codes, &manual));
  EXPECT_FALSE (delka_generation_set_signal_params (s.g.get (), -1, &codes, &manual));
  {
    // A copy, so that the valid signal stays intact for the accepted call further down.
    DelkaManualSignal other = manual;
    delka_le_set_u8 (&other, offsetof (DelkaManualSignal, mode), 6);
    LogCapture log;
    EXPECT_FALSE (delka_generation_set_signal_params (s.g.get (), 0, &codes, &other));
    EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaGeneration5th: Invalid mode 6 for manual set of signal params!" });
  }
  ASSERT_TRUE (delka_generation_set_signal_params (s.g.get (), 0, &codes, &manual));

  /* No generator record is read; M = 50 x 1 from the manual RPD exceeds
   * d = 296 x 1000 / 25000 + 1 = 12.84, so the period is 50. */
  ASSERT_TRUE (s.start ({ 1 }));
  // The passport has no preset for 40000, so the RPD can only come from the manual signal.
  EXPECT_EQ (s.boards[0].rpd, 50u);
  EXPECT_EQ (s.boards[0].board_period, 50.0);
  EXPECT_EQ (s.boards[0].sample_count, 280u);
  // The block, the delay codes and the code register all carry the manual values. The count is 250
  // + 30 + 16 = 296, written as 295.
  EXPECT_EQ (s.last_writes, concat ({
    { { "/PGL/SIN/w_PrdStZI", { 49 } }, { "/PGL/AR1/w_NumSample", { 295 } } },
    code_block (1, 2, 1, 2, 3, 4),
    { { "/PGL/AR1/w_DFD", { 0 } }, { "/PGL/AR1/w_TimeR", { 7 } }, { "/PGL/AR1/w_TimeI", { 8 } },
      { "/PGL/GZI/w_CodeZI1", { 40000 } }, { "/PGL/SIN/c_ChgActivePage1", { 1 } } },
  }));

  /* A normal signal again: the manual flag is cleared and the record read. */
  EXPECT_FALSE (delka_generation_set_signal_params (s.g.get (), 0, nullptr, nullptr));
  s.boards[0].signal_code = 501;
  // Without the changed flag the running board would keep the generator it has, and the record of
  // 501 would not be read.
  s.boards[0].signal_changed = 1;
  s.ep.preset (0, 5, 501, 10);
  ASSERT_TRUE (s.calc ({ 1 }));
  EXPECT_EQ (s.boards[0].rpd, 10u);

  /* A manual signal with a sampling rate of 0 fails the calculation. */
  delka_le_set_f64 (&manual, offsetof (DelkaManualSignal, sample_rate), 0.0);
  // Setting the signal does not check the sampling rate, so the call succeeds and the fault shows
  // only when times are computed.
  ASSERT_TRUE (delka_generation_set_signal_params (s.g.get (), 0, &codes, &manual));
  LogCapture log;
  EXPECT_FALSE (s.calc ({ 1 }));
  EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING),
             std::vector<std::string> { "DelkaGeneration5th: Invalid signal params for board 0" });
}

namespace {

/* DFD mode: model letter "A", board 0 of type 12. */
void
make_dfd (Sonar &s)
{
  delka_le_set_u8 (s.ep.ep (), offsetof (EP, model), 65);
  s.ep.board (0, 12, { 0 }, 1);
}

std::vector<guint32>
words (const gint32 *table, size_t from, size_t n)
{
  return std::vector<guint32> (table + from, table + from + n);
}

void
set_power_limits (EP *ep, guint8 low, guint8 high, gdouble amp_low, gdouble amp_high)
{
  delka_le_set_u8 (ep, 31830, low);
  delka_le_set_u8 (ep, 31831, high);
  delka_le_set_f64 (ep, 31832, amp_low);
  delka_le_set_f64 (ep, 31840, amp_high);
}

} // namespace

TEST (Generation5th, DfdModeWritesFilterTables)
{
  Sonar s (0x553, { { 531, 10, 20, 0 }, { 532, 10, 20, 0 } });
  make_dfd (s);
  LogCapture log;
  ASSERT_TRUE (s.start ({ 1, 1 }));
  EXPECT_EQ (generation_messages (log.messages ()), (std::vector<std::string> {
    "DelkaGeneration5th: Code_CLK_F1: 109", "DelkaGeneration5th: Code_CLK_F2: 55", "DelkaGeneration5th: Code_P: 63" }));

  /* No offsets in the receive time in DFD mode, but board 1 still emits
   * 1 ms + the gap after board 0. */
  EXPECT_DOUBLE_EQ (s.boards[1].emission_delay, 1.1000000014901161);
  EXPECT_DOUBLE_EQ (s.boards[1].board_period, 22.2);
  EXPECT_EQ (s.boards[0].common_period, 23.0);

  // The same filter record is read a second time, so the expected table words come from the
  // resource and need not be repeated here.
  DelkaDfdReader *reader = delka_dfd_reader_new ();
  ASSERT_TRUE (delka_dfd_reader_read_resource (reader, "/org/nauvix/dfd/00531.dfd"));
  const DelkaDfdHeterodine *het = delka_dfd_reader_get_heterodine (reader);
  const DelkaDfdFilter *fir = delka_dfd_reader_get_filter (reader);
  // The second half of the heterodyne table goes to memory 0 and the first half to memory 1, 64
  // words each; the filter takes memory 2. All tables are loaded before the generators. Board 1's
  // code is expected twice, and the exact comparison would notice if one of the two were dropped.
  EXPECT_EQ (s.last_writes, concat ({
    { { "/PGL/SIN/w_PrdStZI", { 22 } }, { "/PGL/AR1/w_NumSample", { 545 } }, { "/PGL/AR2/w_NumSample", { 521 } },
      { "/PGL/IO/w_CodeDP", { 63 } }, { "/PGL/IO/w_CodeCLKF1", { 109 } }, { "/PGL/IO/w_CodeCLKF2", { 55 } },
      { "/PGL/DFD1/w_SelRAM", { 0 } },
      { "/PGL/DFD1/w_StartAddrRAM", { 0 } }, { "/PGL/DFD1/c_DataRAM_W", words (het->table, 64, 64) },
      { "/PGL/DFD1/w_SelRAM", { 1 } },
      { "/PGL/DFD1/w_StartAddrRAM", { 0 } }, { "/PGL/DFD1/c_DataRAM_W", words (het->table, 0, 64) },
      { "/PGL/DFD1/w_CodeH", { 63 } },
      { "/PGL/DFD1/w_SelRAM", { 2 } },
      { "/PGL/DFD1/w_StartAddrRAM", { 0 } }, { "/PGL/DFD1/c_DataRAM_W", words (fir->table, 0, 32) },
      { "/PGL/DFD1/w_CodeD", { 8 } }, { "/PGL/DFD1/w_CodeW", { 32 } } },
    code_block (1, 2, 3092376, 125000, 0, 5),
    code_block (2, 1, 3435974, 25000, 0, 0),
    { { "/PGL/AR1/w_DFD", { 1 } }, { "/PGL/AR1/w_TimeR", { 32 } }, { "/PGL/AR1/w_TimeI", { 16 } },
      { "/PGL/GZI/w_CodeZI1", { 531 } }, { "/PGL/SIN/c_ChgActivePage1", { 1 } },
      { "/PGL/AR2/w_DFD", { 1 } }, { "/PGL/AR2/w_TimeR", { 32 } }, { "/PGL/AR2/w_TimeI", { 16 } },
      { "/PGL/GZI/w_CodeZI2", { 532 } },
      { "/PGL/GZI/w_CodeZI2", { 532 } }, { "/PGL/SIN/c_ChgActivePage2", { 1 } } },
  }));
  // Released only here, since het and fir are used up to the comparison above.
  g_object_unref (reader);
}

TEST (Generation5th, DfdModeWithoutRunningBoardFailsTheTables)
{
  Sonar s (0x553, { { 531, 10, 20, 0 } });
  make_dfd (s);
  ASSERT_TRUE (s.calc ({ 0 }));
  // Set is called directly, as start would hide which of the two calls failed. The calculation
  // accepts a stopped sonar, while the set refuses it before any write.
  EXPECT_FALSE (s.set ({ 0 }));
  EXPECT_TRUE (s.regs.writes ().empty ());
}

TEST (Generation5th, DfdClockAndPowerCodes)
{
  // Code_P is the lowest step plus floor(B). For 60 % with the defaults B = (34.857 - 23) / (22 /
  // 63) = 33.95, giving 33. For the passport steps 10 to 40, B = (28.28 - 20) / (20 / 30) = 12.4,
  // giving 10 + 12 = 22.
  struct
  {
    const char *name;
    guint       code;         /* board 0's signal and filter record */
    guint8      low, high;    /* passport power steps */
    // The two factors scale the clock codes. With 0 the defaults apply, while 1.0 and 1e-9 push
    // the codes to the two ends of their range.
    gdouble     amp_low, amp_high, factor1, factor2;
    gint        power;        /* power percentage of a signal record from a file, -1: the code's */
    std::vector<std::string> traces;
  } cases[] = {
    { "defaults, power not given", 531, 0, 0, 0, 0, 0, 0, -1,
      { "DelkaGeneration5th: Code_CLK_F1: 109", "DelkaGeneration5th: Code_CLK_F2: 55", "DelkaGeneration5th: Code_P: 63" } },
    /* u = 60: v = sqrt(45^2 x 0.6) = 34.857, A = 22 / 63, B = floor(33.95). */
    { "power 60 %", 532, 0, 0, 0, 0, 0, 0, -1,
      { "DelkaGeneration5th: Code_CLK_F1: 72", "DelkaGeneration5th: Code_CLK_F2: 40", "DelkaGeneration5th: Code_P: 33" } },
    { "power above 100 % is 100 %", 533, 0, 0, 0, 0, 0, 0, 150,
      { "DelkaGeneration5th: Code_CLK_F1: 53", "DelkaGeneration5th: Code_CLK_F2: 26", "DelkaGeneration5th: Code_P: 63" } },
    /* u = max(25, 50): v = sqrt(1600 x 0.5) = 28.28, A = 20 / 30: B = 12. */
    { "passport steps and amplitudes", 531, 10, 40, 20, 40, 0, 0, 50,
      { "DelkaGeneration5th: Code_CLK_F1: 109", "DelkaGeneration5th: Code_CLK_F2: 55", "DelkaGeneration5th: Code_P: 22" } },
    { "clock codes are limited to 0..255", 531, 0, 0, 0, 0, 1.0, 1e-9, -1,
      { "DelkaGeneration5th: Code_CLK_F1: 255", "DelkaGeneration5th: Code_CLK_F2: 0", "DelkaGeneration5th: Code_P: 63" } },
    /* Equal steps: that step, whatever the power. */
    { "equal power steps", 531, 40, 40, 0, 0, 0, 0, -1,
      { "DelkaGeneration5th: Code_CLK_F1: 109", "DelkaGeneration5th: Code_CLK_F2: 55", "DelkaGeneration5th: Code_P: 40" } },
    { "equal power steps at 63 (0)", 532, 63, 0, 0, 0, 0, 0, -1,
      { "DelkaGeneration5th: Code_CLK_F1: 72", "DelkaGeneration5th: Code_CLK_F2: 40", "DelkaGeneration5th: Code_P: 63" } },
    { "equal power steps, passport amplitudes", 531, 10, 10, 20, 40, 0, 0, 50,
      { "DelkaGeneration5th: Code_CLK_F1: 109", "DelkaGeneration5th: Code_CLK_F2: 55", "DelkaGeneration5th: Code_P: 10" } },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      Sonar s (0x553, { { c.code, 10, 20, 0 } });
      make_dfd (s);
      set_power_limits (s.ep.ep (), c.low, c.high, c.amp_low, c.amp_high);
      delka_le_set_f64 (s.ep.ep (), 31848, c.factor1);
      delka_le_set_f64 (s.ep.ep (), 31856, c.factor2);
      // Replaces board 0's signal with one of the same 1 ms and 25000 Hz but with a chosen power.
      // A value of -1 must not reach the cast, where it would become 255.
      if (c.power >= 0)
        s.boards.signal (0, 0.001, 25000.0, (guint8) c.power);
      LogCapture log;
      // The codes are computed and logged by the calculation; the set call only writes them.
      ASSERT_TRUE (s.calc ({ 1 }));
      EXPECT_EQ (generation_messages (log.messages ()), c.traces);
    }
}

TEST (Generation5th, DfdFailures)
{
  // The limits are checked because the power step divides by the difference of the amplitudes.
  // Equal values or NaN give no usable quotient.
  struct
  {
    const char *name;
    guint       code;
    guint8      low, high;
    gdouble     amp_low, amp_high;
    // This failure is silent, so its row expects FALSE together with an empty list of warnings.
    bool        no_signal;
    std::vector<std::string> warnings;
  } cases[] = {
    { "lowest step above the highest", 531, 50, 40, 0, 0, false, { "DelkaGeneration5th: Invalid power limits in passport" } },
    { "equal amplitudes", 531, 0, 0, 30, 30, false, { "DelkaGeneration5th: Invalid power limits in passport" } },
    { "amplitude not a number", 531, 0, 0, NAN, 0, false, { "DelkaGeneration5th: Invalid power limits in passport" } },
    { "no signal record of board 0", 531, 0, 0, 0, 0, true, {} },
    { "no filter record", 501, 0, 0, 0, 0, false,
      { "DelkaDfdReader: The resource at \u201c/org/nauvix/dfd/00501.dfd\u201d does not exist" } },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      Sonar s (0x553, { { c.code, 10, 20, 0 } });
      make_dfd (s);
      set_power_limits (s.ep.ep (), c.low, c.high, c.amp_low, c.amp_high);
      if (c.no_signal)
        nauvix_ppi_reader_reset (s.boards[0].reader);
      LogCapture log;
      EXPECT_FALSE (s.calc ({ 1 }));
      EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING), c.warnings);
    }
}

TEST (Generation5th, GeneralLayoutWritesTimeIOnlyWhereTheMapHasIt)
{
  Sonar s (0x553, { { 501, 10, 20, 0 } });
  // A second recorder whose map has no w_TimeI key. The set call gets this one instead of the
  // recorder inside Sonar.
  Registers without { "gen-test/pgl553x.xml" };
  ASSERT_TRUE (s.calc ({ 1 }));
  // The temporary vector lives until the end of the full statement, so its data stays valid during
  // the call.
  ASSERT_TRUE (delka_generation_set_board_params (s.g.get (), s.boards.data (), std::vector<gint> { 1 }.data (),
                                                  without.protocol ()));
  const auto writes = without.writes ();
  // Has to stop the test on failure, since stepping back four entries in a shorter list would be
  // undefined.
  ASSERT_GE (writes.size (), 4u);
  // The general layout writes w_TimeI after w_TimeR when it can. Here the code register follows
  // directly and the set still succeeds.
  EXPECT_EQ (std::vector<Write> (writes.end () - 4, writes.end ()), (std::vector<Write> {
    { "/PGL/AR1/w_DFD", { 0 } }, { "/PGL/AR1/w_TimeR", { 32 } },
    { "/PGL/GZI/w_CodeZI1", { 501 } }, { "/PGL/SIN/c_ChgActivePage1", { 1 } } }));
}

TEST (Generation5th, DfdTablesFailures)
{
  {
    /* A filter record with only the hardware filter has no table to load. */
    Sonar s (0x553, { { 532, 10, 20, 0 } });
    make_dfd (s);
    EXPECT_FALSE (s.start ({ 1 }));
    // The power and clock codes are out before the tables are tried. Unlike a failed generator, a
    // missing table ends the set at once, so no generator or receiver write follows.
    EXPECT_EQ (s.last_writes, (std::vector<Write> {
      { "/PGL/SIN/w_PrdStZI", { 21 } }, { "/PGL/AR1/w_NumSample", { 521 } },
      { "/PGL/IO/w_CodeDP", { 33 } }, { "/PGL/IO/w_CodeCLKF1", { 72 } }, { "/PGL/IO/w_CodeCLKF2", { 40 } } }));
  }
  {
    /* Five tries of the heterodyne table, then the set fails. */
    Sonar s (0x553, { { 531, 10, 20, 0 } });
    make_dfd (s);
    s.regs.refuse_writes_to ("/PGL/DFD1/c_DataRAM_W");
    EXPECT_FALSE (s.start ({ 1 }));
    // The period, the count and the three IO codes are taken from the run itself. What is compared
    // is the tail: one memory select, then five start addresses for the five refused loads, and
    // nothing after them.
    std::vector<Write> expected (s.last_writes.begin (), s.last_writes.begin () + 5);
    expected.push_back ({ "/PGL/DFD1/w_SelRAM", { 0 } });
    for (int i = 0; i < 5; i++)
      expected.push_back ({ "/PGL/DFD1/w_StartAddrRAM", { 0 } });
    EXPECT_EQ (s.last_writes, expected);
  }
}
