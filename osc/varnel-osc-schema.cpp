/* The oscilloscope description and the data schema it builds. */
#include "varnel-osc-schema.h"
extern "C" {
#include "varnel-osc-resources.h"
}

#include <nauvix-config.h>
#include <nauvix-data-schema-builder.h>
#include <nauvix-param.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

// Path of the resource that holds the templates. Inside it, build_scope looks up ids made of
// "scope-" and the scope type, and build_channel ids made of "channel-" and the process.
#define TEMPLATES_PATH "/org/nauvix/schemas/osc-schema.xml"
// Size of the scratch buffer in key_is_usable. LONGEST_KEY_TAIL takes 23 characters, 24 with the
// terminating NUL, so 128 bytes leave at most 104 characters for a node path.
#define PATH_SIZE      128

/* The longest key path below a channel node ("/heterodyne_change" and
 * "/view/value_scale" are shorter); a channel whose node path leaves less
 * room is refused as a whole. */
#define LONGEST_KEY_TAIL "/view/heterodyne_change"

// Both numbers go into every built schema as the hidden keys /schema/id and /schema/version;
// build_base writes them before any scope is built.
static const gint64 SCHEMA_ID = G_GINT64_CONSTANT (1374641138494383487);
static const gint64 SCHEMA_VERSION = 20180100;

// PROP_0 takes the value 0, which GObject does not accept as a property id, so the real properties
// start at 1.
enum
{
  PROP_0,
  PROP_SCHEMA_URI,
  PROP_PARAMS_URI
};

// One builder is filled in up to three stages: the base enums at construction, then the scopes of
// the XML file if there is one, then, in varnel_osc_schema_bind, what the set functions gathered
// in code_groups. The stages share source_ids and built, so a scope or channel from code cannot
// replace one read from the file, and a channel from code may name a file channel as its source.
struct _VarnelOscSchema
{
  GObject parent_instance;

  /* All fields belong to the thread that uses the object. */
  NauvixDataSchemaBuilder *builder;
  // Holds what the add and set functions store until bind reads it. Groups are named "scope",
  // "scope/channel" or "scope/channel/part", like the node paths without their leading slash.
  GKeyFile                *code_groups;
  gchar                   *schema_uri;
  gchar                   *params_uri;
  // Set once by bind. From then on code_group returns an empty string, so later add and set calls
  // change nothing.
  gboolean                 bound;
  // The next number for a "source_id" enum value. It runs on from the file's channels to those
  // built by bind, so the numbers of both stay distinct within one object.
  guint32                  source_count;

  /* "source_id" value ids built so far, with their values; the scopes and
   * channels built (node paths), so that a repeated key is refused. */
  std::map<std::string, gint64> *source_ids;
  // A pointer, like source_ids, because GObject allocates the instance as zeroed memory and runs
  // no C++ constructors; init creates both and finalize deletes them.
  std::set<std::string>         *built;
};

G_DEFINE_FINAL_TYPE (VarnelOscSchema, varnel_osc_schema, G_TYPE_OBJECT)

/* The open colours of every schema object of the process. */
static const gchar *const palette[] = { "firebrick", "olivedrab", "deepskyblue", "darkorange", "plum",
                                        "lime",      "cyan",      "goldenrod",   "purple" };
// Atomic because objects on different threads draw from the same counter. With nine colours,
// counts 0 to 8 give "firebrick" to "purple", and count 9 starts again at "firebrick".
static std::atomic<guint> palette_index{ 0 };

/* -- templates ---------------------------------------------------------- */

/* A template: its schema and its listed root node, read once per process
 * (schemas are immutable and may be shared). */
struct Template
{
  NauvixDataSchema     *schema;
  NauvixDataSchemaNode *root;
};

// Guards the map itself. A Template is filled in before the lock is released and not changed
// afterwards, so callers read it without the lock.
G_LOCK_DEFINE_STATIC (templates);
static std::map<std::string, Template> *templates;

// Returns the template with this id, reading it from the resource on first use, or null when there
// is none. The pointer stays valid after the lock is released: std::map does not move its elements
// when others are added, and nothing here erases one.
static const Template *
template_get (const std::string &id)
{
  G_LOCK (templates);
  // Created on first use and kept until the process ends, together with the schemas and node lists
  // it holds.
  if (templates == nullptr)
    templates = new std::map<std::string, Template>;
  auto it = templates->find (id);
  const Template *found = nullptr;
  if (it != templates->end ())
    found = &it->second;
  else
    {
      NauvixDataSchema *schema = nauvix_data_schema_new_from_resource (TEMPLATES_PATH, id.c_str ());
      /* new_from_resource takes the first schema for an id it lacks, so
       * the id is checked. */
      if (schema != NULL && g_strcmp0 (nauvix_data_schema_get_id (schema), id.c_str ()) != 0)
        g_clear_object (&schema);
      // A failed lookup is not stored, so the next call for the same id searches the resource
      // again.
      if (schema != NULL)
        {
          Template &t = (*templates)[id];
          t = Template{ schema, nauvix_data_schema_list_nodes (schema) };
          found = &t;
        }
    }
  G_UNLOCK (templates);
  return found;
}

/* -- values --------------------------------------------------------------- */

/* A value source: an XML element (or none) and a key file group (or none).
 * The parameter file's values are taken as written; the code groups hold
 * what the set functions stored, escapes included, and are unescaped so
 * that a name keeps its backslashes and leading spaces. */
struct Values
{
  // Both pointers are borrowed. The XML document and the key file must outlive the Values object
  // and its copies.
  xmlNode     *element;
  GKeyFile    *key_file;
  std::string  group;
  bool         escaped;

  /* The text of a key: the element's attribute, replaced by the key file's
   * value; empty optional when absent. */
  bool
  get (const char *key, std::string &text) const
  {
    bool found = false;
    // The attribute is read first and the key file second, so a parameter file overrides the XML
    // key by key. With color="plum" in the element and color=cyan in the group, the result is
    // "cyan"; without the key file entry it stays "plum".
    if (element != NULL)
      {
        // xmlGetProp returns a copy that must be released with xmlFree, hence the copy into text
        // first.
        xmlChar *value = xmlGetProp (element, (const xmlChar *) key);
        if (value != NULL)
          {
            text = (const char *) value;
            xmlFree (value);
            found = true;
          }
      }
    if (key_file != NULL)
      {
        gchar *value = escaped ? g_key_file_get_string (key_file, group.c_str (), key, NULL)
                               : g_key_file_get_value (key_file, group.c_str (), key, NULL);
        // An empty value is still a value: it replaces the attribute and counts as found. A
        // missing group or key gives NULL and leaves the attribute's text in place.
        if (value != NULL)
          {
            text = value;
            g_free (value);
            found = true;
          }
      }
    return found;
  }
};

// Gives the part after the last slash: "/view/color" becomes "color", and a text without a slash
// comes back whole. The result points into the argument and lives no longer than it does.
static const char *
key_basename (const char *path)
{
  const char *slash = strrchr (path, '/');
  return slash != NULL ? slash + 1 : path;
}

static gint64
variant_int (GVariant *v)
{
  // A missing default, or one of another type, reads as 0, so callers need no check of their own.
  return v != NULL && g_variant_is_of_type (v, G_VARIANT_TYPE_INT64) ? g_variant_get_int64 (v) : 0;
}

/* Builds the keys of a template node under node_path. */
static void
build_keys (VarnelOscSchema *self, const Template *tmpl, const NauvixDataSchemaNode *node,
            const std::string &node_path, const Values &values)
{
  // The template decides which keys exist and of what type; values supplies their contents, with
  // the template's default, or a fallback, where a key has no text. A name in the XML or key file
  // that the template lacks is therefore ignored here.
  for (GList *l = node->keys; l != NULL; l = l->next)
    {
      const NauvixDataSchemaKey *tkey = static_cast<const NauvixDataSchemaKey *> (l->data);
      const char *name = key_basename (tkey->id);
      std::string path = node_path + "/" + name;
      /* Texts of the template stay untranslated: the built schema looks
       * them up itself. */
      const char *key_name = tkey->name;
      const char *key_desc = tkey->description;
      std::string text;
      bool has = values.get (name, text);
      // This reference belongs to the loop and is released at its end, so the cases below must
      // leave the switch with break; a return or continue would leak it.
      GVariant *def = nauvix_data_schema_key_get_default (tmpl->schema, tkey->id);
      gboolean created = FALSE;

      switch (tkey->type)
        {
        case NAUVIX_DATA_SCHEMA_KEY_BOOLEAN:
          {
            // Just the exact text "true" counts as true; "TRUE", "1" or an empty text give false,
            // not the default.
            gboolean v = has ? text == "true" : (def != NULL && g_variant_get_boolean (def));
            created = nauvix_data_schema_builder_key_boolean_create (self->builder, path.c_str (), key_name, key_desc, v);
            break;
          }
        case NAUVIX_DATA_SCHEMA_KEY_INTEGER:
          {
            // Text that does not start with a number gives 0, not the default; the default is used
            // when the key is absent.
            gint64 v = has ? g_ascii_strtoll (text.c_str (), NULL, 10) : variant_int (def);
            created = nauvix_data_schema_builder_key_integer_create (self->builder, path.c_str (), key_name, key_desc, v);
            break;
          }
        case NAUVIX_DATA_SCHEMA_KEY_DOUBLE:
          {
            gdouble d = def != NULL ? g_variant_get_double (def) : 0.0;
            // g_ascii_strtod reads a decimal point whatever the locale is, which matches how
            // GKeyFile writes doubles.
            gdouble v = has ? g_ascii_strtod (text.c_str (), NULL) : d;
            /* A value that is not finite would lose the key: the default
             * stands in. */
            if (!std::isfinite (v))
              v = d;
            // Heterodyne keys take 0 to 1000000 in steps of 1, other doubles -10000 to 10000 in
            // steps of 0.01.
            bool heterodyne = strcmp (name, "heterodyne") == 0;
            gdouble lo = heterodyne ? 0.0 : -10000.0, hi = heterodyne ? 1000000.0 : 10000.0;
            // Keeps the value inside the range declared below, whether it was read or is the
            // default. A heterodyne of -5 becomes 0, and another key's 20000 becomes 10000.
            v = CLAMP (v, lo, hi);
            created = nauvix_data_schema_builder_key_double_create (self->builder, path.c_str (), key_name, key_desc, v)
                      && nauvix_data_schema_builder_key_double_range (self->builder, path.c_str (), lo, hi,
                                                                      heterodyne ? 1.0 : 0.01);
            break;
          }
        // String keys are built for the names "color" and "process"; a string key of another name
        // in the template yields no key.
        case NAUVIX_DATA_SCHEMA_KEY_STRING:
          if (strcmp (name, "color") == 0)
            {
              // A colour that is not given comes from the shared palette rather than from the
              // template, so successive channels get different colours. An explicit colour does
              // not advance the palette.
              if (!has)
                text = palette[palette_index.fetch_add (1) % G_N_ELEMENTS (palette)];
              created = nauvix_data_schema_builder_key_string_create (self->builder, path.c_str (), key_name, key_desc,
                                                                      text.c_str ())
                        && nauvix_data_schema_builder_key_set_view (self->builder, path.c_str (),
                                                                    NAUVIX_DATA_SCHEMA_VIEW_RGBA);
            }
          else if (strcmp (name, "process") == 0)
            {
              const gchar *v = has ? text.c_str () : (def != NULL ? g_variant_get_string (def, NULL) : NULL);
              created = nauvix_data_schema_builder_key_string_create (self->builder, path.c_str (), key_name, key_desc, v);
            }
          break;
        // Some enums are written as ids in the text ("source", "type", "operation" and the two
        // source ids) and are turned into numbers here; the others are read as the number itself.
        // write_keys uses the same split in the other direction.
        case NAUVIX_DATA_SCHEMA_KEY_ENUM:
          {
            const gchar *enum_id = nauvix_data_schema_key_get_enum_id (tmpl->schema, tkey->id);
            gint64 v = variant_int (def);
            bool make = true;
            if (has)
              {
                if (strcmp (name, "source") == 0)
                  v = nauvix_source_get_type_by_id (text.c_str ());
                else if (strcmp (name, "type") == 0)
                  v = varnel_scope_get_type_by_id (text.c_str ());
                else if (strcmp (name, "operation") == 0)
                  v = varnel_operation_get_type_by_id (text.c_str ());
                else if (strcmp (name, "source_id") == 0 || strcmp (name, "source_id2") == 0)
                  {
                    // Source ids resolve against the channels registered so far. A channel can
                    // thus name itself or one built before it; for a channel that comes later the
                    // lookup fails and the key is left out instead of pointing at a wrong source.
                    auto it = self->source_ids->find (text);
                    make = it != self->source_ids->end ();
                    if (make)
                      v = it->second;
                  }
                else
                  v = g_ascii_strtoll (text.c_str (), NULL, 10);
              }
            if (make && enum_id != NULL)
              created = nauvix_data_schema_builder_key_enum_create (self->builder, path.c_str (), key_name, key_desc,
                                                                    enum_id, v);
            break;
          }
        default:
          break;
        }
      // Access is copied from the template once the key exists; a key that was skipped or refused
      // above gets none.
      if (created)
        nauvix_data_schema_builder_key_set_access (self->builder, path.c_str (), tkey->access);
      if (def != NULL)
        g_variant_unref (def);
    }
}

/* -- scopes and channels --------------------------------------------------- */

/* A scope or channel key: not empty, no "/", its paths fit, not built yet. */
static gboolean
key_is_usable (VarnelOscSchema *self, const gchar *what, const std::string &node_path, const gchar *key)
{
  // The buffer serves just to test the length; the joined path itself is not used.
  gchar buffer[PATH_SIZE];
  // A slash in the key would shift the levels: scope "a/b" would read like channel "b" of scope
  // "a" both as a node path and as a key file group.
  if (key[0] == '\0' || strchr (key, '/') != NULL
      || nauvix_param_name_constructor (buffer, sizeof buffer, node_path.c_str (), LONGEST_KEY_TAIL, NULL) == NULL
      || self->built->count (node_path) > 0)
    {
      g_warning ("VarnelOscSchema: %s key \"%s\" refused.", what, key);
      return FALSE;
    }
  return TRUE;
}

static gboolean
build_channel (VarnelOscSchema *self, const gchar *scope_key, const gchar *channel_key, xmlNode *element,
               GKeyFile *key_file, const Values &scope_values)
{
  // For scope "s1" and channel "c1" the node path is "/s1/c1" and the group "s1/c1". The group
  // also serves as the channel's id in the "source_id" enum.
  std::string node_path = std::string ("/") + scope_key + "/" + channel_key;
  if (!key_is_usable (self, "channel", node_path, channel_key))
    return FALSE;
  std::string group = node_path.substr (1);
  // Comparing the pointers tells the two callers apart: bind passes code_groups, whose strings are
  // stored escaped, while the file reader passes the parameter file or NULL.
  Values values{ element, key_file, group, key_file == self->code_groups };

  std::string name, scope_name, process;
  bool has_name = values.get ("name", name);
  scope_values.get ("name", scope_name);
  values.get ("process", process);
  nauvix_data_schema_builder_node_set_name (self->builder, node_path.c_str (), has_name ? name.c_str () : NULL,
                                            "Channel");
  // Recorded as soon as the node has been named, so the same key is refused later even if the
  // template turns out to be missing.
  self->built->insert (node_path);

  // Channels with these three processes are not offered as sources, while the others get a value
  // in the "source_id" enum. This comes before build_keys so that the channel's own id can already
  // be resolved.
  if (process != "spectrum" && process != "log" && process != "depth")
    {
      // The number is used up even when the enum value is refused, so gaps are possible;
      // source_ids receives the accepted ones alone.
      gint64 value = self->source_count++;
      // The label joins both names: channel "Left" of scope "Input" becomes "Left (Input)". A
      // missing name leaves its place empty.
      g_autofree gchar *label = g_strdup_printf ("%s (%s)", name.c_str (), scope_name.c_str ());
      if (nauvix_data_schema_builder_enum_value_create (self->builder, "source_id", value, group.c_str (), label,
                                                        group.c_str ()))
        (*self->source_ids)[group] = value;
    }

  std::string tmpl_id = "channel-" + process;
  const Template *tmpl = template_get (tmpl_id);
  if (tmpl == nullptr)
    {
      g_warning ("VarnelOscSchema: missing %s in osc-schema.xml", tmpl_id.c_str ());
      return FALSE;
    }
  build_keys (self, tmpl, tmpl->root, node_path, values);

  // The channel template's child nodes become nodes below the channel. "re" and "im" have XML
  // elements of their own, while the other children take their values from the attributes of the
  // channel element; varnel_osc_schema_get_data writes the same layout.
  for (GList *l = tmpl->root->nodes; l != NULL; l = l->next)
    {
      const NauvixDataSchemaNode *sub = static_cast<const NauvixDataSchemaNode *> (l->data);
      const char *sub_name = key_basename (sub->path);
      bool part = strcmp (sub_name, "re") == 0 || strcmp (sub_name, "im") == 0;
      xmlNode *sub_element = NULL;
      // The first child element with the part's name is used and later ones of that name are
      // ignored. When there is none, sub_element stays NULL and the part is built from the key
      // file and the defaults.
      if (part && element != NULL)
        for (xmlNode *c = element->children; c != NULL; c = c->next)
          if (c->type == XML_ELEMENT_NODE && xmlStrcmp (c->name, (const xmlChar *) sub_name) == 0)
            {
              sub_element = c;
              break;
            }
      std::string sub_path = node_path + "/" + sub_name;
      // In the key file each child node has its own group: the view of channel "c1" in scope "s1"
      // is "s1/c1/view". Here an XML attribute on the channel and a key file entry for the child
      // differ in place.
      Values sub_values{ part ? sub_element : element, key_file, sub_path.substr (1), values.escaped };
      nauvix_data_schema_builder_node_set_name (self->builder, sub_path.c_str (), sub->name, NULL);
      build_keys (self, tmpl, sub, sub_path, sub_values);
    }
  return TRUE;
}

// Builds the scope node and, when it comes from XML, its channels. FALSE means that the scope or
// one of its channels failed; what was already added to the builder stays there.
static gboolean
build_scope (VarnelOscSchema *self, const gchar *scope_key, xmlNode *element, GKeyFile *key_file)
{
  std::string node_path = std::string ("/") + scope_key;
  if (!key_is_usable (self, "scope", node_path, scope_key))
    return FALSE;
  Values values{ element, key_file, scope_key, key_file == self->code_groups };
  std::string name, type;
  bool has_name = values.get ("name", name);
  // A scope without a type is built as acoustic, so setting a property of a scope that was not
  // added still gives a scope at bind.
  if (!values.get ("type", type))
    type = "acoustic";
  nauvix_data_schema_builder_node_set_name (self->builder, node_path.c_str (), has_name ? name.c_str () : NULL, "Scope");
  self->built->insert (node_path);

  std::string tmpl_id = "scope-" + type;
  const Template *tmpl = template_get (tmpl_id);
  if (tmpl == nullptr)
    {
      g_warning ("VarnelOscSchema: missing %s in osc-schema.xml", tmpl_id.c_str ());
      return FALSE;
    }
  build_keys (self, tmpl, tmpl->root, node_path, values);

  // A scope from code has no XML children; bind builds its channels from their own groups.
  if (element == NULL)
    return TRUE;
  for (xmlNode *c = element->children; c != NULL; c = c->next)
    {
      if (c->type != XML_ELEMENT_NODE || xmlStrcmp (c->name, (const xmlChar *) "channel") != 0)
        continue;
      xmlChar *id = xmlGetProp (c, (const xmlChar *) "id");
      if (id == NULL)
        {
          g_warning ("VarnelOscSchema: not find channel key \"id\" in '%s' node", (const char *) c->name);
          return FALSE;
        }
      // The scope's values go along because the channel's source label contains the scope's name,
      // which the parameter file may have replaced.
      gboolean ok = build_channel (self, scope_key, (const char *) id, c, key_file, values);
      xmlFree (id);
      // The first channel that fails ends the scope, and through the FALSE also the reading of the
      // file.
      if (!ok)
        return FALSE;
    }
  return TRUE;
}

/* -- the base schema --------------------------------------------------------- */

static void
add_enum_values (NauvixDataSchemaBuilder *b, const gchar *enum_id, gint first, gint last,
                 const gchar *(*id_of) (gint), const gchar *(*name_of) (gint))
{
  // Fills the enum with the values first to last, both included. name_of supplies the text for the
  // name as well as the description.
  nauvix_data_schema_builder_enum_create (b, enum_id);
  for (gint v = first; v <= last; v++)
    {
      const gchar *name = name_of (v);
      nauvix_data_schema_builder_enum_value_create (b, enum_id, v, id_of (v), name, name);
    }
}

/* The import files: regular files whose names end in "csv", sorted by name
 * so that a value keeps its file while the directory is unchanged. */
static void
add_import_files (NauvixDataSchemaBuilder *b)
{
  // Created before the directory is opened, so the enum exists, though empty, when the directory
  // is missing or unreadable.
  nauvix_data_schema_builder_enum_create (b, "file_name");
  g_autofree gchar *dir_path = g_build_filename (nauvix_config_get_system_dir (), "osc", "import", NULL);
  GDir *dir = g_dir_open (dir_path, 0, NULL);
  if (dir == NULL)
    return;
  std::vector<std::string> names;
  for (const gchar *entry; (entry = g_dir_read_name (dir)) != NULL;)
    {
      g_autofree gchar *path = g_build_filename (dir_path, entry, NULL);
      if (g_str_has_suffix (entry, "csv") && g_file_test (path, G_FILE_TEST_IS_REGULAR))
        names.push_back (entry);
    }
  g_dir_close (dir);
  // g_dir_read_name promises no order, so without the sort the same files could get different
  // numbers on the next run. Adding or removing a file still renumbers those sorted after it.
  std::sort (names.begin (), names.end ());
  gint64 value = 0;
  for (const auto &entry : names)
    {
      g_autofree gchar *path = g_build_filename (dir_path, entry.c_str (), NULL);
      // The name is cut at the first ".csv": "run1.csv" shows as "run1". A file such as "datacsv"
      // passes the suffix test without containing ".csv" and keeps its whole name. The full path
      // is the value's id.
      const char *dot = strstr (entry.c_str (), ".csv");
      std::string name = dot != NULL ? entry.substr (0, dot - entry.c_str ()) : entry;
      // The number advances for accepted files alone, so the values run 0, 1, 2 without gaps.
      if (nauvix_data_schema_builder_enum_value_create (b, "file_name", value, path, name.c_str (), name.c_str ()))
        value++;
    }
}

// The values start at 1, so v must lie in 1 to 6: value 4 reads index 3, "dotted_line". build_base
// passes exactly this range, and draw_type_name has to keep the same order.
static const gchar *
draw_type_id (gint v)
{
  static const gchar *const ids[] = { "lined", "dotted", "dotted2", "dotted_line", "crossed", "crossed_line" };
  return ids[v - 1];
}

static const gchar *
draw_type_name (gint v)
{
  static const gchar *const names[] = { "Lined", "Dotted", "Dotted2", "Dotted_Line", "Crossed", "Crossed_Line" };
  return names[v - 1];
}

static const gchar *
ymeasure_id (gint v)
{
  return varnel_ymeasure_ext_get_id_by_type (v);
}

// Gives the library function the gint signature that add_enum_values expects; the wrappers below
// serve the same call.
static const gchar *
source_id (gint v)
{
  return nauvix_source_get_id_by_type ((NauvixSourceType) v);
}

static const gchar *
source_name (gint v)
{
  return nauvix_source_get_name_by_type ((NauvixSourceType) v);
}

static const gchar *
scope_name (gint v)
{
  return varnel_scope_get_name_by_type (v);
}

static const gchar *
operation_name (gint v)
{
  return varnel_operation_get_name_by_type (v);
}

// Creates the builder and everything that does not depend on a scope or channel. The enums come
// first because build_keys refers to them by id when it creates enum keys.
static void
build_base (VarnelOscSchema *self)
{
  NauvixDataSchemaBuilder *b = self->builder = nauvix_data_schema_builder_new_with_gettext ("oscilloscope", "varnelosc");
  nauvix_data_schema_builder_node_set_name (b, "/", "Oscilloscope", "Oscilloscope schema");
  add_enum_values (b, "draw_type", 1, 6, draw_type_id, draw_type_name);
  // These enums have no separate names, so the id is shown as the name too.
  add_enum_values (b, "distance", 0, 4, varnel_distance_get_id_by_type, varnel_distance_get_id_by_type);
  add_enum_values (b, "frequency", 0, 2, varnel_frequency_get_id_by_type, varnel_frequency_get_id_by_type);
  add_enum_values (b, "ymeasure", 0, 3, ymeasure_id, ymeasure_id);
  /* The id tables translate their names; the schema holds the message ids
   * and translates them when it hands them out. */
  add_enum_values (b, "type", VARNEL_SCOPE_ACOUSTIC, VARNEL_SCOPE_LOG, varnel_scope_get_id_by_type, scope_name);
  add_enum_values (b, "operation", VARNEL_OPERATION_NONE, VARNEL_OPERATION_PHASE, varnel_operation_get_id_by_type,
                   operation_name);
  add_enum_values (b, "source", NAUVIX_SOURCE_LOG, NAUVIX_SOURCE_SENSOR, source_id, source_name);
  // Starts empty; build_channel adds one value for each channel that can be a source.
  nauvix_data_schema_builder_enum_create (b, "source_id");
  add_import_files (b);

  nauvix_data_schema_builder_node_set_name (b, "/schema", "schema", "Schema");
  nauvix_data_schema_builder_key_integer_create (b, "/schema/id", "id", "Id", SCHEMA_ID);
  nauvix_data_schema_builder_key_set_access (b, "/schema/id", NAUVIX_DATA_SCHEMA_ACCESS_HIDDEN);
  nauvix_data_schema_builder_key_integer_create (b, "/schema/version", "version", "Version", SCHEMA_VERSION);
  nauvix_data_schema_builder_key_set_access (b, "/schema/version", NAUVIX_DATA_SCHEMA_ACCESS_HIDDEN);
}

/* -- the schema file -------------------------------------------------------- */

static void
read_schema_file (VarnelOscSchema *self)
{
  // XML_PARSE_NONET keeps the parser off the network, and the other two flags silence libxml's own
  // messages in favour of the warning below.
  xmlDoc *doc = xmlReadFile (self->schema_uri, NULL, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == NULL)
    {
      g_warning ("VarnelOscSchema: Error parsing file\n");
      return;
    }
  // Stays NULL when there are no parameters, in which case build_scope takes everything from the
  // XML and the defaults.
  GKeyFile *params = NULL;
  if (self->params_uri != NULL)
    {
      params = g_key_file_new ();
      GError *error = NULL;
      if (!g_key_file_load_from_file (params, self->params_uri, G_KEY_FILE_NONE, &error))
        {
          // A parameter file that does not exist is normal, and the XML is then used alone. Any
          // other load error ends the reading before a scope is built, leaving the base schema.
          gboolean missing = g_error_matches (error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
          if (!missing)
            g_warning ("VarnelOscSchema: can't load parameters file '%s', %s", self->params_uri, error->message);
          g_clear_error (&error);
          g_key_file_free (params);
          params = NULL;
          if (!missing)
            {
              xmlFreeDoc (doc);
              return;
            }
        }
    }

  xmlNode *root = xmlDocGetRootElement (doc);
  // A document with another root element builds nothing and gives no warning.
  if (root != NULL && xmlStrcmp (root->name, (const xmlChar *) "schema") == 0)
    for (xmlNode *c = root->children; c != NULL; c = c->next)
      {
        if (c->type != XML_ELEMENT_NODE || xmlStrcmp (c->name, (const xmlChar *) "scope") != 0)
          continue;
        xmlChar *id = xmlGetProp (c, (const xmlChar *) "id");
        if (id == NULL)
          {
            g_warning ("VarnelOscSchema: not find scope key \"id\" in '%s' node", (const char *) c->name);
            // Leaves the loop instead of returning, so that the key file and the document are
            // freed below. Scopes built before this one remain.
            break;
          }
        gboolean ok = build_scope (self, (const char *) id, c, params);
        xmlFree (id);
        if (!ok)
          break;
      }
  if (params != NULL)
    g_key_file_free (params);
  xmlFreeDoc (doc);
}

/* -- object ----------------------------------------------------------------- */

static void
varnel_osc_schema_init (VarnelOscSchema *self)
{
  self->source_ids = new std::map<std::string, gint64>;
  self->built = new std::set<std::string>;
}

// Runs after GObject has set the construct-only properties, so both paths are known here, which
// they are not yet in init.
static void
varnel_osc_schema_constructed (GObject *object)
{
  VarnelOscSchema *self = VARNEL_OSC_SCHEMA (object);
  G_OBJECT_CLASS (varnel_osc_schema_parent_class)->constructed (object);
  // Must come before the file is read: the scopes are added to the builder and refer to the enums
  // created here.
  build_base (self);
  // Also has to exist before read_schema_file. Without it code_groups would be NULL, and a read
  // without parameters would compare equal to it and be taken for values set from code.
  self->code_groups = g_key_file_new ();
  if (self->schema_uri != NULL)
    read_schema_file (self);
}

static void
varnel_osc_schema_finalize (GObject *object)
{
  VarnelOscSchema *self = VARNEL_OSC_SCHEMA (object);
  // Releases the object's own reference to the builder. The clear functions accept fields that are
  // still NULL.
  g_clear_object (&self->builder);
  g_clear_pointer (&self->code_groups, g_key_file_free);
  g_free (self->schema_uri);
  g_free (self->params_uri);
  delete self->source_ids;
  delete self->built;
  G_OBJECT_CLASS (varnel_osc_schema_parent_class)->finalize (object);
}

static void
varnel_osc_schema_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  VarnelOscSchema *self = VARNEL_OSC_SCHEMA (object);
  switch (prop_id)
    {
    case PROP_SCHEMA_URI:
      // The property is construct-only and set once, so there is no earlier string to free.
      // params_uri follows the same rule.
      self->schema_uri = g_value_dup_string (value);
      break;
    case PROP_PARAMS_URI:
      self->params_uri = g_value_dup_string (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
varnel_osc_schema_class_init (VarnelOscSchemaClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  /* The bundle registers itself at load; naming it here keeps it in every
   * program that links the library statically. */
  (void) varnel_osc_resources_get_resource ();
  object_class->constructed = varnel_osc_schema_constructed;
  object_class->finalize = varnel_osc_schema_finalize;
  object_class->set_property = varnel_osc_schema_set_property;
  g_object_class_install_property (object_class, PROP_SCHEMA_URI,
                                   g_param_spec_string ("schema_uri", "SchemaUri", "Schema uri", NULL,
                                                        (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY
                                                                       | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB)));
  g_object_class_install_property (object_class, PROP_PARAMS_URI,
                                   g_param_spec_string ("params_uri", "ParamsUri", "Params uri", NULL,
                                                        (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY
                                                                       | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB)));
}

// Starts with the base schema alone; scopes and channels come from the add and set functions and
// appear after varnel_osc_schema_bind.
VarnelOscSchema *
varnel_osc_schema_new (void)
{
  return VARNEL_OSC_SCHEMA (g_object_new (VARNEL_TYPE_OSC_SCHEMA, NULL));
}

// The file's scopes and channels are already built on return. params_uri may be NULL for no
// parameters, and a NULL schema_uri gives the same object as varnel_osc_schema_new. More scopes
// can be added from code and bound afterwards.
VarnelOscSchema *
varnel_osc_schema_new_from_file (const gchar *schema_uri, const gchar *params_uri)
{
  return VARNEL_OSC_SCHEMA (
    g_object_new (VARNEL_TYPE_OSC_SCHEMA, "schema_uri", schema_uri, "params_uri", params_uri, NULL));
}

/* -- code groups -------------------------------------------------------------- */

static gboolean
part_is_usable (const gchar *what, const gchar *key)
{
  // Checks the keys when they are stored, so that a group name splits back into the same parts in
  // bind. Length and duplicates are checked later, in key_is_usable.
  if (key == NULL || key[0] == '\0' || strchr (key, '/') != NULL)
    {
      g_warning ("VarnelOscSchema: %s key \"%s\" refused.", what, key != NULL ? key : "");
      return FALSE;
    }
  return TRUE;
}

/* The group of a scope (channel NULL), channel or channel part, or an empty
 * string when the call is refused. */
static std::string
code_group (VarnelOscSchema *self, const gchar *scope_key, const gchar *channel_key, bool channel,
            const gchar *part = NULL)
{
  // The flag channel says whether a channel key is required. A caller's NULL channel key is
  // therefore refused with a warning instead of quietly addressing the scope. After bind the call
  // is refused without a warning.
  if (self->bound || !part_is_usable ("scope", scope_key) || (channel && !part_is_usable ("channel", channel_key)))
    return std::string ();
  std::string group = scope_key;
  if (channel)
    group += std::string ("/") + channel_key;
  // For "s1", "c1" and "re" the group is "s1/c1/re". The part comes from this file's own constants
  // and needs no check.
  if (part != NULL)
    group += std::string ("/") + part;
  return group;
}

// The variable arguments carry the value to return when the object has the wrong type.
#define CHECK_SCHEMA(schema, ...) g_return_val_if_fail (VARNEL_IS_OSC_SCHEMA (schema), __VA_ARGS__)

// Stores the scope for bind. Adding the same key again before bind overwrites its type, and its
// name too unless the new name is NULL.
gboolean
varnel_osc_schema_add_scope (VarnelOscSchema *schema, VarnelScopeType type, const gchar *scope_key, const gchar *name)
{
  CHECK_SCHEMA (schema, FALSE);
  std::string group = code_group (schema, scope_key, NULL, false);
  const gchar *type_id = varnel_scope_get_id_by_type (type);
  if (group.empty () || type_id == NULL)
    return FALSE;
  if (name != NULL)
    g_key_file_set_string (schema->code_groups, group.c_str (), "name", name);
  g_key_file_set_string (schema->code_groups, group.c_str (), "type", type_id);
  return TRUE;
}

// Stores the channel for bind; the scope need not have been added first. The process decides which
// channel template bind uses, so an unknown one is refused here.
gboolean
varnel_osc_schema_add_channel (VarnelOscSchema *schema, VarnelProcessType type, const gchar *scope_key,
                               const gchar *channel_key, const gchar *name)
{
  CHECK_SCHEMA (schema, FALSE);
  std::string group = code_group (schema, scope_key, channel_key, true);
  if (group.empty ())
    return FALSE;
  // Checked before anything is written, so a refused call leaves no half-filled group behind.
  const gchar *process = varnel_process_get_id_by_type (type);
  if (process == NULL)
    {
      g_warning ("VarnelOscSchema: invalid required parameter \"process\".");
      return FALSE;
    }
  if (name != NULL)
    g_key_file_set_string (schema->code_groups, group.c_str (), "name", name);
  g_key_file_set_string (schema->code_groups, group.c_str (), "process", process);
  return TRUE;
}

void
varnel_osc_schema_scope_set_show_info (VarnelOscSchema *schema, const gchar *scope_key, gboolean show)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, NULL, false);
  if (!group.empty ())
    g_key_file_set_boolean (schema->code_groups, group.c_str (), "info", show);
}

void
varnel_osc_schema_scope_set_distance (VarnelOscSchema *schema, const gchar *scope_key, VarnelDistanceType distance)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, NULL, false);
  // Stored as a number, because build_keys has no id lookup for "distance" and reads its text as
  // an integer. The frequency below works the same way.
  if (!group.empty ())
    g_key_file_set_integer (schema->code_groups, group.c_str (), "distance", distance);
}

void
varnel_osc_schema_scope_set_frequency (VarnelOscSchema *schema, const gchar *scope_key, VarnelFrequencyType frequency)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, NULL, false);
  if (!group.empty ())
    g_key_file_set_integer (schema->code_groups, group.c_str (), "frequency", frequency);
}

void
varnel_osc_schema_scope_set_sound_velocity (VarnelOscSchema *schema, const gchar *scope_key, gdouble velocity)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, NULL, false);
  if (!group.empty ())
    g_key_file_set_double (schema->code_groups, group.c_str (), "sound_velocity", velocity);
}

void
varnel_osc_schema_channel_set_source (VarnelOscSchema *schema, const gchar *scope_key, const gchar *channel_key,
                                      NauvixSourceType source)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, channel_key, true);
  // Stored as the id, since build_keys translates "source" from text. A type without an id leaves
  // the stored value unchanged.
  const gchar *id = nauvix_source_get_id_by_type (source);
  if (!group.empty () && id != NULL)
    g_key_file_set_string (schema->code_groups, group.c_str (), "source", id);
}

void
varnel_osc_schema_channel_set_channel (VarnelOscSchema *schema, const gchar *scope_key, const gchar *channel_key,
                                       guint channel)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, channel_key, true);
  if (!group.empty ())
    g_key_file_set_uint64 (schema->code_groups, group.c_str (), "channel", channel);
}

void
varnel_osc_schema_channel_set_noise (VarnelOscSchema *schema, const gchar *scope_key, const gchar *channel_key,
                                     gboolean noise)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, channel_key, true);
  if (!group.empty ())
    g_key_file_set_boolean (schema->code_groups, group.c_str (), "noise", noise);
}

void
varnel_osc_schema_channel_set_convolve (VarnelOscSchema *schema, const gchar *scope_key, const gchar *channel_key,
                                        gboolean convolve)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, channel_key, true);
  if (!group.empty ())
    g_key_file_set_boolean (schema->code_groups, group.c_str (), "convolve", convolve);
}

// Stores the inputs of a channel as references to one or two other channels. A pair with a NULL
// half is skipped, and whatever was stored for it before stays.
void
varnel_osc_schema_channel_set_channel_source (VarnelOscSchema *schema, const gchar *scope_key, const gchar *channel_key,
                                              const gchar *first_scope_key, const gchar *first_channel_key,
                                              const gchar *second_scope_key, const gchar *second_channel_key)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, channel_key, true);
  if (group.empty ())
    return;
  if (first_scope_key != NULL && first_channel_key != NULL)
    {
      // "s1" and "c1" give "s1/c1", the form in which build_channel registers a source. The
      // channel meant must be built first, either from the file or from an earlier group in bind;
      // otherwise the key is left out.
      g_autofree gchar *v = g_strconcat (first_scope_key, "/", first_channel_key, NULL);
      g_key_file_set_string (schema->code_groups, group.c_str (), "source_id", v);
    }
  if (second_scope_key != NULL && second_channel_key != NULL)
    {
      g_autofree gchar *v = g_strconcat (second_scope_key, "/", second_channel_key, NULL);
      g_key_file_set_string (schema->code_groups, group.c_str (), "source_id2", v);
    }
}

// Two colours go to the parts "re" and "im", one colour goes to "view". The caller has to choose
// the form that fits the channel's template, as values for a node the template lacks are not used.
void
varnel_osc_schema_channel_set_color (VarnelOscSchema *schema, const gchar *scope_key, const gchar *channel_key,
                                     const gchar *color, const gchar *color2)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  if (color == NULL)
    return;
  if (color2 != NULL)
    {
      std::string re = code_group (schema, scope_key, channel_key, true, "re");
      std::string im = code_group (schema, scope_key, channel_key, true, "im");
      // Both groups are made from the same keys, so testing one is enough: im is empty exactly
      // when re is.
      if (!re.empty ())
        {
          g_key_file_set_string (schema->code_groups, re.c_str (), "color", color);
          g_key_file_set_string (schema->code_groups, im.c_str (), "color", color2);
        }
    }
  else
    {
      std::string view = code_group (schema, scope_key, channel_key, true, "view");
      if (!view.empty ())
        g_key_file_set_string (schema->code_groups, view.c_str (), "color", color);
    }
}

// A complex channel stores show for "re" and show2 for "im"; otherwise show goes to "view" and
// show2 is ignored.
void
varnel_osc_schema_channel_set_show (VarnelOscSchema *schema, const gchar *scope_key, const gchar *channel_key,
                                    gboolean complex, gboolean show, gboolean show2)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string first = code_group (schema, scope_key, channel_key, true, complex ? "re" : "view");
  if (first.empty ())
    return;
  g_key_file_set_boolean (schema->code_groups, first.c_str (), "show", show);
  // This group cannot be empty, because the same keys were accepted above and nothing in between
  // changes bound.
  if (complex)
    g_key_file_set_boolean (schema->code_groups, code_group (schema, scope_key, channel_key, true, "im").c_str (),
                            "show", show2);
}

void
varnel_osc_schema_channel_set_draw_type (VarnelOscSchema *schema, const gchar *scope_key, const gchar *channel_key,
                                         gboolean complex, gint draw_type, gint draw_type2)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string first = code_group (schema, scope_key, channel_key, true, complex ? "re" : "view");
  if (first.empty ())
    return;
  // Stored as a number; the values of the "draw_type" enum run from 1 to 6.
  g_key_file_set_integer (schema->code_groups, first.c_str (), "draw_type", draw_type);
  if (complex)
    g_key_file_set_integer (schema->code_groups, code_group (schema, scope_key, channel_key, true, "im").c_str (),
                            "draw_type", draw_type2);
}

void
varnel_osc_schema_channel_set_math (VarnelOscSchema *schema, const gchar *scope_key, const gchar *channel_key,
                                    guint flags)
{
  g_return_if_fail (VARNEL_IS_OSC_SCHEMA (schema));
  std::string group = code_group (schema, scope_key, channel_key, true, "math");
  if (group.empty ())
    return;
  // The position in this table is the bit number in flags. Flags of 5 (binary 00101) set "avr" and
  // "avd" to true and the other three to false, so a call replaces all five; bits above the fifth
  // are ignored. Reordering the table would change what callers' flags mean.
  static const char *const keys[] = { "avr", "avs", "avd", "min", "max" };
  for (guint i = 0; i < G_N_ELEMENTS (keys); i++)
    g_key_file_set_boolean (schema->code_groups, group.c_str (), keys[i], (flags >> i) & 1);
}

// Builds everything stored by the add and set functions. It works once: a second call returns
// FALSE. TRUE means that the groups were processed, not that each was accepted.
gboolean
varnel_osc_schema_bind (VarnelOscSchema *schema)
{
  CHECK_SCHEMA (schema, FALSE);
  if (schema->bound)
    return FALSE;
  gsize n = 0;
  // GKeyFile lists the groups in the order in which they were first set, so the order of the calls
  // decides the order of the nodes and which source ids can be resolved.
  gchar **groups = g_key_file_get_groups (schema->code_groups, &n);
  for (gsize i = 0; i < n; i++)
    {
      gchar **parts = g_strsplit (groups[i], "/", -1);
      guint count = g_strv_length (parts);
      // The number of parts tells the kind of group: "s1" is a scope, "s1/c1" a channel and
      // "s1/c1/view" a channel part. Parts are passed over because build_channel reads them along
      // with their channel, so a part whose channel has no group of its own is not built.
      if (count == 1)
        build_scope (schema, parts[0], NULL, schema->code_groups);
      else if (count != 3)
        {
          // Gives build_channel the name of the scope for the source label; the scope itself may
          // have been built earlier or not at all. A refused group does not stop the ones after
          // it, unlike in the schema file.
          Values scope_values{ NULL, schema->code_groups, parts[0], true };
          build_channel (schema, parts[0], parts[1], NULL, schema->code_groups, scope_values);
        }
      g_strfreev (parts);
    }
  g_strfreev (groups);
  schema->bound = TRUE;
  return TRUE;
}

// Called before bind, this gives the schema without the scopes and channels stored from code. The
// caller receives a reference to release, as varnel_osc_schema_get_data does below.
NauvixDataSchema *
varnel_osc_schema_get_data_schema (VarnelOscSchema *schema)
{
  CHECK_SCHEMA (schema, NULL);
  return nauvix_data_schema_builder_get_schema (schema->builder);
}

/* -- the schema as XML ----------------------------------------------------- */

static bool
key_is_written (const char *name)
{
  // Names left out of the XML wherever they occur, whatever their type. A key of another name is
  // written if write_keys has a case for its type.
  static const char *const skipped[] = { "info",   "ymeasure",          "show",      "draw_type", "distance",
                                         "frequency", "heterodyne_change", "file_name", "avr",       "avs",
                                         "avd",    "min",               "max" };
  for (const char *s : skipped)
    if (strcmp (name, s) == 0)
      return false;
  return true;
}

/* Writes the keys of a node as attributes. */
static void
write_keys (xmlTextWriter *w, NauvixDataSchema *ds, const NauvixDataSchemaNode *node)
{
  // The counterpart of build_keys: it turns the default values of the built keys back into the
  // text that build_keys reads. A continue inside the switch skips the key, while a break goes on
  // to write the attribute.
  for (GList *l = node->keys; l != NULL; l = l->next)
    {
      const NauvixDataSchemaKey *key = static_cast<const NauvixDataSchemaKey *> (l->data);
      const char *name = key_basename (key->id);
      if (!key_is_written (name))
        continue;
      std::string text;
      switch (key->type)
        {
        case NAUVIX_DATA_SCHEMA_KEY_BOOLEAN:
          {
            gboolean v = FALSE;
            nauvix_data_schema_key_get_boolean (ds, key->id, &v);
            text = v ? "true" : "false";
            break;
          }
        case NAUVIX_DATA_SCHEMA_KEY_INTEGER:
          {
            gint64 v = 0;
            nauvix_data_schema_key_get_integer (ds, key->id, NULL, NULL, &v, NULL);
            g_autofree gchar *s = g_strdup_printf ("%" G_GINT64_FORMAT, v);
            text = s;
            break;
          }
        case NAUVIX_DATA_SCHEMA_KEY_STRING:
          {
            const gchar *v = nauvix_data_schema_key_get_string (ds, key->id);
            // A string without a value gets no attribute, so that it does not come back as an
            // empty text.
            if (v == NULL)
              continue;
            text = v;
            break;
          }
        case NAUVIX_DATA_SCHEMA_KEY_ENUM:
          {
            gint64 v = 0;
            nauvix_data_schema_key_get_enum (ds, key->id, &v);
            const gchar *id = NULL;
            if (strcmp (name, "source") == 0)
              id = nauvix_source_get_id_by_type ((NauvixSourceType) v);
            else if (strcmp (name, "type") == 0)
              id = varnel_scope_get_id_by_type ((gint) v);
            else if (strcmp (name, "operation") == 0)
              id = varnel_operation_get_id_by_type ((gint) v);
            else if (strcmp (name, "source_id") == 0 || strcmp (name, "source_id2") == 0)
              {
                // Turns the number back into an id such as "s1/c1". A number that no channel owns
                // has no enum value, and the attribute is then omitted.
                const NauvixDataSchemaEnumValue *ev = nauvix_data_schema_enum_find_by_value (ds, "source_id", v);
                id = ev != NULL ? ev->id : NULL;
              }
            else
              {
                // The text is copied before s is released at the end of this block; the break then
                // leaves the switch and skips the id check below.
                g_autofree gchar *s = g_strdup_printf ("%" G_GINT64_FORMAT, v);
                text = s;
                break;
              }
            if (id == NULL)
              continue;
            text = id;
            break;
          }
        default:
          continue;
        }
      xmlTextWriterWriteAttribute (w, (const xmlChar *) name, (const xmlChar *) text.c_str ());
    }
}

static void
write_id_name (xmlTextWriter *w, const NauvixDataSchemaNode *node)
{
  // The id is the last part of the path, as build_scope and build_channel expect it: "/s1/c1"
  // gives "c1".
  xmlTextWriterWriteAttribute (w, (const xmlChar *) "id", (const xmlChar *) key_basename (node->path));
  if (node->name != NULL)
    xmlTextWriterWriteAttribute (w, (const xmlChar *) "name", (const xmlChar *) node->name);
}

// Writes the built schema as an XML text that mirrors the layout of the schema file. The caller
// frees the result with g_free. NULL is returned when the builder gives no schema.
gchar *
varnel_osc_schema_get_data (VarnelOscSchema *schema)
{
  CHECK_SCHEMA (schema, NULL);
  NauvixDataSchema *ds = nauvix_data_schema_builder_get_schema (schema->builder);
  if (ds == NULL)
    return NULL;
  /* The raw (untranslated) node names are those of the built nodes. */
  NauvixDataSchemaNode *root = nauvix_data_schema_list_nodes (ds);
  xmlBuffer *buffer = xmlBufferCreate ();
  xmlTextWriter *w = xmlNewTextWriterMemory (buffer, 0);
  xmlTextWriterSetIndent (w, 1);
  xmlTextWriterStartDocument (w, NULL, "UTF-8", NULL);
  xmlTextWriterStartElement (w, (const xmlChar *) "schema");
  for (GList *s = root != NULL ? root->nodes : NULL; s != NULL; s = s->next)
    {
      const NauvixDataSchemaNode *scope = static_cast<const NauvixDataSchemaNode *> (s->data);
      // This node carries the schema's own id and version from build_base and is not a scope.
      if (strcmp (scope->path, "/schema") == 0)
        continue;
      xmlTextWriterStartElement (w, (const xmlChar *) "scope");
      write_id_name (w, scope);
      write_keys (w, ds, scope);
      for (GList *c = scope->nodes; c != NULL; c = c->next)
        {
          const NauvixDataSchemaNode *channel = static_cast<const NauvixDataSchemaNode *> (c->data);
          xmlTextWriterStartElement (w, (const xmlChar *) "channel");
          write_id_name (w, channel);
          write_keys (w, ds, channel);
          /* Attributes first: the view and math keys, then the parts. */
          for (GList *p = channel->nodes; p != NULL; p = p->next)
            {
              const NauvixDataSchemaNode *sub = static_cast<const NauvixDataSchemaNode *> (p->data);
              const char *sub_name = key_basename (sub->path);
              // These child nodes get no element of their own; their keys become attributes of the
              // channel, where build_channel looks for them.
              if (strcmp (sub_name, "re") != 0 && strcmp (sub_name, "im") != 0)
                write_keys (w, ds, sub);
            }
          for (GList *p = channel->nodes; p != NULL; p = p->next)
            {
              const NauvixDataSchemaNode *sub = static_cast<const NauvixDataSchemaNode *> (p->data);
              const char *sub_name = key_basename (sub->path);
              if (strcmp (sub_name, "re") != 0 && strcmp (sub_name, "im") != 0)
                continue;
              // The element is named after the part itself, "re" or "im", which is the name
              // build_channel searches for among the channel's children.
              xmlTextWriterStartElement (w, (const xmlChar *) sub_name);
              if (sub->name != NULL)
                xmlTextWriterWriteAttribute (w, (const xmlChar *) "name", (const xmlChar *) sub->name);
              write_keys (w, ds, sub);
              xmlTextWriterEndElement (w);
            }
          xmlTextWriterEndElement (w);
        }
      xmlTextWriterEndElement (w);
    }
  xmlTextWriterEndElement (w);
  xmlTextWriterEndDocument (w);
  // The writer goes first, since it writes into buffer and may hold output that has not reached it
  // yet; the text is complete after this call.
  xmlFreeTextWriter (w);
  // Copied because the content belongs to the buffer, which is freed next, and so that the caller
  // gets memory from GLib.
  gchar *text = g_strdup ((const gchar *) xmlBufferContent (buffer));
  xmlBufferFree (buffer);
  if (root != NULL)
    nauvix_data_schema_node_free (root);
  // Released last, after the node list and every key lookup that used the schema.
  g_object_unref (ds);
  return text;
}
