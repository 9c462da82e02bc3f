/* Scope: channels of samples drawn as curves over the plotting area. */

#include "gtk-tavlo-scope.h"

#include "gtk-tavlo-area-private.h"
#include "gtk-tavlo-curve.h"

#include <map>
#include <string>
#include <vector>

namespace {

// One curve's samples and how they map to values: sample i lies at time_shift + i * time_step and
// shows as value_shift + s * value_scale. The defaults plot raw samples against their index.
struct Channel
{
  std::string        name;
  std::vector<float> data;
  bool               show = true;
  double             red = 0, green = 0.8, blue = 0;
  double             time_shift = 0, time_step = 1;
  double             value_shift = 0, value_scale = 1;
  // Numbered as the enum in gtk-tavlo-curve.cpp; 1 is a plain line.
  int                draw_type = 1;
};

/* Colours of new channels, in turn. */
constexpr double palette[][3] = {
  { 0.0, 0.8, 0.0 }, { 1.0, 0.85, 0.0 }, { 0.0, 0.75, 1.0 },
  { 1.0, 0.3, 0.3 }, { 0.8, 0.4, 1.0 },  { 1.0, 0.55, 0.0 },
};

// Holds C++ objects inside memory that GObject allocates, so constructor and destructor are called
// by hand in init and finalize.
struct GtkTavloScopePrivate
{
  /* Main loop only; constructed in init, destroyed in finalize. */
  std::map<gint, Channel> channels;
  // Only ever counts up, so the number of a removed channel is not handed out again.
  gint                    next_number;
  // Master switch over the channels' own show flags; while false neither curves nor the name list
  // are drawn.
  bool                    show_all;
  bool                    info_show;
  std::string             x_name, y_name;
};

}  // namespace

G_DEFINE_TYPE_WITH_PRIVATE (GtkTavloScope, gtk_tavlo_scope, GTK_TYPE_TAVLO_AREA)

namespace {

// Has to follow G_DEFINE_TYPE_WITH_PRIVATE, which generates the accessor used here.
GtkTavloScopePrivate *
priv_of (GtkTavloScope *scope)
{
  return static_cast<GtkTavloScopePrivate *> (gtk_tavlo_scope_get_instance_private (scope));
}

// The pointer aims into a map node: adding or removing other channels leaves it valid, erasing
// this one does not. The warning carries the public function's name, passed in as func.
Channel *
find_channel (GtkTavloScope *scope, gint number, const char *func)
{
  auto &channels = priv_of (scope)->channels;
  auto it = channels.find (number);
  if (it == channels.end ())
    {
      g_warning ("%s: no channel %d", func, number);
      return NULL;
    }
  return &it->second;
}

// Lists the names of shown channels in their curve colours, right-aligned 4 pixels from the
// visible area's edge: with width 300 and a 40 pixel wide name, x is 256. Hidden or nameless
// channels take no row, as y advances only after a name is drawn.
void
draw_info (GtkTavloScope *scope, cairo_t *cr, int width)
{
  GtkTavloScopePrivate *priv = priv_of (scope);
  PangoLayout *layout = gtk_widget_create_pango_layout (GTK_WIDGET (scope), NULL);
  double y = 4;
  for (const auto &entry : priv->channels)
    {
      const Channel &ch = entry.second;
      if (!ch.show || ch.name.empty ())
        continue;
      pango_layout_set_text (layout, ch.name.c_str (), -1);
      int tw, th;
      pango_layout_get_pixel_size (layout, &tw, &th);
      cairo_set_source_rgb (cr, ch.red, ch.green, ch.blue);
      cairo_move_to (cr, width - 4 - tw, y);
      pango_cairo_show_layout (cr, layout);
      y += th;
    }
  g_object_unref (layout);
}

// Works in widget coordinates, not those of the visible area: the x name ends at the bottom right
// corner, the y name starts at the top left. The colour comes from the style context, so the names
// follow the theme.
void
axis_names (GtkTavloScope *scope, cairo_t *cr)
{
  GtkTavloScopePrivate *priv = priv_of (scope);
  if (priv->x_name.empty () && priv->y_name.empty ())
    return;
  GtkWidget *widget = GTK_WIDGET (scope);
  GtkStyleContext *style = gtk_widget_get_style_context (widget);
  GdkRGBA fg;
  gtk_style_context_get_color (style, gtk_style_context_get_state (style), &fg);
  gint w, h;
  gtk_tavlo_area_get_size (GTK_TAVLO_AREA (scope), &w, &h);

  PangoLayout *layout = gtk_widget_create_pango_layout (widget, NULL);
  int tw, th;
  gdk_cairo_set_source_rgba (cr, &fg);
  if (!priv->x_name.empty ())
    {
      pango_layout_set_text (layout, priv->x_name.c_str (), -1);
      pango_layout_get_pixel_size (layout, &tw, &th);
      cairo_move_to (cr, w - 2 - tw, h - th);
      pango_cairo_show_layout (cr, layout);
    }
  if (!priv->y_name.empty ())
    {
      pango_layout_set_text (layout, priv->y_name.c_str (), -1);
      cairo_move_to (cr, 2, 2);
      pango_cairo_show_layout (cr, layout);
    }
  g_object_unref (layout);
}

gboolean
gtk_tavlo_scope_draw (GtkWidget *widget, cairo_t *cr)
{
  // The parent draws first, so that the axis names end up on top of its output.
  GTK_WIDGET_CLASS (gtk_tavlo_scope_parent_class)->draw (widget, cr);
  axis_names (GTK_TAVLO_SCOPE (widget), cr);
  return FALSE;
}

// Draws in ascending channel number, the map's order, so a higher number covers a lower one where
// curves cross.
void
gtk_tavlo_scope_visible_draw (GtkTavloArea *area, cairo_t *cr)
{
  GtkTavloScope *scope = GTK_TAVLO_SCOPE (area);
  GtkTavloScopePrivate *priv = priv_of (scope);
  if (!priv->show_all)
    return;
  GtkTavloCurveView view;
  gtk_tavlo_area_get_view (area, &view.min_x, &view.max_x, &view.min_y, &view.max_y);
  gtk_tavlo_area_get_visible_size (area, &view.width, &view.height);
  for (const auto &entry : priv->channels)
    {
      const Channel &ch = entry.second;
      if (!ch.show)
        continue;
      // Positional initialisers: the order must match the fields of GtkTavloCurveParams.
      GtkTavloCurveParams params = { ch.time_shift, ch.time_step, ch.value_shift, ch.value_scale,
                                     ch.draw_type,  ch.red,       ch.green,       ch.blue };
      gtk_tavlo_curve_draw (cr, view, params, ch.data.data (), ch.data.size ());
    }
  // Comes after the curves so that they don't cover the names.
  if (priv->info_show)
    draw_info (scope, cr, view.width);
}

void
gtk_tavlo_scope_finalize (GObject *object)
{
  // GObject releases the private block as raw memory; without this call the map, samples and
  // strings would leak.
  priv_of (GTK_TAVLO_SCOPE (object))->~GtkTavloScopePrivate ();
  G_OBJECT_CLASS (gtk_tavlo_scope_parent_class)->finalize (object);
}

void
redraw (GtkTavloScope *scope)
{
  gtk_widget_queue_draw (GTK_WIDGET (scope));
}

/* Applies edit to a known channel and redraws. */
template <typename Edit>
void
edit_channel (GtkTavloScope *scope, gint number, const char *func, Edit edit)
{
  Channel *ch = find_channel (scope, number, func);
  if (ch == NULL)
    return;
  // Runs before the function returns, which is why the callers' lambdas may capture their
  // arguments by reference.
  edit (*ch);
  redraw (scope);
}

}  // namespace

static void
gtk_tavlo_scope_class_init (GtkTavloScopeClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = gtk_tavlo_scope_finalize;
  GTK_WIDGET_CLASS (klass)->draw = gtk_tavlo_scope_draw;
  GTK_TAVLO_AREA_CLASS (klass)->visible_draw = gtk_tavlo_scope_visible_draw;
}

static void
gtk_tavlo_scope_init (GtkTavloScope *scope)
{
  // Placement new builds the map and strings before anything uses them. The empty parentheses also
  // zero the plain fields, so info_show starts false.
  GtkTavloScopePrivate *priv = new (priv_of (scope)) GtkTavloScopePrivate ();
  priv->next_number = 1;
  priv->show_all = true;
}

GtkWidget *
gtk_tavlo_scope_new (void)
{
  return GTK_WIDGET (g_object_new (GTK_TYPE_TAVLO_SCOPE, NULL));
}

gint
gtk_tavlo_scope_add_channel (GtkTavloScope *scope)
{
  g_return_val_if_fail (GTK_IS_TAVLO_SCOPE (scope), 0);
  GtkTavloScopePrivate *priv = priv_of (scope);
  // Numbers start at 1, leaving 0 free for the failure return above and for the whole scope in
  // gtk_tavlo_scope_set_channel_show.
  gint number = priv->next_number++;
  Channel &ch = priv->channels[number];
  // The six colours repeat: channel 7 gives (7 - 1) % 6 = 0 and shares the first colour with
  // channel 1.
  const double *c = palette[(number - 1) % G_N_ELEMENTS (palette)];
  ch.red = c[0];
  ch.green = c[1];
  ch.blue = c[2];
  redraw (scope);
  return number;
}

void
gtk_tavlo_scope_remove_channel (GtkTavloScope *scope, gint channel)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  // Looked up first only to warn about an unknown number, which erase would ignore silently.
  if (find_channel (scope, channel, G_STRFUNC) == NULL)
    return;
  priv_of (scope)->channels.erase (channel);
  redraw (scope);
}

void
gtk_tavlo_scope_set_channel_name (GtkTavloScope *scope, gint channel, const gchar *name)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  // NULL is stored as an empty name, which draw_info leaves out.
  edit_channel (scope, channel, G_STRFUNC, [&] (Channel &ch) { ch.name = name != NULL ? name : ""; });
}

void
gtk_tavlo_scope_set_channel_data (GtkTavloScope *scope, gint channel, guint count,
                                  const gfloat *data)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  g_return_if_fail (count == 0 || data != NULL);
  // Copies the samples, so the caller keeps its buffer and may free it afterwards. A count of 0
  // empties the curve, and data may then be NULL.
  edit_channel (scope, channel, G_STRFUNC, [&] (Channel &ch) { ch.data.assign (data, data + count); });
}

void
gtk_tavlo_scope_set_channel_show (GtkTavloScope *scope, gint channel, gboolean show)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  // Channel 0 means the whole scope: it flips show_all and leaves each channel's own flag alone,
  // so showing again brings back the earlier selection.
  if (channel != 0)
    {
      edit_channel (scope, channel, G_STRFUNC, [&] (Channel &ch) { ch.show = show != FALSE; });
      return;
    }
  priv_of (scope)->show_all = show != FALSE;
  redraw (scope);
}

void
gtk_tavlo_scope_set_channel_color (GtkTavloScope *scope, gint channel, gdouble red,
                                   gdouble green, gdouble blue)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  edit_channel (scope, channel, G_STRFUNC, [&] (Channel &ch) {
    ch.red = CLAMP (red, 0.0, 1.0);
    ch.green = CLAMP (green, 0.0, 1.0);
    ch.blue = CLAMP (blue, 0.0, 1.0);
  });
}

// With shift 2 and step 0.5, sample 4 lies at x = 4. Values are stored unchecked;
// gtk_tavlo_curve_draw draws nothing for a step that is not finite and above 0.
void
gtk_tavlo_scope_set_channel_time_param (GtkTavloScope *scope, gint channel, gdouble shift,
                                        gdouble step)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  edit_channel (scope, channel, G_STRFUNC, [&] (Channel &ch) {
    ch.time_shift = shift;
    ch.time_step = step;
  });
}

// With shift 1 and scale 2, a sample of 3 shows at 7. A negative scale turns the curve upside
// down.
void
gtk_tavlo_scope_set_channel_value_param (GtkTavloScope *scope, gint channel, gdouble shift,
                                         gdouble scale)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  edit_channel (scope, channel, G_STRFUNC, [&] (Channel &ch) {
    ch.value_shift = shift;
    ch.value_scale = scale;
  });
}

void
gtk_tavlo_scope_set_channel_draw_type (GtkTavloScope *scope, gint channel, gint type)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  // The range covers the draw types of gtk-tavlo-curve.cpp and must grow with them. A refused type
  // leaves the channel as it was.
  if (type < 1 || type > 6)
    {
      g_warning ("%s: unknown draw type %d", G_STRFUNC, type);
      return;
    }
  edit_channel (scope, channel, G_STRFUNC, [&] (Channel &ch) { ch.draw_type = type; });
}

void
gtk_tavlo_scope_set_info_show (GtkTavloScope *scope, gboolean show)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  priv_of (scope)->info_show = show != FALSE;
  redraw (scope);
}

// Replaces both names on each call; passing NULL for one clears it rather than keeping the old
// text.
void
gtk_tavlo_scope_set_axis_name (GtkTavloScope *scope, const gchar *x_name, const gchar *y_name)
{
  g_return_if_fail (GTK_IS_TAVLO_SCOPE (scope));
  GtkTavloScopePrivate *priv = priv_of (scope);
  priv->x_name = x_name != NULL ? x_name : "";
  priv->y_name = y_name != NULL ? y_name : "";
  redraw (scope);
}

gboolean
gtk_tavlo_scope_set_limits (GtkTavloScope *scope, gdouble min_x, gdouble max_x, gdouble min_y,
                            gdouble max_y)
{
  g_return_val_if_fail (GTK_IS_TAVLO_SCOPE (scope), FALSE);
  return gtk_tavlo_area_set_limits_internal (GTK_TAVLO_AREA (scope), min_x, max_x, min_y, max_y);
}
