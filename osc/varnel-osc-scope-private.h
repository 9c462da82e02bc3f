/* Inside the scope widget and its strategies. */
#ifndef VARNEL_OSC_SCOPE_PRIVATE_H
#define VARNEL_OSC_SCOPE_PRIVATE_H

#include "varnel-osc-scope-strategy.h"

G_BEGIN_DECLS

/* Switches the strategy to another scope's record. */
G_GNUC_INTERNAL
void varnel_osc_scope_strategy_set_data (VarnelOscScopeStrategy *strategy,
                                         gint                    scope_id);

/* The y range of a scope in its y unit with a margin ratio. */
G_GNUC_INTERNAL
void varnel_osc_scope_y_range           (const VarnelOscScopeInfo *info,
                                         gdouble                   margin,
                                         gdouble                  *bottom,
                                         gdouble                  *top);

/* The scope's records that are drawn as curves: not depth, not log. */
G_GNUC_INTERNAL
gboolean varnel_osc_scope_is_drawn      (const VarnelOscChannelInfo *channel);

G_END_DECLS

#endif /* VARNEL_OSC_SCOPE_PRIVATE_H */
