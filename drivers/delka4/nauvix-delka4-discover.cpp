/*
 * Plugs the sonar driver into the framework's discovery interface by forwarding: the listing goes
 * to the shared driver entry helper, while the connection schema, the parameter check and the
 * connection itself go to the driver class. The object is stateless, so the slots ignore the
 * instance and work from the URI and parameters they are given.
 */
#include "nauvix-delka4-discover.h"
#include "nauvix-delka4-driver.h"

#include "driver-entry.h"

#include <glib/gi18n-lib.h>

/* The sonar's default address; the user edits it in the framework. */
#define DELKA4_DEFAULT_URI "eth://192.168.10.10:4444"

struct _NauvixDelka4Discover
{
  GObject parent_instance;
};

static void nauvix_delka4_discover_interface_init (NauvixDiscoverInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (NauvixDelka4Discover, nauvix_delka4_discover, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DISCOVER, nauvix_delka4_discover_interface_init))

static void
nauvix_delka4_discover_class_init (NauvixDelka4DiscoverClass *klass)
{
  (void) klass;
}

static void
nauvix_delka4_discover_init (NauvixDelka4Discover *self)
{
  (void) self;
}

NauvixDelka4Discover *
nauvix_delka4_discover_new (void)
{
  return NAUVIX_DELKA4_DISCOVER (g_object_new (NAUVIX_TYPE_DELKA4_DISCOVER, NULL));
}

static GList *
nauvix_delka4_discover_list (NauvixDiscover *discover)
{
  (void) discover;
  // N_ only marks the two names for extraction; they are passed untranslated, together with the
  // text domain.
  return driver_entry_list (GETTEXT_PACKAGE, N_("Delka 4 sonar"), N_("Delka4 sonar"), "5.0", DELKA4_DEFAULT_URI);
}

static NauvixDataSchema *
nauvix_delka4_discover_config (NauvixDiscover *discover,
                               const gchar    *uri)
{
  (void) discover;
  return nauvix_delka4_driver_get_connect_schema (uri, TRUE, 2, TRUE, TRUE);
}

static gboolean
nauvix_delka4_discover_check_connect (NauvixDiscover  *discover,
                                      const gchar     *uri,
                                      NauvixParamList *params)
{
  (void) discover;
  return nauvix_delka4_driver_check_connect (uri, params);
}

static NauvixDevice *
nauvix_delka4_discover_connect (NauvixDiscover  *discover,
                                const gchar     *uri,
                                NauvixParamList *params)
{
  (void) discover;
  // A plain C cast, so no run-time type check is made here as a GObject cast macro could do.
  return (NauvixDevice *) nauvix_delka4_driver_new (uri, params);
}

static void
nauvix_delka4_discover_interface_init (NauvixDiscoverInterface *iface)
{
  // The start slot is the shared helper itself, and no stop slot is provided, so whoever uses the
  // interface has to accept a NULL there.
  iface->start = driver_entry_start;
  iface->stop = NULL;
  iface->list = nauvix_delka4_discover_list;
  iface->config = nauvix_delka4_discover_config;
  iface->check_connect = nauvix_delka4_discover_check_connect;
  iface->connect = nauvix_delka4_discover_connect;
}
