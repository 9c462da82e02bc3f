/*
 * Converts byte strings to 16-bit strings and the packed range record to its flat-interface form.
 */
#include "tvg-records.h"

#include <cstring>

WideString
WidenBytes (const char *bytes)
{
  WideString wide;
  if (bytes == nullptr)
    return wide;
  // Sign extension: byte 0xE9 is -23 and becomes 0xFFE9, not 0x00E9.
  for (const char *p = bytes; *p != '\0'; p++)
    wide.push_back ((char16_t) (gint16) (gint8) *p);
  return wide;
}

NauvixVaruRangeForVaru
ToFlatRange (const RangeForVaru &range)
{
  NauvixVaruRangeForVaru flat;
  std::memset (&flat, 0, sizeof flat);
  flat.state = range.state;
  flat.time = range.time;
  flat.channel = range.channel;
  flat.range_min = range.range_min;
  flat.range_max = range.range_max;
  flat.quality = range.quality;
  flat.last = range.last;
  return flat;
}
