/* Level profiles of synthetic strings as a receiver board makes them, for
 * the bottom tracker's tests and benchmark. */
#pragma once

#include "fft-correlator.h"
#include "pooled-array.h"
#include "sliding-order-statistic.h"
#include "synthetic-strings.h"

#include <algorithm>
#include <cmath>
#include <vector>

/* The level profile that a board makes of a string: words to receiver
 * samples with the known zero bias, circular correlation with the
 * string's own first samples (the transmitted pulse), the amplitude at the
 * receiver input (divided by the gain of its code) as a decimal logarithm,
 * and a running median of 11. */
class CBoardLevels
{
public:
  void
  Make (const synthetic::String &s, const synthetic::Scene &scene,
        const std::vector<float> &gains, int reference,
        CPooledArray<double> &distance, CPooledArray<double> &level)
  {
    Decode (s, scene, gains, distance);
    Correlate (reference, s.info.noise == 0);
    Level (level);
  }

  /* Words to receiver samples, their gains and the distance axis. */
  void
  Decode (const synthetic::String &s, const synthetic::Scene &scene,
          const std::vector<float> &gains, CPooledArray<double> &distance)
  {
    const int n = s.samples;
    distance.Resize (n);
    i_.Resize (n);
    q_.Resize (n);
    gain_.Resize (n);
    int code = s.info.start_code;
    for (int p = 0; p < n; p++)
      {
        const guint16 i_word = s.words[(size_t) (2 * p)];
        const guint16 q_word = s.words[(size_t) (2 * p + 1)];
        const int marker = i_word >> 14;
        if (p > 0)
          code += marker == 1 ? 1 : marker == 2 ? -1 : 0;
        gain_[p] = gains[(size_t) code];
        i_[p] = (i_word & 0x3FFF) - scene.bias_i;
        q_[p] = (q_word & 0x3FFF) - scene.bias_q;
        distance[p] = p / s.samples_per_metre;
      }
  }

  /* Pulse compression of the decoded string. */
  bool
  Correlate (int reference, bool refresh)
  {
    return correlator_.Correlate (3, i_, q_, reference, refresh, ci_, cq_);
  }

  void
  Level (CPooledArray<double> &level)
  {
    const int n = i_.Size ();
    level.Resize (n);
    a_.Resize (n);
    for (int p = 0; p < n; p++)
      {
        const double a = std::hypot (ci_.At (p), cq_.At (p)) / std::max (gain_[p], 2.0);
        a_[p] = std::log10 (std::max (a, 1e-12));
      }
    median_.Configure (11, 5);
    level[0] = median_.Push (a_.At (0));
    for (int j = 1; j <= 5 && j < n; j++)
      {
        median_.Push (a_.At (2 * j - 1));
        level[j] = median_.Push (a_.At (2 * j));
      }
    for (int j = 6; j < n; j++)
      level[j] = median_.Push (a_.At (j + 5));
  }

private:
  CFftCorrelator correlator_;
  CSlidingOrderStatistic median_;
  CPooledArray<double> i_, q_, gain_, ci_, cq_, a_;
};

inline double
StringTime (const StringInfo &info)
{
  return (((info.hours * 60.0 + info.minutes) * 60.0 + info.seconds) * 1000.0 + info.milliseconds)
         * 0.001;
}
