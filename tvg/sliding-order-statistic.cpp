#include "sliding-order-statistic.h"

#include <algorithm>
#include <utility>

CSlidingOrderStatistic::CSlidingOrderStatistic ()
  : size_ (5), rank_ (2), fill_ (0), position_ (0), order_ (5), ring_ (5)
{
}

void
CSlidingOrderStatistic::Configure (int N, int k)
{
  size_ = std::max (N, 1);
  rank_ = std::min (std::max (k, 0), size_);
  fill_ = 0;
  position_ = 0;
  order_.Resize (size_);
  ring_.Resize (size_);
}

double
CSlidingOrderStatistic::Push (double value)
{
  int r;
  if (fill_ < size_)
    {
      position_ = fill_;
      order_[fill_] = fill_;
      fill_++;
      r = (int) ((double) rank_ / size_ * fill_ + 0.5);
    }
  else
    {
      position_ = (position_ + 1) % size_;
      r = rank_;
    }
  ring_[position_] = value;

  int j = 0;
  for (int i = 0; i < fill_; i++)
    if (order_[i] == position_)
      {
        j = i;
        break;
      }

  while (j > 0 && ring_[order_[j - 1]] > ring_[order_[j]])
    {
      std::swap (order_[j - 1], order_[j]);
      j--;
    }
  while (j + 1 < fill_ && ring_[order_[j]] > ring_[order_[j + 1]])
    {
      std::swap (order_[j], order_[j + 1]);
      j++;
    }

  /* Only filled entries: a rank beyond the fill reads the largest value. */
  return ring_[order_[std::min (r, fill_ - 1)]];
}
