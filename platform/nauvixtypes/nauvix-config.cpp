/*
 * Works out two directory paths on first use and keeps them. g_once runs each finder a single
 * time, makes other threads wait for it and stores its string, which callers must not free.
 */
#include "nauvix-config.h"

#include <glib/gstdio.h>

#define NAUVIX_CONFIG_NAME "nauvix"

static gpointer
find_system_dir (gpointer data)
{
  (void) data;
  const gchar *const *dirs = g_get_system_data_dirs ();
  for (const gchar *const *d = dirs; *d != NULL; d++)
    {
      gchar *path = g_build_filename (*d, NAUVIX_CONFIG_NAME, NULL);
      if (g_file_test (path, G_FILE_TEST_IS_DIR))
        return path;
      // Only rejected candidates are freed; the match is handed to the GOnce.
      g_free (path);
    }
  return g_build_filename (dirs[0] != NULL ? dirs[0] : "/usr/share", NAUVIX_CONFIG_NAME, NULL);
}

static gpointer
make_user_dir (gpointer data)
{
  (void) data;
  gchar *path = g_build_filename (g_get_user_config_dir (), NAUVIX_CONFIG_NAME, NULL);
  // A failure only warns: the path is kept all the same, and creation isn't tried again.
  if (g_mkdir_with_parents (path, 0700) != 0)
    g_warning ("NauvixConfig: can't create directory %s", path);
  return path;
}

const gchar *
nauvix_config_get_system_dir (void)
{
  static GOnce once = G_ONCE_INIT;
  return static_cast<const gchar *> (g_once (&once, find_system_dir, NULL));
}

const gchar *
nauvix_config_get_user_dir (void)
{
  static GOnce once = G_ONCE_INIT;
  return static_cast<const gchar *> (g_once (&once, make_user_dir, NULL));
}
