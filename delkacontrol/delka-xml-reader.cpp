/*
 * Turns XML register maps into tables for lookup by key, and init maps into parallel lists of
 * names and values. A register map goes from resource or memory through libxml2 into a recursive
 * walk, which fills a hash table and a list of keys in file order; the sorted key list and the
 * data schema are then derived from these two. The getters only read that state and hand out
 * copies or references, so a map has to be parsed before they return anything useful. The init map
 * is loaded on its own and lives beside the register map: parsing one leaves the other as it was.
 */
#include "delka-xml-reader.h"
#include "delka-xml-reader-private.h"

#include <gio/gio.h>
#include <nauvix-data-schema-builder.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#define DELKA_PGL_RESOURCE_PATH "/org/nauvix/pgl/"

/* Register addresses travel in one byte of the register datagrams. */
#define DELKA_XML_READER_MAX_ADDRESS 0xFF

namespace {

// One register field as the lookups return it. The address is at most 0xFF, and the mask is one
// contiguous run of bits, or 0 when the reduced bit numbers are out of order.
struct Field
{
  guint32 address;
  guint32 mask;
  guint8  mode;
};

// Lets a unique_ptr own the document, so each early return of a parse frees the whole tree. Nodes
// taken from it must not be used after that.
struct XmlDocDeleter
{
  void operator() (xmlDoc *doc) const { xmlFreeDoc (doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

/* An attribute of a node as a string; `present` tells a missing attribute
 * from an empty one. */
struct Attr
{
  bool        present = false;
  std::string value;
};

Attr
get_attr (xmlNode *node, const char *name)
{
  Attr attr;
  // xmlGetProp returns an allocated copy, which is why it is moved into the std::string and then
  // released with xmlFree rather than g_free.
  xmlChar *value = xmlGetProp (node, (const xmlChar *) name);
  if (value != nullptr)
    {
      attr.present = true;
      attr.value = (const char *) value;
      xmlFree (value);
    }
  return attr;
}

bool
node_is (xmlNode *node, const char *name)
{
  // The type is tested first because the children of an element also include text nodes, such as
  // the white space between tags, and comments. The name comparison is case-sensitive.
  return node->type == XML_ELEMENT_NODE && xmlStrcmp (node->name, (const xmlChar *) name) == 0;
}

/* The leading decimal digits of a text, saturated well above 31. */
guint64
leading_decimal (const std::string &text)
{
  guint64 value = 0;
  for (char c : text)
    {
      if (!g_ascii_isdigit (c))
        break;
      // Clamping in each round keeps the product far from 64-bit overflow however many digits
      // follow. Text that does not start with a digit gives 0, and "12abc" gives 12.
      value = std::min<guint64> (value * 10 + (guint64) (c - '0'), G_MAXUINT32);
    }
  return value;
}

// Compares without case and takes "wr" as "rw". A missing attribute arrives as an empty string
// and, like unknown text, ends as BROKEN instead of failing the parse.
guint8
mode_code (const std::string &mode)
{
  if (g_ascii_strcasecmp (mode.c_str (), "r") == 0)
    return DELKA_XML_READER_MODE_R;
  if (g_ascii_strcasecmp (mode.c_str (), "w") == 0)
    return DELKA_XML_READER_MODE_W;
  if (g_ascii_strcasecmp (mode.c_str (), "rw") == 0 || g_ascii_strcasecmp (mode.c_str (), "wr") == 0)
    return DELKA_XML_READER_MODE_RW;
  if (g_ascii_strcasecmp (mode.c_str (), "ws") == 0)
    return DELKA_XML_READER_MODE_WS;
  return DELKA_XML_READER_MODE_BROKEN;
}

} // namespace

static const gchar *
mode_text (guint8 mode)
{
  switch (mode)
    {
    case DELKA_XML_READER_MODE_R:  return "r";
    case DELKA_XML_READER_MODE_W:  return "w";
    case DELKA_XML_READER_MODE_RW: return "rw";
    case DELKA_XML_READER_MODE_WS: return "ws";
    default:                       return "-";
    }
}

// Builds the mask of bits high down to low, both included. For 7 and 4, upto_high is 0xFF and
// below_low is 0x0F, which leaves 0xF0. Bit numbers are first reduced modulo 32, so 35 and 33 act
// as 3 and 1 and give 0x0E.
static guint32
bits_to_mask (guint32 high, guint32 low)
{
  high %= 32;
  low %= 32;
  // Still needed although parse_prm() compares the order, since the reduction can reverse it: 33
  // and 2 pass there but become 1 and 2 here, giving an empty mask.
  if (high < low)
    return 0;
  /* 64-bit arithmetic: bits "31-0" must not shift a 32-bit value by 32. */
  guint64 upto_high = (G_GUINT64_CONSTANT (2) << high) - 1;
  guint64 below_low = (G_GUINT64_CONSTANT (1) << low) - 1;
  return (guint32) (upto_high & ~below_low);
}

/* The private data: the register map derives from the reader.  Written by
 * each load of a map, on the caller's thread, and read between loads (the
 * C++ containers are created by init and deleted by finalize). */
typedef struct
{
  gchar                                  *name;
  // The same keys as in key_order, but in byte order and NULL-terminated; NULL while no map is
  // loaded.
  gchar                                 **sorted_keys;
  // Holds exactly the keys of key_order. The two are filled and cleared together, because later
  // steps look up each listed key with at(), which throws on a missing one.
  std::unordered_map<std::string, Field> *keys;
  std::vector<std::string>               *key_order;
  // Parallel to init_vals: entry i of one belongs to entry i of the other. Both are NULL without
  // an init map.
  gchar                                 **init_names;
  gint32                                 *init_vals;
  NauvixDataSchema                       *schema;
} DelkaXmlReaderPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (DelkaXmlReader, delka_xml_reader, G_TYPE_OBJECT)

enum
{
  PROP_0,
  PROP_NAME,
};

static void
delka_xml_reader_init (DelkaXmlReader *reader)
{
  // GObject zero-fills the private data, so only the two C++ containers need creating; the other
  // pointers start as NULL, which the clearing calls of the first parse rely on.
  DelkaXmlReaderPrivate *priv = (DelkaXmlReaderPrivate *) delka_xml_reader_get_instance_private (reader);
  priv->keys = new std::unordered_map<std::string, Field> ();
  priv->key_order = new std::vector<std::string> ();
}

static void
delka_xml_reader_finalize (GObject *object)
{
  DelkaXmlReaderPrivate *priv = (DelkaXmlReaderPrivate *) delka_xml_reader_get_instance_private (DELKA_XML_READER (object));
  g_free (priv->name);
  g_strfreev (priv->sorted_keys);
  delete priv->keys;
  delete priv->key_order;
  g_strfreev (priv->init_names);
  g_free (priv->init_vals);
  g_clear_object (&priv->schema);
  // Chained up last, because the parent's finalize ends the life of the object that the private
  // data belongs to.
  G_OBJECT_CLASS (delka_xml_reader_parent_class)->finalize (object);
}

static void
delka_xml_reader_set_property (GObject      *object,
                               guint         prop_id,
                               const GValue *value,
                               GParamSpec   *pspec)
{
  DelkaXmlReaderPrivate *priv = (DelkaXmlReaderPrivate *) delka_xml_reader_get_instance_private (DELKA_XML_READER (object));
  switch (prop_id)
    {
    case PROP_NAME:
      g_free (priv->name);
      priv->name = g_value_dup_string (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
delka_xml_reader_class_init (DelkaXmlReaderClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = delka_xml_reader_set_property;
  object_class->finalize = delka_xml_reader_finalize;

  // The name can be set only during construction, but a later parse of a register map replaces it
  // with its own file name.
  g_object_class_install_property (object_class, PROP_NAME,
    g_param_spec_string ("name", "Name", "Register map file name", NULL,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

static DelkaXmlReaderPrivate *
get_priv (DelkaXmlReader *reader)
{
  return (DelkaXmlReaderPrivate *) delka_xml_reader_get_instance_private (reader);
}

static XmlDocPtr read_xml (const guint8 *data, gsize size);

/* Looks a resource up and parses it; NULL (with the message) on failure. */
static XmlDocPtr
read_resource (const gchar *file_name)
{
  // The name is appended to the fixed prefix as it stands, so it may itself contain a
  // subdirectory.
  g_autofree gchar *path = g_strconcat (DELKA_PGL_RESOURCE_PATH, file_name, NULL);
  g_autoptr (GError) error = NULL;
  g_autoptr (GBytes) bytes = g_resources_lookup_data (path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (bytes == NULL)
    {
      g_warning ("DelkaXmlReader: %s", error->message);
      return nullptr;
    }
  gsize size = 0;
  // The data belongs to `bytes`, which stays alive until this function returns, and so until
  // parsing is over.
  const guint8 *data = (const guint8 *) g_bytes_get_data (bytes, &size);
  return read_xml (data, size);
}

static XmlDocPtr
read_xml (const guint8 *data, gsize size)
{
  // xmlReadMemory takes an int length, so a larger size has to be refused before the cast below
  // could change it.
  if (data == NULL || size == 0 || size > G_MAXINT)
    {
      g_warning ("DelkaXmlReader: invalid XML data");
      return nullptr;
    }
  // NONET keeps the parser from fetching anything over the network, and the other two flags
  // silence libxml2's own messages. Input that cannot be parsed gives an empty pointer.
  xmlDoc *doc = xmlReadMemory ((const char *) data, (int) size, NULL, NULL,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  return XmlDocPtr (doc);
}

/* The root element when it is a `struct` named `name` (without case). */
static xmlNode *
root_struct (xmlDoc *doc, const char *name)
{
  xmlNode *root = doc != nullptr ? xmlDocGetRootElement (doc) : nullptr;
  if (root == nullptr || !node_is (root, "struct"))
    return nullptr;
  Attr attr = get_attr (root, "name");
  if (!attr.present || g_ascii_strcasecmp (attr.value.c_str (), name) != 0)
    return nullptr;
  return root;
}

// Fills `field` only on success; the caller must drop it on false. A fault in the bits or the
// address fails the node and with it the whole map, whereas an unknown mode does not.
static bool
parse_prm (xmlNode *node, const std::string &key, Field *field)
{
  Attr bits = get_attr (node, "bits");
  if (!bits.present)
    {
      g_warning ("DelkaXmlReader: invalid bits field of node %s", key.c_str ());
      return false;
    }
  if (bits.value.empty ())
    {
      g_warning ("DelkaXmlReader: invalid bits field format of node %s ", key.c_str ());
      return false;
    }

  // Without a dash, find() returns npos, substr() takes the whole text and low stays equal to
  // high: "7" means the single bit 7, mask 0x80. "7-4" gives 7 and 4.
  size_t dash = bits.value.find ('-');
  guint64 high = leading_decimal (bits.value.substr (0, dash));
  guint64 low = high;
  if (dash != std::string::npos)
    {
      low = leading_decimal (bits.value.substr (dash + 1));
      if (high < low)
        {
          g_warning ("DelkaXmlReader: invalid bits order of node %s ", key.c_str ());
          return false;
        }
    }

  Attr addr = get_attr (node, "addr");
  // The address is read as hexadecimal with or without a "0x" prefix, so "10" is register 16. A
  // missing attribute is given the largest value so that the range check below rejects it too.
  guint64 address = addr.present ? g_ascii_strtoull (addr.value.c_str (), NULL, 16) : G_MAXUINT64;
  if (address > DELKA_XML_READER_MAX_ADDRESS)
    {
      g_warning ("DelkaXmlReader: invalid address of node %s", key.c_str ());
      return false;
    }

  field->address = (guint32) address;
  field->mask = bits_to_mask ((guint32) high, (guint32) low);
  field->mode = mode_code (get_attr (node, "mode").value);
  return true;
}

/* Walks the element children of a `struct`; false ends the whole parse. */
static bool
walk_struct (DelkaXmlReaderPrivate *priv, xmlNode *node, const std::string &prefix, int depth)
{
  // Remembered to tell whether this struct or its nested ones added a key. If none did, the result
  // is false, so a struct without fields also fails the whole map.
  size_t before = priv->key_order->size ();

  /* Nesting deeper than any map needs is refused rather than recursed. */
  if (depth > 16)
    return false;

  for (xmlNode *child = node->children; child != nullptr; child = child->next)
    {
      if (node_is (child, "struct"))
        {
          // Keys are paths made of the name attributes: a field "gain" in a struct "tx" below the
          // root becomes "/PGL/tx/gain". Because of the trailing slash, the field name is what
          // follows the last slash, provided it has none itself.
          std::string sub = prefix + get_attr (child, "name").value + "/";
          if (!walk_struct (priv, child, sub, depth + 1))
            return false;
        }
      else if (node_is (child, "prm"))
        {
          std::string key = prefix + get_attr (child, "name").value;
          Field field;
          if (!parse_prm (child, key, &field))
            return false;
          // Checked before either container is touched, so that the list and the hash table cannot
          // drift apart.
          if (priv->keys->count (key) != 0)
            {
              g_warning ("DelkaXmlReader: duplicated key '%s'", key.c_str ());
              return false;
            }
          priv->key_order->push_back (key);
          priv->keys->emplace (key, field);
        }
    }

  return priv->key_order->size () > before;
}

static void build_schema (DelkaXmlReader *reader);
static gboolean take_map (DelkaXmlReader *reader, xmlDoc *doc);

gboolean
delka_xml_reader_parse_data (DelkaXmlReader *reader,
                             const gchar    *file_name,
                             const guint8   *data,
                             gsize           size)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), FALSE);
  DelkaXmlReaderPrivate *priv = get_priv (reader);

  // The old map is dropped before the new one is read, so a failed load leaves no keys, sorted
  // list or schema behind. The init map is not touched.
  g_free (priv->name);
  priv->name = g_strdup (file_name);
  priv->keys->clear ();
  priv->key_order->clear ();
  g_clear_pointer (&priv->sorted_keys, g_strfreev);
  g_clear_object (&priv->schema);

  // `doc` owns the tree, and take_map() only borrows it for the length of the call.
  XmlDocPtr doc = data != nullptr ? read_xml (data, size) : read_resource (file_name);
  return take_map (reader, doc.get ());
}

// Second half of a register map load. It expects the containers, the sorted list and the schema to
// have been cleared by delka_xml_reader_parse_data().
static gboolean
take_map (DelkaXmlReader *reader,
          xmlDoc         *doc)
{
  DelkaXmlReaderPrivate *priv = get_priv (reader);
  if (doc == nullptr)
    return FALSE;

  xmlNode *root = root_struct (doc, "PGL");
  if (root == nullptr)
    {
      g_warning ("DelkaXmlReader: Not find PGL struct at %s", priv->name);
      return FALSE;
    }

  // The prefix is fixed, so keys begin with "/PGL/" even when the file spells the root's name in
  // other case. On failure the fields collected so far are removed, which rules out a partly
  // loaded map.
  if (!walk_struct (priv, root, "/PGL/", 0))
    {
      priv->keys->clear ();
      priv->key_order->clear ();
      return FALSE;
    }

  // Sorts pointers instead of copying the strings. They point into key_order, which must not
  // change while `sorted` is in use.
  std::vector<const std::string *> sorted;
  for (const auto &key : *priv->key_order)
    sorted.push_back (&key);
  std::sort (sorted.begin (), sorted.end (),
             [] (const std::string *a, const std::string *b) { return std::strcmp (a->c_str (), b->c_str ()) < 0; });
  // The extra zeroed element is the terminating NULL that g_strfreev(), g_strdupv() and
  // g_strv_length() need.
  priv->sorted_keys = g_new0 (gchar *, sorted.size () + 1);
  for (size_t i = 0; i < sorted.size (); i++)
    priv->sorted_keys[i] = g_strdup (sorted[i]->c_str ());

  build_schema (reader);
  return TRUE;
}

gboolean
delka_xml_reader_parse_resourse (DelkaXmlReader *reader,
                                 const gchar    *file_name)
{
  return delka_xml_reader_parse_data (reader, file_name, NULL, 0);
}

gboolean
delka_xml_reader_parse_init_data (DelkaXmlReader *reader,
                                  const gchar    *file_name,
                                  const guint8   *data,
                                  gsize           size)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), FALSE);
  DelkaXmlReaderPrivate *priv = get_priv (reader);

  // Names and values are cleared together and before reading, so a failed load leaves no init map
  // rather than the previous one.
  g_clear_pointer (&priv->init_names, g_strfreev);
  g_clear_pointer (&priv->init_vals, g_free);

  XmlDocPtr doc = data != nullptr ? read_xml (data, size) : read_resource (file_name);
  if (doc == nullptr)
    return FALSE;

  xmlNode *root = root_struct (doc.get (), "init");
  if (root == nullptr)
    {
      g_warning ("DelkaXmlReader: Not find INIT struct at %s", file_name);
      return FALSE;
    }

  std::vector<std::pair<std::string, gint32>> init;
  for (xmlNode *child = root->children; child != nullptr; child = child->next)
    {
      // Only direct children of the root count here; unlike the register map, nested structs are
      // skipped and names are kept without a path prefix.
      if (!node_is (child, "prm"))
        continue;
      Attr name = get_attr (child, "name");
      if (!name.present)
        continue;
      gint64 val = g_ascii_strtoll (get_attr (child, "val").value.c_str (), NULL, 10);
      auto same = [&name] (const std::pair<std::string, gint32> &e) { return e.first == name.value; };
      // A repeated name is logged and skipped, so the first value wins. In a register map the same
      // fault fails the load.
      if (std::any_of (init.begin (), init.end (), same))
        {
          g_warning ("DelkaXmlReader: duplicated key '%s'", name.value.c_str ());
          continue;
        }
      // Keeping the low 28 bits makes every stored value non-negative, so none can be mistaken for
      // the closing -1. A value of -1 in the file is stored as 268435455, and 268435456 as 0.
      init.emplace_back (name.value, (gint32) (val & 0x0FFFFFFF));
    }

  if (init.empty ())
    return FALSE;

  priv->init_names = g_new0 (gchar *, init.size () + 1);
  priv->init_vals = g_new (gint32, init.size () + 1);
  for (size_t i = 0; i < init.size (); i++)
    {
      priv->init_names[i] = g_strdup (init[i].first.c_str ());
      priv->init_vals[i] = init[i].second;
    }
  priv->init_vals[init.size ()] = -1;
  return TRUE;
}

gboolean
delka_xml_reader_parse_init_resourse (DelkaXmlReader *reader,
                                      const gchar    *file_name)
{
  return delka_xml_reader_parse_init_data (reader, file_name, NULL, 0);
}

/* The field of a key; a missing key is logged. */
static const Field *
find_field (DelkaXmlReader *reader, const gchar *key)
{
  if (key == NULL)
    return nullptr;
  auto it = get_priv (reader)->keys->find (key);
  if (it == get_priv (reader)->keys->end ())
    {
      g_warning ("DelkaXmlReader: can't find param: %s", key);
      return nullptr;
    }
  return &it->second;
}

guint32
delka_xml_reader_get_address (DelkaXmlReader *reader,
                              const gchar    *key)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), G_MAXUINT32);
  const Field *field = find_field (reader, key);
  // G_MAXUINT32 cannot be a real address, since parse_prm() admits nothing above 0xFF.
  return field != nullptr ? field->address : G_MAXUINT32;
}

guint32
delka_xml_reader_get_bits_mask (DelkaXmlReader *reader,
                                const gchar    *key)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), 0);
  const Field *field = find_field (reader, key);
  // A result of 0 does not prove that the key is missing, because a field whose bits reduce to an
  // empty mask is stored with 0 as well. delka_xml_reader_param_exist() tells the two apart.
  return field != nullptr ? field->mask : 0;
}

guint8
delka_xml_reader_get_mode (DelkaXmlReader *reader,
                           const gchar    *key)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), DELKA_XML_READER_MODE_BROKEN);
  const Field *field = find_field (reader, key);
  return field != nullptr ? field->mode : (guint8) DELKA_XML_READER_MODE_BROKEN;
}

gint
delka_xml_reader_param_exist (DelkaXmlReader *reader,
                              const gchar    *key)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), -1);
  if (key == NULL)
    {
      g_warning ("DelkaXmlReader: Param is empty.");
      return FALSE;
    }
  // Asks the table directly rather than through find_field(), so testing for an absent key logs
  // nothing.
  return get_priv (reader)->keys->count (key) != 0;
}

gchar **
delka_xml_reader_get_list_params (DelkaXmlReader *reader)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), NULL);
  // g_strdupv() returns NULL for NULL, which is the result while no map is loaded.
  return g_strdupv (get_priv (reader)->sorted_keys);
}

gint32 *
delka_xml_reader_get_address_list (DelkaXmlReader *reader)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), NULL);
  DelkaXmlReaderPrivate *priv = get_priv (reader);
  if (priv->sorted_keys == NULL || priv->sorted_keys[0] == NULL)
    return NULL;
  guint n = g_strv_length (priv->sorted_keys);
  gint32 *list = g_new (gint32, n + 1);
  // Following sorted_keys keeps entry i in step with the list of keys. Fields sharing a register
  // repeat its address. Addresses end at 0xFF, so -1 marks only the end.
  for (guint i = 0; i < n; i++)
    list[i] = (gint32) priv->keys->at (priv->sorted_keys[i]).address;
  list[n] = -1;
  return list;
}

gchar **
delka_xml_reader_get_list_params_init (DelkaXmlReader *reader)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), NULL);
  return g_strdupv (get_priv (reader)->init_names);
}

gint32 *
delka_xml_reader_get_list_vals_init (DelkaXmlReader *reader)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), NULL);
  DelkaXmlReaderPrivate *priv = get_priv (reader);
  if (priv->init_vals == NULL)
    return NULL;
  // The count includes the closing -1, so the copy brings the terminator along. init_names is set
  // whenever init_vals is.
  gsize n = g_strv_length (priv->init_names) + 1;
  gint32 *vals = g_new (gint32, n);
  std::copy (priv->init_vals, priv->init_vals + n, vals);
  return vals;
}

NauvixDataSchema *
delka_xml_reader_get_data_schema (DelkaXmlReader *reader)
{
  g_return_val_if_fail (DELKA_IS_XML_READER (reader), NULL);
  DelkaXmlReaderPrivate *priv = get_priv (reader);
  return priv->schema != NULL ? (NauvixDataSchema *) g_object_ref (priv->schema) : NULL;
}

// Derives the schema from the finished tables, adding keys in file order rather than in the sorted
// order of the key list.
static void
build_schema (DelkaXmlReader *reader)
{
  DelkaXmlReaderPrivate *priv = get_priv (reader);
  g_clear_object (&priv->schema);
  if (priv->keys->empty ())
    {
      g_warning ("DelkaXmlReader: Unable make schema - Empty data for schema");
      return;
    }

  g_autoptr (NauvixDataSchemaBuilder) builder = nauvix_data_schema_builder_new (priv->name);
  for (const auto &key : *priv->key_order)
    {
      const Field &field = priv->keys->at (key);
      // An empty mask has no lowest bit, so the search below would run past bit 31. Such a field
      // stays available to the lookups but gets no schema key.
      if (field.mask == 0)
        continue;
      guint32 lo = 0;
      while ((field.mask & (1u << lo)) == 0)
        lo++;
      guint32 hi = lo;
      // The test for 31 comes first because shifting a 32-bit value by 32 is undefined. For mask
      // 0xF0 the two loops end with lo 4 and hi 7.
      while (hi < 31 && (field.mask & (1u << (hi + 1))) != 0)
        hi++;

      // strrchr() finds a slash in any key, since all of them start with "/PGL/"; the display name
      // is the part after the last one.
      const gchar *display = strrchr (key.c_str (), '/') + 1;
      // For address 0x1A, mask 0xF0 and mode "rw" the text reads "address = 26 (1ah), bits = 7-4,
      // access = rw".
      g_autofree gchar *description = g_strdup_printf ("address = %d (%xh), bits = %d-%d, access = %s",
                                                       (gint) field.address, field.address, (gint) hi, (gint) lo,
                                                       mode_text (field.mode));
      // A field with a BROKEN mode counts as not writable and so becomes read-only in the schema.
      // Write-only fields are declared as read-write.
      bool writable = field.mode == DELKA_XML_READER_MODE_W || field.mode == DELKA_XML_READER_MODE_RW ||
                      field.mode == DELKA_XML_READER_MODE_WS;
      nauvix_data_schema_builder_key_integer_create (builder, key.c_str (), display, description, 0);
      nauvix_data_schema_builder_key_set_view (builder, key.c_str (), NAUVIX_DATA_SCHEMA_VIEW_HEX);
      nauvix_data_schema_builder_key_set_access (builder, key.c_str (),
                                                 writable ? NAUVIX_DATA_SCHEMA_ACCESS_READWRITE
                                                          : NAUVIX_DATA_SCHEMA_ACCESS_READ);
      // The range is that of the field's own value, not of the whole register: mask 0xF0 shifted
      // down by 4 allows 0 to 15.
      nauvix_data_schema_builder_key_integer_range (builder, key.c_str (), 0, field.mask >> lo, 1);
    }

  g_autofree gchar *data = nauvix_data_schema_builder_get_data (builder);
  priv->schema = nauvix_data_schema_new_from_string (data, priv->name);
}
