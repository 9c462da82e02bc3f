/* The public header of the store server builds as plain C. */
#include "nauvix-db-server.h"

int
main (void)
{
  return 0;
}
