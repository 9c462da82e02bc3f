#ifndef NAUVIX_ACTUATOR_SCHEMA_H
#define NAUVIX_ACTUATOR_SCHEMA_H

#include <nauvix-data-schema-builder.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* Capabilities of an actuator (bit flags). */
typedef enum
{
  NAUVIX_ACTUATOR_CAPABILITY_SCAN   = 1 << 0,
  NAUVIX_ACTUATOR_CAPABILITY_MANUAL = 1 << 1
} NauvixActuatorCapability;

/* Writes the actuators of a device into its device schema builder: for
 * each actuator NAME the node "/actuator/NAME" with the read-only keys
 * "dev-id", "description" (strings), "capabilities" (integer) and, once
 * set, "min-angle", "max-angle" (degrees), "min-speed", "max-speed"
 * (degrees per second; doubles).  A refused call changes nothing. */

#define NAUVIX_TYPE_ACTUATOR_SCHEMA (nauvix_actuator_schema_get_type ())
NAUVIX_DRIVER_API GType nauvix_actuator_schema_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixActuatorSchema, nauvix_actuator_schema, NAUVIX, ACTUATOR_SCHEMA, GObject)

/* A new builder writing into schema, of which it keeps a reference. */
NAUVIX_DRIVER_API
NauvixActuatorSchema *nauvix_actuator_schema_new          (NauvixDataSchemaBuilder *schema);

/* FALSE for a name that is not one path part, a repeated name, texts that
 * are not valid UTF-8 or capability bits outside NauvixActuatorCapability. */
NAUVIX_DRIVER_API
gboolean              nauvix_actuator_schema_add_actuator (NauvixActuatorSchema    *schema,
                                                           const gchar             *actuator_name,
                                                           const gchar             *dev_id,
                                                           const gchar             *description,
                                                           guint                    capabilities);

/* FALSE for an unknown actuator, limits already set, or a limit that is
 * not finite. */
NAUVIX_DRIVER_API
gboolean              nauvix_actuator_schema_set_params   (NauvixActuatorSchema    *schema,
                                                           const gchar             *actuator_name,
                                                           gdouble                  min_angle,
                                                           gdouble                  max_angle,
                                                           gdouble                  min_speed,
                                                           gdouble                  max_speed);

G_END_DECLS

#endif /* NAUVIX_ACTUATOR_SCHEMA_H */
