#ifndef TVG_PROCESS_VALUES_H
#define TVG_PROCESS_VALUES_H

#include <glib.h>

/* Values and locks shared by every handle of the process. */

/* Sound speed in m/s, 1500.0 until set.  Read and written atomically. */
double GetSoundSpeed ();
/* false (and the speed unchanged) for a value that is not finite and
 * positive. */
bool   SetSoundSpeed (double speed);

/* Hysteresis factor of the constant-level gain fit, 1.5 until set; written
 * by any handle, read by every gain channel, atomically. */
double GetHysteresisFactor ();
void   SetHysteresisFactor (double factor);

/* The lock around FFTW's planner and the forward transforms. */
GMutex &PlannerLock ();

#endif /* TVG_PROCESS_VALUES_H */
