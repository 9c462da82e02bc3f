#include <gtest/gtest.h>

#include "gain-channel-strings.h"
#include "gain-playback.h"
#include "varu-lsm.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace channel_strings;

namespace {

constexpr int kPairs = 3000;

/* A channel with the 0.15 dB gain table. */
class ChannelTest : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    std::vector<float> ku = Gains ();
    channel.SetGainTable (ku.data (), false);
  }

  /* ProcessString's outputs. */
  struct Out
  {
    std::vector<guint32> program = std::vector<guint32> (512, 0xEEEEEEEE);
    guint32 start_code = 0xEEEEEEEE;
  };

  Out
  Run (const std::vector<guint16> &words, const StringInfo &info, int mode = 0)
  {
    Out out;
    channel.ProcessString (words, info, mode, out.program.data (), out.start_code);
    return out;
  }

  std::vector<guint32>
  Program () const
  {
    return std::vector<guint32> (channel.Program (), channel.Program () + 512);
  }

  CVaruLSM channel;
};

void
ExpectSameOutput (const CVaruLSM &channel, const std::vector<guint32> &program, gint32 start,
                  const char *what)
{
  EXPECT_EQ (std::vector<guint32> (channel.Program (), channel.Program () + 512), program)
      << what;
  EXPECT_EQ (channel.StartCode (), start) << what;
}

} // namespace

/* Gains not above their predecessor in ku are dropped; codes index the
 * kept table, clamped to its ends; markers 01 and 10 move the code of the
 * sample before them, 00 and 11 nothing. */
TEST_F (ChannelTest, IntakeOfCodesMarkersAndAmplitudes)
{
  float ku[512];
  const float head[6] = { 1, 1, 2, 3, 3, 3 };
  for (int i = 0; i < 512; i++)
    ku[i] = i < 6 ? head[i] : (float) (i - 2);
  channel.SetGainTable (ku, false);
  ASSERT_EQ (channel.GainTable ().Size (), 509);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ (channel.GainTable ()[i], i + 1.0);

  /* Start code 3 reads K[3] = 4, not ku[3]; markers at samples 5 (up), 8
   * (11), 9 (00) and 12 (down). */
  std::vector<int> markers (20, 0);
  markers[5] = 1;
  markers[8] = 3;
  markers[12] = 2;
  channel.FitString (Words (20, [] (int) { return 10.0; }, markers), Info (kTone25k, 1.0, 3), 0);
  const CPooledArray<double> &G = channel.AppliedGains ();
  ASSERT_EQ (G.Size (), 20);
  for (int i = 0; i < 20; i++)
    EXPECT_EQ (G[i], i < 4 || i >= 11 ? 4.0 : 5.0) << i;

  /* Start codes beyond the table, and markers below it. */
  channel.FitString (ConstantWords (20, 10.0), Info (kTone25k, 2.0, 60000), 0);
  EXPECT_EQ (channel.AppliedGains ()[0], channel.GainTable ()[channel.GainTable ().Size () - 1]);
  channel.FitString (Words (20, [] (int) { return 10.0; }, std::vector<int> (20, 2)),
                     Info (kTone25k, 3.0, 1), 0);
  EXPECT_EQ (channel.AppliedGains ()[19], 1.0);

  /* Without zero bias the pair (0x2000 + 3, 0x2000 + 4) has amplitude 5. */
  std::vector<guint16> words (40, 0x2000);
  words[10] = 0x2003;
  words[11] = 0x2004;
  channel.FitString (words, Info (kTone25k, 4.0), 0);
  EXPECT_EQ (channel.Amplitudes ()[5], 5.0);
  EXPECT_EQ (channel.Amplitudes ()[4], 0.0);
}

/* Strings the channel cannot use leave program, start code and rows as
 * they were, and ProcessString still hands out the last program. */
TEST_F (ChannelTest, SkippedStringsChangeNothing)
{
  Out first = Run (ConstantWords (kPairs, 100.0), Info (kTone25k, 10.0));
  ASSERT_EQ (first.program, Program ());
  ASSERT_NE (first.program, std::vector<guint32> (512, 0));
  const gint32 start = channel.StartCode ();
  const std::vector<double> amplitudes = Values (channel.Amplitudes ());

  StringInfo skipped = Info (kTone25k, 11.0);
  skipped.skip = 128;
  const struct
  {
    const char *name;
    std::vector<guint16> words;
    StringInfo info;
  } cases[] = {
    { "skip byte 128", ConstantWords (kPairs, 300.0), skipped },
    { "no words", {}, Info (kTone25k, 12.0) },
    { "one word", { 0x2100 }, Info (kTone25k, 13.0) },
    /* A new code is adopted on a string that is dropped; a code without a
     * record (sampling rate 0) then gives no distances at all. */
    { "new code", ConstantWords (kPairs, 300.0), Info (kNoRecord, 14.0) },
    { "no record", ConstantWords (kPairs, 300.0), Info (kNoRecord, 15.0) },
    { "back to a record", ConstantWords (kPairs, 300.0), Info (kTone25k, 16.0) },
  };
  for (const auto &c : cases)
    {
      Out out = Run (c.words, c.info);
      EXPECT_EQ (out.program, first.program) << c.name;
      EXPECT_EQ ((gint32) out.start_code, start) << c.name;
      ExpectSameOutput (channel, first.program, start, c.name);
      EXPECT_EQ (Values (channel.Amplitudes ()), amplitudes) << c.name;
    }
  /* The next string of the record's code is used again. */
  Run (ConstantWords (kPairs, 300.0), Info (kTone25k, 17.0));
  EXPECT_NE (Program (), first.program);

  /* A channel without a gain table, or whose first code has no record,
   * makes nothing. */
  CVaruLSM bare;
  bare.FitString (ConstantWords (kPairs, 100.0), Info (kTone25k, 10.0), 0);
  EXPECT_EQ (bare.SignalCode (), 0);
  ExpectSameOutput (bare, std::vector<guint32> (512, 0), 0, "no gain table");
  CVaruLSM missing;
  std::vector<float> ku = Gains ();
  missing.SetGainTable (ku.data (), false);
  missing.FitString (ConstantWords (kPairs, 100.0), Info (kNoRecord, 10.0), 0);
  ExpectSameOutput (missing, std::vector<guint32> (512, 0), 0, "first code without a record");
}

/* A trailing single word is not a pair: an odd string gives what the
 * string without its last word gives. */
TEST_F (ChannelTest, OddStringsIgnoreTheTrailingWord)
{
  CVaruLSM even;
  std::vector<float> ku = Gains ();
  even.SetGainTable (ku.data (), false);
  std::vector<guint16> words = Words (kPairs, [] (int i) { return 50.0 + i % 17; });
  even.FitString (words, Info (kTone25k, 10.0, 100, false, 0), 0);
  words.push_back (0x7FFF);
  channel.FitString (words, Info (kTone25k, 10.0, 100, false, 0), 0);
  EXPECT_EQ (Values (channel.Amplitudes ()), Values (even.Amplitudes ()));
  EXPECT_EQ (Program (), std::vector<guint32> (even.Program (), even.Program () + 512));
}

/* The first code after Reset is used; a later code is adopted on a string
 * that is dropped, and the next string restarts the smoothing from its own
 * fit. */
TEST_F (ChannelTest, SignalCodeChanges)
{
  Run (ConstantWords (kPairs, 100.0), Info (kTone25k, 10.0));
  EXPECT_EQ (channel.SignalCode (), kTone25k);
  EXPECT_EQ (channel.FitCount (), 1);
  const std::vector<guint32> program = Program ();
  const std::vector<double> amplitudes = Values (channel.Amplitudes ());

  /* Equal lengths: only the moved smoothing time restarts the smoothing. */
  Run (ConstantWords (kPairs, 300.0), Info (kTone12k, 10.5));
  EXPECT_EQ (channel.SignalCode (), kTone12k);
  EXPECT_EQ (Program (), program);
  EXPECT_EQ (Values (channel.Amplitudes ()), amplitudes);

  Run (ConstantWords (kPairs, 300.0), Info (kTone12k, 11.0));
  EXPECT_EQ (channel.FitCount (), 2);
  EXPECT_NEAR (channel.SamplesPerMetre (), 2.0 * 12500.0 / 1500.0, 1e-12);
  EXPECT_EQ (Values (channel.SmoothedLogGain ()), Values (channel.DesiredLogGain ()));
  EXPECT_NE (Program (), program);
}

/* Strings within 5 s blend the new fit with weight 1 - alpha, alpha being
 * (1 - promptitude) ^ (samples / 40 m); a longer gap takes the new fit. */
TEST_F (ChannelTest, SmoothingOverTime)
{
  Run (ConstantWords (kPairs, 100.0), Info (kTone25k, 10.0));
  const double alpha = std::pow (1.0 - 0.03, kPairs / (40.0 * kSpm25k));
  EXPECT_NEAR (channel.Alpha (), alpha, 1e-12);
  std::vector<double> before = Values (channel.SmoothedLogGain ());

  Run (ConstantWords (kPairs, 200.0), Info (kTone25k, 10.5));
  std::vector<double> fit = Values (channel.DesiredLogGain ());
  std::vector<double> after = Values (channel.SmoothedLogGain ());
  ASSERT_EQ (after.size (), fit.size ());
  for (size_t i = 0; i < fit.size (); i++)
    ASSERT_NEAR (after[i], alpha * before[i] + (1.0 - alpha) * fit[i], 1e-12) << i;
  EXPECT_NEAR (fit[1000] - before[1000], std::log (0.5), 1e-3);

  Run (ConstantWords (kPairs, 400.0), Info (kTone25k, 15.6));
  EXPECT_EQ (Values (channel.SmoothedLogGain ()), Values (channel.DesiredLogGain ()));
}

/* A promptitude set before the first curve does not freeze the smoothing
 * (alpha stays that of the signal code instead of becoming 1). */
TEST_F (ChannelTest, PromptitudeBeforeTheFirstCurve)
{
  channel.FitString (ConstantWords (kPairs, 100.0), Info (kTone25k, 10.0, 100, true), 0);
  ASSERT_EQ (channel.SmoothedLogGain ().Size (), 0);
  channel.SetPromptitudeValue (0.1);
  const double alpha = channel.Alpha ();
  EXPECT_LT (alpha, 1.0);

  Run (ConstantWords (kPairs, 100.0), Info (kTone25k, 10.5));
  std::vector<double> first = Values (channel.SmoothedLogGain ());
  Run (ConstantWords (kPairs, 400.0), Info (kTone25k, 11.0));
  EXPECT_NE (Values (channel.SmoothedLogGain ()), first);

  /* With a curve, the promptitude changes alpha at once. */
  channel.SetPromptitudeValue (0.001);
  EXPECT_NEAR (channel.Alpha (), std::pow (0.999, kPairs / (40.0 * kSpm25k)), 1e-12);
}

/* A noise string fits nothing and makes no program, but its markers
 * decide the no-late-step flag. */
TEST_F (ChannelTest, NoiseStringsOnlyPassTheIntake)
{
  Run (ConstantWords (kPairs, 100.0), Info (kTone25k, 10.0));
  const std::vector<guint32> program = Program ();
  const std::vector<double> fit = Values (channel.DesiredGain ());
  const std::vector<double> amplitudes = Values (channel.Amplitudes ());

  std::vector<int> markers (kPairs, 0);
  markers[2000] = 1;
  Run (Words (kPairs, [] (int) { return 900.0; }, markers), Info (kTone25k, 10.5, 100, true));
  EXPECT_EQ (Program (), program);
  EXPECT_EQ (Values (channel.DesiredGain ()), fit);
  EXPECT_EQ (Values (channel.Amplitudes ()), amplitudes);
  EXPECT_FALSE (channel.NoLateStep ());

  markers[2000] = 0;
  markers[5] = 1; /* before the step guard */
  Run (Words (kPairs, [] (int) { return 900.0; }, markers), Info (kTone25k, 11.0, 100, true));
  EXPECT_TRUE (channel.NoLateStep ());
}

/* A new start code one above or below the previous one is set back to it;
 * a difference of two or more is taken. */
TEST_F (ChannelTest, StartCodeHysteresis)
{
  channel.SetTimes (0.0, 0.0); /* no hold at code 0: Z[0] follows the curve */
  const struct
  {
    double amplitude; /* under the applied code 200 */
    gint32 start;
  } steps[] = {
    { 256.0, 200 },                      /* D = K[200] */
    { 252.0, 200 },                      /* code 201: set back */
    { 247.0, 202 },                      /* code 202: taken */
    { 252.0, 202 },                      /* code 201: set back to 202 */
    { 256.0, 200 },                      /* code 200: two below, taken */
  };
  double t = 100.0;
  for (const auto &s : steps)
    {
      Out out = Run (ConstantWords (kPairs, s.amplitude), Info (kTone25k, t, 200));
      t += 10.0; /* each string takes its own fit */
      EXPECT_EQ ((gint32) out.start_code, s.start) << s.amplitude;
    }
}

/* The quota is the gain of the highest code of the program over the last
 * gain; 0.1 before any program.  The gain curve is the program's. */
TEST_F (ChannelTest, MaxFactorQuotaAndGainCurve)
{
  EXPECT_EQ (channel.GetMaxFactorQuota (), 0.1);
  std::vector<float> curve;
  channel.GetGainCurve (curve);
  EXPECT_TRUE (curve.empty ());

  Run (ConstantWords (kPairs, 100.0), Info (kTone25k, 10.0));
  const CPooledArray<int> &Z = channel.ProgramCodes ();
  int highest = 0;
  for (int i = 0; i < Z.Size (); i++)
    highest = std::max (highest, Z[i]);
  ASSERT_LT (highest, 511);
  EXPECT_DOUBLE_EQ (channel.GetMaxFactorQuota (),
                    channel.GainTable ()[highest] / channel.GainTable ()[511]);
  channel.GetGainCurve (curve);
  ASSERT_EQ ((int) curve.size (), kPairs);
  for (int i = 0; i < kPairs; i++)
    ASSERT_EQ (curve[(size_t) i], (float) channel.GainTable ()[Z[i]]);

  channel.SetTargetLevel (1e7);
  Run (ConstantWords (kPairs, 100.0), Info (kTone25k, 20.0));
  EXPECT_EQ (channel.GetMaxFactorQuota (), 1.0);
}

/* A curve that rises and falls: only a complex table's program lowers the
 * code; a real one holds it from the peak on. */
TEST_F (ChannelTest, FallingStepsOnlyForComplexTables)
{
  for (bool complex : { false, true })
    {
      std::vector<float> ku = Gains ();
      channel.SetGainTable (ku.data (), complex);
      const double g = channel.GainTable ()[100];
      std::vector<guint16> words = Words (kPairs, [g] (int i) {
        return g * std::exp (6.0 + 4e-7 * (i - 1500.0) * (i - 1500.0));
      });
      Out out = Run (words, Info (kTone25k, complex ? 100.0 : 200.0, 100));
      ASSERT_TRUE (playback::WordsInFormat (out.program.data ()));
      int falls = 0, down_words = 0;
      /* One sample more: the step of the closing word. */
      std::vector<int> codes
          = playback::PlayProgram (out.program.data (), (int) out.start_code, kPairs + 1);
      for (int i = 1; i <= kPairs; i++)
        falls += codes[(size_t) i] < codes[(size_t) i - 1];
      for (guint32 w : out.program)
        down_words += (w & 0x200) != 0;
      if (complex)
        {
          EXPECT_GT (falls, 30);
          EXPECT_EQ (falls, down_words);
          EXPECT_LT (codes[2900], codes[1500] - 30);
        }
      else
        {
          EXPECT_EQ (falls, 0);
          EXPECT_EQ (down_words, 0);
          EXPECT_EQ (codes[2900], codes[1600]);
        }
    }
}
