/*
 * Reads the text records of a track's log channel into a growing array, splitting each into
 * source, level and message. Creating the handler opens project, track and channel and starts
 * again from index 0; each execute then appends what has arrived since the previous one. The open
 * handles belong to the database object held beside them, so they are closed before that object is
 * released or replaced. An edit withdraws the ready flag, and nothing more is read until the
 * handler has been created again.
 */
#include "varnel-osc-process-log.h"

#include <nauvix-source.h>

#include <cstring>
#include <initializer_list>

struct _VarnelOscProcessLog
{
  GObject parent_instance;

  /* Used by one thread at a time (the processor's steps). */
  gint          channel;
  gboolean      handler_created;
  NauvixDB     *db;
  gint32        project, track, handle;   /* -1: none */
  NauvixBuffer *buffer;
  guint32       next;                     /* index of the next record to read */
  GPtrArray    *records;                  /* of VarnelOscLogRecord, owned */
};

enum
{
  PROP_0,
  PROP_CHANNEL,
};

static void varnel_osc_process_log_interface_init (VarnelOscProcessInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (VarnelOscProcessLog, varnel_osc_process_log, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_PROCESS, varnel_osc_process_log_interface_init))

VarnelOscLogRecord *
varnel_osc_log_record_copy (const VarnelOscLogRecord *record)
{
  if (record == NULL)
    return NULL;
  // The copy gets its own strings and so outlives the array it was taken from. The initialiser is
  // positional and must follow the field order of the struct.
  VarnelOscLogRecord *copy = g_new (VarnelOscLogRecord, 1);
  *copy = { record->index, g_strdup (record->source), g_strdup (record->level), record->time,
            g_strdup (record->message) };
  return copy;
}

void
varnel_osc_log_record_free (VarnelOscLogRecord *record)
{
  if (record == NULL)
    return;
  g_free (record->source);
  g_free (record->level);
  g_free (record->message);
  g_free (record);
}

// Closes in the reverse order of opening: channel, track, project. Each handle becomes -1
// afterwards, so a second call closes nothing.
static void
close_handles (VarnelOscProcessLog *self)
{
  for (gint32 *h : { &self->handle, &self->track, &self->project })
    {
      if (*h >= 0 && self->db != NULL)
        nauvix_db_close (self->db, *h);
      *h = -1;
    }
}

static void
varnel_osc_process_log_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  if (id == PROP_CHANNEL)
    VARNEL_OSC_PROCESS_LOG (object)->channel = g_value_get_int (value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
}

static void
varnel_osc_process_log_finalize (GObject *object)
{
  VarnelOscProcessLog *self = VARNEL_OSC_PROCESS_LOG (object);
  // Must come before the database reference is dropped, since closing goes through self->db.
  close_handles (self);
  g_clear_object (&self->db);
  g_object_unref (self->buffer);
  g_ptr_array_unref (self->records);
  G_OBJECT_CLASS (varnel_osc_process_log_parent_class)->finalize (object);
}

static void
varnel_osc_process_log_class_init (VarnelOscProcessLogClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = varnel_osc_process_log_set_property;
  object_class->finalize = varnel_osc_process_log_finalize;
  g_object_class_install_property (
    object_class, PROP_CHANNEL,
    g_param_spec_int ("channel", "Channel index", "Channel index", 1, G_MAXINT, 1,
                      (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

static void
varnel_osc_process_log_init (VarnelOscProcessLog *self)
{
  self->channel = 1;
  // GObject hands over zero-filled memory, and 0 would pass for an open handle in close_handles.
  self->project = self->track = self->handle = -1;
  self->buffer = nauvix_buffer_new ();
  self->records = g_ptr_array_new_with_free_func ((GDestroyNotify) varnel_osc_log_record_free);
}

static void
log_edit (VarnelOscProcess *process, const VarnelProcess *record)
{
  VarnelOscProcessLog *self = VARNEL_OSC_PROCESS_LOG (process);
  if (record == NULL)
    return;
  self->channel = record->unit;
  // Makes log_execute return FALSE and tells the processor to create the handler again. The old
  // handles stay open until log_create_handler closes them.
  self->handler_created = FALSE;
}

static gboolean
log_create_handler (VarnelOscProcess *process, NauvixCache *, NauvixDB *db, const gchar *project,
                    const gchar *track)
{
  VarnelOscProcessLog *self = VARNEL_OSC_PROCESS_LOG (process);
  close_handles (self);
  self->handler_created = FALSE;
  // The new reference comes first, because db may be the very object already held, and dropping
  // the old reference could then destroy it.
  if (db != NULL)
    g_object_ref (db);
  g_clear_object (&self->db);
  self->db = db;
  if (db == NULL || project == NULL || track == NULL)
    return FALSE;
  self->project = nauvix_db_project_open (db, project);
  self->track = nauvix_db_track_open (db, self->project, track);
  self->handle = nauvix_db_channel_open (db, self->track, nauvix_source_get_id_by_type (NAUVIX_SOURCE_LOG));
  // The three opens are checked together, so one failure also closes those that succeeded.
  if (self->project < 0 || self->track < 0 || self->handle < 0)
    {
      close_handles (self);
      return FALSE;
    }
  self->next = 0;
  g_ptr_array_set_size (self->records, 0);
  self->handler_created = TRUE;
  return TRUE;
}

static gboolean
log_execute (VarnelOscProcess *process, gint64)
{
  VarnelOscProcessLog *self = VARNEL_OSC_PROCESS_LOG (process);
  if (!self->handler_created)
    return FALSE;
  guint32 first = 0, last = 0;
  // Having nothing new is a success: with next at 5 and last at 4 the call ends here with TRUE.
  if (!nauvix_db_channel_get_data_range (self->db, self->handle, &first, &last) || self->next > last)
    return TRUE;
  gint64 t0 = nauvix_db_channel_get_data_time (self->db, self->handle, 0);
  for (guint32 i = self->next; i <= last; i++)
    {
      gint64 time = 0;
      // A failed read leaves next at this index, so the next execute tries the same record again.
      // Records appended earlier in the loop are kept.
      if (!nauvix_db_channel_get_data (self->db, self->handle, i, self->buffer, &time))
        return FALSE;
      // Advanced before the test for empty text, so a skipped record is not read again.
      self->next = i + 1;
      guint32 size = 0;
      const gchar *bytes = static_cast<const gchar *> (nauvix_buffer_get (self->buffer, &size));
      // The text ends at the first zero byte or at the stored size, whichever comes first; a
      // terminator is not required.
      gsize length = bytes != NULL ? strnlen (bytes, size) : 0;
      if (length == 0)
        continue;
      g_autofree gchar *text = g_utf8_make_valid (bytes, (gssize) length);
      // At most three parts, so later tabs stay in the message: "nav<TAB>warn<TAB>a<TAB>b" gives
      // "nav", "warn" and "a<TAB>b". Absent fields become empty strings, not NULL.
      g_auto (GStrv) fields = g_strsplit (text, "\t", 3);
      guint n = g_strv_length (fields);
      VarnelOscLogRecord *record = g_new (VarnelOscLogRecord, 1);
      *record = { i, g_strdup (n > 0 ? fields[0] : ""), g_strdup (n > 1 ? fields[1] : ""),
                  (gdouble) (time - t0) / 1000000.0, g_strdup (n > 2 ? fields[2] : "") };
      g_ptr_array_add (self->records, record);
    }
  return TRUE;
}

static VarnelProcessType
log_type (VarnelOscProcess *)
{
  return VARNEL_PROCESS_LOG;
}

static gboolean
log_handler_created (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_LOG (process)->handler_created;
}

static gint
log_get_source (VarnelOscProcess *)
{
  return 1;   /* the log source */
}

static gint
log_get_channel (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_LOG (process)->channel;
}

static void
varnel_osc_process_log_interface_init (VarnelOscProcessInterface *iface)
{
  // The data, noise, data info, value count and complex slots stay NULL, so the interface calls
  // answer for them with NULL, FALSE or zeros. The records are reached through
  // varnel_osc_process_log_get.
  iface->edit = log_edit;
  iface->execute = log_execute;
  iface->create_handler = log_create_handler;
  iface->type = log_type;
  iface->handler_created = log_handler_created;
  iface->get_source = log_get_source;
  iface->get_channel = log_get_channel;
}

VarnelOscProcess *
varnel_osc_process_log_new (gint channel)
{
  return VARNEL_OSC_PROCESS (g_object_new (VARNEL_TYPE_OSC_PROCESS_LOG, "channel", channel, NULL));
}

VarnelOscLogRecord *const *
varnel_osc_process_log_get (VarnelOscProcess *process,
                            guint32          *count)
{
  g_return_val_if_fail (VARNEL_IS_OSC_PROCESS_LOG (process), NULL);
  VarnelOscProcessLog *self = VARNEL_OSC_PROCESS_LOG (process);
  if (count != NULL)
    *count = self->records->len;
  // Position in this array and record->index can differ, since empty records are skipped: channel
  // records 0, 1 and 2 with 1 empty give two entries, with indices 0 and 2. Appending may move the
  // array, which ends the life of this pointer.
  return (VarnelOscLogRecord *const *) self->records->pdata;
}
