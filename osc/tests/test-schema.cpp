/* The oscilloscope schema: base enumerations, templates, schema and
 * parameter files, calls in code, the XML it writes. */
#include "schema-test-support.h"

#include <nauvix-config.h>

#include "log-capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using db_test::TempDir;
using schema_test::build;
using schema_test::schema_xml;
using testing_support::LogCapture;

namespace {

// Reads the default of an enumeration key. A failed read is reported with its path and the test
// goes on, so one missing key does not hide the checks after it.
gint64
enum_default (NauvixDataSchema *ds, const char *path)
{
  // Starts at -1 because 0 is a real value in these tests (the first "source_id" entry, for
  // instance) and would pass for a successful read.
  gint64 v = -1;
  EXPECT_TRUE (nauvix_data_schema_key_get_enum (ds, path, &v)) << path;
  return v;
}

// The FALSE it starts from does not hide a missing key from callers that expect FALSE: the check
// on the read itself fails first and names the path.
gboolean
bool_default (NauvixDataSchema *ds, const char *path)
{
  gboolean v = FALSE;
  EXPECT_TRUE (nauvix_data_schema_key_get_boolean (ds, path, &v)) << path;
  return v;
}

gdouble
double_default (NauvixDataSchema *ds, const char *path)
{
  // NAN compares unequal to every number, itself included, so an unwritten result cannot match an
  // expected default.
  gdouble v = NAN;
  EXPECT_TRUE (nauvix_data_schema_key_get_double (ds, path, NULL, NULL, &v, NULL)) << path;
  return v;
}

// Lists the paths of a node's direct children in the order the schema holds them, which lets the
// callers check order as well as presence. The default path gives the top-level nodes, "/schema"
// among them.
std::vector<std::string>
child_paths (NauvixDataSchema *ds, const char *path = "/")
{
  std::vector<std::string> out;
  NauvixDataSchemaNode *root = nauvix_data_schema_list_nodes (ds);
  const NauvixDataSchemaNode *node = root;
  // Looks one level below the root and no deeper: "/control_scope" is found, a channel path is
  // not. When nothing matches, node stays at the root and the result is the root's children.
  if (strcmp (path, "/") != 0)
    for (GList *l = root->nodes; l != NULL; l = l->next)
      if (strcmp (static_cast<NauvixDataSchemaNode *> (l->data)->path, path) == 0)
        node = static_cast<NauvixDataSchemaNode *> (l->data);
  for (GList *l = node->nodes; l != NULL; l = l->next)
    out.push_back (static_cast<NauvixDataSchemaNode *> (l->data)->path);
  // Frees the whole tree, node included. The paths were copied into strings before this, so the
  // result does not point into it.
  nauvix_data_schema_node_free (root);
  return out;
}

// A schema without file or calls is still bound before it is read, and then has "/schema" as its
// one top-level node.
TEST (Schema, EmptyHoldsTheEnumerationsAndTheIdentification)
{
  VarnelOscSchema *schema = varnel_osc_schema_new ();
  ASSERT_TRUE (varnel_osc_schema_bind (schema));
  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
  // The data schema is a reference of its own: it stays usable after the schema object is released
  // and needs its own unref at the end of the test.
  g_object_unref (schema);

  EXPECT_STREQ (nauvix_data_schema_get_id (ds), "oscilloscope");
  EXPECT_STREQ (nauvix_data_schema_get_gettext_domain (ds), "varnelosc");
  EXPECT_EQ (child_paths (ds), std::vector<std::string>{ "/schema" });
  gint64 id = 0, version = 0;
  ASSERT_TRUE (nauvix_data_schema_key_get_integer (ds, "/schema/id", NULL, NULL, &id, NULL));
  ASSERT_TRUE (nauvix_data_schema_key_get_integer (ds, "/schema/version", NULL, NULL, &version, NULL));
  EXPECT_EQ (id, G_GINT64_CONSTANT (1374641138494383487));
  EXPECT_EQ (version, 20180100);
  EXPECT_EQ (nauvix_data_schema_key_get_access (ds, "/schema/id"), NAUVIX_DATA_SCHEMA_ACCESS_HIDDEN);
  EXPECT_EQ (nauvix_data_schema_key_get_access (ds, "/schema/version"), NAUVIX_DATA_SCHEMA_ACCESS_HIDDEN);

  // Sample values of the base enumerations. Each row is looked up by enumeration and number; name
  // is also the expected description. The expected texts for the sources mostly come from the
  // library's own lookup functions, so the rows follow its wording.
  const struct
  {
    const char *enum_id;
    gint64      value;
    const char *id;
    const char *name;
  } values[] = {
    { "draw_type", 1, "lined", "Lined" },       { "draw_type", 6, "crossed_line", "Crossed_Line" },
    { "distance", 4, "point", "point" },        { "frequency", 1, "kHz", "kHz" },
    { "ymeasure", 3, "dBV", "dBV" },            { "type", 2, "log", "Log" },
    { "operation", 4, "phase", "Phase" },       { "source", 1, "log", nauvix_source_get_name_by_type (NAUVIX_SOURCE_LOG) },
    { "source", 31, nauvix_source_get_id_by_type (NAUVIX_SOURCE_SENSOR), nauvix_source_get_name_by_type (NAUVIX_SOURCE_SENSOR) },
  };
  for (const auto &v : values)
    {
      const NauvixDataSchemaEnumValue *ev = nauvix_data_schema_enum_find_by_value (ds, v.enum_id, v.value);
      ASSERT_NE (ev, nullptr) << v.enum_id << " " << v.value;
      EXPECT_STREQ (ev->id, v.id);
      EXPECT_STREQ (ev->name, v.name);
      EXPECT_STREQ (ev->description, v.name);
    }
  // The count agrees with the sensor row above, whose value is 31; a source added to the
  // enumeration changes this number.
  EXPECT_EQ (g_list_length (nauvix_data_schema_enum_get (ds, "source")), 31u);
  EXPECT_EQ (g_list_length (nauvix_data_schema_enum_get (ds, "ymeasure")), 4u);
  // The "source_id" enumeration takes its values from channels. With no channel it is absent
  // altogether, not an empty list with a key to it.
  EXPECT_EQ (nauvix_data_schema_enum_get (ds, "source_id"), nullptr);
  g_object_unref (ds);
}

/* Every template, its defaults, access and ranges. */
TEST (Schema, TemplateKeysPerType)
{
  TempDir dir;
  // One channel of each process, so that every template named here is instantiated. The binary and
  // spectrum channels refer to channels declared before them, because a reference that cannot be
  // resolved would leave out the very key being checked.
  NauvixDataSchema *ds = build (dir, schema_xml (R"(
  <scope id="a" name="A">
    <channel id="re" process="real"/> <channel id="am" process="amplitude"/>
    <channel id="tv" process="tvg"/> <channel id="co" process="complex"/>
    <channel id="si" process="signal"/> <channel id="bi" process="binary" source_id="a/co" source_id2="a/re"/>
    <channel id="de" process="depth"/> <channel id="lo" process="log"/> <channel id="im" process="import"/>
  </scope>
  <scope id="s" type="spectrum"><channel id="sp" process="spectrum" source_id="a/co"/></scope>
  <scope id="l" type="log"/>
)"));
  ASSERT_NE (ds, nullptr);
  // Expected type and access of a key, the access as a plain number. In these rows 5 belongs to
  // the scope type, 1 to what the process fixes (the process itself, the operation, the source of
  // depth and log channels), and 3 to the rest.
  const struct
  {
    const char             *path;
    NauvixDataSchemaKeyType type;
    guint                   access;
  } keys[] = {
    { "/a/type", NAUVIX_DATA_SCHEMA_KEY_ENUM, 5 },          { "/a/info", NAUVIX_DATA_SCHEMA_KEY_BOOLEAN, 3 },
    { "/a/distance", NAUVIX_DATA_SCHEMA_KEY_ENUM, 3 },      { "/a/ymeasure", NAUVIX_DATA_SCHEMA_KEY_ENUM, 3 },
    { "/a/sound_velocity", NAUVIX_DATA_SCHEMA_KEY_DOUBLE, 3 },
    { "/s/frequency", NAUVIX_DATA_SCHEMA_KEY_ENUM, 3 },     { "/l/type", NAUVIX_DATA_SCHEMA_KEY_ENUM, 5 },
    { "/a/re/process", NAUVIX_DATA_SCHEMA_KEY_STRING, 1 },  { "/a/re/source", NAUVIX_DATA_SCHEMA_KEY_ENUM, 3 },
    { "/a/re/channel", NAUVIX_DATA_SCHEMA_KEY_INTEGER, 3 }, { "/a/re/noise", NAUVIX_DATA_SCHEMA_KEY_BOOLEAN, 3 },
    { "/a/re/view/color", NAUVIX_DATA_SCHEMA_KEY_STRING, 3 }, { "/a/re/math/max", NAUVIX_DATA_SCHEMA_KEY_BOOLEAN, 3 },
    { "/a/am/convolve", NAUVIX_DATA_SCHEMA_KEY_BOOLEAN, 3 }, { "/a/co/im/value_scale", NAUVIX_DATA_SCHEMA_KEY_DOUBLE, 3 },
    { "/a/si/re/draw_type", NAUVIX_DATA_SCHEMA_KEY_ENUM, 3 }, { "/a/bi/operation", NAUVIX_DATA_SCHEMA_KEY_ENUM, 1 },
    { "/a/bi/source_id", NAUVIX_DATA_SCHEMA_KEY_ENUM, 3 },  { "/a/bi/source_id2", NAUVIX_DATA_SCHEMA_KEY_ENUM, 3 },
    { "/a/de/source", NAUVIX_DATA_SCHEMA_KEY_ENUM, 1 },     { "/a/de/view/show", NAUVIX_DATA_SCHEMA_KEY_BOOLEAN, 3 },
    { "/a/lo/source", NAUVIX_DATA_SCHEMA_KEY_ENUM, 1 },     { "/a/im/file_name", NAUVIX_DATA_SCHEMA_KEY_ENUM, 3 },
    { "/s/sp/heterodyne", NAUVIX_DATA_SCHEMA_KEY_DOUBLE, 3 }, { "/s/sp/heterodyne_change", NAUVIX_DATA_SCHEMA_KEY_BOOLEAN, 3 },
  };
  for (const auto &k : keys)
    {
      EXPECT_EQ (nauvix_data_schema_key_get_value_type (ds, k.path), k.type) << k.path;
      EXPECT_EQ ((guint) nauvix_data_schema_key_get_access (ds, k.path), k.access) << k.path;
    }
  // Keys that a neighbouring template has but these must not. A complex channel, for example, has
  // its show switches under "re" and "im" and none under a "view" of its own.
  for (const char *absent : { "/a/de/view/draw_type", "/a/lo/view/color", "/a/tv/convolve", "/a/si/convolve",
                              "/a/co/view/show", "/l/info", "/s/sound_velocity" })
    EXPECT_FALSE (nauvix_data_schema_has_key (ds, absent)) << absent;

  // No attribute of the file sets the values from here to the show switch, apart from the type of
  // scope "s", so the numbers are the templates' own defaults.
  EXPECT_EQ (double_default (ds, "/a/sound_velocity"), 1500.0);
  EXPECT_EQ (enum_default (ds, "/a/re/source"), 1);
  EXPECT_EQ (enum_default (ds, "/a/bi/operation"), 1);
  EXPECT_EQ (enum_default (ds, "/a/co/re/draw_type"), 1);
  EXPECT_EQ (enum_default (ds, "/s/type"), VARNEL_SCOPE_SPECTRUM);
  EXPECT_TRUE (bool_default (ds, "/a/re/math/avd"));
  EXPECT_TRUE (bool_default (ds, "/a/de/view/show"));
  EXPECT_STREQ (nauvix_data_schema_key_get_string (ds, "/a/si/process"), "signal");
  EXPECT_EQ (nauvix_data_schema_key_get_view (ds, "/a/re/view/color"), NAUVIX_DATA_SCHEMA_VIEW_RGBA);
  // Both range reads below share these variables. The reads are asserted, so a failed second one
  // ends the test before the first one's numbers could be compared again.
  gdouble lo, hi, step;
  ASSERT_TRUE (nauvix_data_schema_key_get_double (ds, "/a/re/view/value_shift", &lo, &hi, NULL, &step));
  EXPECT_EQ (lo, -10000.0);
  EXPECT_EQ (hi, 10000.0);
  EXPECT_EQ (step, 0.01);
  ASSERT_TRUE (nauvix_data_schema_key_get_double (ds, "/s/sp/heterodyne", &lo, &hi, NULL, &step));
  EXPECT_EQ (lo, 0.0);
  EXPECT_EQ (hi, 1000000.0);
  EXPECT_EQ (step, 1.0);
  EXPECT_STREQ (nauvix_data_schema_node_get_name (ds, "/a/co/re"), "View Re");
  EXPECT_STREQ (nauvix_data_schema_node_get_name (ds, "/a/re/math"), "Mathematical");
  // The description tells the kind of node and does not follow the name: scope "a" is named "A"
  // but described as "Scope".
  EXPECT_STREQ (nauvix_data_schema_node_get_description (ds, "/a"), "Scope");
  EXPECT_STREQ (nauvix_data_schema_node_get_description (ds, "/a/re"), "Channel");
  g_object_unref (ds);
}

/* Values of a file: exact "true" only, ids, decimal values, key-file
 * overrides, non-finite and out-of-range doubles. */
TEST (Schema, ValuesOfTheFileAndTheKeyFile)
{
  TempDir dir;
  // The second text is the key file. Its groups are node paths without the leading slash, so
  // [a/c/im] addresses "/a/c/im", and its keys are the plain key names.
  NauvixDataSchema *ds = build (dir, schema_xml (R"(
  <scope id="a" name="A" distance="3" sound_velocity="1450.5" info="true">
    <channel id="t" process="real" noise="TRUE" source="echosounder" channel="2"/>
    <channel id="o" process="amplitude" noise="1" convolve="true" value_scale="nan" value_shift="1e9" avr="false"/>
    <channel id="c" process="complex"><re color="red" show="false"/><im draw_type="4"/></channel>
    <channel id="k" process="real" noise="true" time_shift="-inf"/>
  </scope>
)"),
                                R"([a]
distance=4
[a/k]
noise=false
channel=7
[a/c/im]
color=#00ff00
)");
  ASSERT_NE (ds, nullptr);
  EXPECT_TRUE (bool_default (ds, "/a/info"));
  // The XML gives 3 and the key file 4: the key file wins.
  EXPECT_EQ (enum_default (ds, "/a/distance"), 4);
  EXPECT_EQ (double_default (ds, "/a/sound_velocity"), 1450.5);
  EXPECT_FALSE (bool_default (ds, "/a/t/noise"));   /* "TRUE" */
  EXPECT_FALSE (bool_default (ds, "/a/o/noise"));   /* "1" */
  EXPECT_TRUE (bool_default (ds, "/a/o/convolve"));
  EXPECT_FALSE (bool_default (ds, "/a/o/math/avr"));
  EXPECT_TRUE (bool_default (ds, "/a/o/math/avs"));
  // The file names the source by its text id, and the default comes out as the number of that
  // enumeration value.
  EXPECT_EQ (enum_default (ds, "/a/t/source"), NAUVIX_SOURCE_ECHOSOUNDER);
  gint64 channel = 0;
  nauvix_data_schema_key_get_integer (ds, "/a/t/channel", NULL, NULL, &channel, NULL);
  EXPECT_EQ (channel, 2);
  // The variable still holds 2 from the channel before, so a read that wrote nothing would not
  // pass for the expected 7. The XML gives this channel no number; 7 comes from the key file
  // alone.
  nauvix_data_schema_key_get_integer (ds, "/a/k/channel", NULL, NULL, &channel, NULL);
  EXPECT_EQ (channel, 7);
  // The key file can also switch off what the XML switched on: noise is "true" there and false
  // here.
  EXPECT_FALSE (bool_default (ds, "/a/k/noise"));
  EXPECT_EQ (double_default (ds, "/a/o/view/value_scale"), 1.0);    /* nan: the default */
  EXPECT_EQ (double_default (ds, "/a/o/view/value_shift"), 10000.0); /* clamped */
  // Minus infinity falls back to the default like nan. It is not clamped to the low end of the
  // range, as a finite value outside it would be.
  EXPECT_EQ (double_default (ds, "/a/k/view/time_shift"), 0.0);
  EXPECT_STREQ (nauvix_data_schema_key_get_string (ds, "/a/c/re/color"), "red");
  EXPECT_STREQ (nauvix_data_schema_key_get_string (ds, "/a/c/im/color"), "#00ff00");
  EXPECT_FALSE (bool_default (ds, "/a/c/re/show"));
  // The show="false" of "re" stays with "re"; its sibling keeps the default.
  EXPECT_TRUE (bool_default (ds, "/a/c/im/show"));
  EXPECT_EQ (enum_default (ds, "/a/c/im/draw_type"), 4);
  g_object_unref (ds);
}

// Channels without a colour of their own get one from a fixed palette, each taking the entry after
// the one before.
TEST (Schema, OpenColoursTakeThePaletteInTurn)
{
  static const char *const palette[] = { "firebrick", "olivedrab", "deepskyblue", "darkorange", "plum",
                                         "lime",      "cyan",      "goldenrod",   "purple" };
  TempDir dir;
  std::string channels;
  // Ten channels for nine colours, so the sequence has to wrap at least once wherever it starts.
  for (int i = 0; i < 10; i++)
    channels += "<channel id=\"c" + std::to_string (i) + "\" process=\"real\"/>";
  NauvixDataSchema *ds = build (dir, schema_xml ("<scope id=\"a\">" + channels + "</scope>"));
  std::vector<std::string> colours;
  for (int i = 0; i < 10; i++)
    colours.push_back (nauvix_data_schema_key_get_string (ds, ("/a/c" + std::to_string (i) + "/view/color").c_str ()));
  /* The index is the process's: find where this schema started. */
  int start = -1;
  // The palette names are all different, so the first channel's colour fixes one start position.
  // If start is 7, the channels get goldenrod, purple, then firebrick, since (7 + 2) % 9 is 0.
  for (int i = 0; i < 9; i++)
    if (colours[0] == palette[i])
      start = i;
  // Has to stop the test: with start still -1 the loop below would index in front of the palette.
  ASSERT_GE (start, 0);
  for (int i = 0; i < 10; i++)
    EXPECT_EQ (colours[i], palette[(start + i) % 9]) << i;
  EXPECT_EQ (colours[9], colours[0]);
  g_object_unref (ds);
}

/* "source_id" values: one per channel that can be a source, named after the
 * channel and its scope; references only backwards (or to itself). */
TEST (Schema, SourceIdValuesAndReferences)
{
  TempDir dir;
  // The order of the channels is the subject here: "later" stands last so that "fw" refers
  // forwards to it, while "self" refers to itself and to a channel that does not exist.
  NauvixDataSchema *ds = build (dir, schema_xml (R"(
  <scope id="a" name="Scope A">
    <channel id="c" name="Complex" process="complex"/>
    <channel id="sp" process="spectrum" source_id="a/c"/>
    <channel id="fw" process="binary" source_id="a/later" source_id2="a/c"/>
    <channel id="self" process="binary" source_id="a/self" source_id2="a/nothing"/>
    <channel id="d" process="depth"/> <channel id="l" process="log"/>
    <channel id="later" name="Later" process="amplitude"/>
  </scope>
)"));
  ASSERT_NE (ds, nullptr);
  GList *values = nauvix_data_schema_enum_get (ds, "source_id");
  std::vector<std::string> ids;
  for (GList *l = values; l != NULL; l = l->next)
    ids.push_back (static_cast<NauvixDataSchemaEnumValue *> (l->data)->id);
  // The spectrum, depth and log channels give no value. The others are numbered in file order: a/c
  // is 0, a/fw 1, a/self 2 and a/later 3.
  EXPECT_EQ (ids, (std::vector<std::string>{ "a/c", "a/fw", "a/self", "a/later" }));
  const NauvixDataSchemaEnumValue *c = nauvix_data_schema_enum_find_by_id (ds, "source_id", "a/c");
  ASSERT_NE (c, nullptr);
  EXPECT_EQ (c->value, 0);
  EXPECT_STREQ (c->name, "Complex (Scope A)");
  EXPECT_STREQ (c->description, "a/c");
  EXPECT_EQ (enum_default (ds, "/a/sp/source_id"), 0);
  // "a/later" is a value of the finished enumeration, but it was not there yet when "fw" was read.
  // The unresolved reference leaves its key out and does not touch the second one, which finds
  // a/c.
  EXPECT_FALSE (nauvix_data_schema_has_key (ds, "/a/fw/source_id"));
  EXPECT_EQ (enum_default (ds, "/a/fw/source_id2"), 0);
  // A channel is entered among the values before its own references are resolved, so it finds
  // itself, at number 2.
  EXPECT_EQ (enum_default (ds, "/a/self/source_id"), 2);
  // An id that no channel has is treated like a forward reference: the key is missing instead of
  // holding some default.
  EXPECT_FALSE (nauvix_data_schema_has_key (ds, "/a/self/source_id2"));
  g_object_unref (ds);
}

/* The warnings and what is kept when the reading stops. */
TEST (Schema, FileFailures)
{
  // Each case is a file, an optional key file, the one warning expected and the scopes that
  // remain. Reading stops at the first failure and keeps what was built before: with the unknown
  // type "wide", "/a" and the node "/b" stay, but "/c" is never reached. A null warning marks the
  // case whose message contains the path of the temporary directory and has to be matched by its
  // beginning.
  const struct
  {
    const char *xml;
    const char *params;
    const char *warning;
    std::vector<std::string> scopes;
  } cases[] = {
    { "not xml", nullptr, "VarnelOscSchema: Error parsing file\n", {} },
    { "<schema><scope name=\"x\"/><scope id=\"b\"/></schema>", nullptr,
      "VarnelOscSchema: not find scope key \"id\" in 'scope' node", {} },
    { "<schema><scope id=\"a\"/><scope id=\"b\" type=\"wide\"/><scope id=\"c\"/></schema>", nullptr,
      "VarnelOscSchema: missing scope-wide in osc-schema.xml", { "/a", "/b" } },
    { "<schema><scope id=\"a\"><channel process=\"real\"/></scope><scope id=\"b\"/></schema>", nullptr,
      "VarnelOscSchema: not find channel key \"id\" in 'channel' node", { "/a" } },
    { "<schema><scope id=\"a\"><channel id=\"c\"/></scope></schema>", nullptr,
      "VarnelOscSchema: missing channel- in osc-schema.xml", { "/a" } },
    { "<schema><scope id=\"a\"/><scope id=\"a\"/></schema>", nullptr, "VarnelOscSchema: scope key \"a\" refused.",
      { "/a" } },
    { "<schema><scope id=\"a\"><channel id=\"x/y\" process=\"real\"/></scope></schema>", nullptr,
      "VarnelOscSchema: channel key \"x/y\" refused.", { "/a" } },
    { "<schema><scope id=\"\"/></schema>", nullptr, "VarnelOscSchema: scope key \"\" refused.", {} },
    { "<schema><scope id=\"a\"/></schema>", "[a\nbroken", nullptr, {} },
  };
  for (const auto &c : cases)
    {
      TempDir dir;
      // Set up before the schema is built, since the warnings come while the file is being read. A
      // new capture for each case keeps the messages of earlier cases out.
      LogCapture log;
      NauvixDataSchema *ds = build (dir, c.xml, c.params);
      std::vector<std::string> scopes = child_paths (ds);
      // "/schema" does not come from the file, so it is taken out and the cases list just their
      // scopes.
      scopes.erase (std::remove (scopes.begin (), scopes.end (), "/schema"), scopes.end ());
      EXPECT_EQ (scopes, c.scopes) << c.xml;
      // Comparing the whole list also checks the number of messages: a second warning after the
      // first would fail the case.
      if (c.warning != nullptr)
        EXPECT_EQ (log.messages ("VarnelOsc"), std::vector<std::string>{ c.warning }) << c.xml;
      else
        {
          auto messages = log.messages ("VarnelOsc");
          // Asserted because messages[0] is read next.
          ASSERT_EQ (messages.size (), 1u);
          // A match of rfind at position 0 means the message starts with this text. What follows
          // the comma is the loader's own error text and is left open.
          EXPECT_EQ (messages[0].rfind ("VarnelOscSchema: can't load parameters file '" + dir.file ("params.ini") + "', ",
                                        0),
                     0u)
            << messages[0];
        }
      g_object_unref (ds);
    }

  /* A long key would not fit the paths of its keys. */
  TempDir dir;
  LogCapture log;
  // 110 characters, and without a slash, so that length is the one ground for refusing the key.
  std::string key (110, 'k');
  NauvixDataSchema *ds = build (dir, schema_xml ("<scope id=\"" + key + "\"/><scope id=\"b\"/>"));
  // The message carries the key in full, and it is the only one although another scope follows.
  EXPECT_EQ (log.messages ("VarnelOsc"), std::vector<std::string>{ "VarnelOscSchema: scope key \"" + key + "\" refused." });
  g_object_unref (ds);

  /* A parameter file that does not exist is no failure. */
  std::string xml = schema_test::write_file (dir, "s.xml", schema_xml ("<scope id=\"a\"/>"));
  // A fresh capture, so that the refusal logged just above does not count against the missing
  // parameter file.
  LogCapture quiet;
  VarnelOscSchema *schema = varnel_osc_schema_new_from_file (xml.c_str (), dir.file ("none.ini").c_str ());
  EXPECT_TRUE (quiet.messages ("VarnelOsc").empty ());
  // There was no bind call here: the nodes of the file are already in the data schema once the
  // constructor returns.
  ds = varnel_osc_schema_get_data_schema (schema);
  EXPECT_TRUE (nauvix_data_schema_has_node (ds, "/a"));
  g_object_unref (ds);
  g_object_unref (schema);
}

/* Calls in code: their nodes follow the file's in the order their groups
 * were first written; after bind nothing changes. */
TEST (Schema, CodeGroupsAndBind)
{
  TempDir dir;
  std::string xml = schema_test::write_file (dir, "s.xml", schema_xml ("<scope id=\"file\"/>"));
  VarnelOscSchema *schema = varnel_osc_schema_new_from_file (xml.c_str (), NULL);
  ASSERT_TRUE (varnel_osc_schema_add_scope (schema, VARNEL_SCOPE_ACOUSTIC, "gain_scope", "Gain View"));
  ASSERT_TRUE (varnel_osc_schema_add_channel (schema, VARNEL_PROCESS_COMPLEX, "gain_scope", "complex", "Complex"));
  // The set calls address a channel by the keys of its scope and itself, so they can follow the
  // add call in any number.
  varnel_osc_schema_channel_set_source (schema, "gain_scope", "complex", NAUVIX_SOURCE_PROFILER);
  varnel_osc_schema_channel_set_channel (schema, "gain_scope", "complex", 3);
  // A complex channel has two curves: the first colour goes to "re", the second to "im". The tvg
  // channel below has one and passes NULL for the second.
  varnel_osc_schema_channel_set_color (schema, "gain_scope", "complex", "cyan", "yellow");
  // The mask is the complete choice, not an addition to the defaults: avs, which is on by default,
  // reads back as off below because its flag is missing here.
  varnel_osc_schema_channel_set_math (schema, "gain_scope", "complex", VARNEL_MATH_AVR | VARNEL_MATH_MAX);
  varnel_osc_schema_channel_set_show (schema, "gain_scope", "complex", TRUE, FALSE, TRUE);
  ASSERT_TRUE (varnel_osc_schema_add_scope (schema, VARNEL_SCOPE_ACOUSTIC, "control_scope", "Control View"));
  varnel_osc_schema_scope_set_sound_velocity (schema, "control_scope", 1480.0);
  varnel_osc_schema_scope_set_distance (schema, "control_scope", VARNEL_DISTANCE_MS);
  ASSERT_TRUE (varnel_osc_schema_add_channel (schema, VARNEL_PROCESS_TVG, "control_scope", "tvg", "TVG"));
  varnel_osc_schema_channel_set_color (schema, "control_scope", "tvg", "red", NULL);
  varnel_osc_schema_channel_set_noise (schema, "control_scope", "tvg", TRUE);
  ASSERT_TRUE (varnel_osc_schema_add_channel (schema, VARNEL_PROCESS_BINARY, "control_scope", "sum", "Sum"));
  // The two sources may lie in different scopes, and each is named by a scope key and a channel
  // key.
  varnel_osc_schema_channel_set_channel_source (schema, "control_scope", "sum", "gain_scope", "complex",
                                                "control_scope", "tvg");
  /* A channel of set calls only has no process. */
  varnel_osc_schema_channel_set_noise (schema, "control_scope", "ghost", TRUE);

  // Begins after the set calls, so the message about "ghost" can be seen to come later, from bind,
  // when its group is turned into nodes. The two refusals before it come in the order of their
  // calls.
  LogCapture log;
  EXPECT_FALSE (varnel_osc_schema_add_channel (schema, (VarnelProcessType) 42, "control_scope", "x", "X"));
  EXPECT_FALSE (varnel_osc_schema_add_scope (schema, VARNEL_SCOPE_LOG, "a/b", "Refused"));
  // Bind reports success although "ghost" has no template: the missing process is a warning and
  // not a failure of the whole schema.
  ASSERT_TRUE (varnel_osc_schema_bind (schema));
  EXPECT_EQ (log.messages ("VarnelOsc"),
             (std::vector<std::string>{ "VarnelOscSchema: invalid required parameter \"process\".",
                                        "VarnelOscSchema: scope key \"a/b\" refused.",
                                        "VarnelOscSchema: missing channel- in osc-schema.xml" }));

  /* Closed: nothing is added or written any more. */
  EXPECT_FALSE (varnel_osc_schema_bind (schema));
  EXPECT_FALSE (varnel_osc_schema_add_scope (schema, VARNEL_SCOPE_ACOUSTIC, "late", "Late"));
  EXPECT_FALSE (varnel_osc_schema_add_channel (schema, VARNEL_PROCESS_REAL, "file", "late", "Late"));
  // This call returns nothing, so its being ignored shows in the list of scopes below, where there
  // is no "/late".
  varnel_osc_schema_scope_set_show_info (schema, "late", TRUE);

  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
  g_object_unref (schema);
  EXPECT_EQ (child_paths (ds), (std::vector<std::string>{ "/schema", "/file", "/gain_scope", "/control_scope" }));
  // "ghost" keeps its node even though no template filled it, in third place because its group was
  // written last.
  EXPECT_EQ (child_paths (ds, "/control_scope"), (std::vector<std::string>{ "/control_scope/tvg", "/control_scope/sum",
                                                                            "/control_scope/ghost" }));
  EXPECT_STREQ (nauvix_data_schema_node_get_name (ds, "/gain_scope"), "Gain View");
  EXPECT_EQ (enum_default (ds, "/gain_scope/complex/source"), NAUVIX_SOURCE_PROFILER);
  EXPECT_STREQ (nauvix_data_schema_key_get_string (ds, "/gain_scope/complex/re/color"), "cyan");
  EXPECT_STREQ (nauvix_data_schema_key_get_string (ds, "/gain_scope/complex/im/color"), "yellow");
  EXPECT_FALSE (bool_default (ds, "/gain_scope/complex/re/show"));
  EXPECT_TRUE (bool_default (ds, "/gain_scope/complex/math/avr"));
  EXPECT_FALSE (bool_default (ds, "/gain_scope/complex/math/avs"));
  EXPECT_TRUE (bool_default (ds, "/gain_scope/complex/math/max"));
  EXPECT_EQ (double_default (ds, "/control_scope/sound_velocity"), 1480.0);
  EXPECT_EQ (enum_default (ds, "/control_scope/distance"), VARNEL_DISTANCE_MS);
  EXPECT_TRUE (bool_default (ds, "/control_scope/tvg/noise"));
  // Values are numbered across all scopes. "file" has no channels, so gain_scope/complex is 0 and
  // control_scope/tvg is 1.
  EXPECT_EQ (enum_default (ds, "/control_scope/sum/source_id"), 0);
  EXPECT_EQ (enum_default (ds, "/control_scope/sum/source_id2"), 1);
  // The key is looked up first because bool_default itself fails the test on a missing key. Both
  // an absent key and a FALSE one are accepted.
  EXPECT_FALSE (nauvix_data_schema_has_key (ds, "/file/info") && bool_default (ds, "/file/info"));
  g_object_unref (ds);
}

/* Names given in code come out as they went in. */
TEST (Schema, CodeNamesKeepTheirText)
{
  VarnelOscSchema *schema = varnel_osc_schema_new ();
  // A leading space, a backslash, a line break and a trailing tab are what a text format tends to
  // strip or escape, so each would show a step that does not restore the text.
  ASSERT_TRUE (varnel_osc_schema_add_scope (schema, VARNEL_SCOPE_ACOUSTIC, "s", " Lead\\Scope"));
  ASSERT_TRUE (varnel_osc_schema_add_channel (schema, VARNEL_PROCESS_REAL, "s", "c", "Two\nLines\t"));
  ASSERT_TRUE (varnel_osc_schema_bind (schema));
  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
  g_object_unref (schema);
  EXPECT_STREQ (nauvix_data_schema_node_get_name (ds, "/s"), " Lead\\Scope");
  EXPECT_STREQ (nauvix_data_schema_node_get_name (ds, "/s/c"), "Two\nLines\t");
  const NauvixDataSchemaEnumValue *c = nauvix_data_schema_enum_find_by_id (ds, "source_id", "s/c");
  ASSERT_NE (c, nullptr);
  // The value's name is the channel name, then the scope name in brackets, neither of them
  // trimmed: the tab stays before the separating space and the scope's leading space stays after
  // the bracket.
  EXPECT_STREQ (c->name, "Two\nLines\t ( Lead\\Scope)");
  EXPECT_STREQ (nauvix_data_schema_key_get_string (ds, "/s/c/process"), "real");
  g_object_unref (ds);
}

/* The XML written reads back as the same schema. */
TEST (Schema, DataReadsBack)
{
  TempDir dir;
  // The channel number 12345678901 does not fit in 32 bits, so it shows a step that narrows the
  // value on the way in or out.
  std::string xml = schema_test::write_file (dir, "s.xml", schema_xml (R"(
  <scope id="a" name="A" sound_velocity="1450">
    <channel id="c" name="C" process="complex" source="echosounder" channel="12345678901" noise="true">
      <re color="red"/><im color="blue"/>
    </channel>
    <channel id="b" name="B" process="binary" operation="mul" source_id="a/c" source_id2="a/c" color="lime"/>
  </scope>
  <scope id="s" name="S" type="spectrum"><channel id="sp" process="spectrum" source_id="a/c" color="plum"/></scope>
)"));
  VarnelOscSchema *schema = varnel_osc_schema_new_from_file (xml.c_str (), NULL);
  varnel_osc_schema_bind (schema);
  // The text belongs to the caller and outlives the schema, which is released before the text is
  // used.
  g_autofree gchar *data = varnel_osc_schema_get_data (schema);
  g_object_unref (schema);
  ASSERT_NE (data, nullptr);
  std::string text = data;
  // Enumeration values are written as ids and not as numbers, and "convolve" appears with its
  // default although the file did not give it.
  for (const char *part : { "noise=\"true\"", "convolve=\"false\"", "channel=\"12345678901\"", "source=\"echosounder\"",
                            "type=\"acoustic\"", "type=\"spectrum\"", "operation=\"mul\"", "source_id=\"a/c\"",
                            "source_id2=\"a/c\"", "<re name=\"View Re\"", "color=\"blue\"" })
    EXPECT_NE (text.find (part), std::string::npos) << part << "\n" << text;
  // The 1450 of the file is not carried over: the written text has no sound velocity at all.
  EXPECT_EQ (text.find ("sound_velocity"), std::string::npos);
  // The quotes are part of the search: they find a node with the id "schema" but not the root
  // element of that name.
  EXPECT_EQ (text.find ("\"schema\""), std::string::npos);

  std::string again_path = schema_test::write_file (dir, "again.xml", text);
  VarnelOscSchema *again = varnel_osc_schema_new_from_file (again_path.c_str (), NULL);
  varnel_osc_schema_bind (again);
  g_autofree gchar *data2 = varnel_osc_schema_get_data (again);
  // Equal texts alone would not show something lost in both, so the values below are also read
  // from the second schema.
  EXPECT_STREQ (data2, data);
  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (again);
  EXPECT_TRUE (bool_default (ds, "/a/c/noise"));
  EXPECT_EQ (enum_default (ds, "/a/b/source_id2"), 0);
  EXPECT_EQ (enum_default (ds, "/a/b/operation"), VARNEL_OPERATION_MUL);
  g_object_unref (ds);
  g_object_unref (again);
}

/* Import files: "csv" files of the import directory, by name. */
TEST (Schema, ImportFiles)
{
  // The directory is shared by the whole process, not a TempDir, so files in it may outlive this
  // test.
  g_autofree gchar *import = g_build_filename (nauvix_config_get_system_dir (), "osc", "import", NULL);
  ASSERT_EQ (g_mkdir_with_parents (import, 0700), 0);
  // Created out of order, to show that the list is sorted. "c.txt" has the wrong ending, and
  // "sub.csv" has the right one but is made a directory.
  for (const char *name : { "b.csv", "a.csv.csv", "c.txt", "sub.csv" })
    {
      g_autofree gchar *path = g_build_filename (import, name, NULL);
      if (strcmp (name, "sub.csv") == 0)
        g_mkdir (path, 0700);
      else
        g_file_set_contents (path, "0;1\n", -1, NULL);
    }
  // The files have to be in place first: the enumeration is read below without a bind, so it is
  // already filled when the schema has been made.
  VarnelOscSchema *schema = varnel_osc_schema_new ();
  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
  GList *values = nauvix_data_schema_enum_get (ds, "file_name");
  /* Other tests may leave files of later names there. */
  ASSERT_GE (g_list_length (values), 2u);
  auto *first = static_cast<NauvixDataSchemaEnumValue *> (values->data);
  auto *second = static_cast<NauvixDataSchemaEnumValue *> (values->next->data);
  g_autofree gchar *a = g_build_filename (import, "a.csv.csv", NULL);
  EXPECT_EQ (first->value, 0);
  // The id is the full path of the file, while the name shown is short.
  EXPECT_STREQ (first->id, a);
  // Both endings are gone from "a.csv.csv"; removing just the last would leave "a.csv".
  EXPECT_STREQ (first->name, "a");
  EXPECT_STREQ (second->name, "b");
  g_object_unref (ds);
  g_object_unref (schema);
}

} // namespace
