/*
 * Checks the conversion of an echo's travel time to depth against values worked out by hand from
 * layered sound velocity profiles. One table holds the time, the starting offset, the profile and
 * the wanted depth, and a single loop runs it. The times are two-way, so expected values use half
 * of them.
 */
#include <gtest/gtest.h>

#include "nauvix-echo-svp.h"

#include <cmath>
#include <vector>

namespace {

/* A profile of (depth, velocity) points, freed with the object. */
struct Profile
{
  GList *list = nullptr;

  Profile (std::initializer_list<NauvixSoundVelocity> points)
  {
    // Each point is copied to the heap because the list outlives the initializer list; appending
    // keeps the points in the order written.
    for (const auto &p : points)
      list = g_list_append (list, g_memdup2 (&p, sizeof p));
  }
  ~Profile () { nauvix_sound_velocity_free (list); }
};

} /* namespace */

TEST (EchoSvp, DepthFromTravelTime)
{
  Profile constant { { 0.0, 1400.0 } };
  Profile layered { { 0.0, 1500.0 }, { 10.0, 1400.0 }, { 30.0, 1600.0 } };
  Profile deep_start { { 20.0, 1450.0 }, { 40.0, 1550.0 } };
  // Only the last point has both a finite depth and a positive finite velocity, so the wanted
  // depth is 0.02 * 1480 / 2 = 14.8.
  Profile with_bad { { 0.0, 0.0 }, { 5.0, NAN }, { NAN, 1500.0 }, { 0.0, 1480.0 } };
  Profile only_bad { { 0.0, -1500.0 } };
  // The wanted depth is measured from the offset, not from the surface: starting at 5 m, 5 m at
  // 1500 and 4 m at 1400 give 9, not 14.
  struct { const char *what; double t, offset; GList *profile; double want; } cases[] = {
    { "no profile", 0.02, 0.0, nullptr, 15.0 },
    { "no profile, offset", 0.02, 3.0, nullptr, 15.0 },
    { "constant", 0.02, 0.0, constant.list, 14.0 },
    { "constant, offset", 0.02, 2.0, constant.list, 14.0 },
    /* 10 m at 1500 (6.667 ms one way), then 1400 m/s */
    { "layered, first layer", 0.01, 0.0, layered.list, 7.5 },
    { "layered, second", 2 * (10.0 / 1500 + 7.0 / 1400), 0.0, layered.list, 17.0 },
    { "layered, below the last", 2 * (10.0 / 1500 + 20.0 / 1400 + 16.0 / 1600), 0.0, layered.list, 46.0 },
    /* from 5 m down: 5 m at 1500, then 1400 */
    { "layered, offset", 2 * (5.0 / 1500 + 4.0 / 1400), 5.0, layered.list, 9.0 },
    { "offset in the last layer", 0.02, 35.0, layered.list, 16.0 },
    /* the first velocity holds above the first point, down to the second */
    { "above the first point", 2 * (40.0 / 1450 + 5.0 / 1550), 0.0, deep_start.list, 45.0 },
    { "bad points passed over", 0.02, 0.0, with_bad.list, 14.8 },
    { "only bad points", 0.02, 0.0, only_bad.list, 15.0 },
    { "zero time", 0.0, 0.0, layered.list, 0.0 },
    { "negative time", -0.01, 0.0, layered.list, 0.0 },
    { "time not finite", NAN, 0.0, nullptr, 0.0 },
    { "offset not finite", 0.01, INFINITY, layered.list, 0.0 },
  };
  for (const auto &c : cases)
    EXPECT_NEAR (nauvix_echo_svp_calc (c.t, c.offset, c.profile), c.want, 1e-9) << c.what;
}
