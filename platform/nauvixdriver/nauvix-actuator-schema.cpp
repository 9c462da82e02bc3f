/*
 * Describes the actuators of a device as nodes and read-only keys in a data schema builder that it
 * shares with its creator. An actuator is added first and may then be given its limits, once. The
 * map of names carries the state between the two calls: it refuses repeated names, finds the
 * actuators that limits may be set for, and remembers which have them. Arguments are checked
 * before anything is written to the builder.
 */
#include "nauvix-actuator-schema.h"
#include "nauvix-schema-keys.h"

#include <cmath>
#include <map>
#include <string>

using nauvix_driver::key_path;

struct _NauvixActuatorSchema
{
  GObject                      parent_instance;

  NauvixDataSchemaBuilder     *builder;
  // Held by pointer because GObject allocates the instance as zeroed memory and runs no C++
  // constructors or destructors for its fields. The instance init makes the map and finalize
  // deletes it.
  std::map<std::string, bool> *actuators; /* name: limits set */
};

G_DEFINE_FINAL_TYPE (NauvixActuatorSchema, nauvix_actuator_schema, G_TYPE_OBJECT)

static void
nauvix_actuator_schema_finalize (GObject *object)
{
  NauvixActuatorSchema *self = NAUVIX_ACTUATOR_SCHEMA (object);
  // Clears the field as well and accepts NULL, which it is if the object was made by g_object_new
  // alone.
  g_clear_object (&self->builder);
  delete self->actuators;
  // Chained last, as the parent's finalize ends the life of the object.
  G_OBJECT_CLASS (nauvix_actuator_schema_parent_class)->finalize (object);
}

static void
nauvix_actuator_schema_class_init (NauvixActuatorSchemaClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_actuator_schema_finalize;
}

static void
nauvix_actuator_schema_init (NauvixActuatorSchema *self)
{
  self->actuators = new std::map<std::string, bool> ();
}

NauvixActuatorSchema *
nauvix_actuator_schema_new (NauvixDataSchemaBuilder *schema)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (schema), NULL);

  NauvixActuatorSchema *self = NAUVIX_ACTUATOR_SCHEMA (g_object_new (NAUVIX_TYPE_ACTUATOR_SCHEMA, NULL));
  // The reference keeps the builder alive as long as this object, even if the caller drops its
  // own.
  self->builder = NAUVIX_DATA_SCHEMA_BUILDER (g_object_ref (schema));
  return self;
}

gboolean
nauvix_actuator_schema_add_actuator (NauvixActuatorSchema *schema,
                                     const gchar          *actuator_name,
                                     const gchar          *dev_id,
                                     const gchar          *description,
                                     guint                 capabilities)
{
  g_return_val_if_fail (NAUVIX_IS_ACTUATOR_SCHEMA (schema), FALSE);

  // The two flags make 3, so capabilities of 4 leave a bit outside the mask and are refused, while
  // 0 is accepted. The name is looked up in the map only after it has passed the check as a path
  // part.
  const guint known = NAUVIX_ACTUATOR_CAPABILITY_SCAN | NAUVIX_ACTUATOR_CAPABILITY_MANUAL;
  if (!nauvix_driver::path_part_ok (actuator_name) || !nauvix_driver::optional_text_ok (dev_id)
      || !nauvix_driver::optional_text_ok (description) || (capabilities & ~known) != 0
      || schema->actuators->count (actuator_name) != 0)
    return FALSE;

  NauvixDataSchemaBuilder *b = schema->builder;
  // For a name "pan" this gives "/actuator/pan", and the keys below are made by appending to it,
  // as in "/actuator/pan/dev-id".
  std::string node = key_path ("actuator", actuator_name, NULL);
  if (!nauvix_data_schema_builder_node_set_name (b, node.c_str (), actuator_name, description)
      || !nauvix_driver::ro_string (b, node + "/dev-id", "Device id", dev_id)
      || !nauvix_driver::ro_string (b, node + "/description", "Description", description)
      || !nauvix_driver::ro_integer (b, node + "/capabilities", "Capabilities", capabilities))
    return FALSE;
  (*schema->actuators)[actuator_name] = false;
  // The name is in the map now with false, meaning that its limits are still to come.
  return TRUE;
}

gboolean
nauvix_actuator_schema_set_params (NauvixActuatorSchema *schema,
                                   const gchar          *actuator_name,
                                   gdouble               min_angle,
                                   gdouble               max_angle,
                                   gdouble               min_speed,
                                   gdouble               max_speed)
{
  g_return_val_if_fail (NAUVIX_IS_ACTUATOR_SCHEMA (schema), FALSE);

  // A std::string can't be made from NULL, so a null name is turned into the end iterator and
  // refused like an unknown one.
  auto it = actuator_name != NULL ? schema->actuators->find (actuator_name) : schema->actuators->end ();
  // The test for the end must stand before it->second, which can't be read there. NaN and
  // infinities are refused for each of the four limits.
  if (it == schema->actuators->end () || it->second || !std::isfinite (min_angle) || !std::isfinite (max_angle)
      || !std::isfinite (min_speed) || !std::isfinite (max_speed))
    return FALSE;

  NauvixDataSchemaBuilder *b = schema->builder;
  std::string node = key_path ("actuator", actuator_name, NULL);
  if (!nauvix_driver::ro_double (b, node + "/min-angle", "Minimum angle", min_angle)
      || !nauvix_driver::ro_double (b, node + "/max-angle", "Maximum angle", max_angle)
      || !nauvix_driver::ro_double (b, node + "/min-speed", "Minimum speed", min_speed)
      || !nauvix_driver::ro_double (b, node + "/max-speed", "Maximum speed", max_speed))
    return FALSE;
  // Set only once all four keys are written; from then on further limits for this actuator are
  // refused.
  it->second = true;
  return TRUE;
}
