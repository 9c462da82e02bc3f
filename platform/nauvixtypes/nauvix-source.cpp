/*
 * Translates between numeric source types, text ids and display names through one constant table.
 * Going from a type to a text is a direct index into the table, guarded by one shared range check;
 * going from an id to a type is a linear search. The returned strings are literals in static
 * storage, so callers must not free them, and concurrent lookups need no lock.
 */
#include "nauvix-source.h"

namespace {

// One table row. Both texts are null in the row of type 0 only, which keeps that row out of the
// search by id.
struct SourceInfo
{
  NauvixSourceType type;
  const char      *id;
  const char      *name;
};

/* Indexed by type. */
const SourceInfo sources[] = {
  { NAUVIX_SOURCE_INVALID, nullptr, nullptr },
  { NAUVIX_SOURCE_LOG, "log", "Log" },
  { NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, "ss-starboard", "Starboard" },
  { NAUVIX_SOURCE_SIDE_SCAN_STARBOARD_LOW, "ss-starboard-low", "Starboard LF" },
  { NAUVIX_SOURCE_SIDE_SCAN_STARBOARD_HIGH, "ss-starboard-high", "Starboard HF" },
  { NAUVIX_SOURCE_SIDE_SCAN_PORT, "ss-port", "Port" },
  { NAUVIX_SOURCE_SIDE_SCAN_PORT_LOW, "ss-port-low", "Port LF" },
  { NAUVIX_SOURCE_SIDE_SCAN_PORT_HIGH, "ss-port-high", "Port HF" },
  { NAUVIX_SOURCE_ECHOSOUNDER, "echosounder", "Echosounder" },
  { NAUVIX_SOURCE_ECHOSOUNDER_LOW, "echosounder-low", "Echosounder LF" },
  { NAUVIX_SOURCE_ECHOSOUNDER_HIGH, "echosounder-high", "Echosounder HF" },
  { NAUVIX_SOURCE_BATHYMETRY_STARBOARD, "bath-starboard", "Bathymetry starboard" },
  { NAUVIX_SOURCE_BATHYMETRY_STARBOARD_LOW, "bath-starboard-low", "Bathymetry starboard LF" },
  { NAUVIX_SOURCE_BATHYMETRY_STARBOARD_HIGH, "bath-starboard-high", "Bathymetry starboard HF" },
  { NAUVIX_SOURCE_BATHYMETRY_PORT, "bath-port", "Bathymetry port" },
  { NAUVIX_SOURCE_BATHYMETRY_PORT_LOW, "bath-port-low", "Bathymetry port LF" },
  { NAUVIX_SOURCE_BATHYMETRY_PORT_HIGH, "bath-port-high", "Bathymetry port HF" },
  { NAUVIX_SOURCE_PROFILER, "profiler", "Profiler" },
  { NAUVIX_SOURCE_PROFILER_ECHO, "profiler-echo", "Profiler echosounder" },
  { NAUVIX_SOURCE_LOOK_AROUND_STARBOARD, "la-starboard", "Look around starboard" },
  { NAUVIX_SOURCE_LOOK_AROUND_STARBOARD_LOW, "la-starboard-low", "Look around starboard LF" },
  { NAUVIX_SOURCE_LOOK_AROUND_STARBOARD_HIGH, "la-starboard-high", "Look around starboard HF" },
  { NAUVIX_SOURCE_LOOK_AROUND_PORT, "la-port", "Look around port" },
  { NAUVIX_SOURCE_LOOK_AROUND_PORT_LOW, "la-port-low", "Look around port LF" },
  { NAUVIX_SOURCE_LOOK_AROUND_PORT_HIGH, "la-port-high", "Look around port HF" },
  { NAUVIX_SOURCE_FORWARD_LOOK, "forward-look", "Forward looking" },
  { NAUVIX_SOURCE_FORWARD_ECHO, "forward-echo", "Forward echosounder" },
  { NAUVIX_SOURCE_OBSTACLE_AVOIDANCE, "obstacle", "Obstacle avoidance" },
  { NAUVIX_SOURCE_TRACE, "trace", "Trace" },
  { NAUVIX_SOURCE_ATTITUDE, "attitude", "Attitude" },
  { NAUVIX_SOURCE_NMEA, "nmea", "NMEA" },
  { NAUVIX_SOURCE_SENSOR, "sensor", "Sensor" },
};

// This catches a type added to the enum without a row, but it compares only the counts. The order
// is up to the editor: row n must hold the type with value n, or lookups by type return a
// neighbour's texts.
static_assert (G_N_ELEMENTS (sources) == NAUVIX_SOURCE_LAST, "one row per source type");

const SourceInfo *
info (NauvixSourceType source)
{
  // The cast turns a negative value into a very large one, so a single upper bound rejects both
  // ends. Type 0 is refused here as well, which makes NAUVIX_SOURCE_INVALID look the same as an
  // unknown number to callers.
  if ((guint) source == 0 || (guint) source >= G_N_ELEMENTS (sources))
    return nullptr;
  return &sources[source];
}

} // namespace

const gchar *
nauvix_source_get_id_by_type (NauvixSourceType source)
{
  const SourceInfo *s = info (source);
  return s != nullptr ? s->id : NULL;
}

const gchar *
nauvix_source_get_name_by_type (NauvixSourceType source)
{
  const SourceInfo *s = info (source);
  return s != nullptr ? s->name : NULL;
}

NauvixSourceType
nauvix_source_get_type_by_id (const gchar *id)
{
  if (id == NULL)
    return NAUVIX_SOURCE_INVALID;
  // The comparison is exact and case-sensitive: "log" gives NAUVIX_SOURCE_LOG, while the display
  // name "Log" gives NAUVIX_SOURCE_INVALID. If two rows shared an id, the first would win.
  for (const auto &s : sources)
    if (s.id != nullptr && g_strcmp0 (s.id, id) == 0)
      return s.type;
  return NAUVIX_SOURCE_INVALID;
}
