/* Controller: tool and mouse signals of the scopes to model changes. */

#include "varnel-osc-controller.h"
#include "varnel-osc-enums.h"
#include "varnel-osc-model-private.h"

#include <nauvix-param-list.h>

#include <string>

namespace {

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_MODEL };

}  // namespace

#define VARNEL_TYPE_OSC_CONTROLLER (varnel_osc_controller_get_type ())
G_DECLARE_FINAL_TYPE (VarnelOscController, varnel_osc_controller, VARNEL, OSC_CONTROLLER, GObject)

struct _VarnelOscController
{
  GObject         parent;

  /* Main loop only. */
  VarnelOscModel *model;
  // Ids are packed into the key pointers. The values hold no reference, so each entry is paired
  // with a weak reference to on_scope_gone, and the two must be added and dropped together.
  GHashTable     *scopes;   /* scope id -> VarnelOscScope, weak */
  // One flag for all scopes: on_button sets it on a press and clears it on a release, and
  // on_motion reads it to tell a drag from plain movement.
  gboolean        button_pressed;
  // 0 until constructed connects on_update; dispose disconnects it while the model is still held.
  gulong          update_handler;
};

G_DEFINE_TYPE (VarnelOscController, varnel_osc_controller, G_TYPE_OBJECT)

namespace {

gint32
scope_id_of (VarnelOscScope *scope)
{
  gint id = 0;
  g_object_get (scope, "scope_id", &id, NULL);
  return id;
}

/* Applies one key of a scope or a channel. */
void
param_set (VarnelOscController *self, const std::string &path, GVariant *value)
{
  // A list with a single entry: even a one-key change goes through the model's list call.
  NauvixParamList *list = nauvix_param_list_new ();
  nauvix_param_list_set (list, path.c_str (), value);
  varnel_osc_model_param_set (self->model, list);
  g_object_unref (list);
}

// Builds the path from the scope's own, so a scope path "a" and the key "chain" give "/a/chain".
// Callers hand in a freshly made, floating variant. For an unknown scope it is sunk and released
// here, as nothing else would free it.
void
scope_param_set (VarnelOscController *self, gint scope_id, const char *key, GVariant *value)
{
  VarnelOscScopeInfo *info = varnel_osc_model_scope_get_info (self->model, scope_id);
  if (info != NULL)
    param_set (self, std::string ("/") + info->path + "/" + key, value);
  else
    g_variant_unref (g_variant_ref_sink (value));
}

void
on_chain_toggled (VarnelOscScopeWrapperTools *, gint scope_id, gboolean active, VarnelOscController *self)
{
  scope_param_set (self, scope_id, "chain", g_variant_new_boolean (active));
}

// The axis picks the key. The unit is widened to a 64-bit integer, the variant type used for both
// measure keys.
void
on_measure_changed (VarnelOscScopeWrapperTools *, gint scope_id, gboolean x_axis, guint unit,
                    VarnelOscController *self)
{
  scope_param_set (self, scope_id, x_axis ? "xmeasure" : "ymeasure", g_variant_new_int64 (unit));
}

void
on_markers_show (VarnelOscScope *, gint scope_id, gboolean vertical, gboolean show, VarnelOscController *self)
{
  scope_param_set (self, scope_id, vertical ? "vmarker" : "hmarker", g_variant_new_boolean (show));
}

// The marker positions become the model's window directly; the widget's view and the chained
// scopes stay as they are.
void
on_markers_moved (VarnelOscScope *scope, gdouble x1, gdouble x2, gdouble y1, gdouble y2, VarnelOscController *self)
{
  varnel_osc_model_scope_set_view (self->model, scope_id_of (scope), x1, x2, y1, y2);
}

/* VIEW/value_shift: the record path of the parts of complex, signal and
 * binary channels, PATH/view for the others. */
void
on_point_moved (VarnelOscScope *, gint channel_id, gdouble position, VarnelOscController *self)
{
  VarnelOscChannelInfo *c = varnel_osc_model_channel_get_info (self->model, channel_id);
  if (c == NULL)
    return;
  // The node name is a string owned here and freed on return. With a node "a/b" the parameter path
  // is "/a/b/value_shift".
  g_autofree gchar *view = varnel_osc_model_view_node (c);
  param_set (self, std::string ("/") + view + "/value_shift", g_variant_new_double (position));
}

/* The scope's view becomes its window (unless its x markers make it) and
 * the view of every chained scope. */
void
synchronise (VarnelOscController *self, VarnelOscScope *scope)
{
  // The user changes the view on the widget first; this function then reads it back and carries it
  // to the model and the chain.
  gint32 id = scope_id_of (scope);
  VarnelOscScopeInfo *info = varnel_osc_model_scope_get_info (self->model, id);
  if (info == NULL)
    return;
  gdouble x1, x2, y1, y2;
  gtk_tavlo_area_get_view (GTK_TAVLO_AREA (scope), &x1, &x2, &y1, &y2);
  // With the x markers on, the window comes from on_markers_moved and on_update, so zooming or
  // dragging changes only what is displayed.
  if (!info->vmarker)
    varnel_osc_model_scope_set_view (self->model, id, x1, x2, y1, y2);
  if (!info->chain)
    return;
  GHashTableIter iter;
  gpointer key, value;
  // The iterator is valid only while the table is unchanged, so nothing called in this loop may
  // add or remove a scope.
  g_hash_table_iter_init (&iter, self->scopes);
  while (g_hash_table_iter_next (&iter, &key, &value))
    {
      gint32 other_id = GPOINTER_TO_INT (key);
      VarnelOscScopeInfo *other = varnel_osc_model_scope_get_info (self->model, other_id);
      if (other_id == id || other == NULL || !other->chain)
        continue;
      // Fresh copies for each scope, because the conversion writes its results in place. Reusing
      // x1 and x2 would convert the second chained scope from the first one's unit instead of the
      // source's. The y range is passed on unconverted.
      gdouble a = x1, b = x2;
      varnel_osc_model_distance_convert (self->model, info->xmeasure, other->xmeasure, other->data_info.data_rate,
                                         other->sound_velocity, &a, &b);
      GtkWidget *widget = GTK_WIDGET (value);
      gtk_tavlo_area_set_view (GTK_TAVLO_AREA (widget), a, b, y1, y2);
      gtk_widget_queue_draw (widget);
      if (!info->vmarker)
        varnel_osc_model_scope_set_view (self->model, other_id, a, b, y1, y2);
    }
}

// Connected to run after the widget's own class handler, so synchronise reads the view that the
// scroll produced. Scrolling without Ctrl, Alt or Shift is left out. Returning FALSE lets the
// event go on.
gboolean
on_scroll (GtkWidget *widget, GdkEventScroll *event, VarnelOscController *self)
{
  if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK))
    synchronise (self, VARNEL_OSC_SCOPE (widget));
  return FALSE;
}

// Serves both presses and releases. Ctrl with a press keeps the x range and takes the y range from
// the model's norm view; a double click shows the full limits. GDK sends the plain presses before
// GDK_2BUTTON_PRESS, so a double click with Ctrl held fits the y range first and then ends on the
// full limits.
gboolean
on_button (GtkWidget *widget, GdkEventButton *event, VarnelOscController *self)
{
  VarnelOscScope *scope = VARNEL_OSC_SCOPE (widget);
  GtkTavloArea *area = GTK_TAVLO_AREA (widget);
  if (event->type == GDK_BUTTON_RELEASE)
    {
      self->button_pressed = FALSE;
      return FALSE;
    }
  self->button_pressed = TRUE;
  if (event->type == GDK_BUTTON_PRESS && (event->state & GDK_CONTROL_MASK))
    {
      gdouble x1, x2, bottom = 0, top = 0;
      gtk_tavlo_area_get_view (area, &x1, &x2, NULL, NULL);
      varnel_osc_model_scope_get_norm_view (self->model, scope_id_of (scope), &bottom, &top);
      gtk_tavlo_area_set_view (area, x1, x2, bottom, top);
      synchronise (self, scope);
    }
  else if (event->type == GDK_2BUTTON_PRESS)
    {
      gdouble x1, x2, y1, y2;
      gtk_tavlo_area_get_limits (area, &x1, &x2, &y1, &y2);
      gtk_tavlo_area_set_view (area, x1, x2, y1, y2);
      synchronise (self, scope);
    }
  return FALSE;
}

// Motion matters only during a drag, when the widget's view may be moving under the pointer; each
// such event passes the current view on.
gboolean
on_motion (GtkWidget *widget, GdkEventMotion *, VarnelOscController *self)
{
  if (self->button_pressed)
    synchronise (self, VARNEL_OSC_SCOPE (widget));
  return FALSE;
}

/* Two x values of a scope from a unit to its x unit. */
void
xmeasure_convert (VarnelOscController *self, const VarnelOscScopeInfo *info, gint from, gdouble *x1, gdouble *x2)
{
  // Spectrum scopes measure x in frequency units and the others in distance units. A unit number
  // means something only within its own family, so the scope type has to choose the conversion.
  if (info->type == VARNEL_SCOPE_SPECTRUM)
    varnel_osc_model_frequency_convert (self->model, from, info->xmeasure, info->data_info.signal.frequency,
                                        info->data_info.data_rate, info->max_count, x1, x2);
  else
    varnel_osc_model_distance_convert (self->model, from, info->xmeasure, info->data_info.data_rate,
                                       info->sound_velocity, x1, x2);
}

/* Before the scope widgets see the update: their view and their x
 * markers are still in the previous x unit. */
void
on_update (VarnelOscModel *, gint scope_id, VarnelOscController *self)
{
  gpointer widget = g_hash_table_lookup (self->scopes, GINT_TO_POINTER (scope_id));
  VarnelOscScopeInfo *info = varnel_osc_model_scope_get_info (self->model, scope_id);
  if (widget == NULL || info == NULL)
    return;
  VarnelOscScope *scope = VARNEL_OSC_SCOPE (widget);
  gdouble x1, x2, y1, y2;
  gtk_tavlo_area_get_view (GTK_TAVLO_AREA (scope), &x1, &x2, &y1, &y2);
  // A view of 0 to 2 is taken as one not set yet. The casts drop the fraction, so 0.4 to 2.9
  // counts as unset too.
  gboolean unset = (gint64) x1 == 0 && (gint64) x2 == 2;
  gint from = info->prev_xmeasure;
  if (unset)
    {
      // Without a view the window is the whole record, counted in points: a max_count of 1000
      // gives 0 to 1000, which is then converted from points, not from the previous unit.
      x1 = 0;
      x2 = info->max_count;
      from = info->type == VARNEL_SCOPE_SPECTRUM ? (gint) VARNEL_FREQUENCY_POINT : (gint) VARNEL_DISTANCE_POINT;
    }
  xmeasure_convert (self, info, from, &x1, &x2);
  /* Before the first view the markers are all 0: the scope places them
   * with that view, which covers the same samples. */
  gdouble mx1, mx2, my1, my2;
  varnel_osc_scope_get_markers (scope, &mx1, &mx2, &my1, &my2);
  // Markers, when shown, replace the view as the window. They are converted from the previous unit
  // even if the view was unset, since the point range above never applied to them.
  if (info->vmarker && !(unset && mx1 == mx2))
    {
      x1 = mx1;
      x2 = mx2;
      xmeasure_convert (self, info, info->prev_xmeasure, &x1, &x2);
    }
  // The y markers replace the y range in the same way, but without conversion, as only the x unit
  // is tracked from one update to the next.
  if (info->hmarker && !(unset && my1 == my2))
    {
      y1 = my1;
      y2 = my2;
    }
  varnel_osc_model_scope_set_view (self->model, scope_id, x1, x2, y1, y2);
  // Recorded last, after both conversions have used the old unit. If it were left unchanged, the
  // next update would again convert from a unit the widget no longer uses.
  varnel_osc_model_scope_set_prev_xmeasure (self->model, scope_id, info->xmeasure);
}

// The widget is already being destroyed, so its id cannot be asked for: the entry is found by
// comparing pointers. Removing through the iterator is the one change allowed during the walk.
void
on_scope_gone (gpointer data, GObject *gone)
{
  VarnelOscController *self = static_cast<VarnelOscController *> (data);
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, self->scopes);
  while (g_hash_table_iter_next (&iter, NULL, &value))
    if (value == gone)
      g_hash_table_iter_remove (&iter);
}

// The weak reference goes first, while the table still gives the widget. Left in place, it would
// call on_scope_gone later with a controller that may be gone. An id without an entry is ignored.
void
forget (VarnelOscController *self, gint32 id)
{
  gpointer widget = g_hash_table_lookup (self->scopes, GINT_TO_POINTER (id));
  if (widget == NULL)
    return;
  g_object_weak_unref (G_OBJECT (widget), on_scope_gone, self);
  g_hash_table_remove (self->scopes, GINT_TO_POINTER (id));
}

void
varnel_osc_controller_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  VarnelOscController *self = VARNEL_OSC_CONTROLLER (object);
  // Takes a reference of its own, which dispose releases.
  if (id == PROP_MODEL)
    self->model = static_cast<VarnelOscModel *> (g_value_dup_object (value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
}

void
varnel_osc_controller_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  VarnelOscController *self = VARNEL_OSC_CONTROLLER (object);
  if (id == PROP_MODEL)
    g_value_set_object (value, self->model);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
}

// Construct-only properties are set by now, so the model can be connected here. The plain
// connection does not follow the controller's lifetime, which is why dispose has to undo it.
void
varnel_osc_controller_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_controller_parent_class)->constructed (object);
  VarnelOscController *self = VARNEL_OSC_CONTROLLER (object);
  if (self->model != NULL)
    self->update_handler = g_signal_connect (self->model, "update", G_CALLBACK (on_update), self);
}

/* Leaves the model and every scope widget still filed. */
void
varnel_osc_controller_dispose (GObject *object)
{
  VarnelOscController *self = VARNEL_OSC_CONTROLLER (object);
  // Dispose may run more than once, so each step leaves a state that a second pass accepts:
  // handler id 0, an empty table, a NULL model. The handler must go before the reference to the
  // model does.
  if (self->model != NULL)
    g_clear_signal_handler (&self->update_handler, self->model);
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, self->scopes);
  while (g_hash_table_iter_next (&iter, NULL, &value))
    g_object_weak_unref (G_OBJECT (value), on_scope_gone, self);
  g_hash_table_remove_all (self->scopes);
  g_clear_object (&self->model);
  G_OBJECT_CLASS (varnel_osc_controller_parent_class)->dispose (object);
}

void
varnel_osc_controller_finalize (GObject *object)
{
  // Freed here and not in dispose, because a repeated dispose still walks the table.
  g_hash_table_destroy (VARNEL_OSC_CONTROLLER (object)->scopes);
  G_OBJECT_CLASS (varnel_osc_controller_parent_class)->finalize (object);
}

}  // namespace

static void
varnel_osc_controller_class_init (VarnelOscControllerClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = varnel_osc_controller_set_property;
  object_class->get_property = varnel_osc_controller_get_property;
  object_class->constructed = varnel_osc_controller_constructed;
  object_class->dispose = varnel_osc_controller_dispose;
  object_class->finalize = varnel_osc_controller_finalize;
  // Construct-only, so the model cannot be swapped later and leave on_update connected to the old
  // one.
  g_object_class_install_property (object_class, PROP_MODEL,
      g_param_spec_object ("model", "Model", "Model", VARNEL_TYPE_OSC_MODEL,
                           (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

static void
varnel_osc_controller_init (VarnelOscController *self)
{
  // No hash or equality function: the keys are packed integers and compare as pointers.
  self->scopes = g_hash_table_new (NULL, NULL);
}

VarnelOscController *
varnel_osc_controller_new (VarnelOscModel *model)
{
  if (model == NULL)
    {
      g_warning ("VarnelOscController: empty model");
      return NULL;
    }
  return VARNEL_OSC_CONTROLLER (g_object_new (VARNEL_TYPE_OSC_CONTROLLER, "model", model, NULL));
}

/* The handlers go with the controller or with the widgets, whichever
 * goes first. */
void
varnel_osc_controller_add_scope (VarnelOscController *controller, VarnelOscScopeWrapperTools *wrapper)
{
  g_return_if_fail (VARNEL_IS_OSC_CONTROLLER (controller));
  g_return_if_fail (VARNEL_IS_OSC_SCOPE_WRAPPER_TOOLS (wrapper));
  VarnelOscScope *scope = varnel_osc_scope_wrapper_tools_get_scope (wrapper);
  gint32 id = scope_id_of (scope);
  // An earlier widget under the same id loses its weak reference before the insert overwrites its
  // entry.
  forget (controller, id);
  g_hash_table_insert (controller->scopes, GINT_TO_POINTER (id), scope);
  g_object_weak_ref (G_OBJECT (scope), on_scope_gone, controller);

  g_signal_connect_object (wrapper, "chain-toggled", G_CALLBACK (on_chain_toggled), controller, (GConnectFlags) 0);
  g_signal_connect_object (wrapper, "measure-changed", G_CALLBACK (on_measure_changed), controller,
                           (GConnectFlags) 0);
  // The input events use G_CONNECT_AFTER so that the widget changes its view before the handlers
  // read it. Press and release share on_button, which tells them apart by event type.
  const struct
  {
    const char *signal;
    GCallback   handler;
    GConnectFlags flags;
  } connections[] = {
    { "scroll-event", G_CALLBACK (on_scroll), G_CONNECT_AFTER },
    { "button_press_event", G_CALLBACK (on_button), G_CONNECT_AFTER },
    { "button_release_event", G_CALLBACK (on_button), G_CONNECT_AFTER },
    { "motion_notify_event", G_CALLBACK (on_motion), G_CONNECT_AFTER },
    { "markers-show", G_CALLBACK (on_markers_show), (GConnectFlags) 0 },
    { "markers-moved", G_CALLBACK (on_markers_moved), (GConnectFlags) 0 },
    { "point-moved", G_CALLBACK (on_point_moved), (GConnectFlags) 0 },
  };
  for (const auto &c : connections)
    g_signal_connect_object (scope, c.signal, c.handler, controller, c.flags);
}

void
varnel_osc_controller_remove_scope (VarnelOscController *controller, VarnelOscScopeWrapperTools *wrapper)
{
  g_return_if_fail (VARNEL_IS_OSC_CONTROLLER (controller));
  g_return_if_fail (VARNEL_IS_OSC_SCOPE_WRAPPER_TOOLS (wrapper));
  // The id is read from the wrapper's scope widget, so call this while the wrapper still has it.
  forget (controller, scope_id_of (varnel_osc_scope_wrapper_tools_get_scope (wrapper)));
}
