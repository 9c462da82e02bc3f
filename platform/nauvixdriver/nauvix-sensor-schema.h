#ifndef NAUVIX_SENSOR_SCHEMA_H
#define NAUVIX_SENSOR_SCHEMA_H

#include <nauvix-data-schema-builder.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* Writes the sensors of a device into its device schema builder: for each
 * sensor NAME the node "/sensor/NAME" with the read-only string keys
 * "dev-id" and "description".  A refused call changes nothing. */

#define NAUVIX_TYPE_SENSOR_SCHEMA (nauvix_sensor_schema_get_type ())
NAUVIX_DRIVER_API GType nauvix_sensor_schema_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixSensorSchema, nauvix_sensor_schema, NAUVIX, SENSOR_SCHEMA, GObject)

/* A new builder writing into schema, of which it keeps a reference. */
NAUVIX_DRIVER_API
NauvixSensorSchema *nauvix_sensor_schema_new        (NauvixDataSchemaBuilder *schema);

/* FALSE for a name that is not one path part, a repeated name, or texts
 * that are not valid UTF-8 (the description may be NULL). */
NAUVIX_DRIVER_API
gboolean            nauvix_sensor_schema_add_sensor (NauvixSensorSchema      *schema,
                                                     const gchar             *sensor_name,
                                                     const gchar             *dev_id,
                                                     const gchar             *description);

G_END_DECLS

#endif /* NAUVIX_SENSOR_SCHEMA_H */
