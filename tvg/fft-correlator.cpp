/*
 * Compresses a complex string by correlating it with a reference taken from the first samples of a
 * string. Correlate first lets Prepare fit the FFTW plans to the type and transform size, then
 * goes through forward transforms, a spectrum product and an inverse transform, or through a
 * direct double sum. In the FFT path the reference spectrum and its scale outlive the call, so a
 * later string can be matched against an earlier string's reference. The work buffers belong to
 * the object, so calls on one object must not overlap.
 */
#include "fft-correlator.h"

#include "process-values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

/* Transform size of a type for string length n and reference length m. */
int
TransformSizeOf (int type, int n, int m)
{
  if (type == 1)
    return 0;
  if (type == 3)
    return std::max (n, m);
  // A linear correlation has n + m - 1 lags; a shorter transform would wrap some of them onto
  // others.
  return n + m;
}

// Holds the shared planner lock for a scope, because FFTW's planner and plan destruction are not
// thread-safe. GMutex is not recursive, so MakePlans and ReleasePlans, which take it themselves,
// must not be called with it held.
class PlannerGuard
{
public:
  PlannerGuard () { g_mutex_lock (&PlannerLock ()); }
  ~PlannerGuard () { g_mutex_unlock (&PlannerLock ()); }
  PlannerGuard (const PlannerGuard &) = delete;
  PlannerGuard &operator= (const PlannerGuard &) = delete;
};

void
Empty (CPooledArray<double> &out_I, CPooledArray<double> &out_Q)
{
  out_I.Resize (0);
  out_Q.Resize (0);
}

double
ReferenceNorm (const CPooledArray<double> &I, const CPooledArray<double> &Q, int m)
{
  double norm = 0.0;
  for (int k = 0; k < m; k++)
    norm += std::hypot (I[k], Q[k]);
  return norm;
}

} // namespace

CFftCorrelator::CFftCorrelator ()
  : type_ (-1), size_ (0),
    reference_in_ (nullptr), reference_spectrum_ (nullptr), reference_plan_ (nullptr),
    string_in_ (nullptr), string_spectrum_ (nullptr), string_plan_ (nullptr),
    product_ (nullptr), result_ (nullptr), inverse_plan_ (nullptr),
    reference_pending_ (true), scale_ (1.0)
{
}

CFftCorrelator::~CFftCorrelator ()
{
  if (type_ >= 2)
    ReleasePlans ();
}

void
CFftCorrelator::Prepare (int type, int n, int m)
{
  /* A negative reference length counts as none, so that the transform is
   * never shorter than the string. */
  int size = TransformSizeOf (type, std::max (n, 0), std::max (m, 0));
  // Keeping the plans also keeps the stored reference spectrum, even if n and m changed but gave
  // the same size.
  if (type == type_ && size == size_)
    return;

  if (type_ >= 2)
    ReleasePlans ();
  type_ = type;
  size_ = size;
  if (type_ >= 2)
    MakePlans (size);
}

void
CFftCorrelator::MakePlans (int size)
{
  PlannerGuard guard;

  size_ = size;
  if (size > 0)
    {
      size_t bytes = sizeof (fftw_complex) * (size_t) size;
      reference_in_ = static_cast<fftw_complex *> (fftw_malloc (bytes));
      reference_spectrum_ = static_cast<fftw_complex *> (fftw_malloc (bytes));
      string_in_ = static_cast<fftw_complex *> (fftw_malloc (bytes));
      string_spectrum_ = static_cast<fftw_complex *> (fftw_malloc (bytes));
      product_ = static_cast<fftw_complex *> (fftw_malloc (bytes));
      result_ = static_cast<fftw_complex *> (fftw_malloc (bytes));
      // If a buffer is missing, the plans stay null, and CorrelateFft recognises this by
      // inverse_plan_.
      if (reference_in_ && reference_spectrum_ && string_in_ && string_spectrum_
          && product_ && result_)
        {
          reference_plan_ = fftw_plan_dft_1d (size, reference_in_, reference_spectrum_,
                                              FFTW_FORWARD, FFTW_ESTIMATE);
          string_plan_ = fftw_plan_dft_1d (size, string_in_, string_spectrum_,
                                           FFTW_FORWARD, FFTW_ESTIMATE);
          inverse_plan_ = fftw_plan_dft_1d (size, product_, result_,
                                            FFTW_BACKWARD, FFTW_ESTIMATE);
        }
    }
  scale_ = 1.0;
  // New buffers hold no reference spectrum, so the next FFT correlation must build one even when
  // refresh is false.
  reference_pending_ = true;
}

void
CFftCorrelator::ReleasePlans ()
{
  PlannerGuard guard;

  for (fftw_plan *plan : { &reference_plan_, &string_plan_, &inverse_plan_ })
    if (*plan != nullptr)
      {
        fftw_destroy_plan (*plan);
        *plan = nullptr;
      }
  for (fftw_complex **buffer : { &reference_in_, &reference_spectrum_, &string_in_,
                                 &string_spectrum_, &product_, &result_ })
    if (*buffer != nullptr)
      {
        fftw_free (*buffer);
        *buffer = nullptr;
      }
}

bool
CFftCorrelator::Correlate (int type, const CPooledArray<double> &I, const CPooledArray<double> &Q,
                           int m, bool refresh,
                           CPooledArray<double> &out_I, CPooledArray<double> &out_Q)
{
  int n = I.Size ();
  // Capping m at n - 1 makes the type 2 size 2n - 1 when m equals n: 100 and 100 give 199, while
  // 100 and 20 give 120.
  Prepare (type, n, std::min (m, n - 1));

  if (Q.Size () != n || m > n || n == 0)
    {
      Empty (out_I, out_Q);
      return false;
    }
  if (type == 2 || type == 3)
    return CorrelateFft (I, Q, std::max (m, 0), refresh, out_I, out_Q);
  CorrelateDirect (I, Q, std::max (m, 0), out_I, out_Q);
  return true;
}

bool
CFftCorrelator::CorrelateFft (const CPooledArray<double> &I, const CPooledArray<double> &Q,
                              int m, bool refresh,
                              CPooledArray<double> &out_I, CPooledArray<double> &out_Q)
{
  int n = I.Size ();
  int N = size_;
  if (inverse_plan_ == nullptr || N < n)
    {
      /* FFTW could not give buffers or plans: try again with the next string. */
      ReleasePlans ();
      // Type -1 differs from the type of the next FFT request, so Prepare cannot return early and
      // plans again.
      type_ = -1;
      size_ = 0;
      Empty (out_I, out_Q);
      return false;
    }

  for (int k = 0; k < n; k++)
    {
      string_in_[k][0] = I[k];
      string_in_[k][1] = Q[k];
    }
  // The buffer is reused, and one size can serve different string lengths: after n = 100, a string
  // of 90 would otherwise keep ten old samples in the padding.
  std::memset (string_in_ + n, 0, sizeof (fftw_complex) * (size_t) (N - n));

  {
    PlannerGuard guard;
    if (refresh || reference_pending_)
      {
        reference_pending_ = false;
        for (int k = 0; k < m; k++)
          {
            reference_in_[k][0] = I[k];
            reference_in_[k][1] = Q[k];
          }
        std::memset (reference_in_ + m, 0, sizeof (fftw_complex) * (size_t) (N - m));
        fftw_execute (reference_plan_);
        double norm = ReferenceNorm (I, Q, m);
        // This equals 1 / (N * norm): N undoes the unnormalised FFTW round trip, and norm is the
        // sum of the reference magnitudes. Four reference samples of magnitude 2 give 16 / 8 = 2
        // at lag 0, so a constant amplitude is preserved.
        scale_ = (1.0 / ((double) N * m)) * (m / norm);
      }
    fftw_execute (string_plan_);
  }

  for (int k = 0; k < N; k++)
    {
      double rr = reference_spectrum_[k][0], ri = reference_spectrum_[k][1];
      double sr = string_spectrum_[k][0], si = string_spectrum_[k][1];
      // Conjugate of the reference spectrum times the string spectrum, so an echo that starts at
      // sample j peaks at output j.
      product_[k][0] = rr * sr + ri * si;
      product_[k][1] = rr * si - ri * sr;
    }

  // Runs outside the lock, since fftw_execute is thread-safe for separate plans and buffers.
  fftw_execute (inverse_plan_);

  out_I.Resize (N);
  out_Q.Resize (N);
  for (int k = 0; k < N; k++)
    {
      out_I[k] = result_[k][0] * scale_;
      out_Q[k] = result_[k][1] * scale_;
    }
  return true;
}

void
CFftCorrelator::CorrelateDirect (const CPooledArray<double> &I, const CPooledArray<double> &Q,
                                 int m, CPooledArray<double> &out_I, CPooledArray<double> &out_Q)
{
  int n = I.Size ();
  // Full length of the sum: n = 5 and m = 3 give 7 outputs.
  int L = m - 1 + n;
  out_I.Resize (L);
  out_Q.Resize (L);
  double norm = ReferenceNorm (I, Q, m);

  for (int j = 0; j < L; j++)
    {
      double acc_re = 0.0, acc_im = 0.0;
      for (int k = 0; k < m; k++)
        {
          int i = j - k;
          if (i < 0)
            continue;
          // Indices past the end repeat the last string sample, whereas those before the start
          // were skipped and add nothing.
          i = std::min (i, n - 1);
          /* r[k] * conj (s (j - k)) */
          acc_re += I[k] * I[i] + Q[k] * Q[i];
          acc_im += Q[k] * I[i] - I[k] * Q[i];
        }
      out_I[j] = acc_re / norm;
      out_Q[j] = acc_im / norm;
    }
}
