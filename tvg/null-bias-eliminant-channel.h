#ifndef TVG_NULL_BIAS_ELIMINANT_CHANNEL_H
#define TVG_NULL_BIAS_ELIMINANT_CHANNEL_H

#include "nauvix-varu-records.h"

#include <vector>

/* Zero-bias estimator of the I/Q words of a string: the mean of I and Q over
 * the pairs of the last three quarters of the string that are not near the
 * converter's limits, smoothed from string to string.  The first string's
 * means are taken as they are; the weight of history then grows as 1/2,
 * 2/3, 3/4, ... up to 0.99, and a new key or signal code brings it back to
 * at most 10/11. */
class CNullBiasEliminantChannel
{
public:
  CNullBiasEliminantChannel ();
  virtual ~CNullBiasEliminantChannel ();

  /* Writes the smoothed zero levels of I and Q; a string without a complete
   * I/Q pair leaves the outputs and the estimator as they were. */
  void EstimateZeroLevels (int key, const StringInfo &info, const std::vector<guint16> &words,
                           double &zero_i, double &zero_q);

private:
  int     key_;
  double  smoothed_i_;
  double  smoothed_q_;
  double  mean_i_;
  double  mean_q_;
  double  window_fraction_;
  int     last_index_;
  int     window_start_;
  int     counter_;
  guint16 last_signal_code_;
  /* Word count for which last index and window start were made (-1: none). */
  int     cached_words_;
};

#endif /* TVG_NULL_BIAS_ELIMINANT_CHANNEL_H */
