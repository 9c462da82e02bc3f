/* Every public header of the sonar control library builds as plain C. */
#include "delka-sonar-bus.h"
#include "delka-xml-reader.h"

int
main (void)
{
  return 0;
}
