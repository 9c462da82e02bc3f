#ifndef NAUVIX_ACOUSTIC_DATA_H
#define NAUVIX_ACOUSTIC_DATA_H

#include "nauvix-core-export.h"

#include <nauvix-acoustic-data-info.h>
#include <nauvix-buffer.h>
#include <nauvix-cache.h>
#include <nauvix-db.h>
#include <nauvix-source.h>

#include <gio/gio.h>

G_BEGIN_DECLS

/* Reader of one recorded acoustic channel of a track (as the track writer
 * lays it out: data or noise, with the channel's TVG curves and signal
 * images).  Arrays returned are the reader's, valid until its next call;
 * one thread at a time may use a reader.  Indexes and times are those of
 * the data records. */

#define NAUVIX_TYPE_ACOUSTIC_DATA (nauvix_acoustic_data_get_type ())
NAUVIX_CORE_EXPORT
G_DECLARE_FINAL_TYPE (NauvixAcousticData, nauvix_acoustic_data, NAUVIX, ACOUSTIC_DATA, GObject)

/* Kinds of samples of a channel. */
typedef enum
{
  NAUVIX_DISCRETIZATION_INVALID   = 0,
  NAUVIX_DISCRETIZATION_REAL      = 1,
  NAUVIX_DISCRETIZATION_COMPLEX   = 2,
  NAUVIX_DISCRETIZATION_AMPLITUDE = 3
} NauvixDiscretizationType;

/* Opens channel (from 1) of source in the track, its noise strings when
 * noise is set.  NULL when the project, track or channel does not exist.
 * cache may be NULL.  New object. */
NAUVIX_CORE_EXPORT
NauvixAcousticData           *nauvix_acoustic_data_new               (NauvixDB           *db,
                                                                      NauvixCache        *cache,
                                                                      const gchar        *project,
                                                                      const gchar        *track,
                                                                      NauvixSourceType    source,
                                                                      guint               channel,
                                                                      gboolean            noise);

/* As nauvix_db_channel_find_data over the data records. */
NAUVIX_CORE_EXPORT
NauvixDBFindStatus            nauvix_acoustic_data_find_data         (NauvixAcousticData *data,
                                                                      gint64              time,
                                                                      guint32            *lindex,
                                                                      guint32            *rindex,
                                                                      gint64             *ltime,
                                                                      gint64             *rtime);

NAUVIX_CORE_EXPORT
gboolean                      nauvix_acoustic_data_get_range         (NauvixAcousticData *data,
                                                                      guint32            *first,
                                                                      guint32            *last);

/* The source information recorded for the channel (zero-filled when none
 * was), its data type that of the records when it gives none; borrowed. */
NAUVIX_CORE_EXPORT
const NauvixAcousticDataInfo *nauvix_acoustic_data_get_info          (NauvixAcousticData *data);

NAUVIX_CORE_EXPORT
NauvixDiscretizationType      nauvix_acoustic_data_get_discretization (NauvixAcousticData *data);

/* With convolve set, complex samples (and the amplitudes made of them) are
 * compressed with the signal image in force at each record (the last at or
 * before its time; a tone leaves them as they are), times scale. */
NAUVIX_CORE_EXPORT
void                          nauvix_acoustic_data_set_convolve      (NauvixAcousticData *data,
                                                                      gboolean            convolve,
                                                                      gdouble             scale);

/* Samples of a record as floats scaled to full scale 1.0; NULL for a
 * channel that is not real or a missing record.  time may be NULL. */
NAUVIX_CORE_EXPORT
const gfloat                 *nauvix_acoustic_data_get_real          (NauvixAcousticData *data,
                                                                      guint32             index,
                                                                      guint32            *n_points,
                                                                      gint64             *time);

/* Amplitudes: |x| of complex samples, the samples themselves for real and
 * amplitude channels.  NULL also when cancelled (cancellable may be
 * NULL). */
NAUVIX_CORE_EXPORT
const gfloat                 *nauvix_acoustic_data_get_amplitude     (NauvixAcousticData *data,
                                                                      GCancellable       *cancellable,
                                                                      guint32             index,
                                                                      guint32            *n_points,
                                                                      gint64             *time);

/* Complex samples; real samples x as (x, 0).  NULL for amplitude channels
 * and when cancelled. */
NAUVIX_CORE_EXPORT
const NauvixComplexFloat     *nauvix_acoustic_data_get_complex       (NauvixAcousticData *data,
                                                                      GCancellable       *cancellable,
                                                                      guint32             index,
                                                                      guint32            *n_points,
                                                                      gint64             *time);

/* The TVG curve in force at the record (the last at or before its time);
 * NULL when there is none. */
NAUVIX_CORE_EXPORT
const gfloat                 *nauvix_acoustic_data_get_tvg           (NauvixAcousticData *data,
                                                                      guint32             index,
                                                                      guint32            *n_points,
                                                                      gint64             *time);

/* The signal image in force at the record; no points (not NULL) for a
 * tone; NULL when none was recorded by then. */
NAUVIX_CORE_EXPORT
const NauvixComplexFloat     *nauvix_acoustic_data_get_signal        (NauvixAcousticData *data,
                                                                      guint32             index,
                                                                      guint32            *n_points,
                                                                      gint64             *time);

G_END_DECLS

#endif /* NAUVIX_ACOUSTIC_DATA_H */
