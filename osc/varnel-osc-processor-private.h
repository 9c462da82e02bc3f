#ifndef VARNEL_OSC_PROCESSOR_PRIVATE_H
#define VARNEL_OSC_PROCESSOR_PRIVATE_H

#include "varnel-osc-processor.h"

G_BEGIN_DECLS

/* Registers a process made elsewhere (a new reference is kept), of the
 * type it reports, reading no other process: the tests' way to watch the
 * processor call its processes.  As the add functions otherwise. */
gint32 varnel_osc_processor_add_process (VarnelOscProcessor *processor,
                                         VarnelOscProcess   *process,
                                         gint                math);

G_END_DECLS

#endif /* VARNEL_OSC_PROCESSOR_PRIVATE_H */
