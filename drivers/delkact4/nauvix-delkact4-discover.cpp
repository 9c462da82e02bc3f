/*
 * Ties the host's discover interface to the actuator driver. Listing and starting go to the shared
 * driver_entry helpers, while the connect schema, the parameter check and the creation of the
 * device go to the driver's own functions. Nothing is kept between calls, so the check and the
 * connect each receive the URI and parameters anew.
 */
#include "nauvix-delkact4-discover.h"
#include "nauvix-delkact4-driver.h"

#include "driver-entry.h"

#include <glib/gi18n-lib.h>

struct _NauvixDelkact4Discover
{
  GObject parent_instance;
};

// Declared ahead because the type macro below refers to it before its definition.
static void nauvix_delkact4_discover_interface_init (NauvixDiscoverInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (NauvixDelkact4Discover, nauvix_delkact4_discover, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DISCOVER, nauvix_delkact4_discover_interface_init))

static void
nauvix_delkact4_discover_class_init (NauvixDelkact4DiscoverClass *klass)
{
  (void) klass;
}

static void
nauvix_delkact4_discover_init (NauvixDelkact4Discover *self)
{
  (void) self;
}

NauvixDelkact4Discover *
nauvix_delkact4_discover_new (void)
{
  return NAUVIX_DELKACT4_DISCOVER (g_object_new (NAUVIX_TYPE_DELKACT4_DISCOVER, NULL));
}

static GList *
nauvix_delkact4_discover_list (NauvixDiscover *discover)
{
  (void) discover;
  // N_() only marks the names for extraction; they are passed on untranslated, together with the
  // text domain needed to look them up.
  return driver_entry_list (GETTEXT_PACKAGE, N_("Delka 4 actuator"), N_("Delka4 actuator"), "5.0", "act://uart");
}

static NauvixDataSchema *
nauvix_delkact4_discover_config (NauvixDiscover *discover,
                                 const gchar    *uri)
{
  (void) discover;
  (void) uri;
  return nauvix_delkact4_driver_get_connect_schema (TRUE);
}

static gboolean
nauvix_delkact4_discover_check_connect (NauvixDiscover  *discover,
                                        const gchar     *uri,
                                        NauvixParamList *params)
{
  (void) discover;
  return nauvix_delkact4_driver_check_connect (uri, params);
}

static NauvixDevice *
nauvix_delkact4_discover_connect (NauvixDiscover  *discover,
                                  const gchar     *uri,
                                  NauvixParamList *params)
{
  (void) discover;
  // A plain C cast without GObject's run-time check, so it relies on the driver type being a
  // NauvixDevice.
  return (NauvixDevice *) nauvix_delkact4_driver_new (uri, params);
}

static void
nauvix_delkact4_discover_interface_init (NauvixDiscoverInterface *iface)
{
  iface->start = driver_entry_start;
  // Listing returns its entry directly, so no search is left running that a stop would have to
  // end.
  iface->stop = NULL;
  iface->list = nauvix_delkact4_discover_list;
  iface->config = nauvix_delkact4_discover_config;
  iface->check_connect = nauvix_delkact4_discover_check_connect;
  iface->connect = nauvix_delkact4_discover_connect;
}
