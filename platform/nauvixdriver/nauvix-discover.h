#ifndef NAUVIX_DISCOVER_H
#define NAUVIX_DISCOVER_H

#include <glib-object.h>
#include <nauvix-data-schema.h>
#include <nauvix-param-list.h>
#include <nauvix-device.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* One connection a driver offers: its display name, a schema describing
 * the driver (keys with defaults), the connection URI and whether a device
 * was really found there. */
typedef struct
{
  gchar            *name;
  NauvixDataSchema *info_schema;
  gchar            *uri;
  gboolean          found;
} NauvixDiscoverInfo;

#define NAUVIX_TYPE_DISCOVER_INFO (nauvix_discover_info_get_type ())
NAUVIX_DRIVER_API
GType               nauvix_discover_info_get_type (void);

/* A new entry holding copies of the texts and its own reference to the
 * schema (which may be NULL); free with nauvix_discover_info_free. */
NAUVIX_DRIVER_API
NauvixDiscoverInfo *nauvix_discover_info_new      (const gchar        *name,
                                                   NauvixDataSchema   *info_schema,
                                                   const gchar        *uri,
                                                   gboolean            found);

NAUVIX_DRIVER_API
NauvixDiscoverInfo *nauvix_discover_info_copy     (const NauvixDiscoverInfo *info);

NAUVIX_DRIVER_API
void                nauvix_discover_info_free     (NauvixDiscoverInfo *info);

/* The object a driver plug-in hands out to find and connect its devices.
 * Signals: "progress" (gdouble, percent of the search done) and
 * "completed", both emitted on the thread of the search.  Each wrapper
 * calls the slot with its arguments as given; an empty slot gives nothing,
 * NULL or FALSE. */

#define NAUVIX_TYPE_DISCOVER (nauvix_discover_get_type ())
NAUVIX_DRIVER_API GType nauvix_discover_get_type (void);
G_DECLARE_INTERFACE (NauvixDiscover, nauvix_discover, NAUVIX, DISCOVER, GObject)

struct _NauvixDiscoverInterface
{
  GTypeInterface g_iface;

  void              (*start)         (NauvixDiscover  *discover);
  void              (*stop)          (NauvixDiscover  *discover);
  GList            *(*list)          (NauvixDiscover  *discover);
  NauvixDataSchema *(*config)        (NauvixDiscover  *discover,
                                      const gchar     *uri);
  gboolean          (*check_connect) (NauvixDiscover  *discover,
                                      const gchar     *uri,
                                      NauvixParamList *params);
  NauvixDevice     *(*connect)       (NauvixDiscover  *discover,
                                      const gchar     *uri,
                                      NauvixParamList *params);
};

/* Starts the search for devices. */
NAUVIX_DRIVER_API
void              nauvix_discover_start         (NauvixDiscover  *discover);

NAUVIX_DRIVER_API
void              nauvix_discover_stop          (NauvixDiscover  *discover);

/* A new GList of new NauvixDiscoverInfo entries; free with
 * g_list_free_full (list, (GDestroyNotify) nauvix_discover_info_free). */
NAUVIX_DRIVER_API
GList            *nauvix_discover_list          (NauvixDiscover  *discover);

/* A new connection parameter schema for the URI, or NULL. */
NAUVIX_DRIVER_API
NauvixDataSchema *nauvix_discover_config        (NauvixDiscover  *discover,
                                                 const gchar     *uri);

/* TRUE when a connection with the parameters (may be NULL) should work. */
NAUVIX_DRIVER_API
gboolean          nauvix_discover_check_connect (NauvixDiscover  *discover,
                                                 const gchar     *uri,
                                                 NauvixParamList *params);

/* A new connected device, or NULL; end it with nauvix_device_disconnect
 * before releasing it. */
NAUVIX_DRIVER_API
NauvixDevice     *nauvix_discover_connect       (NauvixDiscover  *discover,
                                                 const gchar     *uri,
                                                 NauvixParamList *params);

G_END_DECLS

#endif /* NAUVIX_DISCOVER_H */
