/* The two entry points through which the driver framework reaches the
 * sonar plug-in. */
#include "nauvix-delka4-discover.h"

#include "driver-entry.h"

#include <glib/gi18n-lib.h>

G_BEGIN_DECLS

NAUVIX_DELKA4_API NauvixDataSchema *nauvix_driver_info (void);
NAUVIX_DELKA4_API NauvixDiscover   *nauvix_driver_discover (void);

G_END_DECLS

NauvixDataSchema *
nauvix_driver_info (void)
{
  return driver_entry_info_schema (GETTEXT_PACKAGE, N_("Delka 4"), "5.0", "5DA9809E");
}

NauvixDiscover *
nauvix_driver_discover (void)
{
  return NAUVIX_DISCOVER (nauvix_delka4_discover_new ());
}
