/*
 * Exercises the block pool, the pooled array and the pooled matrix through what a caller can
 * observe: block addresses, capacities, list lengths and the count of blocks taken from the heap.
 * The pool tests mostly build a local CBlockPool, so their counts start from nothing, while arrays
 * and matrices draw on the process-wide pool. One array is left alive on purpose and is only
 * checked during static destruction, after the tests have finished. Capacities follow from the
 * size classes: a byte count is rounded up to 64 times a power of two, and the whole block counts
 * as capacity.
 */
#include <gtest/gtest.h>

#include "block-pool.h"
#include "pooled-array.h"
#include "pooled-matrix.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

/* Made before the process-wide pool exists, so destroyed after the pool's
 * release at exit: the block it holds then goes back to the heap, not onto
 * a list that nobody frees any more. */
struct LateUser
{
  ~LateUser ()
  {
    // The array is empty when the test that fills it did not run, for instance under a test
    // filter; there is then nothing to check.
    if (!array)
      return;
    array.reset ();
    // 8000 bytes are the 1000 doubles of the array, which fall into class 7 (8192 bytes). The
    // release has emptied that list, so one block in it can only be the one just given back.
    if (CBlockPool::Instance ().FreeBlocks (CBlockPool::SizeClass (8000)) != 0)
      {
        std::fputs ("a block given back after the release stayed in the pool\n", stderr);
        // The test results are already reported at this point, so a failure can only show in the
        // exit status. std::exit must not be called again during static destruction; _Exit ends
        // the process at once with status 1.
        std::_Exit (1);
      }
  }

  std::unique_ptr<CPooledArray<double>> array;
} late_user;

} // namespace

TEST (BlockPool, SizeClassesFollowPowersOfTwoFrom64Bytes)
{
  struct Case { size_t bytes; int cls; size_t block; };
  const Case cases[] = {
    { 0, 0, 64 },   { 1, 0, 64 },    { 64, 0, 64 },     { 65, 1, 128 },
    { 100, 1, 128 }, { 128, 1, 128 }, { 129, 2, 256 },   { 4096, 6, 4096 },
    { 4097, 7, 8192 }, { 1u << 24, 18, 1u << 24 }, { (1u << 24) + 1, 19, 1u << 25 },
  };
  // The class is the number of doublings of 64 needed to hold the bytes: 100 needs one, giving
  // class 1 and 128 bytes, and 129 needs two, giving class 2 and 256. Zero bytes still get the
  // smallest block.
  for (const Case &c : cases)
    {
      EXPECT_EQ (CBlockPool::SizeClass (c.bytes), c.cls) << c.bytes;
      EXPECT_EQ (CBlockPool::ClassBytes (c.cls), c.block) << c.bytes;
    }
  // A request of 64 GiB lies beyond the last class, so its number must not be a valid list index.
  EXPECT_GE (CBlockPool::SizeClass ((size_t) 64 << 30), CBlockPool::kClassCount);
}

TEST (BlockPool, FreedBlockGoesToItsClassListAndIsReused)
{
  CBlockPool pool;

  void *a = pool.Allocate (1);
  void *b = pool.Allocate (64);
  EXPECT_NE (a, b);
  pool.Free (a, 1);
  pool.Free (b, 64);
  // Requests of 1 and 64 bytes share class 0, and its list works as a stack: b was freed last and
  // comes back first. Reuse leaves HeapBlocks () at 2.
  EXPECT_EQ (pool.FreeBlocks (0), 2u);
  EXPECT_EQ (pool.Allocate (10), b);
  EXPECT_EQ (pool.Allocate (64), a);
  EXPECT_EQ (pool.HeapBlocks (), 2u);

  void *c = pool.Allocate (100);
  pool.Free (c, 100);
  EXPECT_EQ (pool.FreeBlocks (1), 1u);
  EXPECT_EQ (pool.Allocate (65), c);
  EXPECT_EQ (pool.FreeBlocks (1), 0u);
  EXPECT_EQ (pool.HeapBlocks (), 3u);

  // The size given to Free only has to fall into the class of the block, not match the request: c
  // was last requested with 65 bytes and goes back as 128, both class 1.
  pool.Free (a, 64);
  pool.Free (b, 1);
  pool.Free (c, 128);
  pool.Free (nullptr, 8);
}

TEST (BlockPool, BlocksGivenBackAfterReleaseGoToTheHeap)
{
  CBlockPool pool;
  // Two blocks of class 1, of which only one is back in the list when the pool is released.
  void *kept = pool.Allocate (100);
  void *freed = pool.Allocate (100);
  pool.Free (freed, 100);
  EXPECT_EQ (pool.FreeBlocks (1), 1u);

  pool.Release ();
  EXPECT_EQ (pool.FreeBlocks (1), 0u);

  /* An array still alive at unload gives its block back later. */
  pool.Free (kept, 100);
  EXPECT_EQ (pool.FreeBlocks (1), 0u);

  // A released pool still serves requests, but the block does not enter the list of its class (200
  // bytes, class 2) when freed.
  void *late = pool.Allocate (200);
  ASSERT_NE (late, nullptr);
  pool.Free (late, 200);
  EXPECT_EQ (pool.FreeBlocks (2), 0u);
}

TEST (BlockPool, ArrayOutlivingTheReleaseAtExit)
{
  late_user.array.reset (new CPooledArray<double> (1000));
  // At () clamps 2000 to the last index, 999, so this write stays inside the array. The array is
  // then left for the destructor of late_user.
  late_user.array->At (2000) = 1.0;
  EXPECT_EQ ((*late_user.array)[999], 1.0);
}

TEST (BlockPool, ThreadsShareTheProcessPool)
{
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back ([t] {
      for (int i = 0; i < 2000; i++)
        {
          // Lengths run from 1 to 300 doubles, so the threads keep taking and returning blocks of
          // classes 0 to 6. A block handed to two threads at once could show up as a foreign value
          // in b[0].
          CPooledArray<double> a (1 + (i * 7 + t) % 300);
          a[0] = t;
          CPooledArray<double> b (a);
          EXPECT_EQ (b[0], t);
        }
    });
  for (std::thread &t : threads)
    t.join ();
}

TEST (PooledArray, AtClampsTheIndex)
{
  CPooledArray<double> a (3);
  a[0] = 10;
  a[1] = 11;
  a[2] = 12;
  const struct { int index; double value; } cases[] = {
    { -100, 10 }, { -1, 10 }, { 0, 10 }, { 1, 11 }, { 2, 12 }, { 3, 12 }, { 1000, 12 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (a.At (c.index), c.value) << c.index;

  // With no element to clamp to, At () gives 0 for an index on either side.
  CPooledArray<double> empty;
  EXPECT_EQ (empty.At (-1), 0.0);
  EXPECT_EQ (empty.At (5), 0.0);
}

TEST (PooledArray, BackOfAnEmptyArrayRaisesRangeException)
{
  CPooledArray<double> a;
  try
    {
      a.Back ();
      FAIL () << "no exception";
    }
  catch (const RangeException &e)
    {
      EXPECT_STREQ (e.what (), "Вектор пуст!");
    }
  a.PushBack (4.5);
  EXPECT_EQ (a.Back (), 4.5);
}

TEST (PooledArray, ResizeZeroesAndKeepsTheBlockOfTheSameCount)
{
  CPooledArray<double> a (5);
  for (int i = 0; i < 5; i++)
    a[i] = i + 1;
  const double *block = a.Data ();

  // The same count keeps the block but still clears the old values.
  a.Resize (5);
  EXPECT_EQ (a.Data (), block);
  for (int i = 0; i < 5; i++)
    EXPECT_EQ (a[i], 0.0);

  a[3] = 7;
  a.Resize (20);
  ASSERT_EQ (a.Size (), 20);
  // 20 doubles take 160 bytes, hence a 256-byte block with room for 32.
  EXPECT_EQ (a.Capacity (), 32);
  for (int i = 0; i < 20; i++)
    EXPECT_EQ (a[i], 0.0);

  a.Resize (-3);
  EXPECT_EQ (a.Size (), 0);
}

TEST (PooledArray, ResizeKeepCopiesTheCommonPart)
{
  const struct { int from, to; } cases[] = { { 4, 10 }, { 10, 4 }, { 0, 3 }, { 20, 20 } };
  for (const auto &c : cases)
    {
      CPooledArray<double> a (c.from);
      for (int i = 0; i < c.from; i++)
        a[i] = i + 1;
      a.ResizeKeep (c.to);
      ASSERT_EQ (a.Size (), c.to);
      // Going from 4 to 10 keeps 1 to 4 and fills six zeros; going from 10 to 4 drops the tail.
      for (int i = 0; i < c.to; i++)
        EXPECT_EQ (a[i], i < c.from ? i + 1.0 : 0.0) << c.from << "->" << c.to << " at " << i;
    }
}

TEST (PooledArray, PushBackGrowsAtPowersOfTwo)
{
  CPooledArray<double> a (40);
  // Clear () does not keep the large block: 40 doubles had room for 64, and afterwards the
  // capacity is the 8 doubles of a 64-byte block.
  a.Clear ();
  EXPECT_EQ (a.Size (), 0);
  EXPECT_EQ (a.Capacity (), 8);

  const double *block = a.Data ();
  for (int i = 0; i < 8; i++)
    a.PushBack (i);
  EXPECT_EQ (a.Data (), block);
  EXPECT_EQ (a.Capacity (), 8);

  a.PushBack (8);
  EXPECT_EQ (a.Capacity (), 16);   /* 128-byte block */
  const double *second = a.Data ();
  for (int i = 9; i < 16; i++)
    a.PushBack (i);
  EXPECT_EQ (a.Data (), second);

  a.PushBack (16);
  EXPECT_EQ (a.Capacity (), 32);   /* 256-byte block */
  for (int i = 17; i < 1000; i++)
    a.PushBack (i);
  ASSERT_EQ (a.Size (), 1000);
  EXPECT_EQ (a.Capacity (), 1024);
  for (int i = 0; i < 1000; i++)
    ASSERT_EQ (a[i], i);

  // Capacity depends on the element size: 16 four-byte ints fill the 64-byte block that holds only
  // 8 doubles.
  CPooledArray<int> ints;
  for (int i = 0; i < 16; i++)
    ints.PushBack (i);
  EXPECT_EQ (ints.Capacity (), 16);
  ints.PushBack (16);
  EXPECT_EQ (ints.Capacity (), 32);
  EXPECT_EQ (ints.Back (), 16);
}

TEST (PooledArray, CopyAndAssignment)
{
  CPooledArray<double> source (6);
  for (int i = 0; i < 6; i++)
    source[i] = i * 0.5;

  CPooledArray<double> copy (source);
  EXPECT_NE (copy.Data (), source.Data ());
  ASSERT_EQ (copy.Size (), 6);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ (copy[i], source[i]);

  /* Same class (up to 8 doubles): the block stays. */
  CPooledArray<double> same (2);
  const double *block = same.Data ();
  same = source;
  EXPECT_EQ (same.Data (), block);
  EXPECT_EQ (same.Size (), 6);
  EXPECT_EQ (same[5], 2.5);

  /* Another class: a block of the source's class. */
  CPooledArray<double> big (100);
  big = source;
  EXPECT_EQ (big.Size (), 6);
  EXPECT_EQ (big.Capacity (), 8);
  EXPECT_EQ (big[4], 2.0);

  CPooledArray<double> &alias = big;
  big = alias;
  EXPECT_EQ (big[4], 2.0);
}

TEST (PooledArray, SteadyStateTakesNoBlockFromTheHeap)
{
  CPooledArray<double> a (3000), b (3000);
  auto one_string = [&] {
    a.Resize (3000);
    CPooledArray<double> level (a.Size ());
    level.ResizeKeep (3001);
    b = level;
  };
  // The first run puts into the pool the blocks that one run needs at the same time. Later runs
  // must live on those alone: 3000 and 3001 doubles both need a 32768-byte block, and level gives
  // its block back at the end of each run.
  one_string ();
  size_t before = CBlockPool::Instance ().HeapBlocks ();
  for (int i = 0; i < 100; i++)
    one_string ();
  EXPECT_EQ (CBlockPool::Instance ().HeapBlocks (), before);
}

TEST (PooledMatrix, ConstructionReshapeCopyAndAssignment)
{
  CPooledMatrix m (3, 4);
  ASSERT_EQ (m.Rows (), 3);
  ASSERT_EQ (m.Cols (), 4);
  for (int i = 0; i < 3; i++)
    {
      ASSERT_EQ (m[i].Size (), 4);
      for (int j = 0; j < 4; j++)
        EXPECT_EQ (m[i][j], 0.0);
    }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++)
      m[i][j] = 10 * i + j;

  CPooledMatrix copy (m);
  EXPECT_EQ (copy.Rows (), 3);
  EXPECT_EQ (copy.Cols (), 4);
  EXPECT_EQ (copy[2][3], 23.0);

  /* Same row count: row by row. */
  CPooledMatrix same (3, 1);
  same = m;
  EXPECT_EQ (same.Cols (), 4);
  EXPECT_EQ (same[1][2], 12.0);

  /* Other row count: new rows block. */
  CPooledMatrix other (7, 2);
  other = m;
  EXPECT_EQ (other.Rows (), 3);
  EXPECT_EQ (other.Cols (), 4);
  EXPECT_EQ (other[2][0], 20.0);

  m.Reshape (2, 5);
  EXPECT_EQ (m.Rows (), 2);
  EXPECT_EQ (m.Cols (), 5);
  EXPECT_EQ (m[1].Size (), 5);

  // With zero columns the rows become empty while Cols () keeps the 5 of the reshape before. The
  // length of a row must then be taken from the row itself.
  m.Reshape (4, 0);
  EXPECT_EQ (m.Rows (), 4);
  EXPECT_EQ (m.Cols (), 5);
  EXPECT_EQ (m[3].Size (), 0);
}
