/* Internal: the content of a data schema, shared by the schema, its builder
 * and its text form.  C++ only, never installed. */
#ifndef NAUVIX_DATA_SCHEMA_PRIVATE_H
#define NAUVIX_DATA_SCHEMA_PRIVATE_H

#include "nauvix-data-schema.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nauvix {

/* A text that may be absent (NULL on the C side). */
struct OptText
{
  bool        set = false;
  std::string text;

  OptText () = default;
  OptText (const gchar *s) : set (s != nullptr), text (s != nullptr ? s : "") {}
  const gchar *c_str () const { return set ? text.c_str () : nullptr; }
  bool operator== (const OptText &o) const { return set == o.set && text == o.text; }
};

struct SchemaEnumValue
{
  gint64      value = 0;
  std::string id;
  OptText     name;
  OptText     description;
};

struct SchemaEnum
{
  std::string                  id;
  std::vector<SchemaEnumValue> values;

  const SchemaEnumValue *find_by_id (const std::string &value_id) const;
  const SchemaEnumValue *find_by_value (gint64 value) const;
};

struct SchemaNode
{
  std::string path;
  OptText     name;
  OptText     description;
};

struct SchemaKey
{
  std::string             path;
  NauvixDataSchemaKeyType type = NAUVIX_DATA_SCHEMA_KEY_INVALID;
  OptText                 name;
  OptText                 description;
  /* Default: booleans, integers and enumerations use idefault, doubles
   * ddefault, strings sdefault (unset: no default). */
  gint64      idefault = 0;
  gdouble     ddefault = 0.0;
  OptText     sdefault;
  gint64      imin = G_MININT64, imax = G_MAXINT64, istep = 1;
  gdouble     dmin = -G_MAXDOUBLE, dmax = G_MAXDOUBLE, dstep = 1.0;
  std::string enum_id;
  guint       access = NAUVIX_DATA_SCHEMA_ACCESS_READWRITE;
  guint       view = NAUVIX_DATA_SCHEMA_VIEW_DEFAULT;
};

/* Keys, nodes and enumerations in the order of their creation. */
struct SchemaData
{
  std::string id;
  OptText     gettext_domain;

  std::vector<SchemaNode>           nodes;
  std::map<std::string, size_t>     node_index;
  std::vector<SchemaKey>            keys;
  std::map<std::string, size_t>     key_index;
  std::vector<SchemaEnum>           enums;
  std::map<std::string, size_t>     enum_index;

  SchemaData () { add_node_chain ("/"); }

  const SchemaKey  *find_key (const std::string &path) const;
  SchemaKey        *find_key (const std::string &path);
  const SchemaNode *find_node (const std::string &path) const;
  SchemaNode       *find_node (const std::string &path);
  const SchemaEnum *find_enum (const std::string &id) const;
  SchemaEnum       *find_enum (const std::string &id);

  /* Makes the node and every node above it exist; FALSE when a part of
   * the chain is a key. */
  bool add_node_chain (const std::string &path);
  /* Adds a key whose path is free and whose parents are not keys. */
  bool add_key (SchemaKey key);
  bool add_enum (const std::string &id);

  /* The text form and its parser. */
  std::string to_text () const;
};

/* Every text of a schema is valid UTF-8 without characters that XML 1.0
 * cannot carry, so that the text form gives it back exactly. */
bool text_is_valid (const gchar *text);
/* "/" or "/a/b" with non-empty parts of valid text. */
bool path_is_valid (const gchar *path);
/* The parent node of a key or node path ("/a/b" gives "/a"). */
std::string path_parent (const std::string &path);

/* Parses the text form; NULL id takes the first schema of the text. */
std::unique_ptr<SchemaData> schema_data_parse (const gchar *text, gsize length, const gchar *schema_id);

/* Checks a value against a key: type, range, enumeration membership. */
bool key_check (const SchemaData &data, const SchemaKey &key, GVariant *value);

/* New schema objects from content; the builder and the parser use them. */
NauvixDataSchema *data_schema_new_from_data (const SchemaData &data);
const SchemaData *data_schema_get_data (NauvixDataSchema *schema);

} // namespace nauvix

#endif /* NAUVIX_DATA_SCHEMA_PRIVATE_H */
