/* Every public header of the plotting widgets builds as plain C, on its
 * own and through the umbrella header. */
#include "gtk-tavlo-area-export.h"
#include "gtk-tavlo-area.h"
#include "gtk-tavlo-scope.h"
#include "gtktavloarea.h"

int
main (void)
{
  return 0;
}
