/* Writes the records of db_test::pattern to channel "c" of track "t" of
 * project "p" in the store at argv[1], endlessly, and prints the index of
 * each record once its add returned: the crash test kills it at random. */
#include "db-test-support.h"

#include <cstdio>

int
main (int argc, char **argv)
{
  if (argc != 2)
    return 2;
  g_autofree gchar *uri = g_strconcat ("file://", argv[1], NULL);
  NauvixDB *db = nauvix_db_new (uri);
  if (db == NULL)
    return 1;
  gint32 project = nauvix_db_project_create (db, "p");
  gint32 track = nauvix_db_track_create (db, project, "t");
  gint32 channel = nauvix_db_channel_create (db, track, "c");
  if (channel < 0)
    return 1;
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  for (guint32 i = 0;; i++)
    {
      std::vector<guint8> bytes = db_test::pattern (i, db_test::pattern_size (i));
      nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_BLOB, bytes.data (), (guint32) bytes.size ());
      if (!nauvix_db_channel_add_data (db, channel, db_test::pattern_time (i), buffer))
        return 1;
      printf ("%u\n", i);
      fflush (stdout);
    }
}
