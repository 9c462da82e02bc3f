/* Marker overlay: markers and point handles over a scope's curves. */

#include "gtk-tavlo-marker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Draws markers and point handles over a scope and lets the mouse drag them. Both kinds live in
// hash tables keyed by id; the public setters change an entry and queue a redraw, and the
// visible-draw handler paints the shown entries at places the area converts from values. A press
// looks for a handle under the pointer and keeps its id, motion writes the new position and emits
// a signal, and release ends the drag. Drawing and hit testing use separate pixel constants, which
// have to be kept in step.
enum { SIGNAL_MARKER_POS_CHANGED, SIGNAL_POINT_POS_CHANGED, N_SIGNALS };
guint signals[N_SIGNALS];

// This exact name gives a marker its solid line, its place in the second drawing pass and a label
// that can move to the left of the line.
const char time_name[] = "Time";

/* A marker, or a point (which uses position, colour and show). */
struct Marker
{
  // In the units of the scope's axes, not pixels: an x value for vertical markers, a y value for
  // horizontal ones and for points.
  gdouble  position;
  GdkRGBA  color;
  // Owned copy, or NULL for a marker without a label; NULL for points.
  gchar   *name;
  gboolean vertical;
  gboolean movable;
  gdouble  value;
  gboolean show;
};

struct GtkTavloMarkerPrivate
{
  /* Main loop only. */
  gboolean     marker_dragging;
  // At most one of the two drag flags is set, since a press clears both and stops at its first
  // hit.
  gboolean     point_dragging;
  // An id rather than a pointer, so that an entry removed during a drag is simply not found by the
  // next motion.
  guint32      dragged_marker;
  guint32      dragged_point;
  // One layout reused for measuring and drawing; each use replaces its text.
  PangoLayout *layout;
  GdkRGBA      background;
  GdkRGBA      foreground;
  gint         label_height;
  GHashTable  *markers; /* guint32 id -> Marker, owned */
  GHashTable  *points;  /* guint32 id -> Marker, owned */
};

}  // namespace

G_DEFINE_TYPE_WITH_PRIVATE (GtkTavloMarker, gtk_tavlo_marker, GTK_TYPE_TAVLO_SCOPE)

namespace {

GtkTavloMarkerPrivate *
priv_of (GtkTavloMarker *self)
{
  return static_cast<GtkTavloMarkerPrivate *> (gtk_tavlo_marker_get_instance_private (self));
}

// Frees the values of both tables, on removal and when a table is destroyed. g_free accepts the
// NULL name of a point.
void
marker_free (gpointer data)
{
  Marker *m = static_cast<Marker *> (data);
  g_free (m->name);
  g_free (m);
}

GdkRGBA
parse_color (const gchar *text)
{
  GdkRGBA c = { 0, 0, 0, 1 };
  // The colour is set again after a failed parse, so the result does not depend on what the parse
  // left in it.
  if (text == NULL || !gdk_rgba_parse (&c, text))
    c = { 0, 0, 0, 1 };
  return c;
}

Marker *
lookup (GHashTable *table, guint32 id)
{
  return static_cast<Marker *> (g_hash_table_lookup (table, GUINT_TO_POINTER (id)));
}

/* A new hidden entry at 0 under a random id not yet in the table. */
guint32
insert_new (GHashTable *table, Marker *entry)
{
  // Zero is left out because the add functions return it for an invalid widget. Ids are unique
  // within one table only, so a marker and a point could share one. The table takes ownership of
  // the entry.
  guint32 id;
  do
    id = g_random_int ();
  while (id == 0 || g_hash_table_contains (table, GUINT_TO_POINTER (id)));
  g_hash_table_insert (table, GUINT_TO_POINTER (id), entry);
  return id;
}

void
redraw (GtkTavloMarker *self)
{
  gtk_widget_queue_draw (GTK_WIDGET (self));
}

/* Applies edit to a held entry of the table and redraws. */
template <typename Edit>
void
edit (GtkTavloMarker *self, GHashTable *table, guint32 id, Edit change)
{
  // The change runs before this returns, so callers may capture their arguments by reference.
  Marker *m = lookup (table, id);
  if (m == NULL)
    return;
  change (*m);
  redraw (self);
}

// Pango measures in 1/1024 pixel; the integer division drops the fraction, so 45567 becomes 44.
// The text stays set in the shared layout.
void
layout_size (PangoLayout *layout, const char *text, int *w, int *h)
{
  pango_layout_set_text (layout, text, -1);
  pango_layout_get_size (layout, w, h);
  *w /= 1024;
  *h /= 1024;
}

void
draw_label (GtkTavloMarker *self, cairo_t *cr, const Marker &m, double mx, double my)
{
  if (m.name == NULL)
    return;
  GtkTavloMarkerPrivate *priv = priv_of (self);
  g_autofree gchar *value = g_strdup_printf ("%.2f", m.value);
  int nw, nh, vw, vh;
  layout_size (priv->layout, m.name, &nw, &nh);
  layout_size (priv->layout, value, &vw, &vh);
  // c is the box width and h the height of one line: a name of 40 x 17 and a value of 28 x 17 give
  // c = 45 and h = 18, and the box of a fixed marker becomes 45 x 39.
  double c = std::max (nw, vw) + 5;
  double h = std::max (nh, vh) + 1;

  double x = 0, y = 0;
  if (m.vertical)
    {
      x = mx;
      gint width;
      gtk_tavlo_area_get_size (GTK_TAVLO_AREA (self), &width, NULL);
      // Near the right edge the "Time" label moves to the left of its line. With width 800, c 45
      // and label_height 27 this happens once x exceeds 701: at 710 only 45 pixels would remain,
      // less than 54, so the label starts at 665.
      if (width - c - x < 2 * priv->label_height && strcmp (m.name, time_name) == 0)
        x -= c;
    }
  else
    y = my;

  cairo_set_line_width (cr, 1);
  if (m.movable)
    {
      if (m.vertical)
        {
          // A tag with its tip pointing down along the line. The tip ends at 31.5, just before the
          // first dash at 36.5.
          cairo_move_to (cr, x - 7.5, 1.5);
          cairo_line_to (cr, x + 10.5, 1.5);
          cairo_line_to (cr, x + 10.5, 21.5);
          cairo_line_to (cr, x + 1.5, 31.5);
          cairo_line_to (cr, x - 7.5, 21.5);
        }
      else
        {
          cairo_move_to (cr, 1.5, y - 9);
          cairo_line_to (cr, 21.5, y - 9);
          cairo_line_to (cr, 31.5, y);
          cairo_line_to (cr, 21.5, y + 9);
          cairo_line_to (cr, 1.5, y + 9);
        }
      cairo_close_path (cr);
      cairo_set_source_rgba (cr, 0, 0, 0, 0.5);
    }
  else
    {
      cairo_rectangle (cr, x + 1.5, 1.5, c, 2 * h + 3);
      cairo_set_source_rgba (cr, 0, 0, 0, 0.75);
    }
  // The path is kept, so that the stroke below outlines the same shape.
  cairo_fill_preserve (cr);
  gdk_cairo_set_source_rgba (cr, &priv->background);
  cairo_stroke (cr);

  gdk_cairo_set_source_rgba (cr, &priv->foreground);
  // Measuring left the value text in the layout, so the name has to be set again before it is
  // drawn.
  pango_layout_set_text (priv->layout, m.name, -1);
  if (!m.movable)
    {
      cairo_move_to (cr, x + 3, 0);
      pango_cairo_show_layout (cr, priv->layout);
      pango_layout_set_text (priv->layout, value, -1);
      cairo_move_to (cr, x + 3, h);
      pango_cairo_show_layout (cr, priv->layout);
    }
  else if (m.vertical)
    {
      cairo_move_to (cr, x - 6, 2);
      pango_cairo_show_layout (cr, priv->layout);
    }
  else
    {
      cairo_move_to (cr, 6, y - 12);
      pango_cairo_show_layout (cr, priv->layout);
    }
}

/* 5-pixel dashes with 5-pixel gaps from 36.5 along a line of length. */
void
dashes (cairo_t *cr, bool vertical, double at, int length)
{
  // The loop adds 5 before use, so the first point is 36.5. Even steps move and odd steps draw:
  // dashes run from 36.5 to 41.5, then from 46.5 to 51.5. Length 100 gives 20 steps, the last at
  // 131.5, past the line's end. The caller strokes the path.
  double c = 31.5;
  for (int i = 0; i < length / 5; i++)
    {
      c += 5;
      double x = vertical ? at : c, y = vertical ? c : at;
      if (i % 2 == 0)
        cairo_move_to (cr, x, y);
      else
        cairo_line_to (cr, x, y);
    }
}

void
on_visible_draw (GtkTavloArea *area, cairo_t *cr, gpointer)
{
  GtkTavloMarker *self = GTK_TAVLO_MARKER (area);
  GtkTavloMarkerPrivate *priv = priv_of (self);
  gint w, h;
  gtk_tavlo_area_get_visible_size (area, &w, &h);
  cairo_save (cr);

  /* Other markers first, "Time" on top. */
  for (int pass = 0; pass < 2; pass++)
    {
      // A hash table has no useful order, so a second pass is what puts "Time" above the rest.
      GHashTableIter iter;
      gpointer value;
      g_hash_table_iter_init (&iter, priv->markers);
      while (g_hash_table_iter_next (&iter, NULL, &value))
        {
          const Marker &m = *static_cast<Marker *> (value);
          // g_strcmp0 accepts the NULL name of an unlabelled marker.
          bool is_time = g_strcmp0 (m.name, time_name) == 0;
          if (!m.show || is_time != (pass == 1))
            continue;
          double x = 0, y = 0;
          if (m.vertical || is_time)
            gtk_tavlo_area_visible_value_to_point (area, m.position, 0, &x, NULL);
          else
            gtk_tavlo_area_visible_value_to_point (area, 0, m.position, NULL, &y);
          gdk_cairo_set_source_rgba (cr, &m.color);
          cairo_set_line_width (cr, 1);
          // "Time" is a solid line at an x value even if it was added as horizontal or movable.
          // Otherwise only fixed vertical markers are solid.
          if (is_time || (m.vertical && !m.movable))
            {
              cairo_move_to (cr, x, 0);
              cairo_line_to (cr, x, h);
            }
          else if (m.vertical)
            dashes (cr, true, x, h);
          else
            dashes (cr, false, y, w);
          // Stroking also clears the path, so that the label starts with an empty one.
          cairo_stroke (cr);
          draw_label (self, cr, m, x, y);
        }
    }

  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init (&iter, priv->points);
  while (g_hash_table_iter_next (&iter, NULL, &value))
    {
      const Marker &p = *static_cast<Marker *> (value);
      if (!p.show)
        continue;
      double x, y;
      gtk_tavlo_area_visible_value_to_point (area, 0, p.position, &x, &y);
      gdk_cairo_set_source_rgba (cr, &p.color);
      // Drawing a label leaves a current point behind; without a new sub-path the arc would be
      // joined to it by a line.
      cairo_new_sub_path (cr);
      cairo_arc (cr, x, y, 6, 0, 2 * G_PI);
      cairo_fill (cr);
      cairo_new_sub_path (cr);
      cairo_arc (cr, x, y, 12, 0, 2 * G_PI);
      cairo_stroke (cr);
    }
  cairo_restore (cr);
}

gboolean
on_button_press (GtkWidget *widget, GdkEventButton *event, gpointer)
{
  if (event->button != 1)
    return FALSE;
  GtkTavloMarker *self = GTK_TAVLO_MARKER (widget);
  GtkTavloArea *area = GTK_TAVLO_AREA (widget);
  GtkTavloMarkerPrivate *priv = priv_of (self);
  // Clears any earlier drag first. This matters for a double click, whose second plain press has
  // already started one.
  priv->marker_dragging = FALSE;
  priv->point_dragging = FALSE;

  GHashTableIter iter;
  gpointer key, value;
  // Markers are tried before points, so a marker wins where both lie under the pointer.
  g_hash_table_iter_init (&iter, priv->markers);
  while (g_hash_table_iter_next (&iter, &key, &value))
    {
      const Marker &m = *static_cast<Marker *> (value);
      if (!m.show || !m.movable)
        continue;
      double x, y;
      gtk_tavlo_area_value_to_point (area, m.vertical ? m.position : 0,
                                     m.vertical ? 0 : m.position, &x, &y);
      // The pointer must be near the line and inside a short strip along it. For a vertical marker
      // at x = 200, a press at (207, 50) hits, while (211, 50) is too far aside and (207, 70) too
      // low.
      bool hit = m.vertical ? std::fabs (event->x - x) < 10 && event->y > 34 && event->y < 62
                            : std::fabs (event->y - y) < 10 && event->x > 34 && event->x < 60;
      if (hit)
        {
          priv->marker_dragging = TRUE;
          priv->dragged_marker = GPOINTER_TO_UINT (key);
          return TRUE;
        }
    }

  g_hash_table_iter_init (&iter, priv->points);
  while (g_hash_table_iter_next (&iter, &key, &value))
    {
      Marker &p = *static_cast<Marker *> (value);
      if (!p.show)
        continue;
      double x, y;
      gtk_tavlo_area_value_to_point (area, 0, p.position, &x, &y);
      // A square reaching 15 pixels each way, slightly larger than the drawn ring of radius 12.
      if (std::fabs (event->x - x) >= 15 || std::fabs (event->y - y) >= 15)
        continue;
      guint32 id = GPOINTER_TO_UINT (key);
      if (event->type == GDK_2BUTTON_PRESS)
        {
          p.position = 0;
          redraw (self);
          // The position is stored first, so a handler that asks for it gets 0. The entry is not
          // touched after the signal, so a handler may remove it.
          g_signal_emit (self, signals[SIGNAL_POINT_POS_CHANGED], 0, id);
        }
      else
        {
          priv->point_dragging = TRUE;
          priv->dragged_point = id;
        }
      return TRUE;
    }
  return FALSE;
}

gboolean
on_button_release (GtkWidget *widget, GdkEventButton *event, gpointer)
{
  // The event is passed on in either case, so the area's own release handler still runs.
  if (event->button == 1)
    {
      GtkTavloMarkerPrivate *priv = priv_of (GTK_TAVLO_MARKER (widget));
      priv->marker_dragging = FALSE;
      priv->point_dragging = FALSE;
      priv->dragged_marker = 0;
      priv->dragged_point = 0;
    }
  return FALSE;
}

gboolean
on_motion (GtkWidget *widget, GdkEventMotion *event, gpointer)
{
  GtkTavloMarker *self = GTK_TAVLO_MARKER (widget);
  GtkTavloMarkerPrivate *priv = priv_of (self);
  if (!priv->marker_dragging && !priv->point_dragging)
    return FALSE;
  double xv, yv;
  gtk_tavlo_area_point_to_value (GTK_TAVLO_AREA (widget), event->x, event->y, &xv, &yv);
  if (priv->marker_dragging)
    {
      // NULL if the marker was removed while being dragged; the motion then changes nothing.
      Marker *m = lookup (priv->markers, priv->dragged_marker);
      if (m == NULL)
        return FALSE;
      // Only the coordinate across the line counts. The printed value is left alone; it changes
      // through gtk_tavlo_marker_set_pos.
      m->position = m->vertical ? xv : yv;
      g_signal_emit (self, signals[SIGNAL_MARKER_POS_CHANGED], 0);
    }
  else
    {
      Marker *p = lookup (priv->points, priv->dragged_point);
      if (p == NULL)
        return FALSE;
      p->position = yv;
      g_signal_emit (self, signals[SIGNAL_POINT_POS_CHANGED], 0, priv->dragged_point);
    }
  redraw (self);
  return FALSE;
}

/* Background grey from the text colour's luminance. */
void
take_colors (GtkTavloMarker *self)
{
  GtkTavloMarkerPrivate *priv = priv_of (self);
  GdkRGBA c;
  gtk_style_context_get_color (gtk_widget_get_style_context (GTK_WIDGET (self)),
                               GTK_STATE_FLAG_NORMAL, &c);
  // Relative luminance of the text colour, scaled by its opacity.
  double l = (0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue) * c.alpha;
  // Dark text gets a light background and bright text a dark one: luminance 0 gives 0.8, 0.4 gives
  // 0.6 and 1 gives 0.4.
  double grey = l < 0.2 ? 0.8 : l < 0.5 ? 1 - l : 0.4 * l;
  priv->background = { grey, grey, grey, 1 };
  priv->foreground = { c.red, c.green, c.blue, 1 };
}

void
gtk_tavlo_marker_finalize (GObject *object)
{
  GtkTavloMarkerPrivate *priv = priv_of (GTK_TAVLO_MARKER (object));
  // Destroying the tables frees their entries through marker_free. The parent's finalize must come
  // last, since it releases the instance itself.
  g_hash_table_destroy (priv->markers);
  g_hash_table_destroy (priv->points);
  g_clear_object (&priv->layout);
  G_OBJECT_CLASS (gtk_tavlo_marker_parent_class)->finalize (object);
}

}  // namespace

static void
gtk_tavlo_marker_class_init (GtkTavloMarkerClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = gtk_tavlo_marker_finalize;
  signals[SIGNAL_MARKER_POS_CHANGED] = g_signal_new ("marker-pos-changed", G_TYPE_FROM_CLASS (klass),
                                                     G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
                                                     G_TYPE_NONE, 0);
  // Carries the point's id, unlike the marker signal, whose handlers have to read the positions of
  // the markers they know.
  signals[SIGNAL_POINT_POS_CHANGED] = g_signal_new ("point-pos-changed", G_TYPE_FROM_CLASS (klass),
                                                    G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
                                                    G_TYPE_NONE, 1, G_TYPE_UINT);
}

static void
gtk_tavlo_marker_init (GtkTavloMarker *self)
{
  GtkTavloMarkerPrivate *priv = priv_of (self);
  GtkWidget *widget = GTK_WIDGET (self);

  // The sample text serves only to measure a line height; the layout itself is kept for the
  // labels.
  priv->layout = gtk_widget_create_pango_layout (widget, "0123456789ABCDEFGHIJKLMNOPQRSTUWXYZ.,");
  int width, height;
  pango_layout_get_size (priv->layout, &width, &height);
  // The cast applies to the product, before the division: a height of 17408 (17 pixels) gives
  // 27852, and 27852 / 1024 is 27.
  priv->label_height = (gint) (height * 1.6) / 1024;
  take_colors (self);

  // The ids are stored in the key pointers themselves, so they are hashed directly and need no
  // free function.
  priv->markers = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, marker_free);
  priv->points = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, marker_free);

  /* Press and release before the area's own handlers, so that a press
   * taken here never pans; motion and drawing after them. */
  g_signal_connect_after (widget, "visible-draw", G_CALLBACK (on_visible_draw), NULL);
  g_signal_connect (widget, "button-press-event", G_CALLBACK (on_button_press), NULL);
  g_signal_connect (widget, "button-release-event", G_CALLBACK (on_button_release), NULL);
  g_signal_connect_after (widget, "motion-notify-event", G_CALLBACK (on_motion), NULL);
}

GtkWidget *
gtk_tavlo_marker_new (void)
{
  return GTK_WIDGET (g_object_new (GTK_TYPE_TAVLO_MARKER, NULL));
}

guint32
gtk_tavlo_marker_add (GtkTavloMarker *tavlo_marker, const gchar *name, const gchar *color,
                      gboolean vertical, gboolean movable)
{
  g_return_val_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker), 0);
  // Zeroed memory is what makes a new marker hidden and places it at 0.
  Marker *m = g_new0 (Marker, 1);
  m->color = parse_color (color);
  m->name = g_strdup (name);
  m->vertical = vertical;
  m->movable = movable;
  guint32 id = insert_new (priv_of (tavlo_marker)->markers, m);
  redraw (tavlo_marker);
  return id;
}

void
gtk_tavlo_marker_remove (GtkTavloMarker *tavlo_marker, guint32 id)
{
  g_return_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker));
  // The table frees the entry here, so a pointer from an earlier lookup is no longer valid.
  if (g_hash_table_remove (priv_of (tavlo_marker)->markers, GUINT_TO_POINTER (id)))
    redraw (tavlo_marker);
}

void
gtk_tavlo_marker_set_color (GtkTavloMarker *tavlo_marker, guint32 id, const gchar *color)
{
  g_return_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker));
  edit (tavlo_marker, priv_of (tavlo_marker)->markers, id,
        [&] (Marker &m) { m.color = parse_color (color); });
}

void
gtk_tavlo_marker_set_show (GtkTavloMarker *tavlo_marker, guint32 id, gboolean show)
{
  g_return_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker));
  edit (tavlo_marker, priv_of (tavlo_marker)->markers, id, [&] (Marker &m) { m.show = show; });
}

void
gtk_tavlo_marker_set_pos (GtkTavloMarker *tavlo_marker, guint32 id, gdouble position,
                          gdouble value)
{
  g_return_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker));
  // No signal is emitted, so a "marker-pos-changed" handler may call this without starting itself
  // again.
  edit (tavlo_marker, priv_of (tavlo_marker)->markers, id, [&] (Marker &m) {
    m.position = position;
    m.value = value;
  });
}

gdouble
gtk_tavlo_marker_get_pos (GtkTavloMarker *tavlo_marker, guint32 id)
{
  g_return_val_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker), 0);
  Marker *m = lookup (priv_of (tavlo_marker)->markers, id);
  return m != NULL ? m->position : 0;
}

guint32
gtk_tavlo_marker_point_add (GtkTavloMarker *tavlo_marker, const gchar *color)
{
  g_return_val_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker), 0);
  // Name, vertical and movable stay zero; the drawing and mouse code does not read them for
  // points.
  Marker *p = g_new0 (Marker, 1);
  p->color = parse_color (color);
  guint32 id = insert_new (priv_of (tavlo_marker)->points, p);
  redraw (tavlo_marker);
  return id;
}

void
gtk_tavlo_marker_point_remove (GtkTavloMarker *tavlo_marker, guint32 id)
{
  g_return_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker));
  if (g_hash_table_remove (priv_of (tavlo_marker)->points, GUINT_TO_POINTER (id)))
    redraw (tavlo_marker);
}

void
gtk_tavlo_marker_point_set_color (GtkTavloMarker *tavlo_marker, guint32 id, const gchar *color)
{
  g_return_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker));
  edit (tavlo_marker, priv_of (tavlo_marker)->points, id,
        [&] (Marker &p) { p.color = parse_color (color); });
}

void
gtk_tavlo_marker_point_set_show (GtkTavloMarker *tavlo_marker, guint32 id, gboolean show)
{
  g_return_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker));
  // A hidden point is neither drawn nor found by a press, but keeps its position and colour.
  edit (tavlo_marker, priv_of (tavlo_marker)->points, id, [&] (Marker &p) { p.show = show; });
}

void
gtk_tavlo_marker_point_set_pos (GtkTavloMarker *tavlo_marker, guint32 id, gdouble position)
{
  g_return_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker));
  // Emits nothing; "point-pos-changed" reports only moves made with the mouse.
  edit (tavlo_marker, priv_of (tavlo_marker)->points, id, [&] (Marker &p) { p.position = position; });
}

gdouble
gtk_tavlo_marker_point_get_pos (GtkTavloMarker *tavlo_marker, guint32 id)
{
  g_return_val_if_fail (GTK_IS_TAVLO_MARKER (tavlo_marker), 0);
  Marker *p = lookup (priv_of (tavlo_marker)->points, id);
  return p != NULL ? p->position : 0;
}
