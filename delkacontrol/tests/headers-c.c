/* Every public header of the sonar control library builds as plain C. */
#include "delka-export.h"
#include "delka-data-protocol.h"
#include "delka-ep.h"
#include "delka-register-const.h"
#include "delka-register.h"
#include "delka-sonar-bus.h"
#include "delka-board-params.h"
#include "delka-dds-item.h"
#include "delka-dfd-reader.h"
#include "nauvix-ppi-reader.h"
#include "nauvix-record-header.h"
#include "delka-detect.h"
#include "delka-sonar-bus-dummy.h"
#include "delka-xml-reader.h"
#include "delka-sonar-bus-eth.h"
#include "delka-collector.h"
#include "delka-generation.h"
#include "delka-generation-4th.h"
#include "delka-generation-5th.h"
#include "delka-control.h"

/* The check is the compilation itself: a C++ construct left visible to C in one of these headers
   stops the build. Running the program adds nothing, so main just reports success. */
int
main (void)
{
  return 0;
}
