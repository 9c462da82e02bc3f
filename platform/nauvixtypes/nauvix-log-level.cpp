/*
 * Maps log levels to their text ids and display names and back, with one table that the three
 * lookups scan from its start.
 */
#include "nauvix-log-level.h"

namespace {

struct LevelInfo
{
  NauvixLogLevel level;
  const char    *id;
  const char    *name;
};

const LevelInfo levels[] = {
  { NAUVIX_LOG_LEVEL_DEBUG, "debug", "Debug" },
  { NAUVIX_LOG_LEVEL_MESSAGE, "message", "Message" },
  { NAUVIX_LOG_LEVEL_INFO, "info", "Info" },
  { NAUVIX_LOG_LEVEL_WARNING, "warning", "Warning" },
  { NAUVIX_LOG_LEVEL_CRITICAL, "critical", "Critical" },
  { NAUVIX_LOG_LEVEL_ERROR, "error", "Error" },
};

// Compares for equality, not by bit: DEBUG | ERROR is 33, equals no row and gives nullptr.
const LevelInfo *
find (NauvixLogLevel level)
{
  for (const auto &l : levels)
    if (l.level == level)
      return &l;
  return nullptr;
}

} // namespace

const gchar *
nauvix_log_level_get_id_by_type (NauvixLogLevel level)
{
  const LevelInfo *l = find (level);
  return l != nullptr ? l->id : NULL;
}

const gchar *
nauvix_log_level_get_name_by_type (NauvixLogLevel level)
{
  const LevelInfo *l = find (level);
  return l != nullptr ? l->name : NULL;
}

NauvixLogLevel
nauvix_log_level_get_type_by_id (const gchar *id)
{
  // g_strcmp0 accepts NULL, which equals no id in the table, so a NULL id ends as INVALID.
  for (const auto &l : levels)
    if (g_strcmp0 (l.id, id) == 0)
      return l.level;
  return NAUVIX_LOG_LEVEL_INVALID;
}
