/*
 * Checks CFftCorrelator against sums computed term by term, for the FFT types 2 and 3 and the
 * direct types 1 and 0. FillString makes repeatable strings, CircularReference or an inline loop
 * computes the expected values, and RelativeError reduces the comparison to one number held below
 * 1e-12. The other tests cover refused input and how long a stored reference pulse lasts between
 * calls on one correlator.
 */
#include <gtest/gtest.h>

#include "fft-correlator.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

typedef std::complex<long double> Complex;

/* A string of n complex samples from a fixed linear congruential sequence. */
void
FillString (CPooledArray<double> &I, CPooledArray<double> &Q, int n, uint32_t seed)
{
  // The generator wraps modulo 2^32, so a seed gives the same string on every run. Dropping the
  // low 8 bits leaves 24, hence samples from -1000 up to but not including 1000.
  I.Resize (n);
  Q.Resize (n);
  uint32_t x = seed;
  for (int k = 0; k < n; k++)
    {
      x = x * 1664525u + 1013904223u;
      I[k] = (double) (x >> 8) / (1 << 24) * 2000.0 - 1000.0;
      x = x * 1664525u + 1013904223u;
      Q[k] = (double) (x >> 8) / (1 << 24) * 2000.0 - 1000.0;
    }
}

/* out[j] = (1 / norm) sum over k < m of conj (r[k]) s[(j + k) mod N], with
 * s zero-padded to N: the correlation of both FFT types, in long double. */
std::vector<Complex>
CircularReference (const CPooledArray<double> &rI, const CPooledArray<double> &rQ,
                   const CPooledArray<double> &I, const CPooledArray<double> &Q,
                   int m, int N)
{
  int n = I.Size ();
  // The divisor is the sum of the reference magnitudes, not their energy, so m must be at least 1
  // and the reference not all zero.
  long double norm = 0;
  for (int k = 0; k < m; k++)
    norm += std::hypot ((long double) rI[k], (long double) rQ[k]);
  std::vector<Complex> out (N);
  for (int j = 0; j < N; j++)
    {
      Complex acc = 0;
      for (int k = 0; k < m; k++)
        {
          // The index wraps at N, not n: with n = m = 64 and N = 127, j = 126 takes zero padding
          // for k = 0 and s[0] for k = 1, which is lag -1.
          int i = (j + k) % N;
          Complex s = i < n ? Complex (I[i], Q[i]) : Complex (0);
          acc += std::conj (Complex (rI[k], rQ[k])) * s;
        }
      out[j] = acc / norm;
    }
  return out;
}

/* Largest difference to the reference, relative to the largest magnitude. */
double
RelativeError (const std::vector<Complex> &expected,
               const CPooledArray<double> &I, const CPooledArray<double> &Q)
{
  long double scale = 0, worst = 0;
  for (size_t j = 0; j < expected.size (); j++)
    {
      // One scale for the whole output keeps values near zero from inflating the error.
      scale = std::max (scale, std::abs (expected[j]));
      worst = std::max (worst, std::abs (expected[j] - Complex (I[(int) j], Q[(int) j])));
    }
  return (double) (worst / scale);
}

} // namespace

TEST (FftCorrelator, MatchesTheDirectCircularCorrelation)
{
  // Type 3 expects a transform as long as the string, so late outputs wrap onto its start. The
  // type 2 lengths leave room for the pulse: 127 = 64 + 64 - 1 is just enough to keep positive and
  // negative lags apart.
  const struct { int type, n, m, N; } cases[] = {
    { 3, 1000, 40, 1000 }, { 3, 1024, 64, 1024 }, { 3, 997, 13, 997 },
    { 3, 50, 50, 50 },     { 3, 7, 1, 7 },
    { 2, 1000, 40, 1040 }, { 2, 64, 64, 127 },    { 2, 331, 17, 348 },
  };
  // One correlator serves all cases, so changes of length and type are exercised too.
  CFftCorrelator correlator;
  CPooledArray<double> I, Q, out_I, out_Q;
  uint32_t seed = 1;
  for (const auto &c : cases)
    {
      FillString (I, Q, c.n, seed++);
      ASSERT_TRUE (correlator.Correlate (c.type, I, Q, c.m, true, out_I, out_Q));
      EXPECT_EQ (correlator.TransformSize (), c.N);
      ASSERT_EQ (out_I.Size (), c.N);
      ASSERT_EQ (out_Q.Size (), c.N);
      EXPECT_LT (RelativeError (CircularReference (I, Q, I, Q, c.m, c.N), out_I, out_Q), 1e-12)
          << "type " << c.type << " n " << c.n << " m " << c.m;
    }
}

TEST (FftCorrelator, AllOnesGiveOneEverywhere)
{
  CFftCorrelator correlator;
  CPooledArray<double> I (1000), Q (1000), out_I, out_Q;
  for (int k = 0; k < 1000; k++)
    I[k] = 1.0;
  // Each output sums 40 products of 1 and divides by a norm of 40. The circular wrap keeps all 40
  // terms even at j = 999.
  ASSERT_TRUE (correlator.Correlate (3, I, Q, 40, true, out_I, out_Q));
  ASSERT_EQ (out_I.Size (), 1000);
  for (int j = 0; j < 1000; j++)
    {
      ASSERT_NEAR (out_I[j], 1.0, 1e-12) << j;
      ASSERT_NEAR (out_Q[j], 0.0, 1e-12) << j;
    }
}

TEST (FftCorrelator, RefusedStringsGiveEmptyOutputs)
{
  CFftCorrelator correlator;
  // The outputs start with 5 elements, so a size of 0 afterwards shows that the refusal emptied
  // them.
  CPooledArray<double> I, Q, out_I (5), out_Q (5);

  FillString (I, Q, 100, 7);
  EXPECT_FALSE (correlator.Correlate (3, I, Q, 101, true, out_I, out_Q));
  EXPECT_EQ (out_I.Size (), 0);
  EXPECT_EQ (out_Q.Size (), 0);

  Q.Resize (99);
  out_I.Resize (5);
  EXPECT_FALSE (correlator.Correlate (3, I, Q, 10, true, out_I, out_Q));
  EXPECT_EQ (out_I.Size (), 0);

  I.Resize (0);
  Q.Resize (0);
  EXPECT_FALSE (correlator.Correlate (3, I, Q, 10, true, out_I, out_Q));
  EXPECT_FALSE (correlator.Correlate (2, I, Q, 0, true, out_I, out_Q));
  // No string was accepted, so no transform length has been set.
  EXPECT_EQ (correlator.TransformSize (), 0);
  EXPECT_EQ (out_I.Size (), 0);
}

TEST (FftCorrelator, NoiseStringKeepsThePulseUntilTheLengthChanges)
{
  CFftCorrelator correlator;
  CPooledArray<double> pulse_I, pulse_Q, noise_I, noise_Q, out_I, out_Q;
  EXPECT_TRUE (correlator.ReferencePending ());

  FillString (pulse_I, pulse_Q, 512, 11);
  ASSERT_TRUE (correlator.Correlate (3, pulse_I, pulse_Q, 30, true, out_I, out_Q));
  EXPECT_FALSE (correlator.ReferencePending ());

  /* Same length and type: the plans and the pulse's reference stay. */
  FillString (noise_I, noise_Q, 512, 12);
  // With false, the string is correlated against the stored pulse instead of its own first 30
  // samples.
  ASSERT_TRUE (correlator.Correlate (3, noise_I, noise_Q, 30, false, out_I, out_Q));
  EXPECT_LT (RelativeError (CircularReference (pulse_I, pulse_Q, noise_I, noise_Q, 30, 512),
                            out_I, out_Q), 1e-12);

  /* Another length rebuilds the plans: the reference is made again. */
  FillString (noise_I, noise_Q, 600, 13);
  // Calling Prepare separately exposes the pending state before Correlate fills the reference
  // again.
  correlator.Prepare (3, 600, 30);
  EXPECT_TRUE (correlator.ReferencePending ());
  // A pending reference is taken from this string despite the false, so the expected values use
  // the noise as its own pulse.
  ASSERT_TRUE (correlator.Correlate (3, noise_I, noise_Q, 30, false, out_I, out_Q));
  EXPECT_LT (RelativeError (CircularReference (noise_I, noise_Q, noise_I, noise_Q, 30, 600),
                            out_I, out_Q), 1e-12);
}

TEST (FftCorrelator, DirectPathHoldsTheLastSampleBeyondTheString)
{
  const int n = 60, m = 9;
  CFftCorrelator correlator;
  CPooledArray<double> I, Q, out_I, out_Q;
  FillString (I, Q, n, 21);

  for (int type : { 1, 0 })
    {
      ASSERT_TRUE (correlator.Correlate (type, I, Q, m, true, out_I, out_Q));
      ASSERT_EQ (out_I.Size (), m - 1 + n);
      long double norm = 0;
      for (int k = 0; k < m; k++)
        norm += std::hypot ((long double) I[k], (long double) Q[k]);
      std::vector<Complex> expected (m - 1 + n);
      for (int j = 0; j < m - 1 + n; j++)
        {
          Complex acc = 0;
          for (int k = 0; k < m; k++)
            if (j - k >= 0)
              {
                // Past the end the last sample repeats: at j = 67, k = 0 to 7 are clamped to
                // sample 59 and k = 8 reaches it directly. Here the string is conjugated, not the
                // pulse as in CircularReference.
                int i = std::min (j - k, n - 1);
                acc += Complex (I[k], Q[k]) * std::conj (Complex (I[i], Q[i]));
              }
          expected[j] = acc / norm;
        }
      EXPECT_LT (RelativeError (expected, out_I, out_Q), 1e-12) << type;
    }
  // The direct types report 69 here, one more than the 68 output samples.
  EXPECT_EQ (correlator.TransformSize (), n + m);
}
