/* The public headers of the oscilloscope library build as plain C. */
#include "gtk-tavlo-marker.h"
#include "varnel-osc-enums.h"
#include "varnel-osc-process-acoustic.h"
#include "varnel-osc-process-binary.h"
#include "varnel-osc-process-depth.h"
#include "varnel-osc-process-import.h"
#include "varnel-osc-process-log.h"
#include "varnel-osc-process-spectrum.h"
#include "varnel-osc-process.h"
#include "varnel-osc-processor.h"
#include "varnel-process.h"
#include "varnel-osc-model.h"
#include "varnel-osc-schema.h"
#include "varnel-osc-scope.h"
#include "varnel-osc-scope-strategy.h"
#include "varnel-osc-scope-wrapper-tools.h"
#include "varnel-osc-controller.h"
#include "varnel-osc-legend.h"
#include "varnel-osc-log-view.h"

int
main (void)
{
  /* Calling into the library makes this program link against it as well as compile its headers.
     The exit status is 0 when the id lookup gives VARNEL_PROCESS_BINARY and 1 otherwise, so a
     wrong lookup fails the test too. */
  return varnel_process_get_type_by_id ("binary") == VARNEL_PROCESS_BINARY ? 0 : 1;
}
