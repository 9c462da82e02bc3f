#ifndef NAUVIX_SENSOR_H
#define NAUVIX_SENSOR_H

#include <glib-object.h>
#include <nauvix-antenna-offset.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* The sensors of a device, named as in its schema.  Each wrapper calls the
 * slot with its arguments as given and returns its result, or FALSE when
 * the slot is empty. */

#define NAUVIX_TYPE_SENSOR (nauvix_sensor_get_type ())
NAUVIX_DRIVER_API GType nauvix_sensor_get_type (void);
G_DECLARE_INTERFACE (NauvixSensor, nauvix_sensor, NAUVIX, SENSOR, GObject)

struct _NauvixSensorInterface
{
  GTypeInterface g_iface;

  gboolean (*antenna_set_offset) (NauvixSensor              *sensor,
                                  const gchar               *name,
                                  const NauvixAntennaOffset *offset);
  gboolean (*set_enable)         (NauvixSensor              *sensor,
                                  const gchar               *name,
                                  gboolean                   enable);
};

/* name and offset borrowed for the call. */
NAUVIX_DRIVER_API
gboolean nauvix_sensor_antenna_set_offset (NauvixSensor              *sensor,
                                           const gchar               *name,
                                           const NauvixAntennaOffset *offset);

NAUVIX_DRIVER_API
gboolean nauvix_sensor_set_enable         (NauvixSensor              *sensor,
                                           const gchar               *name,
                                           gboolean                   enable);

G_END_DECLS

#endif /* NAUVIX_SENSOR_H */
