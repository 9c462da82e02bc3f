/*
 * Checks that generated strings agree with the truth reported beside them: the same seed repeats
 * the words, the markers follow the gain program, the bottom echo lies at its stated range, and
 * sequences carry the right times and depths. The echo test undoes the gain and bias with Decode,
 * then correlates the result to find the peak. Decode depends on the marker rules that the
 * gain-program test checks pair by pair.
 */
#include <gtest/gtest.h>

#include "fft-correlator.h"
#include "ppi-manager.h"
#include "synthetic-strings.h"

#include <cmath>

using synthetic::Generator;
using synthetic::Pulse;
using synthetic::Scene;

namespace {

/* The receiver-input samples of a string, from its words, the known bias
 * and the gain code that its markers give. */
void
Decode (const synthetic::String &s, const Scene &scene, bool doubled,
        const std::vector<float> &gains, CPooledArray<double> &I, CPooledArray<double> &Q)
{
  int pairs = (int) s.words.size () / 2;
  // With doubling, both words of a pair are successive samples of I, so the row is twice as long
  // and both words use bias_i.
  I.Resize (doubled ? 2 * pairs : pairs);
  Q.Resize (I.Size ());
  int code = s.info.start_code;
  for (int p = 0; p < pairs; p++)
    {
      guint16 i_word = s.words[(size_t) (2 * p)], q_word = s.words[(size_t) (2 * p + 1)];
      // The top two bits hold the gain step and the low 14 the sample: 0x6010 is marker 1 with
      // sample 0x2010.
      int marker = i_word >> 14;
      // The step applies to its own pair, so it comes before the gain lookup. The first pair is
      // left out because start_code is already its gain: from 80, the later markers 1, 1, 2 give
      // 81, 82, 81.
      if (p > 0)
        code += marker == 1 ? 1 : marker == 2 ? -1 : 0;
      double gain = gains[(size_t) code];
      // The bias is not scaled by the gain, so it is subtracted before the division.
      double i = ((i_word & 0x3FFF) - scene.bias_i) / gain;
      if (doubled)
        {
          I[2 * p] = i;
          I[2 * p + 1] = ((q_word & 0x3FFF) - scene.bias_i) / gain;
        }
      else
        {
          I[p] = i;
          Q[p] = ((q_word & 0x3FFF) - scene.bias_q) / gain;
        }
    }
}

} // namespace

TEST (SyntheticStrings, SameSeedSameWords)
{
  Pulse pulse;
  Scene scene;
  auto gains = synthetic::DefaultGains ();
  // Each generator makes a single string, so the comparison is between first strings from fresh
  // states.
  Generator a (7), b (7), c (8);
  synthetic::String first = a.Make (pulse, scene, gains);
  EXPECT_EQ (first.words, b.Make (pulse, scene, gains).words);
  EXPECT_NE (first.words, c.Make (pulse, scene, gains).words);
  EXPECT_EQ (Generator (1).Next (), Generator (1).Next ());
}

TEST (SyntheticStrings, MarkersFollowTheGainProgram)
{
  Pulse pulse;
  auto gains = synthetic::DefaultGains ();
  /* 100 m: log10 of the range reaches 2. */
  const struct { double tvg; int final_code; } cases[] = {
    { 20.0, 80 + 266 }, { 40.0, 400 }, { 0.0, 80 }, { -20.0, 0 },
  };
  // At 100 m, 20 dB per decade makes 40 dB, or 266 codes. Twice that would reach 80 + 532 and
  // stops at max_code 400; the negative slope stops at 0.
  for (const auto &c : cases)
    {
      Scene scene;
      scene.tvg_db_per_decade = c.tvg;
      scene.start_code = 80;
      scene.max_code = 400;
      synthetic::String s = Generator (3).Make (pulse, scene, gains);
      ASSERT_EQ ((int) s.words.size (), 2 * s.samples);
      EXPECT_EQ (s.info.start_code, 80);
      EXPECT_EQ (s.words[0] >> 14, 0);
      int code = 80;
      for (size_t p = 1; p < s.words.size () / 2; p++)
        {
          // Only the first word of a pair carries a step; the second must have clear top bits.
          EXPECT_EQ (s.words[2 * p + 1] >> 14, 0);
          int marker = s.words[2 * p] >> 14;
          // Marker 3 is no step in either direction, and the sum below would silently count it as
          // zero.
          ASSERT_NE (marker, 3) << p;
          code += marker == 1 ? 1 : marker == 2 ? -1 : 0;
          ASSERT_GE (code, 0);
          ASSERT_LE (code, 400);
        }
      EXPECT_NEAR (code, c.final_code, 1) << c.tvg;
    }
}

TEST (SyntheticStrings, BottomEchoLiesAtTheTrueRange)
{
  auto gains = synthetic::DefaultGains ();
  for (guint code : { 101u, 203u, 201u, 112u })
    {
      Pulse pulse = Pulse::FromRecord (PpiManager::ppiHeader (code));
      Scene scene;
      scene.bottom = 37.3;
      scene.max_range = 60.0;
      synthetic::String s = Generator (code).Make (pulse, scene, gains);
      EXPECT_EQ (s.bottom, 37.3);
      // NaN stands for an echo that the scene does not have.
      EXPECT_TRUE (std::isnan (s.second_echo));
      EXPECT_EQ (s.info.signal_code, code);

      CPooledArray<double> I, Q, out_I, out_Q;
      Decode (s, scene, pulse.Doubled (), gains, I, Q);
      // The pulse length in samples, rounded to the nearest.
      int m = (int) (pulse.StringRate () * pulse.duration + 0.5);
      CFftCorrelator correlator;
      ASSERT_TRUE (correlator.Correlate (3, I, Q, m, true, out_I, out_Q));

      /* Beyond the leaking pulse, short of the wrap-around onto it. */
      int peak = -1;
      double best = 0.0;
      for (int j = 4 * m + (int) (5.0 * s.samples_per_metre); j < out_I.Size () - 2 * m; j++)
        if (std::hypot (out_I[j], out_Q[j]) > best)
          {
            best = std::hypot (out_I[j], out_Q[j]);
            peak = j;
          }
      // The tolerance is a quarter of the pulse but at least 3 samples: 10 for a pulse of 40, 3
      // for one of 8.
      EXPECT_NEAR (peak, 37.3 * s.samples_per_metre, std::max (3.0, m / 4.0)) << code;
    }
}

TEST (SyntheticStrings, SequencesCarryTheirTruth)
{
  Pulse pulse;
  auto gains = synthetic::DefaultGains ();
  synthetic::Sequence sequence;
  sequence.scene.bottom = 20.0;
  sequence.scene.second_echo = 0.5;
  // One hour, one minute and 1.25 s, so that each time field of the info is non-zero.
  sequence.scene.time = 3600.0 + 60.0 + 1.25;
  sequence.pings = 12;
  sequence.interval = 0.25;
  sequence.slope = 0.5;
  sequence.jump_at = 6;
  sequence.jump = 10.0;
  sequence.dropout_every = 5;
  sequence.noise_every = 4;
  sequence.gap_at = 9;
  sequence.gap = 30.0;
  std::vector<synthetic::String> strings = Generator (11).Make (pulse, sequence, gains);
  ASSERT_EQ (strings.size (), 12u);

  for (int i = 0; i < 12; i++)
    {
      const synthetic::String &s = strings[(size_t) i];
      // Counting starts at 1, so noise falls on pings 3, 7 and 11 and dropouts on 4 and 9. A
      // dropout has no bottom either, but its noise flag stays 0.
      bool noise = i % 4 == 3, dropout = i % 5 == 4;
      EXPECT_EQ (s.info.noise, noise ? 1 : 0) << i;
      if (noise || dropout)
        EXPECT_TRUE (std::isnan (s.bottom)) << i;
      else
        {
          // The jump lasts from ping 6 onwards: that ping lies at 20 + 3 + 10 = 33 m, with its
          // second echo at 66.
          double bottom = 20.0 + 0.5 * i + (i >= 6 ? 10.0 : 0.0);
          EXPECT_DOUBLE_EQ (s.bottom, bottom) << i;
          EXPECT_DOUBLE_EQ (s.second_echo, 2.0 * bottom) << i;
        }
      // The gap shifts all later pings too: ping 9 comes at 3661.25 + 2.25 + 30 = 3693.5 s.
      double t = 3661.25 + 0.25 * i + (i >= 9 ? 30.0 : 0.0);
      double info_t = ((s.info.hours * 60 + s.info.minutes) * 60 + s.info.seconds) * 1000
                      + s.info.milliseconds;
      EXPECT_DOUBLE_EQ (info_t * 0.001, t) << i;
      EXPECT_EQ (s.info.flags, 13);
    }
}
