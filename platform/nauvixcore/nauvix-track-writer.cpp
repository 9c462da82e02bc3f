/*
 * Turns source information, samples, curves, sensor sentences and log lines into records of one
 * new track. A public function checks its arguments, forms the channel name, takes the writer's
 * lock, gets the handle from channel_of and hands the buffer to the store. The handle map, the
 * sensor list and the log buffer are shared by all senders, so they are touched under that lock.
 * The project and track are opened once in nauvix_track_writer_new, and every handle stays open
 * until the last reference goes and finalize closes it.
 */
#include "nauvix-track-writer.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// GObject allocates this struct as zeroed memory and runs no C++ constructors, so the mutex and
// the containers are held by pointer: init makes them with new and finalize deletes them.
struct _NauvixTrackWriter
{
  GObject parent_instance;

  /* Set at construction. */
  NauvixDB *db;
  // Handles of the store; a negative value means not open. They don't change after construction,
  // so they are read without further care.
  gint32    project;
  gint32    track;

  /* Written under lock by any sender. */
  std::mutex                     *lock;
  std::map<std::string, gint32>  *channels;   /* writer handles by name */
  std::vector<std::string>       *sensors;    /* in the order of first data */
  NauvixBuffer                   *text;       /* log records */
};

G_DEFINE_FINAL_TYPE (NauvixTrackWriter, nauvix_track_writer, G_TYPE_OBJECT)

static void
nauvix_track_writer_finalize (GObject *object)
{
  NauvixTrackWriter *self = NAUVIX_TRACK_WRITER (object);

  // Handles are closed from the inside out, channels, then track, then project, while db is still
  // referenced. The reference is dropped after the last close, because closing needs the store.
  for (auto &channel : *self->channels)
    nauvix_db_close (self->db, channel.second);
  // A writer that failed half way through nauvix_track_writer_new also ends here, so each handle
  // is tested before it is closed.
  if (self->track >= 0)
    nauvix_db_close (self->db, self->track);
  if (self->project >= 0)
    nauvix_db_close (self->db, self->project);
  g_clear_object (&self->db);
  g_object_unref (self->text);
  delete self->sensors;
  delete self->channels;
  delete self->lock;

  G_OBJECT_CLASS (nauvix_track_writer_parent_class)->finalize (object);
}

static void
nauvix_track_writer_class_init (NauvixTrackWriterClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_track_writer_finalize;
}

static void
nauvix_track_writer_init (NauvixTrackWriter *self)
{
  // The zero fill of GObject would pass for an open handle 0, and finalize would close it; -1
  // marks both as not open.
  self->project = self->track = -1;
  self->lock = new std::mutex ();
  self->channels = new std::map<std::string, gint32> ();
  self->sensors = new std::vector<std::string> ();
  self->text = nauvix_buffer_new ();
}

NauvixTrackWriter *
nauvix_track_writer_new (NauvixDB    *db,
                         const gchar *project,
                         const gchar *track)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  g_return_val_if_fail (project != NULL && track != NULL, NULL);

  NauvixTrackWriter *self = NAUVIX_TRACK_WRITER (g_object_new (NAUVIX_TYPE_TRACK_WRITER, NULL));
  self->db = NAUVIX_DB (g_object_ref (db));
  self->project = nauvix_db_project_open (db, project);
  // Opening is tried first, so a second track joins the existing project. The track below is only
  // ever created, never opened, which keeps a writer from adding to an earlier recording.
  if (self->project < 0)
    self->project = nauvix_db_project_create (db, project);
  if (self->project >= 0)
    self->track = nauvix_db_track_create (db, self->project, track);
  // One test covers both failures: without a project, track is still -1.
  if (self->track < 0)
    {
      g_warning ("NauvixTrackWriter: can't make track %s of project %s", track, project);
      // Finalize closes the project if it was opened and releases db, so nothing is left to undo
      // here.
      g_object_unref (self);
      return NULL;
    }
  return self;
}

gchar *
nauvix_track_writer_channel_name (NauvixSourceType source,
                                  guint            channel,
                                  const gchar     *suffix)
{
  // The id and number are joined by dashes: side scan starboard, channel 1, suffix "tvg" gives
  // "ss-starboard-1-tvg", and a NULL suffix gives "ss-starboard-1". A source without an id gives
  // NULL, which callers must test for.
  const gchar *id = nauvix_source_get_id_by_type (source);
  if (id == NULL)
    return NULL;
  return g_strdup_printf ("%s-%u%s%s", id, channel, suffix != NULL ? "-" : "", suffix != NULL ? suffix : "");
}

/* The writer handle of a channel, made with its first record; under
 * lock. */
static gint32
channel_of (NauvixTrackWriter *self,
            const std::string &name)
{
  auto it = self->channels->find (name);
  if (it != self->channels->end ())
    return it->second;
  // A failed creation is not put in the map, so the next record of that name tries again instead
  // of finding a bad handle.
  gint32 handle = nauvix_db_channel_create (self->db, self->track, name.c_str ());
  if (handle >= 0)
    (*self->channels)[name] = handle;
  return handle;
}

static gboolean
add (NauvixTrackWriter *self,
     const gchar       *name,
     gint64             time,
     NauvixBuffer      *buffer)
{
  // Tested before the call below, since a std::string can't be made from NULL.
  if (name == NULL)
    return FALSE;
  // Held over both the lookup and the write: two first records of one name can't create the
  // channel twice, and writes to the store go one at a time.
  std::lock_guard<std::mutex> g (*self->lock);
  gint32 channel = channel_of (self, name);
  return channel >= 0 && nauvix_db_channel_add_data (self->db, channel, time, buffer);
}

static gboolean
add_to (NauvixTrackWriter *self,
        NauvixSourceType   source,
        guint              channel,
        const gchar       *suffix,
        gint64             time,
        NauvixBuffer      *buffer)
{
  // The name needs no shared state and is made before add takes the lock. It is freed when this
  // function returns, after add has made its own std::string of it.
  g_autofree gchar *name = nauvix_track_writer_channel_name (source, channel, suffix);
  return add (self, name, time, buffer);
}

gboolean
nauvix_track_writer_source_info (NauvixTrackWriter            *writer,
                                 NauvixSourceType              source,
                                 guint                         channel,
                                 const gchar                  *description,
                                 const gchar                  *actuator,
                                 const NauvixAcousticDataInfo *info)
{
  g_return_val_if_fail (NAUVIX_IS_TRACK_WRITER (writer), FALSE);
  g_return_val_if_fail (info != NULL, FALSE);

  g_autofree gchar *name = nauvix_track_writer_channel_name (source, channel, NULL);
  if (name == NULL)
    return FALSE;
  std::lock_guard<std::mutex> g (*writer->lock);
  // The channel may be made here, before any data, so information can be sent ahead of the first
  // string.
  gint32 handle = channel_of (writer, name);
  if (handle < 0)
    return FALSE;
  // The struct is stored as raw bytes, so a reader must use the same layout of
  // NauvixAcousticDataInfo.
  gboolean done = nauvix_db_param_set (writer->db, handle, "info",
                                       g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, info, sizeof *info, 1));
  // The &= still runs the call when an earlier one failed, so as many parameters as possible are
  // stored and FALSE means at least one was not. A NULL text leaves its parameter untouched.
  if (description != NULL)
    done &= nauvix_db_param_set (writer->db, handle, "description", g_variant_new_string (description));
  if (actuator != NULL)
    done &= nauvix_db_param_set (writer->db, handle, "actuator", g_variant_new_string (actuator));
  return done;
}

gboolean
nauvix_track_writer_acoustic_data (NauvixTrackWriter *writer,
                                   NauvixSourceType   source,
                                   guint              channel,
                                   gboolean           noise,
                                   gint64             time,
                                   NauvixBuffer      *buffer)
{
  g_return_val_if_fail (NAUVIX_IS_TRACK_WRITER (writer), FALSE);
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), FALSE);
  return add_to (writer, source, channel, noise ? "noise" : NULL, time, buffer);
}

gboolean
nauvix_track_writer_tvg (NauvixTrackWriter *writer,
                         NauvixSourceType   source,
                         guint              channel,
                         gint64             time,
                         NauvixBuffer      *buffer)
{
  g_return_val_if_fail (NAUVIX_IS_TRACK_WRITER (writer), FALSE);
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), FALSE);
  return add_to (writer, source, channel, "tvg", time, buffer);
}

gboolean
nauvix_track_writer_signal (NauvixTrackWriter *writer,
                            NauvixSourceType   source,
                            guint              channel,
                            gint64             time,
                            NauvixBuffer      *buffer)
{
  g_return_val_if_fail (NAUVIX_IS_TRACK_WRITER (writer), FALSE);
  g_return_val_if_fail (buffer == NULL || NAUVIX_IS_BUFFER (buffer), FALSE);
  if (buffer != NULL)
    return add_to (writer, source, channel, "signal", time, buffer);
  // The shared text buffer can't serve here, because the lock is not taken until add.
  g_autoptr (NauvixBuffer) tone = nauvix_buffer_new ();
  // A typed record of size 0 still has a time, so it ends the previous image: a reader at a later
  // string finds a signal of zero points.
  nauvix_buffer_set (tone, NAUVIX_DATA_TYPE_COMPLEX_FLOAT, NULL, 0);
  return add_to (writer, source, channel, "signal", time, tone);
}

gboolean
nauvix_track_writer_sensor_data (NauvixTrackWriter *writer,
                                 const gchar       *sensor,
                                 NauvixSourceType   source,
                                 gint64             time,
                                 NauvixBuffer      *buffer)
{
  g_return_val_if_fail (NAUVIX_IS_TRACK_WRITER (writer), FALSE);
  g_return_val_if_fail (sensor != NULL, FALSE);
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), FALSE);
  (void) source;

  // Taken before the search, so two new sensors arriving together can't be given the same number.
  std::lock_guard<std::mutex> g (*writer->lock);
  auto &sensors = *writer->sensors;
  // A linear search gives the index of the sensor, or the list size when it is new. With two
  // sensors known, the second gives k = 1 and "nmea-2", and an unknown one gives k = 2 and
  // "nmea-3".
  size_t k = 0;
  while (k < sensors.size () && sensors[k] != sensor)
    k++;
  std::string name = "nmea-" + std::to_string (k + 1);
  gint32 handle = channel_of (writer, name);
  if (handle < 0)
    return FALSE;
  // The sensor joins the list only once its channel exists; after a failed creation the number
  // stays free for the next try.
  if (k == sensors.size ())
    {
      sensors.push_back (sensor);
      nauvix_db_param_set (writer->db, handle, "sensor", g_variant_new_string (sensor));
    }
  return nauvix_db_channel_add_data (writer->db, handle, time, buffer);
}

gboolean
nauvix_track_writer_log (NauvixTrackWriter *writer,
                         const gchar       *source,
                         gint64             time,
                         NauvixLogLevel     level,
                         const gchar       *text)
{
  g_return_val_if_fail (NAUVIX_IS_TRACK_WRITER (writer), FALSE);
  g_return_val_if_fail (source != NULL && text != NULL, FALSE);

  // A level without an id leaves the middle field empty, since NULL must not reach %s; the two
  // tabs stay in place.
  const gchar *level_id = nauvix_log_level_get_id_by_type (level);
  g_autofree gchar *record = g_strdup_printf ("%s\t%s\t%s", source, level_id != NULL ? level_id : "", text);
  std::lock_guard<std::mutex> g (*writer->lock);
  gint32 handle = channel_of (writer, nauvix_source_get_id_by_type (NAUVIX_SOURCE_LOG));
  if (handle < 0)
    return FALSE;
  // The length counts the closing NUL, so a reader can use the record as a C string. The buffer is
  // reused for each log record, which is why it is filled and stored under one lock.
  nauvix_buffer_set (writer->text, NAUVIX_DATA_TYPE_STRING, record, (guint32) strlen (record) + 1);
  return nauvix_db_channel_add_data (writer->db, handle, time, writer->text);
}
