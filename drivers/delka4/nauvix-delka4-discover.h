#ifndef NAUVIX_DELKA4_DISCOVER_H
#define NAUVIX_DELKA4_DISCOVER_H

#include <glib-object.h>

G_BEGIN_DECLS

#ifndef NAUVIX_DELKA4_API
#define NAUVIX_DELKA4_API __attribute__ ((visibility ("default")))
#endif

/* The discover object of the sonar plug-in (NauvixDiscover): it searches
 * nothing and always offers one entry, "Delka 4 sonar" at a default URI
 * that the user edits before connecting.  Holds no state. */
#define NAUVIX_TYPE_DELKA4_DISCOVER (nauvix_delka4_discover_get_type ())
NAUVIX_DELKA4_API GType nauvix_delka4_discover_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixDelka4Discover, nauvix_delka4_discover, NAUVIX, DELKA4_DISCOVER, GObject)

NAUVIX_DELKA4_API
NauvixDelka4Discover *nauvix_delka4_discover_new (void);

G_END_DECLS

#endif /* NAUVIX_DELKA4_DISCOVER_H */
