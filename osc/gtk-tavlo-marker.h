#ifndef GTK_TAVLO_MARKER_H
#define GTK_TAVLO_MARKER_H

#include "gtk-tavlo-scope.h"

#include "varnel-osc-export.h"

G_BEGIN_DECLS

/* Marker overlay of a scope: labelled markers (vertical lines at an x
 * value, horizontal lines at a y value) and circular point handles at a
 * y value, drawn over the curves; the movable markers and the points are
 * dragged with the first mouse button.
 *
 * Markers and points are named by random non-zero 32-bit ids; a new one
 * is hidden at position 0.  An id the overlay does not hold makes a
 * setter do nothing and a getter return 0.  Every change redraws.
 * Colours are GDK colour texts (an unreadable one gives opaque black).
 * A marker named "Time" is drawn as a solid vertical line on top of the
 * others.
 *
 * Signals (run last):
 * - "marker-pos-changed" (): a marker was moved by dragging.
 * - "point-pos-changed" (guint id): a point was moved by dragging or set
 *   to 0 by a double click.
 *
 * Main loop only. */

#define GTK_TYPE_TAVLO_MARKER (gtk_tavlo_marker_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_DERIVABLE_TYPE (GtkTavloMarker, gtk_tavlo_marker, GTK, TAVLO_MARKER, GtkTavloScope)

struct _GtkTavloMarkerClass
{
  GtkTavloScopeClass parent_class;

  gpointer padding[8];
};

/* New floating widget. */
VARNEL_OSC_EXPORT
GtkWidget *gtk_tavlo_marker_new             (void);

/* Adds a hidden marker at 0 and returns its id; name may be NULL (no
 * label); copied. */
VARNEL_OSC_EXPORT
guint32    gtk_tavlo_marker_add             (GtkTavloMarker *tavlo_marker,
                                             const gchar    *name,
                                             const gchar    *color,
                                             gboolean        vertical,
                                             gboolean        movable);

VARNEL_OSC_EXPORT
void       gtk_tavlo_marker_remove          (GtkTavloMarker *tavlo_marker,
                                             guint32         id);

VARNEL_OSC_EXPORT
void       gtk_tavlo_marker_set_color       (GtkTavloMarker *tavlo_marker,
                                             guint32         id,
                                             const gchar    *color);

VARNEL_OSC_EXPORT
void       gtk_tavlo_marker_set_show        (GtkTavloMarker *tavlo_marker,
                                             guint32         id,
                                             gboolean        show);

/* Position: an x value for a vertical marker, a y value for a horizontal
 * one; value: printed under the name of a fixed marker. */
VARNEL_OSC_EXPORT
void       gtk_tavlo_marker_set_pos         (GtkTavloMarker *tavlo_marker,
                                             guint32         id,
                                             gdouble         position,
                                             gdouble         value);

VARNEL_OSC_EXPORT
gdouble    gtk_tavlo_marker_get_pos         (GtkTavloMarker *tavlo_marker,
                                             guint32         id);

/* Adds a hidden point at 0 and returns its id. */
VARNEL_OSC_EXPORT
guint32    gtk_tavlo_marker_point_add       (GtkTavloMarker *tavlo_marker,
                                             const gchar    *color);

VARNEL_OSC_EXPORT
void       gtk_tavlo_marker_point_remove    (GtkTavloMarker *tavlo_marker,
                                             guint32         id);

VARNEL_OSC_EXPORT
void       gtk_tavlo_marker_point_set_color (GtkTavloMarker *tavlo_marker,
                                             guint32         id,
                                             const gchar    *color);

VARNEL_OSC_EXPORT
void       gtk_tavlo_marker_point_set_show  (GtkTavloMarker *tavlo_marker,
                                             guint32         id,
                                             gboolean        show);

/* Position: a y value (the point lies at x value 0). */
VARNEL_OSC_EXPORT
void       gtk_tavlo_marker_point_set_pos   (GtkTavloMarker *tavlo_marker,
                                             guint32         id,
                                             gdouble         position);

VARNEL_OSC_EXPORT
gdouble    gtk_tavlo_marker_point_get_pos   (GtkTavloMarker *tavlo_marker,
                                             guint32         id);

G_END_DECLS

#endif /* GTK_TAVLO_MARKER_H */
