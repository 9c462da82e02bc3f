/* Content of a data schema and its text form. */
#include "nauvix-data-schema-private.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <cmath>
#include <cstring>

namespace nauvix {

namespace {

// Has the signature that g_once asks for; neither argument nor result carries anything.
gpointer
init_xml (gpointer data)
{
  (void) data;
  xmlInitParser ();
  return nullptr;
}

/* libxml2 must be set up once before threads use it. */
void
ensure_xml ()
{
  static GOnce once = G_ONCE_INIT;
  g_once (&once, init_xml, nullptr);
}

// Indexed by NauvixDataSchemaKeyType and used for both reading and writing, so the order must
// follow that enumeration. A new type needs its name at its own number.
const char *const type_names[] = { nullptr, "boolean", "integer", "double", "string", "enum" };

NauvixDataSchemaKeyType
type_from_name (const char *name)
{
  // The loop starts after the null entry. g_strcmp0 treats two NULLs as equal, so a key without a
  // type attribute would otherwise match that entry.
  for (int t = NAUVIX_DATA_SCHEMA_KEY_BOOLEAN; t <= NAUVIX_DATA_SCHEMA_KEY_ENUM; t++)
    if (g_strcmp0 (name, type_names[t]) == 0)
      return (NauvixDataSchemaKeyType) t;
  return NAUVIX_DATA_SCHEMA_KEY_INVALID;
}

std::string
int_text (gint64 v)
{
  return std::to_string (static_cast<long long> (v));
}

// Writes with a decimal point in every locale and with enough digits that parse_double gets the
// same number back.
std::string
double_text (gdouble v)
{
  gchar buf[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_dtostr (buf, sizeof buf, v);
}

// The whole text must be one decimal number within gint64: "12x", " 12" and an empty text are
// refused.
bool
parse_int (const gchar *text, gint64 *out)
{
  if (text == nullptr)
    return false;
  return g_ascii_string_to_signed (text, 10, G_MININT64, G_MAXINT64, out, nullptr);
}

// The bound is checked on the 64-bit value, so the narrowing to guint loses nothing.
bool
parse_uint (const gchar *text, guint max, guint *out)
{
  guint64 v;
  if (text == nullptr || !g_ascii_string_to_unsigned (text, 10, 0, max, &v, nullptr))
    return false;
  *out = (guint) v;
  return true;
}

bool
parse_double (const gchar *text, gdouble *out)
{
  // g_ascii_strtod would skip leading white space, and for an empty text it would stop at once on
  // the terminator and look like a valid 0. Both are ruled out first.
  if (text == nullptr || *text == '\0' || g_ascii_isspace (*text))
    return false;
  gchar *end = nullptr;
  gdouble v = g_ascii_strtod (text, &end);
  // Something left over, as in "1.5x", refuses the text, and so does a number too large for a
  // double, such as "1e999", which turns into infinity.
  if (end == nullptr || *end != '\0' || !std::isfinite (v))
    return false;
  *out = v;
  return true;
}

/* An attribute as an owned text; absent gives an unset OptText. */
OptText
attribute (xmlNode *node, const char *name)
{
  // libxml2 returns an allocated copy, which is released here with xmlFree once the OptText has
  // taken its text.
  xmlChar *v = xmlGetProp (node, (const xmlChar *) name);
  OptText out ((const gchar *) v);
  xmlFree (v);
  return out;
}

// True when the element has no attribute outside the allowed names. Attributes with a namespace
// are refused even under a known name, because xmlGetProp ignores namespaces and would read them
// as the plain one.
bool
only_attributes (xmlNode *node, std::initializer_list<const char *> allowed)
{
  for (xmlAttr *a = node->properties; a != nullptr; a = a->next)
    {
      bool known = false;
      for (const char *name : allowed)
        known = known || std::strcmp ((const char *) a->name, name) == 0;
      if (!known || a->ns != nullptr)
        return false;
    }
  return true;
}

bool
is_element (xmlNode *node, const char *name)
{
  // The type is tested first, because other kinds of node, such as CDATA sections, can have a null
  // name.
  return node->type == XML_ELEMENT_NODE && std::strcmp ((const char *) node->name, name) == 0;
}

/* Only elements count; text between them must be white space. */
bool
skippable (xmlNode *node)
{
  if (node->type == XML_COMMENT_NODE)
    return true;
  // CDATA sections and processing instructions are neither comments nor plain text, so they are
  // not skipped and make the calling parser fail.
  if (node->type != XML_TEXT_NODE)
    return false;
  for (const xmlChar *c = node->content; c != nullptr && *c != '\0'; c++)
    if (!g_ascii_isspace (*c))
      return false;
  return true;
}

// Checks the usual pair of name and description; an unset text passes.
bool
texts_valid (const OptText &a, const OptText &b)
{
  return (!a.set || text_is_valid (a.c_str ())) && (!b.set || text_is_valid (b.c_str ()));
}

// Adds one enumeration with its values. A false result may leave data partly filled, as with the
// other element parsers; schema_data_parse then discards the whole content.
bool
parse_enum (SchemaData &data, xmlNode *node)
{
  OptText id = attribute (node, "id");
  if (!only_attributes (node, { "id" }) || !id.set || !text_is_valid (id.c_str ()) || !data.add_enum (id.text))
    return false;
  // Stays valid through the loop, which adds values but no further enumeration.
  SchemaEnum *e = data.find_enum (id.text);
  for (xmlNode *v = node->children; v != nullptr; v = v->next)
    {
      if (skippable (v))
        continue;
      if (!is_element (v, "value") || !only_attributes (v, { "value", "id", "name", "description" }))
        return false;
      SchemaEnumValue ev;
      OptText vid = attribute (v, "id");
      ev.name = attribute (v, "name");
      ev.description = attribute (v, "description");
      // The same uniqueness rules as in the builder: a repeated number or id within the
      // enumeration makes the document fail.
      if (!parse_int (attribute (v, "value").c_str (), &ev.value) || !vid.set || !text_is_valid (vid.c_str ())
          || !texts_valid (ev.name, ev.description) || e->find_by_id (vid.text) != nullptr
          || e->find_by_value (ev.value) != nullptr)
        return false;
      ev.id = vid.text;
      e->values.push_back (std::move (ev));
    }
  return true;
}

// The node may already exist, made as the parent of an earlier key or node; then only its texts
// are set. When a path occurs twice, the later element replaces both texts.
bool
parse_node (SchemaData &data, xmlNode *node)
{
  OptText path = attribute (node, "path");
  OptText name = attribute (node, "name");
  OptText description = attribute (node, "description");
  if (!only_attributes (node, { "path", "name", "description" }) || !path.set
      || !path_is_valid (path.c_str ()) || !texts_valid (name, description) || !data.add_node_chain (path.text))
    return false;
  SchemaNode *n = data.find_node (path.text);
  n->name = name;
  n->description = description;
  return true;
}

// Reads the attributes as texts, then converts those that fit the type. A missing optional number
// keeps the value a new SchemaKey starts with.
bool
parse_key (SchemaData &data, xmlNode *node)
{
  if (!only_attributes (node, { "path", "type", "name", "description", "access", "view", "enum", "default", "min",
                                "max", "step" }))
    return false;

  SchemaKey key;
  OptText path = attribute (node, "path");
  OptText def = attribute (node, "default");
  OptText min = attribute (node, "min");
  OptText max = attribute (node, "max");
  OptText step = attribute (node, "step");
  OptText access = attribute (node, "access");
  OptText view = attribute (node, "view");
  OptText enum_id = attribute (node, "enum");

  key.type = type_from_name (attribute (node, "type").c_str ());
  key.name = attribute (node, "name");
  key.description = attribute (node, "description");
  if (!path.set || !path_is_valid (path.c_str ()) || path.text == "/" || key.type == NAUVIX_DATA_SCHEMA_KEY_INVALID
      || !texts_valid (key.name, key.description))
    return false;
  key.path = path.text;
  // Parsed only when present, so an absent access or view keeps the key's initial value, while a
  // malformed or too large one fails.
  if (access.set && !parse_uint (access.c_str (), NAUVIX_DATA_SCHEMA_ACCESS_MASK, &key.access))
    return false;
  if (view.set && !parse_uint (view.c_str (), NAUVIX_DATA_SCHEMA_VIEW_MAX, &key.view))
    return false;

  // Only numeric keys have a range; min, max or step on another type is an error rather than being
  // ignored.
  bool ranged = key.type == NAUVIX_DATA_SCHEMA_KEY_INTEGER || key.type == NAUVIX_DATA_SCHEMA_KEY_DOUBLE;
  if (!ranged && (min.set || max.set || step.set))
    return false;
  // The enum attribute must be there for enum keys and must be absent for all others.
  if ((key.type == NAUVIX_DATA_SCHEMA_KEY_ENUM) != enum_id.set)
    return false;

  switch (key.type)
    {
    case NAUVIX_DATA_SCHEMA_KEY_BOOLEAN:
      if (def.set && def.text != "true" && def.text != "false")
        return false;
      // Without a default attribute a boolean key starts as false.
      key.idefault = def.set && def.text == "true";
      break;
    case NAUVIX_DATA_SCHEMA_KEY_INTEGER:
      // The parsing comes first in the condition, so the last comparisons see the final numbers.
      // One bound given alone is compared with the initial value of the other; min 10 with max 5
      // fails.
      if ((def.set && !parse_int (def.c_str (), &key.idefault)) || (min.set && !parse_int (min.c_str (), &key.imin))
          || (max.set && !parse_int (max.c_str (), &key.imax)) || (step.set && !parse_int (step.c_str (), &key.istep))
          || key.imin > key.imax || key.istep < 0)
        return false;
      break;
    case NAUVIX_DATA_SCHEMA_KEY_DOUBLE:
      // parse_double lets no NaN through, so the two comparisons at the end can be relied on.
      if ((def.set && !parse_double (def.c_str (), &key.ddefault))
          || (min.set && !parse_double (min.c_str (), &key.dmin))
          || (max.set && !parse_double (max.c_str (), &key.dmax))
          || (step.set && !parse_double (step.c_str (), &key.dstep)) || key.dmin > key.dmax || key.dstep < 0)
        return false;
      break;
    case NAUVIX_DATA_SCHEMA_KEY_STRING:
      if (def.set && !text_is_valid (def.c_str ()))
        return false;
      // Copied with its set flag, so a missing attribute gives a key without a default and an
      // empty one gives an empty default.
      key.sdefault = def;
      break;
    case NAUVIX_DATA_SCHEMA_KEY_ENUM:
      // The enumeration must already have been read, so its element has to stand before the key in
      // the document.
      if (data.find_enum (enum_id.text) == nullptr || (def.set && !parse_int (def.c_str (), &key.idefault)))
        return false;
      key.enum_id = enum_id.text;
      break;
    default:
      return false;
    }
  // Creates missing parent nodes and fails when the path is taken by a key or a node.
  return data.add_key (std::move (key));
}

// Handles the children in document order and stops at the first bad one. Nodes and keys may be
// mixed, but an enumeration must come before its keys.
bool
parse_schema (SchemaData &data, xmlNode *schema)
{
  for (xmlNode *n = schema->children; n != nullptr; n = n->next)
    {
      bool ok;
      if (skippable (n))
        continue;
      if (is_element (n, "enum"))
        ok = parse_enum (data, n);
      else if (is_element (n, "node"))
        ok = parse_node (data, n);
      else if (is_element (n, "key"))
        ok = parse_key (data, n);
      else
        ok = false;
      if (!ok)
        return false;
    }
  return true;
}

// The three deleters let unique_ptr release libxml2 objects with their own free functions on every
// way out.
struct WriterDeleter
{
  void operator() (xmlTextWriter *w) const { xmlFreeTextWriter (w); }
};

struct BufferDeleter
{
  void operator() (xmlBuffer *b) const { xmlBufferFree (b); }
};

struct DocDeleter
{
  void operator() (xmlDoc *d) const { xmlFreeDoc (d); }
};

// Builds an XML document in memory. ok_ records the first failure; after that the calls write
// nothing more and finish gives an empty text, so callers need to check only the end result.
class Writer
{
public:
  // The comma expression makes sure libxml2 is set up before the first buffer is created.
  Writer () : buffer_ ((ensure_xml (), xmlBufferCreate ())), writer_ (xmlNewTextWriterMemory (buffer_.get (), 0))
  {
    xmlTextWriterSetIndent (writer_.get (), 1);
    xmlTextWriterSetIndentString (writer_.get (), (const xmlChar *) "  ");
    ok_ = xmlTextWriterStartDocument (writer_.get (), nullptr, "UTF-8", nullptr) >= 0;
  }

  void start (const char *element) { ok_ = ok_ && xmlTextWriterStartElement (writer_.get (), (const xmlChar *) element) >= 0; }
  void end () { ok_ = ok_ && xmlTextWriterEndElement (writer_.get ()) >= 0; }

  // The writer escapes markup characters itself, so values are passed as they are.
  void
  attr (const char *name, const std::string &value)
  {
    ok_ = ok_
          && xmlTextWriterWriteAttribute (writer_.get (), (const xmlChar *) name, (const xmlChar *) value.c_str ()) >= 0;
  }

  // An unset text writes no attribute, while an empty one writes an empty attribute, so the parser
  // can tell them apart again.
  void
  attr (const char *name, const OptText &value)
  {
    if (value.set)
      attr (name, value.text);
  }

  std::string
  finish ()
  {
    ok_ = ok_ && xmlTextWriterEndDocument (writer_.get ()) >= 0;
    // Freeing the writer pushes out what it still holds, so this must come before the buffer is
    // read. The Writer cannot be used after finish.
    writer_.reset ();
    if (!ok_)
      return std::string ();
    return std::string ((const char *) xmlBufferContent (buffer_.get ()), xmlBufferLength (buffer_.get ()));
  }

private:
  // Must stay declared before writer_: members are built in this order and destroyed in reverse,
  // so the buffer exists before the writer that fills it and outlives it.
  std::unique_ptr<xmlBuffer, BufferDeleter>     buffer_;
  std::unique_ptr<xmlTextWriter, WriterDeleter> writer_;
  bool                                          ok_ = true;
};

} // namespace

// A linear search. The pointer leads into values and holds only until a value is added; null means
// there is no such id.
const SchemaEnumValue *
SchemaEnum::find_by_id (const std::string &value_id) const
{
  for (const auto &v : values)
    if (v.id == value_id)
      return &v;
  return nullptr;
}

const SchemaEnumValue *
SchemaEnum::find_by_value (gint64 value) const
{
  for (const auto &v : values)
    if (v.value == value)
      return &v;
  return nullptr;
}

// The maps hold positions, not pointers, so they stay right when a vector grows and when a whole
// SchemaData is copied. This relies on items being only appended, never removed or reordered.
template <typename T>
static T *
find_in (std::vector<T> &items, const std::map<std::string, size_t> &index, const std::string &key)
{
  auto it = index.find (key);
  return it == index.end () ? nullptr : &items[it->second];
}

// The const forms borrow the non-const ones, which only read, and return the result as const
// again.
const SchemaKey *SchemaData::find_key (const std::string &p) const { return const_cast<SchemaData *> (this)->find_key (p); }
SchemaKey *SchemaData::find_key (const std::string &p) { return find_in (keys, key_index, p); }
const SchemaNode *SchemaData::find_node (const std::string &p) const { return const_cast<SchemaData *> (this)->find_node (p); }
SchemaNode *SchemaData::find_node (const std::string &p) { return find_in (nodes, node_index, p); }
const SchemaEnum *SchemaData::find_enum (const std::string &id) const { return const_cast<SchemaData *> (this)->find_enum (id); }
SchemaEnum *SchemaData::find_enum (const std::string &id) { return find_in (enums, enum_index, id); }

// Makes sure that path and all its parents exist as nodes, parents first: "/a/b" on empty content
// adds "/", "/a" and "/a/b". Fails when path or a parent is a key. Nothing is added then, because
// the nodes above an existing key are already there.
bool
SchemaData::add_node_chain (const std::string &path)
{
  if (find_node (path) != nullptr)
    return true;
  if (find_key (path) != nullptr)
    return false;
  // The test for "/" ends the recursion, since the parent of the root is the root itself.
  if (path != "/" && !add_node_chain (path_parent (path)))
    return false;
  SchemaNode node;
  node.path = path;
  // Taken before the push, when the size is the position the new node will get.
  node_index[path] = nodes.size ();
  nodes.push_back (std::move (node));
  return true;
}

bool
SchemaData::add_key (SchemaKey key)
{
  // Keys and nodes share one set of paths. The parent chain comes last in the condition, so a key
  // refused for a taken path adds no nodes.
  if (find_key (key.path) != nullptr || find_node (key.path) != nullptr || !add_node_chain (path_parent (key.path)))
    return false;
  key_index[key.path] = keys.size ();
  keys.push_back (std::move (key));
  return true;
}

bool
SchemaData::add_enum (const std::string &id)
{
  if (find_enum (id) != nullptr)
    return false;
  SchemaEnum e;
  e.id = id;
  enum_index[id] = enums.size ();
  enums.push_back (std::move (e));
  return true;
}

// Writes a document that schema_data_parse reads. Enumerations go first because parse_key looks
// them up at once. The result is empty when writing fails.
std::string
SchemaData::to_text () const
{
  Writer w;
  w.start ("schemalist");
  w.start ("schema");
  w.attr ("id", id);
  w.attr ("gettext", gettext_domain);

  for (const auto &e : enums)
    {
      w.start ("enum");
      w.attr ("id", e.id);
      for (const auto &v : e.values)
        {
          w.start ("value");
          w.attr ("value", int_text (v.value));
          w.attr ("id", v.id);
          w.attr ("name", v.name);
          w.attr ("description", v.description);
          w.end ();
        }
      w.end ();
    }

  for (const auto &n : nodes)
    {
      w.start ("node");
      w.attr ("path", n.path);
      w.attr ("name", n.name);
      w.attr ("description", n.description);
      w.end ();
    }

  for (const auto &k : keys)
    {
      w.start ("key");
      w.attr ("path", k.path);
      w.attr ("type", std::string (type_names[k.type]));
      w.attr ("name", k.name);
      w.attr ("description", k.description);
      w.attr ("access", int_text (k.access));
      w.attr ("view", int_text (k.view));
      // Writes only the attributes that parse_key accepts for the type; a min on a boolean key,
      // for example, would make the text unreadable.
      switch (k.type)
        {
        case NAUVIX_DATA_SCHEMA_KEY_BOOLEAN:
          w.attr ("default", std::string (k.idefault ? "true" : "false"));
          break;
        case NAUVIX_DATA_SCHEMA_KEY_INTEGER:
          w.attr ("default", int_text (k.idefault));
          w.attr ("min", int_text (k.imin));
          w.attr ("max", int_text (k.imax));
          w.attr ("step", int_text (k.istep));
          break;
        case NAUVIX_DATA_SCHEMA_KEY_DOUBLE:
          w.attr ("default", double_text (k.ddefault));
          w.attr ("min", double_text (k.dmin));
          w.attr ("max", double_text (k.dmax));
          w.attr ("step", double_text (k.dstep));
          break;
        case NAUVIX_DATA_SCHEMA_KEY_STRING:
          // An unset default writes no attribute, so the key is still without one after reading.
          w.attr ("default", k.sdefault);
          break;
        case NAUVIX_DATA_SCHEMA_KEY_ENUM:
          w.attr ("enum", k.enum_id);
          w.attr ("default", int_text (k.idefault));
          break;
        default:
          break;
        }
      w.end ();
    }

  w.end ();
  w.end ();
  return w.finish ();
}

// Accepts valid UTF-8 made of characters that XML 1.0 can carry, so accepted texts fit into the
// text form. The empty text is valid; one with the control character 0x01 is not.
bool
text_is_valid (const gchar *text)
{
  if (text == nullptr || !g_utf8_validate (text, -1, nullptr))
    return false;
  // Stepping by whole characters relies on the UTF-8 check above.
  for (const gchar *p = text; *p != '\0'; p = g_utf8_next_char (p))
    {
      gunichar c = g_utf8_get_char (p);
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
        return false;
    }
  return true;
}

// Accepts "/" and paths like "/a/b"; refuses "a", "//a" and "/a/". Tab and newline, allowed in
// other texts, are refused here.
bool
path_is_valid (const gchar *path)
{
  if (path == nullptr || path[0] != '/' || !text_is_valid (path))
    return false;
  // The root must be let through before the loop, which refuses every slash at the end.
  if (path[1] == '\0')
    return true;
  // Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
  // above and cannot be taken for a slash or a control character.
  for (const gchar *p = path; *p != '\0'; p++)
    if ((guchar) *p < 0x20 || (*p == '/' && (p[1] == '/' || p[1] == '\0')))
      return false;
  return true;
}

// "/a/b" gives "/a"; both "/a" and "/" give "/".
std::string
path_parent (const std::string &path)
{
  size_t slash = path.rfind ('/');
  if (slash == std::string::npos || slash == 0)
    return "/";
  return path.substr (0, slash);
}

// Returns the first schema with the given id, or simply the first one when schema_id is null.
// Schemas before it are checked for element name, attributes and id but not for content, and those
// after it are not looked at. Null stands for a bad document as well as for no match.
std::unique_ptr<SchemaData>
schema_data_parse (const gchar *text, gsize length, const gchar *schema_id)
{
  ensure_xml ();
  // The upper limit is needed because xmlReadMemory takes the length as an int.
  if (text == nullptr || length == 0 || length > G_MAXINT)
    return nullptr;

  std::unique_ptr<xmlDoc, DocDeleter> doc (
    xmlReadMemory (text, (int) length, nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // A document with an internal DTD subset is refused, so it cannot bring its own entities or
  // default attributes.
  if (!doc || doc->intSubset != nullptr)
    return nullptr;
  xmlNode *root = xmlDocGetRootElement (doc.get ());
  if (root == nullptr || !is_element (root, "schemalist") || root->properties != nullptr)
    return nullptr;

  for (xmlNode *s = root->children; s != nullptr; s = s->next)
    {
      if (skippable (s))
        continue;
      if (!is_element (s, "schema") || !only_attributes (s, { "id", "gettext" }))
        return nullptr;
      OptText id = attribute (s, "id");
      if (!id.set || !text_is_valid (id.c_str ()))
        return nullptr;
      if (schema_id != nullptr && id.text != schema_id)
        continue;

      auto data = std::make_unique<SchemaData> ();
      data->id = id.text;
      data->gettext_domain = attribute (s, "gettext");
      // The unset second text only fills the pair that texts_valid expects.
      if (!texts_valid (data->gettext_domain, OptText ()) || !parse_schema (*data, s))
        return nullptr;
      return data;
    }
  return nullptr;
}

// Tells whether value may be stored under key. The variant type must match exactly: integer and
// enum keys take a 64-bit integer, so a 32-bit one is refused. The step is not looked at.
bool
key_check (const SchemaData &data, const SchemaKey &key, GVariant *value)
{
  if (value == nullptr)
    return false;
  switch (key.type)
    {
    case NAUVIX_DATA_SCHEMA_KEY_BOOLEAN:
      return g_variant_is_of_type (value, G_VARIANT_TYPE_BOOLEAN);
    case NAUVIX_DATA_SCHEMA_KEY_INTEGER:
      {
        if (!g_variant_is_of_type (value, G_VARIANT_TYPE_INT64))
          return false;
        gint64 v = g_variant_get_int64 (value);
        // Both bounds belong to the range: with 0 and 10, the value 10 passes and 11 does not.
        return v >= key.imin && v <= key.imax;
      }
    case NAUVIX_DATA_SCHEMA_KEY_DOUBLE:
      {
        if (!g_variant_is_of_type (value, G_VARIANT_TYPE_DOUBLE))
          return false;
        gdouble v = g_variant_get_double (value);
        // NaN fails both comparisons and is therefore refused whatever the range.
        return v >= key.dmin && v <= key.dmax;
      }
    case NAUVIX_DATA_SCHEMA_KEY_STRING:
      return g_variant_is_of_type (value, G_VARIANT_TYPE_STRING);
    case NAUVIX_DATA_SCHEMA_KEY_ENUM:
      {
        if (!g_variant_is_of_type (value, G_VARIANT_TYPE_INT64))
          return false;
        const SchemaEnum *e = data.find_enum (key.enum_id);
        // An enum value must be one of the listed numbers; a key whose enumeration is not in data
        // accepts nothing.
        return e != nullptr && e->find_by_value (g_variant_get_int64 (value)) != nullptr;
      }
    default:
      return false;
    }
}

} // namespace nauvix
