/*
 * Adds sensor nodes to a device schema builder that it shares with its creator. Each accepted call
 * writes one node with its two text keys, and a set of the names already written keeps a sensor
 * from being added twice.
 */
#include "nauvix-sensor-schema.h"
#include "nauvix-schema-keys.h"

#include <set>
#include <string>

using nauvix_driver::key_path;

struct _NauvixSensorSchema
{
  GObject                  parent_instance;

  NauvixDataSchemaBuilder *builder;
  // Held by pointer because GObject allocates the instance as plain memory and runs no C++
  // constructor; init creates the set and finalize deletes it.
  std::set<std::string>   *sensors;
};

G_DEFINE_FINAL_TYPE (NauvixSensorSchema, nauvix_sensor_schema, G_TYPE_OBJECT)

static void
nauvix_sensor_schema_finalize (GObject *object)
{
  NauvixSensorSchema *self = NAUVIX_SENSOR_SCHEMA (object);
  g_clear_object (&self->builder);
  delete self->sensors;
  G_OBJECT_CLASS (nauvix_sensor_schema_parent_class)->finalize (object);
}

static void
nauvix_sensor_schema_class_init (NauvixSensorSchemaClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_sensor_schema_finalize;
}

static void
nauvix_sensor_schema_init (NauvixSensorSchema *self)
{
  self->sensors = new std::set<std::string> ();
}

NauvixSensorSchema *
nauvix_sensor_schema_new (NauvixDataSchemaBuilder *schema)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (schema), NULL);

  NauvixSensorSchema *self = NAUVIX_SENSOR_SCHEMA (g_object_new (NAUVIX_TYPE_SENSOR_SCHEMA, NULL));
  // The reference keeps the builder alive until finalize, even if the caller drops its own
  // earlier.
  self->builder = NAUVIX_DATA_SCHEMA_BUILDER (g_object_ref (schema));
  return self;
}

gboolean
nauvix_sensor_schema_add_sensor (NauvixSensorSchema *schema,
                                 const gchar        *sensor_name,
                                 const gchar        *dev_id,
                                 const gchar        *description)
{
  g_return_val_if_fail (NAUVIX_IS_SENSOR_SCHEMA (schema), FALSE);

  // The name check has to precede the set lookup, which builds a std::string from the name and so
  // must not get NULL.
  if (!nauvix_driver::path_part_ok (sensor_name) || !nauvix_driver::optional_text_ok (dev_id)
      || !nauvix_driver::optional_text_ok (description) || schema->sensors->count (sensor_name) != 0)
    return FALSE;

  NauvixDataSchemaBuilder *b = schema->builder;
  std::string node = key_path ("sensor", sensor_name, NULL);
  if (!nauvix_data_schema_builder_node_set_name (b, node.c_str (), sensor_name, description)
      || !nauvix_driver::ro_string (b, node + "/dev-id", "Device id", dev_id)
      || !nauvix_driver::ro_string (b, node + "/description", "Description", description))
    return FALSE;
  // The name is recorded only after the node and both keys were written; from then on the same
  // name returns FALSE.
  schema->sensors->insert (sensor_name);
  return TRUE;
}
