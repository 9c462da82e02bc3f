#ifndef NAUVIX_DB_H
#define NAUVIX_DB_H

#include "nauvix-db-export.h"

#include <nauvix-buffer.h>

#include <glib-object.h>

G_BEGIN_DECLS

/* The recording store: projects hold tracks, tracks hold channels, and a
 * channel is a time-ordered sequence of typed records (index from 0, time
 * in microseconds).  Everything is reached through integer handles; a
 * handle names one opened project, track or channel, -1 names none.  Every
 * value handed out is a copy, so every function may be called from any
 * thread.
 *
 * A store is opened by URI; "file://PATH" is a directory on this machine,
 * which one process owns while it has it open.  Names are any UTF-8 text
 * of 1 to 255 bytes without control characters; they never become parts of
 * file paths. */

#define NAUVIX_TYPE_DB (nauvix_db_get_type ())
NAUVIX_DB_EXPORT
G_DECLARE_FINAL_TYPE (NauvixDB, nauvix_db, NAUVIX, DB, GObject)

/* Results of nauvix_db_channel_find_data. */
typedef enum
{
  NAUVIX_DB_FIND_OK     = 0, /* the record at or before the time */
  NAUVIX_DB_FIND_EMPTY  = 1, /* no record (or no such channel) */
  NAUVIX_DB_FIND_BEFORE = 2, /* the time lies before the first record */
  NAUVIX_DB_FIND_AFTER  = 3  /* the time lies after the last record */
} NauvixDBFindStatus;

/* Opens the store at uri ("file://" followed by a directory path; the
 * directory is made when missing).  NULL, with a warning, for an unknown
 * scheme, a directory that cannot be opened, or one that another opener
 * already holds.  New object. */
NAUVIX_DB_EXPORT
NauvixDB           *nauvix_db_new                    (const gchar   *uri);

/* The URI given at construction (borrowed). */
NAUVIX_DB_EXPORT
const gchar        *nauvix_db_get_uri                (NauvixDB      *db);

/* Names of all projects, tracks of a project, channels of a track, in the
 * order made; NULL-terminated, new (g_strfreev).  NULL for a bad handle. */
NAUVIX_DB_EXPORT
gchar             **nauvix_db_project_list           (NauvixDB      *db);
NAUVIX_DB_EXPORT
gchar             **nauvix_db_track_list             (NauvixDB      *db,
                                                      gint32         project);
NAUVIX_DB_EXPORT
gchar             **nauvix_db_channel_list           (NauvixDB      *db,
                                                      gint32         track);

/* Opens an existing object: a new handle, or -1 when it does not exist. */
NAUVIX_DB_EXPORT
gint32              nauvix_db_project_open           (NauvixDB      *db,
                                                      const gchar   *name);
NAUVIX_DB_EXPORT
gint32              nauvix_db_track_open             (NauvixDB      *db,
                                                      gint32         project,
                                                      const gchar   *name);
NAUVIX_DB_EXPORT
gint32              nauvix_db_channel_open           (NauvixDB      *db,
                                                      gint32         track,
                                                      const gchar   *name);

/* Makes a new object and opens it: a new handle, or -1 with a warning when
 * the name is not valid or already taken in its parent.  The handle of a
 * made channel is its writer; an opened one only reads. */
NAUVIX_DB_EXPORT
gint32              nauvix_db_project_create         (NauvixDB      *db,
                                                      const gchar   *name);
NAUVIX_DB_EXPORT
gint32              nauvix_db_track_create           (NauvixDB      *db,
                                                      gint32         project,
                                                      const gchar   *name);
NAUVIX_DB_EXPORT
gint32              nauvix_db_channel_create         (NauvixDB      *db,
                                                      gint32         track,
                                                      const gchar   *name);

/* Closes a handle of any kind.  Closing a channel's writer ends the
 * channel's writing and makes its records durable. */
NAUVIX_DB_EXPORT
void                nauvix_db_close                  (NauvixDB      *db,
                                                      gint32         handle);

/* Appends a record of the buffer's type and bytes (copied) to a channel
 * opened by its writer.  A time before the channel's last record is stored
 * as that last time (with one warning per channel).  When it returns TRUE
 * the record is in the channel's file and every reader sees it; it is on
 * the disk within about a second. */
NAUVIX_DB_EXPORT
gboolean            nauvix_db_channel_add_data       (NauvixDB      *db,
                                                      gint32         channel,
                                                      gint64         time,
                                                      NauvixBuffer  *buffer);

/* First and last record index; FALSE when the channel is empty or the
 * handle bad.  Either pointer may be NULL. */
NAUVIX_DB_EXPORT
gboolean            nauvix_db_channel_get_data_range (NauvixDB      *db,
                                                      gint32         channel,
                                                      guint32       *first,
                                                      guint32       *last);

/* Time of a record, -1 when there is none. */
NAUVIX_DB_EXPORT
gint64              nauvix_db_channel_get_data_time  (NauvixDB      *db,
                                                      gint32         channel,
                                                      guint32        index);

/* Copies a record into buffer (its own copy, with the record's type) and
 * gives its time; time may be NULL.  FALSE, buffer unchanged, when there
 * is no such record or it cannot be read. */
NAUVIX_DB_EXPORT
gboolean            nauvix_db_channel_get_data       (NauvixDB      *db,
                                                      gint32         channel,
                                                      guint32        index,
                                                      NauvixBuffer  *buffer,
                                                      gint64        *time);

/* Finds the records around a time.  NAUVIX_DB_FIND_OK: lindex is the last
 * record at or before the time and rindex the one after it (lindex itself
 * when the time is that record's or it is the last one).  BEFORE gives the
 * first record in both, AFTER the last; EMPTY leaves the outputs unset.
 * Any output may be NULL. */
NAUVIX_DB_EXPORT
NauvixDBFindStatus  nauvix_db_channel_find_data      (NauvixDB      *db,
                                                      gint32         channel,
                                                      gint64         time,
                                                      guint32       *lindex,
                                                      guint32       *rindex,
                                                      gint64        *ltime,
                                                      gint64        *rtime);

/* Named parameters of a project, track or channel, kept in the store.  Set
 * stores a copy of value (a floating reference is sunk); FALSE for a bad
 * handle or name.  Get gives a new reference or NULL; list a new
 * NULL-terminated array of the names in order. */
NAUVIX_DB_EXPORT
gboolean            nauvix_db_param_set              (NauvixDB      *db,
                                                      gint32         handle,
                                                      const gchar   *name,
                                                      GVariant      *value);
NAUVIX_DB_EXPORT
GVariant           *nauvix_db_param_get              (NauvixDB      *db,
                                                      gint32         handle,
                                                      const gchar   *name);
NAUVIX_DB_EXPORT
gchar             **nauvix_db_param_list             (NauvixDB      *db,
                                                      gint32         handle);

/* A counter that grows whenever what the handle names changes: handle 0
 * the list of projects, a project its list of tracks, a track its list of
 * channels, a channel its records or parameters.  0 for a bad handle. */
NAUVIX_DB_EXPORT
guint32             nauvix_db_get_mod_count          (NauvixDB      *db,
                                                      gint32         handle);

G_END_DECLS

#endif /* NAUVIX_DB_H */
