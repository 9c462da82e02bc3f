#ifndef NAUVIX_FFTW_PLANS_PRIVATE_H
#define NAUVIX_FFTW_PLANS_PRIVATE_H

/* Single-precision transform plans shared by the whole library.  The
 * transform planner is not thread-safe, so every plan is made under one
 * process-wide lock and kept until the process ends; executing a plan on
 * other arrays (fftwf_execute_dft, fftwf_execute_dft_r2c) is thread-safe.
 * Plans are out-of-place and made for arrays from fftwf_malloc: execute
 * them only on such arrays, input and output distinct. */

#include <fftw3.h>
#include <glib.h>

namespace nauvix_math {

enum class PlanKind
{
  complex_forward,  /* n complex -> n complex */
  complex_backward, /* n complex -> n complex, unnormalised */
  real_forward,     /* n floats  -> n / 2 + 1 complex */
};

/* Flags of every plan (the benchmarks compare with bare plans of the same
 * flags). */
constexpr unsigned plan_flags = FFTW_ESTIMATE;

/* Largest transform size the library makes plans for. */
constexpr guint32 max_transform_size = 1u << 24;

/* The shared plan of a kind and size (a power of two up to
 * max_transform_size, or any size from 1); never NULL for those. */
fftwf_plan plan_get (PlanKind kind, guint32 n);

/* Smallest power of two at least n; 0 for 0 or above max_transform_size. */
guint32 power_of_two_size (guint64 n);

/* An fftwf_malloc'ed array of n elements that only grows. */
template <typename T>
class AlignedArray
{
public:
  AlignedArray () = default;
  ~AlignedArray () { fftwf_free (data_); }
  AlignedArray (const AlignedArray &) = delete;
  AlignedArray &operator= (const AlignedArray &) = delete;

  /* Makes room for n elements (contents are lost when it grows). */
  T *
  reserve (gsize n)
  {
    if (n > capacity_)
      {
        fftwf_free (data_);
        data_ = static_cast<T *> (fftwf_malloc (sizeof (T) * n));
        if (data_ == nullptr)
          g_error ("nauvixmath: out of memory for %" G_GSIZE_FORMAT " points", n);
        capacity_ = n;
      }
    return data_;
  }

  T *get () const { return data_; }

private:
  T    *data_ = nullptr;
  gsize capacity_ = 0;
};

} /* namespace nauvix_math */

#endif /* NAUVIX_FFTW_PLANS_PRIVATE_H */
