/*
 * Feeds small XML maps to a DelkaXmlReader and checks what its lookups return afterwards and which
 * messages it logs. Each test gets its own reader from the fixture, parses XML from memory or from
 * a named resource, and then queries it by path keys such as /PGL/SIN/w_A. Register maps and init
 * maps go through separate parse calls and are read back through separate lists. Where a captured
 * log is compared as a whole list, an extra message fails the test as surely as a missing one.
 */
#include <gtest/gtest.h>

#include "delka-xml-reader-private.h"
#include "log-capture.h"

#include <string>
#include <vector>

using testing_support::LogCapture;

namespace {

// GoogleTest builds a new fixture object for each test, so a map parsed in one test cannot be seen
// by the next.
struct ReaderFixture : ::testing::Test
{
  DelkaXmlReader *reader = nullptr;

  void SetUp () override
  {
    // The name given here equals the one parse() passes, so "test.xml" in a schema id or a warning
    // does not tell which of the two it came from.
    reader = (DelkaXmlReader *) g_object_new (DELKA_TYPE_XML_READER, "name", "test.xml", NULL);
  }
  void TearDown () override { g_object_unref (reader); }

  gboolean parse (const std::string &xml)
  {
    // The length is passed explicitly, so an empty string reaches the reader as a valid pointer
    // with size 0.
    return delka_xml_reader_parse_data (reader, "test.xml", (const guint8 *) xml.data (), xml.size ());
  }
  gboolean parse_init (const std::string &xml)
  {
    return delka_xml_reader_parse_init_data (reader, "test_init.xml", (const guint8 *) xml.data (), xml.size ());
  }
};

// Puts the prm elements two structs deep, so a prm named w_A is looked up as /PGL/SIN/w_A.
std::string
map_with (const std::string &prm)
{
  return "<struct name=\"PGL\"><struct name=\"SIN\">" + prm + "</struct></struct>";
}

// Takes ownership of a NULL-terminated string list: the strings are copied out before g_strfreev
// frees them with the array. A NULL list gives an empty vector.
std::vector<std::string>
strv (gchar **list)
{
  std::vector<std::string> out;
  for (gchar **p = list; p != nullptr && *p != nullptr; p++)
    out.push_back (*p);
  g_strfreev (list);
  return out;
}

} // namespace

// A range runs from the high bit to the low bit and includes both ends: "5-4" gives 0x20 + 0x10 =
// 0x30. In "35-33" the numbers wrap to 3 and 1, so bits 3, 2 and 1 give 0x0E. A rising range, an
// empty attribute and a missing one each fail the parse with their own message.
TEST_F (ReaderFixture, BitsFormsGiveMasksOrAreRefused)
{
  // A null warning marks a form that must be accepted; mask is not looked at for the refused ones.
  struct Case { const char *attr; guint32 mask; const char *warning; };
  const Case cases[] = {
    { "bits=\"31\"",    0x80000000u, nullptr },
    { "bits=\"23-0\"",  0x00FFFFFFu, nullptr },
    { "bits=\"31-0\"",  0xFFFFFFFFu, nullptr },
    { "bits=\"5-4\"",   0x00000030u, nullptr },
    { "bits=\"0\"",     0x00000001u, nullptr },
    { "bits=\"35-33\"", 0x0000000Eu, nullptr },   /* bit numbers modulo 32 */
    { "bits=\"0-23\"",  0, "DelkaXmlReader: invalid bits order of node /PGL/SIN/w_A " },
    { "bits=\"\"",      0, "DelkaXmlReader: invalid bits field format of node /PGL/SIN/w_A " },
    { "",               0, "DelkaXmlReader: invalid bits field of node /PGL/SIN/w_A" },
  };
  for (const auto &c : cases)
    {
      // A new capture per case keeps the messages of one form out of the comparison for the next.
      LogCapture log;
      gboolean ok = parse (map_with (std::string ("<prm name=\"w_A\" addr=\"0x10\" mode=\"w\" ") + c.attr + "/>"));
      if (c.warning == nullptr)
        {
          ASSERT_TRUE (ok) << c.attr;
          EXPECT_EQ (delka_xml_reader_get_bits_mask (reader, "/PGL/SIN/w_A"), c.mask) << c.attr;
          EXPECT_EQ (delka_xml_reader_get_address (reader, "/PGL/SIN/w_A"), 0x10u);
        }
      else
        {
          EXPECT_FALSE (ok) << c.attr;
          // The comparison is exact, including the trailing blank that two of the three messages
          // carry.
          EXPECT_EQ (log.messages (), std::vector<std::string> { c.warning });
          EXPECT_EQ (delka_xml_reader_param_exist (reader, "/PGL/SIN/w_A"), FALSE);
        }
    }
}

// Mode letters are matched without regard to case or order: r gives 0, w gives 1, rw and WR give
// 2, Ws gives 3. An unknown or absent mode gives 255 and does not fail the parse. Addresses are
// hexadecimal with or without 0x, so "F3" is 243. A root named "pgl" still yields keys under /PGL,
// and the comment and the unknown element are skipped.
TEST_F (ReaderFixture, ModesAndAddresses)
{
  ASSERT_TRUE (parse ("<struct name=\"pgl\">"
                      "<prm name=\"top\" addr=\"F3\" bits=\"1\" mode=\"R\"/>"
                      "<struct name=\"IO\">"
                      "<prm name=\"a\" addr=\"0x01\" bits=\"0\" mode=\"r\"/>"
                      "<prm name=\"b\" addr=\"0x02\" bits=\"0\" mode=\"w\"/>"
                      "<prm name=\"c\" addr=\"0x03\" bits=\"0\" mode=\"WR\"/>"
                      "<prm name=\"d\" addr=\"0x04\" bits=\"0\" mode=\"rw\"/>"
                      "<prm name=\"e\" addr=\"0x05\" bits=\"0\" mode=\"Ws\"/>"
                      "<prm name=\"f\" addr=\"0x06\" bits=\"0\" mode=\"x\"/>"
                      "<prm name=\"g\" addr=\"0xff\" bits=\"0\"/>"
                      "<!-- a comment --><other/>"
                      "</struct></struct>"));
  struct Case { const char *key; guint8 mode; guint32 addr; };
  const Case cases[] = {
    { "/PGL/top", 0, 0xF3 }, { "/PGL/IO/a", 0, 1 }, { "/PGL/IO/b", 1, 2 }, { "/PGL/IO/c", 2, 3 },
    { "/PGL/IO/d", 2, 4 }, { "/PGL/IO/e", 3, 5 }, { "/PGL/IO/f", 255, 6 }, { "/PGL/IO/g", 255, 0xFF },
  };
  for (const auto &c : cases)
    {
      EXPECT_EQ (delka_xml_reader_get_mode (reader, c.key), c.mode) << c.key;
      EXPECT_EQ (delka_xml_reader_get_address (reader, c.key), c.addr) << c.key;
    }
}

// One bad element refuses the whole map, and the map loaded before it must be gone as well.
TEST_F (ReaderFixture, MalformedMapsFailWhole)
{
  struct Case { std::string xml; const char *warning; };
  // A struct without any prm makes the map fail even beside a valid one, and so does an empty
  // root; neither logs a warning. Address 0x100 is one above 0xff, which ModesAndAddresses
  // accepts.
  const Case cases[] = {
    { map_with ("<prm name=\"w_A\" addr=\"1\" bits=\"0\" mode=\"w\"/>"
                "<prm name=\"w_A\" addr=\"2\" bits=\"1\" mode=\"w\"/>"),
      "DelkaXmlReader: duplicated key '/PGL/SIN/w_A'" },
    { "<struct name=\"PGL\"><struct name=\"IO\"><prm name=\"w_A\" addr=\"1\" bits=\"0\" mode=\"w\"/></struct>"
      "<struct name=\"SIN\"></struct></struct>", nullptr },
    { "<struct name=\"PGL\"></struct>", nullptr },
    { map_with ("<prm name=\"w_A\" addr=\"0x100\" bits=\"0\" mode=\"w\"/>"),
      "DelkaXmlReader: invalid address of node /PGL/SIN/w_A" },
    { map_with ("<prm name=\"w_A\" bits=\"0\" mode=\"w\"/>"),
      "DelkaXmlReader: invalid address of node /PGL/SIN/w_A" },
    { "<struct name=\"init\"><struct name=\"IO\"><prm name=\"a\" addr=\"1\" bits=\"0\"/></struct></struct>",
      "DelkaXmlReader: Not find PGL struct at test.xml" },
    { "<struct name=\"PGL\"><prm", nullptr },
    { "", "DelkaXmlReader: invalid XML data" },
  };
  for (const auto &c : cases)
    {
      // The good map is loaded before the capture starts, so the log holds just what the bad map
      // causes.
      ASSERT_TRUE (parse (map_with ("<prm name=\"w_Old\" addr=\"1\" bits=\"0\" mode=\"w\"/>")));
      LogCapture log;
      EXPECT_FALSE (parse (c.xml)) << c.xml;
      std::vector<std::string> expected;
      if (c.warning != nullptr)
        expected.push_back (c.warning);
      EXPECT_EQ (log.messages (nullptr, G_LOG_LEVEL_WARNING), expected) << c.xml;
      EXPECT_FALSE (delka_xml_reader_param_exist (reader, "/PGL/SIN/w_Old"));
      // This is the valid prm of the case with an empty SIN struct; it comes first in the document
      // and still must not survive the failure.
      EXPECT_FALSE (delka_xml_reader_param_exist (reader, "/PGL/IO/w_A"));
      EXPECT_EQ (delka_xml_reader_get_address_list (reader), nullptr);
    }
}

// Both lists follow the byte order of the keys, not the document: 'X' sorts before 'w', so the
// document's 0x20, 0x10, 0x30 come back as 0x30, 0x10, 0x20.
TEST_F (ReaderFixture, SortedKeysAndAddressList)
{
  ASSERT_TRUE (parse ("<struct name=\"PGL\">"
                      "<struct name=\"SIN\"><prm name=\"w_Rg1\" addr=\"0x20\" bits=\"3-0\" mode=\"w\"/></struct>"
                      "<struct name=\"IO\"><prm name=\"w_Rg0\" addr=\"0x10\" bits=\"3-0\" mode=\"w\"/>"
                      "<struct name=\"X\"><prm name=\"Z\" addr=\"0x30\" bits=\"0\" mode=\"w\"/></struct></struct>"
                      "</struct>"));
  EXPECT_EQ (strv (delka_xml_reader_get_list_params (reader)),
             (std::vector<std::string> { "/PGL/IO/X/Z", "/PGL/IO/w_Rg0", "/PGL/SIN/w_Rg1" }));
  gint32 *addrs = delka_xml_reader_get_address_list (reader);
  ASSERT_NE (addrs, nullptr);
  // Reads three addresses plus the closing -1, which is how a caller finds the end of the array.
  EXPECT_EQ (std::vector<gint32> (addrs, addrs + 4), (std::vector<gint32> { 0x30, 0x10, 0x20, -1 }));
  g_free (addrs);
}

// The failure values stay apart from real results: address 0 belongs to a real key in
// ResourcesAreLookedUp, and no accepted form in the first test gives a zero mask.
TEST_F (ReaderFixture, MissingKeysGiveFailureValues)
{
  ASSERT_TRUE (parse (map_with ("<prm name=\"w_A\" addr=\"1\" bits=\"0\" mode=\"w\"/>")));
  LogCapture log;
  EXPECT_EQ (delka_xml_reader_get_address (reader, "/PGL/SIN/nope"), G_MAXUINT32);
  EXPECT_EQ (delka_xml_reader_get_bits_mask (reader, "/PGL/SIN/nope"), 0u);
  EXPECT_EQ (delka_xml_reader_get_mode (reader, "/PGL/SIN/nope"), 255);
  EXPECT_EQ (log.count ("DelkaXmlReader: can't find param: /PGL/SIN/nope"), 3u);
  log.clear ();
  EXPECT_EQ (delka_xml_reader_get_address (reader, NULL), G_MAXUINT32);
  EXPECT_EQ (delka_xml_reader_get_mode (reader, NULL), 255);
  // A NULL key gives the same failure values for address and mode but without a message, whereas
  // param_exist does log one.
  EXPECT_TRUE (log.messages ().empty ());
  EXPECT_EQ (delka_xml_reader_param_exist (reader, NULL), FALSE);
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaXmlReader: Param is empty." });
}

// Unlike a register map, an init map with a duplicated key still parses: the key is reported, its
// first value is kept, and the list stays in document order.
TEST_F (ReaderFixture, InitMaps)
{
  EXPECT_EQ (delka_xml_reader_get_list_vals_init (reader), nullptr);
  LogCapture log;
  ASSERT_TRUE (parse_init ("<struct name=\"INIT\">"
                           "<prm name=\"/PGL/SIN/w_Rg1\" val=\"4294967295\"/>"
                           "<prm name=\"/PGL/IO/w_Rg0\" val=\"7\"/>"
                           "<prm name=\"/PGL/SIN/w_Rg1\" val=\"1\"/>"
                           "<other name=\"x\" val=\"1\"/>"
                           "</struct>"));
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaXmlReader: duplicated key '/PGL/SIN/w_Rg1'" });
  EXPECT_EQ (strv (delka_xml_reader_get_list_params_init (reader)),
             (std::vector<std::string> { "/PGL/SIN/w_Rg1", "/PGL/IO/w_Rg0" }));
  gint32 *vals = delka_xml_reader_get_list_vals_init (reader);
  // As a gint32, 4294967295 would read as -1 and look like the end mark; it comes back as
  // 0x0FFFFFFF instead.
  EXPECT_EQ (std::vector<gint32> (vals, vals + 3), (std::vector<gint32> { 0x0FFFFFFF, 7, -1 }));
  g_free (vals);

  log.clear ();
  EXPECT_FALSE (parse_init ("<struct name=\"PGL\"><prm name=\"/PGL/a\" val=\"1\"/></struct>"));
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaXmlReader: Not find INIT struct at test_init.xml" });
  EXPECT_EQ (delka_xml_reader_get_list_params_init (reader), nullptr);
  // A failed parse leaves the value list NULL, just as it was before the first parse.
  EXPECT_FALSE (parse_init ("<struct name=\"init\"></struct>"));
  EXPECT_EQ (delka_xml_reader_get_list_vals_init (reader), nullptr);
}

// Callers pass a bare file name; the failure message shows the resource folder that the reader
// puts in front of it.
TEST_F (ReaderFixture, ResourcesAreLookedUp)
{
  EXPECT_TRUE (delka_xml_reader_parse_resourse (reader, "pgl553x.xml"));
  EXPECT_EQ (delka_xml_reader_get_address (reader, "/PGL/IO/r_Version"), 0u);
  EXPECT_TRUE (delka_xml_reader_parse_init_resourse (reader, "pgl553x_init.xml"));

  LogCapture log;
  EXPECT_FALSE (delka_xml_reader_parse_resourse (reader, "pgl999x.xml"));
  auto messages = log.messages ();
  ASSERT_EQ (messages.size (), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message is left open apart from the path.
  EXPECT_EQ (messages[0].rfind ("DelkaXmlReader: ", 0), 0u);
  EXPECT_NE (messages[0].find ("/org/nauvix/pgl/pgl999x.xml"), std::string::npos);
  EXPECT_FALSE (delka_xml_reader_param_exist (reader, "/PGL/IO/r_Version"));
}

// The maximum is the largest number the field's width can hold: two bits give 3, and 32 bits give
// 0xFFFFFFFF, which needs gint64. Modes that write give access 3, while read and unknown modes
// give 1. The description spells a single bit as a range, 31-31, and turns WR into rw.
TEST_F (ReaderFixture, SchemaHoldsOneIntegerKeyPerField)
{
  ASSERT_TRUE (parse ("<struct name=\"PGL\"><struct name=\"IO\">"
                      "<prm name=\"w_Two\" addr=\"0x1A\" bits=\"5-4\" mode=\"w\"/>"
                      "<prm name=\"r_All\" addr=\"0x2\" bits=\"31-0\" mode=\"r\"/>"
                      "<prm name=\"c_Go\" addr=\"0xF3\" bits=\"31\" mode=\"ws\"/>"
                      "<prm name=\"x_Odd\" addr=\"0x3\" bits=\"2-1\" mode=\"x\"/>"
                      "<prm name=\"w_Wr\" addr=\"0x4\" bits=\"7\" mode=\"WR\"/>"
                      "</struct></struct>"));
  g_autoptr (NauvixDataSchema) schema = delka_xml_reader_get_data_schema (reader);
  ASSERT_NE (schema, nullptr);
  EXPECT_STREQ (nauvix_data_schema_get_id (schema), "test.xml");

  struct Case { const char *key; const char *name; const char *description; gint64 max; guint access; };
  const Case cases[] = {
    { "/PGL/IO/w_Two", "w_Two", "address = 26 (1ah), bits = 5-4, access = w", 3, 3 },
    { "/PGL/IO/r_All", "r_All", "address = 2 (2h), bits = 31-0, access = r", 0xFFFFFFFF, 1 },
    { "/PGL/IO/c_Go", "c_Go", "address = 243 (f3h), bits = 31-31, access = ws", 1, 3 },
    { "/PGL/IO/x_Odd", "x_Odd", "address = 3 (3h), bits = 2-1, access = -", 3, 1 },
    { "/PGL/IO/w_Wr", "w_Wr", "address = 4 (4h), bits = 7-7, access = rw", 1, 3 },
  };
  for (const auto &c : cases)
    {
      // Starting at -1 keeps an output the call never wrote from passing for the expected 0 or 1.
      gint64 min = -1, max = -1, def = -1, step = -1;
      ASSERT_TRUE (nauvix_data_schema_key_get_integer (schema, c.key, &min, &max, &def, &step)) << c.key;
      EXPECT_EQ (min, 0);
      EXPECT_EQ (max, c.max) << c.key;
      EXPECT_EQ (def, 0);
      EXPECT_EQ (step, 1);
      EXPECT_STREQ (nauvix_data_schema_key_get_name (schema, c.key), c.name);
      EXPECT_STREQ (nauvix_data_schema_key_get_description (schema, c.key), c.description);
      EXPECT_EQ ((guint) nauvix_data_schema_key_get_access (schema, c.key), c.access) << c.key;
      EXPECT_EQ (nauvix_data_schema_key_get_view (schema, c.key), NAUVIX_DATA_SCHEMA_VIEW_HEX);
    }
  EXPECT_EQ (strv (nauvix_data_schema_list_keys (schema)).size (), 5u);

  /* A failed parse drops the schema of the map before it. */
  EXPECT_FALSE (parse ("<struct name=\"PGL\"></struct>"));
  EXPECT_EQ (delka_xml_reader_get_data_schema (reader), nullptr);
}
