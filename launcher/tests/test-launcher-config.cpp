/* The configuration reader: sections, skipped lines, trimming and bytes. */

#include "launcher-config.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

namespace {

using Lines = std::vector<std::string>;

// One input text and the entries expected in each of the three lists, in file order.
struct ReaderCase
{
  const char *name;
  std::string text;
  Lines       path, dll, cmd;
};

std::string
bytes_80_to_ff ()
{
  std::string s;
  // The counter is an int so that it can pass 0xFF and end the loop. The 128 bytes in a row are
  // not valid UTF-8, so a reader that converted or checked the text would show up.
  for (int b = 0x80; b <= 0xFF; b++)
    s += (char) b;
  return s;
}

// "/bin/echo " has 10 characters, and 290 more make 300. Defined above the table, which copies it
// while being initialized.
const std::string long_line = "/bin/echo " + std::string (290, 'x');

// Text that is not a known header counts as an entry only inside a section: "[other]" after
// "[dll]" is expected in the dll list, but before the first section it vanishes.
const ReaderCase reader_cases[] = {
  { "sections in file order", "[path]\nbin\nlib\n[dll]\na.so\n[cmd]\none\ntwo\n[path]\nmore\n",
    { "bin", "lib", "more" }, { "a.so" }, { "one", "two" } },
  { "names are case-sensitive", "[dll]\n[DLL]\n[Cmd]\n", {}, { "[DLL]", "[Cmd]" }, {} },
  { "a tab after a header makes an entry", "[dll]\n[dll]\t\n", {}, { "[dll]\t" }, {} },
  { "spaces after a header are trimmed", "[dll]  \nx.so\n[cmd]   \ny\n", {}, { "x.so" }, { "y" } },
  { "trailing spaces go, leading spaces and tabs stay", "[cmd]\n  a b  \nc\t\n",
    {}, {}, { "  a b", "c\t" } },
  { "comments and blanks are skipped in every section",
    "#top\n[path]\n# c\n\n   \np\n[dll]\n#x.so\n\nd\n[cmd]\n\n#\nc\n",
    { "p" }, { "d" }, { "c" } },
  { "a space before # makes an entry", "[cmd]\n #not a comment\n", {}, {}, { " #not a comment" } },
  { "lines before the first section are ignored", "orphan\n[other]\n[cmd]\nc\n", {}, {}, { "c" } },
  { "an unknown section is an entry", "[dll]\n[other]\nx.so\n", {}, { "[other]", "x.so" }, {} },
  { "CRLF lines", "[path]\r\nbin\r\n[cmd]\r\nrun it\r\n\r\n", { "bin" }, {}, { "run it" } },
  { "no line feed at the end", "[cmd]\nlast", {}, {}, { "last" } },
  { "a 300-character line is one entry", "[cmd]\n" + long_line + "\nnext\n",
    {}, {}, { long_line, "next" } },
  { "bytes 0x80 to 0xFF stay bytes", "[path]\n" + bytes_80_to_ff () + "\n",
    { bytes_80_to_ff () }, {}, {} },
  { "empty file", "", {}, {}, {} },
};

TEST (LauncherConfig, ReadsLinesAsTheTableSays)
{
  for (const ReaderCase &c : reader_cases)
    {
      // Names the failing row, since all rows share the same three checks.
      SCOPED_TRACE (c.name);
      LauncherConfig config = launcher_config_parse (c.text);
      EXPECT_EQ (config.path, c.path);
      EXPECT_EQ (config.dll, c.dll);
      EXPECT_EQ (config.cmd, c.cmd);
    }
}

TEST (LauncherConfig, ReadsAFileAndLeavesTheListsOfAMissingOne)
{
  g_autofree gchar *dir = g_dir_make_tmp ("launcher-config-XXXXXX", NULL);
  ASSERT_NE (dir, nullptr);
  g_autofree gchar *file = g_build_filename (dir, "launcher.ini", NULL);
  ASSERT_TRUE (g_file_set_contents (file, "[cmd]\nrun\n", -1, NULL));

  LauncherConfig config;
  ASSERT_TRUE (launcher_config_read (file, &config));
  EXPECT_EQ (config.cmd, Lines ({ "run" }));

  g_autofree gchar *missing = g_build_filename (dir, "missing.ini", NULL);
  // The same, already filled config is passed again: a failed read must return false and leave its
  // one command in place.
  EXPECT_FALSE (launcher_config_read (missing, &config));
  EXPECT_EQ (config.cmd.size (), 1u);
  // The directory can only be removed once it is empty.
  g_remove (file);
  g_rmdir (dir);
}

} // namespace
