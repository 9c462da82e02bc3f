#include <gtest/gtest.h>

#include "nauvix-param.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string>
names_of (NauvixParamList *list)
{
  std::vector<std::string> out;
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
  nauvix_param_list_set_integer (list, "/a", G_MAXINT64 - 1);
  nauvix_param_list_set_double (list, "/d", 0.25);
  nauvix_param_list_set_boolean (list, "/flag", TRUE);
  nauvix_param_list_set_string (list, "/s", "text");
  nauvix_param_list_set_enum (list, "/e", -3);
  nauvix_param_list_add (list, "/a"); /* keeps its value and place */
  EXPECT_EQ (names_of (list), (std::vector<std::string>{ "/b", "/a", "/d", "/flag", "/s", "/e" }));

  EXPECT_TRUE (nauvix_param_list_contains (list, "/b"));
  EXPECT_FALSE (nauvix_param_list_contains (list, "/c"));
  EXPECT_EQ (nauvix_param_list_get (list, "/b"), nullptr);
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/a"), G_MAXINT64 - 1);
  EXPECT_EQ (nauvix_param_list_get_double (list, "/d"), 0.25);
  EXPECT_TRUE (nauvix_param_list_get_boolean (list, "/flag"));
  EXPECT_STREQ (nauvix_param_list_get_string (list, "/s"), "text");
  EXPECT_EQ (nauvix_param_list_get_enum (list, "/e"), -3);
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/e"), -3);

  /* A value of another type reads as nothing. */
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/d"), 0);
  EXPECT_EQ (nauvix_param_list_get_double (list, "/a"), 0.0);
  EXPECT_FALSE (nauvix_param_list_get_boolean (list, "/a"));
  EXPECT_EQ (nauvix_param_list_get_string (list, "/a"), nullptr);
  EXPECT_EQ (nauvix_param_list_dup_string (list, "/missing"), nullptr);

  GVariant *v = nauvix_param_list_get (list, "/a");
  ASSERT_NE (v, nullptr);
  EXPECT_TRUE (g_variant_is_of_type (v, G_VARIANT_TYPE_INT64));
  EXPECT_EQ (g_variant_get_int64 (v), G_MAXINT64 - 1);
  g_variant_unref (v);

  nauvix_param_list_set (list, "/a", g_variant_new_int32 (5)); /* any value can be carried */
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/a"), 0);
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
  gchar buf[32];

  EXPECT_STREQ (nauvix_param_name_constructor (buf, sizeof buf, "info", "dev", "name", NULL), "/info/dev/name");
  EXPECT_STREQ (nauvix_param_name_constructor (buf, sizeof buf, "state", "connect/value", NULL), "/state/connect/value");
  EXPECT_STREQ (nauvix_param_name_constructor (buf, sizeof buf, "/a/", "", "//b", NULL), "/a/b");
  EXPECT_STREQ (nauvix_param_name_constructor (buf, sizeof buf, "", NULL), "/");

  /* 15 characters and the zero fit in 16 bytes, 16 do not. */
  EXPECT_STREQ (nauvix_param_name_constructor (buf, 16, "abcdefg", "hijklm", NULL), "/abcdefg/hijklm");
  EXPECT_EQ (nauvix_param_name_constructor (buf, 16, "abcdefg", "hijklmn", NULL), nullptr);
  EXPECT_STREQ (buf, "");
  EXPECT_EQ (nauvix_param_name_constructor (buf, 1, "", NULL), nullptr);
  EXPECT_EQ (nauvix_param_name_constructor (buf, 2, "a", NULL), nullptr);
}
