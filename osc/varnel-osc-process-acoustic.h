#ifndef VARNEL_OSC_PROCESS_ACOUSTIC_H
#define VARNEL_OSC_PROCESS_ACOUSTIC_H

#include "varnel-osc-process.h"

G_BEGIN_DECLS

/* Real, amplitude, TVG, complex or signal samples of one recorded acoustic
 * channel of the track, in the scope's y unit (TVG in dB). */

#define VARNEL_TYPE_OSC_PROCESS_ACOUSTIC (varnel_osc_process_acoustic_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscProcessAcoustic, varnel_osc_process_acoustic, VARNEL, OSC_PROCESS_ACOUSTIC, GObject)

/* type: VARNEL_PROCESS_REAL to VARNEL_PROCESS_SIGNAL; source: a source
 * type; channel from 1.  New object. */
VARNEL_OSC_EXPORT
VarnelOscProcess *varnel_osc_process_acoustic_new           (VarnelProcessType  type,
                                                             gint               source,
                                                             gint               channel,
                                                             gboolean           noise,
                                                             gboolean           convolve);

/* The real parts (re TRUE) or imaginary parts of a complex or signal
 * result and their number in count (borrowed); NULL for other types. */
VARNEL_OSC_EXPORT
const gfloat     *varnel_osc_process_acoustic_get_part_data (VarnelOscProcess  *process,
                                                             gboolean           re,
                                                             guint32           *count);

G_END_DECLS

#endif /* VARNEL_OSC_PROCESS_ACOUSTIC_H */
