/* Entries ordered by a numeric key, equal keys in insertion order (the order
 * of a multimap), with a bounded look at the first entries.  The storage is
 * kept between uses. */
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

class CKeyOrder
{
public:
  struct Entry
  {
    double key;
    int value;
    int sequence;
  };

  void Clear () { entries_.clear (); sorted_ = true; }

  /* A key that is not a number sorts last. */
  void Add (double key, int value)
  {
    if (std::isnan (key))
      key = std::numeric_limits<double>::infinity ();
    entries_.push_back ({key, value, static_cast<int> (entries_.size ())});
    sorted_ = false;
  }

  int Count () const { return static_cast<int> (entries_.size ()); }

  /* Entry i in key order. */
  const Entry &operator[] (int i)
  {
    Sort ();
    return entries_[i];
  }

  void Reserve (size_t n) { entries_.reserve (n); }

private:
  void Sort ()
  {
    if (sorted_)
      return;
    std::sort (entries_.begin (), entries_.end (), [] (const Entry &a, const Entry &b) {
      return a.key < b.key || (a.key == b.key && a.sequence < b.sequence);
    });
    sorted_ = true;
  }

  std::vector<Entry> entries_;
  bool sorted_ = true;
};
