/* Scope widget: one scope of the oscilloscope model drawn as curves, with
 * two vertical (x1, x2) and two horizontal (y1, y2) movable markers and a
 * shift handle per channel; what differs between scope types is left to
 * a strategy object. */
#ifndef VARNEL_OSC_SCOPE_H
#define VARNEL_OSC_SCOPE_H

#include "gtk-tavlo-marker.h"
#include "varnel-osc-model.h"

G_BEGIN_DECLS

#define VARNEL_TYPE_OSC_SCOPE (varnel_osc_scope_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscScope, varnel_osc_scope, VARNEL, OSC_SCOPE, GtkTavloMarker)

/* New floating widget of a scope of the model. */
VARNEL_OSC_EXPORT
GtkWidget *varnel_osc_scope_new              (VarnelOscModel *model,
                                              gint            scope_id);

/* FALSE hides the whole drawing and ignores the model's signals until the
 * scope is active again. */
VARNEL_OSC_EXPORT
void       varnel_osc_scope_set_active       (VarnelOscScope *scope,
                                              gboolean        active);

/* The stored marker values (each optional). */
VARNEL_OSC_EXPORT
void       varnel_osc_scope_get_markers      (VarnelOscScope *scope,
                                              gdouble        *x1,
                                              gdouble        *x2,
                                              gdouble        *y1,
                                              gdouble        *y2);

/* Emits "markers-show". */
VARNEL_OSC_EXPORT
void       varnel_osc_scope_markers_show     (VarnelOscScope *scope,
                                              gboolean        vertical,
                                              gboolean        show);

/* Shows the shift handle of that channel only. */
VARNEL_OSC_EXPORT
void       varnel_osc_scope_point_show       (VarnelOscScope *scope,
                                              gint            channel_id);

VARNEL_OSC_EXPORT
void       varnel_osc_scope_points_hide      (VarnelOscScope *scope);

/* Margins of the initial view and the limits, used from the next update. */
VARNEL_OSC_EXPORT
void       varnel_osc_scope_set_margin_ratio (VarnelOscScope *scope,
                                              gdouble         x_ratio,
                                              gdouble         y_ratio);

/* Switches the widget to another scope of the model. */
VARNEL_OSC_EXPORT
void       varnel_osc_scope_set_data         (VarnelOscScope *scope,
                                              gint            scope_id);

G_END_DECLS

#endif /* VARNEL_OSC_SCOPE_H */
