/* Scope widget: curves, markers and shift handles of one scope of the
 * model, refreshed on the model's "update" and "ready". */

#include "varnel-osc-scope-private.h"
#include "varnel-osc-enums.h"
#include "varnel-osc-model-view-private.h"

#include <vector>

namespace {

enum { SIGNAL_MARKERS_MOVED, SIGNAL_POINT_MOVED, SIGNAL_MARKERS_SHOW, N_SIGNALS };
guint signals[N_SIGNALS];

// The order is shared with the ids array in varnel_osc_scope_constructed: first the two x markers,
// then the two y markers. A change here must be made there too.
const gchar *const marker_names[] = { "x1", "x2", "y1", "y2" };
const char marker_color[] = "cyan";

/* An outside curve or a point handle, and the channel record it shows. */
struct Drawn
{
  guint32 number;   /* curve number or point id */
  gint32  channel_id;
};

}  // namespace

struct _VarnelOscScope
{
  GtkTavloMarker          parent;

  /* Main loop only. */
  VarnelOscScopeStrategy *strategy;
  VarnelOscModel         *model;
  // Record obtained from the model and never freed here; NULL when the model has no scope of this
  // id. on_update reads changed settings through it.
  VarnelOscScopeInfo     *scope;
  gint32                  scope_id;
  // Set by the first update that finds data and not reset, so later updates keep the user's pan
  // and zoom.
  gboolean                view_ready;
  gboolean                active;
  gdouble                 x_margin;
  gdouble                 y_margin;
  gboolean                shown_hmarker;
  guint32                 y1_marker, y2_marker;
  gdouble                 y1, y2;
  gboolean                shown_vmarker;
  guint32                 x1_marker, x2_marker;
  gdouble                 x1, x2;
  // Units that the view and the marker values stand in now. on_update compares them with the
  // scope's settings and converts from them when they differ.
  gint32                  applied_xmeasure;
  gint32                  applied_ymeasure;
  // Pointers, because GObject allocates the instance without running C++ constructors; made in
  // init and deleted in finalize.
  std::vector<Drawn>     *curves;
  std::vector<Drawn>     *points;
  gulong                  update_handler;
  gulong                  ready_handler;
};

G_DEFINE_TYPE (VarnelOscScope, varnel_osc_scope, GTK_TYPE_TAVLO_MARKER)

gboolean
varnel_osc_scope_is_drawn (const VarnelOscChannelInfo *channel)
{
  // NULL counts as not drawn, so the result of a model lookup can be passed straight in.
  return channel != NULL && channel->process.type != VARNEL_PROCESS_DEPTH
         && channel->process.type != VARNEL_PROCESS_LOG;
}

// Gives the y range of a unit with the share m added beyond full scale; a unipolar scope starts
// just below zero. With voltage_scale 2.5 and m 0.05, volts give -2.625 to 2.625 when bipolar and
// -0.125 to 2.625 when not.
void
varnel_osc_scope_y_range (const VarnelOscScopeInfo *info, gdouble m, gdouble *bottom, gdouble *top)
{
  gdouble vs = info->data_info.adc.voltage_scale;
  gdouble lo, hi;
  switch (info->ymeasure)
    {
    case VARNEL_YMEASURE_EXT_MV:
      // Only the scale differs from volts, so 2.5 becomes 2500 and the shared case below does the
      // rest.
      vs *= 1000;
      /* fall through */
    case VARNEL_YMEASURE_EXT_V:
      hi = vs * (1 + m);
      lo = info->bipolar ? -vs * (1 + m) : -vs * m;
      break;
    case VARNEL_YMEASURE_EXT_DBV:
      // The decibel range is fixed: voltage scale, margin and bipolar do not affect it.
      lo = -120;
      hi = 10;
      break;
    default:
      hi = 1 + m;
      lo = info->bipolar ? -(1 + m) : -m;
      break;
    }
  *bottom = lo;
  *top = hi;
}

namespace {

VarnelOscChannelInfo *
channel_of (VarnelOscScope *self, gint32 id)
{
  return varnel_osc_model_channel_get_info (self->model, id);
}

// Adds one curve, or with points TRUE one handle, for each drawable channel of the scope and
// records its number beside the channel id. It only appends, so a rebuild must empty the lists
// first.
void
add_drawn (VarnelOscScope *self, gboolean points)
{
  if (self->scope == NULL)
    return;
  for (guint32 i = 0; i < self->scope->channel_count; i++)
    {
      VarnelOscChannelInfo *c = channel_of (self, self->scope->channel_ids[i]);
      if (!varnel_osc_scope_is_drawn (c))
        continue;
      if (points)
        {
          self->points->push_back ({ gtk_tavlo_marker_point_add (GTK_TAVLO_MARKER (self), c->color), c->id });
        }
      else
        {
          gint number = gtk_tavlo_scope_add_channel (GTK_TAVLO_SCOPE (self));
          gtk_tavlo_scope_set_channel_name (GTK_TAVLO_SCOPE (self), number, c->name);
          self->curves->push_back ({ (guint32) number, c->id });
        }
    }
}

// Computes the full range of the scope and makes it the plot's limits. The y pair is written even
// when the limits are left alone, as on_update also resets the view with it. The scope record must
// not be NULL.
void
set_limits (VarnelOscScope *self, gdouble *xmin, gdouble *xmax, gdouble *ybottom, gdouble *ytop)
{
  varnel_osc_scope_strategy_get_xlimits (self->strategy, xmin, xmax, self->x_margin);
  varnel_osc_scope_y_range (self->scope, self->y_margin, ybottom, ytop);
  // An empty or reversed x range, or one ending at 0, leaves the previous limits in place.
  if (*xmax != 0 && *xmin < *xmax)
    gtk_tavlo_scope_set_limits (GTK_TAVLO_SCOPE (self), *xmin, *xmax, *ybottom, *ytop);
}

void
set_marker (VarnelOscScope *self, guint32 id, gdouble value)
{
  gtk_tavlo_marker_set_pos (GTK_TAVLO_MARKER (self), id, value, value);
}

// Brings curves, markers, handles and view in line with the scope record. The order matters: the
// first view is set up first, a unit change then converts from the old unit, and the new units are
// recorded at the end.
void
on_update (VarnelOscModel *, gint scope_id, VarnelOscScope *self)
{
  if (scope_id != self->scope_id || !self->active || self->scope == NULL)
    return;
  VarnelOscScopeInfo *info = self->scope;
  GtkTavloArea *area = GTK_TAVLO_AREA (self);
  GtkTavloScope *tavlo = GTK_TAVLO_SCOPE (self);
  GtkTavloMarker *marker = GTK_TAVLO_MARKER (self);
  gdouble xmin = 0, xmax = 0, ybottom = 0, ytop = 0;

  // The first view waits until max_count is non-zero, then spans the full range and puts the four
  // markers on its edges.
  if (!self->view_ready && info->max_count != 0)
    {
      set_limits (self, &xmin, &xmax, &ybottom, &ytop);
      gtk_tavlo_area_set_view (area, xmin, xmax, ybottom, ytop);
      self->x1 = xmin;
      self->x2 = xmax;
      self->y1 = ybottom;
      self->y2 = ytop;
      /* The markers stand where their values say, shown or not: a drag
       * reads all four back. */
      set_marker (self, self->x1_marker, self->x1);
      set_marker (self, self->x2_marker, self->x2);
      set_marker (self, self->y1_marker, self->y1);
      set_marker (self, self->y2_marker, self->y2);
      self->view_ready = TRUE;
    }

  gtk_tavlo_scope_set_info_show (tavlo, info->info);
  gtk_tavlo_scope_set_axis_name (tavlo, varnel_osc_model_scope_xmeasure_name (self->model, info->id, info->xmeasure),
                                 varnel_osc_model_scope_ymeasure_name (self->model, info->id, info->ymeasure));
  set_limits (self, &xmin, &xmax, &ybottom, &ytop);

  gboolean x_changed = info->xmeasure != self->applied_xmeasure;
  gboolean y_changed = info->ymeasure != self->applied_ymeasure;
  if (x_changed || y_changed)
    {
      gdouble v1, v2, w1, w2;
      // The current view is read first so that the axis not altered below keeps its zoom and
      // position. An x range is converted in place and so still shows the same stretch of the
      // curves.
      gtk_tavlo_area_get_view (area, &v1, &v2, &w1, &w2);
      if (x_changed)
        varnel_osc_scope_strategy_xmeasure_convert (self->strategy, self->applied_xmeasure, &v1, &v2);
      else
        {
          // For a new y unit the view returns to the full range instead of being converted: from
          // volts to millivolts, a bipolar scope of scale 2.5 and margin 0.05 shows -2625 to 2625.
          w1 = ybottom;
          w2 = ytop;
        }
      gtk_tavlo_area_set_view (area, v1, v2, w1, w2);
    }

  for (const Drawn &d : *self->curves)
    {
      VarnelOscChannelInfo *c = channel_of (self, d.channel_id);
      if (c == NULL)
        continue;
      GdkRGBA rgba = { 0, 0, 0, 1 };
      // With no colour, or one that GDK cannot parse, the curve keeps the colour it had.
      if (c->color != NULL && gdk_rgba_parse (&rgba, c->color))
        gtk_tavlo_scope_set_channel_color (tavlo, (gint) d.number, rgba.red, rgba.green, rgba.blue);
      gtk_tavlo_scope_set_channel_show (tavlo, (gint) d.number, c->show);
      gtk_tavlo_scope_set_channel_time_param (tavlo, (gint) d.number,
                                              varnel_osc_scope_strategy_channel_get_time_shift (self->strategy, c->id),
                                              varnel_osc_scope_strategy_channel_get_time_step (self->strategy, c->id));
      gtk_tavlo_scope_set_channel_value_param (tavlo, (gint) d.number, c->value_shift, c->value_scale);
      gtk_tavlo_scope_set_channel_draw_type (tavlo, (gint) d.number, c->draw_type);
    }

  if (x_changed || info->vmarker != self->shown_vmarker)
    {
      gtk_tavlo_marker_set_show (marker, self->x1_marker, info->vmarker);
      gtk_tavlo_marker_set_show (marker, self->x2_marker, info->vmarker);
      // Converted even while the markers are hidden, so that their values are right when they are
      // shown later.
      if (x_changed)
        varnel_osc_scope_strategy_xmeasure_convert (self->strategy, self->applied_xmeasure, &self->x1, &self->x2);
      set_marker (self, self->x1_marker, self->x1);
      set_marker (self, self->x2_marker, self->x2);
      self->shown_vmarker = info->vmarker;
    }
  if (y_changed || info->hmarker != self->shown_hmarker)
    {
      gtk_tavlo_marker_set_show (marker, self->y1_marker, info->hmarker);
      gtk_tavlo_marker_set_show (marker, self->y2_marker, info->hmarker);
      if (y_changed)
        varnel_osc_model_ymeasure_convert (self->model, self->applied_ymeasure, info->ymeasure,
                                           info->data_info.adc.voltage_scale, &self->y1, &self->y2);
      set_marker (self, self->y1_marker, self->y1);
      set_marker (self, self->y2_marker, self->y2);
      self->shown_hmarker = info->hmarker;
    }

  for (const Drawn &d : *self->points)
    {
      VarnelOscChannelInfo *c = channel_of (self, d.channel_id);
      if (c == NULL)
        continue;
      gtk_tavlo_marker_point_set_color (marker, d.number, c->color);
      gtk_tavlo_marker_point_set_pos (marker, d.number, c->value_shift);
    }

  varnel_osc_scope_strategy_update (self->strategy);
  // Recorded last: the conversions above start from the old units, and storing the new ones
  // earlier would hide the change from them.
  self->applied_xmeasure = info->xmeasure;
  self->applied_ymeasure = info->ymeasure;
  gtk_widget_queue_draw (GTK_WIDGET (self));
}

// Hands fresh samples to the curves. Hidden channels are skipped, so a curve shown again gets new
// data at the next "ready".
void
on_ready (VarnelOscModel *, gint64, VarnelOscScope *self)
{
  if (!self->active)
    return;
  for (const Drawn &d : *self->curves)
    {
      VarnelOscChannelInfo *c = channel_of (self, d.channel_id);
      if (c == NULL || !c->show)
        continue;
      guint32 count = 0;
      const gfloat *data = varnel_osc_model_channel_get_data (self->model, c->id, &count);
      if (data != NULL)
        gtk_tavlo_scope_set_channel_data (GTK_TAVLO_SCOPE (self), (gint) d.number, count, data);
    }
  varnel_osc_scope_strategy_ready (self->strategy);
  gtk_widget_queue_draw (GTK_WIDGET (self));
}

// Reads back all four positions whichever marker moved, so the stored values and the signal's
// arguments stay complete.
void
on_marker_moved (VarnelOscScope *self)
{
  GtkTavloMarker *marker = GTK_TAVLO_MARKER (self);
  self->x1 = gtk_tavlo_marker_get_pos (marker, self->x1_marker);
  self->x2 = gtk_tavlo_marker_get_pos (marker, self->x2_marker);
  self->y1 = gtk_tavlo_marker_get_pos (marker, self->y1_marker);
  self->y2 = gtk_tavlo_marker_get_pos (marker, self->y2_marker);
  g_signal_emit (self, signals[SIGNAL_MARKERS_MOVED], 0, self->x1, self->x2, self->y1, self->y2);
}

// Translates the handle's number into its channel id, which listeners of "point-moved" receive
// with the new position. The channel's value shift is not changed here, and an unlisted number
// emits nothing.
void
on_point_moved (VarnelOscScope *self, guint point)
{
  for (const Drawn &d : *self->points)
    if (d.number == point)
      g_signal_emit (self, signals[SIGNAL_POINT_MOVED], 0, (gint) d.channel_id,
                     gtk_tavlo_marker_point_get_pos (GTK_TAVLO_MARKER (self), point));
}

// Builds the contents in order: scope record, strategy, curves, markers, handles. The model's
// signals are connected after them, so that an update finds everything in place.
void
varnel_osc_scope_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_scope_parent_class)->constructed (object);
  VarnelOscScope *self = VARNEL_OSC_SCOPE (object);
  // Without a model the widget stays empty and has no strategy, which is why
  // varnel_osc_scope_set_data and dispose test the model.
  if (self->model == NULL)
    {
      g_warning ("VarnelOscScope: empty model");
      return;
    }
  GtkTavloArea *area = GTK_TAVLO_AREA (self);
  GtkTavloMarker *marker = GTK_TAVLO_MARKER (self);
  gtk_tavlo_area_control_set_scroll_mode (area, 1);
  gtk_tavlo_area_set_scale_on_resize (area, TRUE);
  self->scope = varnel_osc_model_scope_get_info (self->model, self->scope_id);
  if (self->scope != NULL)
    {
      // Starting from the scope's own units keeps the first update from converting values that
      // were never in another unit.
      self->applied_xmeasure = self->scope->xmeasure;
      self->applied_ymeasure = self->scope->ymeasure;
    }

  // An unknown scope falls back to the acoustic strategy, so there is a strategy whenever there is
  // a model.
  gint type = self->scope != NULL ? self->scope->type : VARNEL_SCOPE_ACOUSTIC;
  if (type == VARNEL_SCOPE_SPECTRUM)
    self->strategy = varnel_osc_scope_spectrum_new (self, self->model);
  else if (type == VARNEL_SCOPE_LOG)
    self->strategy = varnel_osc_scope_log_new (self, self->model);
  else
    self->strategy = varnel_osc_scope_acoustic_new (self, self->model);

  add_drawn (self, FALSE);
  guint32 *ids[] = { &self->x1_marker, &self->x2_marker, &self->y1_marker, &self->y2_marker };
  for (guint i = 0; i < G_N_ELEMENTS (ids); i++)
    *ids[i] = gtk_tavlo_marker_add (marker, marker_names[i], marker_color, i < 2, TRUE);
  self->shown_vmarker = FALSE;
  self->shown_hmarker = FALSE;
  add_drawn (self, TRUE);

  self->update_handler = g_signal_connect (self->model, "update", G_CALLBACK (on_update), self);
  self->ready_handler = g_signal_connect (self->model, "ready", G_CALLBACK (on_ready), self);
  // The widget listens to its own signals and arrives as the first argument, so no user data is
  // needed.
  g_signal_connect (self, "marker-pos-changed", G_CALLBACK (on_marker_moved), NULL);
  g_signal_connect (self, "point-pos-changed", G_CALLBACK (on_point_moved), NULL);
}



/* The model outlives no handler of a gone widget. */
void
varnel_osc_scope_dispose (GObject *object)
{
  VarnelOscScope *self = VARNEL_OSC_SCOPE (object);
  if (self->model != NULL)
    {
      // Disconnected while the model reference is still held; afterwards the model cannot call
      // into the widget.
      g_clear_signal_handler (&self->update_handler, self->model);
      g_clear_signal_handler (&self->ready_handler, self->model);
    }
  // GObject may run dispose more than once; clearing sets the pointer to NULL, so a second run
  // releases nothing.
  g_clear_object (&self->strategy);
  self->scope = NULL;
  g_clear_object (&self->model);
  G_OBJECT_CLASS (varnel_osc_scope_parent_class)->dispose (object);
}

void
varnel_osc_scope_finalize (GObject *object)
{
  VarnelOscScope *self = VARNEL_OSC_SCOPE (object);
  // Freed only here, because public methods may still walk the lists on a widget already disposed.
  delete self->curves;
  delete self->points;
  G_OBJECT_CLASS (varnel_osc_scope_parent_class)->finalize (object);
}

}  // namespace

static void
varnel_osc_scope_class_init (VarnelOscScopeClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->constructed = varnel_osc_scope_constructed;
  object_class->set_property = varnel_osc::model_view_set_property<VarnelOscScope>;
  object_class->get_property = varnel_osc::model_view_get_property<VarnelOscScope>;
  object_class->dispose = varnel_osc_scope_dispose;
  object_class->finalize = varnel_osc_scope_finalize;

  // Construct properties are set before constructed() runs, which reads the model and the scope
  // id.
  varnel_osc::install_model_view_properties (object_class, G_PARAM_CONSTRUCT);

  signals[SIGNAL_MARKERS_MOVED] = g_signal_new ("markers-moved", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
                                                NULL, NULL, NULL, G_TYPE_NONE, 4, G_TYPE_DOUBLE, G_TYPE_DOUBLE,
                                                G_TYPE_DOUBLE, G_TYPE_DOUBLE);
  signals[SIGNAL_POINT_MOVED] = g_signal_new ("point-moved", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL,
                                              NULL, NULL, G_TYPE_NONE, 2, G_TYPE_INT, G_TYPE_DOUBLE);
  signals[SIGNAL_MARKERS_SHOW] = g_signal_new ("markers-show", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL,
                                               NULL, NULL, G_TYPE_NONE, 3, G_TYPE_INT, G_TYPE_BOOLEAN,
                                               G_TYPE_BOOLEAN);
}

static void
varnel_osc_scope_init (VarnelOscScope *self)
{
  self->active = TRUE;
  self->x_margin = 0.02;
  self->y_margin = 0.05;
  self->curves = new std::vector<Drawn> ();
  self->points = new std::vector<Drawn> ();
}

GtkWidget *
varnel_osc_scope_new (VarnelOscModel *model, gint scope_id)
{
  return GTK_WIDGET (g_object_new (VARNEL_TYPE_OSC_SCOPE, "model", model, "scope_id", scope_id, NULL));
}

void
varnel_osc_scope_set_active (VarnelOscScope *scope, gboolean active)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE (scope));
  gtk_tavlo_scope_set_channel_show (GTK_TAVLO_SCOPE (scope), 0, active);
  scope->active = active;
}

void
varnel_osc_scope_get_markers (VarnelOscScope *scope, gdouble *x1, gdouble *x2, gdouble *y1, gdouble *y2)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE (scope));
  if (x1 != NULL)
    *x1 = scope->x1;
  if (x2 != NULL)
    *x2 = scope->x2;
  if (y1 != NULL)
    *y1 = scope->y1;
  if (y2 != NULL)
    *y2 = scope->y2;
}

// Changes no marker itself: the markers follow the scope's vmarker and hmarker at the next update,
// so the effect depends on a listener setting those.
void
varnel_osc_scope_markers_show (VarnelOscScope *scope, gboolean vertical, gboolean show)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE (scope));
  g_signal_emit (scope, signals[SIGNAL_MARKERS_SHOW], 0, scope->scope_id, vertical, show);
}

// One pass sets every handle, so the one shown before is hidden as well; an id without a handle
// hides them all.
void
varnel_osc_scope_point_show (VarnelOscScope *scope, gint channel_id)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE (scope));
  for (const Drawn &d : *scope->points)
    gtk_tavlo_marker_point_set_show (GTK_TAVLO_MARKER (scope), d.number, d.channel_id == channel_id);
}

void
varnel_osc_scope_points_hide (VarnelOscScope *scope)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE (scope));
  for (const Drawn &d : *scope->points)
    gtk_tavlo_marker_point_set_show (GTK_TAVLO_MARKER (scope), d.number, FALSE);
}

void
varnel_osc_scope_set_margin_ratio (VarnelOscScope *scope, gdouble x_ratio, gdouble y_ratio)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE (scope));
  scope->x_margin = x_ratio;
  scope->y_margin = y_ratio;
}

/* The points are rebuilt with the curves: they belong to the channels of
 * the scope shown. */
void
varnel_osc_scope_set_data (VarnelOscScope *scope, gint scope_id)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE (scope));
  if (scope->model == NULL)
    return;
  // The curves are removed before the list is cleared, as their numbers are kept only in the list.
  for (const Drawn &d : *scope->curves)
    gtk_tavlo_scope_remove_channel (GTK_TAVLO_SCOPE (scope), (gint) d.number);
  scope->curves->clear ();
  for (const Drawn &d : *scope->points)
    gtk_tavlo_marker_point_remove (GTK_TAVLO_MARKER (scope), d.number);
  scope->points->clear ();
  scope->scope_id = scope_id;
  // For an unknown id the record is NULL: nothing is added and on_update returns at once.
  scope->scope = varnel_osc_model_scope_get_info (scope->model, scope_id);
  add_drawn (scope, FALSE);
  add_drawn (scope, TRUE);
  varnel_osc_scope_strategy_set_data (scope->strategy, scope_id);
  // Called directly so that the new settings show without waiting for the model's signal; curve
  // data comes with the next "ready". The recorded units are still those of the former scope, so a
  // difference is handled like any unit change.
  on_update (scope->model, scope_id, scope);
}
