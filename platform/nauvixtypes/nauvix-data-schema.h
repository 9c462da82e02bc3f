#ifndef NAUVIX_DATA_SCHEMA_H
#define NAUVIX_DATA_SCHEMA_H

#include <glib-object.h>

#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* A data schema describes a tree of parameters: nodes (with names and
 * descriptions) and typed keys (with defaults, ranges, access and view
 * codes), plus the enumerations that enumeration keys refer to.  Paths
 * are "/"-separated and start with "/"; the root node is "/".
 *
 * A schema has a text form (XML) that gives the same schema back exactly;
 * one text may hold several schemas told apart by their ids. */

typedef enum
{
  NAUVIX_DATA_SCHEMA_KEY_INVALID = 0,
  NAUVIX_DATA_SCHEMA_KEY_BOOLEAN = 1,
  NAUVIX_DATA_SCHEMA_KEY_INTEGER = 2,
  NAUVIX_DATA_SCHEMA_KEY_DOUBLE  = 3,
  NAUVIX_DATA_SCHEMA_KEY_STRING  = 4,
  NAUVIX_DATA_SCHEMA_KEY_ENUM    = 5
} NauvixDataSchemaKeyType;

/* Access bit flags. */
typedef enum
{
  NAUVIX_DATA_SCHEMA_ACCESS_NONE      = 0,
  NAUVIX_DATA_SCHEMA_ACCESS_READ      = 1,
  NAUVIX_DATA_SCHEMA_ACCESS_WRITE     = 2,
  NAUVIX_DATA_SCHEMA_ACCESS_READWRITE = 3,
  NAUVIX_DATA_SCHEMA_ACCESS_HIDDEN    = 4
} NauvixDataSchemaKeyAccess;

#define NAUVIX_DATA_SCHEMA_ACCESS_MASK 7

/* How a user interface shows a value. */
typedef enum
{
  NAUVIX_DATA_SCHEMA_VIEW_DEFAULT   = 0,
  NAUVIX_DATA_SCHEMA_VIEW_BIN       = 1,
  NAUVIX_DATA_SCHEMA_VIEW_DEC       = 2,
  NAUVIX_DATA_SCHEMA_VIEW_HEX       = 3,
  NAUVIX_DATA_SCHEMA_VIEW_DATE      = 4,
  NAUVIX_DATA_SCHEMA_VIEW_TIME      = 5,
  NAUVIX_DATA_SCHEMA_VIEW_DATE_TIME = 6,
  NAUVIX_DATA_SCHEMA_VIEW_RGBA      = 8
} NauvixDataSchemaViewType;

/* View codes lie in 0 ... NAUVIX_DATA_SCHEMA_VIEW_MAX. */
#define NAUVIX_DATA_SCHEMA_VIEW_MAX 15

/* One value of an enumeration.  Records handed out by a schema belong to
 * it; their texts are translated when the schema has a gettext domain. */
typedef struct
{
  gint64  value;
  gchar  *id;
  gchar  *name;
  gchar  *description;
} NauvixDataSchemaEnumValue;

/* A key as listed in a node: full path, value type, texts and access. */
typedef struct
{
  gchar                     *id;
  NauvixDataSchemaKeyType    type;
  gchar                     *name;
  gchar                     *description;
  NauvixDataSchemaKeyAccess  access;
} NauvixDataSchemaKey;

/* A node of the tree: child nodes and keys (lists of
 * NauvixDataSchemaNode and NauvixDataSchemaKey) in schema order. */
typedef struct
{
  gchar *path;
  gchar *name;
  gchar *description;
  GList *nodes;
  GList *keys;
} NauvixDataSchemaNode;

#define NAUVIX_TYPE_DATA_SCHEMA (nauvix_data_schema_get_type ())
NAUVIX_TYPES_EXPORT
G_DECLARE_FINAL_TYPE (NauvixDataSchema, nauvix_data_schema, NAUVIX, DATA_SCHEMA, GObject)

NAUVIX_TYPES_EXPORT
NauvixDataSchema          *nauvix_data_schema_new_from_string    (const gchar              *schema_data,
                                                                  const gchar              *schema_id);

NAUVIX_TYPES_EXPORT
NauvixDataSchema          *nauvix_data_schema_new_from_resource  (const gchar              *resource_path,
                                                                  const gchar              *schema_id);

NAUVIX_TYPES_EXPORT
const gchar               *nauvix_data_schema_get_id             (NauvixDataSchema         *schema);

NAUVIX_TYPES_EXPORT
const gchar               *nauvix_data_schema_get_gettext_domain (NauvixDataSchema         *schema);

/* The text form; the caller frees it. */
NAUVIX_TYPES_EXPORT
gchar                     *nauvix_data_schema_get_data           (NauvixDataSchema         *schema);

/* Key paths in schema order; free with g_strfreev. */
NAUVIX_TYPES_EXPORT
gchar                    **nauvix_data_schema_list_keys          (NauvixDataSchema         *schema);

/* The root node with the whole tree; free with nauvix_data_schema_node_free. */
NAUVIX_TYPES_EXPORT
NauvixDataSchemaNode      *nauvix_data_schema_list_nodes         (NauvixDataSchema         *schema);

NAUVIX_TYPES_EXPORT
void                       nauvix_data_schema_node_free          (NauvixDataSchemaNode     *node);

NAUVIX_TYPES_EXPORT
gboolean                   nauvix_data_schema_has_node           (NauvixDataSchema         *schema,
                                                                  const gchar              *node_path);

NAUVIX_TYPES_EXPORT
const gchar               *nauvix_data_schema_node_get_name      (NauvixDataSchema         *schema,
                                                                  const gchar              *node_path);

NAUVIX_TYPES_EXPORT
const gchar               *nauvix_data_schema_node_get_description (NauvixDataSchema       *schema,
                                                                  const gchar              *node_path);

NAUVIX_TYPES_EXPORT
gboolean                   nauvix_data_schema_has_key            (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path);

NAUVIX_TYPES_EXPORT
NauvixDataSchemaKeyType    nauvix_data_schema_key_get_value_type (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path);

NAUVIX_TYPES_EXPORT
const gchar               *nauvix_data_schema_key_get_name       (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path);

NAUVIX_TYPES_EXPORT
const gchar               *nauvix_data_schema_key_get_description (NauvixDataSchema        *schema,
                                                                  const gchar              *key_path);

/* Access bit flags; NAUVIX_DATA_SCHEMA_ACCESS_NONE for an unknown key. */
NAUVIX_TYPES_EXPORT
NauvixDataSchemaKeyAccess  nauvix_data_schema_key_get_access     (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path);

NAUVIX_TYPES_EXPORT
NauvixDataSchemaViewType   nauvix_data_schema_key_get_view       (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path);

/* The enumeration id of an enumeration key, else NULL. */
NAUVIX_TYPES_EXPORT
const gchar               *nauvix_data_schema_key_get_enum_id    (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path);

/* The default as a new value (boolean, int64, double or string; int64 for
 * enumerations); NULL for an unknown key or a string key without one. */
NAUVIX_TYPES_EXPORT
GVariant                  *nauvix_data_schema_key_get_default    (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path);

/* Typed getters: TRUE when the key has that type; every output may be NULL. */
NAUVIX_TYPES_EXPORT
gboolean                   nauvix_data_schema_key_get_boolean    (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path,
                                                                  gboolean                 *default_value);

NAUVIX_TYPES_EXPORT
gboolean                   nauvix_data_schema_key_get_integer    (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path,
                                                                  gint64                   *minimum_value,
                                                                  gint64                   *maximum_value,
                                                                  gint64                   *default_value,
                                                                  gint64                   *value_step);

NAUVIX_TYPES_EXPORT
gboolean                   nauvix_data_schema_key_get_double     (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path,
                                                                  gdouble                  *minimum_value,
                                                                  gdouble                  *maximum_value,
                                                                  gdouble                  *default_value,
                                                                  gdouble                  *value_step);

NAUVIX_TYPES_EXPORT
gboolean                   nauvix_data_schema_key_get_enum       (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path,
                                                                  gint64                   *default_value);

/* The default text of a string key (NULL when it has none or is not a
 * string key); the schema owns it. */
NAUVIX_TYPES_EXPORT
const gchar               *nauvix_data_schema_key_get_string     (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path);

/* TRUE when the value has the key's type (int64 for integer and
 * enumeration keys), lies in its range and, for an enumeration, is one of
 * its values. */
NAUVIX_TYPES_EXPORT
gboolean                   nauvix_data_schema_key_check          (NauvixDataSchema         *schema,
                                                                  const gchar              *key_path,
                                                                  GVariant                 *value);

/* The values of an enumeration (list of NauvixDataSchemaEnumValue, owned
 * by the schema) or NULL. */
NAUVIX_TYPES_EXPORT
GList                     *nauvix_data_schema_enum_get           (NauvixDataSchema         *schema,
                                                                  const gchar              *enum_id);

NAUVIX_TYPES_EXPORT
const NauvixDataSchemaEnumValue *nauvix_data_schema_enum_find_by_id    (NauvixDataSchema   *schema,
                                                                  const gchar              *enum_id,
                                                                  const gchar              *value_id);

NAUVIX_TYPES_EXPORT
const NauvixDataSchemaEnumValue *nauvix_data_schema_enum_find_by_value (NauvixDataSchema   *schema,
                                                                  const gchar              *enum_id,
                                                                  gint64                    value);

G_END_DECLS

#endif /* NAUVIX_DATA_SCHEMA_H */
