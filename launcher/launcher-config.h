/* The launch configuration: a line-oriented text file with the sections
 * "[path]", "[dll]" and "[cmd]".  Lines are bytes: nothing is decoded, so an
 * entry names a file exactly as the file system does. */
#ifndef LAUNCHER_CONFIG_H
#define LAUNCHER_CONFIG_H

#include <string>
#include <vector>

struct LauncherConfig
{
  std::vector<std::string> path; /* directories, in file order */
  std::vector<std::string> dll;  /* library names or paths, as written */
  std::vector<std::string> cmd;  /* complete command lines */
};

/* Reads the configuration from `bytes`, the whole file.  Each line loses its
 * trailing line feeds, carriage returns and spaces (tabs stay); empty lines
 * and lines starting with "#" are skipped; a line that is exactly "[path]",
 * "[dll]" or "[cmd]" starts that section; every other line is an entry of the
 * current section, and lines before the first section are ignored. */
LauncherConfig launcher_config_parse (const std::string &bytes);

/* Reads the file `name` into `config`.  Returns false, leaving `config`
 * untouched, when the file cannot be read. */
bool launcher_config_read (const char *name, LauncherConfig *config);

#endif /* LAUNCHER_CONFIG_H */
