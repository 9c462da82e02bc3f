/* The NMEA parser on any bytes: it must never read outside them, and any
 * value it gives must be a finite number. */
#include "nauvix-nmea-parser.h"

#include <cmath>
#include <cstdint>

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  gdouble depth = 0;
  if (nauvix_nmea_parser_parse ((const gchar *) data, size, NAUVIX_NMEA_KIND_DPT, NAUVIX_NMEA_FIELD_DPT_DEPTH,
                                &depth) &&
      !std::isfinite (depth))
    __builtin_trap ();
  return 0;
}
