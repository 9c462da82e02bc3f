/*
 * Covers the process-wide sound speed and hysteresis factor, and the wrapper that turns exceptions
 * into a log warning and a fallback value. The two settings outlive a test, so each test puts back
 * the value it found; the first checks rely on the initial 1500 and 1.5.
 */
#include <gtest/gtest.h>

#include "flat-boundary.h"
#include "log-capture.h"
#include "nauvix-varu.h"
#include "pooled-array.h"
#include "process-values.h"

#include <cmath>
#include <limits>

TEST (SoundSpeed, OnlyFinitePositiveSpeedsAreAccepted)
{
  testing_support::LogCapture logs;
  EXPECT_EQ (GetSoundSpeed (), 1500.0);

  nauvix_varu_set_sound_speed (1480.0);
  EXPECT_EQ (GetSoundSpeed (), 1480.0);

  const double refused[] = { 0.0, -1500.0, std::nan (""),
                             std::numeric_limits<double>::infinity (),
                             -std::numeric_limits<double>::infinity () };
  for (double speed : refused)
    {
      nauvix_varu_set_sound_speed (speed);
      EXPECT_EQ (GetSoundSpeed (), 1480.0) << speed;
    }
  EXPECT_EQ (logs.count ("nauvix_varu_set_sound_speed: sound speed 0 refused"), 1u);
  EXPECT_EQ (logs.count ("nauvix_varu_set_sound_speed: sound speed nan refused"), 1u);
  // One warning for each of the five refused values; the refusal of -0.0 below comes after this
  // count.
  EXPECT_EQ (logs.messages ("Nauvix4TVG", G_LOG_LEVEL_WARNING).size (), 5u);

  EXPECT_TRUE (SetSoundSpeed (1500.0));
  // Negative zero compares equal to zero, so it is not positive and the speed set just before
  // stays.
  EXPECT_FALSE (SetSoundSpeed (-0.0));
  EXPECT_EQ (GetSoundSpeed (), 1500.0);
}

TEST (HysteresisFactor, ProcessWideValue)
{
  EXPECT_EQ (GetHysteresisFactor (), 1.5);
  SetHysteresisFactor (2.0);
  EXPECT_EQ (GetHysteresisFactor (), 2.0);
  SetHysteresisFactor (1.5);
}

TEST (FlatBoundary, NoExceptionLeavesAFlatCall)
{
  testing_support::LogCapture logs;

  CPooledArray<double> empty;
  // Back () throws on the empty array, and the caller gets the second argument instead.
  double value = FlatCall ("nauvix_varu_example", -1.0, [&] { return empty.Back (); });
  EXPECT_EQ (value, -1.0);

  bool ran = false;
  // The form without a result takes no fallback. An int carries no message, hence the generic text
  // in the log.
  FlatCall ("nauvix_varu_other", [&] { ran = true; throw 7; });
  EXPECT_TRUE (ran);

  EXPECT_EQ (FlatCall ("nauvix_varu_fine", 0, [] { return 3; }), 3);

  // Two warnings in all: the call that returned 3 logged nothing.
  auto warnings = logs.messages ("Nauvix4TVG", G_LOG_LEVEL_WARNING);
  ASSERT_EQ (warnings.size (), 2u);
  EXPECT_EQ (warnings[0], "nauvix_varu_example: Вектор пуст!");
  EXPECT_EQ (warnings[1], "nauvix_varu_other: unknown exception");
}
