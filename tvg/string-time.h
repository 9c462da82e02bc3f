#ifndef TVG_STRING_TIME_H
#define TVG_STRING_TIME_H

#include "nauvix-varu-records.h"

/* The time of day of a string in seconds: its hours, minutes, seconds and
 * milliseconds taken as milliseconds, times 0.001. */
inline double
StringSeconds (const StringInfo &info)
{
  return (((info.hours * 60.0 + info.minutes) * 60.0 + info.seconds) * 1000.0
          + info.milliseconds) * 0.001;
}

#endif /* TVG_STRING_TIME_H */
