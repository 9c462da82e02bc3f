/*
 * Builds the information schema and the connection entry of a driver plug-in, and reports a
 * discovery as finished at once. Both schemas are made the same way: read-only text keys are added
 * until one fails, and the schema is taken from the builder only when all of them succeeded. A
 * failure therefore gives NULL, not a schema with keys missing.
 */
#include "driver-entry.h"

// The key is created first because the access call refers to it by path; if creation fails, the
// access call is skipped.
static gboolean
read_only_text (NauvixDataSchemaBuilder *b, const gchar *path, const gchar *label, const gchar *value)
{
  return nauvix_data_schema_builder_key_string_create (b, path, label, NULL, value)
         && nauvix_data_schema_builder_key_set_access (b, path, NAUVIX_DATA_SCHEMA_ACCESS_READ);
}

NauvixDataSchema *
driver_entry_info_schema (const gchar *domain,
                          const gchar *name,
                          const gchar *version,
                          const gchar *build_id)
{
  NauvixDataSchemaBuilder *b = nauvix_driver_schema_new (NAUVIX_DRIVER_SCHEMA_VERSION);
  NauvixDataSchema *schema = NULL;
  if (b != NULL && read_only_text (b, "/info/name", g_dgettext (domain, "Name"), g_dgettext (domain, name))
      && read_only_text (b, "/info/version", g_dgettext (domain, "Version"), version)
      && read_only_text (b, "/info/id", g_dgettext (domain, "Build id"), build_id))
    schema = nauvix_data_schema_builder_get_schema (b);
  // Runs on the failure path too: g_clear_object leaves a NULL builder alone.
  g_clear_object (&b);
  return schema;
}

GList *
driver_entry_list (const gchar *domain,
                   const gchar *display_name,
                   const gchar *driver_name,
                   const gchar *version,
                   const gchar *uri)
{
  NauvixDataSchemaBuilder *b = nauvix_data_schema_builder_new ("driver-info");
  NauvixDataSchema *schema = NULL;
  if (read_only_text (b, "/name", g_dgettext (domain, "Name"), g_dgettext (domain, driver_name))
      && read_only_text (b, "/version", g_dgettext (domain, "Driver version"), version))
    schema = nauvix_data_schema_builder_get_schema (b);
  g_object_unref (b);
  // NULL is also GLib's empty list, so a caller sees a failure as no entries.
  if (schema == NULL)
    return NULL;

  NauvixDiscoverInfo *entry = nauvix_discover_info_new (g_dgettext (domain, display_name), schema, uri, FALSE);
  g_object_unref (schema); /* the entry holds its own reference */
  return g_list_append (NULL, entry);
}

void
driver_entry_start (NauvixDiscover *discover)
{
  g_signal_emit_by_name (discover, "progress", 100.0);
  g_signal_emit_by_name (discover, "completed");
}
