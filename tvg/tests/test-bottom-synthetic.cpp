#include <gtest/gtest.h>

#include "board-levels.h"
#include "bottom-tracker.h"
#include "synthetic-strings.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

struct SyntheticCase
{
  const char *name;
  synthetic::Sequence sequence;
};

std::vector<SyntheticCase>
SyntheticCases ()
{
  std::vector<SyntheticCase> cases;
  cases.push_back ({ "flat", synthetic::BottomSequence () });
  cases.push_back ({ "slope", synthetic::BottomSequence () });
  cases.back ().sequence.slope = 0.3;
  cases.push_back ({ "jump", synthetic::BottomSequence () });
  cases.back ().sequence.jump_at = 20;
  cases.back ().sequence.jump = 15.0;
  cases.push_back ({ "drop-outs", synthetic::BottomSequence () });
  cases.back ().sequence.dropout_every = 4;
  cases.push_back ({ "noise strings", synthetic::BottomSequence () });
  cases.back ().sequence.noise_every = 5;
  cases.push_back ({ "time gaps", synthetic::BottomSequence () });
  cases.back ().sequence.gap_at = 20;
  cases.back ().sequence.gap = 30.0;
  return cases;
}

synthetic::Pulse
TestPulse ()
{
  synthetic::Pulse pulse;
  pulse.duration = 1e-3;
  return pulse;
}

struct Tally
{
  int judged = 0;
  int within = 0;
  double worst = 0.0;
};

/* Every echo string with a bottom is judged against max(0.5 m, two pulse
 * lengths), except the first one after a jump. */
Tally
Track (const synthetic::Sequence &sequence, const std::vector<synthetic::String> &strings,
       bool strongest)
{
  const synthetic::Pulse pulse = TestPulse ();
  const double pulse_metres = pulse.duration * sequence.scene.sound_speed / 2.0;
  const double tolerance = std::max (0.5, 2.0 * pulse_metres);
  const int pulse_samples = static_cast<int> (pulse.sample_rate * pulse.duration + 0.9);
  const int reference = static_cast<int> (pulse.sample_rate * pulse.duration + 0.5);
  /* A minimal gain time of 4 ms with the start flag 0. */
  const int start = static_cast<int> (pulse.sample_rate * 0.004 + 0.9) + pulse_samples;

  const std::vector<float> gains = synthetic::DefaultGains ();

  CBottomTracker tracker;
  tracker.SetSampleLimits (start, pulse_samples);
  CBoardLevels board;
  CPooledArray<double> distance, level;
  Tally tally;
  double previous = -1.0;
  for (size_t k = 0; k < strings.size (); k++)
    {
      const synthetic::String &s = strings[k];
      board.Make (s, sequence.scene, gains, reference, distance, level);
      const double time = StringTime (s.info);
      const bool noise = s.info.noise > 0;
      RangeForVaru range {};
      BottomProfile profile;
      if (strongest)
        tracker.TrackStrongestEcho (time, noise, distance, level, s.samples, range);
      else
        tracker.ProcessBoard (time, noise, distance, level, s.samples, range, &profile);
      if (noise)
        {
          EXPECT_EQ (range.time, 0) << "ping " << k;
          continue;
        }
      if (std::isnan (s.bottom))
        continue;
      const bool jumped = previous >= 0.0 && std::fabs (s.bottom - previous) > tolerance;
      previous = s.bottom;
      if (jumped)
        continue;
      tally.judged++;
      const double error = range.time != 0 ? std::fabs (range.range_min - s.bottom) : 1e9;
      tally.within += error <= tolerance;
      tally.worst = std::max (tally.worst, error);
    }
  return tally;
}

} // namespace

/* Synthetic strings through a board's level profile.  The strongest-echo
 * path finds every bottom.  The detector's scores prefer the start of the
 * string when the water column before a deep bottom is rough (long lead
 * chords over it cost more than the start's default lead): on these
 * strings it finds more than four bottoms in five (83 to 94 %), and a floor
 * of three in four guards that. */
TEST (BottomSynthetic, RangesAcrossPingSequences)
{
  const std::vector<float> gains = synthetic::DefaultGains ();
  for (const SyntheticCase &c : SyntheticCases ())
    {
      Tally tallies[2];
      for (uint64_t seed = 1; seed <= 3; seed++)
        {
          const std::vector<synthetic::String> strings
              = synthetic::Generator (seed).Make (TestPulse (), c.sequence, gains);
          for (int strongest = 0; strongest < 2; strongest++)
            {
              const Tally u = Track (c.sequence, strings, strongest != 0);
              Tally &t = tallies[strongest];
              t.judged += u.judged;
              t.within += u.within;
              t.worst = std::max (t.worst, u.worst);
            }
        }
      for (int strongest = 0; strongest < 2; strongest++)
        {
          const Tally &t = tallies[strongest];
          const std::string name = std::string (strongest ? "strongest echo, " : "detector, ") + c.name;
          SCOPED_TRACE (name);
          ASSERT_GT (t.judged, 80);
          if (strongest)
            EXPECT_EQ (t.within, t.judged) << "worst " << t.worst << " m";
          else
            EXPECT_GE (t.within, 0.75 * t.judged) << t.within << " of " << t.judged;
          RecordProperty (name, std::to_string (t.within) + " of " + std::to_string (t.judged));
        }
    }
}
