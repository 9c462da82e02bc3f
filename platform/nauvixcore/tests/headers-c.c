/* The public headers of the core layer build as plain C. */
#include "nauvix-acoustic-data.h"
#include "nauvix-data-player.h"
#include "nauvix-nav-data.h"
#include "nauvix-nmea-parser.h"
#include "nauvix-track-writer.h"

int
main (void)
{
  return 0;
}
