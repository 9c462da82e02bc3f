/*
 * Builds an immutable GObject around a parsed schema and answers C callers' queries about its
 * nodes, keys and enumerations. Text from a string or a resource goes through the parser into a
 * SchemaData, which is copied into a new object together with a table of ready-made enumeration
 * records. Later calls look up a path in that content and return either pointers the schema keeps
 * owning or fresh copies the caller frees. Names and descriptions pass through one translation
 * helper on their way out. An object is usable only after data_schema_new_from_data has filled it,
 * since the accessors read its content without a check.
 */
#include "nauvix-data-schema-private.h"

#include <gio/gio.h>

using nauvix::SchemaData;
using nauvix::SchemaKey;

// GObject allocates the instance as zeroed memory and runs no C++ constructors, so the members are
// plain pointers that are created and released by hand.
struct _NauvixDataSchema
{
  // Must stay the first member: GObject casts between the instance and its parent type by address.
  GObject parent_instance;

  // Owned by the object, deleted in finalize. Strings handed out as const pointers may point into
  // it, so they last no longer than the schema.
  SchemaData *data;
  /* Enumeration values as handed out (texts translated), by enumeration id. */
  GHashTable *enum_views;
};

G_DEFINE_TYPE (NauvixDataSchema, nauvix_data_schema, G_TYPE_OBJECT)

static void
enum_value_free (gpointer data)
{
  auto *v = static_cast<NauvixDataSchemaEnumValue *> (data);
  g_free (v->id);
  g_free (v->name);
  g_free (v->description);
  g_free (v);
}

// Value destructor of the enum_views table: frees the list cells together with their records. An
// enumeration without values is stored as a NULL list, which g_list_free_full accepts.
static void
enum_view_free (gpointer list)
{
  g_list_free_full (static_cast<GList *> (list), enum_value_free);
}

// Runs when the last reference goes. The enumeration records hold their own string copies, so the
// table and the content can be released in either order, but the parent finalize has to come last.
static void
nauvix_data_schema_finalize (GObject *object)
{
  NauvixDataSchema *self = NAUVIX_DATA_SCHEMA (object);

  g_hash_table_unref (self->enum_views);
  delete self->data;

  G_OBJECT_CLASS (nauvix_data_schema_parent_class)->finalize (object);
}

static void
nauvix_data_schema_class_init (NauvixDataSchemaClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_data_schema_finalize;
}

// Creates only the empty table, which owns both its key strings and its lists. The content is set
// afterwards by data_schema_new_from_data.
static void
nauvix_data_schema_init (NauvixDataSchema *self)
{
  self->enum_views = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, enum_view_free);
}

/* A text as the user sees it: translated in the schema's domain. */
static const gchar *
translate (NauvixDataSchema *self, const nauvix::OptText &text)
{
  if (!text.set)
    return NULL;
  // Empty text is returned untouched because gettext maps the empty string to the header of the
  // message catalog, which would then show up as a name.
  if (!self->data->gettext_domain.set || text.text.empty ())
    return text.c_str ();
  // The result belongs to the gettext library or is the original text itself, so callers must not
  // free it; those that need to keep it copy it.
  return g_dgettext (self->data->gettext_domain.c_str (), text.c_str ());
}

// Takes a deep copy, so the caller's content can change or go away without affecting the schema.
// Returns a new reference that the caller owns.
NauvixDataSchema *
nauvix::data_schema_new_from_data (const SchemaData &data)
{
  auto *self = NAUVIX_DATA_SCHEMA (g_object_new (NAUVIX_TYPE_DATA_SCHEMA, NULL));
  // Has to be set before the loop below, because translate reads the gettext domain from it.
  self->data = new SchemaData (data);

  // The records are built once so that lookups can hand out stable pointers. Their texts therefore
  // keep the language in force at construction, while node and key texts are translated at each
  // call.
  for (const auto &e : self->data->enums)
    {
      GList *values = NULL;
      for (const auto &v : e.values)
        {
          auto *view = g_new0 (NauvixDataSchemaEnumValue, 1);
          view->value = v.value;
          view->id = g_strdup (v.id.c_str ());
          view->name = g_strdup (translate (self, v.name));
          view->description = g_strdup (translate (self, v.description));
          // Prepending avoids walking the list for each value; the reversal at the insert restores
          // schema order. Values A, B, C are collected as C, B, A and stored as A, B, C.
          values = g_list_prepend (values, view);
        }
      g_hash_table_insert (self->enum_views, g_strdup (e.id.c_str ()), g_list_reverse (values));
    }
  return self;
}

const SchemaData *
nauvix::data_schema_get_data (NauvixDataSchema *schema)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), NULL);
  return schema->data;
}

/* A schema of the text, or NULL when it does not parse. */
static NauvixDataSchema *
new_from_text (const gchar *text, gsize size, const gchar *schema_id)
{
  // The callers are C functions, so no C++ exception, such as a failed allocation in the parser,
  // may leave here; it is turned into the same NULL as a parse failure.
  try
    {
      auto data = nauvix::schema_data_parse (text, size, schema_id);
      return data ? nauvix::data_schema_new_from_data (*data) : NULL;
    }
  catch (...)
    {
      return NULL;
    }
}

NauvixDataSchema *
nauvix_data_schema_new_from_string (const gchar *schema_data,
                                    const gchar *schema_id)
{
  if (schema_data == NULL)
    return NULL;
  return new_from_text (schema_data, strlen (schema_data), schema_id);
}

// A missing resource gives NULL just like unparsable text; the lookup error is not reported.
NauvixDataSchema *
nauvix_data_schema_new_from_resource (const gchar *resource_path,
                                      const gchar *schema_id)
{
  g_return_val_if_fail (resource_path != NULL, NULL);

  // The bytes are released when the function returns. The text pointer below is borrowed from
  // them, which is enough because the finished schema holds its own copies.
  g_autoptr (GBytes) bytes = g_resources_lookup_data (resource_path, G_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
  if (bytes == NULL)
    return NULL;
  gsize size = 0;
  const gchar *text = static_cast<const gchar *> (g_bytes_get_data (bytes, &size));
  // The size is passed along because resource data carries its own length and need not be measured
  // with strlen.
  return new_from_text (text, size, schema_id);
}

const gchar *
nauvix_data_schema_get_id (NauvixDataSchema *schema)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), NULL);
  return schema->data->id.c_str ();
}

// NULL when the schema has no domain, in which case its texts are handed out untranslated.
const gchar *
nauvix_data_schema_get_gettext_domain (NauvixDataSchema *schema)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), NULL);
  return schema->data->gettext_domain.c_str ();
}

gchar *
nauvix_data_schema_get_data (NauvixDataSchema *schema)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), NULL);
  try
    {
      std::string text = schema->data->to_text ();
      // Empty output counts as failure and gives NULL, as does an exception while the text is
      // written.
      return text.empty () ? NULL : g_strdup (text.c_str ());
    }
  catch (...)
    {
      return NULL;
    }
}

gchar **
nauvix_data_schema_list_keys (NauvixDataSchema *schema)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), NULL);

  const auto &keys = schema->data->keys;
  // The extra zeroed slot is the terminating NULL, so a schema without keys gives an empty list
  // and not NULL.
  gchar **list = g_new0 (gchar *, keys.size () + 1);
  for (size_t i = 0; i < keys.size (); i++)
    list[i] = g_strdup (keys[i].path.c_str ());
  return list;
}

// Frees a node and everything below it by calling itself for each child node. It expects a tree
// from nauvix_data_schema_list_nodes; call it on the root only, since freeing a child alone would
// leave a dangling pointer in its parent's list.
void
nauvix_data_schema_node_free (NauvixDataSchemaNode *node)
{
  if (node == NULL)
    return;
  g_list_free_full (node->nodes, (GDestroyNotify) nauvix_data_schema_node_free);
  for (GList *l = node->keys; l != NULL; l = l->next)
    {
      auto *key = static_cast<NauvixDataSchemaKey *> (l->data);
      g_free (key->id);
      g_free (key->name);
      g_free (key->description);
      g_free (key);
    }
  g_list_free (node->keys);
  g_free (node->path);
  g_free (node->name);
  g_free (node->description);
  g_free (node);
}

// Every string in the tree is a copy, so the tree stays valid after the schema is gone and its
// texts keep the language of this call. Absent texts stay NULL, as g_strdup passes NULL through.
NauvixDataSchemaNode *
nauvix_data_schema_list_nodes (NauvixDataSchema *schema)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), NULL);

  const SchemaData &data = *schema->data;
  /* Nodes come in creation order, so a parent is always made before its
   * children: one pass builds the tree, lists are reversed at the end. */
  std::map<std::string, NauvixDataSchemaNode *> made;
  NauvixDataSchemaNode *root = NULL;
  for (const auto &n : data.nodes)
    {
      auto *node = g_new0 (NauvixDataSchemaNode, 1);
      node->path = g_strdup (n.path.c_str ());
      node->name = g_strdup (translate (schema, n.name));
      node->description = g_strdup (translate (schema, n.description));
      made[n.path] = node;
      if (n.path == "/")
        root = node;
      else
        {
          // The map yields a null pointer for a path not made yet, so this relies on the parent
          // coming first. For "/a/b" the parent path is "/a", whose node an earlier round has
          // stored.
          NauvixDataSchemaNode *parent = made[nauvix::path_parent (n.path)];
          parent->nodes = g_list_prepend (parent->nodes, node);
        }
    }
  for (const auto &k : data.keys)
    {
      auto *key = g_new0 (NauvixDataSchemaKey, 1);
      key->id = g_strdup (k.path.c_str ());
      key->type = k.type;
      key->name = g_strdup (translate (schema, k.name));
      key->description = g_strdup (translate (schema, k.description));
      key->access = (NauvixDataSchemaKeyAccess) k.access;
      // All nodes exist by now, so a key can be attached directly: key "/a/x" goes into the list
      // of node "/a". The node holding a key must be among the schema's nodes.
      NauvixDataSchemaNode *parent = made[nauvix::path_parent (k.path)];
      parent->keys = g_list_prepend (parent->keys, key);
    }
  // Prepending left each list newest first; reversing both lists of each node gives back the
  // creation order.
  for (auto &entry : made)
    {
      entry.second->nodes = g_list_reverse (entry.second->nodes);
      entry.second->keys = g_list_reverse (entry.second->keys);
    }
  return root;
}

// Shared lookup behind the node accessors. A NULL path is answered here because building a
// std::string from NULL is undefined.
static const nauvix::SchemaNode *
find_node (NauvixDataSchema *schema, const gchar *path)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), NULL);
  return path != NULL ? schema->data->find_node (path) : NULL;
}

// Same guard for keys. An invalid schema logs a critical message and gives NULL, which the
// accessors below treat like an unknown key.
static const SchemaKey *
find_key (NauvixDataSchema *schema, const gchar *path)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), NULL);
  return path != NULL ? schema->data->find_key (path) : NULL;
}

// Treats a key of another type as not found, so the typed getters need a single test for both
// cases.
static const SchemaKey *
find_typed_key (NauvixDataSchema *schema, const gchar *path, NauvixDataSchemaKeyType type)
{
  const SchemaKey *key = find_key (schema, path);
  return key != NULL && key->type == type ? key : NULL;
}

gboolean
nauvix_data_schema_has_node (NauvixDataSchema *schema,
                             const gchar      *node_path)
{
  return find_node (schema, node_path) != NULL;
}

const gchar *
nauvix_data_schema_node_get_name (NauvixDataSchema *schema,
                                  const gchar      *node_path)
{
  const nauvix::SchemaNode *node = find_node (schema, node_path);
  return node != NULL ? translate (schema, node->name) : NULL;
}

const gchar *
nauvix_data_schema_node_get_description (NauvixDataSchema *schema,
                                         const gchar      *node_path)
{
  const nauvix::SchemaNode *node = find_node (schema, node_path);
  return node != NULL ? translate (schema, node->description) : NULL;
}

gboolean
nauvix_data_schema_has_key (NauvixDataSchema *schema,
                            const gchar      *key_path)
{
  return find_key (schema, key_path) != NULL;
}

// INVALID stands for an unknown path, so this also tells apart the reasons for which a typed
// getter fails.
NauvixDataSchemaKeyType
nauvix_data_schema_key_get_value_type (NauvixDataSchema *schema,
                                       const gchar      *key_path)
{
  const SchemaKey *key = find_key (schema, key_path);
  return key != NULL ? key->type : NAUVIX_DATA_SCHEMA_KEY_INVALID;
}

const gchar *
nauvix_data_schema_key_get_name (NauvixDataSchema *schema,
                                 const gchar      *key_path)
{
  const SchemaKey *key = find_key (schema, key_path);
  return key != NULL ? translate (schema, key->name) : NULL;
}

const gchar *
nauvix_data_schema_key_get_description (NauvixDataSchema *schema,
                                        const gchar      *key_path)
{
  const SchemaKey *key = find_key (schema, key_path);
  return key != NULL ? translate (schema, key->description) : NULL;
}

// The cast is needed because access holds combined flags: READ with HIDDEN is 1 + 4 = 5, a value
// with no enumerator of its own.
NauvixDataSchemaKeyAccess
nauvix_data_schema_key_get_access (NauvixDataSchema *schema,
                                   const gchar      *key_path)
{
  const SchemaKey *key = find_key (schema, key_path);
  return key != NULL ? (NauvixDataSchemaKeyAccess) key->access : NAUVIX_DATA_SCHEMA_ACCESS_NONE;
}

// An unknown key gives the same answer as a key with the default view; use
// nauvix_data_schema_has_key to tell them apart.
NauvixDataSchemaViewType
nauvix_data_schema_key_get_view (NauvixDataSchema *schema,
                                 const gchar      *key_path)
{
  const SchemaKey *key = find_key (schema, key_path);
  return key != NULL ? (NauvixDataSchemaViewType) key->view : NAUVIX_DATA_SCHEMA_VIEW_DEFAULT;
}

const gchar *
nauvix_data_schema_key_get_enum_id (NauvixDataSchema *schema,
                                    const gchar      *key_path)
{
  const SchemaKey *key = find_typed_key (schema, key_path, NAUVIX_DATA_SCHEMA_KEY_ENUM);
  return key != NULL ? key->enum_id.c_str () : NULL;
}

// New GVariants start with a floating reference. Sinking it gives the caller a full reference, to
// be released with g_variant_unref, whatever is done with the value in between.
GVariant *
nauvix_data_schema_key_get_default (NauvixDataSchema *schema,
                                    const gchar      *key_path)
{
  const SchemaKey *key = find_key (schema, key_path);
  if (key == NULL)
    return NULL;
  switch (key->type)
    {
    case NAUVIX_DATA_SCHEMA_KEY_BOOLEAN:
      return g_variant_ref_sink (g_variant_new_boolean (key->idefault != 0));
    case NAUVIX_DATA_SCHEMA_KEY_INTEGER:
    case NAUVIX_DATA_SCHEMA_KEY_ENUM:
      return g_variant_ref_sink (g_variant_new_int64 (key->idefault));
    case NAUVIX_DATA_SCHEMA_KEY_DOUBLE:
      return g_variant_ref_sink (g_variant_new_double (key->ddefault));
    case NAUVIX_DATA_SCHEMA_KEY_STRING:
      // An empty but set default gives an empty string value; only an unset one gives NULL.
      return key->sdefault.set ? g_variant_ref_sink (g_variant_new_string (key->sdefault.c_str ())) : NULL;
    default:
      return NULL;
    }
}

// Writes an output the caller asked for and skips a NULL one. The getters reach it only after the
// key is found, so on FALSE the outputs keep their former contents.
template <typename T>
static void
put (T *out, T value)
{
  if (out != NULL)
    *out = value;
}

gboolean
nauvix_data_schema_key_get_boolean (NauvixDataSchema *schema,
                                    const gchar      *key_path,
                                    gboolean         *default_value)
{
  const SchemaKey *key = find_typed_key (schema, key_path, NAUVIX_DATA_SCHEMA_KEY_BOOLEAN);
  if (key == NULL)
    return FALSE;
  // The type is spelled out because the comparison yields a C++ bool while gboolean is an int, and
  // deduction would find two different types for T.
  put<gboolean> (default_value, key->idefault != 0);
  return TRUE;
}

gboolean
nauvix_data_schema_key_get_integer (NauvixDataSchema *schema,
                                    const gchar      *key_path,
                                    gint64           *minimum_value,
                                    gint64           *maximum_value,
                                    gint64           *default_value,
                                    gint64           *value_step)
{
  const SchemaKey *key = find_typed_key (schema, key_path, NAUVIX_DATA_SCHEMA_KEY_INTEGER);
  if (key == NULL)
    return FALSE;
  put (minimum_value, key->imin);
  put (maximum_value, key->imax);
  put (default_value, key->idefault);
  put (value_step, key->istep);
  return TRUE;
}

gboolean
nauvix_data_schema_key_get_double (NauvixDataSchema *schema,
                                   const gchar      *key_path,
                                   gdouble          *minimum_value,
                                   gdouble          *maximum_value,
                                   gdouble          *default_value,
                                   gdouble          *value_step)
{
  const SchemaKey *key = find_typed_key (schema, key_path, NAUVIX_DATA_SCHEMA_KEY_DOUBLE);
  if (key == NULL)
    return FALSE;
  put (minimum_value, key->dmin);
  put (maximum_value, key->dmax);
  put (default_value, key->ddefault);
  put (value_step, key->dstep);
  return TRUE;
}

gboolean
nauvix_data_schema_key_get_enum (NauvixDataSchema *schema,
                                 const gchar      *key_path,
                                 gint64           *default_value)
{
  const SchemaKey *key = find_typed_key (schema, key_path, NAUVIX_DATA_SCHEMA_KEY_ENUM);
  if (key == NULL)
    return FALSE;
  put (default_value, key->idefault);
  return TRUE;
}

// The stored default, not translated and not copied. NULL covers an unknown key, another type and
// a missing default alike.
const gchar *
nauvix_data_schema_key_get_string (NauvixDataSchema *schema,
                                   const gchar      *key_path)
{
  const SchemaKey *key = find_typed_key (schema, key_path, NAUVIX_DATA_SCHEMA_KEY_STRING);
  return key != NULL ? key->sdefault.c_str () : NULL;
}

// The whole content goes along with the key because an enumeration key stores just the id of its
// enumeration, and membership is decided by that enumeration's values.
gboolean
nauvix_data_schema_key_check (NauvixDataSchema *schema,
                              const gchar      *key_path,
                              GVariant         *value)
{
  const SchemaKey *key = find_key (schema, key_path);
  return key != NULL && nauvix::key_check (*schema->data, *key, value);
}

// Do not free or change the list. NULL is also the valid form of an empty list, so an enumeration
// without values looks the same as an unknown id.
GList *
nauvix_data_schema_enum_get (NauvixDataSchema *schema,
                             const gchar      *enum_id)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), NULL);
  if (enum_id == NULL)
    return NULL;
  return static_cast<GList *> (g_hash_table_lookup (schema->enum_views, enum_id));
}

// Searches the prepared records and not the raw content, so the result carries translated texts
// and stays valid as long as the schema does.
const NauvixDataSchemaEnumValue *
nauvix_data_schema_enum_find_by_id (NauvixDataSchema *schema,
                                    const gchar      *enum_id,
                                    const gchar      *value_id)
{
  if (value_id == NULL)
    return NULL;
  for (GList *l = nauvix_data_schema_enum_get (schema, enum_id); l != NULL; l = l->next)
    {
      auto *v = static_cast<const NauvixDataSchemaEnumValue *> (l->data);
      if (g_strcmp0 (v->id, value_id) == 0)
        return v;
    }
  return NULL;
}

// Scans in schema order, so if two records share a number, the earlier one is returned. An unknown
// enumeration gives an empty list and thus NULL.
const NauvixDataSchemaEnumValue *
nauvix_data_schema_enum_find_by_value (NauvixDataSchema *schema,
                                       const gchar      *enum_id,
                                       gint64            value)
{
  for (GList *l = nauvix_data_schema_enum_get (schema, enum_id); l != NULL; l = l->next)
    {
      auto *v = static_cast<const NauvixDataSchemaEnumValue *> (l->data);
      if (v->value == value)
        return v;
    }
  return NULL;
}
