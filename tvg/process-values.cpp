/*
 * Holds the process-wide sound speed, hysteresis factor and planner mutex behind accessor
 * functions. The exported setter passes through FlatCall to SetSoundSpeed and warns when the value
 * is refused.
 */
#include "process-values.h"

#include "flat-boundary.h"
#include "nauvix-varu.h"

#include <atomic>
#include <cmath>

namespace {

std::atomic<double> sound_speed (1500.0);
std::atomic<double> hysteresis_factor (1.5);

/* Static storage: valid from load to unload without set-up. */
GMutex planner_lock;

} // namespace

double
GetSoundSpeed ()
{
  return sound_speed.load ();
}

bool
SetSoundSpeed (double speed)
{
  // NaN compares false with 0, so the finite test is what refuses it.
  if (!std::isfinite (speed) || speed <= 0.0)
    return false;
  sound_speed.store (speed);
  return true;
}

double
GetHysteresisFactor ()
{
  // Relaxed order makes the value itself atomic but orders no other memory around it.
  return hysteresis_factor.load (std::memory_order_relaxed);
}

void
SetHysteresisFactor (double factor)
{
  hysteresis_factor.store (factor, std::memory_order_relaxed);
}

GMutex &
PlannerLock ()
{
  return planner_lock;
}

void
nauvix_varu_set_sound_speed (gdouble speed)
{
  FlatCall (G_STRFUNC, [speed] {
    if (!SetSoundSpeed (speed))
      g_warning ("nauvix_varu_set_sound_speed: sound speed %g refused", speed);
  });
}
