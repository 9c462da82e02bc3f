#ifndef NAUVIX_DRIVER_MODULE_H
#define NAUVIX_DRIVER_MODULE_H

#include <glib-object.h>
#include <nauvix-data-schema.h>
#include <nauvix-discover.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* The two entry points every driver plug-in exports: a new information
 * schema of the plug-in and a new discover object, each owned by the
 * caller. */
typedef NauvixDataSchema *(*NauvixDriverInfoFunc)     (void);
typedef NauvixDiscover   *(*NauvixDriverDiscoverFunc) (void);

/* One loaded driver plug-in: a "NAME.drv" file of a driver directory.
 * The module stays loaded for the rest of the process, so types, schemas
 * and objects it made outlive every reference to this object. */

#define NAUVIX_TYPE_DRIVER_MODULE (nauvix_driver_module_get_type ())
NAUVIX_DRIVER_API GType nauvix_driver_module_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixDriverModule, nauvix_driver_module, NAUVIX, DRIVER_MODULE, GObject)

/* Loads every "*.drv" file of each directory (NULL-terminated list), in
 * directory order and by file name within a directory, bound lazily and
 * locally.  A file that does not load, lacks an entry point or whose
 * information is NULL is skipped with a warning, as is a name loaded
 * already from an earlier directory.  A new array of new modules (the
 * array releases them); missing directories give nothing. */
NAUVIX_DRIVER_API
GPtrArray          *nauvix_driver_module_load_dirs (const gchar *const *directories);

/* The file name without ".drv" ("nauvix-delka4"); owned by the module. */
NAUVIX_DRIVER_API
const gchar        *nauvix_driver_module_get_name  (NauvixDriverModule *module);

/* The file's path; owned by the module. */
NAUVIX_DRIVER_API
const gchar        *nauvix_driver_module_get_path  (NauvixDriverModule *module);

/* The information schema given when the module was loaded (borrowed). */
NAUVIX_DRIVER_API
NauvixDataSchema   *nauvix_driver_module_get_info  (NauvixDriverModule *module);

/* A new discover object of the plug-in, or NULL. */
NAUVIX_DRIVER_API
NauvixDiscover     *nauvix_driver_module_discover  (NauvixDriverModule *module);

G_END_DECLS

#endif /* NAUVIX_DRIVER_MODULE_H */
