#ifndef NAUVIX_DRIVER_SCHEMA_H
#define NAUVIX_DRIVER_SCHEMA_H

#include <nauvix-data-schema-builder.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* Versions of the schemas the framework reads. */
#define NAUVIX_DRIVER_SCHEMA_VERSION 20190100
#define NAUVIX_DEVICE_SCHEMA_VERSION 20210100

/* A new builder (schema id "driver") for the information schema of a
 * driver plug-in, holding the read-only integer key "/schema-version";
 * NULL for another version than NAUVIX_DRIVER_SCHEMA_VERSION. */
NAUVIX_DRIVER_API
NauvixDataSchemaBuilder *nauvix_driver_schema_new (guint version);

/* A new builder (schema id "device") for the schema of a connected device,
 * holding "/schema-version" and the enumeration "status" (0 "failed",
 * 1 "critical", 2 "warning", 3 "ok") for the device's state keys; NULL for
 * another version than NAUVIX_DEVICE_SCHEMA_VERSION. */
NAUVIX_DRIVER_API
NauvixDataSchemaBuilder *nauvix_device_schema_new (guint version);

G_END_DECLS

#endif /* NAUVIX_DRIVER_SCHEMA_H */
