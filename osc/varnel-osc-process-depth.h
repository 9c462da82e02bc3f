#ifndef VARNEL_OSC_PROCESS_DEPTH_H
#define VARNEL_OSC_PROCESS_DEPTH_H

#include "varnel-osc-process.h"

G_BEGIN_DECLS

/* The depth of the depth sentence nearest in time on a navigation channel
 * of the track. */

#define VARNEL_TYPE_OSC_PROCESS_DEPTH (varnel_osc_process_depth_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscProcessDepth, varnel_osc_process_depth, VARNEL, OSC_PROCESS_DEPTH, GObject)

/* channel: the navigation channel index from 1.  New object. */
VARNEL_OSC_EXPORT
VarnelOscProcess *varnel_osc_process_depth_new       (gint              channel);

/* The last depth read, metres. */
VARNEL_OSC_EXPORT
gdouble           varnel_osc_process_depth_get_value (VarnelOscProcess *process);

G_END_DECLS

#endif /* VARNEL_OSC_PROCESS_DEPTH_H */
