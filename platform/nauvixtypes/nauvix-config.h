#ifndef NAUVIX_CONFIG_H
#define NAUVIX_CONFIG_H

#include <glib.h>

#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* The toolset's shared directory: "nauvix" in the first of the XDG system
 * data directories that has it, else in the first of them.  The text is
 * the library's, fixed for the life of the process. */
NAUVIX_TYPES_EXPORT
const gchar *nauvix_config_get_system_dir (void);

/* The user's configuration directory: "nauvix" in the XDG user
 * configuration directory, made (mode 0700) when it is missing.  The text
 * is the library's, fixed for the life of the process. */
NAUVIX_TYPES_EXPORT
const gchar *nauvix_config_get_user_dir   (void);

G_END_DECLS

#endif /* NAUVIX_CONFIG_H */
