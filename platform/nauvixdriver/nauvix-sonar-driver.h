#ifndef NAUVIX_SONAR_DRIVER_H
#define NAUVIX_SONAR_DRIVER_H

#include <nauvix-acoustic-data-info.h>
#include <nauvix-buffer.h>
#include <nauvix-device.h>
#include <nauvix-source.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* Sends of a sonar driver, per source and channel (numbered from 1); times
 * in microseconds.  Any thread; buffers are only borrowed. */

/* What the data of the channel are: a description (the nominal frequency,
 * say), the actuator turning the antenna (or NULL) and the record of the
 * data's type, rate, signal and antenna (copied during the call). */
NAUVIX_DRIVER_API
void nauvix_sonar_driver_send_source_info    (NauvixDevice                 *device,
                                              NauvixSourceType              source,
                                              guint                         channel,
                                              const gchar                  *description,
                                              const gchar                  *actuator,
                                              const NauvixAcousticDataInfo *info);

/* The matched-filter image of the signal now sent (complex floats), or
 * NULL when the channel sends no signal with an image. */
NAUVIX_DRIVER_API
void nauvix_sonar_driver_send_signal         (NauvixDevice     *device,
                                              NauvixSourceType  source,
                                              guint             channel,
                                              gint64            time,
                                              NauvixBuffer     *image);

/* The gain curve of the channel, one float per point of its data. */
NAUVIX_DRIVER_API
void nauvix_sonar_driver_send_tvg            (NauvixDevice     *device,
                                              NauvixSourceType  source,
                                              guint             channel,
                                              gint64            time,
                                              NauvixBuffer     *gains);

/* One acoustic string; noise: it was received without transmission. */
NAUVIX_DRIVER_API
void nauvix_sonar_driver_send_acoustic_data  (NauvixDevice     *device,
                                              NauvixSourceType  source,
                                              guint             channel,
                                              gboolean          noise,
                                              gint64            time,
                                              NauvixBuffer     *data);

G_END_DECLS

#endif /* NAUVIX_SONAR_DRIVER_H */
