/*
 * Checks that driver modules load from a list of directories, and that the two plug-ins found
 * there describe themselves and hand out discovery entries as expected. The first test to ask
 * builds a temporary tree of links, catalogues and broken files and loads it once; later lookups
 * go to that same result, so the tests don't depend on their order. The checks common to both
 * plug-ins walk one table of expected values. Its translated texts also prove that each plug-in
 * finds its own message catalogue.
 */
#include <gtest/gtest.h>

#include "log-capture.h"
#include "nauvixdriver.h"

#include <glib/gstdio.h>
#include <gmodule.h>
#include <libintl.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

/* A driver directory with both plug-ins, two test-only modules that are
 * not drivers and a file that is no module at all, plus a second directory
 * holding the sonar plug-in again.  Loaded once for the process (modules
 * stay resident), with the test catalogues of both gettext domains. */
struct Loaded
{
  std::string              dir;
  std::string              second_dir;
  std::vector<std::string> warnings;
  std::string              module_error; /* what GLib says about "x.drv" */
  GPtrArray               *modules = nullptr;
};

// ASSERT_EQ returns from the enclosing function, so it needs one that returns void; a failure here
// ends the helper, not its caller.
void
link_into (const std::string &dir, const char *target, const char *name)
{
  std::string path = dir + "/" + name;
  ASSERT_EQ (symlink (target, path.c_str ()), 0) << path;
}

const Loaded &
loaded ()
{
  static Loaded l = [] {
    Loaded l;
    g_autofree gchar *root = g_dir_make_tmp ("driver-plugins-XXXXXX", NULL);
    l.dir = std::string (root) + "/drivers";
    l.second_dir = std::string (root) + "/more";
    g_mkdir (l.dir.c_str (), 0700);
    g_mkdir (l.second_dir.c_str (), 0700);
    link_into (l.dir, DELKA4_DRV, "nauvix-delka4.drv");
    link_into (l.dir, DELKACT4_DRV, "nauvix-delkact4.drv");
    link_into (l.dir, NO_ENTRY_DRV, "no-entry.drv");
    link_into (l.dir, NULL_INFO_DRV, "null-info.drv");
    // The same plug-in under a second path: its name is taken by then, so it must be skipped with
    // a warning.
    link_into (l.second_dir, DELKA4_DRV, "nauvix-delka4.drv");
    g_file_set_contents ((l.dir + "/x.drv").c_str (), "not a module\n", -1, NULL);
    g_file_set_contents ((l.dir + "/readme.txt").c_str (), "ignored\n", -1, NULL);

    // gettext builds the path from the bound directory, the language, LC_MESSAGES and the domain,
    // so the links need just this layout.
    std::string messages = std::string (root) + "/locale/xx/LC_MESSAGES";
    g_mkdir_with_parents (messages.c_str (), 0700);
    for (const char *domain : { "nauvix-delka4-drv", "nauvix-delkact4-drv" })
      {
        std::string mo = std::string (CATALOGUE_DIR) + "/" + domain + ".mo";
        link_into (messages, mo.c_str (), (std::string (domain) + ".mo").c_str ());
        bindtextdomain (domain, (std::string (root) + "/locale").c_str ());
        bind_textdomain_codeset (domain, "UTF-8");
      }
    // A process starts in the plain C locale, where gettext ignores LANGUAGE. With another locale
    // set, xx picks the test catalogues under locale/xx.
    setlocale (LC_ALL, "C.UTF-8");
    g_setenv ("LANGUAGE", "xx", TRUE);

    GModule *m = g_module_open ((l.dir + "/x.drv").c_str (), G_MODULE_BIND_LAZY);
    // EXPECT, because ASSERT returns without a value and this lambda has to return a Loaded.
    EXPECT_EQ (m, nullptr);
    // The text depends on the system's loader, so it is taken from GLib instead of being written
    // out. It is copied at once, because the next module error replaces it.
    l.module_error = g_module_error ();

    testing_support::LogCapture log;
    // The missing directory stands between two real ones: no warning is expected for it, and the
    // scan must go on to the last. NULL ends the list.
    const gchar *dirs[] = { l.dir.c_str (), "/nonexistent/drivers", l.second_dir.c_str (), NULL };
    l.modules = nauvix_driver_module_load_dirs (dirs);
    l.warnings = log.messages ("NauvixDriver", G_LOG_LEVEL_WARNING);
    return l;
  }();
  return l;
}

// Gives a pointer borrowed from the loaded array, or nullptr if no module has that name; the first
// call may trigger the load.
NauvixDriverModule *
module_named (const char *name)
{
  GPtrArray *modules = loaded ().modules;
  for (guint i = 0; i < modules->len; i++)
    {
      auto *m = NAUVIX_DRIVER_MODULE (g_ptr_array_index (modules, i));
      if (g_str_equal (nauvix_driver_module_get_name (m), name))
        return m;
    }
  return nullptr;
}

struct Plugin
{
  const char *module;
  const char *discover_type;
  const char *info_name;
  const char *info_id;
  // Suffix that the test catalogues add to a label. It differs per plug-in, so a text taken from
  // the wrong domain or left untranslated shows up.
  const char *label_mark;
  const char *entry_name;
  const char *entry_driver;
  const char *entry_uri;
};

const Plugin kPlugins[] = {
  { "nauvix-delka4", "NauvixDelka4Discover", "Delka 4 [sonar]", "5DA9809E", " [sonar]", "Delka 4 sonar [sonar]",
    "Delka4 sonar [sonar]", "eth://192.168.10.10:4444" },
  { "nauvix-delkact4", "NauvixDelkact4Discover", "Delka Actuator 4 [actuator]", "", " [actuator]",
    "Delka 4 actuator [actuator]", "Delka4 actuator [actuator]", "act://uart" },
};

void
expect_read_only_text (NauvixDataSchema *schema, const char *key, const std::string &label, const char *value)
{
  EXPECT_EQ (nauvix_data_schema_key_get_value_type (schema, key), NAUVIX_DATA_SCHEMA_KEY_STRING) << key;
  EXPECT_EQ (nauvix_data_schema_key_get_access (schema, key), NAUVIX_DATA_SCHEMA_ACCESS_READ) << key;
  EXPECT_STREQ (nauvix_data_schema_key_get_name (schema, key), label.c_str ()) << key;
  EXPECT_STREQ (nauvix_data_schema_key_get_string (schema, key), value) << key;
}

} // namespace

TEST (DriverModules, LoadsThePluginsAndSkipsWhatIsNoDriver)
{
  const Loaded &l = loaded ();
  ASSERT_EQ (l.modules->len, 2u);
  EXPECT_STREQ (nauvix_driver_module_get_name (NAUVIX_DRIVER_MODULE (g_ptr_array_index (l.modules, 0))),
                "nauvix-delka4");
  EXPECT_STREQ (nauvix_driver_module_get_name (NAUVIX_DRIVER_MODULE (g_ptr_array_index (l.modules, 1))),
                "nauvix-delkact4");
  // The path is that of the link, not of the file it leads to.
  EXPECT_EQ (nauvix_driver_module_get_path (module_named ("nauvix-delka4")), l.dir + "/nauvix-delka4.drv");

  // The order counts: names are sorted within a directory, and directories come in the order
  // given. readme.txt yields neither a module nor a warning.
  const std::vector<std::string> expected = {
    "NauvixDriverModule: '" + l.dir + "/no-entry.drv' has no entry point nauvix_driver_info",
    "NauvixDriverModule: '" + l.dir + "/null-info.drv' gives no information",
    "NauvixDriverModule: can't load '" + l.dir + "/x.drv': " + l.module_error,
    "NauvixDriverModule: '" + l.second_dir + "/nauvix-delka4.drv' skipped: a module 'nauvix-delka4' is loaded already",
  };
  EXPECT_EQ (l.warnings, expected);
}

TEST (DriverPlugins, InformationSchema)
{
  for (const Plugin &p : kPlugins)
    {
      NauvixDriverModule *m = module_named (p.module);
      ASSERT_NE (m, nullptr) << p.module;
      NauvixDataSchema *info = nauvix_driver_module_get_info (m);
      gint64 version = 0;
      EXPECT_TRUE (nauvix_data_schema_key_get_integer (info, "/schema-version", NULL, NULL, &version, NULL));
      EXPECT_EQ (version, 20190100);
      expect_read_only_text (info, "/info/name", std::string ("Name") + p.label_mark, p.info_name);
      expect_read_only_text (info, "/info/version", std::string ("Version") + p.label_mark, "5.0");
      expect_read_only_text (info, "/info/id", std::string ("Build id") + p.label_mark, p.info_id);
    }
}

TEST (DriverPlugins, StartCompletesBeforeReturning)
{
  for (const Plugin &p : kPlugins)
    {
      NauvixDiscover *discover = nauvix_driver_module_discover (module_named (p.module));
      ASSERT_TRUE (NAUVIX_IS_DISCOVER (discover)) << p.module;
      EXPECT_STREQ (G_OBJECT_TYPE_NAME (discover), p.discover_type);

      std::vector<std::string> seen;
      // The unary plus turns a captureless lambda into a plain function pointer, which G_CALLBACK
      // can cast. `seen` therefore goes in as user data and must outlive the connection.
      g_signal_connect (discover, "progress", G_CALLBACK (+[] (NauvixDiscover *, gdouble percent, gpointer data) {
                          static_cast<std::vector<std::string> *> (data)->push_back ("progress " + std::to_string (percent));
                        }), &seen);
      g_signal_connect (discover, "completed", G_CALLBACK (+[] (NauvixDiscover *, gpointer data) {
                          static_cast<std::vector<std::string> *> (data)->push_back ("completed");
                        }), &seen);
      nauvix_discover_start (discover);
      // No main loop runs here, so both signals must come from inside the start call.
      // std::to_string prints a double with six decimals.
      EXPECT_EQ (seen, (std::vector<std::string>{ "progress 100.000000", "completed" })) << p.module;
      nauvix_discover_stop (discover);
      // Stopping after completion must emit nothing more.
      EXPECT_EQ (seen.size (), 2u);
      g_object_unref (discover);
    }
}

TEST (DriverPlugins, EveryListIsOneNewEntryWhoseSchemaOutlivesThePlugin)
{
  for (const Plugin &p : kPlugins)
    {
      NauvixDiscover *discover = nauvix_driver_module_discover (module_named (p.module));
      GList *first = nauvix_discover_list (discover);
      GList *second = nauvix_discover_list (discover);
      // Dropped before the entries are looked at: they must not lean on the object that made them.
      g_object_unref (discover);
      ASSERT_EQ (g_list_length (first), 1u) << p.module;
      ASSERT_EQ (g_list_length (second), 1u) << p.module;
      EXPECT_NE (first->data, second->data);
      // Freed before the first entry is read, which must stay whole without its twin.
      g_list_free_full (second, (GDestroyNotify) nauvix_discover_info_free);

      auto *entry = static_cast<NauvixDiscoverInfo *> (first->data);
      EXPECT_STREQ (entry->name, p.entry_name);
      EXPECT_STREQ (entry->uri, p.entry_uri);
      EXPECT_FALSE (entry->found);
      ASSERT_NE (entry->info_schema, nullptr);
      EXPECT_EQ (G_OBJECT (entry->info_schema)->ref_count, 1u); /* the entry's own reference only */
      EXPECT_STREQ (nauvix_data_schema_get_id (entry->info_schema), "driver-info");
      expect_read_only_text (entry->info_schema, "/name", std::string ("Name") + p.label_mark, p.entry_driver);
      expect_read_only_text (entry->info_schema, "/version", std::string ("Driver version") + p.label_mark, "5.0");
      g_list_free_full (first, (GDestroyNotify) nauvix_discover_info_free);
    }
}

/* The sonar's config is its full connection schema, whatever the URI. */
TEST (DriverPlugins, SonarConfigIsTheFullConnectionSchema)
{
  NauvixDiscover *discover = nauvix_driver_module_discover (module_named ("nauvix-delka4"));
  for (const char *uri : { "eth://127.0.0.1:4444", "anything" })
    {
      // Each call hands over a reference, dropped at the end of the round.
      NauvixDataSchema *schema = nauvix_discover_config (discover, uri);
      ASSERT_NE (schema, nullptr) << uri;
      EXPECT_STREQ (nauvix_data_schema_get_id (schema), "params");
      EXPECT_TRUE (nauvix_data_schema_has_key (schema, "/tech-mode"));
      EXPECT_TRUE (nauvix_data_schema_has_key (schema, "/echo/blank"));
      EXPECT_NE (nauvix_data_schema_enum_find_by_value (schema, "delka4-sync-type", 3), nullptr);
      g_object_unref (schema);
    }
  g_object_unref (discover);
}
