/* Every public header of the types layer builds as plain C, on its own
 * and through the umbrella header. */
#include "nauvix-acoustic-data-info.h"
#include "nauvix-buffer.h"
#include "nauvix-config.h"
#include "nauvix-data-box.h"
#include "nauvix-data-schema-builder.h"
#include "nauvix-data-schema.h"
#include "nauvix-log-level.h"
#include "nauvix-param-controller.h"
#include "nauvix-param-list.h"
#include "nauvix-param.h"
#include "nauvix-slice-pool.h"
#include "nauvix-sound-velocity.h"
#include "nauvix-source.h"
#include "nauvixtypes-export.h"
#include "nauvixtypes.h"

int
main (void)
{
  return 0;
}
