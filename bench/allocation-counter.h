#ifndef BENCH_ALLOCATION_COUNTER_H
#define BENCH_ALLOCATION_COUNTER_H

/* Counting replacements of the global operator new and delete for one
 * benchmark program: include it in exactly one file of the program and read
 * CountedNews () around the code measured (every thread's allocations), or
 * CountedNewsHere () for the calling thread's own. */

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long> &
CountedNewsCounter ()
{
  static std::atomic<long> count (0);
  return count;
}

inline long &
CountedNewsHereCounter ()
{
  static thread_local long count = 0;
  return count;
}

inline long
CountedNews ()
{
  return CountedNewsCounter ().load (std::memory_order_relaxed);
}

inline long
CountedNewsHere ()
{
  return CountedNewsHereCounter ();
}

/* g++ takes the malloc inside new and the free inside delete for a
 * mismatched pair. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *
operator new (size_t size)
{
  CountedNewsCounter ().fetch_add (1, std::memory_order_relaxed);
  CountedNewsHereCounter ()++;
  if (void *block = std::malloc (size != 0 ? size : 1))
    return block;
  throw std::bad_alloc ();
}

void
operator delete (void *block) noexcept
{
  std::free (block);
}

void
operator delete (void *block, size_t) noexcept
{
  std::free (block);
}

#endif /* BENCH_ALLOCATION_COUNTER_H */
