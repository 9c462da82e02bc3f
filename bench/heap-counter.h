#ifndef BENCH_HEAP_COUNTER_H
#define BENCH_HEAP_COUNTER_H

/* Counts every heap allocation of a benchmark program, whatever asks for
 * it: the program's own malloc, calloc, realloc, reallocarray,
 * posix_memalign, aligned_alloc, memalign, valloc and pvalloc take the place
 * of the C library's for the whole process (libstdc++'s operator new and
 * GLib's g_malloc call them; g_slice does too when G_SLICE=always-malloc,
 * which HeapCounterSliceSeen () checks) and hand the work on to the C
 * library's own entry points.  free is the C library's.
 *
 * Include it in exactly one file of a program, and not together with
 * allocation-counter.h.  HeapAllocations () counts every thread's
 * allocations so far.  With BENCH_HEAP_TRACE=N in the environment,
 * HeapTrace (true) makes the next N allocations (any thread) write their
 * backtrace to stderr, until HeapTrace (false); resolve the addresses with
 * addr2line or gdb. */

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <execinfo.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc (size_t size);
void *__libc_calloc (size_t count, size_t size);
void *__libc_realloc (void *block, size_t size);
void *__libc_memalign (size_t alignment, size_t size);
void *__libc_valloc (size_t size);
void *__libc_pvalloc (size_t size);
}

namespace heap_counter_detail {

/* Plain globals (no constructors): the allocator runs before main. */
inline std::atomic<long> allocations (0);
inline std::atomic<long> trace_left (0);
inline std::atomic<bool> tracing (false);
inline thread_local bool in_trace = false;

inline void
trace ()
{
  if (in_trace || !tracing.load (std::memory_order_relaxed))
    return;
  if (trace_left.fetch_sub (1, std::memory_order_relaxed) <= 0)
    return;
  in_trace = true;
  void *frames[32];
  int n = backtrace (frames, 32);
  static const char line[] = "-- allocation --\n";
  ssize_t w = write (2, line, sizeof line - 1);
  (void) w;
  backtrace_symbols_fd (frames, n, 2);
  in_trace = false;
}

inline void
note ()
{
  allocations.fetch_add (1, std::memory_order_relaxed);
  trace ();
}

} // namespace heap_counter_detail

inline long
HeapAllocations ()
{
  return heap_counter_detail::allocations.load (std::memory_order_relaxed);
}

inline void
HeapTrace (bool on)
{
  using namespace heap_counter_detail;
  if (on)
    {
      const char *n = getenv ("BENCH_HEAP_TRACE");
      if (n == nullptr || atol (n) <= 0)
        return;
      void *warm[1];
      in_trace = true;
      backtrace (warm, 1); /* loads the unwinder before the window */
      in_trace = false;
      trace_left.store (atol (n));
    }
  tracing.store (on);
}

/* TRUE when a g_slice block reaches the counter (G_SLICE=always-malloc was
 * in the environment before GLib's first slice). */
inline bool
HeapCounterSliceSeen ()
{
  long before = HeapAllocations ();
  gpointer block = g_slice_alloc (64);
  bool seen = HeapAllocations () != before;
  g_slice_free1 (64, block);
  return seen;
}

extern "C" {

void *
malloc (size_t size)
{
  heap_counter_detail::note ();
  return __libc_malloc (size);
}

void *
calloc (size_t count, size_t size)
{
  heap_counter_detail::note ();
  return __libc_calloc (count, size);
}

void *
realloc (void *block, size_t size)
{
  if (size != 0)
    heap_counter_detail::note ();
  return __libc_realloc (block, size);
}

void *
reallocarray (void *block, size_t count, size_t size)
{
  size_t total;
  if (__builtin_mul_overflow (count, size, &total))
    {
      errno = ENOMEM;
      return nullptr;
    }
  return realloc (block, total);
}

int
posix_memalign (void **block, size_t alignment, size_t size)
{
  if (alignment % sizeof (void *) != 0 || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  heap_counter_detail::note ();
  void *p = __libc_memalign (alignment, size);
  if (p == nullptr)
    return ENOMEM;
  *block = p;
  return 0;
}

void *
aligned_alloc (size_t alignment, size_t size)
{
  heap_counter_detail::note ();
  return __libc_memalign (alignment, size);
}

void *
memalign (size_t alignment, size_t size)
{
  heap_counter_detail::note ();
  return __libc_memalign (alignment, size);
}

void *
valloc (size_t size)
{
  heap_counter_detail::note ();
  return __libc_valloc (size);
}

void *
pvalloc (size_t size)
{
  heap_counter_detail::note ();
  return __libc_pvalloc (size);
}

} // extern "C"

#endif /* BENCH_HEAP_COUNTER_H */
