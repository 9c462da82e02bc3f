#include "block-pool.h"

namespace {

/* Releases the process-wide pool when the library is unloaded. */
struct PoolRelease
{
  explicit PoolRelease (CBlockPool *pool) : pool (pool) {}
  ~PoolRelease () { pool->Release (); }
  CBlockPool *pool;
};

} // namespace

CBlockPool &
CBlockPool::Instance ()
{
  /* Never destroyed: it must outlive every array that may still give a block
   * back after the release. */
  static CBlockPool *pool = new CBlockPool;
  static PoolRelease release (pool);
  return *pool;
}

CBlockPool::CBlockPool ()
  : lists_ (), heap_blocks_ (0), released_ (false)
{
  g_mutex_init (&lock_);
}

CBlockPool::~CBlockPool ()
{
  Release ();
  g_mutex_clear (&lock_);
}

int
CBlockPool::SizeClass (size_t bytes)
{
  if (bytes <= kClassZeroBytes)
    return 0;

  /* floor(log2(bytes - 1)) - 5.  Computed on the integer, which for every
   * request up to 16 MiB equals the exponent of (bytes - 1) taken as a
   * single-precision float; above that, rounding to float could put a block
   * and its release into different classes. */
  int exponent = 63 - __builtin_clzll ((unsigned long long) (bytes - 1));
  return exponent - 5;
}

size_t
CBlockPool::ClassBytes (int c)
{
  return kClassZeroBytes << c;
}

void *
CBlockPool::Allocate (size_t bytes)
{
  int c = SizeClass (bytes);
  if (c >= kClassCount)
    return g_malloc (bytes);

  g_mutex_lock (&lock_);
  FreeBlock *block = lists_[c];
  if (block != nullptr)
    lists_[c] = block->next;
  else
    heap_blocks_++;
  g_mutex_unlock (&lock_);

  if (block != nullptr)
    return block;
  return g_malloc (ClassBytes (c));
}

void
CBlockPool::Free (void *block, size_t bytes)
{
  if (block == nullptr)
    return;

  int c = SizeClass (bytes);
  if (c >= kClassCount)
    {
      g_free (block);
      return;
    }

  g_mutex_lock (&lock_);
  bool pooled = !released_;
  if (pooled)
    {
      FreeBlock *free_block = static_cast<FreeBlock *> (block);
      free_block->next = lists_[c];
      lists_[c] = free_block;
    }
  g_mutex_unlock (&lock_);

  if (!pooled)
    g_free (block);
}

void
CBlockPool::Release ()
{
  g_mutex_lock (&lock_);
  released_ = true;
  for (FreeBlock *&head : lists_)
    while (head != nullptr)
      {
        FreeBlock *next = head->next;
        g_free (head);
        head = next;
      }
  g_mutex_unlock (&lock_);
}

size_t
CBlockPool::FreeBlocks (int c) const
{
  size_t count = 0;
  g_mutex_lock (&lock_);
  if (c >= 0 && c < kClassCount)
    for (const FreeBlock *b = lists_[c]; b != nullptr; b = b->next)
      count++;
  g_mutex_unlock (&lock_);
  return count;
}

size_t
CBlockPool::HeapBlocks () const
{
  g_mutex_lock (&lock_);
  size_t count = heap_blocks_;
  g_mutex_unlock (&lock_);
  return count;
}
