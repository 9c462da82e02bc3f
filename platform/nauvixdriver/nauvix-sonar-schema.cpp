/*
 * Describes a sonar in a device's data schema by turning calls into read-only keys of a
 * NauvixDataSchemaBuilder. A source has to be added first; the other calls look up its entry,
 * refuse when there is none, and put their keys below its node. The entry remembers what was
 * written, so a repeated link, parameter set or preset is refused. Arguments are checked before
 * the first write, and the entry is updated after the last one.
 */
#include "nauvix-sonar-schema.h"
#include "nauvix-schema-keys.h"

#include <cmath>
#include <map>
#include <set>
#include <string>

using nauvix_driver::key_path;

namespace {

// Bookkeeping for one added source: where its keys go and what has been described already.
struct SourceEntry
{
  std::string           node;     /* "/sonar/SOURCE-ID" */
  bool                  receiver = false;
  bool                  tvg = false;
  // Set on both ends of a link, though the key is written under one of them.
  bool                  linked = false;
  // Keys and ids are kept in separate sets because a preset must be unique in each of them on its
  // own.
  std::set<std::string> preset_keys;
  std::set<guint>       preset_ids;
};

} // namespace

struct _NauvixSonarSchema
{
  GObject                      parent_instance;

  NauvixDataSchemaBuilder     *builder;
  // Held by pointer because GObject hands out the instance as zeroed memory and runs no C++
  // constructor or destructor for it; init makes the map and finalize deletes it.
  std::map<int, SourceEntry>  *sources;
};

G_DEFINE_FINAL_TYPE (NauvixSonarSchema, nauvix_sonar_schema, G_TYPE_OBJECT)

static void
nauvix_sonar_schema_finalize (GObject *object)
{
  NauvixSonarSchema *self = NAUVIX_SONAR_SCHEMA (object);
  // Copes with a NULL builder, which an object made by plain g_object_new has.
  g_clear_object (&self->builder);
  delete self->sources;
  G_OBJECT_CLASS (nauvix_sonar_schema_parent_class)->finalize (object);
}

static void
nauvix_sonar_schema_class_init (NauvixSonarSchemaClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_sonar_schema_finalize;
}

static void
nauvix_sonar_schema_init (NauvixSonarSchema *self)
{
  self->sources = new std::map<int, SourceEntry> ();
}

NauvixSonarSchema *
nauvix_sonar_schema_new (NauvixDataSchemaBuilder *schema)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (schema), NULL);

  NauvixSonarSchema *self = NAUVIX_SONAR_SCHEMA (g_object_new (NAUVIX_TYPE_SONAR_SCHEMA, NULL));
  self->builder = NAUVIX_DATA_SCHEMA_BUILDER (g_object_ref (schema));
  return self;
}

static SourceEntry *
find_source (NauvixSonarSchema *schema, NauvixSourceType source)
{
  // Uses find because operator[] would create the missing source. A std::map does not move its
  // elements on insertion, so the returned pointer outlasts the addition of other sources.
  auto it = schema->sources->find (source);
  return it != schema->sources->end () ? &it->second : NULL;
}

// The entry is created after the last key is in, so a source whose keys could not be written stays
// unknown to the other calls.
gboolean
nauvix_sonar_schema_source_add (NauvixSonarSchema *schema,
                                NauvixSourceType   source,
                                const gchar       *dev_id,
                                const gchar       *description,
                                const gchar       *actuator)
{
  g_return_val_if_fail (NAUVIX_IS_SONAR_SCHEMA (schema), FALSE);

  const gchar *id = nauvix_source_get_id_by_type (source);
  if (id == NULL || find_source (schema, source) != NULL || !nauvix_driver::optional_text_ok (dev_id)
      || !nauvix_driver::optional_text_ok (description)
      || (actuator != NULL && !nauvix_driver::path_part_ok (actuator)))
    return FALSE;

  NauvixDataSchemaBuilder *b = schema->builder;
  std::string node = key_path ("sonar", id, NULL);
  if (!nauvix_data_schema_builder_node_set_name (b, node.c_str (), description, NULL)
      || !nauvix_driver::ro_string (b, node + "/dev-id", "Device id", dev_id)
      || !nauvix_driver::ro_string (b, node + "/description", "Description", description)
      || (actuator != NULL && !nauvix_driver::ro_string (b, node + "/actuator", "Actuator", actuator)))
    return FALSE;
  (*schema->sources)[source].node = node;
  return TRUE;
}

// A source takes part in one link at most, on whichever side: once source 1 is linked to source 2,
// linking 2 to 3 or 3 to 1 gives FALSE. The key goes under `source` alone and holds the id of the
// other.
gboolean
nauvix_sonar_schema_source_link (NauvixSonarSchema *schema,
                                 NauvixSourceType   source,
                                 NauvixSourceType   linked)
{
  g_return_val_if_fail (NAUVIX_IS_SONAR_SCHEMA (schema), FALSE);

  SourceEntry *main = find_source (schema, source);
  SourceEntry *other = find_source (schema, linked);
  if (main == NULL || other == NULL || source == linked || main->linked || other->linked)
    return FALSE;
  if (!nauvix_driver::ro_string (schema->builder, main->node + "/linked", "Linked source",
                                 nauvix_source_get_id_by_type (linked)))
    return FALSE;
  main->linked = other->linked = true;
  return TRUE;
}

gboolean
nauvix_sonar_schema_receiver_set_params (NauvixSonarSchema *schema,
                                         NauvixSourceType   source,
                                         guint              capabilities,
                                         gdouble            min_time,
                                         gdouble            max_time)
{
  g_return_val_if_fail (NAUVIX_IS_SONAR_SCHEMA (schema), FALSE);

  const guint known = NAUVIX_SONAR_RECEIVER_MODE_TIME | NAUVIX_SONAR_RECEIVER_MODE_AUTO;
  SourceEntry *entry = find_source (schema, source);
  // The entry is tested first because the later terms read through it. With known = 1 | 2 = 3,
  // capabilities of 3 or 0 pass, while 4 leaves 4 & ~3 = 4 and is refused. The finite test turns
  // away NaN as well as the infinities.
  if (entry == NULL || entry->receiver || (capabilities & ~known) != 0 || !std::isfinite (min_time)
      || !std::isfinite (max_time))
    return FALSE;

  NauvixDataSchemaBuilder *b = schema->builder;
  std::string node = entry->node + "/receiver";
  if (!nauvix_driver::ro_integer (b, node + "/capabilities", "Capabilities", capabilities)
      || !nauvix_driver::ro_double (b, node + "/min-time", "Minimum receive time", min_time)
      || !nauvix_driver::ro_double (b, node + "/max-time", "Maximum receive time", max_time))
    return FALSE;
  entry->receiver = true;
  return TRUE;
}

gboolean
nauvix_sonar_schema_generator_add_preset (NauvixSonarSchema *schema,
                                          NauvixSourceType   source,
                                          const gchar       *key,
                                          guint              id,
                                          const gchar       *name,
                                          const gchar       *description)
{
  g_return_val_if_fail (NAUVIX_IS_SONAR_SCHEMA (schema), FALSE);

  SourceEntry *entry = find_source (schema, source);
  // Key and id are looked up separately: after key "short" with id 1, both "short" with id 2 and
  // "long" with id 1 are refused. The sets belong to the source, so another source may use the
  // same pair again.
  if (entry == NULL || !nauvix_driver::path_part_ok (key) || !nauvix_driver::optional_text_ok (name)
      || !nauvix_driver::optional_text_ok (description) || entry->preset_keys.count (key) != 0
      || entry->preset_ids.count (id) != 0)
    return FALSE;

  NauvixDataSchemaBuilder *b = schema->builder;
  std::string node = entry->node + "/generator/" + key;
  if (!nauvix_data_schema_builder_node_set_name (b, node.c_str (), name, description)
      || !nauvix_driver::ro_integer (b, node + "/id", "Preset id", id)
      || !nauvix_driver::ro_string (b, node + "/name", "Name", name)
      || !nauvix_driver::ro_string (b, node + "/description", "Description", description))
    return FALSE;
  entry->preset_keys.insert (key);
  entry->preset_ids.insert (id);
  return TRUE;
}

gboolean
nauvix_sonar_schema_tvg_set_params (NauvixSonarSchema *schema,
                                    NauvixSourceType   source,
                                    guint              capabilities,
                                    gdouble            min_gain,
                                    gdouble            max_gain,
                                    gboolean           flag)
{
  g_return_val_if_fail (NAUVIX_IS_SONAR_SCHEMA (schema), FALSE);

  const guint known = NAUVIX_SONAR_TVG_MODE_AUTO | NAUVIX_SONAR_TVG_MODE_CONSTANT | NAUVIX_SONAR_TVG_MODE_LINEAR_DB
                      | NAUVIX_SONAR_TVG_MODE_LOGARITHMIC;
  SourceEntry *entry = find_source (schema, source);
  // The four flags make known = 15, so 15 passes and 16 is refused. The two gains are not compared
  // with each other; a minimum above the maximum is written as it is.
  if (entry == NULL || entry->tvg || (capabilities & ~known) != 0 || !std::isfinite (min_gain)
      || !std::isfinite (max_gain))
    return FALSE;

  NauvixDataSchemaBuilder *b = schema->builder;
  std::string node = entry->node + "/tvg";
  if (!nauvix_driver::ro_integer (b, node + "/capabilities", "Capabilities", capabilities)
      || !nauvix_driver::ro_double (b, node + "/min-gain", "Minimum gain", min_gain)
      || !nauvix_driver::ro_double (b, node + "/max-gain", "Maximum gain", max_gain)
      || !nauvix_driver::ro_boolean (b, node + "/flag", "Flag", flag))
    return FALSE;
  // From here on a second call for this source is refused, whatever its values.
  entry->tvg = true;
  return TRUE;
}
