/*
 * Collects the content of a data schema step by step in one SchemaData that each builder object
 * owns, then hands it out as text or as a new schema. The public calls check their arguments first
 * and then change that SchemaData through its add_ and find_ methods, so a refused call leaves it
 * as it was. The key creators fill a SchemaKey with type and default and pass it to key_create,
 * which checks the path and texts. Enumerations must be created before the keys that name them,
 * and keys before their range, access or view is set. Joining works on a copy that replaces the
 * content when everything fits.
 */
#include "nauvix-data-schema-builder.h"
#include "nauvix-data-schema-private.h"

#include <cmath>

using nauvix::OptText;
using nauvix::SchemaData;
using nauvix::SchemaKey;

enum
{
  // GObject reserves property id 0, so the real ids start at 1.
  PROP_0,
  PROP_SCHEMA_ID,
  PROP_GETTEXT_DOMAIN
};

// GObject hands out this struct as zero-filled memory and runs no C++ constructor on it, so the
// content is held by plain pointer.
typedef struct
{
  // Owned: created in init, deleted in finalize, and not null in between.
  SchemaData *data;
} NauvixDataSchemaBuilderPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (NauvixDataSchemaBuilder, nauvix_data_schema_builder, G_TYPE_OBJECT)

/* The content under construction. */
static SchemaData *
content (NauvixDataSchemaBuilder *builder)
{
  auto *priv = static_cast<NauvixDataSchemaBuilderPrivate *> (
    nauvix_data_schema_builder_get_instance_private (builder));
  return priv->data;
}

/* Construct-only texts that do not fit a schema are dropped. */
static void
nauvix_data_schema_builder_set_property (GObject      *object,
                                         guint         prop_id,
                                         const GValue *value,
                                         GParamSpec   *pspec)
{
  // The content exists by now, because instance init runs before construct properties are set.
  SchemaData *data = content (NAUVIX_DATA_SCHEMA_BUILDER (object));
  const gchar *text = g_value_get_string (value);

  switch (prop_id)
    {
    case PROP_SCHEMA_ID:
      // A null or unfit id becomes the empty text. The constructors below refuse such ids
      // beforehand, so this matters when the object is made directly with g_object_new.
      data->id = text != NULL && nauvix::text_is_valid (text) ? text : "";
      break;
    case PROP_GETTEXT_DOMAIN:
      // An unfit domain is stored like a missing one, as an unset text.
      data->gettext_domain = OptText (text != NULL && nauvix::text_is_valid (text) ? text : NULL);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

static void
nauvix_data_schema_builder_finalize (GObject *object)
{
  // The content goes before the parent's finalize is called, and the private struct that points to
  // it must not be used afterwards.
  delete content (NAUVIX_DATA_SCHEMA_BUILDER (object));
  G_OBJECT_CLASS (nauvix_data_schema_builder_parent_class)->finalize (object);
}

static void
nauvix_data_schema_builder_class_init (NauvixDataSchemaBuilderClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->set_property = nauvix_data_schema_builder_set_property;
  object_class->finalize = nauvix_data_schema_builder_finalize;

  // Both properties are construct only, so GObject sets them once for each new object, with the
  // NULL default when the caller gives none. They are write only, which is why the class has no
  // get_property.
  g_object_class_install_property (object_class, PROP_SCHEMA_ID,
    g_param_spec_string ("schema-id", "Schema id", "Schema id", NULL,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (object_class, PROP_GETTEXT_DOMAIN,
    g_param_spec_string ("gettext-domain", "Gettext domain", "Gettext domain", NULL,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

static void
nauvix_data_schema_builder_init (NauvixDataSchemaBuilder *self)
{
  auto *priv = static_cast<NauvixDataSchemaBuilderPrivate *> (
    nauvix_data_schema_builder_get_instance_private (self));
  // The value-initialized content has no enumerations, nodes or keys; the property setter fills in
  // id and domain right after.
  priv->data = new SchemaData ();
}

/* NULL is a valid absent text; anything else must be valid text. */
static bool
optional_text (const gchar *text)
{
  return text == NULL || nauvix::text_is_valid (text);
}

NauvixDataSchemaBuilder *
nauvix_data_schema_builder_new_with_gettext (const gchar *schema_id,
                                             const gchar *gettext_domain)
{
  // Checked before the object is made: a bad argument logs a critical message and gives NULL,
  // where the property setter would drop the text silently.
  g_return_val_if_fail (schema_id != NULL && nauvix::text_is_valid (schema_id), NULL);
  g_return_val_if_fail (optional_text (gettext_domain), NULL);

  return NAUVIX_DATA_SCHEMA_BUILDER (g_object_new (NAUVIX_TYPE_DATA_SCHEMA_BUILDER, "schema-id", schema_id,
                                                  "gettext-domain", gettext_domain, NULL));
}

NauvixDataSchemaBuilder *
nauvix_data_schema_builder_new (const gchar *schema_id)
{
  return nauvix_data_schema_builder_new_with_gettext (schema_id, NULL);
}

// Creates the node and its missing parents when needed, then replaces both texts; passing NULL for
// one clears it. Naming "/a/b" in an empty builder creates "/", "/a" and "/a/b", and only the last
// one gets the texts.
gboolean
nauvix_data_schema_builder_node_set_name (NauvixDataSchemaBuilder *builder,
                                          const gchar             *node_path,
                                          const gchar             *name,
                                          const gchar             *description)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (builder), FALSE);

  // add_node_chain stands last in the condition because it changes the content; a bad text must be
  // found before any node is added.
  if (!nauvix::path_is_valid (node_path) || !optional_text (name) || !optional_text (description)
      || !content (builder)->add_node_chain (node_path))
    return FALSE;
  // Not null here, since add_node_chain has just found or created this node.
  nauvix::SchemaNode *node = content (builder)->find_node (node_path);
  node->name = OptText (name);
  node->description = OptText (description);
  return TRUE;
}

gboolean
nauvix_data_schema_builder_enum_create (NauvixDataSchemaBuilder *builder,
                                        const gchar             *enum_id)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (builder), FALSE);

  // add_enum answers false for an id that is already taken, so a second call with the same id is
  // refused and the first enumeration keeps its values.
  return enum_id != NULL && nauvix::text_is_valid (enum_id) && content (builder)->add_enum (enum_id);
}

gboolean
nauvix_data_schema_builder_enum_value_create (NauvixDataSchemaBuilder *builder,
                                              const gchar             *enum_id,
                                              gint64                   value,
                                              const gchar             *value_id,
                                              const gchar             *name,
                                              const gchar             *description)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (builder), FALSE);

  // This points into the content's list of enumerations and holds only until another enumeration
  // is added.
  nauvix::SchemaEnum *e = enum_id != NULL ? content (builder)->find_enum (enum_id) : NULL;
  // Both the number and the id must be new within this enumeration: after 1 with "on", neither 1
  // with "off" nor 2 with "on" is accepted.
  if (e == NULL || value_id == NULL || !nauvix::text_is_valid (value_id) || !optional_text (name)
      || !optional_text (description) || e->find_by_id (value_id) != NULL || e->find_by_value (value) != NULL)
    return FALSE;

  nauvix::SchemaEnumValue v;
  v.value = value;
  v.id = value_id;
  v.name = OptText (name);
  v.description = OptText (description);
  e->values.push_back (std::move (v));
  return TRUE;
}

// Shared last step of the key creators: checks path and texts, completes the key and moves it into
// the content. The caller's key is used up by a call that gets that far and must not be read
// afterwards.
static gboolean
key_create (NauvixDataSchemaBuilder *builder,
            SchemaKey               &key,
            const gchar             *key_path,
            const gchar             *name,
            const gchar             *description)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (builder), FALSE);

  // The root can only be a node, so "/" is refused although it is a valid path.
  if (!nauvix::path_is_valid (key_path) || g_strcmp0 (key_path, "/") == 0 || !optional_text (name)
      || !optional_text (description))
    return FALSE;
  key.path = key_path;
  key.name = OptText (name);
  key.description = OptText (description);
  // add_key refuses a path held by a key or node, and also one that would lie below a key;
  // otherwise it creates the missing parent nodes.
  return content (builder)->add_key (std::move (key));
}

gboolean
nauvix_data_schema_builder_key_boolean_create (NauvixDataSchemaBuilder *builder,
                                               const gchar             *key_path,
                                               const gchar             *name,
                                               const gchar             *description,
                                               gboolean                 default_value)
{
  SchemaKey key;
  key.type = NAUVIX_DATA_SCHEMA_KEY_BOOLEAN;
  // Any nonzero gboolean is stored as 1, so idefault holds just 0 or 1 for boolean keys.
  key.idefault = default_value ? 1 : 0;
  return key_create (builder, key, key_path, name, description);
}

gboolean
nauvix_data_schema_builder_key_integer_create (NauvixDataSchemaBuilder *builder,
                                               const gchar             *key_path,
                                               const gchar             *name,
                                               const gchar             *description,
                                               gint64                   default_value)
{
  SchemaKey key;
  key.type = NAUVIX_DATA_SCHEMA_KEY_INTEGER;
  key.idefault = default_value;
  return key_create (builder, key, key_path, name, description);
}

gboolean
nauvix_data_schema_builder_key_double_create (NauvixDataSchemaBuilder *builder,
                                              const gchar             *key_path,
                                              const gchar             *name,
                                              const gchar             *description,
                                              gdouble                  default_value)
{
  // NaN and the infinities are refused here because the parser of the text form refuses them too;
  // a schema holding one could be written but not read back.
  if (!std::isfinite (default_value))
    return FALSE;
  SchemaKey key;
  key.type = NAUVIX_DATA_SCHEMA_KEY_DOUBLE;
  key.ddefault = default_value;
  return key_create (builder, key, key_path, name, description);
}

gboolean
nauvix_data_schema_builder_key_string_create (NauvixDataSchemaBuilder *builder,
                                              const gchar             *key_path,
                                              const gchar             *name,
                                              const gchar             *description,
                                              const gchar             *default_value)
{
  // Checked here because key_create sees only path, name and description. NULL passes and leaves
  // the default unset, while an empty text is a default of its own.
  if (!optional_text (default_value))
    return FALSE;
  SchemaKey key;
  key.type = NAUVIX_DATA_SCHEMA_KEY_STRING;
  key.sdefault = OptText (default_value);
  return key_create (builder, key, key_path, name, description);
}

gboolean
nauvix_data_schema_builder_key_enum_create (NauvixDataSchemaBuilder *builder,
                                            const gchar             *key_path,
                                            const gchar             *name,
                                            const gchar             *description,
                                            const gchar             *enum_id,
                                            gint64                   default_value)
{
  // The other creators leave this check to key_create, but here the content is needed earlier, for
  // the enumeration lookup.
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (builder), FALSE);

  if (enum_id == NULL || content (builder)->find_enum (enum_id) == NULL)
    return FALSE;
  SchemaKey key;
  key.type = NAUVIX_DATA_SCHEMA_KEY_ENUM;
  key.enum_id = enum_id;
  key.idefault = default_value;
  return key_create (builder, key, key_path, name, description);
}

// Finds the key that the range, access and view calls change. NULL stands for a bad builder, a
// null path or an unknown key. The pointer leads into the list of keys and holds only until
// another key is added.
static SchemaKey *
builder_key (NauvixDataSchemaBuilder *builder, const gchar *key_path)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (builder), NULL);
  return key_path != NULL ? content (builder)->find_key (key_path) : NULL;
}

gboolean
nauvix_data_schema_builder_key_integer_range (NauvixDataSchemaBuilder *builder,
                                              const gchar             *key_path,
                                              gint64                   minimum_value,
                                              gint64                   maximum_value,
                                              gint64                   value_step)
{
  SchemaKey *key = builder_key (builder, key_path);
  // All conditions are tested before the first assignment, so a refused call keeps the earlier
  // range. Equal bounds are accepted and allow a single value; a step of 0 is accepted as well.
  if (key == NULL || key->type != NAUVIX_DATA_SCHEMA_KEY_INTEGER || minimum_value > maximum_value || value_step < 0)
    return FALSE;
  key->imin = minimum_value;
  key->imax = maximum_value;
  key->istep = value_step;
  return TRUE;
}

gboolean
nauvix_data_schema_builder_key_double_range (NauvixDataSchemaBuilder *builder,
                                             const gchar             *key_path,
                                             gdouble                  minimum_value,
                                             gdouble                  maximum_value,
                                             gdouble                  value_step)
{
  SchemaKey *key = builder_key (builder, key_path);
  // The finite checks keep the bounds writable and readable in the text form. The negated
  // comparisons would also refuse NaN, for which every ordered comparison is false.
  if (key == NULL || key->type != NAUVIX_DATA_SCHEMA_KEY_DOUBLE || !std::isfinite (minimum_value)
      || !std::isfinite (maximum_value) || !std::isfinite (value_step) || !(minimum_value <= maximum_value)
      || !(value_step >= 0))
    return FALSE;
  key->dmin = minimum_value;
  key->dmax = maximum_value;
  key->dstep = value_step;
  return TRUE;
}

gboolean
nauvix_data_schema_builder_key_set_access (NauvixDataSchemaBuilder *builder,
                                           const gchar             *key_path,
                                           guint                    access)
{
  SchemaKey *key = builder_key (builder, key_path);
  // A bit outside the mask refuses the call. The accepted value replaces the old flags as a whole,
  // so passing 1 for a fresh key also takes away its write flag.
  if (key == NULL || (access & ~(guint) NAUVIX_DATA_SCHEMA_ACCESS_MASK) != 0)
    return FALSE;
  key->access = access;
  return TRUE;
}

gboolean
nauvix_data_schema_builder_key_set_view (NauvixDataSchemaBuilder *builder,
                                         const gchar             *key_path,
                                         guint                    view)
{
  SchemaKey *key = builder_key (builder, key_path);
  if (key == NULL || view > NAUVIX_DATA_SCHEMA_VIEW_MAX)
    return FALSE;
  key->view = view;
  return TRUE;
}

// Compares position by position, so the same values in another order count as different. The
// enumeration ids are not compared, as the caller has looked up both under one id.
static bool
same_enum (const nauvix::SchemaEnum &a, const nauvix::SchemaEnum &b)
{
  if (a.values.size () != b.values.size ())
    return false;
  for (size_t i = 0; i < a.values.size (); i++)
    {
      const auto &x = a.values[i];
      const auto &y = b.values[i];
      if (x.value != y.value || x.id != y.id || !(x.name == y.name) || !(x.description == y.description))
        return false;
    }
  return true;
}

/* The path below dst of a path at or below src, or "" when it is not. */
static std::string
moved_path (const std::string &path, const std::string &src, const std::string &dst)
{
  std::string rest;
  // The root needs its own case: it already ends in the slash that the last case looks for after
  // the prefix.
  if (src == "/")
    rest = path == "/" ? "" : path;
  else if (path == src)
    rest = "";
  else if (path.compare (0, src.size (), src) == 0 && path[src.size ()] == '/')
    rest = path.substr (src.size ());
  else
    return "";
  // Appending to the root would double the slash, so with dst "/" the rest, such as "/b", is the
  // whole result.
  if (dst == "/")
    return rest.empty () ? "/" : rest;
  return dst + rest;
}

gboolean
nauvix_data_schema_builder_schema_join (NauvixDataSchemaBuilder *builder,
                                        const gchar             *dst_prefix,
                                        NauvixDataSchema        *schema,
                                        const gchar             *src_prefix)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (builder), FALSE);
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA (schema), FALSE);

  if (!nauvix::path_is_valid (dst_prefix) || !nauvix::path_is_valid (src_prefix))
    return FALSE;

  // The copies and strings below may throw, and an exception must not pass through this C
  // interface.
  try
    {
      const SchemaData &from = *nauvix::data_schema_get_data (schema);
      // All changes go into this copy, and the builder gets it only after the last key has fitted.
      // Each early return therefore leaves the builder untouched.
      SchemaData joined (*content (builder));
      const std::string src = src_prefix, dst = dst_prefix;

      // Done before anything is matched, so a src_prefix that matches nothing still succeeds and
      // leaves the dst nodes behind. It fails when dst is, or lies below, a key.
      if (!joined.add_node_chain (dst))
        return FALSE;
      for (const auto &n : from.nodes)
        {
          std::string path = moved_path (n.path, src, dst);
          if (path.empty ())
            continue;
          if (!joined.add_node_chain (path))
            return FALSE;
          // Looked up again for every node, since adding nodes can move the list in memory.
          nauvix::SchemaNode *node = joined.find_node (path);
          /* The prefix node keeps its own texts when it has them. */
          if (n.path != src || (!node->name.set && !node->description.set))
            {
              node->name = n.name;
              node->description = n.description;
            }
        }
      for (const auto &k : from.keys)
        {
          std::string path = moved_path (k.path, src, dst);
          // A key that sits exactly at src would land on dst, which is already a node, and make
          // add_key refuse the whole join; it is skipped instead.
          if (path.empty () || k.path == src)
            continue;
          if (k.type == NAUVIX_DATA_SCHEMA_KEY_ENUM)
            {
              const nauvix::SchemaEnum *theirs = from.find_enum (k.enum_id);
              const nauvix::SchemaEnum *ours = joined.find_enum (k.enum_id);
              // A key whose own schema lacks its enumeration cannot be carried over.
              if (theirs == NULL)
                return FALSE;
              if (ours == NULL)
                {
                  // add_enum creates an empty enumeration, so the values are copied in a second
                  // step. Later keys with the same enumeration find it here and only pass the
                  // comparison.
                  joined.add_enum (k.enum_id);
                  joined.find_enum (k.enum_id)->values = theirs->values;
                }
              else if (!same_enum (*ours, *theirs))
                return FALSE;
            }
          // The source schema stays unchanged; only this copy gets the new path.
          SchemaKey key = k;
          key.path = path;
          if (!joined.add_key (std::move (key)))
            return FALSE;
        }
      *content (builder) = std::move (joined);
      return TRUE;
    }
  catch (...)
    {
      return FALSE;
    }
}

gchar *
nauvix_data_schema_builder_get_data (NauvixDataSchemaBuilder *builder)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (builder), NULL);
  try
    {
      std::string text = content (builder)->to_text ();
      // Writing failed when the text is empty, as a finished document has at least its root
      // element. The result is a GLib copy, to be released with g_free.
      return text.empty () ? NULL : g_strdup (text.c_str ());
    }
  catch (...)
    {
      return NULL;
    }
}

NauvixDataSchema *
nauvix_data_schema_builder_get_schema (NauvixDataSchemaBuilder *builder)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_SCHEMA_BUILDER (builder), NULL);
  // As in the calls above, an exception ends here and becomes NULL for C callers.
  try
    {
      return nauvix::data_schema_new_from_data (*content (builder));
    }
  catch (...)
    {
      return NULL;
    }
}
