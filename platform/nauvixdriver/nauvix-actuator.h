#ifndef NAUVIX_ACTUATOR_H
#define NAUVIX_ACTUATOR_H

#include <glib-object.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* The antenna actuators of a device, named as in its schema; angles in
 * degrees, speeds in degrees per second.  Each wrapper calls the slot with
 * its arguments as given and returns its result, or FALSE when the slot is
 * empty. */

#define NAUVIX_TYPE_ACTUATOR (nauvix_actuator_get_type ())
NAUVIX_DRIVER_API GType nauvix_actuator_get_type (void);
G_DECLARE_INTERFACE (NauvixActuator, nauvix_actuator, NAUVIX, ACTUATOR, GObject)

struct _NauvixActuatorInterface
{
  GTypeInterface g_iface;

  gboolean (*disable) (NauvixActuator *actuator,
                       const gchar    *name);
  gboolean (*scan)    (NauvixActuator *actuator,
                       const gchar    *name,
                       gdouble         from,
                       gdouble         to,
                       gdouble         speed);
  gboolean (*manual)  (NauvixActuator *actuator,
                       const gchar    *name,
                       gdouble         angle);
};

/* name borrowed for the call. */
NAUVIX_DRIVER_API
gboolean nauvix_actuator_disable (NauvixActuator *actuator,
                                  const gchar    *name);

NAUVIX_DRIVER_API
gboolean nauvix_actuator_scan    (NauvixActuator *actuator,
                                  const gchar    *name,
                                  gdouble         from,
                                  gdouble         to,
                                  gdouble         speed);

NAUVIX_DRIVER_API
gboolean nauvix_actuator_manual  (NauvixActuator *actuator,
                                  const gchar    *name,
                                  gdouble         angle);

G_END_DECLS

#endif /* NAUVIX_ACTUATOR_H */
