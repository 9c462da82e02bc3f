#ifndef NAUVIX_DELKA4_DRIVER_H
#define NAUVIX_DELKA4_DRIVER_H

#include <glib-object.h>

#include <nauvix-data-schema.h>
#include <nauvix-param-list.h>

G_BEGIN_DECLS

#ifndef NAUVIX_DELKA4_API
#define NAUVIX_DELKA4_API __attribute__ ((visibility ("default")))
#endif

/* The sonar as a device of the driver framework. */
#define NAUVIX_TYPE_DELKA4_DRIVER (nauvix_delka4_driver_get_type ())
NAUVIX_DELKA4_API GType nauvix_delka4_driver_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixDelka4Driver, nauvix_delka4_driver, NAUVIX, DELKA4_DRIVER, GObject)

/* A new driver connected to the sonar at uri, or NULL when it could not
 * be connected.  uri and params are borrowed; params may be NULL. */
NAUVIX_DELKA4_API
NauvixDelka4Driver *nauvix_delka4_driver_new                (const gchar     *uri,
                                                             NauvixParamList *params);

/* TRUE when the sonar at uri opens and every parameter passes the full
 * connection schema's check. */
NAUVIX_DELKA4_API
gboolean            nauvix_delka4_driver_check_connect      (const gchar     *uri,
                                                             NauvixParamList *params);

/* A new connection schema (id "params"), or NULL. */
NAUVIX_DELKA4_API
NauvixDataSchema   *nauvix_delka4_driver_get_connect_schema (const gchar     *uri,
                                                             gboolean         full,
                                                             guint            sync_capability,
                                                             gboolean         atvg,
                                                             gboolean         echo);

G_END_DECLS

#endif /* NAUVIX_DELKA4_DRIVER_H */
