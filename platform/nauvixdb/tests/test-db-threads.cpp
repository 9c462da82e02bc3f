/* One writer and two readers of a channel of one store, each on its own
 * thread: readers see only whole records, in order, while they arrive
 * (scripts/test also runs this under ThreadSanitizer). */
#include "db-test-support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

TEST (DbThreads, OneWriterTwoReaders)
{
  const guint32 n = 3000;
  db_test::TempDir dir;
  NauvixDB *db = nauvix_db_new (dir.uri ().c_str ());
  ASSERT_NE (db, nullptr);
  gint32 project = nauvix_db_project_create (db, "p");
  gint32 track = nauvix_db_track_create (db, project, "t");
  gint32 writer = nauvix_db_channel_create (db, track, "c");
  ASSERT_GE (writer, 0);

  std::atomic<bool> done { false };
  std::atomic<int> failures { 0 };
  /* Every object is made before the threads start: GLib's type system
   * is not instrumented, so a class made on a reader would look racy. */
  NauvixBuffer *buffers[3] = { nauvix_buffer_new (), nauvix_buffer_new (), nauvix_buffer_new () };
  auto reader = [&] (guint seed) {
    gint32 channel = nauvix_db_channel_open (db, track, "c");
    NauvixBuffer *buffer = buffers[seed];
    g_autoptr (GRand) rand = g_rand_new_with_seed (seed);
    guint32 seen = 0;
    while (!done.load () || seen + 1 < n)
      {
        guint32 last = 0;
        if (!nauvix_db_channel_get_data_range (db, channel, NULL, &last))
          continue;
        seen = last;
        guint32 i = g_rand_int_range (rand, 0, (gint32) last + 1);
        gint64 time = 0;
        guint32 size = 0;
        guint32 lindex = 0;
        if (!nauvix_db_channel_get_data (db, channel, i, buffer, &time) ||
            nauvix_db_channel_find_data (db, channel, time, &lindex, NULL, NULL, NULL) != NAUVIX_DB_FIND_OK ||
            lindex != i)
          failures++;
        const void *bytes = nauvix_buffer_get (buffer, &size);
        if (size != db_test::pattern_size (i) ||
            (size > 0 && memcmp (bytes, db_test::pattern (i, size).data (), size) != 0))
          failures++;
      }
    nauvix_db_close (db, channel);
  };
  std::thread a (reader, 1), b (reader, 2);
  NauvixBuffer *buffer = buffers[0];
  for (guint32 i = 0; i < n; i++)
    {
      std::vector<guint8> bytes = db_test::pattern (i, db_test::pattern_size (i));
      nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_BLOB, bytes.data (), (guint32) bytes.size ());
      if (!nauvix_db_channel_add_data (db, writer, db_test::pattern_time (i), buffer))
        {
          failures++;
          break;
        }
    }
  done = true;
  a.join ();
  b.join ();
  EXPECT_EQ (failures.load (), 0);
  for (NauvixBuffer *b : buffers)
    g_object_unref (b);
  nauvix_db_close (db, writer);
  g_object_unref (db);
}
