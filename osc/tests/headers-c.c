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

int
main (void)
{
  return varnel_process_get_type_by_id ("binary") == VARNEL_PROCESS_BINARY ? 0 : 1;
}
