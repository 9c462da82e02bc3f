#ifndef VARNEL_OSC_PROCESS_BINARY_H
#define VARNEL_OSC_PROCESS_BINARY_H

#include "varnel-osc-process.h"

G_BEGIN_DECLS

/* The sum, difference, product or phase difference of the results of two
 * other processes, sample by sample. */

#define VARNEL_TYPE_OSC_PROCESS_BINARY (varnel_osc_process_binary_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscProcessBinary, varnel_osc_process_binary, VARNEL, OSC_PROCESS_BINARY, GObject)

/* operation: a VarnelOperationType; keeps references to both sources.
 * New object. */
VARNEL_OSC_EXPORT
VarnelOscProcess *varnel_osc_process_binary_new           (VarnelOperationType  operation,
                                                           VarnelOscProcess    *first,
                                                           VarnelOscProcess    *second);

/* Replaces each source that is not NULL. */
VARNEL_OSC_EXPORT
void              varnel_osc_process_binary_set_source    (VarnelOscProcess    *process,
                                                           VarnelOscProcess    *first,
                                                           VarnelOscProcess    *second);

/* The real parts (re TRUE) or imaginary parts of the result, with their
 * number in count (borrowed). */
VARNEL_OSC_EXPORT
const gfloat     *varnel_osc_process_binary_get_part_data (VarnelOscProcess    *process,
                                                           gboolean             re,
                                                           guint32             *count);

G_END_DECLS

#endif /* VARNEL_OSC_PROCESS_BINARY_H */
