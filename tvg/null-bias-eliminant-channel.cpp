#include "null-bias-eliminant-channel.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr double  kInitialZero = 8192.0;
constexpr int     kZero = 8192;
// Masked words run from 0 to 16383; a distance from 8192 strictly below 8100 accepts 93 to 16291.
constexpr int     kLimit = 8100;
constexpr guint16 kValueMask = 0x3FFF;
constexpr double  kMaxWeight = 0.99;
/* trunc (0.99 / (1 - 0.99) + 0.5) */
constexpr int     kMaxCounter = 99;
constexpr int     kRestartCounter = 10;

} // namespace

CNullBiasEliminantChannel::CNullBiasEliminantChannel ()
  : key_ (-1),
    smoothed_i_ (kInitialZero), smoothed_q_ (kInitialZero),
    mean_i_ (kInitialZero), mean_q_ (kInitialZero),
    window_fraction_ (0.75),
    last_index_ (0), window_start_ (0),
    counter_ (0),
    last_signal_code_ (0),
    cached_words_ (-1)
{
}

CNullBiasEliminantChannel::~CNullBiasEliminantChannel () = default;

void
CNullBiasEliminantChannel::EstimateZeroLevels (int key, const StringInfo &info,
                                               const std::vector<guint16> &words,
                                               double &zero_i, double &zero_q)
{
  const int n = (int) std::min (words.size (), (size_t) G_MAXINT32);
  /* Cached by word count: a first string of one word must not reuse the
   * last index 0 of construction, which would read before the words. */
  if (n != cached_words_)
    {
      cached_words_ = n;
      // Index of the last complete pair's Q word: 9 for 10 words, 7 for 9, -1 for one or none. For
      // 10 words the window starts at (int) 2.35 = 2, so the loop visits Q at 9, 7, 5 and 3.
      last_index_ = (n - 1) % 2 != 0 ? n - 1 : n - 2;
      if (last_index_ >= 0)
        {
          window_start_ = (int) ((1.0 - window_fraction_) * last_index_ + 0.1);
          if (window_start_ % 2 != 0)
            window_start_ -= 1;
        }
    }
  if (last_index_ < 0)
    return;

  double sum_i = 0.0, sum_q = 0.0;
  int count = 0;
  for (int j = last_index_; j >= window_start_; j -= 2)
    {
      const int i_value = words[(size_t) (j - 1)] & kValueMask;
      const int q_value = words[(size_t) j] & kValueMask;
      if (std::abs (i_value - kZero) < kLimit && std::abs (q_value - kZero) < kLimit)
        {
          sum_i += i_value - smoothed_i_;
          sum_q += q_value - smoothed_q_;
          count++;
        }
    }
  // Without a usable pair the previous means stay and are blended in again below.
  if (count > 0)
    {
      mean_i_ = smoothed_i_ + sum_i / count;
      mean_q_ = smoothed_q_ + sum_q / count;
    }

  if (key != key_ || info.signal_code != last_signal_code_)
    {
      key_ = key;
      last_signal_code_ = info.signal_code;
      counter_ = std::min (counter_, kRestartCounter);
    }

  const double w = std::min ((double) counter_ / (counter_ + 1), kMaxWeight);
  if (counter_ < kMaxCounter)
    counter_++;

  smoothed_i_ = (1.0 - w) * mean_i_ + w * smoothed_i_;
  smoothed_q_ = (1.0 - w) * mean_q_ + w * smoothed_q_;
  zero_i = smoothed_i_;
  zero_q = smoothed_q_;
}
