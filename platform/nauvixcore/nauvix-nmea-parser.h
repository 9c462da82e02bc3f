#ifndef NAUVIX_NMEA_PARSER_H
#define NAUVIX_NMEA_PARSER_H

#include "nauvix-core-export.h"

#include "nauvix-nav-data.h"

#include <nauvix-cache.h>

G_BEGIN_DECLS

/* Navigation data of the sentences of channel "nmea-<channel>" of a track.
 * Only whole sentences with a good checksum count, of any talker, each
 * record giving the value of its first sentence of the kind:
 *
 *   kind 8, field 13: depth sentences "$--DPT", their depth (metres).
 *
 * Records recorded later are taken in as the calls come. */

#define NAUVIX_TYPE_NMEA_PARSER (nauvix_nmea_parser_get_type ())
NAUVIX_CORE_EXPORT
G_DECLARE_FINAL_TYPE (NauvixNmeaParser, nauvix_nmea_parser, NAUVIX, NMEA_PARSER, GObject)

#define NAUVIX_NMEA_KIND_DPT        8
#define NAUVIX_NMEA_FIELD_DPT_DEPTH 13

/* NULL when the channel does not exist or kind and field are not a pair
 * above (with a warning).  cache may be NULL.  New object. */
NAUVIX_CORE_EXPORT
NauvixNavData *nauvix_nmea_parser_new (NauvixDB    *db,
                                       NauvixCache *cache,
                                       const gchar *project,
                                       const gchar *track,
                                       guint        channel,
                                       guint        kind,
                                       guint        field);

/* The value of the first good sentence of the kind in text (size bytes,
 * one or more lines; a terminating zero ends it); FALSE when there is
 * none.  Any thread. */
NAUVIX_CORE_EXPORT
gboolean       nauvix_nmea_parser_parse (const gchar *text,
                                         gsize        size,
                                         guint        kind,
                                         guint        field,
                                         gdouble     *value);

G_END_DECLS

#endif /* NAUVIX_NMEA_PARSER_H */
