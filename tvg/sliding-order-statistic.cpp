#include "sliding-order-statistic.h"

#include <algorithm>

CSlidingOrderStatistic::CSlidingOrderStatistic ()
  : size_ (5), rank_ (2), fill_ (0), position_ (0), sorted_ (5), order_ (5), slot_ (5)
{
}

void
CSlidingOrderStatistic::Configure (int N, int k)
{
  size_ = std::max (N, 1);
  rank_ = std::min (std::max (k, 0), size_);
  fill_ = 0;
  position_ = 0;
  sorted_.Resize (size_);
  order_.Resize (size_);
  slot_.Resize (size_);
}

double
CSlidingOrderStatistic::Push (double value)
{
  int r, j;
  if (fill_ < size_)
    {
      /* The new ring position enters at the end of the order. */
      position_ = fill_;
      j = fill_;
      fill_++;
      r = (int) ((double) rank_ / size_ * fill_ + 0.5);
    }
  else
    {
      if (++position_ == size_)
        position_ = 0;
      j = slot_[position_];   /* the oldest value leaves, the new one takes its place */
      r = rank_;
    }

  /* One insertion step from the replaced place: the same moves, ties kept
   * in place, as swapping neighbours while they are out of order. */
  double *sorted = &sorted_[0];
  int *order = &order_[0];
  int *slot = &slot_[0];
  if (j > 0 && sorted[j - 1] > value)
    {
      do
        {
          sorted[j] = sorted[j - 1];
          order[j] = order[j - 1];
          slot[order[j]] = j;
          j--;
        }
      while (j > 0 && sorted[j - 1] > value);
    }
  else
    {
      while (j + 1 < fill_ && value > sorted[j + 1])
        {
          sorted[j] = sorted[j + 1];
          order[j] = order[j + 1];
          slot[order[j]] = j;
          j++;
        }
    }
  sorted[j] = value;
  order[j] = position_;
  slot[position_] = j;

  /* Only filled entries: a rank beyond the fill reads the largest value. */
  return sorted[std::min (r, fill_ - 1)];
}
