/* The text records of a log scope as rows of time, source, level and
 * message, with the row of the current playback time selected. */
#ifndef VARNEL_OSC_LOG_VIEW_H
#define VARNEL_OSC_LOG_VIEW_H

#include <gtk/gtk.h>

#include "varnel-osc-model.h"

G_BEGIN_DECLS

#define VARNEL_TYPE_OSC_LOG_VIEW (varnel_osc_log_view_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscLogView, varnel_osc_log_view, VARNEL, OSC_LOG_VIEW, GtkTreeView)

/* New floating widget; NULL, with a warning, without a model. */
VARNEL_OSC_EXPORT
GtkWidget *varnel_osc_log_view_new (VarnelOscModel *model,
                                    gint            scope_id);

G_END_DECLS

#endif /* VARNEL_OSC_LOG_VIEW_H */
