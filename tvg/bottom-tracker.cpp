/* Bottom tracker of one receiver board. */
#include "bottom-tracker.h"

#include <algorithm>
#include <cmath>

namespace {

// Seconds for which a tracked bottom may steer the choice among the strongest echoes.
constexpr double kTrackHold = 5.0;

bool
AllFinite (const CPooledArray<double> &a)
{
  for (int i = 0; i < a.Size (); i++)
    if (!std::isfinite (a[i]))
      return false;
  return true;
}

} // namespace

int32_t
CBottomTracker::ResultMilliseconds (double time)
{
  // The negated comparison also catches NaN, for which time > 0.0 is false; infinity needs the
  // second test.
  if (!(time > 0.0) || !std::isfinite (time))
    return 0;
  /* Times of day stay far below 2^31 ms; string times that count hours
   * beyond a day wrap instead of overflowing. */
  const double ms = std::fmod (std::trunc (time * 1000.0 + 0.1), 2147483648.0);
  // The added 0.1 lifts a product that rounding left just under a whole number: 1233.99999 gives
  // 1234, not 1233. The remainder is below 2^31, so the cast cannot overflow.
  return static_cast<int32_t> (ms);
}

void
CBottomTracker::SetSampleLimits (int32_t start_samples, int32_t pulse_samples)
{
  start_samples_ = start_samples;
  pulse_samples_ = pulse_samples;
  // The noise average covers only samples between these limits, so it has to start again when they
  // move.
  detector_.ResetNoiseState ();
}

void
CBottomTracker::ProcessBoard (double time,
                              bool noise,
                              const CPooledArray<double> &distance,
                              const CPooledArray<double> &level,
                              int32_t useful_end,
                              RangeForVaru &range,
                              BottomProfile *profile)
{
  // A string with an unusable time is still processed, under the last good time.
  if (time > 0.0 && std::isfinite (time))
    last_time_ = time;
  const int start = start_samples_ + kGuard;
  const int tail = pulse_samples_ + kGuard;

  if (noise)
    {
      detector_.UpdateNoiseLevel (last_time_, distance, level, start, tail);
      return;
    }

  // The return value is not needed, because the test below reads the outcome from the detector's
  // fields.
  detector_.FitProfile (last_time_, distance, level, useful_end, start, tail);
  // Comparing result_time exactly with this string's time keeps an older result from being
  // reported again. A string with a bad time gives no result; range then stays untouched.
  if (time > 0.0 && std::isfinite (time) && detector_.has_result
      && detector_.result_time == time)
    FillResult (ResultMilliseconds (time), range, profile);
}

void
CBottomTracker::FillResult (int32_t time_ms, RangeForVaru &range, BottomProfile *profile)
{
  range.state = 2;
  range.time = time_ms;
  range.range_min = detector_.bottom_distance;
  range.range_max = detector_.end_distance;
  range.quality = detector_.quality;
  range.last = detector_.echo_end;

  if (profile == nullptr)
    return;
  // Set even when no pass exists; the profile list is then empty, and the level estimator rejects
  // fewer than two pairs.
  profile->valid = 1;
  profile->noise_time = detector_.noise_time;
  profile->noise_level = detector_.noise_level;
  profile->profile.clear ();
  const FitPass *pass = detector_.LastPass ();
  if (pass == nullptr)
    return;
  for (const LineVertex &v : pass->vertices)
    profile->profile.emplace_back (v.distance, v.level);
}

// Works without the detector: it picks the strongest extremum, prefers one near the tracked
// bottom, and looks for a second echo at twice the distance. Each early return leaves both range
// and the track unchanged.
void
CBottomTracker::TrackStrongestEcho (double time,
                                    bool noise,
                                    const CPooledArray<double> &distance,
                                    const CPooledArray<double> &level,
                                    int32_t useful_end,
                                    RangeForVaru &range)
{
  (void) useful_end;
  if (noise)
    return;
  const int n = distance.Size ();
  if (n < 2 || level.Size () != n || !std::isfinite (time) || !AllFinite (distance)
      || !AllFinite (level))
    return;

  // Clamped so that a short string or a negative limit still gives a valid index.
  const int s = std::min (std::max (pulse_samples_ + kGuard, 0), n - 1);
  // Truncation moves the limit down to a whole number: 7.8 becomes 7, so an extremum at 7.4 still
  // counts.
  const double x0 = std::trunc (distance[s]);

  int minimum = 0;
  int maximum = 0;
  if (!FindExtrema (distance, level, 4, extrema_, minimum, maximum))
    return;

  /* Highest level first, one entry per level: of equal levels the later
   * extremum stays. */
  strongest_.clear ();
  for (size_t p = 0; p < extrema_.size (); p++)
    if (extrema_[p].x > x0)
      strongest_.emplace_back (-extrema_[p].y, static_cast<int> (p));
  if (strongest_.empty ())
    return;
  // Levels are stored negated, so ascending order puts the strongest first.
  std::sort (strongest_.begin (), strongest_.end (),
             [] (const std::pair<double, int> &a, const std::pair<double, int> &b) {
               return a.first < b.first || (a.first == b.first && a.second > b.second);
             });
  // unique keeps the first of each equal run, which the sort made the one with the highest index.
  // It needs equal levels side by side, hence the sort before it.
  strongest_.erase (std::unique (strongest_.begin (), strongest_.end (),
                                 [] (const std::pair<double, int> &a,
                                     const std::pair<double, int> &b) {
                                   return a.first == b.first;
                                 }),
                    strongest_.end ());
  const int entries = static_cast<int> (strongest_.size ());
  auto entry_distance = [this] (int e) { return extrema_[strongest_[e].second].x; };

  double bottom = entry_distance (0);

  int k = 0;
  if (tracked_count_ >= 1 && time < tracked_time_ + kTrackHold)
    {
      // Only the three strongest levels may continue the track, so a weak echo cannot hold it
      // merely by being close.
      k = std::min (3, entries);
      int closest = 0;
      for (int e = 1; e < k; e++)
        if (std::fabs (entry_distance (e) - tracked_bottom_)
            < std::fabs (entry_distance (closest) - tracked_bottom_))
          closest = e;
      // The tolerance grows with distance and with time since the last update: a bottom at 100
      // after 1 s gives 1 + 0.5 + 0.05 = 1.55. The max keeps a time that runs backwards from
      // shrinking it.
      const double tolerance = tracked_bottom_ * 0.01 + 0.5
                               + std::max (time - tracked_time_, 0.0) * 0.05;
      // If even the closest echo is too far off, the strongest one stays chosen and the track
      // jumps to it.
      if (std::fabs (tracked_bottom_ - entry_distance (closest)) < tolerance)
        bottom = entry_distance (closest);
    }
  else if (time >= tracked_time_ + kTrackHold)
    {
      // The track has expired; k stays 0 and the strongest echo starts a new one below.
      tracked_count_ = 0;
    }

  // Twice the bottom distance stands in for the second echo when none is found close to it.
  double second = 2.0 * bottom;
  const int looked = std::min (10, entries) - k;
  if (looked > 0)
    {
      int closest = 0;
      for (int e = 1; e < looked; e++)
        if (std::fabs (entry_distance (e) - 2.0 * bottom)
            < std::fabs (entry_distance (closest) - 2.0 * bottom))
          closest = e;
      // For a bottom at 50 the second echo must lie within 1.5 of 100.
      if (std::fabs (2.0 * bottom - entry_distance (closest)) < bottom * 0.01 + 1.0)
        second = entry_distance (closest);
    }

  if (k >= 1 || tracked_count_ == 0)
    {
      tracked_count_++;
      tracked_time_ = time;
      tracked_bottom_ = bottom;
      tracked_second_ = second;
    }

  range.state = 2;
  range.time = ResultMilliseconds (time);
  range.range_min = bottom;
  range.range_max = second;
  range.last = (bottom + second) / 2.0;
  range.quality = 1;
}
