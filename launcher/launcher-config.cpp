/*
 * Cuts the file's bytes at line feeds in one pass, with a pointer to the list being filled that
 * each header line moves, so a repeated header appends to its earlier entries.
 */
#include "launcher-config.h"

#include <glib.h>

LauncherConfig
launcher_config_parse (const std::string &bytes)
{
  LauncherConfig config;
  std::vector<std::string> *section = nullptr;
  size_t start = 0;
  while (start < bytes.size ())
    {
      size_t end = bytes.find ('\n', start);
      if (end == std::string::npos)
        end = bytes.size ();
      std::string line = bytes.substr (start, end - start);
      start = end + 1;

      size_t keep = line.find_last_not_of ("\r ");
      // "ab \r" keeps its last byte at 1 and is cut to 2; npos means nothing is left.
      line.resize (keep == std::string::npos ? 0 : keep + 1);
      if (line.empty () || line[0] == '#')
        continue;

      if (line == "[path]")
        section = &config.path;
      else if (line == "[dll]")
        section = &config.dll;
      else if (line == "[cmd]")
        section = &config.cmd;
      else if (section != nullptr)
        section->push_back (line);
    }
  return config;
}

bool
launcher_config_read (const char *name, LauncherConfig *config)
{
  gchar *contents = NULL;
  gsize length = 0;
  // Returns before config is assigned.
  if (!g_file_get_contents (name, &contents, &length, NULL))
    return false;
  *config = launcher_config_parse (std::string (contents, length));
  g_free (contents);
  return true;
}
