/* Plotting area: view, limits, mapping, mouse navigation and axes. */

#include "gtk-tavlo-area-private.h"

#include <algorithm>
#include <cmath>

namespace {

enum { SIGNAL_VISIBLE_DRAW, N_SIGNALS };
guint signals[N_SIGNALS];

/* Scale of a range per wheel step: a step up narrows the range to 0.8. */
constexpr double zoom_step = 0.8;

/* Pixels between grid lines, about. */
constexpr double tick_spacing = 80.0;

struct Rect
{
  double min_x, max_x, min_y, max_y;
};

struct GtkTavloAreaPrivate
{
  /* Main loop only. */
  Rect     view;
  Rect     limits;
  gint     scroll_mode;
  // TRUE keeps the value range when the size changes; FALSE keeps the scale, that is, the values
  // per pixel.
  gboolean scale_on_resize;
  /* Visible size at the last allocation; 0 before the first. */
  gint     last_visible_width;
  gint     last_visible_height;
  /* First-button drag. */
  gboolean panning;
  double   press_x, press_y;
  // View at the press. Motion works from it and not from the current view, so rounding does not
  // add up over a drag.
  Rect     press_view;
};

}  // namespace

G_DEFINE_TYPE_WITH_PRIVATE (GtkTavloArea, gtk_tavlo_area, GTK_TYPE_DRAWING_AREA)

namespace {

GtkTavloAreaPrivate *
priv_of (GtkTavloArea *area)
{
  return static_cast<GtkTavloAreaPrivate *> (gtk_tavlo_area_get_instance_private (area));
}

/* Visible size for the mapping: never below one pixel. */
void
mapping_size (GtkTavloArea *area, double *w, double *h)
{
  // Before allocation, or in a widget no larger than its margins, the visible size is 0; one pixel
  // keeps the divisions in the mappings and in the drag finite.
  gint vw, vh;
  gtk_tavlo_area_get_visible_size (area, &vw, &vh);
  *w = std::max (vw, 1);
  *h = std::max (vh, 1);
}

void
put_rect (const Rect &r, gdouble *min_x, gdouble *max_x, gdouble *min_y, gdouble *max_y)
{
  if (min_x != NULL)
    *min_x = r.min_x;
  if (max_x != NULL)
    *max_x = r.max_x;
  if (min_y != NULL)
    *min_y = r.min_y;
  if (max_y != NULL)
    *max_y = r.max_y;
}

/* A grid step of 1, 2 or 5 times a power of ten giving about one line
 * per tick_spacing pixels; 0 when the range gives none. */
double
tick_step (double range, double pixels)
{
  // The divisor is at least one, so a small area still gets a step. A range of 2 over 400 pixels
  // gives 5 intervals and raw 0.4; mag is 0.1, norm 4 is rounded up to 5, and the step is 0.5.
  double raw = range / std::max (1.0, std::floor (pixels / tick_spacing));
  if (!std::isfinite (raw) || raw <= 0)
    return 0;
  double mag = std::pow (10.0, std::floor (std::log10 (raw)));
  double norm = raw / mag;
  double unit = norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10;
  return unit * mag;
}

/* Calls each (value) on the grid values of [lo, hi]. */
template <typename Each>
void
for_ticks (double lo, double hi, double pixels, Each each)
{
  double step = tick_step (hi - lo, pixels);
  if (step == 0)
    return;
  // Index of the first multiple of the step at or above lo: 0.3 with step 0.5 gives 1, the value
  // 0.5. Values are computed from this index instead of by repeated adding, so rounding errors do
  // not build up.
  double first = std::ceil (lo / step);
  // The cap ends the loop even when first is so large that adding k no longer changes it.
  for (int k = 0; k < 100; k++)
    {
      double v = (first + k) * step;
      if (v > hi)
        break;
      if (std::fabs (v) < step * 1e-9)
        v = 0;
      each (v, step);
    }
}

gchar *
tick_label (double v, double step)
{
  // Just enough decimals to tell neighbouring lines apart: step 0.5 gives 1, step 0.01 gives 2,
  // step 20 gives 0. The small addend covers a logarithm that comes out a hair below a whole
  // number, which would add a decimal. The caller frees the string.
  int decimals = std::max (0, (int) -std::floor (std::log10 (step) + 1e-9));
  return g_strdup_printf ("%.*f", decimals, v);
}

// Draws grid, frame and labels in widget coordinates, so gtk_tavlo_area_draw calls it before
// moving the origin and clipping. Grid and labels run for_ticks with the same ranges and sizes and
// therefore land on the same values.
void
draw_axes (GtkTavloArea *area, cairo_t *cr, const GdkRGBA &fg)
{
  GtkTavloAreaPrivate *priv = priv_of (area);
  const Rect &v = priv->view;
  gint vw, vh;
  gtk_tavlo_area_get_visible_size (area, &vw, &vh);
  if (vw <= 0 || vh <= 0)
    return;
  const double m = GTK_TAVLO_AREA_MARGIN;

  PangoLayout *layout = gtk_widget_create_pango_layout (GTK_WIDGET (area), NULL);
  PangoAttrList *attrs = pango_attr_list_new ();
  pango_attr_list_insert (attrs, pango_attr_scale_new (0.8));
  pango_layout_set_attributes (layout, attrs);
  pango_attr_list_unref (attrs);

  cairo_save (cr);
  cairo_set_line_width (cr, 1);

  /* Grid inside the visible area. */
  cairo_set_source_rgba (cr, fg.red, fg.green, fg.blue, 0.15);
  for_ticks (v.min_x, v.max_x, vw, [&] (double t, double) {
    double x;
    gtk_tavlo_area_value_to_point (area, t, v.min_y, &x, NULL);
    // A one-pixel line is sharp when centred in a pixel; on a whole coordinate cairo would spread
    // it over two.
    x = std::floor (x) + 0.5;
    cairo_move_to (cr, x, m);
    cairo_line_to (cr, x, m + vh);
  });
  for_ticks (v.min_y, v.max_y, vh, [&] (double t, double) {
    double y;
    gtk_tavlo_area_value_to_point (area, v.min_x, t, NULL, &y);
    y = std::floor (y) + 0.5;
    cairo_move_to (cr, m, y);
    cairo_line_to (cr, m + vw, y);
  });
  cairo_stroke (cr);

  /* Frame and labels in the margins. */
  cairo_set_source_rgba (cr, fg.red, fg.green, fg.blue, 0.5);
  cairo_rectangle (cr, m - 0.5, m - 0.5, vw + 1, vh + 1);
  cairo_stroke (cr);

  cairo_set_source_rgba (cr, fg.red, fg.green, fg.blue, 1);
  for_ticks (v.min_x, v.max_x, vw, [&] (double t, double step) {
    double x;
    gtk_tavlo_area_value_to_point (area, t, v.min_y, &x, NULL);
    g_autofree gchar *text = tick_label (t, step);
    pango_layout_set_text (layout, text, -1);
    int tw, th;
    pango_layout_get_pixel_size (layout, &tw, &th);
    cairo_move_to (cr, x - tw / 2.0, m + vh + 2);
    pango_cairo_show_layout (cr, layout);
  });
  for_ticks (v.min_y, v.max_y, vh, [&] (double t, double step) {
    double y;
    gtk_tavlo_area_value_to_point (area, v.min_x, t, NULL, &y);
    g_autofree gchar *text = tick_label (t, step);
    pango_layout_set_text (layout, text, -1);
    int tw, th;
    pango_layout_get_pixel_size (layout, &tw, &th);
    // Right-aligned two pixels left of the visible area; a label wider than the margin starts at
    // the widget's edge instead of losing its first digits.
    cairo_move_to (cr, std::max (0.0, m - 2 - tw), y - th / 2.0);
    pango_cairo_show_layout (cr, layout);
  });

  cairo_restore (cr);
  g_object_unref (layout);
}

gboolean
gtk_tavlo_area_draw (GtkWidget *widget, cairo_t *cr)
{
  GtkTavloArea *area = GTK_TAVLO_AREA (widget);
  GtkStyleContext *style = gtk_widget_get_style_context (widget);
  gint w, h, vw, vh;
  gtk_tavlo_area_get_size (area, &w, &h);
  gtk_tavlo_area_get_visible_size (area, &vw, &vh);

  gtk_render_background (style, cr, 0, 0, w, h);
  GdkRGBA fg;
  gtk_style_context_get_color (style, gtk_style_context_get_state (style), &fg);
  draw_axes (area, cr, fg);

  if (vw > 0 && vh > 0)
    {
      // Handlers of "visible-draw" get the origin at the visible area's corner, matching
      // gtk_tavlo_area_visible_value_to_point, and the clip keeps their drawing out of the
      // margins. Save and restore undo both afterwards.
      cairo_save (cr);
      cairo_translate (cr, GTK_TAVLO_AREA_MARGIN, GTK_TAVLO_AREA_MARGIN);
      cairo_rectangle (cr, 0, 0, vw, vh);
      cairo_clip (cr);
      g_signal_emit (area, signals[SIGNAL_VISIBLE_DRAW], 0, cr);
      cairo_restore (cr);
    }
  return FALSE;
}

void
gtk_tavlo_area_size_allocate (GtkWidget *widget, GtkAllocation *allocation)
{
  GTK_WIDGET_CLASS (gtk_tavlo_area_parent_class)->size_allocate (widget, allocation);

  GtkTavloArea *area = GTK_TAVLO_AREA (widget);
  GtkTavloAreaPrivate *priv = priv_of (area);
  gint vw, vh;
  gtk_tavlo_area_get_visible_size (area, &vw, &vh);
  // With scaling off, the values per pixel are kept and the left and top edges stay fixed: a view
  // of 0 to 2 on 400 pixels becomes 0 to 3 on 600. The first allocation has no former size and
  // leaves the view alone.
  if (!priv->scale_on_resize && priv->last_visible_width > 0 && priv->last_visible_height > 0
      && vw > 0 && vh > 0)
    {
      Rect v = priv->view;
      double xr = (v.max_x - v.min_x) * vw / priv->last_visible_width;
      double yr = (v.max_y - v.min_y) * vh / priv->last_visible_height;
      gtk_tavlo_area_set_view (area, v.min_x, v.min_x + xr, v.max_y - yr, v.max_y);
    }
  if (vw > 0 && vh > 0)
    {
      priv->last_visible_width = vw;
      priv->last_visible_height = vh;
    }
}

gboolean
gtk_tavlo_area_button_press (GtkWidget *widget, GdkEventButton *event)
{
  GtkTavloArea *area = GTK_TAVLO_AREA (widget);
  GtkTavloAreaPrivate *priv = priv_of (area);
  if (priv->scroll_mode == 1 && event->button == 1 && event->type == GDK_BUTTON_PRESS)
    {
      priv->panning = TRUE;
      priv->press_x = event->x;
      priv->press_y = event->y;
      priv->press_view = priv->view;
    }
  return FALSE;
}

gboolean
gtk_tavlo_area_button_release (GtkWidget *widget, GdkEventButton *event)
{
  if (event->button == 1)
    priv_of (GTK_TAVLO_AREA (widget))->panning = FALSE;
  return FALSE;
}

gboolean
gtk_tavlo_area_motion (GtkWidget *widget, GdkEventMotion *event)
{
  GtkTavloArea *area = GTK_TAVLO_AREA (widget);
  GtkTavloAreaPrivate *priv = priv_of (area);
  if (!priv->panning || priv->scroll_mode != 1)
    return FALSE;
  double w, h;
  mapping_size (area, &w, &h);
  const Rect &s = priv->press_view;
  // Pixels become values at the scale of the press view. A drag to the right lowers both x edges,
  // so the plot follows the pointer; y values grow upwards while pixels grow downwards, hence the
  // opposite sign below.
  double dx = (event->x - priv->press_x) * (s.max_x - s.min_x) / w;
  double dy = (event->y - priv->press_y) * (s.max_y - s.min_y) / h;
  gtk_tavlo_area_set_view (area, s.min_x - dx, s.max_x - dx, s.min_y + dy, s.max_y + dy);
  return FALSE;
}

gboolean
gtk_tavlo_area_scroll (GtkWidget *widget, GdkEventScroll *event)
{
  GtkTavloArea *area = GTK_TAVLO_AREA (widget);
  GtkTavloAreaPrivate *priv = priv_of (area);
  // Control zooms x, Shift zooms y and Mod1 both; without one of them the wheel does nothing here.
  gboolean zoom_x = (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0;
  gboolean zoom_y = (event->state & (GDK_SHIFT_MASK | GDK_MOD1_MASK)) != 0;
  if (priv->scroll_mode != 1 || (!zoom_x && !zoom_y))
    return FALSE;

  // Positive steps zoom in. Smooth deltas are positive downwards and so are negated; the
  // horizontal delta stands in when the vertical one is 0.
  double steps = 0;
  if (event->direction == GDK_SCROLL_UP)
    steps = 1;
  else if (event->direction == GDK_SCROLL_DOWN)
    steps = -1;
  else if (event->direction == GDK_SCROLL_SMOOTH)
    steps = -(event->delta_y != 0 ? event->delta_y : event->delta_x);
  if (steps == 0)
    return FALSE;

  // One step up gives 0.8 and one step down 1.25, so they cancel out; fractional smooth steps fall
  // in between.
  double k = std::pow (zoom_step, steps);
  double px, py;
  gtk_tavlo_area_point_to_value (area, event->x, event->y, &px, &py);
  Rect v = priv->view;
  if (zoom_x)
    {
      // The value under the pointer stays in place: zooming 0 to 10 by 0.8 with the pointer at 2.5
      // gives 0.5 to 8.5.
      v.min_x = px - (px - v.min_x) * k;
      v.max_x = px + (v.max_x - px) * k;
    }
  if (zoom_y)
    {
      v.min_y = py - (py - v.min_y) * k;
      v.max_y = py + (v.max_y - py) * k;
    }
  gtk_tavlo_area_set_view (area, v.min_x, v.max_x, v.min_y, v.max_y);
  return FALSE;
}

}  // namespace

static void
gtk_tavlo_area_class_init (GtkTavloAreaClass *klass)
{
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);
  widget_class->draw = gtk_tavlo_area_draw;
  widget_class->size_allocate = gtk_tavlo_area_size_allocate;
  widget_class->button_press_event = gtk_tavlo_area_button_press;
  widget_class->button_release_event = gtk_tavlo_area_button_release;
  widget_class->motion_notify_event = gtk_tavlo_area_motion;
  widget_class->scroll_event = gtk_tavlo_area_scroll;

  signals[SIGNAL_VISIBLE_DRAW] = g_signal_new ("visible-draw", G_TYPE_FROM_CLASS (klass),
                                               G_SIGNAL_RUN_LAST,
                                               G_STRUCT_OFFSET (GtkTavloAreaClass, visible_draw),
                                               NULL, NULL, g_cclosure_marshal_VOID__POINTER,
                                               G_TYPE_NONE, 1, G_TYPE_POINTER);
}

static void
gtk_tavlo_area_init (GtkTavloArea *area)
{
  GtkTavloAreaPrivate *priv = priv_of (area);
  // The mappings divide by the view's ranges, so a valid view is there from the start. The
  // remaining fields start zeroed: no mouse navigation, and the scale kept on resize.
  priv->view = { 0, 2, -1, 1 };
  priv->limits = priv->view;
  gtk_widget_add_events (GTK_WIDGET (area),
                         GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK
                           | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
}

// The differences are tested as well as the edges: -1e308 and 1e308 are finite, but their distance
// overflows to infinity and would break the mappings.
gboolean
gtk_tavlo_area_rect_valid (gdouble min_x, gdouble max_x, gdouble min_y, gdouble max_y)
{
  return std::isfinite (min_x) && std::isfinite (max_x) && std::isfinite (min_y)
         && std::isfinite (max_y) && min_x < max_x && min_y < max_y
         && std::isfinite (max_x - min_x) && std::isfinite (max_y - min_y);
}

gboolean
gtk_tavlo_area_set_limits_internal (GtkTavloArea *area, gdouble min_x, gdouble max_x,
                                    gdouble min_y, gdouble max_y)
{
  if (!gtk_tavlo_area_rect_valid (min_x, max_x, min_y, max_y))
    return FALSE;
  priv_of (area)->limits = { min_x, max_x, min_y, max_y };
  return TRUE;
}

GtkWidget *
gtk_tavlo_area_new (void)
{
  return GTK_WIDGET (g_object_new (GTK_TYPE_TAVLO_AREA, NULL));
}

void
gtk_tavlo_area_get_size (GtkTavloArea *area, gint *width, gint *height)
{
  g_return_if_fail (GTK_IS_TAVLO_AREA (area));
  GtkWidget *widget = GTK_WIDGET (area);
  if (width != NULL)
    *width = gtk_widget_get_allocated_width (widget);
  if (height != NULL)
    *height = gtk_widget_get_allocated_height (widget);
}

void
gtk_tavlo_area_get_visible_size (GtkTavloArea *area, gint *width, gint *height)
{
  g_return_if_fail (GTK_IS_TAVLO_AREA (area));
  gint w, h;
  gtk_tavlo_area_get_size (area, &w, &h);
  if (width != NULL)
    *width = std::max (0, w - 2 * GTK_TAVLO_AREA_MARGIN);
  if (height != NULL)
    *height = std::max (0, h - 2 * GTK_TAVLO_AREA_MARGIN);
}

// Maps values to pixels counted from the visible area's top left corner. With a view of 0 to 2 by
// -1 to 1 on 400 by 200 pixels, (0.5, 0.5) gives x 100 and y 50; values outside the view give
// pixels outside the area.
void
gtk_tavlo_area_visible_value_to_point (GtkTavloArea *area, gdouble x_value, gdouble y_value,
                                       gdouble *x, gdouble *y)
{
  g_return_if_fail (GTK_IS_TAVLO_AREA (area));
  const Rect &v = priv_of (area)->view;
  double w, h;
  mapping_size (area, &w, &h);
  if (x != NULL)
    *x = (x_value - v.min_x) * w / (v.max_x - v.min_x);
  if (y != NULL)
    *y = (v.max_y - y_value) * h / (v.max_y - v.min_y);
}

// Adds the margin to get widget pixels, so x 100 and y 50 in the visible area become 130 and 80.
void
gtk_tavlo_area_value_to_point (GtkTavloArea *area, gdouble x_value, gdouble y_value, gdouble *x,
                               gdouble *y)
{
  g_return_if_fail (GTK_IS_TAVLO_AREA (area));
  gdouble vx, vy;
  gtk_tavlo_area_visible_value_to_point (area, x_value, y_value, &vx, &vy);
  if (x != NULL)
    *x = vx + GTK_TAVLO_AREA_MARGIN;
  if (y != NULL)
    *y = vy + GTK_TAVLO_AREA_MARGIN;
}

// Inverse of gtk_tavlo_area_value_to_point, for widget pixels such as event positions. A point in
// the margins gives a value beyond the view.
void
gtk_tavlo_area_point_to_value (GtkTavloArea *area, gdouble x, gdouble y, gdouble *x_value,
                               gdouble *y_value)
{
  g_return_if_fail (GTK_IS_TAVLO_AREA (area));
  const Rect &v = priv_of (area)->view;
  double w, h;
  mapping_size (area, &w, &h);
  if (x_value != NULL)
    *x_value = v.min_x + (x - GTK_TAVLO_AREA_MARGIN) * (v.max_x - v.min_x) / w;
  if (y_value != NULL)
    *y_value = v.max_y - (y - GTK_TAVLO_AREA_MARGIN) * (v.max_y - v.min_y) / h;
}

void
gtk_tavlo_area_get_view (GtkTavloArea *area, gdouble *min_x, gdouble *max_x, gdouble *min_y,
                         gdouble *max_y)
{
  g_return_if_fail (GTK_IS_TAVLO_AREA (area));
  put_rect (priv_of (area)->view, min_x, max_x, min_y, max_y);
}

// Pan, zoom and resize all change the view through here, so a rectangle that fails the test leaves
// the old view in place and FALSE tells the caller. The limits are not consulted.
gboolean
gtk_tavlo_area_set_view (GtkTavloArea *area, gdouble min_x, gdouble max_x, gdouble min_y,
                         gdouble max_y)
{
  g_return_val_if_fail (GTK_IS_TAVLO_AREA (area), FALSE);
  if (!gtk_tavlo_area_rect_valid (min_x, max_x, min_y, max_y))
    return FALSE;
  priv_of (area)->view = { min_x, max_x, min_y, max_y };
  gtk_widget_queue_draw (GTK_WIDGET (area));
  return TRUE;
}

void
gtk_tavlo_area_get_limits (GtkTavloArea *area, gdouble *min_x, gdouble *max_x, gdouble *min_y,
                           gdouble *max_y)
{
  g_return_if_fail (GTK_IS_TAVLO_AREA (area));
  put_rect (priv_of (area)->limits, min_x, max_x, min_y, max_y);
}

void
gtk_tavlo_area_control_set_scroll_mode (GtkTavloArea *area, gint mode)
{
  g_return_if_fail (GTK_IS_TAVLO_AREA (area));
  if (mode != 0 && mode != 1)
    {
      g_warning ("GtkTavloArea: unknown scroll mode %d", mode);
      return;
    }
  GtkTavloAreaPrivate *priv = priv_of (area);
  priv->scroll_mode = mode;
  // Ends a drag in progress, which would otherwise go on once mode 1 is set again.
  priv->panning = FALSE;
}

void
gtk_tavlo_area_set_scale_on_resize (GtkTavloArea *area, gboolean scale)
{
  g_return_if_fail (GTK_IS_TAVLO_AREA (area));
  priv_of (area)->scale_on_resize = scale != FALSE;
}
