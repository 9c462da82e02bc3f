#ifndef NAUVIX_AHRS_H
#define NAUVIX_AHRS_H

#include <glib-object.h>

#include "nauvix-math-export.h"

G_BEGIN_DECLS

/* Attitude from an inertial sensor's gyroscope and accelerometer,
 * sampled at a fixed rate (complementary filter on a quaternion: the
 * gyroscope turns the attitude, the direction of gravity corrects roll
 * and pitch; nothing corrects yaw, which is the integrated turn from
 * where the filter started).  Axes: a right-handed body frame in which
 * the accelerometer reads +1 g along z at rest and level (x forward, y to
 * port, z up); a positive rate about an axis turns positively about it.
 * The first sample with an acceleration sets roll and pitch from gravity
 * at once.  One thread at a time may use an object. */

#define NAUVIX_TYPE_AHRS (nauvix_ahrs_get_type ())
NAUVIX_MATH_EXPORT
G_DECLARE_FINAL_TYPE (NauvixAhrs, nauvix_ahrs, NAUVIX, AHRS, GObject)

/* A new filter for samples arriving rate times a second (caller owns it);
 * NULL, with a warning, for a rate that is not finite and positive. */
NAUVIX_MATH_EXPORT
NauvixAhrs *nauvix_ahrs_mahony_new (gdouble     rate);

/* One sample: rates in rad/s, accelerations in any unit (only their
 * direction counts; all 0 leaves roll and pitch to the gyroscope).  FALSE,
 * the attitude unchanged, for a value that is not finite. */
NAUVIX_MATH_EXPORT
gboolean    nauvix_ahrs_update_imu (NauvixAhrs *ahrs,
                                    gfloat      gx,
                                    gfloat      gy,
                                    gfloat      gz,
                                    gfloat      ax,
                                    gfloat      ay,
                                    gfloat      az);

/* The attitude as Euler angles in radians, turned in the order yaw (about
 * z, -pi ... pi), pitch (about y, -pi/2 ... pi/2), roll (about x,
 * -pi ... pi); each pointer may be NULL.  TRUE. */
NAUVIX_MATH_EXPORT
gboolean    nauvix_ahrs_get_angles (NauvixAhrs *ahrs,
                                    gdouble    *yaw,
                                    gdouble    *roll,
                                    gdouble    *pitch);

G_END_DECLS

#endif /* NAUVIX_AHRS_H */
