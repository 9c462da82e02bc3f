/* Every public header of the library builds as plain C. */
#include "nauvix-varu-export.h"
#include "nauvix-varu-records.h"
#include "nauvix-varu.h"

int
main (void)
{
  return 0;
}
