/* The public header of the cache builds as plain C. */
#include "nauvix-cache.h"

int
main (void)
{
  return 0;
}
