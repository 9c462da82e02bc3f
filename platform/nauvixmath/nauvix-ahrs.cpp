#include "nauvix-ahrs.h"

#include <cmath>
#include <initializer_list>

/* Proportional gain (twice Kp) of the gravity correction: errors in roll
 * and pitch decay with a time constant of about 2 s, long enough to ride
 * out the accelerations of a moving platform. */
#define AHRS_TWO_KP 1.0

/* Used by one thread at a time: nothing here is locked. */
struct _NauvixAhrs
{
  GObject parent_instance;

  gdouble  period;  /* s between samples */
  gboolean started; /* the attitude has been set from gravity */
  gdouble  q[4];    /* attitude quaternion w, x, y, z, of norm 1 */
};

G_DEFINE_FINAL_TYPE (NauvixAhrs, nauvix_ahrs, G_TYPE_OBJECT)

static void
nauvix_ahrs_class_init (NauvixAhrsClass *klass)
{
  (void) klass;
}

static void
nauvix_ahrs_init (NauvixAhrs *self)
{
  self->q[0] = 1.0;
}

NauvixAhrs *
nauvix_ahrs_mahony_new (gdouble rate)
{
  if (!(std::isfinite (rate) && rate > 0.0))
    {
      g_warning ("NauvixAhrs: invalid sample rate %g", rate);
      return NULL;
    }
  NauvixAhrs *self = NAUVIX_AHRS (g_object_new (NAUVIX_TYPE_AHRS, NULL));
  self->period = 1.0 / rate;
  return self;
}

/* Sets roll and pitch from a direction of gravity (of norm 1), yaw 0. */
static void
ahrs_start (NauvixAhrs *self, gdouble ax, gdouble ay, gdouble az)
{
  gdouble roll = std::atan2 (ay, az);
  gdouble pitch = std::atan2 (-ax, std::hypot (ay, az));
  gdouble cr = std::cos (roll / 2), sr = std::sin (roll / 2);
  gdouble cp = std::cos (pitch / 2), sp = std::sin (pitch / 2);
  self->q[0] = cr * cp;
  self->q[1] = sr * cp;
  self->q[2] = cr * sp;
  self->q[3] = -sr * sp;
}

gboolean
nauvix_ahrs_update_imu (NauvixAhrs *ahrs,
                        gfloat      gx,
                        gfloat      gy,
                        gfloat      gz,
                        gfloat      ax,
                        gfloat      ay,
                        gfloat      az)
{
  g_return_val_if_fail (NAUVIX_IS_AHRS (ahrs), FALSE);

  for (gfloat v : { gx, gy, gz, ax, ay, az })
    if (!std::isfinite (v))
      return FALSE;

  gdouble wx = gx, wy = gy, wz = gz;
  gdouble norm = std::sqrt ((gdouble) ax * ax + (gdouble) ay * ay + (gdouble) az * az);
  gdouble *q = ahrs->q;
  if (norm > 0.0)
    {
      gdouble vx = ax / norm, vy = ay / norm, vz = az / norm;
      if (!ahrs->started)
        {
          ahrs_start (ahrs, vx, vy, vz);
          ahrs->started = TRUE;
        }

      /* Gravity as the attitude expects it (halved), and the turn from it
       * to the measured one. */
      gdouble hx = q[1] * q[3] - q[0] * q[2];
      gdouble hy = q[0] * q[1] + q[2] * q[3];
      gdouble hz = q[0] * q[0] - 0.5 + q[3] * q[3];
      wx += AHRS_TWO_KP * (vy * hz - vz * hy);
      wy += AHRS_TWO_KP * (vz * hx - vx * hz);
      wz += AHRS_TWO_KP * (vx * hy - vy * hx);
    }

  gdouble h = 0.5 * ahrs->period;
  wx *= h;
  wy *= h;
  wz *= h;
  gdouble q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  q[0] = q0 - q1 * wx - q2 * wy - q3 * wz;
  q[1] = q1 + q0 * wx + q2 * wz - q3 * wy;
  q[2] = q2 + q0 * wy - q1 * wz + q3 * wx;
  q[3] = q3 + q0 * wz + q1 * wy - q2 * wx;
  gdouble n = std::sqrt (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (int i = 0; i < 4; i++)
    q[i] /= n;
  return TRUE;
}

gboolean
nauvix_ahrs_get_angles (NauvixAhrs *ahrs,
                        gdouble    *yaw,
                        gdouble    *roll,
                        gdouble    *pitch)
{
  g_return_val_if_fail (NAUVIX_IS_AHRS (ahrs), FALSE);

  const gdouble *q = ahrs->q;
  if (yaw != NULL)
    *yaw = std::atan2 (2.0 * (q[0] * q[3] + q[1] * q[2]), 1.0 - 2.0 * (q[2] * q[2] + q[3] * q[3]));
  if (roll != NULL)
    *roll = std::atan2 (2.0 * (q[0] * q[1] + q[2] * q[3]), 1.0 - 2.0 * (q[1] * q[1] + q[2] * q[2]));
  if (pitch != NULL)
    *pitch = std::asin (CLAMP (2.0 * (q[0] * q[2] - q[3] * q[1]), -1.0, 1.0));
  return TRUE;
}
