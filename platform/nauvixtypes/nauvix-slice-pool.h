#ifndef NAUVIX_SLICE_POOL_H
#define NAUVIX_SLICE_POOL_H

#include <glib.h>

#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* A lock-free-to-use, caller-locked stack of memory blocks.  The pool is a
 * pointer variable that starts NULL; the blocks themselves carry the links,
 * so a block must be at least the size of a pointer.  Callers serialise
 * push and pop with their own lock. */

NAUVIX_TYPES_EXPORT
void     nauvix_slice_pool_push (gpointer *pool,
                                 gpointer  block);

NAUVIX_TYPES_EXPORT
gpointer nauvix_slice_pool_pop  (gpointer *pool);

G_END_DECLS

#endif /* NAUVIX_SLICE_POOL_H */
