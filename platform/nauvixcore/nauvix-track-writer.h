#ifndef NAUVIX_TRACK_WRITER_H
#define NAUVIX_TRACK_WRITER_H

#include "nauvix-core-export.h"

#include <nauvix-acoustic-data-info.h>
#include <nauvix-buffer.h>
#include <nauvix-db.h>
#include <nauvix-log-level.h>
#include <nauvix-source.h>

G_BEGIN_DECLS

/* Records what a sonar driver sends into a new track of the store, one
 * channel per kind of data:
 *
 *   "<source id>-<n>"          acoustic data of channel n of a source, with
 *                              its source information as the parameters
 *                              "info" (the 112 bytes, "ay"), "description"
 *                              and "actuator"
 *   "<source id>-<n>-noise"    its noise strings
 *   "<source id>-<n>-tvg"      its TVG curves
 *   "<source id>-<n>-signal"   its signal images, an empty record for a tone
 *   "nmea-<k>"                 sensor data of the k-th sensor (from 1, in the
 *                              order of their first data), parameter "sensor"
 *   "log"                      records "source\tlevel id\ttext"
 *
 * Channels are made with their first record.  Any thread may call the
 * functions; buffers are copied. */

#define NAUVIX_TYPE_TRACK_WRITER (nauvix_track_writer_get_type ())
NAUVIX_CORE_EXPORT
G_DECLARE_FINAL_TYPE (NauvixTrackWriter, nauvix_track_writer, NAUVIX, TRACK_WRITER, GObject)

/* Makes the track in the project (made when missing).  NULL, with a
 * warning, when the track exists or a name is refused.  New object; it
 * keeps a reference to db. */
NAUVIX_CORE_EXPORT
NauvixTrackWriter *nauvix_track_writer_new            (NauvixDB                     *db,
                                                       const gchar                  *project,
                                                       const gchar                  *track);

/* Each gives FALSE when the record could not be stored. */
NAUVIX_CORE_EXPORT
gboolean           nauvix_track_writer_source_info    (NauvixTrackWriter            *writer,
                                                       NauvixSourceType              source,
                                                       guint                         channel,
                                                       const gchar                  *description,
                                                       const gchar                  *actuator,
                                                       const NauvixAcousticDataInfo *info);

NAUVIX_CORE_EXPORT
gboolean           nauvix_track_writer_acoustic_data  (NauvixTrackWriter            *writer,
                                                       NauvixSourceType              source,
                                                       guint                         channel,
                                                       gboolean                      noise,
                                                       gint64                        time,
                                                       NauvixBuffer                 *buffer);

NAUVIX_CORE_EXPORT
gboolean           nauvix_track_writer_tvg            (NauvixTrackWriter            *writer,
                                                       NauvixSourceType              source,
                                                       guint                         channel,
                                                       gint64                        time,
                                                       NauvixBuffer                 *buffer);

/* buffer NULL: a tone (an empty record). */
NAUVIX_CORE_EXPORT
gboolean           nauvix_track_writer_signal         (NauvixTrackWriter            *writer,
                                                       NauvixSourceType              source,
                                                       guint                         channel,
                                                       gint64                        time,
                                                       NauvixBuffer                 *buffer);

NAUVIX_CORE_EXPORT
gboolean           nauvix_track_writer_sensor_data    (NauvixTrackWriter            *writer,
                                                       const gchar                  *sensor,
                                                       NauvixSourceType              source,
                                                       gint64                        time,
                                                       NauvixBuffer                 *buffer);

NAUVIX_CORE_EXPORT
gboolean           nauvix_track_writer_log            (NauvixTrackWriter            *writer,
                                                       const gchar                  *source,
                                                       gint64                        time,
                                                       NauvixLogLevel                level,
                                                       const gchar                  *text);

/* Names of the channels of an acoustic channel (new strings). */
NAUVIX_CORE_EXPORT
gchar             *nauvix_track_writer_channel_name   (NauvixSourceType              source,
                                                       guint                         channel,
                                                       const gchar                  *suffix);

G_END_DECLS

#endif /* NAUVIX_TRACK_WRITER_H */
