/* Writes the fuzz target's seed: a channel of a few records of several
 * types, as its index length, index file and data file. */
#include "nauvix-db.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <string>

int
main (int argc, char **argv)
{
  if (argc != 2)
    return 2;
  g_autofree gchar *dir = g_dir_make_tmp ("fuzz-db-seed-XXXXXX", NULL);
  g_autofree gchar *uri = g_strconcat ("file://", dir, NULL);
  NauvixDB *db = nauvix_db_new (uri);
  gint32 track = nauvix_db_track_create (db, nauvix_db_project_create (db, "p"), "t");
  gint32 channel = nauvix_db_channel_create (db, track, "c");
  NauvixBuffer *buffer = nauvix_buffer_new ();
  const char text[] = "$QZDPT,12.5,0.0*00\r\n";
  const float samples[4] = { 1.0f, -0.5f, 0.25f, 0 };
  // sizeof text counts the closing zero byte, so that is part of the stored string.
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_STRING, text, sizeof text);
  nauvix_db_channel_add_data (db, channel, 10, buffer);
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_FLOAT, samples, sizeof samples);
  nauvix_db_channel_add_data (db, channel, 20, buffer);
  // A record without data: only its header goes into the data file.
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_COMPLEX_FLOAT, NULL, 0);
  // The same time as the record before it; equal times are allowed, only earlier ones are not.
  nauvix_db_channel_add_data (db, channel, 20, buffer);
  // The channel is closed and the store released before its files are read, so that the index
  // holds all the records.
  nauvix_db_close (db, channel);
  g_object_unref (buffer);
  g_object_unref (db);

  g_autofree gchar *chan_path = g_build_filename (dir, "data", "1.chan", NULL);
  g_autofree gchar *idx_path = g_build_filename (dir, "data", "1.idx", NULL);
  gchar *chan = NULL, *idx = NULL;
  gsize chan_size = 0, idx_size = 0;
  if (!g_file_get_contents (chan_path, &chan, &chan_size, NULL) ||
      !g_file_get_contents (idx_path, &idx, &idx_size, NULL))
    return 1;
  std::string seed;
  // The length goes low byte first, as the fuzz target reads it. Three entries of 32 bytes make
  // 96, so the seed starts with the bytes 0x60 and 0x00.
  seed += (char) (idx_size & 0xFF);
  seed += (char) (idx_size >> 8);
  seed.append (idx, idx_size);
  seed.append (chan, chan_size);
  g_free (chan);
  g_free (idx);
  g_autofree gchar *cmd = g_strdup_printf ("rm -rf '%s'", dir);
  if (system (cmd) != 0)
    return 1;
  return g_file_set_contents (argv[1], seed.data (), (gssize) seed.size (), NULL) ? 0 : 1;
}
