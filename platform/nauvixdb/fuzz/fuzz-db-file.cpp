/* Opens a store whose channel files are the input: two bytes of index file
 * length, the index file, then the data file.  Whatever the bytes, opening
 * and reading every record must be safe; a record that the index alone
 * vouches for may be refused when read, and then again on every read. */
#include "nauvix-db.h"

#include <glib/gstdio.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct Store
{
  gchar      *dir = g_dir_make_tmp ("fuzz-db-XXXXXX", NULL);
  std::string uri = std::string ("file://") + dir;
  std::string chan, idx;

  Store ()
  {
    NauvixDB *db = nauvix_db_new (uri.c_str ());
    gint32 track = nauvix_db_track_create (db, nauvix_db_project_create (db, "p"), "t");
    nauvix_db_close (db, nauvix_db_channel_create (db, track, "c"));
    g_object_unref (db);
    g_autofree gchar *c = g_build_filename (dir, "data", "1.chan", NULL);
    g_autofree gchar *i = g_build_filename (dir, "data", "1.idx", NULL);
    chan = c;
    idx = i;
  }
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool quiet = (g_log_set_writer_func ([] (GLogLevelFlags, const GLogField *, gsize, gpointer) {
                           return G_LOG_WRITER_HANDLED;
                         }, NULL, NULL), true);
  static Store store;
  (void) quiet;
  if (size < 2)
    return 0;
  size_t idx_size = std::min<size_t> (size - 2, (size_t) data[0] | (size_t) data[1] << 8);
  if (!g_file_set_contents (store.idx.c_str (), (const gchar *) data + 2, (gssize) idx_size, NULL) ||
      !g_file_set_contents (store.chan.c_str (), (const gchar *) data + 2 + idx_size,
                            (gssize) (size - 2 - idx_size), NULL))
    return 0;

  NauvixDB *db = nauvix_db_new (store.uri.c_str ());
  if (db == NULL)
    return 0;
  gint32 track = nauvix_db_track_open (db, nauvix_db_project_open (db, "p"), "t");
  gint32 channel = nauvix_db_channel_open (db, track, "c");
  guint32 last = 0;
  if (channel >= 0 && nauvix_db_channel_get_data_range (db, channel, NULL, &last))
    {
      NauvixBuffer *buffer = nauvix_buffer_new ();
      for (guint32 i = 0; i <= last; i++)
        if (nauvix_db_channel_get_data (db, channel, i, buffer, NULL) !=
            nauvix_db_channel_get_data (db, channel, i, buffer, NULL))
          __builtin_trap ();
      nauvix_db_channel_find_data (db, channel, 0, NULL, NULL, NULL, NULL);
      g_object_unref (buffer);
    }
  g_object_unref (db);
  return 0;
}
