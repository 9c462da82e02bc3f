/* Test support of the store: scratch directories and records whose bytes
 * follow from their index, so a reader can tell a whole record from a
 * damaged one. */
#ifndef DB_TEST_SUPPORT_H
#define DB_TEST_SUPPORT_H

#include "nauvix-db.h"

#include <glib/gstdio.h>

#include <string>
#include <vector>

namespace db_test {

/* A directory removed with everything in it at the end of its scope. */
class TempDir
{
public:
  TempDir () : path_ (g_dir_make_tmp ("nauvixdb-test-XXXXXX", NULL)) {}
  ~TempDir () { remove_tree (path_); g_free (path_); }
  TempDir (const TempDir &) = delete;
  TempDir &operator= (const TempDir &) = delete;

  const char *path () const { return path_; }
  std::string uri () const { return std::string ("file://") + path_; }
  std::string file (const char *name) const
  {
    g_autofree gchar *p = g_build_filename (path_, name, NULL);
    return p;
  }

  static void
  remove_tree (const char *path)
  {
    if (GDir *dir = g_dir_open (path, 0, NULL))
      {
        while (const char *name = g_dir_read_name (dir))
          {
            g_autofree gchar *child = g_build_filename (path, name, NULL);
            if (g_file_test (child, G_FILE_TEST_IS_DIR))
              remove_tree (child);
            else
              g_remove (child);
          }
        g_dir_close (dir);
      }
    g_rmdir (path);
  }

private:
  gchar *path_;
};

/* Bytes of record i: its size varies from 0 to a few KiB, with a record of
 * 256 KiB now and then. */
inline std::vector<guint8>
pattern (guint32 i, guint32 size)
{
  std::vector<guint8> bytes (size);
  guint32 x = i * 2654435761u + 12345u;
  for (guint32 k = 0; k < size; k++)
    {
      x = x * 1103515245u + 12345u;
      bytes[k] = (guint8) (x >> 16);
    }
  return bytes;
}

inline guint32
pattern_size (guint32 i)
{
  return i % 97 == 96 ? 256u << 10 : (i * 7919u) % 5000u;
}

inline gint64
pattern_time (guint32 i)
{
  return 1000000 + (gint64) i * 1000;
}

} // namespace db_test

#endif /* DB_TEST_SUPPORT_H */
