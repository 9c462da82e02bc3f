/* Bottom detector: construction and the noise floor from noise strings. */
#include "bottom-detector.h"

#include <cmath>

// The starting margin is 0.5 * log10(1.7), about 0.115.
CBottomDetector::CBottomDetector ()
  : noise_margin (0.5 * std::log10 (1.7))
{
  /* A fitted profile has at most 25 vertices; these bounds keep the working
   * lists off the heap after construction. */
  candidates_.reserve (64);
  order_a_.Reserve (512);
  order_b_.Reserve (512);
  order_c_.Reserve (512);
  lead_best_.reserve (64);
  peak_tail_.reserve (64);
  chord_areas_.reserve (64 * 64);
  drop_.reserve (64);
  simplified.reserve (64);
}

const FitPass *
CBottomDetector::LastPass () const
{
  return pass_count_ > 0 ? &passes_[pass_count_ - 1] : nullptr;
}

void
CBottomDetector::UpdateNoiseLevel (double time,
                                   const CPooledArray<double> &distance,
                                   const CPooledArray<double> &level,
                                   int start,
                                   int tail)
{
  (void) distance;
  // Samples at both ends are left out. A string with nothing between them leaves the noise state
  // as it was.
  const int n = level.Size () - start - tail;
  if (start < 0 || tail < 0 || n <= 0)
    return;
  // The first fifth of the rest is skipped too: with start 10 and 100 samples left, the mean
  // covers samples 30 to 109.
  const int first = start + n / 5;
  const int count = n - n / 5;
  if (count <= 0)
    return;
  double sum = 0.0;
  for (int i = first; i < first + count; i++)
    sum += level[i];
  const double mean = sum / count;
  if (!std::isfinite (mean) || !std::isfinite (time))
    return;

  // After a gap of more than 1000 s the old level stays, but the count of 1 brings back the fast
  // weight.
  if (noise_count > 0 && time > noise_time + 1000.0)
    noise_count = 1;
  if (noise_count == 0)
    noise_level = mean;
  // The count is tested before it is raised, so counts 0 to 3 weigh the new mean by 0.7 and later
  // ones by 0.25.
  const double w = noise_count < 4 ? 0.7 : 0.25;
  noise_time = time;
  noise_count++;
  noise_level = (1.0 - w) * noise_level + w * mean;
}

void
CBottomDetector::ResetNoiseState ()
{
  noise_count = 0;
  noise_time = -1000000.0;
  minimum_level += 1.0;
}
