/* Bottom detector: breakpoint refinement between the passes of the fit. */
#include "bottom-detector.h"

#include <cmath>

namespace {

// What the rebuild loop does with the stretch or vertex at an index. REMOVE_NEXT and REMOVED, like
// MOVE_NEXT and MOVED, are set as a pair on neighbouring vertices and must be undone together.
enum Action : int32_t
{
  ACTION_KEEP = 1,
  ACTION_SPLIT = 2,
  ACTION_REMOVE_NEXT = 3,
  ACTION_REMOVED = 4,
  ACTION_MOVE_NEXT = 5,
  ACTION_MOVED = 6,
};

constexpr int kMaxSplits = 3;
constexpr int kMaxRemovals = 2;
constexpr int kMaxRemovalsReused = 3;
constexpr double kDriftWeight = 1.0;
constexpr double kBendWeight = 2.0;

/* Squared error of the broken line (a, ya) - (p, h) - (b, yb) over the
 * window levels a .. b, with h fitted by least squares. */
double
BrokenLineError (const CPooledArray<double> &y, int a, double ya, int b, double yb, int p)
{
  // The weight climbs from 0 at a to 1 at p and falls back to 0 at b, so h is the weighted
  // residual over the summed squared weights. Both slopes divide by the distance to p, hence a < p
  // < b. Levels 0, 1, 2, 1, 0 with p in the middle give h = 3 / 1.5 = 2 and no error.
  double num = 0.0;
  double den = 0.0;
  for (int i = a; i <= p; i++)
    {
      const double w = static_cast<double> (i - a) / (p - a);
      num += (y.At (i) - ya * (1.0 - w)) * w;
      den += w * w;
    }
  for (int i = p + 1; i <= b; i++)
    {
      const double v = static_cast<double> (b - i) / (b - p);
      num += (y.At (i) - yb * (1.0 - v)) * v;
      den += v * v;
    }
  const double h = den > 0.0 ? num / den : 0.0;
  double error = 0.0;
  for (int i = a; i <= p; i++)
    {
      const double w = static_cast<double> (i - a) / (p - a);
      const double d = y.At (i) - (ya * (1.0 - w) + h * w);
      error += d * d;
    }
  for (int i = p + 1; i <= b; i++)
    {
      const double v = static_cast<double> (b - i) / (b - p);
      const double d = y.At (i) - (yb * (1.0 - v) + h * v);
      error += d * d;
    }
  return error;
}

} // namespace

// Searches for the sample between a and b where a single break fits best. position is a starting
// guess on entry, with values below 1 meaning none, and the answer on return. It is left as it was
// when no sample lies between a and b.
void
CBottomDetector::BestBreakPosition (const CPooledArray<double> &levels,
                                    int a, double level_a,
                                    int b, double level_b,
                                    int &position)
{
  if (b - a < 2)
    return;
  auto inside = [a, b] (int p) { return std::min (std::max (p, a + 1), b - 1); };

  double q = 4.0;
  int pos = position;
  if (pos < 1)
    {
      pos = (a + b) / 2;
      q = 2.0;
    }
  pos = inside (pos);
  int p[3];
  // A guess is probed a quarter of the way to each end, the plain middle half of the way. Between
  // 0 and 40, a guess of 20 tries 15, 20, 25; no guess tries 10, 20, 30.
  p[0] = inside (pos - static_cast<int> (std::trunc ((pos - a) / q)));
  p[1] = pos;
  p[2] = inside (pos + static_cast<int> (std::trunc ((b - pos) / q)));
  int lo = a;
  int hi = b;

  double e[3];
  int best = 1;
  for (int iteration = 0; iteration < 4; iteration++)
    {
      e[0] = BrokenLineError (levels, a, level_a, b, level_b, p[0]);
      if (iteration == 0)
        e[1] = BrokenLineError (levels, a, level_a, b, level_b, p[1]);
      e[2] = BrokenLineError (levels, a, level_a, b, level_b, p[2]);

      best = e[1] <= e[0] ? 1 : 0;
      if (e[2] < e[best])
        best = 2;
      double other;
      if (best == 0)
        other = std::min (e[1], e[2]);
      else if (best == 1)
        other = std::min (e[0], e[2]);
      else
        other = std::max (e[0], e[1]);
      // Leaving before the probes are moved keeps p[best] paired with the error that chose it.
      if (other < 1.05 * e[best] || iteration == 3)
        break;

      int left;
      int right;
      if (best == 0)
        {
          left = (p[0] - lo) / 2;
          right = p[1] - p[0];
          hi = p[1];
        }
      else if (best == 1)
        {
          left = (p[1] - p[0]) / 2;
          right = p[2] - p[1];
          lo = p[0];
          hi = p[2];
        }
      else
        {
          left = (p[2] - p[1]) / 2;
          right = hi - p[2];
          lo = p[1];
        }
      const int centre = p[best];
      const double centre_error = e[best];
      // The best probe becomes the centre and its error is carried over, so later rounds fit two
      // lines instead of three. If 10 wins among 10, 20, 30 with lo at 0, the next probes are 5,
      // 10, 15.
      p[0] = inside (centre - left);
      p[1] = centre;
      p[2] = inside (centre + right / 2);
      e[1] = centre_error;
      best = 1;
    }
  position = p[best];
}

// Marks the vertices of last with actions, then writes the new breakpoints to next. The two passes
// must be different objects and last needs at least one vertex. The first and final vertices are
// not moved or removed.
void
CBottomDetector::RefineBreakpoints (FitPass &last, FitPass &next, bool reused)
{
  LineProfile &v = last.vertices;
  const int nv = static_cast<int> (v.size ());
  for (LineVertex &vertex : v)
    {
      vertex.action = ACTION_KEEP;
      vertex.new_sample = 0;
    }

  CKeyOrder &drift = order_a_;
  CKeyOrder &misfit = order_b_;
  CKeyOrder &bend = order_c_;
  drift.Clear ();
  misfit.Clear ();
  bend.Clear ();
  for (int k = 0; k + 1 < nv; k++)
    {
      const int n = v[k + 1].sample - v[k].sample;
      const double dx = v[k + 1].distance - v[k].distance;
      // Drift and misfit keys are negated to put the worst stretches first. Bend keys are not, so
      // the joints that change the line least are the first to be removed.
      if (n > 3)
        drift.Add (-(std::fabs (v[k].extreme_cumulative) * kDriftWeight * dx / n), k);
      misfit.Add (-v[k].mean_residual, k);
    }
  for (int j = 0; j + 2 < nv; j++)
    bend.Add (std::fabs (v[j].slope - v[j + 1].slope) * kBendWeight
                  * (v[j + 2].distance - v[j].distance)
                + std::fabs (v[j].extreme_cumulative),
              j);

  // Fewer than four vertices give t = 0 and nothing is changed. Ten vertices allow three splits
  // and two removals, or three removals when reused.
  const int t = (nv - 1) / 3;
  const int k1 = std::min (t, kMaxSplits);
  const int k2 = std::min (t, reused ? kMaxRemovalsReused : kMaxRemovals);

  int marked = 0;
  for (int e = 0; e < drift.Count () && marked < k1; e++)
    {
      const int k = drift[e].value;
      if (v[k].action != ACTION_KEEP)
        continue;
      v[k].action = ACTION_SPLIT;
      const int m = v[k].extreme_sample;
      // The extreme serves as a guess only if more than 5 samples from both ends; 0 lets the
      // search start in the middle. In a stretch from 100 to 140, an extreme at 104 is refused and
      // one at 120 taken.
      v[k].new_sample = (m - v[k].sample > 5 && v[k + 1].sample - m > 5) ? m : 0;
      marked++;
    }

  marked = 0;
  for (int e = 0; e < misfit.Count () && marked < k1; e++)
    {
      const int k = misfit[e].value;
      if (v[k].action != ACTION_KEEP)
        continue;
      // A poor stretch is mended by moving its near vertex, or else its far one if that is not the
      // final vertex. The stretch on the other side must still be unmarked, so pairs do not
      // overlap.
      const int left = k > 0 && v[k - 1].action == ACTION_KEEP ? v[k].sample - v[k - 1].sample : 0;
      const int right = k < nv - 2 && v[k + 1].action == ACTION_KEEP
                          ? v[k + 1].sample - v[k].sample
                          : 0;
      if (left >= 1)
        {
          v[k - 1].action = ACTION_MOVE_NEXT;
          v[k].action = ACTION_MOVED;
        }
      else if (right >= 1)
        {
          v[k].action = ACTION_MOVE_NEXT;
          v[k + 1].action = ACTION_MOVED;
        }
      else
        {
          continue;
        }
      marked++;
    }

  marked = 0;
  for (int e = 0; e < bend.Count () && marked < k2; e++)
    {
      const int j = bend[e].value;
      if (v[j].action != ACTION_KEEP || v[j + 1].action != ACTION_KEEP)
        continue;
      v[j].action = ACTION_REMOVE_NEXT;
      v[j + 1].action = ACTION_REMOVED;
      marked++;
    }

  int splits = 0;
  int removals = 0;
  for (const LineVertex &vertex : v)
    {
      splits += vertex.action == ACTION_SPLIT;
      removals += vertex.action == ACTION_REMOVE_NEXT;
    }
  // Holds the change in vertex count to k1 - k2. If three splits and two removals were planned but
  // only one removal was marked, d is 1 and one split is undone, from the far end.
  int d = (nv + splits - removals) - (nv + k1 - k2);
  for (int i = nv - 1; d > 0 && i >= 1; i--)
    if (v[i].action == ACTION_SPLIT)
      {
        v[i].action = ACTION_KEEP;
        d--;
      }
  for (int i = nv - 2; d < 0 && i >= 1; i--)
    if (v[i].action == ACTION_REMOVE_NEXT)
      {
        v[i].action = ACTION_KEEP;
        v[i + 1].action = ACTION_KEEP;
        d++;
      }

  LineProfile &out = next.vertices;
  out.clear ();
  auto put = [&out] (int sample) {
    LineVertex vertex {};
    vertex.sample = sample;
    out.push_back (vertex);
  };
  // Vertices carry absolute samples while window_levels counts from window_start, so ws is taken
  // off before the search and added back after it.
  const int ws = window_start;
  int k = 0;
  while (k <= nv - 2)
    {
      switch (v[k].action)
        {
        case ACTION_SPLIT:
          {
            int position = v[k].new_sample > 0 ? v[k].new_sample - ws : 0;
            BestBreakPosition (window_levels, v[k].sample - ws, v[k].level,
                               v[k + 1].sample - ws, v[k + 1].level, position);
            int p = position + ws;
            if (p <= v[k].sample)
              p = v[k].sample + 1;
            if (p >= v[k + 1].sample)
              p = v[k + 1].sample - 1;
            put (v[k].sample);
            put (p);
            k++;
            break;
          }
        case ACTION_REMOVE_NEXT:
          put (v[k].sample);
          k += 2;
          break;
        case ACTION_MOVE_NEXT:
          {
            int position = v[k + 1].sample - ws;
            BestBreakPosition (window_levels, v[k].sample - ws, v[k].level,
                               v[k + 2].sample - ws, v[k + 2].level, position);
            put (v[k].sample);
            put (position + ws);
            // Skips the moved vertex, already written at its new place. Index k + 2 exists because
            // a pair is marked only where a further vertex follows.
            k += 2;
            break;
          }
        case ACTION_REMOVED:
        case ACTION_MOVED:
          k++;
          break;
        default:
          put (v[k].sample);
          k++;
          break;
        }
    }
  put (v[nv - 1].sample);

  const int first = out.front ().sample;
  breakpoints.Resize (static_cast<int> (out.size ()));
  for (size_t i = 0; i < out.size (); i++)
    {
      // Only sample and distance are filled in here; levels and slopes of the new vertices are
      // still zero.
      out[i].distance = window_distances.At (out[i].sample - first);
      // Breakpoints are stored as fractions of span, 0 at start_distance and 1 at start_distance +
      // span.
      breakpoints[static_cast<int> (i)] = (out[i].distance - start_distance) / span;
    }
}
