/* Every public header of the sonar control library builds as plain C. */
#include "delka-sonar-bus.h"
#include "delka-detect.h"

int
main (void)
{
  return 0;
}
