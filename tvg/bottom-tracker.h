/* Bottom tracker of one receiver board: the bottom range of every string,
 * either from the bottom detector or along the strongest echo. */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "bottom-detector.h"
#include "extremum-list.h"
#include "pooled-array.h"
#include "tvg-records.h"

/* The fitted level profile handed on to the mode control. */
struct BottomProfile
{
  int32_t valid = 0;
  std::vector<std::pair<double, double>> profile; /* (distance m, level) */
  double noise_time = 0.0;
  double noise_level = 0.0;
};

class CBottomTracker
{
public:
  CBottomTracker () = default;

  void SetSampleLimits (int32_t start_samples, int32_t pulse_samples);

  void ProcessBoard (double time,
                     bool noise,
                     const CPooledArray<double> &distance,
                     const CPooledArray<double> &level,
                     int32_t useful_end,
                     RangeForVaru &range,
                     BottomProfile *profile);

  void TrackStrongestEcho (double time,
                           bool noise,
                           const CPooledArray<double> &distance,
                           const CPooledArray<double> &level,
                           int32_t useful_end,
                           RangeForVaru &range);

  void FillResult (int32_t time_ms, RangeForVaru &range, BottomProfile *profile);

  /* A string time in seconds as the 32-bit milliseconds of a result:
   * trunc(time * 1000 + 0.1), wrapped into the positive 32-bit range; 0 (no
   * result) for a time that is not a positive number. */
  static int32_t ResultMilliseconds (double time);

  const CBottomDetector &Detector () const { return detector_; }
  CBottomDetector &Detector () { return detector_; }

  static constexpr int32_t kGuard = 3;

private:
  double last_time_ = 0.0;
  int32_t pulse_samples_ = 0;
  int32_t start_samples_ = 0;
  int32_t tracked_count_ = 0;
  double tracked_time_ = 0.0;
  double tracked_bottom_ = 0.0;
  double tracked_second_ = 0.0;
  CBottomDetector detector_;

  ExtremumList extrema_;
  std::vector<std::pair<double, int>> strongest_;
};
