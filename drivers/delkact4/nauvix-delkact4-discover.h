#ifndef NAUVIX_DELKACT4_DISCOVER_H
#define NAUVIX_DELKACT4_DISCOVER_H

#include <glib-object.h>

G_BEGIN_DECLS

#ifndef NAUVIX_DELKACT4_API
#define NAUVIX_DELKACT4_API __attribute__ ((visibility ("default")))
#endif

/* The discover object of the actuator plug-in (NauvixDiscover): it searches
 * nothing and always offers one entry, "Delka 4 actuator" at "act://uart".
 * Holds no state. */
#define NAUVIX_TYPE_DELKACT4_DISCOVER (nauvix_delkact4_discover_get_type ())
NAUVIX_DELKACT4_API GType nauvix_delkact4_discover_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixDelkact4Discover, nauvix_delkact4_discover, NAUVIX, DELKACT4_DISCOVER, GObject)

NAUVIX_DELKACT4_API
NauvixDelkact4Discover *nauvix_delkact4_discover_new (void);

G_END_DECLS

#endif /* NAUVIX_DELKACT4_DISCOVER_H */
