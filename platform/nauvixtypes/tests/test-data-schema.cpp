/*
 * Tests data schemas from building to use: text form and parsing, defaults, the node tree, value
 * checks, joining, resources, threads and derived builders. Most tests start from one shared
 * builder that holds every kind of content, take a schema from it, drop the builder and query the
 * schema. Where a call must change nothing, the builder's text form is taken before and after and
 * compared. The expected lists follow the order of calls in the shared builder, so the two have to
 * be changed together.
 */
#include <gtest/gtest.h>

#include "nauvix-data-schema-builder.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Holds one reference to a schema and drops it at the end of the scope, also when an ASSERT leaves
// the test early. It takes over the reference it is given and accepts NULL, so a failed parse can
// be stored first and checked afterwards. The conversion operator lends the pointer to a call
// without giving the reference away.
struct SchemaPtr
{
  NauvixDataSchema *p;
  explicit SchemaPtr (NauvixDataSchema *s) : p (s) {}
  ~SchemaPtr () { g_clear_object (&p); }
  operator NauvixDataSchema * () const { return p; }
};

// Takes ownership of a GLib string and frees it once copied. NULL becomes an empty string, because
// std::string cannot be built from a null pointer.
std::string
take (gchar *text)
{
  std::string s = text != nullptr ? text : "";
  g_free (text);
  return s;
}

// The number is odd and far above 2^53, so a detour through a gdouble anywhere between builder,
// text and parser would change it and show up.
const gint64 big = 1374641138494383487;  /* not a double */

/* A builder holding every kind of content. */
NauvixDataSchemaBuilder *
full_builder ()
{
  // The caller owns the returned builder. The order of the calls below is part of the expected
  // results: keys and child nodes are listed in the order in which they first appear here.
  NauvixDataSchemaBuilder *b = nauvix_data_schema_builder_new_with_gettext ("test", "test-domain");
  EXPECT_TRUE (nauvix_data_schema_builder_node_set_name (b, "/", "Root", "Root node"));
  EXPECT_TRUE (nauvix_data_schema_builder_enum_create (b, "mode"));
  // The description has characters that XML must escape, so a text form that writes them raw would
  // not parse back to the same string.
  EXPECT_TRUE (nauvix_data_schema_builder_enum_value_create (b, "mode", 1, "one", "One", "First <value> & \"more\""));
  // A negative value without name or description shows that the sign survives and that missing
  // texts stay NULL.
  EXPECT_TRUE (nauvix_data_schema_builder_enum_value_create (b, "mode", -7, "minus", NULL, NULL));
  EXPECT_TRUE (nauvix_data_schema_builder_enum_create (b, "empty"));
  EXPECT_TRUE (nauvix_data_schema_builder_node_set_name (b, "/schema", "schema", "Schema"));
  EXPECT_TRUE (nauvix_data_schema_builder_key_integer_create (b, "/schema/id", "id", "Id", big));
  EXPECT_TRUE (nauvix_data_schema_builder_key_set_access (b, "/schema/id", 4));
  // No call creates the nodes /a and /a/b; they come into being through this path. Raw tabs and
  // line ends can be altered by XML whitespace rules, so this description comes back intact only
  // if they are escaped.
  EXPECT_TRUE (nauvix_data_schema_builder_key_integer_create (b, "/a/b/max", "max", "tab\there\nline\rcr", G_MAXINT64));
  // The full 64-bit range overflows any code that computes max - min, and a step of 0 must be
  // accepted.
  EXPECT_TRUE (nauvix_data_schema_builder_key_integer_range (b, "/a/b/max", G_MININT64, G_MAXINT64, 0));
  EXPECT_TRUE (nauvix_data_schema_builder_key_integer_create (b, "/a/reg", "reg", NULL, 0));
  EXPECT_TRUE (nauvix_data_schema_builder_key_integer_range (b, "/a/reg", 0, 0xFFFFFF, 1));
  EXPECT_TRUE (nauvix_data_schema_builder_key_set_view (b, "/a/reg", NAUVIX_DATA_SCHEMA_VIEW_HEX));
  EXPECT_TRUE (nauvix_data_schema_builder_key_set_access (b, "/a/reg", NAUVIX_DATA_SCHEMA_ACCESS_READ));
  EXPECT_TRUE (nauvix_data_schema_builder_key_double_create (b, "/a/period", "Period", "Period, s", 0.1));
  // The tiny lower limit needs an exponent in the text form; fixed-point output would turn it into
  // 0.
  EXPECT_TRUE (nauvix_data_schema_builder_key_double_range (b, "/a/period", 1e-300, 10, 0.5));
  EXPECT_TRUE (nauvix_data_schema_builder_key_boolean_create (b, "/flag", "Flag", "", TRUE));
  EXPECT_TRUE (nauvix_data_schema_builder_key_set_access (b, "/flag", 7));
  // The bytes e2 82 ac are the euro sign in UTF-8, so this default covers text outside ASCII.
  EXPECT_TRUE (nauvix_data_schema_builder_key_string_create (b, "/text", "Text", NULL, "Сhange \xe2\x82\xac"));
  EXPECT_TRUE (nauvix_data_schema_builder_key_string_create (b, "/none", NULL, NULL, NULL));
  EXPECT_TRUE (nauvix_data_schema_builder_key_set_view (b, "/none", NAUVIX_DATA_SCHEMA_VIEW_RGBA));
  // The enumeration has to exist before a key refers to it, and the default must be given as one
  // of its numbers, not as an id.
  EXPECT_TRUE (nauvix_data_schema_builder_key_enum_create (b, "/a/mode", "Mode", NULL, "mode", -7));
  // This node has no keys below it, so it would vanish if nodes were derived from key paths alone.
  EXPECT_TRUE (nauvix_data_schema_builder_node_set_name (b, "/z", "Z", NULL));
  return b;
}

// Copies the NULL-terminated array into a vector, so that tests can compare whole lists, and frees
// the array with its strings.
std::vector<std::string>
keys_of (NauvixDataSchema *s)
{
  std::vector<std::string> out;
  gchar **keys = nauvix_data_schema_list_keys (s);
  for (gchar **k = keys; *k != NULL; k++)
    out.push_back (*k);
  g_strfreev (keys);
  return out;
}

} // namespace

TEST (DataSchema, TextFormGivesTheSameSchemaBack)
{
  NauvixDataSchemaBuilder *b = full_builder ();
  std::string text = take (nauvix_data_schema_builder_get_data (b));
  SchemaPtr built (nauvix_data_schema_builder_get_schema (b));
  // The builder goes before the schema is queried, so the schema must not lean on the builder's
  // memory.
  g_object_unref (b);

  SchemaPtr parsed (nauvix_data_schema_new_from_string (text.c_str (), "test"));
  ASSERT_NE (parsed.p, nullptr) << text;
  // Writing the parsed schema must give the same text again, byte for byte. This catches losses
  // that the single queries below do not ask about.
  EXPECT_EQ (take (nauvix_data_schema_get_data (parsed)), text);
  EXPECT_EQ (take (nauvix_data_schema_get_data (built)), text);

  EXPECT_STREQ (nauvix_data_schema_get_id (parsed), "test");
  EXPECT_STREQ (nauvix_data_schema_get_gettext_domain (parsed), "test-domain");
  EXPECT_EQ (keys_of (parsed), (std::vector<std::string>{ "/schema/id", "/a/b/max", "/a/reg", "/a/period", "/flag",
                                                          "/text", "/none", "/a/mode" }));

  gint64 min, max, def, step;
  // Output arguments that are not needed may be NULL.
  ASSERT_TRUE (nauvix_data_schema_key_get_integer (parsed, "/schema/id", NULL, NULL, &def, NULL));
  EXPECT_EQ (def, big);
  ASSERT_TRUE (nauvix_data_schema_key_get_integer (parsed, "/a/b/max", &min, &max, &def, &step));
  EXPECT_EQ (min, G_MININT64);
  EXPECT_EQ (max, G_MAXINT64);
  EXPECT_EQ (def, G_MAXINT64);
  EXPECT_EQ (step, 0);
  EXPECT_STREQ (nauvix_data_schema_key_get_description (parsed, "/a/b/max"), "tab\there\nline\rcr");

  gdouble dmin, dmax, ddef, dstep;
  ASSERT_TRUE (nauvix_data_schema_key_get_double (parsed, "/a/period", &dmin, &dmax, &ddef, &dstep));
  EXPECT_EQ (dmin, 1e-300);
  EXPECT_EQ (dmax, 10.0);
  EXPECT_EQ (ddef, 0.1);
  EXPECT_EQ (dstep, 0.5);

  // The access was set as the plain number 4, which has to read back as the hidden flag.
  EXPECT_EQ (nauvix_data_schema_key_get_access (parsed, "/schema/id"), NAUVIX_DATA_SCHEMA_ACCESS_HIDDEN);
  EXPECT_EQ (nauvix_data_schema_key_get_access (parsed, "/a/reg"), NAUVIX_DATA_SCHEMA_ACCESS_READ);
  EXPECT_EQ ((int) nauvix_data_schema_key_get_access (parsed, "/flag"), 7);
  // This key never had its access set, so it shows the default.
  EXPECT_EQ (nauvix_data_schema_key_get_access (parsed, "/text"), NAUVIX_DATA_SCHEMA_ACCESS_READWRITE);
  EXPECT_EQ (nauvix_data_schema_key_get_view (parsed, "/a/reg"), NAUVIX_DATA_SCHEMA_VIEW_HEX);
  EXPECT_EQ (nauvix_data_schema_key_get_view (parsed, "/none"), NAUVIX_DATA_SCHEMA_VIEW_RGBA);

  gboolean flag = FALSE;
  EXPECT_TRUE (nauvix_data_schema_key_get_boolean (parsed, "/flag", &flag));
  EXPECT_TRUE (flag);
  EXPECT_STREQ (nauvix_data_schema_key_get_string (parsed, "/text"), "Сhange \xe2\x82\xac");
  EXPECT_EQ (nauvix_data_schema_key_get_string (parsed, "/none"), nullptr);
  // A string key may exist without a default. It then has no value at all, which differs from an
  // empty string.
  EXPECT_EQ (nauvix_data_schema_key_get_default (parsed, "/none"), nullptr);
  EXPECT_EQ (nauvix_data_schema_key_get_name (parsed, "/none"), nullptr);
  EXPECT_STREQ (nauvix_data_schema_key_get_name (parsed, "/flag"), "Flag");
  // An empty description stays empty and does not turn into NULL, unlike the missing name of /none
  // above.
  EXPECT_STREQ (nauvix_data_schema_key_get_description (parsed, "/flag"), "");

  ASSERT_TRUE (nauvix_data_schema_key_get_enum (parsed, "/a/mode", &def));
  EXPECT_EQ (def, -7);
  EXPECT_STREQ (nauvix_data_schema_key_get_enum_id (parsed, "/a/mode"), "mode");
  EXPECT_EQ (nauvix_data_schema_key_get_value_type (parsed, "/a/mode"), NAUVIX_DATA_SCHEMA_KEY_ENUM);
  // The path /a exists, but as a node, and nodes have no value type.
  EXPECT_EQ (nauvix_data_schema_key_get_value_type (parsed, "/a"), NAUVIX_DATA_SCHEMA_KEY_INVALID);

  const NauvixDataSchemaEnumValue *v = nauvix_data_schema_enum_find_by_id (parsed, "mode", "one");
  ASSERT_NE (v, nullptr);
  EXPECT_EQ (v->value, 1);
  EXPECT_STREQ (v->description, "First <value> & \"more\"");
  v = nauvix_data_schema_enum_find_by_value (parsed, "mode", -7);
  ASSERT_NE (v, nullptr);
  EXPECT_STREQ (v->id, "minus");
  EXPECT_EQ (v->name, nullptr);
  EXPECT_EQ (nauvix_data_schema_enum_find_by_value (parsed, "mode", 2), nullptr);
  EXPECT_EQ (nauvix_data_schema_enum_find_by_id (parsed, "other", "one"), nullptr);
  EXPECT_EQ (g_list_length (nauvix_data_schema_enum_get (parsed, "mode")), 2u);
  // An empty GList is NULL, so this call alone does not tell an enumeration without values from an
  // unknown one.
  EXPECT_EQ (nauvix_data_schema_enum_get (parsed, "empty"), nullptr);

  EXPECT_STREQ (nauvix_data_schema_node_get_name (parsed, "/"), "Root");
  EXPECT_STREQ (nauvix_data_schema_node_get_description (parsed, "/schema"), "Schema");
  EXPECT_TRUE (nauvix_data_schema_has_node (parsed, "/a/b"));
  // The node exists only because a key lies below it, so it has no texts of its own.
  EXPECT_EQ (nauvix_data_schema_node_get_name (parsed, "/a/b"), nullptr);
  EXPECT_FALSE (nauvix_data_schema_has_node (parsed, "/flag"));
}

TEST (DataSchema, DefaultsAsValues)
{
  NauvixDataSchemaBuilder *b = full_builder ();
  SchemaPtr s (nauvix_data_schema_builder_get_schema (b));
  g_object_unref (b);

  // The texts are in GVariant print format with type annotations. A double is the default type for
  // such a number and gets no prefix, and 0.1 appears with 17 digits so that it reads back
  // exactly. The key /none is left out because it has no default.
  struct { const char *key; const char *text; } cases[] = {
    { "/schema/id", "int64 1374641138494383487" },
    { "/a/period", "0.10000000000000001" },
    { "/flag", "true" },
    { "/text", "'Сhange €'" },
    { "/a/mode", "int64 -7" },
  };
  for (const auto &c : cases)
    {
      GVariant *v = nauvix_data_schema_key_get_default (s, c.key);
      ASSERT_NE (v, nullptr) << c.key;
      // The result must be a full reference. With a floating one, ownership would be unclear and
      // the unref below would not match it.
      EXPECT_FALSE (g_variant_is_floating (v));
      EXPECT_EQ (take (g_variant_print (v, TRUE)), c.text) << c.key;
      g_variant_unref (v);
    }
}

TEST (DataSchema, NodeTreeInSchemaOrder)
{
  NauvixDataSchemaBuilder *b = full_builder ();
  SchemaPtr s (nauvix_data_schema_builder_get_schema (b));
  g_object_unref (b);

  NauvixDataSchemaNode *root = nauvix_data_schema_list_nodes (s);
  ASSERT_NE (root, nullptr);
  EXPECT_STREQ (root->path, "/");
  EXPECT_STREQ (root->name, "Root");

  // Paths are copied into strings, so the vectors do not depend on the tree, which is freed at the
  // end.
  std::vector<std::string> children, root_keys;
  for (GList *l = root->nodes; l != NULL; l = l->next)
    children.push_back (static_cast<NauvixDataSchemaNode *> (l->data)->path);
  for (GList *l = root->keys; l != NULL; l = l->next)
    root_keys.push_back (static_cast<NauvixDataSchemaKey *> (l->data)->id);
  EXPECT_EQ (children, (std::vector<std::string>{ "/schema", "/a", "/z" }));
  EXPECT_EQ (root_keys, (std::vector<std::string>{ "/flag", "/text", "/none" }));

  // Index 1 is /a, the second child in the order checked above.
  auto *a = static_cast<NauvixDataSchemaNode *> (g_list_nth_data (root->nodes, 1));
  // Stops the test before the third key is fetched. The three keys are reg, period and mode; max
  // is counted under /a/b.
  ASSERT_EQ (g_list_length (a->keys), 3u);
  auto *mode = static_cast<NauvixDataSchemaKey *> (g_list_nth_data (a->keys, 2));
  EXPECT_STREQ (mode->id, "/a/mode");
  EXPECT_EQ (mode->type, NAUVIX_DATA_SCHEMA_KEY_ENUM);
  EXPECT_STREQ (mode->name, "Mode");
  EXPECT_EQ (mode->access, NAUVIX_DATA_SCHEMA_ACCESS_READWRITE);
  auto *sub = static_cast<NauvixDataSchemaNode *> (a->nodes->data);
  EXPECT_STREQ (sub->path, "/a/b");
  EXPECT_EQ (g_list_length (sub->keys), 1u);
  // One call on the root releases the whole tree with its nodes and keys, so a, mode and sub are
  // invalid after it.
  nauvix_data_schema_node_free (root);
}

TEST (DataSchema, BuilderRefusesAndChangesNothing)
{
  NauvixDataSchemaBuilder *b = full_builder ();
  // The snapshot covers the whole builder, so a refused call that leaves a half-made node or key
  // behind is found at the end.
  std::string before = take (nauvix_data_schema_builder_get_data (b));

  // These are in turn: empty, no leading slash, a trailing slash, an empty first part, an empty
  // middle part, the root itself, a control character and a byte that is not UTF-8.
  const char *bad_paths[] = { "", "a", "/a/", "//a", "/a//b", "/", "/x\x01y", "/\xff" };
  for (const char *p : bad_paths)
    EXPECT_FALSE (nauvix_data_schema_builder_key_integer_create (b, p, "n", "d", 0)) << p;

  // A path is either a key or a node. An existing key cannot be created again, a node cannot
  // become a key, and nothing can lie below a key.
  EXPECT_FALSE (nauvix_data_schema_builder_key_boolean_create (b, "/flag", "again", NULL, FALSE));
  EXPECT_FALSE (nauvix_data_schema_builder_key_boolean_create (b, "/a", "node", NULL, FALSE));
  EXPECT_FALSE (nauvix_data_schema_builder_key_boolean_create (b, "/flag/under", "under a key", NULL, FALSE));
  EXPECT_FALSE (nauvix_data_schema_builder_node_set_name (b, "/flag", "key", NULL));
  EXPECT_FALSE (nauvix_data_schema_builder_node_set_name (b, "/flag/x", "below a key", NULL));
  // The byte c3 opens a two-byte UTF-8 sequence that is cut off here. The next line uses valid
  // UTF-8, but XML 1.0 has no way to hold the character 1.
  EXPECT_FALSE (nauvix_data_schema_builder_key_string_create (b, "/s", "bad utf8 \xc3", NULL, NULL));
  EXPECT_FALSE (nauvix_data_schema_builder_key_string_create (b, "/s", "s", NULL, "\x01"));
  EXPECT_FALSE (nauvix_data_schema_builder_key_double_create (b, "/d", "d", NULL, NAN));
  EXPECT_FALSE (nauvix_data_schema_builder_key_double_create (b, "/d", "d", NULL, INFINITY));
  EXPECT_FALSE (nauvix_data_schema_builder_key_enum_create (b, "/e", "e", NULL, "unknown", 0));
  EXPECT_FALSE (nauvix_data_schema_builder_enum_create (b, "mode"));
  // Within an enumeration both sides must be unique: first the number 1 is taken, then the id
  // "one". This keeps lookups by value and by id unambiguous.
  EXPECT_FALSE (nauvix_data_schema_builder_enum_value_create (b, "mode", 1, "other", NULL, NULL));
  EXPECT_FALSE (nauvix_data_schema_builder_enum_value_create (b, "mode", 5, "one", NULL, NULL));
  EXPECT_FALSE (nauvix_data_schema_builder_enum_value_create (b, "nope", 5, "five", NULL, NULL));
  // A range is refused if its minimum exceeds its maximum, if the step is negative, or if the key
  // is of the other numeric type.
  EXPECT_FALSE (nauvix_data_schema_builder_key_integer_range (b, "/a/reg", 2, 1, 1));
  EXPECT_FALSE (nauvix_data_schema_builder_key_integer_range (b, "/a/reg", 0, 1, -1));
  EXPECT_FALSE (nauvix_data_schema_builder_key_integer_range (b, "/a/period", 0, 1, 1));
  EXPECT_FALSE (nauvix_data_schema_builder_key_double_range (b, "/a/reg", 0, 1, 1));
  EXPECT_FALSE (nauvix_data_schema_builder_key_double_range (b, "/a/period", 1, 0, 1));
  EXPECT_FALSE (nauvix_data_schema_builder_key_double_range (b, "/a/period", 0, NAN, 1));
  EXPECT_FALSE (nauvix_data_schema_builder_key_set_access (b, "/a/reg", 8));
  EXPECT_FALSE (nauvix_data_schema_builder_key_set_access (b, "/missing", 1));
  EXPECT_FALSE (nauvix_data_schema_builder_key_set_view (b, "/missing", 1));
  // NAUVIX_DATA_SCHEMA_VIEW_MAX is itself the last valid view, so one above it is the first
  // refused number.
  EXPECT_FALSE (nauvix_data_schema_builder_key_set_view (b, "/a/reg", NAUVIX_DATA_SCHEMA_VIEW_MAX + 1));

  EXPECT_EQ (take (nauvix_data_schema_builder_get_data (b)), before);
  g_object_unref (b);
}

TEST (DataSchema, KeyCheckOfTypeRangeAndEnumeration)
{
  NauvixDataSchemaBuilder *b = full_builder ();
  SchemaPtr s (nauvix_data_schema_builder_get_schema (b));
  g_object_unref (b);

  // The rows sit on the edges of the limits. The top of /a/reg is 0xFFFFFF, that is 16777215, so
  // 16777216 fails. For /a/period 10.0 passes and the next larger double fails. The type must
  // match exactly: an int32 or uint64 of 5 is refused although the number is in range, and an
  // enumeration key takes the int64 value, not the id.
  struct { const char *key; const char *value; bool ok; } cases[] = {
    { "/a/reg", "int64 0", true },
    { "/a/reg", "int64 16777215", true },
    { "/a/reg", "int64 16777216", false },
    { "/a/reg", "int64 -1", false },
    { "/a/reg", "int32 5", false },
    { "/a/reg", "uint64 5", false },
    { "/a/reg", "5.0", false },
    { "/a/b/max", "int64 9223372036854775807", true },
    { "/a/period", "1e-300", true },
    { "/a/period", "10.0", true },
    { "/a/period", "10.000000000000002", false },
    { "/a/period", "0.0", false },
    { "/a/period", "int64 5", false },
    { "/flag", "false", true },
    { "/flag", "int64 1", false },
    { "/text", "'anything'", true },
    { "/text", "true", false },
    { "/a/mode", "int64 1", true },
    { "/a/mode", "int64 -7", true },
    { "/a/mode", "int64 0", false },
    { "/a/mode", "'one'", false },
    { "/missing", "int64 0", false },
  };
  for (const auto &c : cases)
    {
      // With no expected type given, the text alone decides it: "int64 5" is a 64-bit integer and
      // "5.0" a double. The parser returns a full reference, which is dropped after the check.
      GVariant *v = g_variant_parse (NULL, c.value, NULL, NULL, NULL);
      ASSERT_NE (v, nullptr) << c.value;
      EXPECT_EQ (nauvix_data_schema_key_check (s, c.key, v), (gboolean) c.ok) << c.key << " " << c.value;
      g_variant_unref (v);
    }
  EXPECT_FALSE (nauvix_data_schema_key_check (s, "/a/reg", NULL));
}

TEST (DataSchema, JoinUnderPrefix)
{
  NauvixDataSchemaBuilder *part = full_builder ();
  SchemaPtr joined_schema (nauvix_data_schema_builder_get_schema (part));
  g_object_unref (part);

  NauvixDataSchemaBuilder *b = nauvix_data_schema_builder_new ("device");
  ASSERT_TRUE (nauvix_data_schema_builder_node_set_name (b, "/params/dev", "Device", "Device parameters"));
  // The node was named before the join, so the root texts of the joined schema meet existing ones.
  ASSERT_TRUE (nauvix_data_schema_builder_schema_join (b, "/params/dev", joined_schema, "/"));
  // The source path is replaced by the prefix: /a/b/max becomes /sub/b/max. This second join
  // brings the enumeration "mode" again, which is accepted because its content is the same.
  ASSERT_TRUE (nauvix_data_schema_builder_schema_join (b, "/sub", joined_schema, "/a"));
  SchemaPtr s (nauvix_data_schema_builder_get_schema (b));

  EXPECT_EQ (keys_of (s), (std::vector<std::string>{ "/params/dev/schema/id", "/params/dev/a/b/max",
                                                     "/params/dev/a/reg", "/params/dev/a/period", "/params/dev/flag",
                                                     "/params/dev/text", "/params/dev/none", "/params/dev/a/mode",
                                                     "/sub/b/max", "/sub/reg", "/sub/period", "/sub/mode" }));
  /* The prefix node keeps its own texts; the nodes below take theirs. */
  EXPECT_STREQ (nauvix_data_schema_node_get_name (s, "/params/dev"), "Device");
  EXPECT_STREQ (nauvix_data_schema_node_get_name (s, "/params/dev/schema"), "schema");
  EXPECT_STREQ (nauvix_data_schema_node_get_name (s, "/params/dev/z"), "Z");
  EXPECT_EQ (nauvix_data_schema_key_get_access (s, "/sub/reg"), NAUVIX_DATA_SCHEMA_ACCESS_READ);
  EXPECT_EQ (nauvix_data_schema_key_get_view (s, "/sub/reg"), NAUVIX_DATA_SCHEMA_VIEW_HEX);
  EXPECT_NE (nauvix_data_schema_enum_find_by_id (s, "mode", "one"), nullptr);
  EXPECT_EQ (nauvix_data_schema_enum_get (s, "empty"), nullptr); /* unused enumerations stay behind */

  /* A clash refuses the whole join; so does an enumeration of another content. */
  std::string before = take (nauvix_data_schema_builder_get_data (b));
  // The first call would create keys that already exist; the second would put nodes and keys below
  // /sub/reg, which is a key.
  EXPECT_FALSE (nauvix_data_schema_builder_schema_join (b, "/sub", joined_schema, "/a"));
  EXPECT_FALSE (nauvix_data_schema_builder_schema_join (b, "/sub/reg", joined_schema, "/"));
  EXPECT_EQ (take (nauvix_data_schema_builder_get_data (b)), before);
  g_object_unref (b);

  // This builder's "mode" has one value where the joined schema has two. Joining everything needs
  // "mode" and fails, while the part under /schema has no enumeration key and goes through.
  NauvixDataSchemaBuilder *other = nauvix_data_schema_builder_new ("other");
  ASSERT_TRUE (nauvix_data_schema_builder_enum_create (other, "mode"));
  ASSERT_TRUE (nauvix_data_schema_builder_enum_value_create (other, "mode", 1, "one", "One", NULL));
  EXPECT_FALSE (nauvix_data_schema_builder_schema_join (other, "/x", joined_schema, "/"));
  EXPECT_TRUE (nauvix_data_schema_builder_schema_join (other, "/x", joined_schema, "/schema"));
  g_object_unref (other);
}

TEST (DataSchema, TextWithSeveralSchemasAndBrokenTexts)
{
  const char *two =
    "<schemalist>\n"
    "  <schema id=\"first\"><key path=\"/a\" type=\"integer\"/></schema>\n"
    "  <!-- comment -->\n"
    "  <schema id=\"second\">\n"
    "    <enum id=\"e\"><value value=\"0\" id=\"zero\"/></enum>\n"
    "    <key path=\"/b/c\" type=\"enum\" enum=\"e\"/>\n"
    "    <key path=\"/d\" type=\"double\" default=\"1.5\" max=\"2\"/>\n"
    "  </schema>\n"
    "</schemalist>\n";
  // Without an id the first schema of the text is taken.
  SchemaPtr first (nauvix_data_schema_new_from_string (two, NULL));
  ASSERT_NE (first.p, nullptr);
  EXPECT_STREQ (nauvix_data_schema_get_id (first), "first");
  EXPECT_TRUE (nauvix_data_schema_key_get_integer (first, "/a", NULL, NULL, NULL, NULL));
  SchemaPtr second (nauvix_data_schema_new_from_string (two, "second"));
  ASSERT_NE (second.p, nullptr);
  // The key sets only a default and a maximum; both variables start at 0 so that values not
  // written would fail the checks.
  gdouble max = 0, def = 0;
  EXPECT_TRUE (nauvix_data_schema_key_get_double (second, "/d", NULL, &max, &def, NULL));
  EXPECT_EQ (max, 2.0);
  EXPECT_EQ (def, 1.5);
  EXPECT_EQ (nauvix_data_schema_new_from_string (two, "third"), nullptr);

  // Apart from the first few, each text is a small schema with one thing wrong, so a new rule of
  // the parser belongs here as one more line. The number 9223372036854775808 is one above
  // G_MAXINT64 and must be refused, not clipped. Numbers may not have a leading space, booleans
  // must be lower case, and an attribute that does not suit the key type is an error, as is a
  // document type declaration.
  const char *broken[] = {
    "",
    "not xml",
    "<schemalist><schema id=\"x\">",
    "<other><schema id=\"x\"/></other>",
    "<schemalist><schema/></schemalist>",
    "<schemalist><schema id=\"x\"><what/></schema></schemalist>",
    "<schemalist><schema id=\"x\">text</schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"float\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"a\" type=\"integer\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"integer\" default=\"9223372036854775808\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"integer\" default=\"1.0\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"integer\" min=\"2\" max=\"1\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"double\" default=\"nan\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"double\" default=\" 1\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"boolean\" default=\"TRUE\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"boolean\" min=\"0\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"string\" access=\"8\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"string\" colour=\"red\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"string\" view=\"16\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"enum\" enum=\"e\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"integer\" enum=\"e\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"integer\"/><key path=\"/a\" type=\"integer\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"integer\"/><node path=\"/a/b\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><enum id=\"e\"><value value=\"1\" id=\"a\"/><value value=\"1\" id=\"b\"/></enum></schema></schemalist>",
    "<schemalist><schema id=\"x\"><enum id=\"e\"><value value=\"1\"/></enum></schema></schemalist>",
    "<schemalist><schema id=\"x\"><enum id=\"e\"/><enum id=\"e\"/></schema></schemalist>",
    "<schemalist><schema id=\"x\"><key path=\"/a\" type=\"string\" default=\"&#1;\"/></schema></schemalist>",
    "<!DOCTYPE schemalist [<!ENTITY e \"x\">]><schemalist><schema id=\"x\"/></schemalist>",
  };
  // The id asked for is the one used inside the texts, so that a refusal is due to the flaw and
  // not to a failed search.
  for (const char *text : broken)
    EXPECT_EQ (nauvix_data_schema_new_from_string (text, "x"), nullptr) << text;
  EXPECT_EQ (nauvix_data_schema_new_from_string (NULL, "x"), nullptr);
}

TEST (DataSchema, FromResource)
{
  // The resource has to be linked into or registered by the test program under this path.
  SchemaPtr s (nauvix_data_schema_new_from_resource ("/org/nauvix/tests/schemas.xml", "scope-test"));
  ASSERT_NE (s.p, nullptr);
  EXPECT_STREQ (nauvix_data_schema_node_get_name (s, "/view"), "View");
  // Starts at -1 because the expected default is 0, which an untouched zero would imitate.
  gint64 def = -1;
  EXPECT_TRUE (nauvix_data_schema_key_get_enum (s, "/type", &def));
  EXPECT_EQ (def, 0);
  EXPECT_EQ (nauvix_data_schema_key_get_access (s, "/type"), 5);
  // A missing schema in an existing resource and a missing resource both give NULL.
  EXPECT_EQ (nauvix_data_schema_new_from_resource ("/org/nauvix/tests/schemas.xml", "missing"), nullptr);
  EXPECT_EQ (nauvix_data_schema_new_from_resource ("/org/nauvix/tests/none.xml", NULL), nullptr);
}

TEST (DataSchema, SharedBetweenThreads)
{
  NauvixDataSchemaBuilder *b = full_builder ();
  std::string text = take (nauvix_data_schema_builder_get_data (b));
  SchemaPtr shared (nauvix_data_schema_builder_get_schema (b));
  g_object_unref (b);

  // What one thread needs and reports. The text and schema are shared and only read; the failure
  // count belongs to its thread alone, so it needs no lock.
  struct Work
  {
    const std::string *text;
    NauvixDataSchema  *shared;
    int                failures = 0;
  } work[4];
  GThread *threads[4];
  for (int t = 0; t < 4; t++)
    {
      work[t].text = &text;
      work[t].shared = shared;
      // The lambda captures nothing, which lets it convert to a plain thread function; its data
      // comes through the pointer to its own array element.
      threads[t] = g_thread_new ("schema", [] (gpointer data) -> gpointer {
          auto *w = static_cast<Work *> (data);
          // The floating reference is sunk once, so the value can be checked 50 times and is
          // released by the single unref after the loop.
          GVariant *v = g_variant_ref_sink (g_variant_new_int64 (5));
          for (int i = 0; i < 50; i++)
            {
              NauvixDataSchema *s = nauvix_data_schema_new_from_string (w->text->c_str (), "test");
              gchar *again = s != NULL ? nauvix_data_schema_get_data (s) : NULL;
              // The NULL test comes first, since a failed parse leaves nothing to compare. The
              // value 5 lies within the range of /a/reg, so a refusal by the shared schema counts
              // as a failure too.
              if (s == NULL || *w->text != again || !nauvix_data_schema_key_check (w->shared, "/a/reg", v))
                w->failures++;
              // Building and freeing a tree from the shared schema in four threads at once
              // exercises any state that listing might touch.
              nauvix_data_schema_node_free (nauvix_data_schema_list_nodes (w->shared));
              g_free (again);
              g_clear_object (&s);
            }
          g_variant_unref (v);
          return NULL;
        }, &work[t]);
    }
  for (int t = 0; t < 4; t++)
    {
      // The join must come before the count is read, and before work and shared go out of scope.
      g_thread_join (threads[t]);
      EXPECT_EQ (work[t].failures, 0);
    }
}

/* Builders of other libraries derive from the schema builder. */
G_DECLARE_FINAL_TYPE (TestDeviceSchema, test_device_schema, TEST, DEVICE_SCHEMA, NauvixDataSchemaBuilder)
struct _TestDeviceSchema
{
  // The parent must be the first member, because GObject treats a pointer to the derived object as
  // a pointer to its parent.
  NauvixDataSchemaBuilder parent_instance;
};
// Defines the type function and declares the two init functions below, which have to exist even
// though they do nothing.
G_DEFINE_TYPE (TestDeviceSchema, test_device_schema, NAUVIX_TYPE_DATA_SCHEMA_BUILDER)
static void test_device_schema_class_init (TestDeviceSchemaClass *klass) { (void) klass; }
static void test_device_schema_init (TestDeviceSchema *self) { (void) self; }

TEST (DataSchema, DerivedBuilder)
{
  // A derived builder is created through g_object_new, so the id and the gettext domain must be
  // accepted as construction properties and not only by the builder's own constructor functions.
  GObject *device = G_OBJECT (g_object_new (test_device_schema_get_type (), "schema-id", "device", "gettext-domain",
                                            "dom", NULL));
  // This is a checked cast of the same object and adds no reference, so the single unref of device
  // at the end releases it.
  NauvixDataSchemaBuilder *b = NAUVIX_DATA_SCHEMA_BUILDER (device);
  EXPECT_TRUE (nauvix_data_schema_builder_key_string_create (b, "/info/dev/name", "Name", NULL, "Delka"));
  SchemaPtr s (nauvix_data_schema_builder_get_schema (b));
  EXPECT_STREQ (nauvix_data_schema_get_id (s), "device");
  EXPECT_STREQ (nauvix_data_schema_get_gettext_domain (s), "dom");
  EXPECT_STREQ (nauvix_data_schema_key_get_string (s, "/info/dev/name"), "Delka");
  g_object_unref (device);
}
