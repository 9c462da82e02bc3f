/* What a scope widget leaves to its scope type: the x range, x units,
 * per-channel x placement and extra markers. */
#ifndef VARNEL_OSC_SCOPE_STRATEGY_H
#define VARNEL_OSC_SCOPE_STRATEGY_H

#include "varnel-osc-scope.h"

G_BEGIN_DECLS

#define VARNEL_TYPE_OSC_SCOPE_STRATEGY (varnel_osc_scope_strategy_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_INTERFACE (VarnelOscScopeStrategy, varnel_osc_scope_strategy, VARNEL, OSC_SCOPE_STRATEGY, GObject)

struct _VarnelOscScopeStrategyInterface
{
  GTypeInterface parent_iface;

  void    (*get_xlimits)            (VarnelOscScopeStrategy *strategy,
                                     gdouble                *min,
                                     gdouble                *max,
                                     gdouble                 margin_ratio);
  void    (*set_data)               (VarnelOscScopeStrategy *strategy,
                                     gint                    scope_id);
  void    (*xmeasure_convert)       (VarnelOscScopeStrategy *strategy,
                                     gint                    from,
                                     gdouble                *a,
                                     gdouble                *b);
  gdouble (*channel_get_time_shift) (VarnelOscScopeStrategy *strategy,
                                     gint                    channel_id);
  gdouble (*channel_get_time_step)  (VarnelOscScopeStrategy *strategy,
                                     gint                    channel_id);
  void    (*update)                 (VarnelOscScopeStrategy *strategy);
  void    (*ready)                  (VarnelOscScopeStrategy *strategy);
};

/* The full x range in the scope's x unit. */
VARNEL_OSC_EXPORT
void    varnel_osc_scope_strategy_get_xlimits            (VarnelOscScopeStrategy *strategy,
                                                          gdouble                *min,
                                                          gdouble                *max,
                                                          gdouble                 margin_ratio);

/* Converts two x values (each optional) from a unit to the scope's. */
VARNEL_OSC_EXPORT
void    varnel_osc_scope_strategy_xmeasure_convert       (VarnelOscScopeStrategy *strategy,
                                                          gint                    from,
                                                          gdouble                *a,
                                                          gdouble                *b);

/* x of a channel's first sample and between its samples. */
VARNEL_OSC_EXPORT
gdouble varnel_osc_scope_strategy_channel_get_time_shift (VarnelOscScopeStrategy *strategy,
                                                          gint                    channel_id);
VARNEL_OSC_EXPORT
gdouble varnel_osc_scope_strategy_channel_get_time_step  (VarnelOscScopeStrategy *strategy,
                                                          gint                    channel_id);

/* The scope's records changed. */
VARNEL_OSC_EXPORT
void    varnel_osc_scope_strategy_update                 (VarnelOscScopeStrategy *strategy);

/* New data was drawn. */
VARNEL_OSC_EXPORT
void    varnel_osc_scope_strategy_ready                  (VarnelOscScopeStrategy *strategy);

#define VARNEL_TYPE_OSC_SCOPE_ACOUSTIC (varnel_osc_scope_acoustic_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscScopeAcoustic, varnel_osc_scope_acoustic, VARNEL, OSC_SCOPE_ACOUSTIC, GObject)

#define VARNEL_TYPE_OSC_SCOPE_SPECTRUM (varnel_osc_scope_spectrum_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscScopeSpectrum, varnel_osc_scope_spectrum, VARNEL, OSC_SCOPE_SPECTRUM, GObject)

#define VARNEL_TYPE_OSC_SCOPE_LOG (varnel_osc_scope_log_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscScopeLog, varnel_osc_scope_log, VARNEL, OSC_SCOPE_LOG, GObject)

/* The strategies of a scope widget (new objects): distances with a depth
 * marker; frequencies; the track's time with a marker per log record. */
VARNEL_OSC_EXPORT
VarnelOscScopeStrategy *varnel_osc_scope_acoustic_new (VarnelOscScope *scope,
                                                       VarnelOscModel *model);
VARNEL_OSC_EXPORT
VarnelOscScopeStrategy *varnel_osc_scope_spectrum_new (VarnelOscScope *scope,
                                                       VarnelOscModel *model);
VARNEL_OSC_EXPORT
VarnelOscScopeStrategy *varnel_osc_scope_log_new      (VarnelOscScope *scope,
                                                       VarnelOscModel *model);

G_END_DECLS

#endif /* VARNEL_OSC_SCOPE_STRATEGY_H */
