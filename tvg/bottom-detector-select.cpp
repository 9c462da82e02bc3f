/* Bottom detector: the bottom chosen among scored candidates on the
 * simplified profile. */
#include "bottom-detector.h"

#include <cmath>
#include <limits>

namespace {

// The costly search for a lead runs for at most three peaks with three splits each.
constexpr int kPeaks = 3;
constexpr int kSplitsPerPeak = 3;

void
EmptyModel (SegmentModel &model)
{
  // Both indices at 0 mark a model without a stretch; SelectBottom tests for this to tell that a
  // split has no tail.
  model.i0 = 0;
  model.i1 = 0;
  model.c0 = model.c1 = model.c2 = 0.0;
  model.length = 0.0;
  model.start = 0.0;
  model.misfit_weight = 1.0;
  model.areas.Resize (1);
  model.score = 0.0;
  model.kind = SEGMENT_MODEL_PARABOLA;
}

void
LeadChord (SegmentModel &lead, const LineProfile &p, int u, int v, double score)
{
  lead.i0 = u;
  lead.i1 = v;
  // The line through both vertices, as c0 + c1 * distance. Points (2, 3) and (6, 5) give c1 = 0.5
  // and c0 = 2. The distances must differ.
  lead.c1 = (p[v].level - p[u].level) / (p[v].distance - p[u].distance);
  lead.c0 = p[u].level - p[u].distance * lead.c1;
  lead.c2 = 0.0;
  lead.length = p[v].distance - p[u].distance;
  lead.start = p[u].distance;
  lead.misfit_weight = 1.0;
  lead.areas.Resize (3);
  lead.kind = SEGMENT_MODEL_PARABOLA;
  lead.score = score;
}

/* A key that is not a number sorts last. */
double
NumberOrLast (double key)
{
  return std::isnan (key) ? std::numeric_limits<double>::infinity () : key;
}

// Sequence numbers differ within a split, so no two leads tie and the selection is repeatable.
// Keys must have passed through NumberOrLast, since a NaN would break the ordering.
bool
LeadBefore (const CBottomDetector::LeadKey &a, const CBottomDetector::LeadKey &b)
{
  if (a.key != b.key)
    return a.key < b.key;
  if (a.chord != b.chord)
    return a.chord < b.chord;
  return a.sequence < b.sequence;
}

/* Puts lead among the count lowest of best, in order; answers the new count. */
int
KeepLowest (CBottomDetector::LeadKey *best, int count, const CBottomDetector::LeadKey &lead)
{
  // i is the free slot, or one past the end when the list is full; then the new lead must beat the
  // last one, which it replaces. In a full list of 1, 4, 6, a key of 3 leaves 1, 3, 4.
  int i = count < CBottomDetector::kLeadsPerSplit ? count++ : count;
  if (i == CBottomDetector::kLeadsPerSplit)
    {
      if (!LeadBefore (lead, best[i - 1]))
        return count;
      i--;
    }
  while (i > 0 && LeadBefore (lead, best[i - 1]))
    {
      best[i] = best[i - 1];
      i--;
    }
  best[i] = lead;
  return count;
}

} // namespace

// Fills the tables SelectBottom reads for one peak. chord_areas_ is a pk by pk table indexed u *
// pk + v, written only where u < v.
void
CBottomDetector::PeakAreas (int pk)
{
  const LineProfile &P = simplified;
  const double level = P[pk].level;
  chord_areas_.resize (static_cast<size_t> (pk) * pk);
  for (int u = 0; u < pk; u++)
    for (int v = u + 1; v < pk; v++)
      chord_areas_[u * pk + v] = ChordArea (u, v, P[v].level, P);

  /* The area under the peak level from v to the peak depends on v only. */
  peak_tail_.resize (static_cast<size_t> (pk));
  for (int w = 1; w < pk; w++)
    peak_tail_[w] = ChordArea (w, pk, level, P);
  lead_best_.assign (static_cast<size_t> (pk), 0.0);
  for (int v = 1; v + 2 < pk; v++)
    {
      double best = 0.0;
      // Tries each vertex w between v and the peak as a stop on the way and keeps the smallest
      // sum, so peak_tail_ has to be filled first. Entries outside this loop, such as v = 0, stay
      // 0.
      for (int w = v + 1; w <= pk - 1; w++)
        {
          const double area = ChordArea (v, w, level, P) + peak_tail_[w];
          if (w == v + 1 || area < best)
            best = area;
        }
      lead_best_[v] = best;
    }
}

// Splits the simplified profile into a lead before a peak, an echo from the peak and a tail after
// it, and keeps the best scored combination. If none is found, the previous result stays as it
// was.
void
CBottomDetector::SelectBottom (double time, const LineProfile &vertices)
{
  if (vertices.size () < 2)
    return;
  MeanResidualDeviation (vertices);
  SimplifyProfile (vertices, simplified);
  const LineProfile &P = simplified;
  if (P.size () < 2)
    return;
  const int n = static_cast<int> (P.size ()) - 1;
  auto x = [&P] (int i) { return P[i].distance; };
  auto y = [&P] (int i) { return P[i].level; };

  /* Peaks, highest first; the first one at its leading edge. */
  CKeyOrder &peaks = order_a_;
  peaks.Clear ();
  bool first_peak = true;
  for (int i = 1; i <= n - 1; i++)
    {
      if (!(y (i) > y (i - 1) && y (i) > y (i + 1)))
        continue;
      if (first_peak)
        {
          first_peak = false;
          double lowest = y (i);
          for (int k = 1; k < i; k++)
            lowest = std::min (lowest, y (k));
          // The first peak moves back over vertices within 15% of its rise, the rise being capped
          // at 2.5. A peak at 3.0 over a lowest level of 1.0 moves back while the earlier level is
          // above 2.7.
          const double rise = std::min (y (i) - lowest, 2.5);
          int j = i;
          while (j > 0 && y (j - 1) > y (i) - 0.15 * rise)
            j--;
          peaks.Add (-y (j), j);
        }
      else
        {
          peaks.Add (-y (i), i);
        }
    }
  if (y (0) > y (1))
    peaks.Add (-y (0), 0);

  const double near = std::max (1.2 * vertices.front ().distance, x (0));
  const double f = vertices.back ().distance > x (n) ? 0.8 : 0.2;
  const bool recent = time > 0.0 && time < result_time + 1.0 && has_result;

  bool found = false;
  double best_key = 0.0;
  const int peak_count = std::min (kPeaks, peaks.Count ());
  for (int e = 0; e < peak_count; e++)
    {
      const int pk = peaks[e].value;
      if (pk + 2 > n)
        continue;

      int lo = pk + 2;
      int hi = n;
      if (recent)
        {
          // After a recent result only splits near the previous echo_end are tried, within an
          // eighth of the profile length but at least 5.0: 10.0 for a length of 80. The loops stop
          // before fewer than four splits remain.
          const double w = std::max (5.0, 0.125 * x (n));
          while (lo + 3 < n && x (lo + 1) < echo_end - w)
            lo++;
          while (lo + 3 < hi && x (hi - 1) > echo_end + w)
            hi--;
        }

      candidates_.clear ();
      CKeyOrder &splits = order_b_;
      splits.Clear ();
      for (int j = lo; j <= hi; j++)
        {
          candidates_.emplace_back ();
          // This reference lasts only until the next emplace_back, which is why splits stores
          // indices into candidates_.
          BottomCandidate &c = candidates_.back ();
          SegmentModel &echo = c.echo;
          echo.i0 = pk;
          echo.i1 = j;
          echo.kind = SEGMENT_MODEL_PARABOLA;
          echo.misfit_weight = 1.0;
          echo.start = x (pk);
          echo.length = x (j) - x (pk);
          FitEchoModel (echo, P);
          ModelMisfitAreas (echo, P);
          ModelScore (echo, kEchoWeight * residual_scale);
          // An echo ending above its peak loses score by rise times length: 0.5 over 10.0 costs 5
          // times the penalty.
          if (y (pk) < y (j))
            echo.score -= (y (j) - y (pk)) * kEchoRisePenalty * (x (j) - x (pk));

          if (j < n)
            {
              c.tail.misfit_weight = noise_end_found ? 0.4 : 1.0;
              FitTailModel (c.tail, kTailWeight * residual_scale, j, n, P);
            }
          else
            {
              EmptyModel (c.tail);
            }
          splits.Add (-(echo.score + c.tail.score), static_cast<int> (candidates_.size ()) - 1);
        }

      /* Chord areas and the best area under the peak level depend on the
       * peak only: worked out once for all its splits. */
      bool peak_areas = false;
      double penalty = 0.0;
      const int split_count = std::min (kSplitsPerPeak, splits.Count ());
      for (int sp = 0; sp < split_count; sp++)
        {
          BottomCandidate &c = candidates_[splits[sp].value];
          const int j = c.echo.i1;
          const int t = c.tail.i1 == 0 && c.tail.i0 == 0 ? 0 : n;
          // Blends the slopes from the peak to t and to the split; with f = 0.2 the first counts
          // 0.8. With pk and t both 0 this is 0 / 0, but expected is not read for pk up to 1.
          const double expected = (1.0 - f) * (y (t) - y (pk)) / (x (t) - x (pk))
                                  + f * (y (j) - y (pk)) / (x (j) - x (pk));
          double d = x (pk) - near;
          // Written as a negation so that a NaN also becomes 0.7.
          if (!(d > 0.7))
            d = 0.7;
          d = std::min (d, 10.0);

          auto consider = [&] (const SegmentModel &lead) {
            const double key = -(c.echo.score + c.tail.score + lead.score);
            // The lowest key wins and a tie keeps the earlier combination. A NaN taken as the
            // first key gives way to any number.
            if (!found || key < best_key || (std::isnan (best_key) && !std::isnan (key)))
              {
                found = true;
                best_key = key;
                best_.echo = c.echo;
                best_.tail = c.tail;
                best_.lead = lead;
              }
          };

          // A chord needs two vertices before the peak. Without them a level lead at y (0) is
          // used, at a cost that grows with d.
          if (pk <= 1)
            {
              SegmentModel &lead = c.lead;
              EmptyModel (lead);
              lead.c0 = y (0);
              lead.start = x (0);
              lead.areas.Resize (3);
              lead.score = -d * kDefaultLeadWeight;
              consider (lead);
              continue;
            }

          if (!peak_areas)
            {
              PeakAreas (pk);
              penalty = LeadLevelPenalty (y (pk) - kPeakMargin, P, pk, kLeadLevelScale, near)
                        * kLeadLevelWeight;
              peak_areas = true;
            }

          /* The leads with the lowest keys: the chord's own key, then that
           * key with the area under the peak level, ties in chord order. */
          int lead_count = 0;
          int sequence = 0;
          for (int u = 0; u < pk; u++)
            for (int v = u + 1; v < pk; v++)
              {
                const double dx = x (v) - x (u);
                // Long chords gain and those whose slope departs from expected lose, by the square
                // of d. The gain is subtracted from the area below, so lower keys are better.
                double gain = dx * kLeadLengthWeight * residual_scale
                              - std::fabs (expected - (y (v) - y (u)) / dx)
                                  * kSlopeMismatchWeight * 0.5 * d * d;
                if (x (u) > near)
                  gain -= (x (u) - near) * kLeadDistancePenalty;
                if (y (v) + kPeakMargin > y (pk))
                  gain -= (y (v) + kPeakMargin - y (pk)) * kPeakClosenessPenalty * d;
                LeadKey lead;
                lead.chord = NumberOrLast (0.6 * chord_areas_[u * pk + v] - gain);
                lead.key = NumberOrLast (lead_best_[v] + penalty + lead.chord);
                lead.sequence = sequence++;
                // Packs both indices, which works because v < pk. With pk = 5, u = 1 and v = 3
                // give 8, read back as 8 / 5 = 1 and 8 % 5 = 3.
                lead.value = u * pk + v;
                lead_count = KeepLowest (best_leads_, lead_count, lead);
              }
          for (int l = 0; l < lead_count; l++)
            {
              const int u = best_leads_[l].value / pk;
              const int v = best_leads_[l].value % pk;
              LeadChord (c.lead, P, u, v, -best_leads_[l].key);
              consider (c.lead);
            }
        }
    }

  if (!found)
    return;
  // These values also steer the next call: echo_end, result_time and has_result narrow its splits,
  // and quality chooses how FindNoiseEnd looks for the noise end while noise_count is below 1.
  bottom_distance = best_.echo.start;
  echo_end = best_.echo.start + best_.echo.length;
  end_distance = best_.tail.i1 > best_.echo.i1 ? best_.tail.start + best_.tail.length : echo_end;
  quality = end_distance + 1.0 < vertices.back ().distance ? 1 : 0;
  result_time = time;
  has_result = true;
}
