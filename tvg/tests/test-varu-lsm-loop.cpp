#include <gtest/gtest.h>

#include "board-processor.h"
#include "gain-channel-strings.h"
#include "gain-playback.h"
#include "ppi-manager.h"
#include "synthetic-strings.h"
#include "varu-lsm.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace channel_strings;

namespace {

constexpr double kBiasI = 8192.0 + 37.0;
constexpr double kBiasQ = 8192.0 - 21.0;

/* The words a receiver gives when it plays the program against a scene of
 * amplitude x[p] at its input (phase turning 0.3 rad a sample), with the
 * converter's zero bias; the I word of the first sample at a new code
 * carries the step's marker. */
std::vector<guint16>
Play (const guint32 *program, int start_code, const std::vector<double> &x,
      const CPooledArray<double> &K)
{
  const int n = (int) x.size ();
  std::vector<int> codes = playback::PlayProgram (program, start_code, n);
  std::vector<guint16> words ((size_t) (2 * n));
  auto word = [] (double v) {
    return (guint16) std::min (std::max (std::floor (v + 0.5), 0.0), 16383.0);
  };
  for (int p = 0; p < n; p++)
    {
      int c = std::min (std::max (codes[(size_t) p], 0), K.Size () - 1);
      double v = x[(size_t) p] * K[c];
      int marker = 0;
      if (p > 0 && codes[(size_t) p] != codes[(size_t) p - 1])
        marker = codes[(size_t) p] > codes[(size_t) p - 1] ? 1 : 2;
      words[(size_t) (2 * p)] = (guint16) (word (kBiasI + v * std::cos (0.3 * p)) | (marker << 14));
      words[(size_t) (2 * p + 1)] = word (kBiasQ + v * std::sin (0.3 * p));
    }
  return words;
}

struct Loop
{
  const char *name;
  int mode;
  double (*scene) (int);
  double target; /* output level the fit aims at */
};

double
Spreading (int j)
{
  return std::exp (7.6 - 0.0015 * j - 3.4e-7 * (double) j * j);
}

/* Low enough a level that the program, climbing one code a sample from
 * code 0, reaches its gain before the fit window. */
double
Flat (int)
{
  return 200.0;
}

} // namespace

/* Each program is played against a fixed scene and the next string is what
 * it gave: starting from a program far off (constant code 100), the output
 * level within the fit window ends within one gain code of the target. */
TEST (GainLoop, OutputConvergesToTheTargetWithinOneCode)
{
  const Loop loops[] = {
    { "polynomial, falling echo", 0, Spreading, 256.0 },
    { "constant level", 2, Flat, 3.0 * 256.0 },
  };
  const int n = 3000;
  for (const Loop &loop : loops)
    {
      SCOPED_TRACE (loop.name);
      CVaruLSM channel;
      std::vector<float> ku = Gains ();
      channel.SetGainTable (ku.data (), false);
      const CPooledArray<double> &K = channel.GainTable ();
      const double one_code = std::log (K[1] / K[0]);

      std::vector<double> x ((size_t) n);
      for (int j = 0; j < n; j++)
        x[(size_t) j] = loop.scene (j);
      guint32 program[512] = {};
      guint32 start = 100;
      double worst = 0.0;
      for (int k = 0; k < 150; k++)
        {
          std::vector<guint16> words = Play (program, (int) start, x, K);
          StringInfo info = Info (kTone25k, 36000.0 + 0.5 * k, (int) start, false, 0);
          channel.ProcessString (words, info, loop.mode, program, start);
          ASSERT_TRUE (playback::WordsInFormat (program));
        }

      CVaruLSM::FitWindow w = channel.Window (n, loop.mode);
      std::vector<int> codes = playback::PlayProgram (program, (int) start, n);
      for (int j = std::max (w.start, w.flat_start); j <= w.end; j++)
        {
          double level = x[(size_t) j] * K[codes[(size_t) j]];
          worst = std::max (worst, std::fabs (std::log (level / loop.target)) / one_code);
        }
      EXPECT_LE (worst, 1.0);
    }
}

namespace {

/* A random gain table: a rising walk with plateaus (repeated gains). */
std::vector<float>
RandomGains (synthetic::Generator &random)
{
  std::vector<float> ku (512);
  double g = random.Uniform () < 0.1 ? 0.0 : 0.01 + random.Uniform ();
  for (float &v : ku)
    {
      if (random.Uniform () > 0.2)
        g *= 1.0 + 0.05 * random.Uniform ();
      v = (float) g;
    }
  return ku;
}

double
RandomSetting (synthetic::Generator &random, double typical)
{
  const double odd[] = { NAN, INFINITY, -INFINITY, -5.0, 0.0, 1e12 };
  if (random.Uniform () < 0.1)
    return odd[random.Next () % 6];
  return typical * 2.0 * random.Uniform ();
}

} // namespace

/* Random strings, settings, tables and modes: every program the channel
 * hands out is 512 words within the word format (nothing written beyond
 * them), and the board processor's ranges are numbers. */
TEST (GainLoop, RandomStringsGiveProgramsWithinTheFormat)
{
  synthetic::Generator random (4242);
  CVaruLSM channel;
  CBoardProcessor board;
  std::vector<float> ku;
  const guint16 codes[] = { kTone25k, kTone12k, 111, kLfmDoubled, kToneMinimum90, 112, kNoRecord };
  double time = 30000.0;

  for (int round = 0; round < 400; round++)
    {
      if (round % 40 == 0)
        {
          ku = RandomGains (random);
          channel.SetGainTable (ku.data (), random.Uniform () < 0.5);
        }
      if (random.Uniform () < 0.2)
        {
          channel.SetTimes (RandomSetting (random, 0.4), RandomSetting (random, 0.5));
          channel.SetRangeMode (random.Uniform () < 0.5 ? RangeMode::Own : RangeMode::External);
          channel.SetDistanceRange (RandomSetting (random, 9.0), RandomSetting (random, 100.0));
          channel.SetStepHold ((int) (random.Next () % 300) - 2);
          channel.SetTargetLevel (1.0 + 4000.0 * random.Uniform ());
          channel.SetPromptitudeValue (0.5 * random.Uniform ());
          channel.SetPeakLevelMode (random.Uniform () < 0.3);
          board.SetMinimalGainTime (RandomSetting (random, 0.4), (int) (random.Next () % 2));
        }

      const guint16 code = codes[random.Next () % 7 == 0 ? random.Next () % 7 : 0];
      std::vector<guint16> words;
      StringInfo info;
      if (random.Uniform () < 0.5)
        {
          /* An acoustic string of a random scene. */
          synthetic::Pulse pulse = synthetic::Pulse::FromRecord (PpiManager::ppiHeader (
              code == kNoRecord ? kTone25k : code));
          synthetic::Scene scene;
          scene.max_range = 5.0 + 150.0 * random.Uniform ();
          scene.bottom = scene.max_range * random.Uniform ();
          scene.second_echo = random.Uniform ();
          scene.start_code = (int) (random.Next () % 512);
          scene.tvg_db_per_decade = 40.0 * random.Uniform () - 10.0;
          scene.noise_string = random.Uniform () < 0.1;
          scene.time = time;
          synthetic::String s = random.Uniform () < 0.5
                                    ? synthetic::Generator (random.Next ()).Make (pulse, scene, ku)
                                    : synthetic::Generator (round).Make (pulse, scene, ku);
          words = s.words;
          info = s.info;
          info.signal_code = code;
        }
      else
        {
          /* Words of random bits. */
          size_t count = (size_t) (random.Next () % (random.Uniform () < 0.1 ? 4 : 12000));
          for (size_t i = 0; i < count; i++)
            words.push_back ((guint16) random.Next ());
          info = Info (code, time, (int) (random.Next () % 65536), random.Uniform () < 0.1,
                       (guint16) random.Next ());
          info.skip = random.Uniform () < 0.05 ? 200 : 0;
        }
      time += random.Uniform () < 0.05 ? 20.0 : 0.5;

      guint32 out[514];
      out[512] = out[513] = 0xA5A5A5A5;
      guint32 start = 0;
      channel.ProcessString (words, info, (int) (random.Next () % 5) - 1, out, start);
      ASSERT_EQ (out[512], 0xA5A5A5A5u) << "round " << round;
      ASSERT_EQ (out[513], 0xA5A5A5A5u) << "round " << round;
      ASSERT_TRUE (playback::WordsInFormat (out)) << "round " << round;

      RangeForVaru range {};
      BottomProfile profile;
      board.Process (0, info, words, ku.data (), range, profile);
      if (range.time != 0)
        {
          double values[] = { range.range_min, range.range_max, range.last };
          for (double v : values)
            ASSERT_TRUE (std::isfinite (v)) << "round " << round;
        }
    }
}
