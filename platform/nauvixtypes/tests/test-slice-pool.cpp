/*
 * Checks that a slice pool returns blocks last in, first out, and gives NULL before the first push
 * and after the last pop.
 */
#include <gtest/gtest.h>

#include "nauvix-slice-pool.h"

TEST (SlicePool, PopsInReverseOrderAndEmpties)
{
  gpointer pool = NULL;
  alignas (8) char a[16], b[16];

  EXPECT_EQ (nauvix_slice_pool_pop (&pool), nullptr);
  nauvix_slice_pool_push (&pool, a);
  nauvix_slice_pool_push (&pool, b);
  EXPECT_EQ (nauvix_slice_pool_pop (&pool), (gpointer) b);
  EXPECT_EQ (nauvix_slice_pool_pop (&pool), (gpointer) a);
  EXPECT_EQ (nauvix_slice_pool_pop (&pool), nullptr);
}
