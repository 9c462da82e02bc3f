#include <gtest/gtest.h>

#include "bottom-tracker.h"
#include "channel-level-estimator.h"
#include "channel-level-statistics.h"

#include <cstring>

namespace {

/* Pairs every metre from `first` to `last` of a level falling by 0.02 per
 * metre to 30 m and by 0.1 per metre beyond. */
BottomProfile
Profile (double first, double last, double noise_time = 1.0)
{
  BottomProfile profile;
  for (double d = first; d <= last; d += 1.0)
    profile.profile.push_back ({ d, d <= 30.0 ? 5.0 - 0.02 * d : 4.4 - 0.1 * (d - 30.0) });
  profile.noise_time = noise_time;
  profile.noise_level = 0.0;
  return profile;
}

RangeForVaru
Range (double minimum, double maximum, double last, int quality = 1)
{
  RangeForVaru range;
  std::memset (&range, 0, sizeof range);
  range.time = 1;
  range.range_min = minimum;
  range.range_max = maximum;
  range.last = last;
  range.quality = quality;
  return range;
}

AutoModeChannelData
Update (CChannelLevelEstimator &estimator, double t, const RangeForVaru &range,
        const BottomProfile &profile)
{
  AutoModeChannelData out;
  std::memset (&out, 0xA5, sizeof out);
  estimator.Update (t, range, profile, out);
  return out;
}

bool
Cleared (const AutoModeChannelData &out)
{
  AutoModeChannelData zero;
  std::memset (&zero, 0, sizeof zero);
  zero.state = -1;
  return std::memcmp (&zero, &out, sizeof out) == 0;
}

} // namespace

/* From the eleventh accepted update on, a range more than
 * max(0.25 (far - near), 2 m) from the filtered one within 2 s is
 * rejected; each rejection lowers the count, so the gate opens again. */
TEST (ChannelLevelEstimator, GateOnFarRanges)
{
  CChannelLevelEstimator estimator;
  const BottomProfile profile = Profile (5.0, 60.0);
  double t = 0.0;
  for (int k = 0; k < 11; k++, t += 0.5)
    ASSERT_EQ (Update (estimator, t, Range (10.0, 50.0, 30.0), profile).state, 3) << k;

  static const struct
  {
    double dt, minimum, maximum;
    int    state;
  } steps[] = {
    { 0.5, 20.0, 50.0, 3 },     /* 10 m off: not beyond the 10 m gate */
    { 0.5, 25.0, 50.0, -1 },    /* count 12 -> 11 */
    { 0.5, 10.0, 62.0, -1 },    /* count 11 -> 10 */
    { 0.5, 25.0, 50.0, 3 },     /* count 10: the gate is open */
    { 2.0, 10.0, 20.0, 3 },     /* count 11, but 2 s after the last accepted update */
    { 0.5, 10.0, 20.0, -1 },
  };
  for (const auto &s : steps)
    {
      t += s.dt;
      AutoModeChannelData out = Update (estimator, t, Range (s.minimum, s.maximum, 30.0), profile);
      EXPECT_EQ (out.state, s.state) << "t " << t;
      if (s.state < 0)
        {
          EXPECT_TRUE (Cleared (out)) << "t " << t;
        }
    }
}

/* Knots, slopes, noise and the recommended distance of one update. */
TEST (ChannelLevelEstimator, KnotsAndRecommendation)
{
  /* Pairs all below the near distance: one knot, no estimate. */
  {
    CChannelLevelEstimator estimator;
    EXPECT_TRUE (Cleared (Update (estimator, 0.0, Range (10.0, 50.0, 30.0), Profile (1.0, 5.0))));
  }

  /* Two segments: the knots lie on the profile, the far segment falls
   * faster, so the far end is recommended; without a noise estimate the
   * recommendation goes and the distance stays; with quality 0 both go. */
  {
    CChannelLevelEstimator estimator;
    AutoModeChannelData out = Update (estimator, 0.0, Range (10.0, 50.0, 30.0), Profile (5.0, 60.0));
    EXPECT_EQ (out.state, 3);
    EXPECT_EQ (out.channel, 0);
    EXPECT_FLOAT_EQ (out.near_distance, 10.0f);
    EXPECT_FLOAT_EQ (out.middle_distance, 30.0f);
    EXPECT_FLOAT_EQ (out.far_distance, 50.0f);
    EXPECT_NEAR (out.near_level, 4.8, 1e-6);
    EXPECT_NEAR (out.middle_level, 4.4, 1e-6);
    EXPECT_NEAR (out.far_level, 2.4, 1e-6);
    EXPECT_NEAR (out.near_slope, -0.02, 1e-6);
    EXPECT_NEAR (out.far_slope, -0.1, 1e-6);
    EXPECT_EQ (out.noise_known, 1);
    EXPECT_EQ (out.recommendation, 1);
    EXPECT_FLOAT_EQ (out.recommended_distance, 50.0f);
    EXPECT_EQ (out.line_count, 0);

    out = Update (estimator, 0.5, Range (10.0, 50.0, 30.0), Profile (5.0, 60.0, 0.0));
    EXPECT_EQ (out.state, 3);
    EXPECT_EQ (out.noise_known, 0);
    EXPECT_EQ (out.recommendation, 0);
    EXPECT_FLOAT_EQ (out.recommended_distance, 50.0f);

    out = Update (estimator, 1.0, Range (10.0, 50.0, 30.0, 0), Profile (5.0, 60.0));
    EXPECT_EQ (out.noise_known, 1);
    EXPECT_EQ (out.recommendation, 0);
    EXPECT_FLOAT_EQ (out.recommended_distance, 0.0f);
  }

  /* Middle and far knot on one pair: no far segment, the far level is the
   * middle level and the far slope 0. */
  {
    CChannelLevelEstimator estimator;
    AutoModeChannelData out = Update (estimator, 0.0, Range (10.0, 25.0, 25.0), Profile (5.0, 60.0));
    EXPECT_EQ (out.state, 3);
    EXPECT_FLOAT_EQ (out.middle_distance, 25.0f);
    EXPECT_NEAR (out.middle_level, 4.5, 1e-6);
    EXPECT_EQ (out.far_level, out.middle_level);
    EXPECT_EQ (out.far_slope, 0.0f);
    EXPECT_NEAR (out.near_slope, -0.02, 1e-6);
  }
}

/* The long-term polyline: broken where the two lines meet, straight when
 * their slopes agree within 10 %, kept when the near segment is 1 m or
 * less (its count then 0). */
TEST (ChannelLevelStatistics, Polyline)
{
  auto estimate = [] (double x1, double y2) {
    AutoModeChannelData out;
    std::memset (&out, 0, sizeof out);
    out.state = 3;
    out.near_distance = 10.0f;
    out.middle_distance = (float) x1;
    out.far_distance = 50.0f;
    out.near_level = 4.8f;
    out.middle_level = (float) (5.0 - 0.02 * x1);
    out.far_level = (float) y2;
    return out;
  };

  /* Rows in order on one statistics object, reset before each: the
   * middle distance and far level of the estimate, the polyline and the
   * long-term count it gives. */
  static const struct
  {
    double x1, y2;
    float  x[3], y[3];
    int    count;
  } rows[] = {
    { 30.0, 2.4, { 10.0f, 30.0f, 50.0f }, { 4.8f, 4.4f, 2.4f }, 1 },
    { 10.8, 4.0, { 10.0f, 30.0f, 50.0f }, { 4.8f, 4.4f, 2.4f }, 0 },   /* kept */
    { 30.0, 4.0, { 10.0f, 50.0f, 50.0f }, { 4.8f, 4.0f, 4.0f }, 1 },   /* straight */
  };
  CChannelLevelStatistics statistics;
  for (const auto &r : rows)
    {
      statistics.Reset ();
      AutoModeChannelData out = estimate (r.x1, r.y2);
      statistics.Update (out);
      EXPECT_EQ (out.line_count, r.count) << "middle " << r.x1;
      for (int k = 0; k < 3; k++)
        {
          EXPECT_NEAR (out.line_distances[k], r.x[k], 1e-3) << "middle " << r.x1 << ", " << k;
          EXPECT_NEAR (out.line_levels[k], r.y[k], 1e-4) << "middle " << r.x1 << ", " << k;
        }
    }
}
