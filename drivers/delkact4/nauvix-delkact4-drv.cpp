/* The two entry points through which the driver framework reaches the
 * actuator plug-in. */
#include "nauvix-delkact4-discover.h"

#include "driver-entry.h"

#include <glib/gi18n-lib.h>

G_BEGIN_DECLS

NAUVIX_DELKACT4_API NauvixDataSchema *nauvix_driver_info (void);
NAUVIX_DELKACT4_API NauvixDiscover   *nauvix_driver_discover (void);

G_END_DECLS

NauvixDataSchema *
nauvix_driver_info (void)
{
  return driver_entry_info_schema (GETTEXT_PACKAGE, N_("Delka Actuator 4"), "5.0", "");
}

NauvixDiscover *
nauvix_driver_discover (void)
{
  return NAUVIX_DISCOVER (nauvix_delkact4_discover_new ());
}
