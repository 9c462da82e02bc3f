#ifndef NAUVIX_SOURCE_H
#define NAUVIX_SOURCE_H

#include <glib.h>

#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* Sources of data: the one table of numeric types, text ids and display
 * names that every part of the toolset uses.  Names are in English; the
 * caller translates them for display. */
typedef enum
{
  NAUVIX_SOURCE_INVALID                    = 0,
  NAUVIX_SOURCE_LOG                        = 1,
  NAUVIX_SOURCE_SIDE_SCAN_STARBOARD        = 2,
  NAUVIX_SOURCE_SIDE_SCAN_STARBOARD_LOW    = 3,
  NAUVIX_SOURCE_SIDE_SCAN_STARBOARD_HIGH   = 4,
  NAUVIX_SOURCE_SIDE_SCAN_PORT             = 5,
  NAUVIX_SOURCE_SIDE_SCAN_PORT_LOW         = 6,
  NAUVIX_SOURCE_SIDE_SCAN_PORT_HIGH        = 7,
  NAUVIX_SOURCE_ECHOSOUNDER                = 8,
  NAUVIX_SOURCE_ECHOSOUNDER_LOW            = 9,
  NAUVIX_SOURCE_ECHOSOUNDER_HIGH           = 10,
  NAUVIX_SOURCE_BATHYMETRY_STARBOARD       = 11,
  NAUVIX_SOURCE_BATHYMETRY_STARBOARD_LOW   = 12,
  NAUVIX_SOURCE_BATHYMETRY_STARBOARD_HIGH  = 13,
  NAUVIX_SOURCE_BATHYMETRY_PORT            = 14,
  NAUVIX_SOURCE_BATHYMETRY_PORT_LOW        = 15,
  NAUVIX_SOURCE_BATHYMETRY_PORT_HIGH       = 16,
  NAUVIX_SOURCE_PROFILER                   = 17,
  NAUVIX_SOURCE_PROFILER_ECHO              = 18,
  NAUVIX_SOURCE_LOOK_AROUND_STARBOARD      = 19,
  NAUVIX_SOURCE_LOOK_AROUND_STARBOARD_LOW  = 20,
  NAUVIX_SOURCE_LOOK_AROUND_STARBOARD_HIGH = 21,
  NAUVIX_SOURCE_LOOK_AROUND_PORT           = 22,
  NAUVIX_SOURCE_LOOK_AROUND_PORT_LOW       = 23,
  NAUVIX_SOURCE_LOOK_AROUND_PORT_HIGH      = 24,
  NAUVIX_SOURCE_FORWARD_LOOK               = 25,
  NAUVIX_SOURCE_FORWARD_ECHO               = 26,
  NAUVIX_SOURCE_OBSTACLE_AVOIDANCE         = 27,
  NAUVIX_SOURCE_TRACE                      = 28,
  NAUVIX_SOURCE_ATTITUDE                   = 29,
  NAUVIX_SOURCE_NMEA                       = 30,
  NAUVIX_SOURCE_SENSOR                     = 31,
  NAUVIX_SOURCE_LAST
} NauvixSourceType;

/* The text id ("log", "ss-starboard", ...) or NULL for an unknown type. */
NAUVIX_TYPES_EXPORT
const gchar      *nauvix_source_get_id_by_type   (NauvixSourceType  source);

/* The display name or NULL for an unknown type. */
NAUVIX_TYPES_EXPORT
const gchar      *nauvix_source_get_name_by_type (NauvixSourceType  source);

/* The type of a text id, NAUVIX_SOURCE_INVALID when unknown. */
NAUVIX_TYPES_EXPORT
NauvixSourceType  nauvix_source_get_type_by_id   (const gchar      *id);

G_END_DECLS

#endif /* NAUVIX_SOURCE_H */
