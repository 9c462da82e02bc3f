/*
 * Forwards calls on a sensor object to the class that implements it: a wrapper checks the
 * instance, then jumps through the slot of that class.
 */
#include "nauvix-sensor.h"
#include "nauvix-slot-call.h"

G_DEFINE_INTERFACE (NauvixSensor, nauvix_sensor, G_TYPE_OBJECT)

static void
nauvix_sensor_default_init (NauvixSensorInterface *iface)
{
  (void) iface;
}

gboolean
nauvix_sensor_antenna_set_offset (NauvixSensor              *sensor,
                                  const gchar               *name,
                                  const NauvixAntennaOffset *offset)
{
  // A NULL name or offset is not stopped here, so it reaches the slot.
  NAUVIX_SLOT_CALL (NAUVIX_IS_SENSOR, NAUVIX_SENSOR_GET_IFACE, sensor, antenna_set_offset, FALSE, name, offset);
}

gboolean
nauvix_sensor_set_enable (NauvixSensor *sensor,
                          const gchar  *name,
                          gboolean      enable)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SENSOR, NAUVIX_SENSOR_GET_IFACE, sensor, set_enable, FALSE, name, enable);
}
