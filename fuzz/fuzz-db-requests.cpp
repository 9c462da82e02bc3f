/* Runs the input as one request of the store server, against a store that
 * has a project, a track and a channel which the connection holds.
 * Whatever the bytes, a request is refused or answered with one frame
 * whose length tells its size. */
#include "nauvix-db-server-private.h"

#include <glib/gstdio.h>

#include <cstdint>
#include <cstring>

namespace {

struct Served
{
  NauvixDB        *db = nullptr;
  NauvixBuffer    *scratch = nauvix_buffer_new ();
  std::set<gint32> held;

  Served ()
  {
    gchar *dir = g_dir_make_tmp ("fuzz-db-requests-XXXXXX", NULL);
    std::string uri = std::string ("file://") + dir;
    g_free (dir);
    db = nauvix_db_new (uri.c_str ());
    gint32 project = nauvix_db_project_create (db, "p");
    gint32 track = nauvix_db_track_create (db, project, "t");
    gint32 channel = nauvix_db_channel_create (db, track, "c");
    held = { project, track, channel };
  }
};

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool quiet = (g_log_set_writer_func ([] (GLogLevelFlags, const GLogField *, gsize, gpointer) {
                           return G_LOG_WRITER_HANDLED;
                         }, NULL, NULL), true);
  static Served served;
  (void) quiet;

  /* Each input starts from the handles the store was made with; handles
   * it opens are closed again, as at the end of a connection. */
  std::set<gint32> handles = served.held;
  std::string answer;
  /* As the server runs them: a record read stays in scratch, after the
   * answer that counts it. */
  nauvixdb::AnswerTail tail;
  if (nauvixdb::run_request (served.db, handles, data, size, served.scratch, answer, &tail))
    {
      guint32 length;
      if (answer.size () < 9)
        __builtin_trap ();
      memcpy (&length, answer.data (), 4);
      if (GUINT32_FROM_LE (length) + 4 != answer.size () + tail.size
          || memcmp (answer.data () + 4, data, 4) != 0)
        __builtin_trap ();
    }
  else if (!answer.empty () || tail.size != 0)
    __builtin_trap ();
  for (gint32 h : handles)
    if (served.held.count (h) == 0)
      nauvix_db_close (served.db, h);
  return 0;
}
