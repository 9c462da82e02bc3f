#include "nauvix-slice-pool.h"

#include <cstring>

void
nauvix_slice_pool_push (gpointer *pool,
                        gpointer  block)
{
  g_return_if_fail (pool != NULL);
  g_return_if_fail (block != NULL);

  /* The link lives in the first bytes of the block; memcpy keeps it valid
   * for blocks of any alignment. */
  gpointer next = *pool;
  std::memcpy (block, &next, sizeof next);
  *pool = block;
}

gpointer
nauvix_slice_pool_pop (gpointer *pool)
{
  g_return_val_if_fail (pool != NULL, NULL);

  gpointer block = *pool;
  if (block == NULL)
    return NULL;

  gpointer next;
  std::memcpy (&next, block, sizeof next);
  *pool = next;
  return block;
}
