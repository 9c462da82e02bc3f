/* The public header of the store builds as plain C. */
#include "nauvix-db.h"

int
main (void)
{
  return 0;
}
