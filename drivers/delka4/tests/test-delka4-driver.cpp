/* The sonar driver as the framework meets it: the connection schema, the
 * connection check, construction and the device keys. */
#include <gtest/gtest.h>

#include "delka4-fixture.h"

#include <cfloat>
#include <cmath>
#include <thread>

using namespace delka4_test;
using testing_support::LogCapture;

namespace {

// The symbol is fetched from the plugin by name, so the compiler cannot compare this signature
// with the real function. The arguments are a string, then the full flag, the synchronisation
// capability, the automatic TVG flag and the echo flag; a change on either side must be made on
// both.
typedef NauvixDataSchema *(*ConnectSchemaFunc) (const gchar *, gboolean, guint, gboolean, gboolean);

// Copies the schema's key list into strings in the order the library gives it. Callers compare
// whole vectors, so the order of the keys is tested as well as their presence.
std::vector<std::string>
keys_of (NauvixDataSchema *schema)
{
  std::vector<std::string> out;
  // The array is released when the function returns; the strings pushed into the vector are copies
  // and outlive it.
  g_auto (GStrv) keys = nauvix_data_schema_list_keys (schema);
  for (gchar **k = keys; k != nullptr && *k != nullptr; k++)
    out.push_back (*k);
  return out;
}

// Collects the numbers of one enumeration in list order. An enumeration the schema lacks is
// expected to come back as a null list, which is an empty GList, so the result is an empty vector
// that compares equal to {}.
std::vector<gint64>
enum_values (NauvixDataSchema *schema, const char *id)
{
  std::vector<gint64> out;
  for (GList *l = nauvix_data_schema_enum_get (schema, id); l != nullptr; l = l->next)
    out.push_back (((NauvixDataSchemaEnumValue *) l->data)->value);
  return out;
}

} // namespace

/* ---------------------------------------------------------------------------
 * Connection schema and check
 * ------------------------------------------------------------------------- */

TEST (Delka4ConnectSchema, KeysEnumerationsDefaultsAndRanges)
{
  auto schema_of = Plugin::symbol<ConnectSchemaFunc> ("nauvix_delka4_driver_get_connect_schema");
  ASSERT_NE (schema_of, nullptr);
  // These four groups are joined below in a fixed order: the full-only keys, the reconnect
  // timeout, automatic TVG, echo, sync. Moving a key inside a group or between groups makes the
  // comparison fail.
  const std::vector<std::string> full = { "/tech-mode", "/dev-id", "/resolution", "/swap-sb-port",
                                          "/actuator-name", "/n-buffers" };
  const std::vector<std::string> atvg = { "/common/atvg-mode", "/common/atvg-max-cpu",
                                          "/common/atvg-update-period" };
  const std::vector<std::string> echo = { "/echo/period", "/echo/blank" };
  const std::vector<std::string> sync = { "/sync/type", "/sync/duration", "/sync/post-delay", "/sync/polarity" };
  // The capability sets how many synchronisation types are offered: 0 gives 0 and 1, 1 adds 2, and
  // 2 adds 3. The last row has echo without automatic TVG, which shows that the two groups are
  // switched separately.
  const struct
  {
    gboolean             full;
    guint                capability;
    gboolean             atvg, echo;
    std::vector<gint64>  sync_types;
  } cases[] = {
    { TRUE, 2, TRUE, TRUE, { 0, 1, 2, 3 } },
    { FALSE, 0, FALSE, FALSE, { 0, 1 } },
    { FALSE, 1, TRUE, FALSE, { 0, 1, 2 } },
    { TRUE, 2, FALSE, TRUE, { 0, 1, 2, 3 } },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (testing::Message () << "full " << c.full << " capability " << c.capability << " atvg " << c.atvg
                                        << " echo " << c.echo);
      Ptr<NauvixDataSchema> schema (schema_of ("ignored", c.full, c.capability, c.atvg, c.echo));
      ASSERT_NE (schema, nullptr);
      EXPECT_STREQ (nauvix_data_schema_get_id (schema.get ()), "params");
      // For the third row (not full, capability 1, TVG, no echo) this builds the reconnect
      // timeout, three TVG keys and four sync keys, eight in all. The reconnect timeout is
      // expected in each row, whatever the flags.
      std::vector<std::string> want = c.full ? full : std::vector<std::string> {};
      want.push_back ("/common/reconnect-timeout");
      if (c.atvg)
        want.insert (want.end (), atvg.begin (), atvg.end ());
      if (c.echo)
        want.insert (want.end (), echo.begin (), echo.end ());
      want.insert (want.end (), sync.begin (), sync.end ());
      EXPECT_EQ (keys_of (schema.get ()), want);
      EXPECT_EQ (enum_values (schema.get (), "delka4-sync-type"), c.sync_types);
      // Polarity is listed as 1 then 0, so the expected vector must not be sorted.
      EXPECT_EQ (enum_values (schema.get (), "delka4-sync-polarity"), (std::vector<gint64> { 1, 0 }));
      // Without automatic TVG the enumeration itself must be gone too, not just the keys that use
      // it.
      EXPECT_EQ (enum_values (schema.get (), "delka4-atvg-mode"), (c.atvg ? std::vector<gint64> { 0, 1 }
                                                                          : std::vector<gint64> {}));
      gdouble min, max, def, step;
      ASSERT_TRUE (nauvix_data_schema_key_get_double (schema.get (), "/sync/duration", &min, &max, &def, &step));
      // Minimum, maximum, default and step are compared exactly, with no tolerance, so the schema
      // has to hand back the very doubles it was given.
      EXPECT_EQ (std::vector<gdouble> ({ min, max, def, step }), std::vector<gdouble> ({ 0.1, 10, 1.0, 0.1 }));
      ASSERT_TRUE (nauvix_data_schema_key_get_double (schema.get (), "/common/reconnect-timeout", &min, &max, &def,
                                                      &step));
      EXPECT_EQ (std::vector<gdouble> ({ min, max, def, step }), std::vector<gdouble> ({ 5, 60, 10.0, 1 }));
      // Starts at -1, which is no polarity value, so a call that leaves the output untouched
      // cannot pass for the default of 1.
      gint64 pol = -1;
      EXPECT_TRUE (nauvix_data_schema_key_get_enum (schema.get (), "/sync/polarity", &pol));
      EXPECT_EQ (pol, 1);
      if (c.full)
        {
          gint64 imin, imax, idef, istep;
          ASSERT_TRUE (nauvix_data_schema_key_get_integer (schema.get (), "/n-buffers", &imin, &imax, &idef, &istep));
          EXPECT_EQ (std::vector<gint64> ({ imin, imax, idef, istep }), std::vector<gint64> ({ 1024, 16384, 2048, 1 }));
          EXPECT_EQ (nauvix_data_schema_key_get_access (schema.get (), "/tech-mode"), 7);
          // The first letter is the Cyrillic capital U+0421, which looks like a Latin C. A
          // description or a test retyped with the Latin letter no longer matches.
          EXPECT_TRUE (g_str_has_prefix (nauvix_data_schema_key_get_description (schema.get (), "/resolution"),
                                         "\u0421hange"));
        }
      if (c.atvg)
        {
          gint64 imin, imax, idef, istep;
          ASSERT_TRUE (nauvix_data_schema_key_get_integer (schema.get (), "/common/atvg-max-cpu", &imin, &imax, &idef,
                                                           &istep));
          EXPECT_EQ (std::vector<gint64> ({ imin, imax, idef, istep }), std::vector<gint64> ({ 10, 100, 30, 10 }));
        }
    }
}

// One emulator and one relay serve every test of this fixture, held in static members because the
// suite set-up runs once and has no test object. Tests connect through the relay's address and
// disconnect before they end, so that the next one finds the sonar free.
class Delka4Emulated : public ::testing::Test
{
protected:
  static inline DelkaSonarBusDummy *dummy = nullptr;
  static inline EmulatorRelay      *relay = nullptr;

  static void
  SetUpTestSuite ()
  {
    // Removed before the emulator exists, so that a value left in the developer's shell cannot
    // reach anything started here.
    g_unsetenv ("dctl_debug");
    Datagram ep = passport ();
    ASSERT_EQ (ep.size (), control_test::kEpSize);
    // The static pointer takes over the reference from the smart pointer, and the suite tear-down
    // drops it. A failed assertion leaves this function at once, with the relay still null.
    dummy = delka_test::make_emulator (ep).release ();
    ASSERT_NE (dummy, nullptr);
    relay = new EmulatorRelay (delka_test::emulator_port (dummy));
  }

  static void
  TearDownTestSuite ()
  {
    // The relay goes first because it was built on the emulator's port. Both steps accept a null
    // pointer, so this also works after a set-up that stopped half way.
    delete relay;
    relay = nullptr;
    g_clear_object (&dummy);
  }
};

TEST_F (Delka4Emulated, CheckConnectOpensTheSonarThenTestsTheParameters)
{
  // Runs the connection check with several parameter lists against one address. As the check is
  // repeated on the same sonar, each call has to let go of it before the next can succeed.
  Ptr<NauvixDiscover> d (discover ());
  const std::string uri = relay->uri ();
  struct Case
  {
    const char          *name;
    Ptr<NauvixParamList> list;
    gboolean             result;
  };
  // The good list holds sync type 3 and an echo key, though the device built from this sonar
  // offers only types 0 and 1 and no echo keys: the check is wider than the sonar's own tree. Of
  // the bad lists, 100 lies below the minimum of 1024 for the buffers, 10 is within 5 to 60 but is
  // an integer where a double is due, and polarity 5 follows a valid key, so checking must go on
  // past the first entry.
  Case cases[] = {
    { "no list", nullptr, TRUE },
    { "empty list", params ({}), TRUE },
    { "good values", params ({ { "/tech-mode", g_variant_new_boolean (TRUE) },
                               { "/sync/type", g_variant_new_int64 (3) },
                               { "/echo/blank", g_variant_new_double (0.5) } }), TRUE },
    { "unknown key", params ({ { "/no-such-key", g_variant_new_int64 (1) } }), FALSE },
    { "out of range", params ({ { "/n-buffers", g_variant_new_int64 (100) } }), FALSE },
    { "wrong type", params ({ { "/common/reconnect-timeout", g_variant_new_int64 (10) } }), FALSE },
    { "bad after good", params ({ { "/tech-mode", g_variant_new_boolean (TRUE) },
                                  { "/sync/polarity", g_variant_new_int64 (5) } }), FALSE },
  };
  // The first case passes a null list, which must count as no parameters, just like the empty one.
  for (const auto &c : cases)
    EXPECT_EQ (nauvix_discover_check_connect (d.get (), uri.c_str (), c.list.get ()), c.result) << c.name;

  /* The check released what it opened: a connection right after works. */
  Ptr<GObject> device = connect (uri);
  ASSERT_NE (device, nullptr);
  nauvix_device_disconnect (NAUVIX_DEVICE (device.get ()));
}

TEST (Delka4Check, SilentPeerGivesFalseAndNoDevice)
{
  ScriptedSonar sonar (passport (), kVersion476);
  // The predicate is true for every datagram, so nothing sent to this sonar gets through and both
  // calls below have to give up by themselves.
  sonar.set_drop ([] (const Datagram &) { return true; });
  Ptr<NauvixDiscover> d (discover ());
  LogCapture log;
  EXPECT_FALSE (nauvix_discover_check_connect (d.get (), sonar.uri ().c_str (), nullptr));
  EXPECT_EQ (connect (sonar.uri ()), nullptr);
  // Counted after the failed check and the failed connection, so a worker left behind by either
  // one shows up here.
  EXPECT_TRUE (control_test::no_threads_left (kThreads));
}

/* ---------------------------------------------------------------------------
 * Construction and the key tree
 * ------------------------------------------------------------------------- */

TEST_F (Delka4Emulated, KeyTreeOfThePassport)
{
  // Connects without parameters, so the device names its branches itself, as "delka." and the
  // passport's serial number 12047. The tests that pass "/dev-id" find the same branches under the
  // given name.
  Ptr<GObject> device = connect (relay->uri ());
  ASSERT_NE (device, nullptr);
  GObject *dev = device.get ();
  Ptr<NauvixDataSchema> schema (nauvix_param_schema (NAUVIX_PARAM (dev)));
  ASSERT_NE (schema, nullptr);

  const std::string info = "/info/delka.12047/";
  EXPECT_STREQ (nauvix_data_schema_node_get_name (schema.get (), "/info/delka.12047"), "synthetic side-scan head");
  EXPECT_STREQ (nauvix_data_schema_node_get_description (schema.get (), "/info/delka.12047"), "12047");
  const std::pair<const char *, const char *> texts[] = {
    { "name", "Delka DK4 emulator" }, { "model", "synthetic side-scan head" }, { "serial", "12047" },
    { "drv", "Delka4" }, { "drv-version", "5.0" }, { "drv-build-id", "5DA9809E" },
    { "api-version", "1.2.0" }, { "pgl-version", "76.0" },
  };
  for (const auto &t : texts)
    {
      EXPECT_EQ (get_text (dev, info + t.first), t.second) << t.first;
      EXPECT_EQ (nauvix_data_schema_key_get_access (schema.get (), (info + t.first).c_str ()),
                 NAUVIX_DATA_SCHEMA_ACCESS_READ) << t.first;
    }
  // The value comes back with a reference the test must drop, here and at the other calls of
  // get_key.
  GVariant *date = get_key (dev, info + "production-date");
  ASSERT_NE (date, nullptr);
  EXPECT_EQ (g_variant_get_int64 (date), 1623758400); /* 2021-06-15 12:00:00 UTC */
  g_variant_unref (date);
  EXPECT_EQ (nauvix_data_schema_key_get_view (schema.get (), (info + "production-date").c_str ()), 4u);

  const char *state[] = { "status", "connect/value", "connect/status", "psu/value", "psu/status", "humidity/value",
                          "humidity/status", "temperature/value", "temperature/status", "pressure/value",
                          "pressure/status" };
  // Only the keys under "/state/" are picked from the full list, in schema order. Comparing the
  // whole vectors also catches a state key that was added or moved, which single look-ups would
  // miss.
  std::vector<std::string> keys = keys_of (schema.get ()), want_state, got_state;
  for (const char *k : state)
    want_state.push_back (std::string ("/state/delka.12047/") + k);
  for (const auto &k : keys)
    if (g_str_has_prefix (k.c_str (), "/state/"))
      got_state.push_back (k);
  EXPECT_EQ (got_state, want_state);
  GVariant *value = get_key (dev, "/state/delka.12047/connect/value");
  ASSERT_NE (value, nullptr);
  EXPECT_EQ (g_variant_get_int64 (value), 0);
  g_variant_unref (value);

  /* The connection keys of this sonar: no external sync, automatic TVG on
   * its side-scan sources, no echo source; writable. */
  const std::string p = "/params/delka.12047";
  EXPECT_TRUE (nauvix_data_schema_has_key (schema.get (), (p + "/common/atvg-mode").c_str ()));
  EXPECT_FALSE (nauvix_data_schema_has_key (schema.get (), (p + "/echo/period").c_str ()));
  EXPECT_FALSE (nauvix_data_schema_has_key (schema.get (), (p + "/tech-mode").c_str ()));
  EXPECT_EQ (enum_values (schema.get (), "delka4-sync-type"), (std::vector<gint64> { 0, 1 }));
  EXPECT_EQ (nauvix_data_schema_key_get_access (schema.get (), (p + "/sync/duration").c_str ()),
             NAUVIX_DATA_SCHEMA_ACCESS_READWRITE);

  /* Hashes: 8 upper-case hexadecimal characters; the emulator serves
   * only the passport memory, so the others stay empty. */
  std::string hash = get_text (dev, p + "/hash/ep");
  EXPECT_EQ (hash.size (), 8u);
  EXPECT_EQ (hash.find_first_not_of ("0123456789ABCDEF"), std::string::npos) << hash;
  EXPECT_EQ (get_text (dev, p + "/hash/boot"), "");

  /* Sources of the two ISSS boards: port (board 0, type 3) and starboard,
   * each with its linked source; no "/system" tree. */
  for (const char *s : { "/sonar/ss-port/dev-id", "/sonar/ss-starboard/dev-id", "/sonar/ss-port/linked",
                         "/sonar/ss-port/generator/0/id", "/sonar/ss-port/generator/3/id" })
    EXPECT_TRUE (nauvix_data_schema_has_key (schema.get (), s)) << s;
  EXPECT_FALSE (nauvix_data_schema_has_node (schema.get (), "/system"));
  nauvix_device_disconnect (NAUVIX_DEVICE (dev));
}

TEST_F (Delka4Emulated, TechnologicalModeAddsTheRegisterKeys)
{
  // Two connection parameters work together here: technological mode opens the "/system" branch
  // and the longer hash, and the device id replaces "delka.12047" in every path below.
  Ptr<NauvixParamList> list = params ({ { "/tech-mode", g_variant_new_boolean (TRUE) },
                                        { "/dev-id", g_variant_new_string ("delka") } });
  Ptr<GObject> device = connect (relay->uri (), list.get ());
  ASSERT_NE (device, nullptr);
  GObject *dev = device.get ();
  Ptr<NauvixDataSchema> schema (nauvix_param_schema (NAUVIX_PARAM (dev)));

  // The hash has 32 characters in technological mode, against 8 in a plain connection.
  EXPECT_EQ (get_text (dev, "/params/delka/hash/ep").size (), 32u);
  EXPECT_EQ (get_text (dev, "/system/delka/sources/ss-port/channel-1/ar"), "AR1");
  EXPECT_EQ (get_text (dev, "/system/delka/sources/ss-starboard/channel-1/ar"), "AR2");
  gdouble min = 0, max = 0;
  // The output arguments are minimum, maximum, default and step, so both calls read the default of
  // their key, not its limits: the driver publishes the receive times as default values of these
  // two keys.
  ASSERT_TRUE (nauvix_data_schema_key_get_double (schema.get (), "/sonar/ss-port/receiver/max-time", NULL, NULL, &max,
                                                  NULL));
  ASSERT_TRUE (nauvix_data_schema_key_get_double (schema.get (), "/sonar/ss-port/receiver/min-time", NULL, NULL, &min,
                                                  NULL));
  // The divisor is written as 750.0 to force floating-point division, which gives about 0.01333;
  // in integers the result would be 0.
  EXPECT_DOUBLE_EQ (min, 10 / 750.0);
  EXPECT_DOUBLE_EQ (max, 0.0); /* the schema keeps the constants' limit */

  /* A register key goes to the control and reads back; a key of the
   * controller is answered beside it in one call. */
  Ptr<NauvixParamList> set = params ({ { "/system/delka/PGL/AR1/w_ModeRU", g_variant_new_int64 (1) } });
  EXPECT_TRUE (nauvix_param_set (NAUVIX_PARAM (dev), set.get ()));
  Ptr<NauvixParamList> get (nauvix_param_list_new ());
  // One request mixes a register key and an information key, so the answer must be put together
  // from two places. Both values have to arrive in the same list.
  nauvix_param_list_add (get.get (), "/system/delka/PGL/AR1/w_ModeRU");
  nauvix_param_list_add (get.get (), "/info/delka/drv");
  EXPECT_TRUE (nauvix_param_get (NAUVIX_PARAM (dev), get.get ()));
  EXPECT_EQ (nauvix_param_list_get_integer (get.get (), "/system/delka/PGL/AR1/w_ModeRU"), 1);
  EXPECT_STREQ (nauvix_param_list_get_string (get.get (), "/info/delka/drv"), "Delka4");

  nauvix_device_disconnect (NAUVIX_DEVICE (dev));
  // The duration of 2.0 lies inside the range of 0.1 to 10, so the refusal can come only from the
  // closed connection and not from the value.
  Ptr<NauvixParamList> after = params ({ { "/params/delka/sync/duration", g_variant_new_double (2.0) } });
  EXPECT_FALSE (nauvix_param_set (NAUVIX_PARAM (dev), after.get ()));
}

/* The keys of the workers read back what the workers keep: whole
 * milliseconds or millimetres, clamped as they clamp. */
TEST_F (Delka4Emulated, WorkerKeysAndDriverKeys)
{
  Ptr<GObject> device = connect (relay->uri ());
  ASSERT_NE (device, nullptr);
  GObject *dev = device.get ();
  const std::string p = "/params/delka.12047/";
  // The rows run in order on one device, and a later row may rely on an earlier one: 150 is above
  // the maximum of 100 and is refused, so the key still reads the 50 set just before. The period
  // 2.5559 s is 2555.9 ms and is cut to 2555 ms, giving 2.555 where rounding would give 2.556. The
  // refused post-delay leaves the initial 0.0.
  const struct
  {
    const char *key;
    GVariant   *value;
    gboolean    taken;
    gdouble     reads;
  } cases[] = {
    { "common/atvg-update-period", g_variant_new_double (2.5559), TRUE, 2.555 },
    { "common/atvg-max-cpu", g_variant_new_int64 (50), TRUE, 50 },
    { "common/atvg-max-cpu", g_variant_new_int64 (150), FALSE, 50 },
    { "common/atvg-mode", g_variant_new_int64 (1), TRUE, 1 },
    { "common/reconnect-timeout", g_variant_new_double (7.0), TRUE, 7.0 },
    { "sync/post-delay", g_variant_new_double (60.0), FALSE, 0.0 },
  };
  for (const auto &c : cases)
    {
      // The full key is kept in a named string because the parameter list is built from its
      // character pointer.
      std::string key = p + c.key;
      Ptr<NauvixParamList> list = params ({ { key.c_str (), c.value } });
      EXPECT_EQ (nauvix_param_set (NAUVIX_PARAM (dev), list.get ()), c.taken) << c.key;
      GVariant *v = get_key (dev, key);
      ASSERT_NE (v, nullptr) << c.key;
      // The keys differ in type, some double and some 64-bit integer, so both are brought to
      // double for a single comparison. Calling the getter of the wrong type would be a GLib
      // error.
      gdouble got = g_variant_is_of_type (v, G_VARIANT_TYPE_DOUBLE) ? g_variant_get_double (v)
                                                                     : (gdouble) g_variant_get_int64 (v);
      EXPECT_DOUBLE_EQ (got, c.reads) << c.key;
      g_variant_unref (v);
    }
  nauvix_device_disconnect (NAUVIX_DEVICE (dev));
}

/* A 5th-generation passport of four receivers with only board 0 (type 3,
 * presets 501 to 504) left: a 5th-generation control is made without the
 * 4th generation's fixed wait, so each case connects quickly. */
Datagram
quick_passport ()
{
  Datagram ep = passport ("EP_20001.epf");
  // 'B' is 66, so these passports avoid the special rules that the tests below expect of models 65
  // and 67.
  ep[offsetof (EP, model)] = 'B';
  // Starts at 1 to keep board 0. Type 0 marks an empty slot, which the driver passes over without
  // a warning.
  for (guint b = 1; b < 4; b++)
    set_board (ep, b, 0);
  return ep;
}

/* Source rules over edited passports. */
TEST (Delka4Sources, PassportRules)
{
  // Each case edits a fresh passport, connects with its parameters and looks at the resulting
  // tree. The names in present and absent may be nodes or keys. The warnings are the complete
  // expected list, so an empty one means that the build must be silent.
  struct Case
  {
    const char                  *name;
    std::function<void (Datagram &)> edit;
    std::vector<std::pair<const char *, GVariant *>> params;
    std::vector<std::string>     present;
    std::vector<std::string>     absent;
    std::vector<std::string>     warnings;
  };
  // The inner function captures the type by value, since it is stored in a case and called long
  // after this one has returned. It puts a board of that type in slot 0 on receive channel 0.
  auto one_board = [] (guint8 type) { return [type] (Datagram &ep) { set_board (ep, 0, type, { 0 }); }; };
  // Several types may lead to one source: 1 and 3 both give ss-port, 10 and 12 both give profiler.
  // Type 14 is left out because it is unknown, and 17 because it offers no source alone; each has
  // its own case below.
  const std::pair<guint8, const char *> mapping[] = {
    { 1, "ss-port" }, { 2, "ss-starboard" }, { 3, "ss-port" }, { 4, "ss-starboard" }, { 5, "echosounder" },
    { 6, "ss-port-low" }, { 7, "ss-starboard-low" }, { 8, "ss-port-high" }, { 9, "ss-starboard-high" },
    { 10, "profiler" }, { 11, "forward-look" }, { 12, "profiler" }, { 13, "forward-echo" }, { 16, "obstacle" },
  };
  std::vector<Case> cases;
  for (const auto &m : mapping)
    cases.push_back ({ m.second, one_board (m.first), {}, { std::string ("/sonar/") + m.second }, {}, {} });
  // Swapping and resolution change the source name separately. Type 4 is ss-starboard, and
  // resolution 0 makes it ss-starboard-low along with its linked source. Type 6 is already
  // ss-port-low, so resolution 2 does not turn it into high, while the swap still moves it to
  // starboard.
  std::vector<Case> more = {
    { "ISSS board and its linked source", one_board (4), {}, { "/sonar/ss-starboard", "/sonar/bath-starboard" }, {},
      {} },
    { "plain side-scan board, no linked source", one_board (2), {}, { "/sonar/ss-starboard" },
      { "/sonar/bath-starboard" }, {} },
    { "board type 17 offers nothing", one_board (17), {}, {}, { "/sonar" }, {} },
    { "swap", one_board (2), { { "/swap-sb-port", g_variant_new_boolean (TRUE) } }, { "/sonar/ss-port" },
      { "/sonar/ss-starboard" }, {} },
    { "low resolution", one_board (4), { { "/resolution", g_variant_new_int64 (0) } },
      { "/sonar/ss-starboard-low", "/sonar/bath-starboard-low" }, {}, {} },
    { "high resolution, swapped", one_board (6),
      { { "/resolution", g_variant_new_int64 (2) }, { "/swap-sb-port", g_variant_new_boolean (TRUE) } },
      { "/sonar/ss-starboard-low" }, {}, {} },
    { "echo sounder at high resolution", one_board (5), { { "/resolution", g_variant_new_int64 (2) } },
      { "/sonar/echosounder-high" }, {}, {} },
    { "actuator", one_board (2), { { "/actuator-name", g_variant_new_string ("rot") } },
      { "/sonar/la-starboard", "/sonar/la-starboard/actuator" }, { "/sonar/ss-starboard" }, {} },
    { "echo sounder keys", one_board (5), {}, { "/sonar/echosounder", "/sensor/echosounder-nmea",
                                                "/params/delka.20001/echo/blank" },
      { "/params/delka.20001/common/atvg-mode" }, {} },
    { "two boards of one source",
      [] (Datagram &ep) {
        // Types 2 and 4 both name ss-starboard. The connection must still succeed, with the source
        // present and one warning for the duplicate.
        set_board (ep, 0, 2, { 0 });
        set_board (ep, 1, 4, { 1 });
      },
      {}, { "/sonar/ss-starboard" }, {}, { "NauvixDelka4Driver: duplicated source 'ss-starboard'" } },
    { "two sources on one receive channel: the first keeps it",
      [] (Datagram &ep) {
        // Both boards claim receive channel 0. The second source is still listed, and the warning
        // names it, not the first.
        set_board (ep, 0, 2, { 0 });
        set_board (ep, 1, 5, { 0 });
      },
      {}, { "/sonar/ss-starboard", "/sonar/echosounder" }, {},
      { "NauvixDelka4Driver: echosounder: receive channel 0 already taken" } },
    { "unknown and empty slots",
      [] (Datagram &ep) {
        // Type 14 brings a warning but does not stop the build. Slots 2 and 3 are empty from the
        // start and must add no warning of their own.
        set_board (ep, 0, 2, { 0 });
        set_board (ep, 1, 14, { 1 });
      },
      {}, { "/sonar/ss-starboard" }, {}, { "NauvixDelka4Driver: unknown source type '14'" } },
    { "equal first gains", [] (Datagram &ep) {
        // Two equal gains leave a table with no span, so the lowest and highest gain must come out
        // the same.
        set_board (ep, 0, 2, { 0 });
        set_gain (ep, 0, 0, 0.5f);
        set_gain (ep, 0, 1, 0.5f);
      }, {}, { "/sonar/ss-starboard" }, {}, {} },
    { "a gain that is not a number ends the table", [] (Datagram &ep) {
        // The NaN at index 1 closes the table, which leaves the single gain 0.5 at index 0. The
        // result is therefore the same as in the case before it.
        set_board (ep, 0, 2, { 0 });
        set_gain (ep, 0, 0, 0.5f);
        set_gain (ep, 0, 1, NAN);
      }, {}, { "/sonar/ss-starboard" }, {}, {} },
    { "attitude sensor", [] (Datagram &ep) {
        set_board (ep, 0, 2, { 0 });
        // Written straight into the passport, at the first byte of sensor slot 2 counted from 0.
        ep[DELKA_EP_SENSOR_OFFSET + 2 * DELKA_EP_SENSOR_SIZE] = 200;
      }, {}, { "/sensor/ahrs-delka.20001-nmea/description" }, {}, {} },
    /* Model 67: the obstacle source takes the signals of the boards of
     * types 17, 18 and 19 into each preset. */
    { "model 67", [] (Datagram &ep) {
        // The boards get types 16, 17, 18 and 19, and each one carries presets 501 to 504. With
        // four complete presets the generator indexes run from 0 to 3, so index 4 must be missing.
        ep[offsetof (EP, model)] = 67;
        for (guint b = 0; b < 4; b++)
          {
            set_board (ep, b, (guint8) (b == 0 ? 16 : 16 + b), { b });
            for (guint p = 0; p < 4; p++)
              set_preset (ep, b, p, (guint16) (501 + p));
          }
      }, {}, { "/sonar/obstacle/generator/0", "/sonar/obstacle/generator/3" }, { "/sonar/obstacle/generator/4" },
      {} },
    { "model 67 with a signal missing", [] (Datagram &ep) {
        // As above, but board 2, of type 18, has 0 for preset 1. That one gap drops preset 1 of
        // the obstacle source with a warning, while preset 0 stays usable.
        ep[offsetof (EP, model)] = 67;
        for (guint b = 0; b < 4; b++)
          {
            set_board (ep, b, (guint8) (b == 0 ? 16 : 16 + b), { b });
            for (guint p = 0; p < 4; p++)
              set_preset (ep, b, p, b == 2 && p == 1 ? 0 : (guint16) (501 + p));
          }
      }, {}, { "/sonar/obstacle/generator/0" }, { "/sonar/obstacle/generator/1" },
      { "NauvixDelka4Driver: obstacle source preset 1 error" } },
  };
  // Moves the cases over so that their functions and vectors are not copied.
  cases.insert (cases.end (), std::make_move_iterator (more.begin ()), std::make_move_iterator (more.end ()));
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      Datagram ep = quick_passport ();
      ASSERT_EQ (ep.size (), control_test::kEpSize);
      c.edit (ep);
      // quick_passport leaves presets on board 0 only, so boards that a case adds in slots 1 to 3
      // get theirs here; without presets a source would end the build. Model 67 is left out
      // because its cases write their own, and filling them in would undo the signal left out on
      // purpose.
      for (guint b = 0; b < 4; b++)
        if (ep[DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * b] != 0 && b > 0 && ep[offsetof (EP, model)] != 67)
          for (guint p = 0; p < 4; p++)
            set_preset (ep, b, p, (guint16) (501 + p));
      ScriptedSonar sonar (ep, kVersion553);
      Ptr<NauvixParamList> list (nauvix_param_list_new ());
      for (const auto &p : c.params)
        nauvix_param_list_set (list.get (), p.first, p.second);
      // Must exist before the connection, because the warnings are given while the device is
      // built.
      LogCapture log;
      Ptr<GObject> device = connect (sonar.uri (), list.get ());
      ASSERT_NE (device, nullptr);
      Ptr<NauvixDataSchema> schema (nauvix_param_schema (NAUVIX_PARAM (device.get ())));
      for (const auto &k : c.present)
        EXPECT_TRUE (nauvix_data_schema_has_node (schema.get (), k.c_str ()) ||
                     nauvix_data_schema_has_key (schema.get (), k.c_str ())) << k;
      for (const auto &k : c.absent)
        EXPECT_FALSE (nauvix_data_schema_has_node (schema.get (), k.c_str ()) ||
                      nauvix_data_schema_has_key (schema.get (), k.c_str ())) << k;
      EXPECT_EQ (log.messages ("NauvixDelka4Drv", G_LOG_LEVEL_WARNING), c.warnings);
      // The check is chosen by the start of the case name, so the two gain cases have to keep
      // these words when they are renamed.
      if (g_str_has_prefix (c.name, "equal") || g_str_has_prefix (c.name, "a gain"))
        {
          gdouble min = 0, max = 0;
          // As with the receive times, the fifth argument is the default, and the driver reports
          // the gain there. A factor of 0.5 is 20 * log10 (0.5), about -6.02 dB.
          nauvix_data_schema_key_get_double (schema.get (), "/sonar/ss-starboard/tvg/min-gain", NULL, NULL, &min, NULL);
          nauvix_data_schema_key_get_double (schema.get (), "/sonar/ss-starboard/tvg/max-gain", NULL, NULL, &max, NULL);
          EXPECT_NEAR (min, 20 * log10 (0.5), 1e-5);
          EXPECT_NEAR (max, 20 * log10 (0.5), 1e-5);
        }
      nauvix_device_disconnect (NAUVIX_DEVICE (device.get ()));
    }
}

/* Presets: 24 outside technological mode, 32 in it; model 65 gives the
 * profiler only; model 67 needs the signals of its paired boards. */
TEST (Delka4Sources, PresetsAndModels)
{
  // Leaves one plain side-scan board with all 32 preset slots filled, so that the number of
  // generators seen depends on the mode and not on gaps in the passport.
  Datagram ep = passport ();
  set_board (ep, 0, 2, { 0 });
  set_board (ep, 1, 0);
  for (guint p = 0; p < 32; p++)
    set_preset (ep, 0, p, 103);
  // The flag serves both as the parameter and as the expected answer: index 23 exists in both
  // modes, while 24 and 31 exist only when it is 1.
  for (gboolean tech : { 0, 1 })
    {
      ScriptedSonar sonar (ep, kVersion476);
      Ptr<NauvixParamList> list = params ({ { "/tech-mode", g_variant_new_boolean (tech) } });
      Ptr<GObject> device = connect (sonar.uri (), list.get ());
      ASSERT_NE (device, nullptr);
      Ptr<NauvixDataSchema> schema (nauvix_param_schema (NAUVIX_PARAM (device.get ())));
      EXPECT_TRUE (nauvix_data_schema_has_node (schema.get (), "/sonar/ss-starboard/generator/23"));
      EXPECT_EQ (nauvix_data_schema_has_node (schema.get (), "/sonar/ss-starboard/generator/24"), tech);
      EXPECT_EQ (nauvix_data_schema_has_node (schema.get (), "/sonar/ss-starboard/generator/31"), tech);
      nauvix_device_disconnect (NAUVIX_DEVICE (device.get ()));
    }

  /* Model 65: a side-scan source has no presets and ends the build. */
  ep[offsetof (EP, model)] = 65;
  // The passport still has its 32 filled presets, so the failure comes from the model alone.
  ScriptedSonar sonar (ep, kVersion476);
  LogCapture log;
  EXPECT_EQ (connect (sonar.uri ()), nullptr);
  EXPECT_EQ (log.messages ("NauvixDelka4Drv", G_LOG_LEVEL_WARNING),
             (std::vector<std::string> { "NauvixDelka4Driver: ss-starboard no presets" }));
  EXPECT_TRUE (control_test::no_threads_left (kThreads));

  /* Model 65 profiler: a type-12 board (the profiler) and a type-5 board
   * (its echo sounder) pair their presets. */
  Datagram profiler = passport ();
  profiler[offsetof (EP, model)] = 65;
  set_board (profiler, 0, 12, { 0 });
  set_board (profiler, 1, 5, { 1 });
  // Board 0 has signals in slots 0, 1 and 16, board 1 in all 24. Slots 0 and 1 go to the profiler
  // and slot 16 to its echo source, which keeps the index 16 instead of starting from 0. Slots 2,
  // 15 and 17 stay out because board 0 has nothing there, although board 1 does.
  for (guint p = 0; p < 24; p++)
    {
      set_preset (profiler, 0, p, p < 2 || p == 16 ? 103 : 0);
      set_preset (profiler, 1, p, 104);
    }
  ScriptedSonar profiler_sonar (profiler, kVersion476);
  Ptr<GObject> device = connect (profiler_sonar.uri ());
  ASSERT_NE (device, nullptr);
  Ptr<NauvixDataSchema> schema (nauvix_param_schema (NAUVIX_PARAM (device.get ())));
  for (const char *node : { "/sonar/profiler/generator/0", "/sonar/profiler/generator/1",
                            "/sonar/profiler-echo/generator/16" })
    EXPECT_TRUE (nauvix_data_schema_has_node (schema.get (), node)) << node;
  for (const char *node : { "/sonar/profiler/generator/2", "/sonar/profiler/generator/16",
                            "/sonar/profiler-echo/generator/15", "/sonar/profiler-echo/generator/17" })
    EXPECT_FALSE (nauvix_data_schema_has_node (schema.get (), node)) << node;
  nauvix_device_disconnect (NAUVIX_DEVICE (device.get ()));
}

/* Passport texts are read within their fields; a broken UTF-16 pair is
 * replaced; a bad date gives its warning and 1917-11-07. */
TEST (Delka4Sources, PassportTextsAndDate)
{
  Datagram ep = passport ();
  // Fills 28 UTF-16 units without a closing zero, so the reader has to stop at the end of the
  // field and not at a terminator.
  for (guint i = 0; i < 28; i++)
    put16 (ep, offsetof (EP, node_name) + 2 * i, 'n');
  // Written after the loop, which would otherwise overwrite it. The next unit is 'n' and not a low
  // surrogate, so only this unit is replaced and 27 letters follow the U+FFFD.
  put16 (ep, offsetof (EP, node_name), 0xD800); /* a lone high surrogate */
  // Month 13 makes the date impossible. It must cost only a warning and a substitute date, not the
  // connection.
  ep[offsetof (EP, prod_month)] = 13;
  ScriptedSonar sonar (ep, kVersion476);
  LogCapture log;
  Ptr<GObject> device = connect (sonar.uri ());
  ASSERT_NE (device, nullptr);
  EXPECT_EQ (get_text (device.get (), "/info/delka.12047/model"), "\uFFFD" + std::string (27, 'n'));
  GVariant *date = get_key (device.get (), "/info/delka.12047/production-date");
  ASSERT_NE (date, nullptr);
  EXPECT_EQ (g_variant_get_int64 (date), -1645704000); /* 1917-11-07 12:00:00 UTC */
  g_variant_unref (date);
  EXPECT_TRUE (log.contains ("NauvixDelka4Driver: incorrect production date"));
  nauvix_device_disconnect (NAUVIX_DEVICE (device.get ()));
}

/* A hash whose read fails is empty and read again next time. */
TEST (Delka4Keys, FailedHashReadIsRetried)
{
  ScriptedSonar sonar (passport (), kVersion476);
  Ptr<GObject> device = connect (sonar.uri ());
  ASSERT_NE (device, nullptr);
  // Set only after the connection is up, so that the refusal touches the hash read and not the
  // reads made while connecting.
  sonar.set_refuse ([] (const Datagram &d) { return is_command (d, control_test::kEpRead); });
  EXPECT_EQ (get_text (device.get (), "/params/delka.12047/hash/ep"), "");
  // An empty function lifts the refusal. Had the driver kept the empty text from the failed read,
  // the next read would still give "".
  sonar.set_refuse ({});
  std::string hash = get_text (device.get (), "/params/delka.12047/hash/ep");
  EXPECT_EQ (hash.size (), 8u);
  nauvix_device_disconnect (NAUVIX_DEVICE (device.get ()));
}

/* A failed build gives no device, its warning and leaves no thread. */
TEST (Delka4Construction, FailedBuildLeavesNothing)
{
  Datagram ep = passport ();
  // Clears every preset of boards 0 and 1, the two this passport uses. Only ss-port appears in the
  // warnings because the build ends at the first source without presets and never comes to the
  // starboard one.
  for (guint b = 0; b < 2; b++)
    for (guint p = 0; p < 32; p++)
      set_preset (ep, b, p, 0);
  ScriptedSonar sonar (ep, kVersion476);
  LogCapture log;
  EXPECT_EQ (connect (sonar.uri ()), nullptr);
  EXPECT_EQ (log.messages ("NauvixDelka4Drv", G_LOG_LEVEL_WARNING),
             (std::vector<std::string> { "NauvixDelka4Driver: ss-port no presets" }));
  EXPECT_TRUE (control_test::no_threads_left (kThreads));
}

/* A synchronisation type the sonar cannot do is lowered to one it can. */
TEST (Delka4Construction, SyncTypeFollowsTheCapability)
{
  // The first sonar offers types 0 and 1, yet a request for 3 ends at 0 and not at the nearest
  // type, 1. A request for 1 on the same sonar is kept, and 3 is kept where the sonar can do it.
  const struct
  {
    guint32 version;
    gint64  given;
    gint64  kept;
  } cases[] = { { kVersion476, 3, 0 }, { kVersion553, 3, 3 }, { kVersion476, 1, 1 } };
  Datagram ep = passport ("EP_20001.epf");
  ep[offsetof (EP, model)] = 'B';
  for (const auto &c : cases)
    {
      // Passport and version have to be chosen together, and the serial number in the passport
      // then decides the device id used in the key path below.
      Datagram used = c.version == kVersion476 ? passport () : ep;
      ScriptedSonar sonar (used, c.version);
      Ptr<NauvixParamList> list = params ({ { "/sync/type", g_variant_new_int64 (c.given) } });
      Ptr<GObject> device = connect (sonar.uri (), list.get ());
      ASSERT_NE (device, nullptr);
      Ptr<NauvixDataSchema> schema (nauvix_param_schema (NAUVIX_PARAM (device.get ())));
      gchar *dev_id = nullptr;
      const char *id = c.version == kVersion476 ? "delka.12047" : "delka.20001";
      (void) dev_id;
      GVariant *v = get_key (device.get (), std::string ("/params/") + id + "/sync/type");
      ASSERT_NE (v, nullptr);
      EXPECT_EQ (g_variant_get_int64 (v), c.kept) << c.version << " " << c.given;
      g_variant_unref (v);
      nauvix_device_disconnect (NAUVIX_DEVICE (device.get ()));
    }
}

/* Disconnect twice, then release: harmless; no thread is left. */
TEST (Delka4Construction, DisconnectTwiceThenRelease)
{
  ScriptedSonar sonar (passport (), kVersion476);
  Ptr<GObject> device = connect (sonar.uri ());
  ASSERT_NE (device, nullptr);
  EXPECT_TRUE (nauvix_device_disconnect (NAUVIX_DEVICE (device.get ())));
  // The second call has nothing left to close and must still report success.
  EXPECT_TRUE (nauvix_device_disconnect (NAUVIX_DEVICE (device.get ())));
  // Starting after a disconnect has to be refused, not bring the connection back.
  EXPECT_FALSE (nauvix_sonar_start (NAUVIX_SONAR (device.get ()), NULL, NULL, 0, NULL));
  // Released by hand before the threads are counted; otherwise the device would live until the end
  // of the test, after the check.
  device.reset ();
  EXPECT_TRUE (control_test::no_threads_left (kThreads));
}
