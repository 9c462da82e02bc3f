#ifndef NAUVIX_DEVICE_DRIVER_H
#define NAUVIX_DEVICE_DRIVER_H

#include <nauvix-device.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* Sends of a driver about its device, callable from any thread; every
 * registered NauvixDriverSink gets them during the call, so texts are only
 * borrowed. */

/* The state keys "/state/DEVICE-ID/..." of the device changed. */
NAUVIX_DRIVER_API
void nauvix_device_driver_send_state (NauvixDevice *device,
                                      const gchar  *device_id);

/* A log line: time in microseconds, level one NauvixLogLevel bit. */
NAUVIX_DRIVER_API
void nauvix_device_driver_send_log   (NauvixDevice *device,
                                      const gchar  *source_name,
                                      gint64        time,
                                      guint         level,
                                      const gchar  *text);

G_END_DECLS

#endif /* NAUVIX_DEVICE_DRIVER_H */
