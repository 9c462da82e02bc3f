/*
 * Checks how the controller turns its setting indexes into channel parameters, by effect and not
 * by reading them back. One run sets an index on CSignalParametrControl, the other gives a lone
 * CVaruLSM the expected number directly. Both take the same gains and the same two strings, and
 * their gain programs and start codes must then agree exactly. The hysteresis factor is shared by
 * the whole process, so the second test saves it and puts it back.
 */
#include <gtest/gtest.h>

#include "gain-channel-strings.h"
#include "process-values.h"
#include "signal-parametr-control.h"

#include <cstring>
#include <vector>

using namespace channel_strings;

namespace {

constexpr int kPairs = 3000;

struct Output
{
  // Both sides start from zeros, so entries that a run leaves unwritten still compare equal.
  std::vector<guint32> program = std::vector<guint32> (512, 0);
  guint32 start_code = 0;
};

/* Two strings half a second apart, the second blending into the first. */
const std::vector<guint16> &
FirstWords ()
{
  // Built on the first call and then shared, so every run reads identical words.
  static const std::vector<guint16> words = ConstantWords (kPairs, 100.0);
  return words;
}

const std::vector<guint16> &
SecondWords ()
{
  // The level climbs from 40 at the first pair to 339.9 at pair 2999, unlike the constant first
  // string, so the blend of the two has something to change.
  static const std::vector<guint16> words
      = Words (kPairs, [] (int i) { return 40.0 + 0.1 * i; });
  return words;
}

/* The controller's program of `channel` after the two strings, its ranges
 * set from outside. */
template <typename Setup>
Output
ControllerProgram (int channel, Setup setup)
{
  // A fresh controller for each case keeps the history of one index out of the next.
  CSignalParametrControl control;
  std::vector<float> ku = Gains ();
  control.SetKu (channel, ku.data (), false);
  control.SetRangeSource (CSignalParametrControl::External);
  // The setup must run before the first string, since both strings have to be processed under the
  // tested setting.
  setup (control);

  Output out;
  RangeForVaru range;
  AutoModeChannelData data;
  control.ProcessData (channel, FirstWords (), Info (kTone25k, 10.0), 0, out.program.data (),
                       out.start_code, range, data);
  // The same output is passed again, so what is compared is the state after the second string.
  control.ProcessData (channel, SecondWords (), Info (kTone25k, 10.5), 0, out.program.data (),
                       out.start_code, range, data);
  return out;
}

/* The program of a lone channel (channel 6 in peak-level mode) with the
 * target level and promptitude given. */
Output
ChannelProgram (int channel, double a0, double promptitude)
{
  CVaruLSM lone;
  std::vector<float> ku = Gains ();
  lone.SetGainTable (ku.data (), false);
  lone.SetPeakLevelMode (channel == 6);
  lone.SetTargetLevel (a0);
  lone.SetPromptitudeValue (promptitude);

  Output out;
  lone.ProcessString (FirstWords (), Info (kTone25k, 10.0), 0, out.program.data (),
                      out.start_code);
  lone.ProcessString (SecondWords (), Info (kTone25k, 10.5), 0, out.program.data (),
                      out.start_code);
  return out;
}

} // namespace

/* The target level of each index (clamped to 0 .. 13); channel 6 takes a
 * tenth of it unless the complex type is 34 to 38. */
TEST (SignalParametrControl, TargetLevelOfEachIndex)
{
  // Types 33 and 34, and 38 and 39, sit on either side of the limits: index 7 on channel 6 gives
  // 25.6 for 33 but 256 for 34. Index 20 is clamped to 13, hence 2048, or 204.8 on channel 6 with
  // type 64.
  static const struct
  {
    int    index;
    guint32 complex_type;
    int    channel;
    double a0;
  } cases[] = {
    { -3, 64, 0, 8.0 },    { 0, 64, 1, 8.0 },      { 1, 64, 2, 16.0 },
    { 2, 64, 3, 32.0 },    { 3, 64, 4, 64.0 },     { 4, 64, 5, 96.0 },
    { 5, 64, 0, 128.0 },   { 6, 64, 0, 192.0 },    { 7, 64, 0, 256.0 },
    { 8, 64, 0, 384.0 },   { 9, 64, 0, 512.0 },    { 10, 64, 0, 768.0 },
    { 11, 64, 0, 1024.0 }, { 12, 64, 0, 1536.0 },  { 13, 64, 0, 2048.0 },
    { 20, 64, 5, 2048.0 }, { 20, 64, 6, 204.8 },   { 20, 35, 6, 2048.0 },
    { 7, 33, 6, 25.6 },    { 7, 34, 6, 256.0 },    { 7, 38, 6, 256.0 },
    { 7, 39, 6, 25.6 },    { 4, 64, 6, 9.6 },
  };
  for (const auto &c : cases)
    {
      Output got = ControllerProgram (c.channel, [&] (CSignalParametrControl &control) {
        control.setComplexType (KV::ComplexType (c.complex_type));
        control.SetA0 (c.index);
      });
      // The controller gets no promptitude index here, so 0.03 is what it must use from
      // construction; index 3 gives the same value.
      Output want = ChannelProgram (c.channel, c.a0, 0.03);
      EXPECT_EQ (got.program, want.program)
          << "index " << c.index << ", type " << c.complex_type << ", channel " << c.channel;
      EXPECT_EQ (got.start_code, want.start_code) << "index " << c.index;
    }
}

/* The promptitude and the process-wide hysteresis factor of each index
 * (clamped to 0 .. 4). */
TEST (SignalParametrControl, PromptitudeOfEachIndex)
{
  static const struct
  {
    int    index;
    double promptitude;
    double factor;
  } cases[] = {
    { -2, 0.001, 2.0 }, { 0, 0.001, 2.0 }, { 1, 0.003, 1.5 }, { 2, 0.01, 1.25 },
    { 3, 0.03, 1.1 },   { 4, 0.1, 1.01 },  { 9, 0.1, 1.01 },
  };
  const double saved = GetHysteresisFactor ();
  for (const auto &c : cases)
    {
      Output got = ControllerProgram (0, [&] (CSignalParametrControl &control) {
        // Index 7 is the target level 256 passed to the lone channel below, which leaves
        // promptitude as the setting under test.
        control.SetA0 (7);
        control.SetPromptitude (c.index);
      });
      EXPECT_EQ (GetHysteresisFactor (), c.factor) << "index " << c.index;
      // This run must follow the controller's: the setup has already changed the shared factor, so
      // both work under the same one.
      Output want = ChannelProgram (0, 256.0, c.promptitude);
      EXPECT_EQ (got.program, want.program) << "index " << c.index;
      EXPECT_EQ (got.start_code, want.start_code) << "index " << c.index;
    }
  // EXPECT failures do not leave the function, so the factor is restored even after a mismatch.
  SetHysteresisFactor (saved);
}
