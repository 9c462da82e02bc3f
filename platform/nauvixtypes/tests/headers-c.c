/* Every public header of the types layer builds as plain C. */
#include "nauvix-data-schema-builder.h"
#include "nauvix-data-schema.h"
#include "nauvix-param-controller.h"
#include "nauvix-param-list.h"
#include "nauvix-param.h"
#include "nauvix-slice-pool.h"

int
main (void)
{
  return 0;
}
