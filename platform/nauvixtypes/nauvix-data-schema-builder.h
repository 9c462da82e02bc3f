#ifndef NAUVIX_DATA_SCHEMA_BUILDER_H
#define NAUVIX_DATA_SCHEMA_BUILDER_H

#include "nauvix-data-schema.h"
#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* Builds a data schema step by step.  Every call that adds or changes
 * something returns FALSE and changes nothing when it is refused: a path
 * that is not "/"-separated valid text, a key path already taken (by a key
 * or a node), a node path that is a key, an unknown key or enumeration,
 * a type that does not fit, texts that are not valid UTF-8.
 *
 * Keys are created readable and writable (access 3), view 0; integer keys
 * range over all of gint64 with step 1, double keys over all finite
 * doubles with step 1. */

/* Derivable: schema builders of other libraries build on it.  Properties
 * "schema-id" and "gettext-domain" (strings, construct only). */

#define NAUVIX_TYPE_DATA_SCHEMA_BUILDER (nauvix_data_schema_builder_get_type ())
NAUVIX_TYPES_EXPORT
G_DECLARE_DERIVABLE_TYPE (NauvixDataSchemaBuilder, nauvix_data_schema_builder, NAUVIX, DATA_SCHEMA_BUILDER, GObject)

struct _NauvixDataSchemaBuilderClass
{
  GObjectClass parent_class;

  gpointer     padding[8];
};

NAUVIX_TYPES_EXPORT
NauvixDataSchemaBuilder *nauvix_data_schema_builder_new                (const gchar             *schema_id);

/* Names and descriptions are looked up in the gettext domain when the
 * schema hands them out. */
NAUVIX_TYPES_EXPORT
NauvixDataSchemaBuilder *nauvix_data_schema_builder_new_with_gettext   (const gchar             *schema_id,
                                                                        const gchar             *gettext_domain);

NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_node_set_name      (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *node_path,
                                                                        const gchar             *name,
                                                                        const gchar             *description);

NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_enum_create        (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *enum_id);

/* Value and value id are unique within the enumeration. */
NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_enum_value_create  (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *enum_id,
                                                                        gint64                   value,
                                                                        const gchar             *value_id,
                                                                        const gchar             *name,
                                                                        const gchar             *description);

NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_key_boolean_create (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *key_path,
                                                                        const gchar             *name,
                                                                        const gchar             *description,
                                                                        gboolean                 default_value);

NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_key_integer_create (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *key_path,
                                                                        const gchar             *name,
                                                                        const gchar             *description,
                                                                        gint64                   default_value);

/* The default must be finite. */
NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_key_double_create  (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *key_path,
                                                                        const gchar             *name,
                                                                        const gchar             *description,
                                                                        gdouble                  default_value);

/* A NULL default gives a key without a default. */
NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_key_string_create  (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *key_path,
                                                                        const gchar             *name,
                                                                        const gchar             *description,
                                                                        const gchar             *default_value);

/* The enumeration must exist in the builder. */
NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_key_enum_create    (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *key_path,
                                                                        const gchar             *name,
                                                                        const gchar             *description,
                                                                        const gchar             *enum_id,
                                                                        gint64                   default_value);

/* minimum <= maximum, step >= 0. */
NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_key_integer_range  (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *key_path,
                                                                        gint64                   minimum_value,
                                                                        gint64                   maximum_value,
                                                                        gint64                   value_step);

NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_key_double_range   (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *key_path,
                                                                        gdouble                  minimum_value,
                                                                        gdouble                  maximum_value,
                                                                        gdouble                  value_step);

/* Access bit flags: 1 read, 2 write, 4 hidden. */
NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_key_set_access     (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *key_path,
                                                                        guint                    access);

/* View codes 0 ... NAUVIX_DATA_SCHEMA_VIEW_MAX. */
NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_key_set_view       (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *key_path,
                                                                        guint                    view);

/* Copies the nodes and keys of schema at or below src_prefix to the same
 * places below dst_prefix ("/" for either means the root), with the
 * enumerations their keys use.  An enumeration that the builder already
 * has must be the same, value for value.  Refused as a whole when any key
 * would clash. */
NAUVIX_TYPES_EXPORT
gboolean                 nauvix_data_schema_builder_schema_join        (NauvixDataSchemaBuilder *builder,
                                                                        const gchar             *dst_prefix,
                                                                        NauvixDataSchema        *schema,
                                                                        const gchar             *src_prefix);

/* The text form of the schema built so far; the caller frees it. */
NAUVIX_TYPES_EXPORT
gchar                   *nauvix_data_schema_builder_get_data           (NauvixDataSchemaBuilder *builder);

/* A new schema with the content built so far. */
NAUVIX_TYPES_EXPORT
NauvixDataSchema        *nauvix_data_schema_builder_get_schema         (NauvixDataSchemaBuilder *builder);

G_END_DECLS

#endif /* NAUVIX_DATA_SCHEMA_BUILDER_H */
