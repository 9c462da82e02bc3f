/*
 * Tests how named values travel through a parameter list into and out of two implementations of
 * the same set/get interface. A NauvixParamList carries names and GVariant values to
 * nauvix_param_set, and nauvix_param_get fills in the values for the names it holds. The
 * controller writes to C variables bound by address, while the data box stores values itself and
 * asks its "set" handler before it accepts a change. Both are checked against the schema built by
 * controller_schema. Each test creates its own objects, so no state passes from one test to
 * another.
 */
#include <gtest/gtest.h>

#include "nauvix-data-schema-builder.h"
#include "nauvix-data-box.h"
#include "nauvix-param-controller.h"

#include <string>
#include <vector>

namespace {

// Copies the names into strings, so the result stays usable after the list is changed, cleared or
// released. The array from the list is treated as borrowed and is not freed here.
std::vector<std::string>
names_of (NauvixParamList *list)
{
  std::vector<std::string> out;
  // The array ends with NULL. An empty list must still give an array, with NULL as its first
  // entry, because the pointer is dereferenced at once.
  for (const gchar *const *n = nauvix_param_list_params (list); *n != NULL; n++)
    out.push_back (*n);
  return out;
}

} // namespace

TEST (ParamList, NamesInOrderWithTypedValues)
{
  NauvixParamList *list = nauvix_param_list_new ();
  EXPECT_TRUE (names_of (list).empty ());

  nauvix_param_list_add (list, "/b");
  // This value, 9223372036854775806, has no exact double form. Passing it through a double would
  // round it up to 2^63, so the exact comparison below would fail.
  nauvix_param_list_set_integer (list, "/a", G_MAXINT64 - 1);
  nauvix_param_list_set_double (list, "/d", 0.25);
  nauvix_param_list_set_boolean (list, "/flag", TRUE);
  nauvix_param_list_set_string (list, "/s", "text");
  nauvix_param_list_set_enum (list, "/e", -3);
  nauvix_param_list_add (list, "/a"); /* keeps its value and place */
  EXPECT_EQ (names_of (list), (std::vector<std::string>{ "/b", "/a", "/d", "/flag", "/s", "/e" }));

  EXPECT_TRUE (nauvix_param_list_contains (list, "/b"));
  EXPECT_FALSE (nauvix_param_list_contains (list, "/c"));
  // A name without a value is contained, yet reads as NULL, just as an absent name would. Only the
  // contains call tells the two apart.
  EXPECT_EQ (nauvix_param_list_get (list, "/b"), nullptr);
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/a"), G_MAXINT64 - 1);
  EXPECT_EQ (nauvix_param_list_get_double (list, "/d"), 0.25);
  EXPECT_TRUE (nauvix_param_list_get_boolean (list, "/flag"));
  EXPECT_STREQ (nauvix_param_list_get_string (list, "/s"), "text");
  EXPECT_EQ (nauvix_param_list_get_enum (list, "/e"), -3);
  // The integer getter also reads what the enum setter stored, which the controller tests rely on
  // when they mix the two kinds.
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/e"), -3);

  /* A value of another type reads as nothing. */
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/d"), 0);
  EXPECT_EQ (nauvix_param_list_get_double (list, "/a"), 0.0);
  EXPECT_FALSE (nauvix_param_list_get_boolean (list, "/a"));
  EXPECT_EQ (nauvix_param_list_get_string (list, "/a"), nullptr);
  EXPECT_EQ (nauvix_param_list_dup_string (list, "/missing"), nullptr);

  // The getter hands out a reference that the caller owns, hence the unref once the checks are
  // done.
  GVariant *v = nauvix_param_list_get (list, "/a");
  ASSERT_NE (v, nullptr);
  EXPECT_TRUE (g_variant_is_of_type (v, G_VARIANT_TYPE_INT64));
  EXPECT_EQ (g_variant_get_int64 (v), G_MAXINT64 - 1);
  g_variant_unref (v);

  nauvix_param_list_set (list, "/a", g_variant_new_int32 (5)); /* any value can be carried */
  // The integer getter accepts int64 only. The int32 value 5 is not widened, so it reads as 0, the
  // same as any other type mismatch.
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/a"), 0);
  // Setting NULL drops the value but keeps the name in the list.
  nauvix_param_list_set (list, "/s", NULL);
  EXPECT_TRUE (nauvix_param_list_contains (list, "/s"));
  EXPECT_EQ (nauvix_param_list_get (list, "/s"), nullptr);

  nauvix_param_list_clear (list);
  EXPECT_TRUE (names_of (list).empty ());
  EXPECT_FALSE (nauvix_param_list_contains (list, "/a"));
  nauvix_param_list_set_integer (list, "/x", 1);
  EXPECT_EQ (names_of (list), (std::vector<std::string>{ "/x" }));
  g_object_unref (list);
}

TEST (ParamName, BuildsPathsAndRefusesWhatDoesNotFit)
{
  // The constructor takes its parts as variable arguments, so each call must end with NULL to mark
  // where they stop.
  gchar buf[32];

  EXPECT_STREQ (nauvix_param_name_constructor (buf, sizeof buf, "info", "dev", "name", NULL), "/info/dev/name");
  EXPECT_STREQ (nauvix_param_name_constructor (buf, sizeof buf, "state", "connect/value", NULL), "/state/connect/value");
  // Slashes at the edges of a part merge and empty parts vanish, so "/a/", "" and "//b" give
  // "/a/b" and not "/a////b".
  EXPECT_STREQ (nauvix_param_name_constructor (buf, sizeof buf, "/a/", "", "//b", NULL), "/a/b");
  EXPECT_STREQ (nauvix_param_name_constructor (buf, sizeof buf, "", NULL), "/");

  /* 15 characters and the zero fit in 16 bytes, 16 do not. */
  EXPECT_STREQ (nauvix_param_name_constructor (buf, 16, "abcdefg", "hijklm", NULL), "/abcdefg/hijklm");
  // One slash and seven letters, twice over, make 16 characters, so 17 bytes would be needed with
  // the zero.
  EXPECT_EQ (nauvix_param_name_constructor (buf, 16, "abcdefg", "hijklmn", NULL), nullptr);
  // The buffer held "/abcdefg/hijklm" from the call before, so the empty string shows that a
  // failure clears it and leaves no cut-off path behind.
  EXPECT_STREQ (buf, "");
  // With no usable part the result is "/", which needs two bytes with its zero, so one byte is
  // refused.
  EXPECT_EQ (nauvix_param_name_constructor (buf, 1, "", NULL), nullptr);
  EXPECT_EQ (nauvix_param_name_constructor (buf, 2, "a", NULL), nullptr);
}

namespace {

// State behind the "/u" callbacks. The sets counter shows how many writes reached user_set and
// were accepted.
struct UserKey
{
  gint64 value = 7;
  int    sets = 0;
};

// Stores ten times the written number, so a write of 2 leaves 20. That proves the value went
// through the callback and was not copied straight into the variable. Another name is refused
// without touching the state.
gboolean
user_set (const gchar *name, GVariant *value, gpointer data)
{
  auto *u = static_cast<UserKey *> (data);
  if (g_strcmp0 (name, "/u") != 0)
    return FALSE;
  // g_variant_get_int64 is valid only for an int64 value, so "/u" has to stay an integer key in
  // controller_schema.
  u->value = g_variant_get_int64 (value) * 10;
  u->sets++;
  return TRUE;
}

// Returns a new floating variant on each call and leaves the value unscaled, because the factor of
// ten is applied on writing only.
GVariant *
user_get (const gchar *name, gpointer data)
{
  (void) name;
  return g_variant_new_int64 (static_cast<UserKey *> (data)->value);
}

// Builds the schema shared by the controller and data box tests, and returns a reference the
// caller must drop. Some keys exist to fail: "/unbound" gets no variable in Controlled, and
// "/mismatch" is an integer here but is bound to a double there.
NauvixDataSchema *
controller_schema ()
{
  NauvixDataSchemaBuilder *b = nauvix_data_schema_builder_new ("params");
  nauvix_data_schema_builder_enum_create (b, "sync");
  nauvix_data_schema_builder_enum_value_create (b, "sync", 0, "internal", "Internal", NULL);
  // The value 1 is left out on purpose of the set 0 and 2, so refusing it shows that membership is
  // checked and not just the span from lowest to highest.
  nauvix_data_schema_builder_enum_value_create (b, "sync", 2, "external", "External", NULL);
  nauvix_data_schema_builder_key_boolean_create (b, "/b", "b", NULL, FALSE);
  nauvix_data_schema_builder_key_integer_create (b, "/i", "i", NULL, 0);
  // Both ends belong to the range: the tests write 10 and 1 with success, and see 11 and -1
  // refused.
  nauvix_data_schema_builder_key_integer_range (b, "/i", 0, 10, 1);
  nauvix_data_schema_builder_key_double_create (b, "/d", "d", NULL, 1.0);
  nauvix_data_schema_builder_key_double_range (b, "/d", 0.1, 10, 0.1);
  nauvix_data_schema_builder_key_string_create (b, "/s", "s", NULL, NULL);
  nauvix_data_schema_builder_key_enum_create (b, "/e", "e", NULL, "sync", 0);
  nauvix_data_schema_builder_key_integer_create (b, "/ro", "ro", NULL, 0);
  nauvix_data_schema_builder_key_set_access (b, "/ro", NAUVIX_DATA_SCHEMA_ACCESS_READ);
  nauvix_data_schema_builder_key_integer_create (b, "/wo", "wo", NULL, 0);
  nauvix_data_schema_builder_key_set_access (b, "/wo", NAUVIX_DATA_SCHEMA_ACCESS_WRITE);
  nauvix_data_schema_builder_key_integer_create (b, "/u", "u", NULL, 0);
  nauvix_data_schema_builder_key_integer_create (b, "/unbound", "unbound", NULL, 0);
  nauvix_data_schema_builder_key_integer_create (b, "/mismatch", "mismatch", NULL, 0);
  NauvixDataSchema *s = nauvix_data_schema_builder_get_schema (b);
  g_object_unref (b);
  return s;
}

// Owns the bound variables and the controller that points at them. The bindings hold addresses of
// members, so an object must stay where it was built and must not be copied.
struct Controlled
{
  gboolean b = FALSE;
  gint64   i = 3, ro = 4, wo = 5, e = 0;
  gdouble  d = 1.0, mismatch = 0;
  // Has to be NULL or heap text from GLib, since a write frees the old string before the new one
  // takes its place. A literal here would break that.
  gchar   *s = nullptr;
  UserKey  user;

  NauvixParamController *controller = nauvix_param_controller_new ();
  // The same object seen through the interface, without a reference of its own, so only the
  // controller is released. It must be declared after the controller because it is initialised
  // from it.
  NauvixParam           *param = NAUVIX_PARAM (controller);

  Controlled ()
  {
    /* Bindings come before the schema, as owners build them. */
    EXPECT_TRUE (nauvix_param_controller_add_boolean (controller, "/b", &b));
    EXPECT_TRUE (nauvix_param_controller_add_integer (controller, "/i", &i));
    EXPECT_TRUE (nauvix_param_controller_add_double (controller, "/d", &d));
    EXPECT_TRUE (nauvix_param_controller_add_string (controller, "/s", &s));
    EXPECT_TRUE (nauvix_param_controller_add_enum (controller, "/e", &e));
    EXPECT_TRUE (nauvix_param_controller_add_integer (controller, "/ro", &ro));
    EXPECT_TRUE (nauvix_param_controller_add_integer (controller, "/wo", &wo));
    // Binding succeeds although the types clash, since there is no schema yet to compare with. The
    // clash shows up later, when both set and get refuse the key.
    EXPECT_TRUE (nauvix_param_controller_add_double (controller, "/mismatch", &mismatch));
    EXPECT_TRUE (nauvix_param_controller_add_user (controller, "/u", user_set, user_get, &user));
    // A name can be bound only once. The first binding stays in force, so later writes to "/i"
    // reach i and leave ro at 4.
    EXPECT_FALSE (nauvix_param_controller_add_integer (controller, "/i", &ro));
    NauvixDataSchema *schema = controller_schema ();
    nauvix_param_controller_set_schema (controller, schema);
    g_object_unref (schema);
  }

  // The controller goes first, while the variables it points at still exist. The text is freed
  // here because it belongs to the owner of the variable.
  ~Controlled ()
  {
    g_object_unref (controller);
    g_free (s);
  }
};

// Sends a single name and value through nauvix_param_set and returns its answer. Callers pass a
// freshly made variant and leave its ownership to the list.
gboolean
set_one (NauvixParam *param, const char *name, GVariant *value)
{
  NauvixParamList *list = nauvix_param_list_new ();
  nauvix_param_list_set (list, name, value);
  gboolean ok = nauvix_param_set (param, list);
  g_object_unref (list);
  return ok;
}

} // namespace

TEST (ParamController, WritesOnlyWhatTheSchemaAllows)
{
  Controlled c;

  // Values are in GVariant text form. A bare whole number would parse as int32, so the int64
  // prefix is needed to match integer and enumeration keys, while "10.0" parses as a double. The
  // rows share one Controlled and run in order, so the checks after the loop see the last accepted
  // value of each key.
  struct { const char *name; const char *value; bool ok; } cases[] = {
    { "/i", "int64 10", true },
    { "/i", "int64 11", false },       /* out of range */
    { "/i", "int64 -1", false },
    { "/i", "10.0", false },           /* wrong type */
    { "/d", "0.1", true },
    { "/d", "0.05", false },
    { "/b", "true", true },
    { "/b", "int64 1", false },
    { "/e", "int64 2", true },
    { "/e", "int64 1", false },        /* not a value of the enumeration */
    { "/s", "'first'", true },
    { "/s", "'second'", true },        /* replaces (and frees) the first */
    { "/ro", "int64 1", false },       /* not writable */
    { "/wo", "int64 9", true },
    { "/unbound", "int64 1", false },
    { "/mismatch", "int64 1", false }, /* bound to a double */
    { "/missing", "int64 1", false },
    { "/u", "int64 2", true },
  };
  for (const auto &t : cases)
    EXPECT_EQ (set_one (c.param, t.name, g_variant_parse (NULL, t.value, NULL, NULL, NULL)), (gboolean) t.ok)
      << t.name << " " << t.value;

  EXPECT_EQ (c.i, 10);
  EXPECT_EQ (c.d, 0.1);
  EXPECT_TRUE (c.b);
  EXPECT_EQ (c.e, 2);
  EXPECT_STREQ (c.s, "second");
  EXPECT_EQ (c.ro, 4);
  EXPECT_EQ (c.wo, 9);
  EXPECT_EQ (c.mismatch, 0.0);
  // The accepted write of 2, times ten in user_set.
  EXPECT_EQ (c.user.value, 20);
  EXPECT_EQ (c.user.sets, 1);

  /* A list with one bad name still writes the good ones, and says FALSE. */
  NauvixParamList *list = nauvix_param_list_new ();
  nauvix_param_list_set_integer (list, "/i", 1);
  nauvix_param_list_set_integer (list, "/ro", 1);
  nauvix_param_list_add (list, "/b"); /* no value */
  nauvix_param_list_set_integer (list, "/wo", 2);
  // "/wo" comes after the refused "/ro", so its new value shows that the controller goes on past a
  // failure. The data box differs and takes all of a list or nothing.
  EXPECT_FALSE (nauvix_param_set (c.param, list));
  EXPECT_EQ (c.i, 1);
  EXPECT_EQ (c.wo, 2);
  g_object_unref (list);

  NauvixDataSchema *schema = nauvix_param_schema (c.param);
  ASSERT_NE (schema, nullptr);
  EXPECT_STREQ (nauvix_data_schema_get_id (schema), "params");
  g_object_unref (schema);
}

TEST (ParamController, ReadsBoundKeysIntoTheList)
{
  Controlled c;
  c.i = G_MAXINT64; /* exact, whatever the schema's range says */
  // Set directly and not through user_set, so the read below gives 42 and not 420.
  c.user.value = 42;

  NauvixParamList *list = nauvix_param_list_new ();
  const char *readable[] = { "/b", "/i", "/d", "/s", "/e", "/ro", "/u" };
  for (const char *name : readable)
    nauvix_param_list_add (list, name);
  // The call succeeds even though "/s" has no text: a NULL string counts as read and leaves its
  // name without a value.
  EXPECT_TRUE (nauvix_param_get (c.param, list));
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/i"), G_MAXINT64);
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/ro"), 4);
  EXPECT_EQ (nauvix_param_list_get_double (list, "/d"), 1.0);
  EXPECT_FALSE (nauvix_param_list_get_boolean (list, "/b"));
  EXPECT_TRUE (nauvix_param_list_contains (list, "/s"));
  EXPECT_EQ (nauvix_param_list_get (list, "/s"), nullptr); /* unset text: no value */
  EXPECT_EQ (nauvix_param_list_get_enum (list, "/e"), 0);
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/u"), 42);

  // Each name fails for its own reason: no read access, no bound variable, no schema key, and a
  // variable of another type.
  const char *unreadable[] = { "/wo", "/unbound", "/missing", "/mismatch" };
  for (const char *name : unreadable)
    {
      // Each name is tried alone, since one failing name makes the whole call FALSE and would hide
      // a wrong success of another.
      nauvix_param_list_clear (list);
      nauvix_param_list_add (list, name);
      EXPECT_FALSE (nauvix_param_get (c.param, list)) << name;
    }
  g_object_unref (list);

  /* Without a schema nothing is read or written. */
  NauvixParamController *bare = nauvix_param_controller_new ();
  gint64 v = 0;
  nauvix_param_controller_add_integer (bare, "/i", &v);
  EXPECT_FALSE (set_one (NAUVIX_PARAM (bare), "/i", g_variant_new_int64 (1)));
  EXPECT_EQ (nauvix_param_schema (NAUVIX_PARAM (bare)), nullptr);
  g_object_unref (bare);
}

TEST (ParamController, Int64VariablesServeIntegerAndEnumerationKeys)
{
  NauvixDataSchemaBuilder *b = nauvix_data_schema_builder_new ("params");
  nauvix_data_schema_builder_enum_create (b, "polarity");
  nauvix_data_schema_builder_enum_value_create (b, "polarity", 1, "positive", "Positive", NULL);
  nauvix_data_schema_builder_enum_value_create (b, "polarity", 0, "negative", "Negative", NULL);
  nauvix_data_schema_builder_key_enum_create (b, "/sync/polarity", "Polarity", NULL, "polarity", 1);
  nauvix_data_schema_builder_key_integer_create (b, "/n", "n", NULL, 2048);
  NauvixDataSchema *schema = nauvix_data_schema_builder_get_schema (b);
  g_object_unref (b);

  gint64 polarity = 1, n = 2048;
  NauvixParamController *controller = nauvix_param_controller_new ();
  // The bindings are crossed: an integer binding serves the enumeration key, and an enum binding
  // serves the integer key. Both use a gint64, and the schema decides how the value is checked.
  EXPECT_TRUE (nauvix_param_controller_add_integer (controller, "/sync/polarity", &polarity));
  EXPECT_TRUE (nauvix_param_controller_add_enum (controller, "/n", &n));
  nauvix_param_controller_set_schema (controller, schema);

  NauvixParamList *list = nauvix_param_list_new ();
  nauvix_param_list_set_integer (list, "/sync/polarity", 0);
  nauvix_param_list_set_integer (list, "/n", 4096);
  EXPECT_TRUE (nauvix_param_set (NAUVIX_PARAM (controller), list));
  EXPECT_EQ (polarity, 0);
  EXPECT_EQ (n, 4096);

  /* The enumeration still refuses values it does not hold. */
  nauvix_param_list_clear (list);
  nauvix_param_list_set_integer (list, "/sync/polarity", 2);
  EXPECT_FALSE (nauvix_param_set (NAUVIX_PARAM (controller), list));
  EXPECT_EQ (polarity, 0);

  // Clearing drops the values that were sent, so the numbers checked below can only come from the
  // controller.
  nauvix_param_list_clear (list);
  nauvix_param_list_add (list, "/sync/polarity");
  nauvix_param_list_add (list, "/n");
  EXPECT_TRUE (nauvix_param_get (NAUVIX_PARAM (controller), list));
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/sync/polarity"), 0);
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/n"), 4096);

  g_object_unref (list);
  g_object_unref (controller);
  g_object_unref (schema);
}

namespace {

// Holds one entry per "set" emission, each with the names that were handed over. The answer is
// what the handler returns: TRUE accepts the changes, FALSE refuses them.
struct SetRecord
{
  std::vector<std::vector<std::string>> emissions;
  gboolean                              answer = TRUE;
};

gboolean
on_box_set (NauvixDataBox *box, NauvixParamList *changes, gpointer data)
{
  (void) box;
  auto *r = static_cast<SetRecord *> (data);
  r->emissions.push_back (names_of (changes));
  return r->answer;
}

/* Writes the changes back into the box, as a handler that keeps the box
 * and its owner in step does. */
gboolean
on_box_set_write_back (NauvixDataBox *box, NauvixParamList *changes, gpointer data)
{
  auto *r = static_cast<SetRecord *> (data);
  r->emissions.push_back (names_of (changes));
  // If writing back equal values raised the signal again, this handler would call itself without
  // end. The limit stops that at the fourth emission, so the test fails on its count and not by
  // exhausting the stack.
  if (r->emissions.size () < 4)
    {
      EXPECT_TRUE (nauvix_param_set (NAUVIX_PARAM (box), changes));
    }
  return r->answer;
}

} // namespace

TEST (DataBox, HandlerWritingValuesBackEnds)
{
  NauvixDataSchema *schema = controller_schema ();
  NauvixDataBox *box = nauvix_data_box_new (schema);
  g_object_unref (schema);
  SetRecord record;
  g_signal_connect (box, "set", G_CALLBACK (on_box_set_write_back), &record);

  EXPECT_TRUE (set_one (NAUVIX_PARAM (box), "/i", g_variant_new_int64 (5)));
  EXPECT_EQ (record.emissions.size (), 1u);

  /* A refusal still leaves the old value. */
  record.emissions.clear ();
  record.answer = FALSE;
  // The handler writes 6 into the box itself before it answers FALSE. The refusal must still win,
  // so the read below expects 5.
  EXPECT_FALSE (set_one (NAUVIX_PARAM (box), "/i", g_variant_new_int64 (6)));
  EXPECT_EQ (record.emissions.size (), 1u);
  NauvixParamList *list = nauvix_param_list_new ();
  nauvix_param_list_add (list, "/i");
  EXPECT_TRUE (nauvix_param_get (NAUVIX_PARAM (box), list));
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/i"), 5);

  g_object_unref (list);
  g_object_unref (box);
}

TEST (DataBox, HoldsValuesAndHandsOnlyChangesToSet)
{
  EXPECT_EQ (nauvix_data_box_new (NULL), nullptr);
  NauvixDataSchema *schema = controller_schema ();
  NauvixDataBox *box = nauvix_data_box_new (schema);
  g_object_unref (schema);
  NauvixParam *param = NAUVIX_PARAM (box);

  /* Unwatched, it takes what the schema allows. */
  EXPECT_TRUE (set_one (param, "/i", g_variant_new_int64 (5)));

  // Connected only after "/i" was set to 5, so that first write is not recorded.
  SetRecord record;
  g_signal_connect (box, "set", G_CALLBACK (on_box_set), &record);

  NauvixParamList *list = nauvix_param_list_new ();
  nauvix_param_list_set_integer (list, "/i", 5); /* unchanged */
  nauvix_param_list_set_double (list, "/d", 2.5);
  nauvix_param_list_set_string (list, "/s", "text");
  EXPECT_TRUE (nauvix_param_set (param, list));
  ASSERT_EQ (record.emissions.size (), 1u);
  // "/i" is missing because 5 equals the stored value; the handler sees only names whose value
  // differs.
  EXPECT_EQ (record.emissions[0], (std::vector<std::string>{ "/d", "/s" }));
  EXPECT_TRUE (nauvix_param_set (param, list)); /* nothing changes: no emission */
  EXPECT_EQ (record.emissions.size (), 1u);

  /* A refusing handler keeps the old values; so does one bad name. */
  record.answer = FALSE;
  nauvix_param_list_set_double (list, "/d", 3.5);
  EXPECT_FALSE (nauvix_param_set (param, list));
  record.answer = TRUE;
  nauvix_param_list_set_integer (list, "/ro", 1);
  EXPECT_FALSE (nauvix_param_set (param, list));
  // The refused 3.5 raised the second emission. The list with "/ro" raised none, although "/d"
  // still differed from the stored 2.5, so a bad name rejects the list before the handler is
  // asked.
  EXPECT_EQ (record.emissions.size (), 2u);

  nauvix_param_list_clear (list);
  const char *names[] = { "/i", "/d", "/s", "/e", "/ro", "/b" };
  for (const char *n : names)
    nauvix_param_list_add (list, n);
  EXPECT_TRUE (nauvix_param_get (param, list));
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/i"), 5);
  EXPECT_EQ (nauvix_param_list_get_double (list, "/d"), 2.5);
  EXPECT_STREQ (nauvix_param_list_get_string (list, "/s"), "text");
  // The integer getter returns 0 for a missing value too. Fetching the variant and checking it for
  // NULL tells a real default of 0 from no value.
  GVariant *e = nauvix_param_list_get (list, "/e");
  ASSERT_NE (e, nullptr); /* defaults from the schema */
  EXPECT_EQ (g_variant_get_int64 (e), 0);
  g_variant_unref (e);

  nauvix_param_list_clear (list);
  nauvix_param_list_add (list, "/wo");
  EXPECT_FALSE (nauvix_param_get (param, list));
  nauvix_param_list_clear (list);
  nauvix_param_list_add (list, "/missing");
  EXPECT_FALSE (nauvix_param_get (param, list));

  g_object_unref (list);
  g_object_unref (box);
}
