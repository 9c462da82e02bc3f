#ifndef BENCH_BARE_FFT_H
#define BENCH_BARE_FFT_H

/* The reference of the TVG benchmarks: three bare FFTW transforms of size n
 * (two forward, one backward, the work a correlation cannot avoid) on their
 * own buffers. */

#include <fftw3.h>

#include <cstring>

class BareTransforms
{
public:
  explicit BareTransforms (int n)
  {
    for (fftw_complex *&b : buffers_)
      {
        b = static_cast<fftw_complex *> (fftw_malloc (sizeof (fftw_complex) * (size_t) n));
        std::memset (b, 0, sizeof (fftw_complex) * (size_t) n);
      }
    plans_[0] = fftw_plan_dft_1d (n, buffers_[0], buffers_[1], FFTW_FORWARD, FFTW_ESTIMATE);
    plans_[1] = fftw_plan_dft_1d (n, buffers_[2], buffers_[3], FFTW_FORWARD, FFTW_ESTIMATE);
    plans_[2] = fftw_plan_dft_1d (n, buffers_[4], buffers_[5], FFTW_BACKWARD, FFTW_ESTIMATE);
    for (int k = 0; k < n; k++)
      buffers_[0][k][0] = buffers_[2][k][1] = buffers_[4][k][0] = 1.0 / (1 + k);
  }

  ~BareTransforms ()
  {
    for (fftw_plan p : plans_)
      fftw_destroy_plan (p);
    for (fftw_complex *b : buffers_)
      fftw_free (b);
  }

  BareTransforms (const BareTransforms &) = delete;
  BareTransforms &operator= (const BareTransforms &) = delete;

  void
  Run ()
  {
    for (fftw_plan p : plans_)
      fftw_execute (p);
  }

private:
  fftw_complex *buffers_[6];
  fftw_plan     plans_[3];
};

#endif /* BENCH_BARE_FFT_H */
