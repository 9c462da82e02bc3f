/*
 * Drives the attitude filter with synthetic gyroscope and accelerometer samples and compares the
 * angles it reports with the ones the samples were made from. The gravity helper turns an attitude
 * into the accelerometer reading that belongs to it, and the angles helper reads the result back
 * in radians. The cases cover rest, steady turns, recovery from a wrong tilt, and rejected input.
 * Sample counts matter, because the filter is created with a rate and each update stands for one
 * sample period.
 */
#include <gtest/gtest.h>

#include "log-capture.h"
#include "nauvix-ahrs.h"

#include <cmath>

namespace {

constexpr double deg = G_PI / 180.0;
constexpr double tolerance = 0.5 * deg;

/* What the accelerometer reads at rest with the attitude (roll, pitch). */
void
gravity (double roll, double pitch, float *a)
{
  // Unit gravity in units of g: a level sensor reads (0, 0, 1), and a pitch of 90 degrees puts -1
  // on the first axis.
  a[0] = (float) -std::sin (pitch);
  a[1] = (float) (std::sin (roll) * std::cos (pitch));
  a[2] = (float) (std::cos (roll) * std::cos (pitch));
}

struct Angles
{
  double yaw, roll, pitch;
};

Angles
angles (NauvixAhrs *ahrs)
{
  // Zeroed first, so a failed read reports through the expectation and still returns defined
  // values.
  Angles a {};
  EXPECT_TRUE (nauvix_ahrs_get_angles (ahrs, &a.yaw, &a.roll, &a.pitch));
  return a;
}

} /* namespace */

/* One second at 200 Hz of a sensor at rest: within 0.5 degree. */
TEST (Ahrs, StaticTilts)
{
  struct { double roll, pitch; } cases[] = {
    { 0, 0 }, { 10, 0 }, { 0, -15 }, { 20, 30 }, { -45, 10 }, { 150, -20 }, { -170, 5 }, { 5, 80 },
  };
  for (const auto &c : cases)
    {
      NauvixAhrs *ahrs = nauvix_ahrs_mahony_new (200.0);
      float a[3];
      gravity (c.roll * deg, c.pitch * deg, a);
      for (int i = 0; i < 200; i++)
        ASSERT_TRUE (nauvix_ahrs_update_imu (ahrs, 0, 0, 0, a[0], a[1], a[2]));
      Angles got = angles (ahrs);
      EXPECT_NEAR (got.roll, c.roll * deg, tolerance) << c.roll << "/" << c.pitch;
      EXPECT_NEAR (got.pitch, c.pitch * deg, tolerance) << c.roll << "/" << c.pitch;
      // Gravity says nothing about heading, so with zero rates yaw has to stay at its starting
      // value of 0.
      EXPECT_NEAR (got.yaw, 0.0, tolerance) << c.roll << "/" << c.pitch;
      g_object_unref (ahrs);
    }
}

/* Turns measured by the gyroscope, with the gravity that goes with them:
 * the angles follow, yaw being the integrated turn. */
TEST (Ahrs, FollowsTurns)
{
  // The wanted angles are in the order yaw, roll, pitch, while the rates are x, y, z. Each rate
  // acts for one second, so 0.7 rad/s about z ends at a yaw of 0.7 rad.
  struct { double wx, wy, wz; Angles want; } cases[] = {
    { 0.5, 0, 0, { 0, 0.5, 0 } },
    { 0, -0.3, 0, { 0, 0, -0.3 } },
    { 0, 0, 0.7, { 0.7, 0, 0 } },
    { 0, 0, -2.0, { -2.0, 0, 0 } },
  };
  for (const auto &c : cases)
    {
      NauvixAhrs *ahrs = nauvix_ahrs_mahony_new (200.0);
      // Counted from 1 so that sample i carries the gravity reached after i steps, and the last
      // one matches the wanted attitude exactly.
      for (int i = 1; i <= 200; i++)
        {
          float a[3];
          gravity (c.want.roll * i / 200, c.want.pitch * i / 200, a);
          ASSERT_TRUE (nauvix_ahrs_update_imu (ahrs, (float) c.wx, (float) c.wy, (float) c.wz, a[0], a[1], a[2]));
        }
      Angles got = angles (ahrs);
      EXPECT_NEAR (got.yaw, c.want.yaw, tolerance) << c.wx << c.wy << c.wz;
      EXPECT_NEAR (got.roll, c.want.roll, tolerance) << c.wx << c.wy << c.wz;
      EXPECT_NEAR (got.pitch, c.want.pitch, tolerance) << c.wx << c.wy << c.wz;
      g_object_unref (ahrs);
    }
}

/* A gyroscope that tilted the attitude wrongly is corrected by gravity;
 * without acceleration only the gyroscope counts. */
TEST (Ahrs, GravityCorrectsRollAndPitch)
{
  NauvixAhrs *ahrs = nauvix_ahrs_mahony_new (200.0);
  // Half a second at 0.4 rad/s would give 0.2 rad, about 11.5 degrees, by the gyroscope alone. The
  // level accelerometer pulls against it meanwhile, so only more than 5 degrees is asked for.
  for (int i = 0; i < 100; i++)
    nauvix_ahrs_update_imu (ahrs, 0.4f, -0.4f, 0, 0, 0, 1);
  Angles off = angles (ahrs);
  EXPECT_GT (std::fabs (off.roll), 5 * deg);
  EXPECT_GT (std::fabs (off.pitch), 5 * deg);

  for (int i = 0; i < 2000; i++)
    nauvix_ahrs_update_imu (ahrs, 0, 0, 0, 0, 0, 1);
  Angles back = angles (ahrs);
  EXPECT_NEAR (back.roll, 0.0, tolerance);
  EXPECT_NEAR (back.pitch, 0.0, tolerance);

  // An all-zero acceleration gives no direction to correct towards. One second at 0.2 rad/s must
  // then add the full 0.2 rad to the roll left by the previous phase.
  for (int i = 0; i < 200; i++)
    nauvix_ahrs_update_imu (ahrs, 0.2f, 0, 0, 0, 0, 0);
  EXPECT_NEAR (angles (ahrs).roll, back.roll + 0.2, tolerance);
  g_object_unref (ahrs);
}

TEST (Ahrs, Refusals)
{
  testing_support::LogCapture log;
  for (double rate : { 0.0, -200.0, (double) NAN, (double) INFINITY })
    EXPECT_EQ (nauvix_ahrs_mahony_new (rate), nullptr) << rate;
  EXPECT_EQ (log.messages ("NauvixMath"),
             (std::vector<std::string> { "NauvixAhrs: invalid sample rate 0",
                                         "NauvixAhrs: invalid sample rate -200",
                                         "NauvixAhrs: invalid sample rate nan",
                                         "NauvixAhrs: invalid sample rate inf" }));

  /* A sample that is not finite changes nothing. */
  NauvixAhrs *ahrs = nauvix_ahrs_mahony_new (100.0);
  float a[3];
  gravity (0.3, 0.2, a);
  ASSERT_TRUE (nauvix_ahrs_update_imu (ahrs, 0, 0, 0, a[0], a[1], a[2]));
  Angles before = angles (ahrs);
  EXPECT_FALSE (nauvix_ahrs_update_imu (ahrs, NAN, 0, 0, a[0], a[1], a[2]));
  EXPECT_FALSE (nauvix_ahrs_update_imu (ahrs, 0, 0, 0, a[0], INFINITY, a[2]));
  Angles after = angles (ahrs);
  // Compared exactly, not within the tolerance: a refused sample must not move the attitude even
  // slightly.
  EXPECT_EQ (after.roll, before.roll);
  EXPECT_EQ (after.pitch, before.pitch);
  EXPECT_EQ (after.yaw, before.yaw);

  /* Any angle pointer may be NULL. */
  double pitch = 0;
  EXPECT_TRUE (nauvix_ahrs_get_angles (ahrs, nullptr, nullptr, &pitch));
  EXPECT_EQ (pitch, before.pitch);
  g_object_unref (ahrs);
}
