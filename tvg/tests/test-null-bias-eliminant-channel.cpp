#include <gtest/gtest.h>

#include "null-bias-eliminant-channel.h"

#include <cstring>
#include <vector>

namespace {

StringInfo
InfoOf (guint16 code)
{
  StringInfo info;
  std::memset (&info, 0, sizeof info);
  info.signal_code = code;
  return info;
}

/* pairs I/Q pairs; the pairs before the estimator's window (the last three
 * quarters) hold `lead`. */
std::vector<guint16>
Words (int pairs, guint16 i_value, guint16 q_value, guint16 lead = 0x2000)
{
  std::vector<guint16> words;
  for (int p = 0; p < pairs; p++)
    {
      bool early = p < pairs / 4 - 1;
      words.push_back (early ? lead : i_value);
      words.push_back (early ? lead : q_value);
    }
  return words;
}

} // namespace

/* Each string's means (the window holds 8192 + d) enter with weight 1 - w,
 * w growing 0, 1/2, 2/3, ... up to 0.99; a new signal code or key brings w
 * back to at most 10/11. */
TEST (NullBiasEliminantChannel, HistoryWeightsGrowAndRestart)
{
  CNullBiasEliminantChannel estimator;
  double expected_i = 8192.0, expected_q = 8192.0;
  double zi = 0.0, zq = 0.0;
  int counter = 0;
  auto step = [&] (int key, guint16 code, double di, double dq) {
    std::vector<guint16> words
        = Words (400, (guint16) (8192 + di), (guint16) (8192 + dq));
    estimator.EstimateZeroLevels (key, InfoOf (code), words, zi, zq);
    double w = std::min ((double) counter / (counter + 1), 0.99);
    if (counter < 99)
      counter++;
    expected_i = (1.0 - w) * (8192.0 + di) + w * expected_i;
    expected_q = (1.0 - w) * (8192.0 + dq) + w * expected_q;
    EXPECT_NEAR (zi, expected_i, 1e-9);
    EXPECT_NEAR (zq, expected_q, 1e-9);
  };

  step (0, 101, 40, -20);
  EXPECT_DOUBLE_EQ (zi, 8232.0); /* the first string as it is */
  EXPECT_DOUBLE_EQ (zq, 8172.0);
  step (0, 101, 0, 0);
  EXPECT_DOUBLE_EQ (zi, 8212.0); /* weight 1/2 */
  step (0, 101, 30, 30);
  for (int k = 0; k < 200; k++)
    step (0, 101, k % 7, -(k % 5));
  EXPECT_EQ (counter, 99); /* weight 0.99 */

  counter = 10; /* a new code: at most 10/11 */
  step (0, 102, 100, 100);
  step (0, 102, 100, 100);
  counter = std::min (counter, 10); /* a new key */
  step (3, 102, -50, 60);
}

/* Pairs near the converter's limits do not count; a window of them keeps
 * the last measured means, which still enter with the weight of history. */
TEST (NullBiasEliminantChannel, SaturatedWindowKeepsTheMeans)
{
  CNullBiasEliminantChannel estimator;
  double zi = 0.0, zq = 0.0;
  estimator.EstimateZeroLevels (0, InfoOf (101), Words (400, 8192 + 100, 8192 - 100), zi, zq);
  EXPECT_DOUBLE_EQ (zi, 8292.0);

  /* Saturated (0x3FFF) in the last three quarters; the lead quarter does not
   * count either. */
  estimator.EstimateZeroLevels (0, InfoOf (101), Words (400, 0x3FFF, 0x3FFF, 8192), zi, zq);
  EXPECT_DOUBLE_EQ (zi, 8292.0);
  EXPECT_DOUBLE_EQ (zq, 8092.0);

  /* One component near a limit is enough to drop a pair: 8192 + 8100. */
  estimator.EstimateZeroLevels (0, InfoOf (101), Words (400, 8192, 8192 + 8100), zi, zq);
  EXPECT_DOUBLE_EQ (zi, 8292.0);
  /* 8192 + 8099 counts, the bits above 14 are masked off. */
  estimator.EstimateZeroLevels (0, InfoOf (101),
                                Words (400, 0xC000 | 8192, 8192 + 8099), zi, zq);
  EXPECT_NEAR (zi, (8192.0 + 3 * 8292.0) / 4.0, 1e-9);
}

/* Strings without a complete pair write nothing and change nothing, also as
 * the very first string; odd strings use their complete pairs. */
TEST (NullBiasEliminantChannel, StringsWithoutAPair)
{
  for (size_t count : { 0, 1 })
    {
      CNullBiasEliminantChannel estimator;
      double zi = -1.0, zq = -1.0;
      std::vector<guint16> words (count, 8192 + 500);
      estimator.EstimateZeroLevels (0, InfoOf (101), words, zi, zq);
      EXPECT_EQ (zi, -1.0);
      EXPECT_EQ (zq, -1.0);
      /* The next string is still the first one. */
      estimator.EstimateZeroLevels (0, InfoOf (101), Words (8, 8192 + 4, 8192 - 4), zi, zq);
      EXPECT_DOUBLE_EQ (zi, 8196.0);
      EXPECT_DOUBLE_EQ (zq, 8188.0);
    }

  CNullBiasEliminantChannel odd;
  std::vector<guint16> words = Words (8, 8192 + 6, 8192 - 6);
  words.push_back (100); /* a trailing single word is not a pair */
  double zi = 0.0, zq = 0.0;
  odd.EstimateZeroLevels (0, InfoOf (101), words, zi, zq);
  EXPECT_DOUBLE_EQ (zi, 8198.0);
  EXPECT_DOUBLE_EQ (zq, 8186.0);
}
