#include "nauvix-fftw-plans-private.h"

#include <map>
#include <utility>

namespace nauvix_math {

namespace {

/* The planner lock and the plans made under it.  Neither is ever freed:
 * plans stay valid for every object until the process ends. */
GMutex planner_lock;
std::map<std::pair<int, guint32>, fftwf_plan> *plans;

fftwf_plan
plan_make (PlanKind kind, guint32 n)
{
  /* The estimating planner does not touch the arrays; they only give the
   * plan its alignment and out-of-place layout. */
  fftwf_complex *out = fftwf_alloc_complex (n);
  fftwf_plan plan = nullptr;
  if (kind == PlanKind::real_forward)
    {
      float *in = fftwf_alloc_real (n);
      plan = fftwf_plan_dft_r2c_1d ((int) n, in, out, plan_flags);
      fftwf_free (in);
    }
  else
    {
      fftwf_complex *in = fftwf_alloc_complex (n);
      plan = fftwf_plan_dft_1d ((int) n, in, out,
                                kind == PlanKind::complex_forward ? FFTW_FORWARD : FFTW_BACKWARD,
                                plan_flags);
      fftwf_free (in);
    }
  fftwf_free (out);
  if (plan == nullptr)
    g_error ("nauvixmath: no transform plan for %u points", n);
  return plan;
}

} /* namespace */

fftwf_plan
plan_get (PlanKind kind, guint32 n)
{
  g_mutex_lock (&planner_lock);
  if (plans == nullptr)
    plans = new std::map<std::pair<int, guint32>, fftwf_plan> ();
  fftwf_plan &plan = (*plans)[{ static_cast<int> (kind), n }];
  if (plan == nullptr)
    plan = plan_make (kind, n);
  fftwf_plan result = plan;
  g_mutex_unlock (&planner_lock);
  return result;
}

guint32
power_of_two_size (guint64 n)
{
  if (n == 0 || n > max_transform_size)
    return 0;
  guint32 size = 1;
  while (size < n)
    size <<= 1;
  return size;
}

} /* namespace nauvix_math */
