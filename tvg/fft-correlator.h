#ifndef TVG_FFT_CORRELATOR_H
#define TVG_FFT_CORRELATOR_H

#include "pooled-array.h"

#include <fftw3.h>

/* Pulse compression of a complex string: correlation with a reference made
 * of the string's own first samples.  Type 2 is a linear correlation by FFT
 * (transform size n + m'), type 3 a circular one (size n), every other type
 * the direct sum.  Plans stay while the type and transform size stay. */
class CFftCorrelator
{
public:
  CFftCorrelator ();
  ~CFftCorrelator ();

  CFftCorrelator (const CFftCorrelator &) = delete;
  CFftCorrelator &operator= (const CFftCorrelator &) = delete;

  /* Makes the plans for type and string length n with reference length m'
   * unless type and transform size are the current ones. */
  void Prepare (int type, int n, int m);

  /* Correlates the string (I, Q) with the reference of its first m samples,
   * made again when `refresh` is true or no reference exists.  Mismatched
   * lengths, an empty string or m above the string length give empty
   * outputs and false. */
  bool Correlate (int type, const CPooledArray<double> &I, const CPooledArray<double> &Q,
                  int m, bool refresh,
                  CPooledArray<double> &out_I, CPooledArray<double> &out_Q);

  /* While true, a noise string cannot be correlated with a pulse. */
  bool ReferencePending () const { return reference_pending_; }

  int Type () const { return type_; }
  int TransformSize () const { return size_; }

private:
  void MakePlans (int size);
  void ReleasePlans ();
  bool CorrelateFft (const CPooledArray<double> &I, const CPooledArray<double> &Q,
                     int m, bool refresh,
                     CPooledArray<double> &out_I, CPooledArray<double> &out_Q);
  static void CorrelateDirect (const CPooledArray<double> &I, const CPooledArray<double> &Q,
                               int m, CPooledArray<double> &out_I, CPooledArray<double> &out_Q);

  int           type_;
  int           size_;
  fftw_complex *reference_in_;
  fftw_complex *reference_spectrum_;
  fftw_plan     reference_plan_;
  fftw_complex *string_in_;
  fftw_complex *string_spectrum_;
  fftw_plan     string_plan_;
  fftw_complex *product_;
  fftw_complex *result_;
  fftw_plan     inverse_plan_;
  bool          reference_pending_;
  double        scale_;
};

#endif /* TVG_FFT_CORRELATOR_H */
