/*
 * Checks that a CBottomTracker keeps following the bottom through made-up runs of pings, on both
 * the detector path and the strongest-echo path. Sequences builds the scenarios with MakeSequence,
 * and RunSequence turns each ping into an echo or noise string, feeds it to the tracker and
 * compares the range found with the bottom put in. The tracker carries state from ping to ping, so
 * a scenario has to run in time order through a single instance.
 */
#include <gtest/gtest.h>

#include "bottom-tracker.h"
#include "level-profiles.h"

#include <cmath>
#include <functional>
#include <vector>

namespace {

/* One ping of a sequence. */
struct Ping
{
  double time;
  double bottom;
  bool noise;   /* received in the noise slot */
  bool dropout; /* an echo string without a bottom echo */
};

using Sequence = std::vector<Ping>;

constexpr double kPulseLength = 1.0; /* metres */

Sequence
MakeSequence (int count, double period, std::function<double (int)> bottom,
              std::function<bool (int)> noise = nullptr,
              std::function<bool (int)> dropout = nullptr,
              std::function<double (int)> gap = nullptr)
{
  Sequence s;
  double time = 3600.0;
  for (int k = 0; k < count; k++)
    {
      // The gap comes on top of the period and before the ping is stored: with a period of 0.2 the
      // first ping is at 3600.2 s, and a gap of 12 puts a ping 12.2 s after the one before.
      time += period + (gap ? gap (k) : 0.0);
      // An empty function object tests false, so leaving out noise or dropout clears that flag.
      s.push_back ({ time, bottom (k), noise && noise (k), dropout && dropout (k) });
    }
  return s;
}

struct Outcome
{
  int judged = 0;
  int within = 0;
  int settling = 0; /* first strings after a jump, not judged */
  double worst = 0.0;
};

/* Runs a sequence through one tracker, judging every echo string with a
 * bottom against max(0.5 m, two pulse lengths); the first string after the
 * bottom moved by more than that is not judged. */
Outcome
RunSequence (const Sequence &sequence, bool strongest)
{
  const double tolerance = std::max (0.5, 2.0 * kPulseLength);
  CBottomTracker tracker;
  tracker.SetSampleLimits (20, 10);
  CPooledArray<double> distance, level;
  Outcome out;
  // Negative means no bottom seen yet, so the first one cannot count as a jump.
  double previous = -1.0;
  bool settle = false;
  for (size_t k = 0; k < sequence.size (); k++)
    {
      const Ping &p = sequence[k];
      EchoScene scene;
      // The seed depends on the ping index alone, so both paths are given the same scenes.
      scene.seed = static_cast<uint32_t> (17 + k);
      scene.bottom = p.bottom;
      scene.pulse_length = kPulseLength;
      scene.second_echo = 0.8;
      if (p.dropout)
        scene.echo_level = 0.0;
      if (p.noise)
        MakeNoiseString (scene, distance, level);
      else
        MakeEchoString (scene, distance, level);

      RangeForVaru range {};
      BottomProfile profile;
      if (strongest)
        tracker.TrackStrongestEcho (p.time, p.noise, distance, level, scene.samples, range);
      else
        tracker.ProcessBoard (p.time, p.noise, distance, level, scene.samples, range, &profile);

      if (p.noise)
        {
          // The range was zeroed above, so a time of 0 means that no result was reported.
          EXPECT_EQ (range.time, 0) << "ping " << k;
          continue;
        }
      if (p.dropout)
        continue;
      // A drop-out leaves previous alone, so the step is measured from the last echo string that
      // had a bottom. The tolerance is 2 m here: the jump from 60 to 95 m settles one ping, while
      // the slope of 0.5 m per ping settles none.
      if (previous >= 0.0 && std::fabs (p.bottom - previous) > tolerance)
        settle = true;
      previous = p.bottom;
      if (settle)
        {
          settle = false;
          out.settling++;
          continue;
        }
      EXPECT_EQ (range.time, CBottomTracker::ResultMilliseconds (p.time)) << "ping " << k;
      EXPECT_EQ (range.state, 2) << "ping " << k;
      const double error = std::fabs (range.range_min - p.bottom);
      out.judged++;
      out.within += error <= tolerance;
      out.worst = std::max (out.worst, error);
      EXPECT_LE (error, tolerance) << "ping " << k << " bottom " << p.bottom << " found "
                                   << range.range_min;
      EXPECT_GT (Values (range).max, Values (range).min) << "ping " << k;
    }
  return out;
}

struct SequenceCase
{
  const char *name;
  Sequence pings;
};

std::vector<SequenceCase>
Sequences ()
{
  return {
    { "flat", MakeSequence (30, 0.2, [] (int) { return 60.0; }) },
    { "slope", MakeSequence (40, 0.2, [] (int k) { return 40.0 + 0.5 * k; }) },
    { "jump", MakeSequence (30, 0.2, [] (int k) { return k < 12 ? 60.0 : 95.0; }) },
    { "drop-outs", MakeSequence (30, 0.2, [] (int) { return 110.0; }, nullptr,
                                 [] (int k) { return k % 5 == 4; }) },
    { "noise strings", MakeSequence (30, 0.2, [] (int k) { return 75.0 + 0.1 * k; },
                                     [] (int k) { return k % 4 == 1; }) },
    { "time gaps", MakeSequence (20, 0.2, [] (int k) { return 50.0 + 0.2 * k; }, nullptr,
                                 nullptr, [] (int k) { return k % 5 == 0 ? 12.0 : 0.0; }) },
  };
}

} // namespace

TEST (BottomSequences, DetectorFollowsTheBottom)
{
  for (const SequenceCase &c : Sequences ())
    {
      SCOPED_TRACE (c.name);
      const Outcome out = RunSequence (c.pings, false);
      // Keeps a run that skipped nearly everything from passing: the drop-out sequence, for one,
      // should judge 24 of its 30 pings.
      EXPECT_GT (out.judged, 10);
      RecordProperty (std::string ("worst_error_") + c.name, std::to_string (out.worst));
    }
}

TEST (BottomSequences, StrongestEchoFollowsTheBottom)
{
  for (const SequenceCase &c : Sequences ())
    {
      SCOPED_TRACE (c.name);
      const Outcome out = RunSequence (c.pings, true);
      EXPECT_GT (out.judged, 10);
      RecordProperty (std::string ("worst_error_") + c.name, std::to_string (out.worst));
    }
}
