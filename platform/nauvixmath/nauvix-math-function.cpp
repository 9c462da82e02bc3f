/*
 * Computes statistics over a range of a buffer's points, and the phase difference of two complex
 * samples. The public range functions differ only in the statistic they ask for: a shared helper
 * finds the buffer's floats, clips the range and runs the calculation once for real data, or
 * separately on the real and imaginary parts for complex data. An invalid buffer, another data
 * type or an empty range gives zeros.
 */
#include "nauvix-math-function.h"

#include <algorithm>
#include <cmath>

namespace {

enum class Statistic { mean, mean_square, deviation, minimum, maximum };

/* One component: values at data[0], data[stride], ... (n of them). */
float
component (const float *data, gsize stride, gsize n, Statistic what)
{
  // Needs n of at least 1: data[0] is read and n is a divisor. The caller returns early on an
  // empty range.
  switch (what)
    {
    case Statistic::minimum:
    case Statistic::maximum:
      {
        float best = data[0];
        for (gsize i = 1; i < n; i++)
          {
            float v = data[i * stride];
            // Comparisons with NaN are false, so a NaN further on is passed over, while one in the
            // first place stays as the result.
            best = what == Statistic::minimum ? std::min (best, v) : std::max (best, v);
          }
        return best;
      }
    case Statistic::mean_square:
      {
        gdouble sum = 0.0;
        for (gsize i = 0; i < n; i++)
          sum += (gdouble) data[i * stride] * data[i * stride];
        return (float) (sum / n);
      }
    case Statistic::mean:
    case Statistic::deviation:
      break;
    }

  gdouble sum = 0.0;
  for (gsize i = 0; i < n; i++)
    sum += data[i * stride];
  gdouble mean = sum / n;
  if (what == Statistic::mean)
    return (float) mean;
  // Second pass, around the finished mean, dividing by n and not n - 1: the values 1 and 3 give
  // mean 2 and deviation 1.
  gdouble squares = 0.0;
  for (gsize i = 0; i < n; i++)
    {
      gdouble d = data[i * stride] - mean;
      squares += d * d;
    }
  return (float) std::sqrt (squares / n);
}

NauvixComplexFloat
statistic (NauvixBuffer *buffer, gint64 from, gint64 end, Statistic what)
{
  NauvixComplexFloat result = { 0.0f, 0.0f };
  guint32 count = 0;
  const float *data = nullptr;
  gsize stride = 1;
  switch (nauvix_buffer_get_data_type (buffer))
    {
    case NAUVIX_DATA_TYPE_FLOAT:
      data = nauvix_buffer_get_float (buffer, &count);
      break;
    case NAUVIX_DATA_TYPE_COMPLEX_FLOAT:
      data = &nauvix_buffer_get_complex_float (buffer, &count)->re;
      // Real and imaginary parts alternate in memory, so each part is every second float.
      stride = 2;
      break;
    default:
      return result;
    }
  if (data == nullptr)
    return result;

  // The range is half-open and cut to the buffer: from -5 to 3 reads points 0, 1 and 2.
  gint64 lo = std::max<gint64> (from, 0);
  gint64 hi = std::min<gint64> (end, count);
  if (hi <= lo)
    return result;

  const float *first = data + (gsize) lo * stride;
  gsize n = (gsize) (hi - lo);
  // The parts are treated independently, so a minimum need not be an actual sample: (1, 5) and (2,
  // 3) give (1, 3).
  result.re = component (first, stride, n, what);
  if (stride == 2)
    result.im = component (first + 1, stride, n, what);
  return result;
}

} /* namespace */

NauvixComplexFloat
nauvix_math_function_avr (NauvixBuffer *buffer, gint64 from, gint64 end)
{
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NauvixComplexFloat ());
  return statistic (buffer, from, end, Statistic::mean);
}

NauvixComplexFloat
nauvix_math_function_avr_square (NauvixBuffer *buffer, gint64 from, gint64 end)
{
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NauvixComplexFloat ());
  return statistic (buffer, from, end, Statistic::mean_square);
}

// The result is the root of the mean squared deviation, in the samples' own unit, not the
// variance.
NauvixComplexFloat
nauvix_math_function_avr_square_dev (NauvixBuffer *buffer, gint64 from, gint64 end)
{
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NauvixComplexFloat ());
  return statistic (buffer, from, end, Statistic::deviation);
}

NauvixComplexFloat
nauvix_math_function_min (NauvixBuffer *buffer, gint64 from, gint64 end)
{
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NauvixComplexFloat ());
  return statistic (buffer, from, end, Statistic::minimum);
}

NauvixComplexFloat
nauvix_math_function_max (NauvixBuffer *buffer, gint64 from, gint64 end)
{
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NauvixComplexFloat ());
  return statistic (buffer, from, end, Statistic::maximum);
}

gfloat
nauvix_math_function_phase_diff (NauvixComplexFloat a, NauvixComplexFloat b)
{
  // a times the conjugate of b, whose angle is the phase of a minus that of b, already wrapped to
  // -pi ... pi: 170 and -170 degrees give -20, not 340.
  gdouble re = (gdouble) a.re * b.re + (gdouble) a.im * b.im;
  gdouble im = (gdouble) a.im * b.re - (gdouble) a.re * b.im;
  return (gfloat) std::atan2 (im, re);
}
