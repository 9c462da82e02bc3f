/*
 * Finds driver plug-ins in a list of directories, loads each as a shared library and wraps it in
 * an object holding its name, path, information schema and discover function. The directory scan
 * passes each candidate to a loader that checks both entry points before calling either, and only
 * complete modules reach the returned array. The accessors then read fields that no longer change,
 * so they take no lock.
 */
#include "nauvix-driver-module.h"

#include <gmodule.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

struct _NauvixDriverModule
{
  GObject                  parent_instance;

  /* Set at load, read-only afterwards. */
  gchar                   *name;
  gchar                   *path;
  // Owned: the reference returned by the plug-in's information function, released in finalize.
  NauvixDataSchema        *info;
  NauvixDriverDiscoverFunc discover;
};

G_DEFINE_FINAL_TYPE (NauvixDriverModule, nauvix_driver_module, G_TYPE_OBJECT)

static void
nauvix_driver_module_finalize (GObject *object)
{
  NauvixDriverModule *self = NAUVIX_DRIVER_MODULE (object);
  g_free (self->name);
  g_free (self->path);
  g_clear_object (&self->info);
  G_OBJECT_CLASS (nauvix_driver_module_parent_class)->finalize (object);
}

static void
nauvix_driver_module_class_init (NauvixDriverModuleClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_driver_module_finalize;
}

static void
nauvix_driver_module_init (NauvixDriverModule *self)
{
  (void) self;
}

/* The plug-in at path, or NULL (with a warning) when it is not one. */
static NauvixDriverModule *
module_load (const std::string &name, const std::string &path)
{
  // Local binding keeps the entry points, which have the same names in every plug-in, from
  // clashing between libraries. Lazy binding lets a library open even if a function it needs can't
  // be resolved until its first call.
  GModule *module = g_module_open (path.c_str (), (GModuleFlags) (G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
  if (module == NULL)
    {
      g_warning ("NauvixDriverModule: can't load '%s': %s", path.c_str (), g_module_error ());
      return NULL;
    }

  gpointer info_symbol = NULL, discover_symbol = NULL;
  const char *missing = NULL;
  // A symbol can exist with a NULL address, so the lookup's success alone isn't enough before the
  // pointer is called.
  if (!g_module_symbol (module, "nauvix_driver_info", &info_symbol) || info_symbol == NULL)
    missing = "nauvix_driver_info";
  else if (!g_module_symbol (module, "nauvix_driver_discover", &discover_symbol) || discover_symbol == NULL)
    missing = "nauvix_driver_discover";
  if (missing != NULL)
    {
      g_warning ("NauvixDriverModule: '%s' has no entry point %s", path.c_str (), missing);
      // Unloading is possible here because neither entry point has been called yet.
      g_module_close (module);
      return NULL;
    }

  /* Whatever the plug-in made may live on: it stays loaded from now on. */
  g_module_make_resident (module);
  NauvixDataSchema *info = reinterpret_cast<NauvixDriverInfoFunc> (info_symbol) ();
  if (info == NULL)
    {
      g_warning ("NauvixDriverModule: '%s' gives no information", path.c_str ());
      // No close on this path: the module is already resident and would stay loaded anyway.
      return NULL;
    }

  NauvixDriverModule *self = NAUVIX_DRIVER_MODULE (g_object_new (NAUVIX_TYPE_DRIVER_MODULE, NULL));
  self->name = g_strdup (name.c_str ());
  self->path = g_strdup (path.c_str ());
  self->info = info;
  self->discover = reinterpret_cast<NauvixDriverDiscoverFunc> (discover_symbol);
  return self;
}

GPtrArray *
nauvix_driver_module_load_dirs (const gchar *const *directories)
{
  // The array takes over the single reference each new module has; a caller keeping a module
  // beyond the array must take its own.
  GPtrArray *modules = g_ptr_array_new_with_free_func (g_object_unref);
  std::set<std::string> loaded;

  for (const gchar *const *d = directories; d != NULL && *d != NULL; d++)
    {
      GDir *dir = g_dir_open (*d, 0, NULL);
      if (dir == NULL)
        continue;
      std::vector<std::string> files;
      // A file called just ".drv" is left out, as its module name would be empty.
      while (const gchar *f = g_dir_read_name (dir))
        if (g_str_has_suffix (f, ".drv") && strlen (f) > strlen (".drv"))
          files.push_back (f);
      g_dir_close (dir);
      // Directory reads come in no defined order; sorting makes the load order repeatable. It
      // compares bytes of the full file name, so "a-b.drv" comes before "a.drv" ('-' is below
      // '.').
      std::sort (files.begin (), files.end ());

      for (const auto &f : files)
        {
          // For example "nauvix-delka4.drv" has 17 characters; dropping 4 leaves the 13 of
          // "nauvix-delka4".
          std::string name = f.substr (0, f.size () - strlen (".drv"));
          g_autofree gchar *path = g_build_filename (*d, f.c_str (), NULL);
          // Checked before loading, so a duplicate's library is never opened.
          if (loaded.count (name) != 0)
            {
              g_warning ("NauvixDriverModule: '%s' skipped: a module '%s' is loaded already", path, name.c_str ());
              continue;
            }
          if (NauvixDriverModule *m = module_load (name, path))
            {
              // Recorded only on success: a broken file in an earlier directory doesn't block a
              // working one of the same name later.
              loaded.insert (name);
              g_ptr_array_add (modules, m);
            }
        }
    }
  return modules;
}

const gchar *
nauvix_driver_module_get_name (NauvixDriverModule *module)
{
  g_return_val_if_fail (NAUVIX_IS_DRIVER_MODULE (module), NULL);
  return module->name;
}

const gchar *
nauvix_driver_module_get_path (NauvixDriverModule *module)
{
  g_return_val_if_fail (NAUVIX_IS_DRIVER_MODULE (module), NULL);
  return module->path;
}

NauvixDataSchema *
nauvix_driver_module_get_info (NauvixDriverModule *module)
{
  g_return_val_if_fail (NAUVIX_IS_DRIVER_MODULE (module), NULL);
  return module->info;
}

NauvixDiscover *
nauvix_driver_module_discover (NauvixDriverModule *module)
{
  g_return_val_if_fail (NAUVIX_IS_DRIVER_MODULE (module), NULL);
  // The pointer was checked at load, but the plug-in's result is passed on as it comes, NULL
  // included.
  return module->discover ();
}
