/* Bottom detector: continuous piecewise-linear least-squares fit of the
 * level profile, with the passes of the last string kept for the next. */
#include "bottom-detector.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFreshPasses = 4;
constexpr int kReusedPasses = 3;
constexpr int kMovingSpan = 30;

/* Vertex samples strictly increasing: no segment without samples. */
bool
SamplesIncrease (const LineProfile &vertices)
{
  if (vertices.size () < 2)
    return false;
  for (size_t i = 1; i < vertices.size (); i++)
    if (vertices[i].sample <= vertices[i - 1].sample)
      return false;
  return true;
}

} // namespace

// The window runs from start up to but not including n - tail: 1000 samples with start 50 and tail
// 100 give 850 entries, entry 0 being sample 50. A negative tail is also corrected in the caller's
// variable. The window arrays may already be overwritten when the result is false, so they must
// not be fitted then.
bool
CBottomDetector::CopyWindow (const CPooledArray<double> &distance,
                             const CPooledArray<double> &level,
                             int start,
                             int &tail)
{
  const int n = level.Size ();
  if (distance.Size () != n || start < 0 || start >= n)
    return false;
  if (tail < 0)
    tail = 0;
  if (start + tail >= n)
    return false;

  const int len = n - tail - start;
  window_distances.Resize (len);
  window_levels.Resize (len);
  for (int i = 0; i < len; i++)
    {
      window_distances[i] = distance[start + i];
      window_levels[i] = level[start + i];
    }
  window_start = start;

  /* Levels that are not numbers, or distances that are not finite and
   * increasing (no samples per metre), give no result. */
  for (int i = 0; i < len; i++)
    {
      if (!std::isfinite (window_distances[i]) || !std::isfinite (window_levels[i]))
        return false;
      // BuildWeights needs this order: it divides by distances between vertices and walks through
      // the samples only once.
      if (i > 0 && !(window_distances[i] > window_distances[i - 1]))
        return false;
    }
  return true;
}

bool
CBottomDetector::LoadWindow (const CPooledArray<double> &distance,
                             const CPooledArray<double> &level,
                             int start,
                             int &tail)
{
  if (!CopyWindow (distance, level, start, tail))
    return false;
  const int len = level.Size () - tail - start;
  window_last = len - 1;

  // The full number of breakpoints is used if it gives segments of an accepted length. Otherwise
  // the segment length is fixed first, the minimum for a short window and a longer one for a long
  // window, and the count follows from it.
  const int q = len / (kMaxBreakpoints + 1);
  if (q >= kMinSegmentSamples && q <= kMaxSegmentSamples)
    {
      interior_breakpoints = kMaxBreakpoints;
    }
  else
    {
      const int d = q < kMinSegmentSamples
                      ? kMinSegmentSamples
                      : std::max (kMaxSegmentSamples, len / kLongWindowDivisor);
      interior_breakpoints = std::min (len / d + 1, kMaxBreakpoints);
    }
  return true;
}

bool
CBottomDetector::ReloadWindow (const CPooledArray<double> &distance,
                               const CPooledArray<double> &level,
                               int start,
                               int &tail)
{
  const FitPass *last = LastPass ();
  if (last == nullptr || last->vertices.empty ())
    return false;
  if (!CopyWindow (distance, level, start, tail))
    return false;
  // The kept vertices fit only an axis that ends where theirs did: 120.05 against 120.00 passes,
  // 120.20 does not, and FitProfile then loads the window afresh.
  return std::fabs (window_distances[window_distances.Size () - 1]
                    - last->vertices.back ().distance) < 0.1;
}

bool
CBottomDetector::UniformBreakpoints (const CPooledArray<double> &distance, int start, int tail)
{
  (void) tail;
  const int len = window_last + 1;
  // Besides the minimum of three samples, every segment needs at least one sample step, or
  // vertices would have to share a sample.
  if (!(len - 1 > 1) || len - 1 < interior_breakpoints + 1 || distance.Size () < 2)
    return false;

  start_distance = distance.At (start);
  // Ends the span slightly beyond the last sample, so that the last breakpoint runs off the window
  // and PlaceVertices sets it on the last sample.
  end_distance_of_span = window_distances[len - 1] + 0.0001 * (distance[1] - distance[0]);
  span = end_distance_of_span - start_distance;

  const int count = interior_breakpoints + 2;
  breakpoints.Resize (count);
  // Fractions of the span with both ends included: three interior breakpoints give 0, 0.25, 0.5,
  // 0.75 and 1.
  for (int i = 0; i < count; i++)
    breakpoints[i] = static_cast<double> (i) / (interior_breakpoints + 1);
  return true;
}

void
CBottomDetector::PlaceVertices (const CPooledArray<double> &bps, LineProfile &vertices)
{
  // Each breakpoint moves to the nearest sample. The search goes forward apart from a single step
  // back, so the breakpoints must be in rising order. Two of them may land on the same sample,
  // which SamplesIncrease refuses later.
  const int len = window_distances.Size ();
  vertices.clear ();
  int k = 0;
  for (int b = 0; b < bps.Size (); b++)
    {
      const double target = start_distance + span * bps[b];
      // With samples at 0, 1, 2 and 3, a target of 1.4 stops at 2 and steps back to 1. A target of
      // 1.5 is a tie and stays at 2.
      while (k < len && window_distances[k] < target)
        k++;
      if (k >= len)
        {
          k = len - 1;
        }
      else if (k > 0
               && std::fabs (window_distances[k - 1] - target)
                    < std::fabs (window_distances[k] - target))
        {
          k--;
        }
      LineVertex v {};
      v.sample = window_start + k;
      v.distance = window_distances[k];
      v.action = 0;
      vertices.push_back (v);
    }
}

void
CBottomDetector::BuildWeights (const LineProfile &vertices)
{
  // Each sample gets its segment and the shares of the segment's two vertices in its level.
  // Between vertices at 10 and 20, a sample at 12.5 gets 0.75 and 0.25.
  const int len = window_distances.Size ();
  if (weights.Rows () != len || weights.Cols () != 2)
    weights.Reshape (len, 2);
  segment_of_sample.Resize (len);

  const int last_vertex = static_cast<int> (vertices.size ()) - 1;
  int j = 0;
  for (int i = 0; i < len; i++)
    {
      const double x = window_distances[i];
      // A sample on an inner vertex belongs to the segment that starts there, with weights 1 and
      // 0. No segment starts at the last vertex, so j stops before it and a sample there gets 0
      // and 1.
      while (j + 1 < last_vertex && x >= vertices[j + 1].distance)
        j++;
      segment_of_sample[i] = j;
      const double l = vertices[j + 1].distance - vertices[j].distance;
      const double w = (vertices[j + 1].distance - x) / l;
      weights[i][0] = w;
      weights[i][1] = 1.0 - w;
    }
}

void
CBottomDetector::SolveVertexLevels ()
{
  // Least squares through the normal equations. A sample involves only two neighbouring vertices,
  // so three diagonals are enough. Weights 0.75 and 0.25 with level 8 add 6 and 2 to the right
  // side, 0.5625 and 0.0625 to the diagonal, and 0.1875 on each side of it.
  const int len = window_distances.Size ();
  const int m = segment_of_sample[len - 1] + 2;
  if (band_.Rows () != 3 || band_.Cols () != m)
    band_.Reshape (3, m);
  CPooledArray<double> &sub = band_[0];
  CPooledArray<double> &diag = band_[1];
  CPooledArray<double> &super = band_[2];
  for (int r = 0; r < 3; r++)
    for (int i = 0; i < m; i++)
      band_[r][i] = 0.0;
  right_.Resize (m);

  /* The sums of the segment's two vertices stay in registers while the
   * samples stay in one segment: every sum takes the same terms in the same
   * order as when added in place. */
  int segment = -1;
  double right0 = 0.0, right1 = 0.0, diag0 = 0.0, diag1 = 0.0, super0 = 0.0, sub1 = 0.0;
  auto store = [&] () {
    if (segment < 0)
      return;
    right_[segment] = right0;
    right_[segment + 1] = right1;
    diag[segment] = diag0;
    diag[segment + 1] = diag1;
    super[segment] = super0;
    sub[segment + 1] = sub1;
  };
  for (int i = 0; i < len; i++)
    {
      const int j = segment_of_sample[i];
      if (j != segment)
        {
          // Store before load: neighbouring segments share a vertex, so the old segment's second
          // sums are the starting values of the new segment's first sums.
          store ();
          segment = j;
          right0 = right_[j];
          right1 = right_[j + 1];
          diag0 = diag[j];
          diag1 = diag[j + 1];
          super0 = super[j];
          sub1 = sub[j + 1];
        }
      const double w0 = weights[i][0];
      const double w1 = weights[i][1];
      const double y = window_levels[i];
      right0 += w0 * y;
      right1 += w1 * y;
      diag0 += w0 * w0;
      diag1 += w1 * w1;
      super0 += w0 * w1;
      sub1 += w0 * w1;
    }
  // No further segment change follows to store the sums of the last segment.
  store ();

  if (vertex_levels.Size () != m)
    vertex_levels.Resize (m);
  SolveTridiagonal (band_, right_, vertex_levels);

  fitted_levels.Resize (len);
  for (int i = 0; i < len; i++)
    {
      const int j = segment_of_sample[i];
      fitted_levels[i] = vertex_levels[j] * weights[i][0] + vertex_levels[j + 1] * weights[i][1];
    }
}

bool
CBottomDetector::SolveTridiagonal (CPooledMatrix &band,
                                   const CPooledArray<double> &right,
                                   CPooledArray<double> &solution)
{
  // Forward elimination, then back substitution, without pivoting, so the denominators must not be
  // zero. Vertices placed on window samples ensure this, each having a sample of weight 1. For
  // diagonal 2, 2, neighbours 1 and right side 4, 5: alpha[1] = -0.5, beta[1] = 2, solution[1] = 3
  // / 1.5 = 2, solution[0] = 1.
  const int m = right.Size ();
  if (band.Rows () != 3 || band.Cols () != m || m < 1)
    return false;
  const CPooledArray<double> &sub = band[0];
  const CPooledArray<double> &diag = band[1];
  const CPooledArray<double> &super = band[2];
  if (solution.Size () != m)
    solution.Resize (m);
  // Handled apart because alpha[1] would lie outside an array of one entry.
  if (m == 1)
    {
      solution[0] = right[0] / diag[0];
      return true;
    }

  /* alpha and beta of index i + 1 are kept at index i + 1 of two pooled
   * arrays of the matrix's width. */
  CPooledArray<double> alpha (m);
  CPooledArray<double> beta (m);
  alpha[1] = -super[0] / diag[0];
  beta[1] = right[0] / diag[0];
  for (int i = 1; i <= m - 2; i++)
    {
      const double d = sub[i] * alpha[i] + diag[i];
      alpha[i + 1] = -super[i] / d;
      beta[i + 1] = (right[i] - sub[i] * beta[i]) / d;
    }
  solution[m - 1] = (right[m - 1] - sub[m - 1] * beta[m - 1])
                    / (sub[m - 1] * alpha[m - 1] + diag[m - 1]);
  for (int i = m - 2; i >= 0; i--)
    solution[i] = alpha[i + 1] * solution[i + 1] + beta[i + 1];
  return true;
}

void
CBottomDetector::ResidualStatistics ()
{
  // The newest counted pass is used, so pass_count_ must be raised before the call. The cumulative
  // and moving sums run on across segments; deviation and mean are made per segment.
  FitPass &pass = passes_[pass_count_ - 1];
  const int len = window_levels.Size ();
  pass.cumulative.Resize (len);
  pass.moving.Resize (len);

  double history[kMovingSpan] = {};
  int history_pos = 0;
  double c = 0.0;
  double s = 0.0;
  int pos = 0;
  const double *levels = window_levels.Data ();
  const double *fitted = fitted_levels.Data ();
  const int inside = std::min (len, fitted_levels.Size ());
  LineProfile &v = pass.vertices;
  for (size_t i = 0; i + 1 < v.size (); i++)
    {
      v[i].extreme_cumulative = c;
      v[i].extreme_sample = 0;
      double peak = 0.0;
      double sum = 0.0;
      double sum2 = 0.0;
      double sum_abs = 0.0;
      /* Residuals of the segment's samples; those outside the window read
       * the nearest window sample. */
      auto add = [&] (int k, double r) {
        c += r;
        // The ring slot about to be overwritten holds the residual that leaves the sum of the last
        // 30. The ring starts with zeros, so the first sums cover fewer residuals.
        s += r - history[history_pos];
        history[history_pos] = r;
        if (++history_pos == kMovingSpan)
          history_pos = 0;
        sum += r;
        sum2 += r * r;
        sum_abs += std::fabs (r);
        if (pos < len)
          {
            pass.cumulative[pos] = c;
            pass.moving[pos] = s;
          }
        pos++;
        // The strict comparison keeps the first of equal peaks. In a first segment with residuals
        // 1, 2, -4 the sums are 1, 3, -1, and the extreme is 3 at the second sample.
        if (std::fabs (c) > peak)
          {
            peak = std::fabs (c);
            v[i].extreme_sample = k;
            v[i].extreme_cumulative = c;
          }
      };
      const int first = v[i].sample;
      const int end = v[i + 1].sample;
      // One range test for the whole segment allows direct reads without a check per sample.
      if (first < end && first - window_start >= 0 && end - window_start <= inside)
        {
          for (int k = first; k < end; k++)
            add (k, levels[k - window_start] - fitted[k - window_start]);
        }
      else
        {
          for (int k = first; k < end; k++)
            {
              const int w = k - window_start;
              add (k, window_levels.At (w) - fitted_levels.At (w));
            }
        }
      const int n = v[i + 1].sample - v[i].sample;
      if (n > 0)
        {
          // Residuals 1 and 3 give mean 2, variance 5 - 4 = 1 and deviation 1. Rounding can bring
          // the variance of nearly equal residuals below 0, hence the test before the root.
          // mean_residual averages absolute values, so opposite signs don't cancel.
          const double mean = sum / n;
          const double variance = sum2 / n - mean * mean;
          v[i].deviation = variance < 0.0 ? 0.0 : std::sqrt (variance);
          v[i].mean_residual = sum_abs / n;
        }
    }
}

bool
CBottomDetector::FitPassVertices (FitPass &pass)
{
  // Two vertices on one sample would make a segment of length zero, and both the weights and the
  // slope divide by that length.
  if (!SamplesIncrease (pass.vertices))
    return false;
  BuildWeights (pass.vertices);
  SolveVertexLevels ();
  LineProfile &v = pass.vertices;
  for (size_t i = 0; i < v.size (); i++)
    v[i].level = vertex_levels.At (static_cast<int> (i));
  for (size_t i = 0; i + 1 < v.size (); i++)
    v[i].slope = (v[i + 1].level - v[i].level) / (v[i + 1].distance - v[i].distance);
  v.back ().slope = 0.0;
  return true;
}

bool
CBottomDetector::FitProfile (double time,
                             const CPooledArray<double> &distance,
                             const CPooledArray<double> &level,
                             int useful_end,
                             int start,
                             int tail)
{
  // A string with the same window as the last one starts from the kept vertices and gets two new
  // passes; any other starts from even spacing and gets four. The comparison uses the tail as
  // passed in.
  const int n = level.Size ();
  bool reuse = pass_count_ > 0 && start == window_start
               && n - start - tail == window_last + 1;

  // The window ends at useful_end or n - tail, whichever comes first. With 1000 samples and tail
  // 100, a useful_end of 800 raises the tail to 200, while 950 leaves it at 100.
  if (static_cast<long long> (useful_end) + tail < n)
    tail = n - useful_end;

  if (reuse)
    {
      int t = tail;
      // The length is compared again because the tail may have grown since the first test.
      reuse = ReloadWindow (distance, level, start, t) && n - start - t == window_last + 1;
      tail = t;
    }

  int counter;
  int total;
  if (reuse)
    {
      // The last pass becomes the starting pass. Its statistics are made anew from this string's
      // levels and the fit that fitted_levels still holds from the string before, so no solve may
      // come between.
      if (pass_count_ > 1)
        passes_[0] = passes_[pass_count_ - 1];
      pass_count_ = 1;
      ResidualStatistics ();
      counter = 1;
      total = kReusedPasses;
    }
  else
    {
      pass_count_ = 0;
      if (!LoadWindow (distance, level, start, tail))
        return false;
      if (!UniformBreakpoints (distance, start, tail))
        return false;
      if (static_cast<int> (passes_.size ()) == 0)
        passes_.emplace_back ();
      PlaceVertices (breakpoints, passes_[0].vertices);
      counter = 0;
      total = kFreshPasses;
    }

  while (counter < total)
    {
      if (pass_count_ == static_cast<int> (passes_.size ()))
        passes_.emplace_back ();
      FitPass &next = passes_[pass_count_];
      // The first fresh pass already has its vertices from PlaceVertices. Every later one is made
      // from the pass before it, which is why ResidualStatistics follows each fit.
      if (counter > 0)
        RefineBreakpoints (passes_[pass_count_ - 1], next, reuse);
      if (!FitPassVertices (next))
        {
          // A count of 0 rules out reuse, so the next string starts afresh.
          pass_count_ = 0;
          return false;
        }
      pass_count_++;
      ResidualStatistics ();
      counter++;
    }

  SelectBottom (time, passes_[pass_count_ - 1].vertices);
  return true;
}
