/*
 * Registers a GObject interface and gives it three public wrappers, each forwarding its arguments
 * unchanged to the matching slot of the implementing object. No state is kept and no angle or
 * speed is range-checked here, so limits and unknown names are left to the implementing class.
 */
#include "nauvix-actuator.h"
#include "nauvix-slot-call.h"

G_DEFINE_INTERFACE (NauvixActuator, nauvix_actuator, G_TYPE_OBJECT)

static void
nauvix_actuator_default_init (NauvixActuatorInterface *iface)
{
  (void) iface;
}

gboolean
nauvix_actuator_disable (NauvixActuator *actuator,
                         const gchar    *name)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_ACTUATOR, NAUVIX_ACTUATOR_GET_IFACE, actuator, disable, FALSE, name);
}

gboolean
nauvix_actuator_scan (NauvixActuator *actuator,
                      const gchar    *name,
                      gdouble         from,
                      gdouble         to,
                      gdouble         speed)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_ACTUATOR, NAUVIX_ACTUATOR_GET_IFACE, actuator, scan, FALSE, name, from, to, speed);
}

gboolean
nauvix_actuator_manual (NauvixActuator *actuator,
                        const gchar    *name,
                        gdouble         angle)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_ACTUATOR, NAUVIX_ACTUATOR_GET_IFACE, actuator, manual, FALSE, name, angle);
}
