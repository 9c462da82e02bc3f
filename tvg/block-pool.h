#ifndef TVG_BLOCK_POOL_H
#define TVG_BLOCK_POOL_H

#include <glib.h>

#include <cstddef>

/* Process-wide pool of memory blocks from which every numeric array of the
 * library takes its memory.  Blocks come in size classes 0 to 29 of
 * 64 * 2^c bytes; larger requests go straight to the general heap.  Free
 * blocks of a class are kept on a singly linked list (the first 8 bytes of a
 * free block hold the next one) and are reused by the next request of the
 * same class; while the library is in use blocks never go back to the heap.
 *
 * When the library is unloaded (at the latest at process exit) the pool is
 * released: every free block goes back to the heap.  The pool itself and
 * its lock stay valid after that, so that arrays still alive then (a handle
 * not destroyed in time, a static object destroyed later) can still give
 * their blocks back; such blocks go straight to the heap. */
class CBlockPool
{
public:
  static constexpr int    kClassCount = 30;
  static constexpr size_t kClassZeroBytes = 64;

  /* The process-wide pool, created at its first use. */
  static CBlockPool &Instance ();

  /* An independent pool (the process-wide one is made the same way). */
  CBlockPool ();
  ~CBlockPool ();

  CBlockPool (const CBlockPool &) = delete;
  CBlockPool &operator= (const CBlockPool &) = delete;

  /* Size class of a request of `bytes` bytes: 0 up to 64 bytes, else
   * floor(log2(bytes - 1)) - 5; kClassCount or more means no pooling. */
  static int    SizeClass  (size_t bytes);
  /* Bytes of a block of class c (c below kClassCount). */
  static size_t ClassBytes (int c);

  /* A block that holds at least `bytes` bytes (its class size when pooled). */
  void *Allocate (size_t bytes);
  /* Gives a block back; `bytes` is the size it was requested with, or any
   * size of the same class.  NULL is ignored. */
  void  Free     (void *block, size_t bytes);

  /* Returns every free block to the heap and stops pooling: blocks freed
   * afterwards go to the heap, blocks allocated afterwards come from it. */
  void  Release  ();

  /* Statistics: free blocks on the list of class c; blocks of pooled classes
   * taken from the heap so far. */
  size_t FreeBlocks (int c) const;
  size_t HeapBlocks () const;

private:
  struct FreeBlock
  {
    FreeBlock *next;
  };

  mutable GMutex lock_;
  FreeBlock     *lists_[kClassCount];
  size_t         heap_blocks_;
  bool           released_;
};

#endif /* TVG_BLOCK_POOL_H */
