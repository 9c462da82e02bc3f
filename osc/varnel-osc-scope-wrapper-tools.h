/* The widget placed for each scope: the scope widget with its name and a
 * column of tool buttons (shift handles, units, markers, chain). */
#ifndef VARNEL_OSC_SCOPE_WRAPPER_TOOLS_H
#define VARNEL_OSC_SCOPE_WRAPPER_TOOLS_H

#include "varnel-osc-scope.h"

G_BEGIN_DECLS

#define VARNEL_TYPE_OSC_SCOPE_WRAPPER_TOOLS (varnel_osc_scope_wrapper_tools_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscScopeWrapperTools, varnel_osc_scope_wrapper_tools, VARNEL, OSC_SCOPE_WRAPPER_TOOLS,
                      GtkOverlay)

/* New floating widget of a scope of the model. */
VARNEL_OSC_EXPORT
GtkWidget      *varnel_osc_scope_wrapper_tools_new        (VarnelOscModel             *model,
                                                           gint                        scope_id);

/* Its scope widget (borrowed). */
VARNEL_OSC_EXPORT
VarnelOscScope *varnel_osc_scope_wrapper_tools_get_scope  (VarnelOscScopeWrapperTools *self);

VARNEL_OSC_EXPORT
void            varnel_osc_scope_wrapper_tools_show_tools (VarnelOscScopeWrapperTools *self,
                                                           gboolean                    show);

G_END_DECLS

#endif /* VARNEL_OSC_SCOPE_WRAPPER_TOOLS_H */
