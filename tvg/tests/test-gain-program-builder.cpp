#include <gtest/gtest.h>

#include "gain-playback.h"
#include "gain-program-builder.h"
#include "synthetic-strings.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

CPooledArray<double>
Row (const std::vector<double> &values)
{
  CPooledArray<double> row ((int) values.size ());
  for (size_t i = 0; i < values.size (); i++)
    row[(int) i] = values[i];
  return row;
}

/* Gains 1, 2, ..., count. */
CPooledArray<double>
LinearGains (int count)
{
  CPooledArray<double> K (count);
  for (int i = 0; i < count; i++)
    K[i] = i + 1.0;
  return K;
}

/* The code row of consecutive runs (code, samples). */
CPooledArray<int>
Runs (const std::vector<std::pair<int, int>> &runs)
{
  int n = 0;
  for (const auto &r : runs)
    n += r.second;
  CPooledArray<int> Z (n);
  int i = 0;
  for (const auto &r : runs)
    for (int k = 0; k < r.second; k++)
      Z[i++] = r.first;
  return Z;
}

std::vector<int>
Codes (const CPooledArray<int> &Z)
{
  return std::vector<int> (Z.Data (), Z.Data () + Z.Size ());
}

struct Built
{
  guint32 program[512];
  gint32 start_code = -1;
  std::vector<int> rebuilt;
  CPooledArray<double> P;
};

Built
Build (const CPooledArray<int> &codes, bool complex, int gains = 20)
{
  Built out;
  for (guint32 &w : out.program)
    w = 0xDEADBEEF;
  CPooledArray<int> Z = codes;
  GainStepList pairs;
  CPooledArray<double> K = LinearGains (gains);
  EXPECT_TRUE (BuildGainProgram (K, complex, Z, out.P, pairs, out.program, out.start_code));
  out.rebuilt = Codes (Z);
  return out;
}

/* The first words as written, the rest all 0. */
void
ExpectWords (const guint32 *program, const std::vector<guint32> &first)
{
  for (int w = 0; w < 512; w++)
    {
      guint32 expected = w < (int) first.size () ? first[(size_t) w] : 0;
      ASSERT_EQ (program[w], expected) << "word " << w;
    }
}

} // namespace

TEST (GainProgramBuilder, ProgramsOfRunsWordForWord)
{
  const struct
  {
    const char *name;
    std::vector<std::pair<int, int>> runs;
    bool complex;
    std::vector<guint32> words;
    std::vector<std::pair<int, int>> rebuilt;
  } cases[] = {
    /* 256 + 44 samples of one code. */
    { "hold", { { 5, 300 } }, false, { 255, 43 }, { { 5, 300 } } },
    /* A change after two samples; the closing pair keeps the step. */
    { "one step", { { 3, 2 }, { 4, 3 } }, false, { 0x101, 0x102 }, { { 3, 2 }, { 4, 3 } } },
    /* Rise and fall: falling steps stay only in complex programs. */
    { "rise and fall, complex", { { 2, 20 }, { 3, 30 }, { 4, 300 }, { 3, 40 }, { 2, 50 } }, true,
      { 0x113, 0x11D, 0x0FF, 0x22B, 0x227, 0x231 },
      { { 2, 20 }, { 3, 30 }, { 4, 300 }, { 3, 40 }, { 2, 50 } } },
    { "rise and fall, real", { { 2, 20 }, { 3, 30 }, { 4, 300 }, { 3, 40 }, { 2, 50 } }, false,
      { 0x113, 0x11D, 0x0FF, 0x02B, 0x027, 0x031 },
      { { 2, 20 }, { 3, 30 }, { 4, 390 } } },
    /* Pairs (+1, 20), (+1, 5), (-1, 30), (-1, 9): the short excursion merges
     * into the first pair at either limit. */
    { "short excursion, complex", { { 0, 21 }, { 1, 6 }, { 2, 31 }, { 1, 10 } }, true,
      { 0x139, 0x209, 0xFF, 0xFF }, { { 0, 58 }, { 1, 10 } } },
    { "short excursion, real", { { 0, 21 }, { 1, 6 }, { 2, 31 }, { 1, 10 } }, false,
      { 0x139, 0x009, 0xFF, 0xFF }, { { 0, 58 }, { 1, 10 } } },
    /* A count of 12 is not short for complex programs (limit 10), but is for
     * real ones (limit 240). */
    { "excursion of 13, complex", { { 0, 21 }, { 1, 13 }, { 2, 31 }, { 1, 10 } }, true,
      { 0x114, 0x10C, 0x21E, 0x209 }, { { 0, 21 }, { 1, 13 }, { 2, 31 }, { 1, 10 } } },
    { "excursion of 13, real", { { 0, 21 }, { 1, 13 }, { 2, 31 }, { 1, 10 } }, false,
      { 0x140, 0x009, 0xFF, 0xFF }, { { 0, 65 }, { 1, 10 } } },
    /* One sample. */
    { "single sample", { { 7, 1 } }, false, { 0 }, { { 7, 1 } } },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      Built b = Build (Runs (c.runs), c.complex);
      ExpectWords (b.program, c.words);
      EXPECT_EQ (b.start_code, c.runs[0].first);
      EXPECT_EQ (b.rebuilt, Codes (Runs (c.rebuilt)));
      ASSERT_EQ (b.P.Size (), (int) b.rebuilt.size ());
      for (int i = 0; i < b.P.Size (); i++)
        ASSERT_EQ (b.P[i], b.rebuilt[(size_t) i] + 1.0);
    }
}

TEST (GainProgramBuilder, CompactionOfPairsInPlace)
{
  const struct
  {
    int count1, limit;
    std::vector<GainStep> expected;
  } cases[] = {
    { 5, 10, { { 1, 57 }, { -1, 9 }, { 0, 255 }, { 0, 255 } } },
    { 12, 10, { { 1, 20 }, { 1, 12 }, { -1, 30 }, { -1, 9 } } },
    { 12, 240, { { 1, 64 }, { -1, 9 }, { 0, 255 }, { 0, 255 } } },
  };
  for (const auto &c : cases)
    {
      GainStepList pairs (4);
      pairs[0] = { 1, 20 };
      pairs[1] = { 1, c.count1 };
      pairs[2] = { -1, 30 };
      pairs[3] = { -1, 9 };
      CompactGainSteps (4, c.limit, pairs);
      for (int i = 0; i < 4; i++)
        {
          EXPECT_EQ (pairs[i].step, c.expected[(size_t) i].step) << c.count1 << " pair " << i;
          EXPECT_EQ (pairs[i].count, c.expected[(size_t) i].count) << c.count1 << " pair " << i;
        }
    }

  /* A merge whose sum reaches 254 to 509 fills the kept pair and leaves the
   * rest as a wait; above 509 nothing merges.  Samples stay the same. */
  const struct
  {
    int kept, excursion, back;
    std::vector<GainStep> expected;
  } sums[] = {
    { 200, 5, 100, { { 1, 255 }, { 0, 51 }, { -1, 3 }, { 0, 255 } } },
    { 255, 5, 250, { { 1, 255 }, { 1, 5 }, { -1, 250 }, { -1, 3 } } },
  };
  for (const auto &c : sums)
    {
      GainStepList pairs (4);
      pairs[0] = { 1, c.kept };
      pairs[1] = { 1, c.excursion };
      pairs[2] = { -1, c.back };
      pairs[3] = { -1, 3 };
      CompactGainSteps (4, 10, pairs);
      for (int i = 0; i < 4; i++)
        {
          EXPECT_EQ (pairs[i].step, c.expected[(size_t) i].step) << c.kept << " pair " << i;
          EXPECT_EQ (pairs[i].count, c.expected[(size_t) i].count) << c.kept << " pair " << i;
        }
    }
}

TEST (GainProgramBuilder, ShapingHoldsCodeZeroThenClimbs)
{
  /* Thresholds 0, 10, ..., 90; the curve at sample 7 (41) is nearest to
   * threshold 4. */
  CPooledArray<double> thresholds (10);
  for (int i = 0; i < 10; i++)
    thresholds[i] = 10.0 * i;
  CPooledArray<double> curve = Row (std::vector<double> (12, 41.0));

  CPooledArray<double> out;
  ShapeGainStart (5, 2, thresholds, curve, out);
  std::vector<double> expected = { 0, 0, 0, 0, 0, 0, 20, 41, 41, 41, 41, 41 };
  for (int i = 0; i < 12; i++)
    EXPECT_EQ (out[i], expected[(size_t) i]) << i;

  /* In place, and with a + b beyond the row: b shrinks to end at its last
   * sample, whose value is kept. */
  ShapeGainStart (10, 5, thresholds, curve, curve);
  expected = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 41 };
  for (int i = 0; i < 12; i++)
    EXPECT_EQ (curve[i], expected[(size_t) i]) << i;

  /* Negative counts are none. */
  CPooledArray<double> untouched = Row ({ 41.0, 41.0, 41.0 });
  ShapeGainStart (-4, -7, thresholds, untouched, out);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ (out[i], 41.0);
}

TEST (GainProgramBuilder, QuantisingStepsAtMostOncePerHold)
{
  CPooledArray<double> K = LinearGains (20);
  CPooledArray<double> T (20);
  for (int i = 0; i < 19; i++)
    T[i] = std::sqrt (K[i] * K[i + 1]);
  T[19] = T[18] * 10000.0;

  /* A jump at sample 10 with step hold 3: one code every third sample. */
  std::vector<double> v (30, 1.0);
  for (int i = 10; i < 30; i++)
    v[(size_t) i] = 100.0;
  CPooledArray<double> P;
  CPooledArray<int> Z;
  QuantiseGain (K, T, Row (v), 3, P, Z);
  for (int i = 0; i < 30; i++)
    {
      int expected = i < 10 ? 0 : (i - 10) / 3 + 1;
      ASSERT_EQ (Z[i], expected) << i;
      ASSERT_EQ (P[i], K[expected]);
    }

  /* A first value above every threshold starts at the last code; values
   * within the band of one threshold keep the code; a huge hold never
   * overflows. */
  QuantiseGain (K, T, Row ({ 1e9, 1e9 }), 1, P, Z);
  EXPECT_EQ (Z[0], 19);
  QuantiseGain (K, T, Row ({ 3.0, 2.5, 3.4, 2.0, 5.0 }), 1, P, Z);
  EXPECT_EQ (Codes (Z), (std::vector<int> { 2, 2, 2, 1, 2 }));
  QuantiseGain (K, T, Row ({ 1.0, 50.0, 50.0 }), G_MAXINT32, P, Z);
  EXPECT_EQ (Codes (Z), (std::vector<int> { 0, 0, 0 }));
}

TEST (GainProgramBuilder, EmptyRowLeavesTheProgram)
{
  guint32 program[512];
  for (guint32 &w : program)
    w = 77;
  gint32 start = 9;
  CPooledArray<int> Z;
  CPooledArray<double> P;
  GainStepList pairs;
  EXPECT_FALSE (BuildGainProgram (LinearGains (4), false, Z, P, pairs, program, start));
  EXPECT_EQ (start, 9);
  for (guint32 w : program)
    ASSERT_EQ (w, 77u);
}

/* Random code rows (random walks with random holds, up to 70000 samples):
 * every program is 512 words within the format, and where it covers the
 * row it plays back exactly the rebuilt codes; real programs never lower
 * the code. */
TEST (GainProgramBuilder, RandomRowsGiveProgramsWithinTheFormat)
{
  synthetic::Generator random (2024);
  for (int round = 0; round < 300; round++)
    {
      const int n = 1 + (int) (random.Next () % (round % 10 == 0 ? 70000 : 3000));
      const int hold_limit = 1 + (int) (random.Next () % 400);
      CPooledArray<int> Z (n);
      int code = (int) (random.Next () % 512);
      for (int i = 0; i < n;)
        {
          int hold = 1 + (int) (random.Next () % (uint64_t) hold_limit);
          for (int k = 0; k < hold && i < n; k++)
            Z[i++] = code;
          code = std::min (std::max (code + (random.Next () % 2 ? 1 : -1), 0), 511);
        }
      const bool complex = random.Next () % 2 != 0;

      Built b = Build (Z, complex, 512);
      ASSERT_TRUE (playback::WordsInFormat (b.program)) << "round " << round;
      ASSERT_EQ (b.start_code, Z[0]);
      if (playback::CoveredSamples (b.program) >= n)
        {
          ASSERT_EQ (playback::PlayProgram (b.program, b.start_code, n), b.rebuilt)
              << "round " << round;
        }
      for (int w = 0; w < 512 && !complex; w++)
        ASSERT_EQ (b.program[w] & 0x200u, 0u);
    }
}
