#ifndef TVG_POOLED_ARRAY_H
#define TVG_POOLED_ARRAY_H

#include "block-pool.h"
#include "range-exception.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

/* One-dimensional array whose memory is a block of the process-wide block
 * pool.  The block is at least one class-0 block (64 bytes) and always of
 * the size class of count * sizeof (T) bytes, so that its capacity is the
 * next power of two and arrays of equal length reuse each other's blocks. */
template <typename T>
class CPooledArray
{
  static_assert (std::is_trivially_copyable<T>::value,
                 "pooled arrays hold plain values");

public:
  explicit CPooledArray (int count = 0)
    : data_ (Take (count)), count_ (std::max (count, 0))
  {
    Zero ();
  }

  CPooledArray (const CPooledArray &other)
    : data_ (Take (other.count_)), count_ (other.count_)
  {
    Copy (other.data_, count_);
  }

  CPooledArray &
  operator= (const CPooledArray &other)
  {
    if (&other == this)
      return *this;
    if (CBlockPool::SizeClass (Bytes (count_)) != CBlockPool::SizeClass (Bytes (other.count_)))
      {
        Give (data_, count_);
        data_ = Take (other.count_);
      }
    count_ = other.count_;
    Copy (other.data_, count_);
    return *this;
  }

  ~CPooledArray () { Give (data_, count_); }

  int      Size  () const { return count_; }
  bool     Empty () const { return count_ == 0; }
  T       *Data  ()       { return data_; }
  const T *Data  () const { return data_; }
  /* Elements the block holds. */
  int Capacity () const
  {
    return (int) (CBlockPool::ClassBytes (CBlockPool::SizeClass (Bytes (count_))) / sizeof (T));
  }

  T       &operator[] (int i)       { return data_[i]; }
  const T &operator[] (int i) const { return data_[i]; }

  /* Element i with the index clamped to the array: below 0 reads element 0,
   * at or beyond the end the last element.  An empty array reads element 0
   * of its block, which is 0 unless written through this accessor. */
  T       &At (int i)       { return data_[Clamp (i)]; }
  const T &At (int i) const { return data_[Clamp (i)]; }

  /* The last element; RangeException for an empty array. */
  T &
  Back ()
  {
    if (count_ == 0)
      throw RangeException ("Вектор пуст!");
    return data_[count_ - 1];
  }

  /* n elements, all 0; the block is kept when the count stays.  A pooled
   * block of the same size class is kept too: freeing it and taking one of
   * that class would hand the same block back from the head of its list. */
  void
  Resize (int n)
  {
    n = std::max (n, 0);
    if (n != count_)
      {
        const int c = CBlockPool::SizeClass (Bytes (n));
        if (c >= CBlockPool::kClassCount || c != CBlockPool::SizeClass (Bytes (count_)))
          {
            Give (data_, count_);
            data_ = Take (n);
          }
        count_ = n;
      }
    Zero ();
  }

  /* n elements keeping the first min(count, n); new ones are 0. */
  void
  ResizeKeep (int n)
  {
    n = std::max (n, 0);
    if (n == count_)
      return;
    T *block = Take (n);
    int kept = std::min (count_, n);
    if (kept > 0)
      std::memcpy (block, data_, Bytes (kept));
    Give (data_, count_);
    data_ = block;
    count_ = n;
    if (n > kept)
      std::memset (data_ + kept, 0, Bytes (n - kept));
  }

  /* No elements, a fresh class-0 block. */
  void
  Clear ()
  {
    Give (data_, count_);
    count_ = 0;
    data_ = Take (0);
    Zero ();
  }

  void
  PushBack (const T &x)
  {
    if ((count_ == 0 || (count_ & (count_ - 1)) == 0)
        && Bytes (count_ + 1) > CBlockPool::kClassZeroBytes)
      {
        T *block = Take (count_ + 1);
        std::memcpy (block, data_, Bytes (count_));
        Give (data_, count_);
        data_ = block;
      }
    data_[count_++] = x;
  }

private:
  static size_t Bytes (int count) { return (size_t) std::max (count, 0) * sizeof (T); }

  static T *
  Take (int count)
  {
    return static_cast<T *> (CBlockPool::Instance ().Allocate (Bytes (count)));
  }

  static void
  Give (T *block, int count)
  {
    CBlockPool::Instance ().Free (block, Bytes (count));
  }

  int
  Clamp (int i) const
  {
    if (i >= count_)
      i = count_ - 1;
    return i < 0 ? 0 : i;
  }

  /* All elements 0; an empty array keeps a 0 in element 0 for At. */
  void
  Zero ()
  {
    std::memset (data_, 0, Bytes (std::max (count_, 1)));
  }

  void
  Copy (const T *from, int count)
  {
    if (count > 0)
      std::memcpy (data_, from, Bytes (count));
    else
      Zero ();
  }

  T  *data_;
  int count_;
};

#endif /* TVG_POOLED_ARRAY_H */
