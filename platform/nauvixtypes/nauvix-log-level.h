#ifndef NAUVIX_LOG_LEVEL_H
#define NAUVIX_LOG_LEVEL_H

#include <glib.h>

#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* Levels of device and track log records, from the least to the most
 * severe; each is one bit. */
typedef enum
{
  NAUVIX_LOG_LEVEL_INVALID  = 0,
  NAUVIX_LOG_LEVEL_DEBUG    = 1 << 0,
  NAUVIX_LOG_LEVEL_MESSAGE  = 1 << 1,
  NAUVIX_LOG_LEVEL_INFO     = 1 << 2,
  NAUVIX_LOG_LEVEL_WARNING  = 1 << 3,
  NAUVIX_LOG_LEVEL_CRITICAL = 1 << 4,
  NAUVIX_LOG_LEVEL_ERROR    = 1 << 5
} NauvixLogLevel;

/* The text id ("debug", "message", "info", "warning", "critical",
 * "error") or NULL for anything but a single known level. */
NAUVIX_TYPES_EXPORT
const gchar    *nauvix_log_level_get_id_by_type   (NauvixLogLevel  level);

/* The display name or NULL. */
NAUVIX_TYPES_EXPORT
const gchar    *nauvix_log_level_get_name_by_type (NauvixLogLevel  level);

/* The level of a text id; NAUVIX_LOG_LEVEL_INVALID when unknown. */
NAUVIX_TYPES_EXPORT
NauvixLogLevel  nauvix_log_level_get_type_by_id   (const gchar    *id);

G_END_DECLS

#endif /* NAUVIX_LOG_LEVEL_H */
