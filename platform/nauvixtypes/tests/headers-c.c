/* Every public header of the types layer builds as plain C. */
#include "nauvix-slice-pool.h"

int
main (void)
{
  return 0;
}
