/* The parts both driver plug-ins hand out the same way: their information
 * schema and their one connection entry, every label translated in the
 * plug-in's gettext domain. */
#ifndef DRIVER_ENTRY_H
#define DRIVER_ENTRY_H

#include <nauvixdriver.h>

/* A new information schema with the read-only keys "/info/name" (the
 * translated name), "/info/version" and "/info/id" (as given). */
NauvixDataSchema   *driver_entry_info_schema (const gchar *domain,
                                              const gchar *name,
                                              const gchar *version,
                                              const gchar *build_id);

/* A new list of one new entry: display name, a driver-info schema with
 * "/name" and "/version" (read-only), the URI and FALSE. */
GList              *driver_entry_list        (const gchar *domain,
                                              const gchar *display_name,
                                              const gchar *driver_name,
                                              const gchar *version,
                                              const gchar *uri);

/* Emits "progress" (100.0) and then "completed" on the discover object. */
void                driver_entry_start       (NauvixDiscover *discover);

#endif /* DRIVER_ENTRY_H */
