#include <gtest/gtest.h>

#include "board-processor.h"
#include "gain-channel-strings.h"
#include "ppi-manager.h"
#include "string-time.h"
#include "synthetic-strings.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace channel_strings;

namespace {

/* A tone of 1 ms at 25000 Hz, and an LFM of 1 ms at 25000 Hz with second
 * rate 50000 Hz (two real samples per pair). */
constexpr guint16 kTone1ms = 301;

struct Result
{
  RangeForVaru range {};
  BottomProfile profile;
};

Result
Process (CBoardProcessor &board, const std::vector<guint16> &words, const StringInfo &info,
         const std::vector<float> &gains, int channel = 2)
{
  Result r;
  r.range.time = 12345;
  board.Process (channel, info, words, gains.data (), r.range, r.profile);
  return r;
}

/* Field for field (the record is packed: no references to its doubles). */
bool
SameRange (const RangeForVaru &a, const RangeForVaru &b)
{
  return std::memcmp (&a, &b, sizeof a) == 0;
}

/* A string of a scene through the board. */
synthetic::String
SceneString (guint16 code, double bottom, double time, uint64_t seed)
{
  synthetic::Pulse pulse = synthetic::Pulse::FromRecord (PpiManager::ppiHeader (code));
  synthetic::Scene scene;
  scene.bottom = bottom;
  scene.time = time;
  return synthetic::Generator (seed).Make (pulse, scene, Gains ());
}

} // namespace

/* The set-up of a signal code from its record: pulse and reference
 * lengths, samples per metre, the doubled rate. */
TEST (BoardProcessor, SignalSetUp)
{
  const struct
  {
    guint16 code;
    int pulse, reference;
    bool doubled;
    double spm;
  } cases[] = {
    { kTone25k, 5, 5, false, 2.0 * 25000.0 / 1500.0 },   /* 200 us */
    { kTone1ms, 25, 25, false, 2.0 * 25000.0 / 1500.0 },
    { kLfmDoubled, 25, 50, true, 2.0 * 50000.0 / 1500.0 },
    { 112, 13, 25, true, 2.0 * 125000.0 / 1500.0 },      /* 62500 Hz, second rate 125000 */
    { 203, 125, 125, false, 2.0 * 62500.0 / 1500.0 },    /* 62500 Hz, second rate equal */
  };
  for (const auto &c : cases)
    {
      CBoardProcessor board;
      synthetic::String s = SceneString (c.code, 20.0, 100.0, 1);
      Process (board, s.words, s.info, Gains ());
      EXPECT_EQ (board.SignalCode (), c.code);
      EXPECT_EQ (board.PulseSamples (), c.pulse) << c.code;
      EXPECT_EQ (board.ReferenceLength (), c.reference) << c.code;
      EXPECT_EQ (board.DoubledRate (), c.doubled) << c.code;
      EXPECT_NEAR (board.SamplesPerMetre (), c.spm, 1e-9) << c.code;
      EXPECT_EQ (board.Distance ().Size (), (int) s.words.size () / 2 * (c.doubled ? 2 : 1));
      EXPECT_EQ (board.StartSamples (), c.pulse);
    }
}

/* Markers move the code from the second pair on (00 and 11 nothing), and
 * the code reads the 512 gains clamped to their ends. */
TEST (BoardProcessor, MarkersAndGainCodes)
{
  std::vector<float> gains (512);
  for (int c = 0; c < 512; c++)
    gains[(size_t) c] = (float) (c + 1);
  CBoardProcessor board;
  Process (board, ConstantWords (100, 100.0), Info (kTone25k, 10.0), gains);

  std::vector<int> markers (100, 0);
  markers[0] = 1; /* ignored */
  markers[1] = markers[2] = 1;
  markers[3] = 3;
  markers[5] = 2;
  board.ConvertSamples (Info (kTone25k, 11.0, 10), Words (100, [] (int) { return 7.0; }, markers),
                        gains.data (), 10.0, 8192.0, 8192.0, false);
  const int expected[] = { 11, 12, 13, 13, 13, 12, 12 };
  for (int i = 0; i < 7; i++)
    EXPECT_EQ (board.Gain ()[i], expected[i]) << i;
  EXPECT_EQ (board.Amplitude ()[4], 7.0);
  EXPECT_DOUBLE_EQ (board.Distance ()[5], 0.5);

  board.ConvertSamples (Info (kTone25k, 12.0, 600), ConstantWords (10, 7.0), gains.data (), 10.0,
                        8192.0, 8192.0, false);
  EXPECT_EQ (board.Gain ()[0], 512.0);
  board.ConvertSamples (Info (kTone25k, 13.0, 1), Words (10, [] (int) { return 7.0; },
                                                         std::vector<int> (10, 2)),
                        gains.data (), 10.0, 8192.0, 8192.0, false);
  EXPECT_EQ (board.Gain ()[9], 1.0);

  /* Doubled: two real samples per pair, the Q word less the zero of I. */
  std::vector<guint16> words = { 8192 + 3, 8192 - 5, 8192 - 2, 8192 + 1 };
  board.ConvertSamples (Info (kTone25k, 14.0, 4), words, gains.data (), 10.0, 8192.0, 8000.0, true);
  ASSERT_EQ (board.Amplitude ().Size (), 4);
  EXPECT_EQ (board.Amplitude ()[0], 3.0);
  EXPECT_EQ (board.Amplitude ()[1], 5.0);
  EXPECT_EQ (board.Amplitude ()[3], 1.0);
  EXPECT_EQ (board.Gain ()[3], 5.0);
  EXPECT_DOUBLE_EQ (board.Distance ()[3], 0.3);
}

/* Strings the board cannot use leave the range time 0 and change nothing:
 * the board that saw them goes on exactly as one that did not. */
TEST (BoardProcessor, SkippedStringsChangeNothing)
{
  const std::vector<float> gains = Gains ();
  synthetic::String a = SceneString (kTone1ms, 30.0, 100.0, 1);
  synthetic::String b = SceneString (kTone1ms, 30.0, 100.5, 2);
  /* start 25 + 3, tail 25 + 3: a window of at least 3 samples for an echo
   * string (59 samples), 1 for a noise string (57). */
  StringInfo skipped = b.info;
  skipped.skip = 0x80;
  StringInfo noise = b.info;
  noise.noise = 1;
  auto first = [&b] (size_t words) { return std::vector<guint16> (b.words.begin (), b.words.begin () + words); };
  const struct
  {
    const char *name;
    std::vector<guint16> words;
    StringInfo info;
    int processed; /* samples when the string is long enough */
  } cases[] = {
    { "skip byte 0x80", b.words, skipped, 0 },
    { "no words", {}, b.info, 0 },
    { "one word", { 0x2100 }, b.info, 0 },
    { "58 samples", first (116), b.info, 0 },
    { "59 samples and a word", first (119), b.info, 59 },
    { "noise string of 56 samples", first (112), noise, 0 },
    { "noise string of 57 samples", first (114), noise, 57 },
  };

  for (const auto &c : cases)
    {
      CBoardProcessor board, plain;
      Process (board, a.words, a.info, gains);
      Process (plain, a.words, a.info, gains);
      const int samples = board.Distance ().Size ();
      Result r = Process (board, c.words, c.info, gains);
      if (c.processed > 0)
        {
          /* Long enough: processed (a trailing word ignored). */
          EXPECT_EQ (board.Distance ().Size (), c.processed) << c.name;
          EXPECT_FALSE (board.CorrelatedAmplitude ().Empty ()) << c.name;
          continue;
        }
      EXPECT_EQ (r.range.time, 0) << c.name;
      EXPECT_EQ (board.Distance ().Size (), samples) << c.name;
      EXPECT_EQ (board.SignalCode (), kTone1ms) << c.name;
      Result x = Process (board, b.words, b.info, gains);
      Result y = Process (plain, b.words, b.info, gains);
      EXPECT_TRUE (SameRange (x.range, y.range)) << c.name;
      EXPECT_EQ (Values (board.CorrelatedAmplitude ()), Values (plain.CorrelatedAmplitude ()))
          << c.name;
    }

  /* A noise string before any reference; a code without a record (rate 0)
   * or the code 0 on a board that never had a signal. */
  CBoardProcessor fresh;
  EXPECT_EQ (Process (fresh, b.words, noise, gains).range.time, 0);
  EXPECT_EQ (fresh.SignalCode (), 0u);
  StringInfo none = b.info;
  none.signal_code = 0;
  EXPECT_EQ (Process (fresh, b.words, none, gains).range.time, 0);
  EXPECT_EQ (fresh.Distance ().Size (), 3);
  none.signal_code = kNoRecord;
  EXPECT_EQ (Process (fresh, b.words, none, gains).range.time, 0);
  EXPECT_EQ (fresh.SignalCode (), kNoRecord);
  EXPECT_EQ (fresh.Distance ().Size (), 3);
  Process (fresh, b.words, b.info, gains);
  EXPECT_EQ (fresh.Distance ().Size (), b.samples);
}

/* Before the first string only the time is kept: the flag is not.  The
 * start is never before the pulse. */
TEST (BoardProcessor, MinimalGainTime)
{
  CBoardProcessor board;
  board.SetMinimalGainTime (4.0, 0);
  synthetic::String s = SceneString (kTone1ms, 30.0, 100.0, 1);
  Process (board, s.words, s.info, Gains ());
  EXPECT_EQ (board.StartSamples (), 100); /* trunc (25000 * 0.004 + 0.9), flag 1 */
  board.SetMinimalGainTime (4.0, 0);
  EXPECT_EQ (board.StartSamples (), 125); /* plus the pulse */
  board.SetMinimalGainTime (0.1, 1);
  EXPECT_EQ (board.StartSamples (), 25);  /* 3, raised to the pulse */
}

/* The minimal gain time set before or after a signal change leaves the
 * board in the same state: the start never before the pulse, and bottoms
 * found on the next strings (a negative time set after the signal stopped
 * the detection before). */
TEST (BoardProcessor, MinimalGainTimeInEitherOrder)
{
  const std::vector<float> gains = Gains ();
  const struct
  {
    double time; /* ms */
    int flag;
    int start;   /* of the 1 ms tone: 25 samples of pulse */
  } cases[] = {
    { 4.0, 1, 100 }, { 4.0, 0, 125 }, { 0.1, 1, 25 }, { 0.0, 0, 25 }, { -2.0, 1, 25 }, { -2.0, 0, 25 },
  };
  synthetic::String old_signal = SceneString (kTone25k, 30.0, 99.0, 7);
  for (const auto &c : cases)
    {
      SCOPED_TRACE (std::to_string (c.time) + " ms, flag " + std::to_string (c.flag));
      CBoardProcessor time_first, signal_first;
      for (CBoardProcessor *board : { &time_first, &signal_first })
        Process (*board, old_signal.words, old_signal.info, gains);
      synthetic::String s = SceneString (kTone1ms, 30.0, 100.0, 1);
      time_first.SetMinimalGainTime (c.time, c.flag);
      Process (time_first, s.words, s.info, gains);
      Process (signal_first, s.words, s.info, gains);
      signal_first.SetMinimalGainTime (c.time, c.flag);
      for (CBoardProcessor *board : { &time_first, &signal_first })
        {
          EXPECT_EQ (board->StartSamples (), c.start);
          EXPECT_EQ (board->PulseSamples (), 25);
          for (int k = 1; k <= 3; k++)
            {
              synthetic::String next = SceneString (kTone1ms, 30.0, 100.0 + 0.5 * k, (uint64_t) k + 1);
              Result r = Process (*board, next.words, next.info, gains);
              EXPECT_NE (r.range.time, 0) << (board == &time_first ? "time first " : "signal first ") << k;
            }
        }
    }
}

TEST (BoardProcessor, SignalEndAndSmoothedLevel)
{
  CBoardProcessor board;
  synthetic::String s = SceneString (kTone25k, 30.0, 100.0, 1); /* pulse 5 samples */
  Process (board, s.words, s.info, Gains ());

  /* Signal up to 600, nothing after: the scan from 994 stops where the
   * running median of five turns to the signal; strong to the scan's start
   * gives the full length. */
  CPooledArray<double> a (1000);
  for (int i = 0; i < 600; i++)
    a[i] = 100.0;
  EXPECT_EQ (board.FindSignalEnd (a, 6.0), 596);
  for (int i = 0; i < 1000; i++)
    a[i] = 100.0;
  EXPECT_EQ (board.FindSignalEnd (a, 6.0), 1000);
  CPooledArray<double> tiny (3);
  EXPECT_EQ (board.FindSignalEnd (tiny, 6.0), 3);

  /* A level of 3 samples: only level[0..2] are written, the medians of
   * a[0], a[0..2] and a[0..4], and only a[0..2] become logarithms. */
  CPooledArray<double> b (20);
  const double values[] = { 1000, 1e-20, 100, 10, 1e6 };
  for (int i = 0; i < 20; i++)
    b[i] = values[i % 5];
  CPooledArray<double> level (3);
  board.SmoothedLevel (b, level);
  EXPECT_DOUBLE_EQ (level[0], 3.0);
  EXPECT_DOUBLE_EQ (level[1], 2.0);
  EXPECT_DOUBLE_EQ (level[2], 3.0);
  EXPECT_DOUBLE_EQ (b[1], -12.0); /* floor 1e-12 */
  EXPECT_EQ (b[3], 10.0);
}

/* A copy has its own correlator and goes on as the original. */
TEST (BoardProcessor, CopyGoesOnAsTheOriginal)
{
  const std::vector<float> gains = Gains ();
  CBoardProcessor board;
  for (int k = 0; k < 3; k++)
    {
      synthetic::String s = SceneString (kTone1ms, 30.0, 100.0 + 0.5 * k, (uint64_t) k + 1);
      Process (board, s.words, s.info, gains);
    }
  CBoardProcessor copy (board);
  CBoardProcessor assigned;
  assigned = board;
  synthetic::String s = SceneString (kTone1ms, 30.0, 102.0, 9);
  Result r = Process (board, s.words, s.info, gains);
  for (CBoardProcessor *other : { &copy, &assigned })
    {
      Result o = Process (*other, s.words, s.info, gains);
      EXPECT_TRUE (SameRange (o.range, r.range));
    }
}

/* Sequences of synthetic strings through the board and its tracker: the
 * bottom within max(0.5 m, two pulse lengths) on either path, for a tone,
 * and for an LFM at the doubled rate.  The LFM's compressed peak is
 * narrower than the running median of eleven samples of the level, so the
 * strongest level lies in the backscatter just behind the bottom: the
 * strongest-echo path then finds it within 2.5 m. */
TEST (BoardProcessor, BottomOfPingSequences)
{
  const struct
  {
    bool strongest;
    guint16 code;
    double tolerance; /* m */
    double share;     /* of the echo strings */
  } cases[] = {
    { false, kTone1ms, 1.5, 0.75 },
    { true, kTone1ms, 1.5, 1.0 },
    { false, kLfmDoubled, 1.5, 0.75 },
    { true, kLfmDoubled, 2.5, 1.0 },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (std::string (c.strongest ? "strongest echo " : "detector ")
                    + std::to_string (c.code));
      synthetic::Pulse pulse = synthetic::Pulse::FromRecord (PpiManager::ppiHeader (c.code));
      synthetic::Sequence sequence = synthetic::BottomSequence ();
      sequence.noise_every = 7;
      /* The strongest-echo path skips only the pulse (counted at the
       * sampling rate, not the doubled one): the bottom echo must stand
       * above the transmitted pulse leaking in at the start. */
      if (c.strongest)
        sequence.scene.direct_amplitude = 300.0;
      const std::vector<float> gains = Gains ();
      std::vector<synthetic::String> strings
          = synthetic::Generator (c.code).Make (pulse, sequence, gains);

      CBoardProcessor board;
      board.SetStrongestEchoFlag (c.strongest);
      board.SetMinimalGainTime (4.0, 1);
      int judged = 0, within = 0;
      for (const synthetic::String &s : strings)
        {
          Result r = Process (board, s.words, s.info, gains, 5);
          if (s.info.noise != 0)
            {
              EXPECT_EQ (r.range.time, 0);
              continue;
            }
          judged++;
          if (r.range.time != 0)
            {
              EXPECT_EQ (r.range.channel, 5);
              EXPECT_EQ (r.range.time, (gint32) (StringSeconds (s.info) * 1000.0 + 0.1));
              const double bottom = r.range.range_min;
              within += std::fabs (bottom - s.bottom) <= c.tolerance;
            }
        }
      EXPECT_GE (within, c.share * judged) << within << " of " << judged;
    }
}

/* In the state the sonar driver sets (start flag 1, minimal gain time the
 * pulse + 0.4 ms), 40 pings over a bottom at 10, 35 and 60 m: the detector
 * finds the bottom within max(0.5 m, two pulse lengths) in 34 to 39 of 40
 * strings, as the tracker does on the same scene from the test's own level
 * profiles.  (Under reverberation that stands as high as the bottom echo
 * in the first metres, both prefer the start of the string.) */
TEST (BoardProcessor, BottomInTheDriversState)
{
  const std::vector<float> gains = Gains ();
  for (guint16 code : { kTone1ms, kLfmDoubled })
    for (double bottom : { 10.0, 35.0, 60.0 })
      {
        SCOPED_TRACE (std::to_string (code) + " at " + std::to_string (bottom) + " m");
        const NauvixPpiParams record = PpiManager::ppiHeader (code);
        synthetic::Pulse pulse = synthetic::Pulse::FromRecord (record);
        synthetic::Sequence sequence = synthetic::BottomSequence ();
        sequence.scene.bottom = bottom;
        const double tolerance = std::max (0.5, 2.0 * pulse.duration * sequence.scene.sound_speed / 2.0);
        CBoardProcessor board;
        board.SetMinimalGainTime (record.duration * 1000.0 + 0.4, 1);
        int within = 0;
        for (const synthetic::String &s : synthetic::Generator (code).Make (pulse, sequence, gains))
          {
            Result r = Process (board, s.words, s.info, gains);
            within += r.range.time != 0 && std::fabs (r.range.range_min - s.bottom) <= tolerance;
          }
        EXPECT_GE (within, 32) << within << " of 40";
        RecordProperty (std::to_string (code) + "_" + std::to_string ((int) bottom) + "m",
                        std::to_string (within) + " of 40");
      }
}

/* Noise strings (after a data string gave the correlator its reference)
 * feed the tracker's noise level: the first sets it to the string's mean
 * level, the next three mix in with weight 0.7, later ones with 0.25.  The
 * means come from boards that saw each noise string alone. */
TEST (BoardProcessor, NoiseLevelWeights)
{
  const std::vector<float> gains = Gains ();
  auto string_of = [] (double time, bool noise, uint64_t seed) {
    synthetic::Pulse pulse = synthetic::Pulse::FromRecord (PpiManager::ppiHeader (kTone1ms));
    synthetic::Scene scene;
    scene.time = time;
    scene.noise_string = noise;
    scene.noise = 2.0 + 3.0 * (double) seed;
    synthetic::String s = synthetic::Generator (seed).Make (pulse, scene, Gains ());
    s.info.flags = NAUVIX_VARU_STRING_NO_BIAS; /* the same zero on every board */
    return s;
  };
  const synthetic::String data = string_of (100.0, false, 99);
  std::vector<synthetic::String> noise;
  std::vector<double> means;
  for (int k = 0; k < 6; k++)
    {
      noise.push_back (string_of (100.5 + 0.5 * k, true, (uint64_t) k + 1));
      CBoardProcessor alone;
      Process (alone, data.words, data.info, gains);
      EXPECT_EQ (Process (alone, noise.back ().words, noise.back ().info, gains).range.time, 0);
      means.push_back (alone.Tracker ().Detector ().noise_level);
    }
  ASSERT_NE (means[0], means[1]);

  CBoardProcessor board;
  Process (board, data.words, data.info, gains);
  double expected = 0.0;
  for (int k = 0; k < 6; k++)
    {
      Process (board, noise[(size_t) k].words, noise[(size_t) k].info, gains);
      const double w = k < 4 ? 0.7 : 0.25;
      expected = k == 0 ? means[0] : (1.0 - w) * expected + w * means[(size_t) k];
      EXPECT_NEAR (board.Tracker ().Detector ().noise_level, expected, 1e-12) << k;
    }
}
