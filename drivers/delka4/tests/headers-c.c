/* The plug-in's public headers build as C. */
#include "nauvix-delka4-atvg.h"
#include "nauvix-delka4-discover.h"
#include "nauvix-delka4-driver.h"
#include "nauvix-delka4-nmea-echo.h"

int
main (void)
{
  return NAUVIX_DELKA4_ATVG_MODE_ECHO == 1 ? 0 : 1;
}
