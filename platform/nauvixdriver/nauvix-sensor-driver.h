#ifndef NAUVIX_SENSOR_DRIVER_H
#define NAUVIX_SENSOR_DRIVER_H

#include <nauvix-buffer.h>
#include <nauvix-device.h>
#include <nauvix-source.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* Data of a sensor of the device (for NMEA sentences the source
 * NAUVIX_SOURCE_NMEA and a text buffer with its terminating zero); time
 * in microseconds.  Any thread; the buffer is only borrowed. */
NAUVIX_DRIVER_API
void nauvix_sensor_driver_send_data (NauvixDevice     *device,
                                     const gchar      *sensor_name,
                                     NauvixSourceType  source,
                                     gint64            time,
                                     NauvixBuffer     *data);

G_END_DECLS

#endif /* NAUVIX_SENSOR_DRIVER_H */
