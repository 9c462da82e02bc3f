/* Scope wrapper: an overlay of the scope widget, its name and its tools. */

#include "varnel-osc-scope-wrapper-tools.h"
#include "varnel-osc-enums.h"
#include "varnel-osc-model-view-private.h"

#include <glib/gi18n-lib.h>

#include <cstring>

namespace {

// Stacks a scope widget, its name label and a column of tool buttons in one overlay, and turns
// button clicks into calls on the scope or signals to the outside. Construction reads the scope's
// record from the model once and builds the tools from it, except for log scopes, which get just
// the widget and the name. Marker and shift buttons act on the scope widget directly, while unit
// and chain buttons emit a signal with the scope id and leave the model untouched. The way back is
// the model's "update" signal, which reselects the unit buttons and redraws the channel colours.
// The handlers learn what a button stands for from integers attached to it as object data.
enum { SIGNAL_CHAIN_TOGGLED, SIGNAL_MEASURE_CHANGED, N_SIGNALS };
// Filled in by class_init, so the ids are valid before an instance can emit.
guint signals[N_SIGNALS];

// Keys of the object data on the buttons. The values are integers packed into pointers, so a key
// that was never set reads back as 0, which is also a possible value; each button must be given
// its data before its handler can run.
const char key_channel[] = "varnel-channel-id";
const char key_axis[] = "varnel-x-axis";
const char key_unit[] = "varnel-unit";
const char key_marker[] = "varnel-vertical";

}  // namespace

struct _VarnelOscScopeWrapperTools
{
  GtkOverlay      parent;

  /* Main loop only. */
  VarnelOscScope *scope;
  // Owned reference, dropped in dispose; NULL is accepted and leaves the widget without tools or
  // updates.
  VarnelOscModel *model;
  gint32          scope_id;
  // Created for each instance but given a parent only in build_tools, so dispose has to handle
  // both cases.
  GtkWidget      *tool_box;
  GtkWidget      *x_first;      /* first radio button of each unit group */
  GtkWidget      *y_first;
  // Stays NULL where build_tools leaves the chain button out.
  GtkWidget      *chain;
  GtkWidget      *vmarker;
  GtkWidget      *hmarker;
  GtkWidget      *measure_x;
  GtkWidget      *measure_y;
  GtkWidget      *shift;
  // The "Off" button, through which on_update reaches the whole shift group. NULL when the scope
  // has no shift menu.
  GtkWidget      *shift_off;
  GtkWidget      *name;
  gulong          update_handler;
};

G_DEFINE_TYPE (VarnelOscScopeWrapperTools, varnel_osc_scope_wrapper_tools, GTK_TYPE_OVERLAY)

namespace {

/* A 16 x 16 square of the colour (no alpha). */
GtkWidget *
color_square (const gchar *color)
{
  // Opaque black is what a NULL colour gives.
  GdkRGBA c = { 0, 0, 0, 1 };
  if (color != NULL)
    gdk_rgba_parse (&c, color);
  GdkPixbuf *pixbuf = gdk_pixbuf_new (GDK_COLORSPACE_RGB, FALSE, 8, 16, 16);
  // gdk_pixbuf_fill takes 0xRRGGBBAA. Adding 0.5 rounds to the nearest byte: "#ff8000" gives 255,
  // 128 and 0, so the pixel is 0xFF8000FF. The pixbuf has no alpha channel, so the last byte has
  // no effect.
  guint32 pixel = ((guint32) (c.red * 255 + 0.5) << 24) | ((guint32) (c.green * 255 + 0.5) << 16)
                  | ((guint32) (c.blue * 255 + 0.5) << 8) | 0xFF;
  gdk_pixbuf_fill (pixbuf, pixel);
  GtkWidget *image = gtk_image_new_from_pixbuf (pixbuf);
  // The image holds its own reference to the pixbuf.
  g_object_unref (pixbuf);
  return image;
}

void
close_popover (GtkWidget *button)
{
  GtkWidget *popover = gtk_widget_get_ancestor (button, GTK_TYPE_POPOVER);
  if (popover != NULL)
    gtk_popover_popdown (GTK_POPOVER (popover));
}

void
on_shift_toggled (GtkToggleButton *button, VarnelOscScopeWrapperTools *self)
{
  // Changing the choice in a radio group toggles two buttons, the one switched off and the one
  // switched on. Acting on the active one alone gives a single call per choice.
  if (!gtk_toggle_button_get_active (button))
    return;
  gint id = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (button), key_channel));
  // -1 marks the "Off" button; other values are channel ids, 0 included.
  if (id == -1)
    varnel_osc_scope_points_hide (self->scope);
  else
    varnel_osc_scope_point_show (self->scope, id);
  close_popover (GTK_WIDGET (button));
}

// Reports the choice as scope id, axis flag (TRUE for x) and unit. Nothing is stored here: the
// button shows the user's choice at once, and a later model update sets it to whatever unit the
// record then holds.
void
on_unit_toggled (GtkToggleButton *button, VarnelOscScopeWrapperTools *self)
{
  if (!gtk_toggle_button_get_active (button))
    return;
  g_signal_emit (self, signals[SIGNAL_MEASURE_CHANGED], 0, (gint) self->scope_id,
                 GPOINTER_TO_INT (g_object_get_data (G_OBJECT (button), key_axis)),
                 (guint) GPOINTER_TO_INT (g_object_get_data (G_OBJECT (button), key_unit)));
  close_popover (GTK_WIDGET (button));
}

// Unlike the radio handlers this one acts on both states, since switching the button off has to
// hide the markers.
void
on_marker_toggled (GtkToggleButton *button, VarnelOscScopeWrapperTools *self)
{
  varnel_osc_scope_markers_show (self->scope, GPOINTER_TO_INT (g_object_get_data (G_OBJECT (button), key_marker)),
                                 gtk_toggle_button_get_active (button));
}

void
on_chain_toggled (GtkToggleButton *button, VarnelOscScopeWrapperTools *self)
{
  g_signal_emit (self, signals[SIGNAL_CHAIN_TOGGLED], 0, (gint) self->scope_id,
                 gtk_toggle_button_get_active (button));
}

/* A small menu button of the tool column whose popover holds a column. */
GtkWidget *
menu_button (VarnelOscScopeWrapperTools *self, const gchar *tooltip, GtkWidget *face, GtkWidget **column)
{
  GtkWidget *button = gtk_menu_button_new ();
  gtk_widget_set_tooltip_text (button, tooltip);
  gtk_widget_set_size_request (button, 5, 5);
  // A new menu button already contains an arrow, and a GtkBin holds one child, so the arrow must
  // go before the face is added.
  GtkWidget *arrow = gtk_bin_get_child (GTK_BIN (button));
  if (arrow != NULL)
    gtk_container_remove (GTK_CONTAINER (button), arrow);
  gtk_container_add (GTK_CONTAINER (button), face);
  GtkWidget *popover = gtk_popover_new (button);
  gtk_popover_set_position (GTK_POPOVER (popover), GTK_POS_LEFT);
  *column = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
  g_object_set (*column, "margin", 10, NULL);
  gtk_container_add (GTK_CONTAINER (popover), *column);
  // The popover is not a container child of the button, so showing the overlay's children does not
  // reach into it. The column is shown here while still empty; callers must show what they pack
  // into it later.
  gtk_widget_show_all (*column);
  gtk_menu_button_set_popover (GTK_MENU_BUTTON (button), popover);
  gtk_box_pack_start (GTK_BOX (self->tool_box), button, FALSE, FALSE, 0);
  return button;
}

GtkWidget *
toggle_button (VarnelOscScopeWrapperTools *self, const gchar *tooltip, const gchar *icon)
{
  GtkWidget *button = gtk_toggle_button_new ();
  gtk_button_set_image (GTK_BUTTON (button), gtk_image_new_from_icon_name (icon, GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text (button, tooltip);
  gtk_widget_set_size_request (button, 5, 5);
  gtk_box_pack_start (GTK_BOX (self->tool_box), button, FALSE, FALSE, 0);
  return button;
}

/* The radio buttons of a unit list; gives the first. */
GtkWidget *
unit_radios (VarnelOscScopeWrapperTools *self, GtkWidget *column, gboolean x_axis)
{
  // Stays 0 if the list is empty; the result is then NULL, which select_unit accepts.
  guint32 count = 0;
  const gint *units = x_axis ? varnel_osc_model_scope_list_xmeasure (self->model, self->scope_id, &count)
                             : varnel_osc_model_scope_list_ymeasure (self->model, self->scope_id, &count);
  GtkWidget *first = NULL;
  for (guint32 i = 0; i < count; i++)
    {
      const gchar *name = x_axis ? varnel_osc_model_scope_xmeasure_name (self->model, self->scope_id, units[i])
                                 : varnel_osc_model_scope_ymeasure_name (self->model, self->scope_id, units[i]);
      // With first still NULL this starts a new group; later buttons join it. The group's first
      // button starts out active, and that happens before the handler is connected, so building
      // the list emits no measure-changed.
      GtkWidget *radio = gtk_radio_button_new_with_label_from_widget (GTK_RADIO_BUTTON (first), name);
      g_object_set_data (G_OBJECT (radio), key_axis, GINT_TO_POINTER (x_axis));
      g_object_set_data (G_OBJECT (radio), key_unit, GINT_TO_POINTER (units[i]));
      g_signal_connect (radio, "toggled", G_CALLBACK (on_unit_toggled), self);
      gtk_box_pack_start (GTK_BOX (column), radio, FALSE, FALSE, 0);
      gtk_widget_show (radio);
      if (first == NULL)
        first = radio;
    }
  return first;
}

/* Activates the radio button of the unit without telling anyone: the
 * model already has it. */
void
select_unit (VarnelOscScopeWrapperTools *self, GtkWidget *first, gint unit)
{
  if (first == NULL)
    return;
  for (GSList *l = gtk_radio_button_get_group (GTK_RADIO_BUTTON (first)); l != NULL; l = l->next)
    {
      GtkToggleButton *radio = GTK_TOGGLE_BUTTON (l->data);
      if (GPOINTER_TO_INT (g_object_get_data (G_OBJECT (radio), key_unit)) != unit)
        continue;
      // Without the block, each model update that changes the unit would be sent out again as a
      // user's choice, and would close a popover the user has open. The match needs both the
      // function and self, as given when connecting.
      g_signal_handlers_block_by_func (radio, (gpointer) on_unit_toggled, self);
      gtk_toggle_button_set_active (radio, TRUE);
      g_signal_handlers_unblock_by_func (radio, (gpointer) on_unit_toggled, self);
    }
}

void
on_update (VarnelOscModel *, gint scope_id, VarnelOscScopeWrapperTools *self)
{
  VarnelOscScopeInfo *info = varnel_osc_model_scope_get_info (self->model, self->scope_id);
  // The model's signal covers its other scopes too, so foreign ids are dropped. Log scopes have no
  // tools to refresh.
  if (scope_id != self->scope_id || info == NULL || info->type == VARNEL_SCOPE_LOG)
    return;
  /* Unit groups hold their buttons in reverse order; no blocking is
   * needed for the others, which are not active. */
  select_unit (self, self->x_first, info->xmeasure);
  select_unit (self, self->y_first, info->ymeasure);
  if (info->type == VARNEL_SCOPE_SPECTRUM || self->shift_off == NULL)
    return;
  // Refreshes the colours of the existing buttons. The set of buttons is fixed at construction, so
  // a channel whose record is gone keeps its button and last colour.
  for (GSList *l = gtk_radio_button_get_group (GTK_RADIO_BUTTON (self->shift_off)); l != NULL; l = l->next)
    {
      gint id = GPOINTER_TO_INT (g_object_get_data (G_OBJECT (l->data), key_channel));
      VarnelOscChannelInfo *c = id != -1 ? varnel_osc_model_channel_get_info (self->model, id) : NULL;
      if (c != NULL)
        gtk_button_set_image (GTK_BUTTON (l->data), color_square (c->color));
    }
}

// The order of the calls is the order of the buttons from top to bottom: shift, Y units, X units,
// vertical markers, horizontal markers, chain.
void
build_tools (VarnelOscScopeWrapperTools *self, VarnelOscScopeInfo *info)
{
  GtkWidget *column;
  if (info->type != VARNEL_SCOPE_SPECTRUM)
    {
      self->shift = menu_button (self, _("Shift graphic"),
                                 gtk_image_new_from_icon_name ("view-continuous-symbolic", GTK_ICON_SIZE_BUTTON),
                                 &column);
      gtk_box_set_spacing (GTK_BOX (column), 5);
      self->shift_off = gtk_radio_button_new_with_label (NULL, _("Off"));
      g_object_set_data (G_OBJECT (self->shift_off), key_channel, GINT_TO_POINTER (-1));
      // "Off" is active from its creation, before this connection, so building the menu does not
      // call the scope.
      g_signal_connect (self->shift_off, "toggled", G_CALLBACK (on_shift_toggled), self);
      gtk_box_pack_start (GTK_BOX (column), self->shift_off, FALSE, FALSE, 0);
      for (guint32 i = 0; i < info->channel_count; i++)
        {
          VarnelOscChannelInfo *c = varnel_osc_model_channel_get_info (self->model, info->channel_ids[i]);
          // Depth channels get no shift button. With channels 3, 4 and 5 where 4 is a depth
          // channel, the group carries -1, 3 and 5.
          if (c == NULL || c->process.type == VARNEL_PROCESS_DEPTH)
            continue;
          GtkWidget *radio = gtk_radio_button_new_from_widget (GTK_RADIO_BUTTON (self->shift_off));
          gtk_button_set_image (GTK_BUTTON (radio), color_square (c->color));
          // GTK may hide button images depending on the desktop settings, and these buttons have
          // no label to fall back on.
          gtk_button_set_always_show_image (GTK_BUTTON (radio), TRUE);
          g_object_set_data (G_OBJECT (radio), key_channel, GINT_TO_POINTER (c->id));
          g_signal_connect (radio, "toggled", G_CALLBACK (on_shift_toggled), self);
          gtk_box_pack_start (GTK_BOX (column), radio, FALSE, FALSE, 0);
        }
      // Needed because menu_button showed the column before these buttons were in it.
      gtk_widget_show_all (column);
    }
  self->measure_y = menu_button (self, _("Measure Y"), gtk_label_new ("Y"), &column);
  self->y_first = unit_radios (self, column, FALSE);
  self->measure_x = menu_button (self, _("Measure X"), gtk_label_new ("X"), &column);
  self->x_first = unit_radios (self, column, TRUE);
  self->vmarker = toggle_button (self, _("Vertical markers"), "view-more-symbolic");
  g_object_set_data (G_OBJECT (self->vmarker), key_marker, GINT_TO_POINTER (TRUE));
  g_signal_connect (self->vmarker, "toggled", G_CALLBACK (on_marker_toggled), self);
  self->hmarker = toggle_button (self, _("Horizontal markers"), "view-more-horizontal-symbolic");
  g_object_set_data (G_OBJECT (self->hmarker), key_marker, GINT_TO_POINTER (FALSE));
  g_signal_connect (self->hmarker, "toggled", G_CALLBACK (on_marker_toggled), self);
  // g_strcmp0 accepts NULL, so a scope without a path counts as different from both names and gets
  // the button.
  if (info->type != VARNEL_SCOPE_SPECTRUM && g_strcmp0 (info->path, "control_scope") != 0
      && g_strcmp0 (info->path, "gain_scope") != 0)
    {
      self->chain = toggle_button (self, _("Chain"), "preferences-system-sharing");
      g_signal_connect (self->chain, "toggled", G_CALLBACK (on_chain_toggled), self);
    }
  gtk_overlay_add_overlay (GTK_OVERLAY (self), self->tool_box);
}

// Runs once the construct-only properties are set, so model and scope_id are final here.
void
varnel_osc_scope_wrapper_tools_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_scope_wrapper_tools_parent_class)->constructed (object);
  VarnelOscScopeWrapperTools *self = VARNEL_OSC_SCOPE_WRAPPER_TOOLS (object);
  GtkWidget *scope = varnel_osc_scope_new (self->model, self->scope_id);
  self->scope = VARNEL_OSC_SCOPE (scope);
  gtk_widget_set_hexpand (scope, TRUE);
  gtk_widget_set_vexpand (scope, TRUE);
  // Added as the overlay's main child, so the name and the tools added later lie above the
  // drawing.
  gtk_container_add (GTK_CONTAINER (self), scope);

  self->tool_box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_halign (self->tool_box, GTK_ALIGN_END);
  gtk_widget_set_valign (self->tool_box, GTK_ALIGN_END);
  gtk_widget_set_margin_end (self->tool_box, 35);
  gtk_widget_set_margin_bottom (self->tool_box, 35);

  VarnelOscScopeInfo *info = self->model != NULL ? varnel_osc_model_scope_get_info (self->model, self->scope_id)
                                                 : NULL;
  self->name = gtk_label_new (info != NULL ? info->name : NULL);
  gtk_widget_set_size_request (self->name, 15, 5);
  gtk_widget_set_halign (self->name, GTK_ALIGN_CENTER);
  gtk_widget_set_valign (self->name, GTK_ALIGN_START);
  gtk_widget_set_margin_top (self->name, 35);
  gtk_overlay_add_overlay (GTK_OVERLAY (self), self->name);

  if (info != NULL && info->type != VARNEL_SCOPE_LOG)
    build_tools (self, info);
  // Connected last, when the fields that on_update reads are in place. The handler gets a plain
  // pointer to self, so dispose must disconnect it.
  if (self->model != NULL)
    self->update_handler = g_signal_connect (self->model, "update", G_CALLBACK (on_update), self);
}



// GObject may run dispose more than once, so each step clears what it has handled and a second run
// finds NULL. The handler is disconnected while the model reference is still held. A packed tool
// box is left to the parent class, which destroys the overlay's children.
void
varnel_osc_scope_wrapper_tools_dispose (GObject *object)
{
  VarnelOscScopeWrapperTools *self = VARNEL_OSC_SCOPE_WRAPPER_TOOLS (object);
  if (self->model != NULL)
    g_clear_signal_handler (&self->update_handler, self->model);
  /* The tool box is not packed without tools. */
  if (self->tool_box != NULL && gtk_widget_get_parent (self->tool_box) == NULL)
    gtk_widget_destroy (self->tool_box);
  self->tool_box = NULL;
  g_clear_object (&self->model);
  G_OBJECT_CLASS (varnel_osc_scope_wrapper_tools_parent_class)->dispose (object);
}

}  // namespace

// Stays outside the unnamed namespace because G_DEFINE_TYPE has already declared this function and
// the init function static at global scope.
static void
varnel_osc_scope_wrapper_tools_class_init (VarnelOscScopeWrapperToolsClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->constructed = varnel_osc_scope_wrapper_tools_constructed;
  object_class->set_property = varnel_osc::model_view_set_property<VarnelOscScopeWrapperTools>;
  object_class->get_property = varnel_osc::model_view_get_property<VarnelOscScopeWrapperTools>;
  object_class->dispose = varnel_osc_scope_wrapper_tools_dispose;
  // Construct-only matters here: the tools are built once for one scope, and nothing rebuilds them
  // for another.
  varnel_osc::install_model_view_properties (object_class, G_PARAM_CONSTRUCT_ONLY);
  // The parameter types must match the arguments of the g_signal_emit calls in number and order,
  // since the compiler cannot check them: scope id and active state here; scope id, x axis flag
  // and unit below.
  signals[SIGNAL_CHAIN_TOGGLED] = g_signal_new ("chain-toggled", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
                                                NULL, NULL, NULL, G_TYPE_NONE, 2, G_TYPE_INT, G_TYPE_BOOLEAN);
  signals[SIGNAL_MEASURE_CHANGED] = g_signal_new ("measure-changed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                                                  0, NULL, NULL, NULL, G_TYPE_NONE, 3, G_TYPE_INT, G_TYPE_BOOLEAN,
                                                  G_TYPE_UINT);
}

// Empty because GObject zeroes the instance, and the NULL tests on the tool fields rely on that.
static void
varnel_osc_scope_wrapper_tools_init (VarnelOscScopeWrapperTools *)
{
}

GtkWidget *
varnel_osc_scope_wrapper_tools_new (VarnelOscModel *model, gint scope_id)
{
  return GTK_WIDGET (g_object_new (VARNEL_TYPE_OSC_SCOPE_WRAPPER_TOOLS, "model", model, "scope_id", scope_id, NULL));
}

VarnelOscScope *
varnel_osc_scope_wrapper_tools_get_scope (VarnelOscScopeWrapperTools *self)
{
  g_return_val_if_fail (VARNEL_IS_OSC_SCOPE_WRAPPER_TOOLS (self), NULL);
  return self->scope;
}

// Hides or shows the column as a whole; button states and visible markers stay as they are. On a
// log scope the box is in no parent, so nothing changes on screen, and after dispose the call does
// nothing.
void
varnel_osc_scope_wrapper_tools_show_tools (VarnelOscScopeWrapperTools *self, gboolean show)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE_WRAPPER_TOOLS (self));
  if (self->tool_box != NULL)
    gtk_widget_set_visible (self->tool_box, show);
}
