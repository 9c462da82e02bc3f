/* Legend of a scope: each drawn channel with its colour and, under it,
 * its measurements over the scope's statistics window. */
#ifndef VARNEL_OSC_LEGEND_H
#define VARNEL_OSC_LEGEND_H

#include <gtk/gtk.h>

#include "varnel-osc-model.h"

G_BEGIN_DECLS

#define VARNEL_TYPE_OSC_LEGEND (varnel_osc_legend_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscLegend, varnel_osc_legend, VARNEL, OSC_LEGEND, GtkTreeView)

/* New floating widget; NULL, with a warning, without a model. */
VARNEL_OSC_EXPORT
GtkWidget *varnel_osc_legend_new            (VarnelOscModel  *model,
                                             gint             scope_id);

/* Shows another scope of the model (all rows rebuilt). */
VARNEL_OSC_EXPORT
void       varnel_osc_legend_set_model_data (VarnelOscLegend *legend,
                                             gint             scope_id);

G_END_DECLS

#endif /* VARNEL_OSC_LEGEND_H */
