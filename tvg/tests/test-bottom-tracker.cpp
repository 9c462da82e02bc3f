/*
 * Pins down the numeric behaviour of CBottomTracker on level curves whose outcome can be worked
 * out beforehand: result times, the noise average, the detector path through ProcessBoard and the
 * strongest-echo path. MakeBumps draws echoes at known distances, NoRange supplies a zeroed result
 * and ExpectNoResult checks that nothing was reported in it. Where a test steps several strings
 * through one tracker, their order matters, because the noise average and the tracked bottom carry
 * over. Cases that must stand alone get a new tracker.
 */
#include <gtest/gtest.h>

#include "bottom-tracker.h"
#include "level-profiles.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Bump
{
  double at;     /* metres */
  double height; /* above the base level 0 */
};

/* Triangular echoes 1 m wide on a level 0 base, 10 samples per metre. */
void
MakeBumps (const std::vector<Bump> &bumps, CPooledArray<double> &distance, CPooledArray<double> &level,
           int samples = 3000)
{
  distance.Resize (samples);
  level.Resize (samples);
  for (int i = 0; i < samples; i++)
    {
      const double d = i / 10.0;
      // A bump falls linearly to 0 half a metre from its centre: height 3 at 40 m gives 3.0 at
      // sample 400, 2.4 at sample 399 and 0 at sample 395. Where bumps overlap the higher value
      // counts, and the level never goes below 0.
      double v = 0.0;
      for (const Bump &b : bumps)
        v = std::max (v, b.height * (1.0 - std::fabs (d - b.at) / 0.5));
      distance[i] = d;
      level[i] = v;
    }
}

// A new one is needed after a call that reported something, since the old time and state would
// otherwise look like a result of the next call.
RangeForVaru
NoRange ()
{
  RangeForVaru r {};
  r.time = 0;
  return r;
}

void
ExpectNoResult (const RangeForVaru &r)
{
  EXPECT_EQ (r.time, 0);
  EXPECT_EQ (r.state, 0);
}

} // namespace

// Milliseconds wrap at 2^31 and so never turn negative: 600 hours are 2160000000 ms and come out
// as 12516352. Times that are negative, infinite or not numbers give 0, the same value that marks
// a range without a result.
TEST (BottomTracker, ResultTimesInThirtyTwoBitMilliseconds)
{
  const double nan = std::numeric_limits<double>::quiet_NaN ();
  const double inf = std::numeric_limits<double>::infinity ();
  struct Case { double time; int32_t ms; };
  const Case cases[] = {
    { 1.5, 1500 },
    { 0.0, 0 },
    { -3.0, 0 },
    { nan, 0 },
    { inf, 0 },
    { 86399.999, 86399999 },
    /* 600 hours of a long-running string clock: past 2^31 ms, wrapped. */
    { 600.0 * 3600.0, static_cast<int32_t> (2160000000LL - 2147483648LL) },
    /* The largest time a string's 16-bit hours can carry. */
    { ((65535.0 * 60 + 59) * 60 + 59) + 0.999,
      static_cast<int32_t> (((((65535LL * 60 + 59) * 60 + 59) * 1000) + 999) % 2147483648LL) },
  };
  for (const Case &c : cases)
    EXPECT_EQ (CBottomTracker::ResultMilliseconds (c.time), c.ms) << c.time;
}

TEST (BottomTracker, ResultsOfALongRunningStringClockStayPositive)
{
  /* 700 hours: 2.52e9 ms would not fit 32 bits. */
  const double time = 700.0 * 3600.0 + 0.25;
  // This is 372516602. Both paths have to report the same wrapped time.
  const int32_t wrapped = static_cast<int32_t> (2520000250LL - 2147483648LL);
  CPooledArray<double> distance, level;
  EchoScene scene;
  MakeEchoString (scene, distance, level);
  for (bool strongest : { false, true })
    {
      CBottomTracker t;
      t.SetSampleLimits (10, 5);
      RangeForVaru r = NoRange ();
      if (strongest)
        t.TrackStrongestEcho (time, false, distance, level, scene.samples, r);
      else
        t.ProcessBoard (time, false, distance, level, scene.samples, r, nullptr);
      EXPECT_EQ (r.state, 2);
      EXPECT_EQ (r.time, wrapped);
    }
}

TEST (BottomTracker, NoiseStringsAverageTheNoiseLevel)
{
  CBottomTracker t;
  /* start 2 + 3, tail 2 + 3: the window is samples 5 .. 94, and its first
   * fifth (18 samples) is left out of the mean. */
  t.SetSampleLimits (2, 2);
  // Held by reference, so the checks below read the detector's state as it is after each call.
  const CBottomDetector &d = t.Detector ();
  // The weight of the new level depends on the strings already averaged. After the gap of 1001.5 s
  // the count goes to 2 and not to 1, because the old level still enters with 0.3: 0.3 * 1.47975 +
  // 0.7 = 1.143925.
  struct Step { double time; double level; double expected; int count; };
  const Step steps[] = {
    { 10.0, 1.0, 1.0, 1 },                            /* the first sets it */
    { 10.5, 2.0, 0.3 * 1.0 + 0.7 * 2.0, 2 },          /* three at 0.7 */
    { 11.0, 2.0, 0.3 * 1.7 + 0.7 * 2.0, 3 },
    { 11.5, 2.0, 0.3 * 1.91 + 0.7 * 2.0, 4 },
    { 12.0, 0.0, 0.75 * 1.973, 5 },                   /* then 0.25 */
    { 1013.5, 1.0, 0.3 * 0.75 * 1.973 + 0.7, 2 },     /* a gap: 0.7 again */
  };
  CPooledArray<double> distance, level;
  for (const Step &s : steps)
    {
      SCOPED_TRACE (s.time);
      MakeBumps ({}, distance, level, 100);
      // Samples outside the averaged part, 23 to 94, get a level of 100, so a window off by one
      // shows at once: one such sample among 72 of level 1 would lift the mean to about 2.36.
      for (int i = 0; i < 100; i++)
        level[i] = i >= 5 + 18 && i < 95 ? s.level : 100.0;
      RangeForVaru r = NoRange ();
      BottomProfile profile;
      t.ProcessBoard (s.time, true, distance, level, 100, r, &profile);
      ExpectNoResult (r);
      EXPECT_EQ (profile.valid, 0);
      EXPECT_NEAR (d.noise_level, s.expected, 1e-12);
      EXPECT_EQ (d.noise_count, s.count);
      EXPECT_EQ (d.noise_time, s.time);
    }

  /* A window without samples, or levels that are not numbers, leave the
   * noise state as it is. */
  const double before = d.noise_level;
  RangeForVaru r = NoRange ();
  MakeBumps ({}, distance, level, 10);
  // With 10 samples the window would run from 5 to 4, so it is empty.
  t.ProcessBoard (1014.0, true, distance, level, 10, r, nullptr);
  MakeBumps ({}, distance, level, 100);
  // Sample 60 lies inside the averaged part, so the bad value does reach the mean.
  level[60] = std::numeric_limits<double>::quiet_NaN ();
  t.ProcessBoard (1014.5, true, distance, level, 100, r, nullptr);
  EXPECT_EQ (d.noise_level, before);
  // The time of the last good noise string stays too, so neither call was counted.
  EXPECT_EQ (d.noise_time, 1013.5);

  /* New sample limits restart the averaging and raise the minimum level. */
  const double minimum = d.minimum_level;
  // The limits are the same as before, yet the call still restarts the averaging. Only the count
  // and the time go back; the averaged level is kept.
  t.SetSampleLimits (2, 2);
  EXPECT_EQ (d.noise_count, 0);
  EXPECT_EQ (d.noise_time, -1000000.0);
  EXPECT_EQ (d.minimum_level, minimum + 1.0);
  EXPECT_EQ (d.noise_level, before);
}

TEST (BottomTracker, TimesAtOrBelowZeroRunTheDetectorWithoutAResult)
{
  CBottomTracker t;
  t.SetSampleLimits (10, 5);
  CPooledArray<double> distance, level;
  EchoScene scene;
  MakeEchoString (scene, distance, level);

  RangeForVaru r = NoRange ();
  BottomProfile profile;
  t.ProcessBoard (0.0, false, distance, level, scene.samples, r, &profile);
  ExpectNoResult (r);
  // The passes were run although nothing was reported, so the missing result comes from the time
  // and not from the string.
  EXPECT_EQ (t.Detector ().PassCount (), 4);
  EXPECT_TRUE (profile.profile.empty ());

  t.ProcessBoard (100.0, false, distance, level, scene.samples, r, &profile);
  EXPECT_EQ (r.state, 2);
  EXPECT_EQ (r.time, 100000);
  EXPECT_NEAR (Values (r).min, scene.bottom, 1.0);
  EXPECT_GT (Values (r).max, Values (r).min);
  EXPECT_EQ (profile.valid, 1);
  // The profile must hold one distance and level pair for each vertex of the last pass. The sizes
  // are asserted first because the loop indexes both lists.
  ASSERT_EQ (profile.profile.size (), t.Detector ().LastPass ()->vertices.size ());
  for (size_t i = 0; i < profile.profile.size (); i++)
    {
      EXPECT_EQ (profile.profile[i].first, t.Detector ().LastPass ()->vertices[i].distance);
      EXPECT_EQ (profile.profile[i].second, t.Detector ().LastPass ()->vertices[i].level);
    }

  /* A negative time runs the detector with the last positive one: the
   * result time is then 100 s, not this string's, so nothing is reported. */
  r = NoRange ();
  t.ProcessBoard (-5.0, false, distance, level, scene.samples, r, nullptr);
  ExpectNoResult (r);
  EXPECT_EQ (t.Detector ().result_time, 100.0);
}

TEST (BottomTracker, ProfileRecordWithoutAFitPass)
{
  CBottomTracker t;
  BottomProfile profile;
  // Filled beforehand, so that the check for an empty profile below shows that FillResult drops
  // old pairs. As no string was processed, the range falls back to 0 to 100 m with quality 0, and
  // the noise fields show their starting values.
  profile.profile = { { 1.0, 2.0 }, { 3.0, 4.0 } };
  RangeForVaru r = NoRange ();
  t.FillResult (1234, r, &profile);
  EXPECT_EQ (r.state, 2);
  EXPECT_EQ (r.time, 1234);
  EXPECT_EQ (Values (r).min, 0.0);
  EXPECT_EQ (Values (r).max, 100.0);
  EXPECT_EQ (r.quality, 0);
  EXPECT_EQ (profile.valid, 1);
  EXPECT_TRUE (profile.profile.empty ());
  EXPECT_EQ (profile.noise_time, -1000000.0);
  EXPECT_EQ (profile.noise_level, -1000.0);
}

TEST (BottomTracker, BrokenStringsGiveNoResultOnEitherPath)
{
  const double nan = std::numeric_limits<double>::quiet_NaN ();
  const double inf = std::numeric_limits<double>::infinity ();
  // A bad index of -1 leaves the levels alone, and only an spm of 0 changes the distances. The
  // flag both is false where the strongest-echo path is not held to giving no result.
  struct Case { const char *name; int samples; double spm; int bad; double value; bool both; };
  const Case cases[] = {
    { "empty", 0, 10.0, -1, 0.0, true },
    { "one sample", 1, 10.0, -1, 0.0, true },
    /* The strongest-echo path needs no window, only two samples. */
    { "shorter than start and pulse", 20, 10.0, -1, 0.0, false },
    { "level not a number", 2000, 10.0, 700, nan, true },
    { "infinite level", 2000, 10.0, 1500, -inf, true },
    { "zero samples per metre", 2000, 0.0, -1, 0.0, true },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      EchoScene scene;
      scene.samples = c.samples;
      CPooledArray<double> distance, level;
      MakeEchoString (scene, distance, level);
      if (c.bad >= 0)
        level[c.bad] = c.value;
      // Dividing by zero makes the first distance not a number and the others infinite.
      if (c.spm == 0.0)
        for (int i = 0; i < distance.Size (); i++)
          distance[i] = i / c.spm;
      for (bool strongest : { false, true })
        {
          if (strongest && !c.both)
            continue;
          // A new tracker for each path, so that nothing from an earlier case can affect the
          // outcome.
          CBottomTracker t;
          t.SetSampleLimits (10, 5);
          RangeForVaru r = NoRange ();
          BottomProfile profile;
          if (strongest)
            t.TrackStrongestEcho (5.0, false, distance, level, c.samples, r);
          else
            t.ProcessBoard (5.0, false, distance, level, c.samples, r, &profile);
          ExpectNoResult (r);
          EXPECT_EQ (profile.valid, 0);
        }
    }
}

TEST (StrongestEcho, NoiseStringsAndEchoesBeforeThePulseGiveNoResult)
{
  CBottomTracker t;
  t.SetSampleLimits (0, 97);
  CPooledArray<double> distance, level;
  /* The pulse ends at sample 100 (10 m): only echoes beyond count. */
  MakeBumps ({ { 40.0, 3.0 } }, distance, level);
  RangeForVaru r = NoRange ();
  t.TrackStrongestEcho (5.0, true, distance, level, 0, r);
  ExpectNoResult (r);

  // The strong echo at 5 m lies before the pulse end and must be ignored, even though it is higher
  // than the flat level of 1 beyond. The last of the 120 samples is at 11.9 m.
  MakeBumps ({ { 5.0, 3.0 } }, distance, level, 120);
  for (int i = 100; i < 120; i++)
    level[i] = 1.0;
  t.TrackStrongestEcho (5.0, false, distance, level, 0, r);
  /* Beyond 10 m the level only stays flat: its one extremum record there
   * is the last point. */
  EXPECT_EQ (r.state, 2);
  EXPECT_EQ (Values (r).min, 11.9);
}

// The second echo is looked for around twice the bottom and replaced by exactly twice the bottom
// when none is close enough. For a bottom at 40 m, an echo at 81.3 m is 1.3 m off and is taken;
// one at 81.5 m is 1.5 m off and leaves 80 m. In the last case 60 m is twice 30 m, but being
// stronger it is the bottom itself.
TEST (StrongestEcho, SecondEchoSnapsOnlyWithinItsTolerance)
{
  struct Case { const char *name; std::vector<Bump> bumps; double bottom, second; };
  const Case cases[] = {
    { "no echo near twice the bottom", { { 40.0, 3.0 }, { 120.0, 1.0 } }, 40.0, 80.0 },
    { "echo within 1.4 m of 80 m", { { 40.0, 3.0 }, { 81.3, 1.0 } }, 40.0, 81.3 },
    { "echo just beyond the tolerance", { { 40.0, 3.0 }, { 81.5, 1.0 } }, 40.0, 80.0 },
    { "the strongest echo is the bottom", { { 30.0, 1.0 }, { 60.0, 2.0 } }, 60.0, 120.0 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      CBottomTracker t;
      t.SetSampleLimits (0, 20);
      CPooledArray<double> distance, level;
      MakeBumps (c.bumps, distance, level);
      RangeForVaru r = NoRange ();
      // The sample count passed is 0 and a result is still expected, so this path must not depend
      // on that argument for its length.
      t.TrackStrongestEcho (7.25, false, distance, level, 0, r);
      EXPECT_EQ (r.state, 2);
      EXPECT_EQ (r.time, 7250);
      EXPECT_EQ (r.quality, 1);
      EXPECT_DOUBLE_EQ (Values (r).min, c.bottom);
      EXPECT_DOUBLE_EQ (Values (r).max, c.second);
      // The last field is the midpoint of bottom and second echo: 60.65 m for 40 and 81.3 m.
      EXPECT_DOUBLE_EQ (Values (r).last, (c.bottom + c.second) / 2.0);
    }
}

TEST (StrongestEcho, TrackedBottomMovesOnlyWithinAGrowingTolerance)
{
  struct Step { double time; std::vector<Bump> bumps; double bottom; };
  // The tolerance in these steps is 1 % of the tracked bottom, plus 0.5 m, plus 0.05 m for each
  // second since the last string. In the fourth step the echo is 1.1 m away: within the 1.25 m
  // reached after 4 s, but beyond the 1.06 m that 0.2 s would give. In the last step 70.3 m is
  // close to the tracked 70 m, but it is only the fourth strongest echo.
  const Step steps[] = {
    { 10.0, { { 40.0, 3.0 }, { 55.0, 2.5 } }, 40.0 },
    /* The stronger echo at 55 m is passed over: 40.3 m is within
     * 0.4 + 0.5 + 0.2 * 0.05 of the tracked 40 m. */
    { 10.2, { { 40.3, 2.5 }, { 55.0, 3.0 } }, 40.3 },
    /* 1.7 m away is beyond the tolerance: the strongest echo wins. */
    { 10.4, { { 42.0, 2.5 }, { 55.0, 3.0 } }, 55.0 },
    /* Four seconds on the tolerance has grown to 0.55 + 0.5 + 0.2. */
    { 14.4, { { 56.1, 2.5 }, { 70.0, 3.0 } }, 56.1 },
    /* After 5 s without a string the tracking starts again. */
    { 19.5, { { 56.1, 2.5 }, { 70.0, 3.0 } }, 70.0 },
    /* Only the three strongest echoes are candidates. */
    { 19.7, { { 70.3, 1.0 }, { 90.0, 3.0 }, { 100.0, 2.9 }, { 110.0, 2.8 } }, 90.0 },
  };
  // One tracker for the whole list: each step starts from the bottom found in the step before, so
  // steps cannot be reordered or removed alone.
  CBottomTracker t;
  t.SetSampleLimits (0, 20);
  CPooledArray<double> distance, level;
  for (const Step &s : steps)
    {
      SCOPED_TRACE (s.time);
      MakeBumps (s.bumps, distance, level);
      RangeForVaru r = NoRange ();
      t.TrackStrongestEcho (s.time, false, distance, level, 0, r);
      EXPECT_DOUBLE_EQ (Values (r).min, s.bottom);
    }
}

// A new tracker has no bottom to follow, so only the levels decide. With both peaks at 3.0 the
// echo at 70 m wins over the one at 40 m, which fixes how ties are broken.
TEST (StrongestEcho, EqualLevelsKeepTheLaterEcho)
{
  CBottomTracker t;
  t.SetSampleLimits (0, 20);
  CPooledArray<double> distance, level;
  MakeBumps ({ { 40.0, 3.0 }, { 70.0, 3.0 } }, distance, level);
  RangeForVaru r = NoRange ();
  t.TrackStrongestEcho (1.0, false, distance, level, 0, r);
  EXPECT_DOUBLE_EQ (Values (r).min, 70.0);
}
