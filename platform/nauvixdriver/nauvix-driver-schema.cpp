/*
 * Starts the builders for the driver and device schemas. Both entry points accept a single version
 * and share one helper that stamps it into the new builder, and a failed step yields NULL.
 */
#include "nauvix-driver-schema.h"
#include "nauvix-schema-keys.h"

static NauvixDataSchemaBuilder *
versioned_builder (const gchar *schema_id, guint version)
{
  NauvixDataSchemaBuilder *builder = nauvix_data_schema_builder_new (schema_id);
  // On failure the builder is released and set to NULL, so the return below hands callers either a
  // stamped builder or NULL.
  if (!nauvix_driver::ro_integer (builder, "/schema-version", "Schema version", version))
    g_clear_object (&builder);
  return builder;
}

NauvixDataSchemaBuilder *
nauvix_driver_schema_new (guint version)
{
  if (version != NAUVIX_DRIVER_SCHEMA_VERSION)
    return NULL;
  return versioned_builder ("driver", version);
}

NauvixDataSchemaBuilder *
nauvix_device_schema_new (guint version)
{
  if (version != NAUVIX_DEVICE_SCHEMA_VERSION)
    return NULL;
  NauvixDataSchemaBuilder *builder = versioned_builder ("device", version);
  static const struct
  {
    gint64      value;
    const char *id;
    const char *name;
  } statuses[] = { { 0, "failed", "Failed" }, { 1, "critical", "Critical" }, { 2, "warning", "Warning" },
                   { 3, "ok", "OK" } };

  // Once ok is false, the && chains skip each later builder call, so a NULL builder is never
  // passed on.
  bool ok = builder != NULL && nauvix_data_schema_builder_enum_create (builder, "status");
  for (const auto &s : statuses)
    ok = ok && nauvix_data_schema_builder_enum_value_create (builder, "status", s.value, s.id, s.name, NULL);
  if (!ok)
    g_clear_object (&builder);
  return builder;
}
