/*
 * Compares the buffer statistics with straightforward double precision sums over the same points,
 * then checks the phase difference against known angles. A table pairs each library function with
 * its naive counterpart, so one loop runs every pairing over every range, on complex and on real
 * data. Separate cases cover buffers without usable points and a small spread around a large mean.
 */
#include <gtest/gtest.h>

#include "nauvix-math-function.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

/* Naive statistics of one component over [lo, hi). */
struct Naive
{
  // Must hold at least one value before a statistic is asked for: the averages divide by its size,
  // and min and max dereference an iterator into it.
  std::vector<double> v;

  double mean () const { double s = 0; for (double x : v) s += x; return s / v.size (); }
  double square () const { double s = 0; for (double x : v) s += x * x; return s / v.size (); }
  double dev () const
  {
    double m = mean (), s = 0;
    for (double x : v) s += (x - m) * (x - m);
    return std::sqrt (s / v.size ());
  }
  double min () const { return *std::min_element (v.begin (), v.end ()); }
  double max () const { return *std::max_element (v.begin (), v.end ()); }
};

using Function = NauvixComplexFloat (*) (NauvixBuffer *, gint64, gint64);

// Ties a library function to the Naive member that gives its reference value; the name only labels
// failures.
struct Named
{
  const char *name;
  Function    function;
  double (Naive::*naive) () const;
};

const Named functions[] = {
  { "avr", nauvix_math_function_avr, &Naive::mean },
  { "avr_square", nauvix_math_function_avr_square, &Naive::square },
  { "avr_square_dev", nauvix_math_function_avr_square_dev, &Naive::dev },
  { "min", nauvix_math_function_min, &Naive::min },
  { "max", nauvix_math_function_max, &Naive::max },
};

} /* namespace */

TEST (MathFunction, StatisticsAgainstNaiveSums)
{
  const guint32 n = 10;
  std::vector<NauvixComplexFloat> c (n);
  std::vector<float> r (n);
  for (guint32 i = 0; i < n; i++)
    {
      c[i] = { (float) std::sin (i * 1.7) * 3.0f + 1.0f, (float) std::cos (i * 0.9) - 2.0f };
      // The real buffer repeats the real parts, so one reference value serves both buffers.
      r[i] = c[i].re;
    }
  NauvixBuffer *complex_buffer = nauvix_buffer_new ();
  NauvixBuffer *real_buffer = nauvix_buffer_new ();
  nauvix_buffer_set_complex_float (complex_buffer, c.data (), n);
  nauvix_buffer_set_float (real_buffer, r.data (), n);

  // from and end are what the function is given; lo and hi are the points it should really use,
  // written out by hand so that the clamping is not tested against itself. For example, -3 to 4
  // must use points 0 to 3.
  struct { gint64 from, end, lo, hi; } ranges[] = {
    { 0, 10, 0, 10 }, { 2, 5, 2, 5 }, { 9, 10, 9, 10 },
    { -3, 4, 0, 4 },                     /* from clamped to 0 */
    { 5, 100, 5, 10 },                   /* end clamped to the count */
    { G_MININT64, G_MAXINT64, 0, 10 },
    { 4, 4, 0, 0 }, { 6, 2, 0, 0 }, { 10, 12, 0, 0 }, { -5, 0, 0, 0 }, /* empty: 0 */
  };
  for (const auto &f : functions)
    for (const auto &g : ranges)
      {
        Naive re, im;
        for (gint64 i = g.lo; i < g.hi; i++)
          {
            re.v.push_back (c[i].re);
            im.v.push_back (c[i].im);
          }
        // An empty selection never reaches the naive code, which cannot handle it; the wanted
        // result is then 0 by definition.
        double want_re = re.v.empty () ? 0.0 : (re.*f.naive) ();
        double want_im = im.v.empty () ? 0.0 : (im.*f.naive) ();

        NauvixComplexFloat got = f.function (complex_buffer, g.from, g.end);
        EXPECT_NEAR (got.re, want_re, 1e-5) << f.name << " [" << g.from << ", " << g.end << ")";
        EXPECT_NEAR (got.im, want_im, 1e-5) << f.name << " [" << g.from << ", " << g.end << ")";
        got = f.function (real_buffer, g.from, g.end);
        EXPECT_NEAR (got.re, want_re, 1e-5) << f.name << " real [" << g.from << ", " << g.end << ")";
        // Exact, since a real buffer has no imaginary part that could bring in rounding.
        EXPECT_EQ (got.im, 0.0f) << f.name;
      }

  /* Buffers of other types, or empty ones, give 0. */
  NauvixBuffer *other = nauvix_buffer_new ();
  const guint32 words[3] = { 5, 6, 7 };
  // The first pass runs before any data is set, the second after the same buffer has been given
  // 24-bit ADC words.
  for (const auto &f : functions)
    {
      NauvixComplexFloat got = f.function (other, 0, 3);
      EXPECT_EQ (got.re, 0.0f);
      EXPECT_EQ (got.im, 0.0f);
    }
  nauvix_buffer_set (other, NAUVIX_DATA_TYPE_ADC_24BIT, words, sizeof words);
  for (const auto &f : functions)
    EXPECT_EQ (f.function (other, 0, 3).re, 0.0f) << f.name;

  g_object_unref (other);
  g_object_unref (complex_buffer);
  g_object_unref (real_buffer);
}

/* Large constant offsets: the deviation stays exact where a one-pass
 * formula (mean square minus squared mean) loses it. */
TEST (MathFunction, DeviationAroundLargeMean)
{
  std::vector<float> r;
  // Alternates 9999.5 and 10000.5, both exact as floats, so the mean is 10000 and each point lies
  // 0.5 away. The squares are near 1e8, where neighbouring floats are 8 apart, far more than the
  // variance of 0.25.
  for (int i = 0; i < 1000; i++)
    r.push_back (10000.0f + (i % 2 ? 0.5f : -0.5f));
  NauvixBuffer *buffer = nauvix_buffer_new ();
  nauvix_buffer_set_float (buffer, r.data (), (guint32) r.size ());
  EXPECT_NEAR (nauvix_math_function_avr_square_dev (buffer, 0, 1000).re, 0.5, 1e-6);
  g_object_unref (buffer);
}

// Wanted angles follow from a times conj (b): (1 + i)(1 + i) = 2i gives pi / 2. For opposite
// vectors the sign counts too, as -pi would miss the wanted pi by a whole turn.
TEST (MathFunction, PhaseDiff)
{
  struct { NauvixComplexFloat a, b; double want; } cases[] = {
    { { 0, 1 }, { 1, 0 }, G_PI / 2 },
    { { 1, 0 }, { 0, 1 }, -G_PI / 2 },
    { { -1, 0 }, { 1, 0 }, G_PI },
    { { 3, 3 }, { 0.5f, 0.5f }, 0.0 },             /* magnitudes do not matter */
    { { 0, -2 }, { -1, 0 }, G_PI / 2 },
    { { 1, 1 }, { 1, -1 }, G_PI / 2 },
    { { 0, 0 }, { 1, 1 }, 0.0 },
    { { 1, 1 }, { 0, 0 }, 0.0 },
  };
  for (const auto &c : cases)
    EXPECT_NEAR (nauvix_math_function_phase_diff (c.a, c.b), c.want, 1e-6)
      << c.a.re << "," << c.a.im << " vs " << c.b.re << "," << c.b.im;
}
