/* Bottom detector: roughness of the fit, end of the useful signal and the
 * simplified profile on which the bottom is chosen. */
#include "bottom-detector.h"

#include <cmath>

namespace {

// Why a vertex is left out. The copy loop of SimplifyProfile only tells DROP_NONE from the rest,
// so one reason may overwrite another without changing the result.
enum DropCode : int32_t
{
  DROP_NONE = 0,
  DROP_LEADING_RISE = 1,
  DROP_NARROW = 2,
  DROP_STEEP_END = 3,
  DROP_PEAK = 4,
  DROP_NOTCH = 5,
};

// A stretch of the profile on one side of the clipping level. first is its vertex nearest the
// start; below and above end up as the lengths on each side summed from the profile start through
// this run.
struct LevelRun
{
  double start;
  double end;
  int side;
  int first;
  double below;
  double above;
};

/* Runs are few (one per crossing of a profile of at most a few dozen
 * vertices); a fixed bound keeps them off the heap. */
constexpr int kMaxRuns = 256;

} // namespace

void
CBottomDetector::MeanResidualDeviation (const LineProfile &v)
{
  const int nv = static_cast<int> (v.size ());
  double sum = 0.0;
  // A deviation belongs to the stretch after its vertex, so it is weighted by that stretch's
  // samples. 10 samples at 0.2 and 30 at 0.4 give 14 / 40 = 0.35.
  for (int i = 0; i + 1 < nv; i++)
    sum += (v[i + 1].sample - v[i].sample) * v[i].deviation;
  const int samples = nv > 0 ? v[nv - 1].sample - v[0].sample : 0;
  residual_scale = samples > 0 ? sum / samples : 0.0;
}

// Answers the index of the last vertex to keep: the final one when no noise end is found, -1 for
// an empty profile. noise_end_found becomes true only with an index below the final one, which
// SimplifyProfile relies on when it moves the end vertex.
int
CBottomDetector::FindNoiseEnd (const LineProfile &v)
{
  noise_end_found = false;
  const int nv = static_cast<int> (v.size ());
  const int last = nv - 1;
  if (nv < 2)
    return last;
  auto x = [&v] (int i) { return v[i].distance; };
  auto y = [&v] (int i) { return v[i].level; };

  if (noise_count < 1)
    {
      int lead = 0;
      while (lead < nv - 4 && y (lead + 1) > y (lead))
        lead++;
      for (int i = std::max (lead, 1); i <= last - 1; i++)
        if (x (i - 1) + 1.0 < x (i) && y (i) < minimum_level)
          minimum_level = y (i);

      int candidate = last;
      if (quality < 1)
        {
          if (minimum_level + minimum_margin > std::min (y (last - 1), y (last))
              && x (last) > x (0) + 6.0)
            {
              int e = last;
              for (;;)
                {
                  if (e < 4)
                    break;
                  int j = e;
                  int steps = 0;
                  // Steps back from e until the stretch measures 5.0 over at least two steps, or
                  // 10.0 in one; vertex 3 is the nearest one tried.
                  for (;;)
                    {
                      j--;
                      steps++;
                      const double reach = x (e) - x (j);
                      if (reach >= 5.0 && (steps >= 2 || reach >= 10.0))
                        break;
                      if (j <= 3)
                        break;
                    }
                  const double stretch = x (e) - x (j);
                  if (stretch < 5.0)
                    break;
                  const double tolerance = 0.015 * stretch;
                  // A stretch is flat while its ends differ by less than 1.5% of its length, such
                  // as 0.15 over 10.0. Each flat stretch without a wide bump inside moves e one
                  // vertex back.
                  if (std::fabs (y (j) - y (e)) >= tolerance)
                    break;
                  const double top = std::max (y (j), y (e)) + tolerance;
                  bool echo = false;
                  for (int i = j + 1; i < e && !echo; i++)
                    echo = y (i) > top && (x (i) - x (i - 1) > 1.0 || x (i + 1) - x (i) > 1.0);
                  if (echo)
                    break;
                  e--;
                  if (x (e) <= x (0) + 6.0)
                    break;
                }
              candidate = e;
            }
        }
      else
        {
          int e = last;
          if (x (last) < x (last - 1) + 0.5)
            e = last - 1;
          int f = e;
          while (f > 2 && y (f - 1) < y (e) + 0.1)
            f--;
          if (x (e) - x (f) > 2.0)
            candidate = f;
        }

      if (candidate < last)
        {
          // Makes noise_level + noise_margin - 0.1, the clipping level of SimplifyProfile, equal
          // the candidate's level. Margin 0.5 and level -3.0 give -3.4.
          noise_level = y (candidate) - noise_margin + 0.1;
          noise_end_found = true;
        }
      return candidate;
    }

  /* Noise strings averaged: runs above and below the clipping level, from
   * the far end towards the start. */
  const double clip = noise_level + noise_margin - 0.1;
  LevelRun runs[kMaxRuns];
  int count = 0;
  int side = y (last) >= clip ? 1 : -1;
  double previous = x (last);
  for (int i = last - 1; i >= 0 && count < kMaxRuns; i--)
    {
      const int vside = y (i) >= clip ? 1 : -1;
      if (vside != side)
        {
          // The two vertices lie on different sides of clip, so the divisor is not zero. Going
          // from level 2 at 10 to -2 at 14 with clip 1, the crossing is at 11.
          double xc;
          if (std::fabs (y (i + 1) - clip) < 1e-6)
            xc = x (i + 1);
          else if (std::fabs (y (i) - clip) < 1e-6)
            xc = x (i);
          else
            xc = x (i) + (x (i + 1) - x (i)) * (clip - y (i)) / (y (i + 1) - y (i));
          runs[count++] = {xc, previous, side, i + 1, 0.0, 0.0};
          side = vside;
          previous = xc;
        }
      else if (i == 0)
        {
          runs[count++] = {x (0), previous, side, 0, 0.0, 0.0};
        }
    }
  if (count == 0)
    return last;

  for (int r = count - 1; r >= 0; r--)
    {
      LevelRun &run = runs[r];
      if (r + 1 < count)
        {
          run.below = runs[r + 1].below;
          run.above = runs[r + 1].above;
        }
      const double own = run.end - run.start;
      if (run.side > 0)
        run.above += own;
      else
        run.below += own;
    }

  // The signal ends after the first run, counted from the start, by which 80% of the length above
  // clip has passed. With 8, 1 and 1 above, the first run suffices, and the answer is the first
  // vertex below clip after it.
  const double threshold = 0.8 * runs[0].above;
  for (int r = count - 1; r >= 1; r--)
    {
      if (runs[r].side > 0 && runs[r].above >= threshold)
        {
          const int result = runs[r - 1].first;
          if (result < last)
            {
              noise_end_found = true;
              return result;
            }
          return last;
        }
    }
  return last;
}

// Vertices are first marked in drop_ using the slopes of v, then copied in one pass. out is
// cleared before v is read, so the two must be different profiles.
void
CBottomDetector::SimplifyProfile (const LineProfile &v, LineProfile &out)
{
  out.clear ();
  const int m = FindNoiseEnd (v);
  if (m < 0)
    return;
  const int last = static_cast<int> (v.size ()) - 1;
  auto x = [&v] (int i) { return v[i].distance; };
  auto y = [&v] (int i) { return v[i].level; };
  auto s = [&v] (int i) { return v[i].slope; };

  drop_.assign (static_cast<size_t> (m) + 1, DROP_NONE);

  int lead = 0;
  while (lead < m - 2 && y (lead + 1) > y (lead))
    drop_[lead++] = DROP_LEADING_RISE;

  double threshold = 0.0;
  const int count = m - lead + 1;
  extremum_x_.Resize (std::max (count, 0));
  extremum_y_.Resize (std::max (count, 0));
  for (int i = 0; i < count; i++)
    {
      extremum_x_[i] = x (lead + i);
      extremum_y_[i] = y (lead + i);
    }
  int minimum = 0;
  int maximum = 0;
  if (FindExtrema (extremum_x_, extremum_y_, 2, extrema_, minimum, maximum)
      && x (m) > x (lead))
    {
      const double range = extrema_[maximum].y - extrema_[minimum].y;
      // Range 2 over a length of 100 gives 0.4, while range 5 would give 1.0 and is capped at 0.5.
      // Without extrema the threshold stays 0 and any change of slope sign is examined.
      threshold = std::min (20.0 * range / (x (m) - x (lead)), 0.5);
    }

  for (int j = lead + 1; j <= m - 1; j++)
    {
      if (!(std::fabs (s (j - 1)) > threshold && std::fabs (s (j)) > threshold
            && s (j - 1) * s (j) < 0.0))
        continue;
      if (x (j + 1) < x (j - 1) + 1.0)
        {
          drop_[j] = DROP_NARROW;
        }
      else if (x (j + 1) < x (j - 1) + 4.0)
        {
          const double level = y (j);
          const bool notch = s (j - 1) <= 0.0;
          double length = 0.0;
          // Measures how much of the earlier profile lies below a notch or above a peak; such a
          // vertex is no new extreme and goes. A stretch crossing the level counts in part: from 1
          // to 3 over 4.0 with level 2, it adds 2.0.
          for (int k = j - 2; k >= lead; k--)
            {
              const double ya = y (k);
              const double yb = y (k + 1);
              const double dx = x (k + 1) - x (k);
              if (notch && ya < level)
                length += yb >= level ? (level - ya) / (yb - ya) * dx : dx;
              else if (!notch && ya > level)
                length += yb <= level ? (ya - level) / (ya - yb) * dx : dx;
            }
          if (notch && length > 1.5)
            drop_[j] = DROP_NOTCH;
          else if (!notch && length > 2.0)
            drop_[j] = DROP_PEAK;
        }
    }

  if (m == last && lead + 3 < m)
    {
      for (int k = m; k > lead + 3; k--)
        {
          if (!(x (m) - x (k - 1) < 0.5 && std::fabs (s (k - 1)) > 1.0))
            break;
          drop_[k] = DROP_STEEP_END;
        }
    }

  int previous_kept = -1;
  for (int i = 0; i <= m; i++)
    {
      if (drop_[i] != DROP_NONE)
        continue;
      // The slope must span the gap left by dropped vertices. It is set before push_back, which
      // may move the storage p refers to.
      if (previous_kept >= 0 && i > previous_kept + 1)
        {
          LineVertex &p = out.back ();
          p.slope = (y (i) - p.level) / (x (i) - p.distance);
        }
      out.push_back (v[i]);
      previous_kept = i;
    }

  if (noise_end_found && m >= 1 && out.size () >= 2)
    {
      const double clip = noise_level + noise_margin - 0.1;
      const int a = m - 1;
      const int b = m;
      if (x (a) + 0.5 < x (b) && y (b) != y (a))
        {
          // Vertex m is still the back of out, as only a profile kept to its full length can lose
          // its end. The end moves to the crossing with clip: from -1 at 20 to -3 at 24 with clip
          // -2, it lands at 22.
          const double xl = x (a) + (clip - y (a)) / (y (b) - y (a)) * (x (b) - x (a));
          LineVertex &before = out[out.size () - 2];
          if (xl >= x (a) && xl <= x (b) && xl > before.distance)
            {
              LineVertex &end = out.back ();
              end.distance = xl;
              end.level = clip;
              end.slope = 0.0;
              before.slope = (clip - before.level) / (xl - before.distance);
            }
        }
    }
}
