/* A writer process killed at a random moment loses no record whose add had
 * returned, and leaves nothing but whole records behind. */
#include "db-test-support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* Index of the last line the writer printed; -1 for none. */
gint64
read_until (FILE *out, gint64 stop_at)
{
  // Stays -1 when the pipe ends before a line arrives, so the caller's std::max keeps the index it
  // already had.
  gint64 last = -1;
  char line[32];
  // A negative stop_at reads to the end of the pipe. Otherwise reading stops at the first index
  // that reaches stop_at, while the writer still runs. Further lines may already sit in the buffer
  // of out, so a later call has to use the same FILE.
  while ((stop_at < 0 || last < stop_at) && fgets (line, sizeof line, out) != NULL)
    last = g_ascii_strtoll (line, NULL, 10);
  return last;
}

} // namespace

TEST (DbCrash, AKilledWriterLosesNoReturnedRecord)
{
  // The fixed seed gives the same four kill points in each run, though the moment the signal lands
  // still varies.
  g_autoptr (GRand) rand = g_rand_new_with_seed (20261219);
  for (int round = 0; round < 4; round++)
    {
      SCOPED_TRACE (round);
      db_test::TempDir dir;
      const gchar *argv[] = { CRASH_WRITER, dir.path (), NULL };
      GPid pid;
      gint out_fd = -1;
      GError *error = NULL;
      // DO_NOT_REAP_CHILD leaves the exit status for the waitpid below.
      ASSERT_TRUE (g_spawn_async_with_pipes (NULL, (gchar **) argv, NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL,
                                             &pid, NULL, &out_fd, NULL, &error))
        << error->message;
      FILE *out = fdopen (out_fd, "r");
      gint64 kill_after = g_rand_int_range (rand, 50, 2000);
      gint64 returned = read_until (out, kill_after);
      // The kill has to come before the pipe is drained: the writer loops without end, so reading
      // to the end of the pipe would otherwise not finish.
      kill (pid, SIGKILL);
      int status = 0;
      waitpid (pid, &status, 0);
      g_spawn_close_pid (pid);
      /* Lines printed before the kill are records that were returned too. */
      returned = std::max (returned, read_until (out, -1));
      fclose (out);
      // A writer that gave up by itself, say after a failed add, exits normally and fails here.
      ASSERT_TRUE (WIFSIGNALED (status));
      ASSERT_GE (returned, kill_after);

      g_autofree gchar *uri = g_strconcat ("file://", dir.path (), NULL);
      NauvixDB *db = nauvix_db_new (uri);
      ASSERT_NE (db, nullptr);
      gint32 project = nauvix_db_project_open (db, "p");
      gint32 track = nauvix_db_track_open (db, project, "t");
      gint32 channel = nauvix_db_channel_open (db, track, "c");
      guint32 last = 0;
      ASSERT_TRUE (nauvix_db_channel_get_data_range (db, channel, NULL, &last));
      // The store may hold more than was printed, as the kill can land between an add and its
      // printf.
      EXPECT_GE ((gint64) last, returned);
      g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
      for (guint32 i = 0; i <= last; i++)
        {
          gint64 time = 0;
          ASSERT_TRUE (nauvix_db_channel_get_data (db, channel, i, buffer, &time));
          guint32 size = 0;
          const void *bytes = nauvix_buffer_get (buffer, &size);
          ASSERT_EQ (time, db_test::pattern_time (i));
          ASSERT_EQ (size, db_test::pattern_size (i)) << i;
          // Record 0 is empty (0 * 7919 % 5000 = 0), and an empty vector may have a null data
          // pointer, so memcmp is skipped for size 0.
          ASSERT_TRUE (size == 0 || memcmp (bytes, db_test::pattern (i, size).data (), size) == 0) << i;
        }
      g_object_unref (db);
    }
}
