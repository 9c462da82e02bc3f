#ifndef GTK_TAVLO_AREA_H
#define GTK_TAVLO_AREA_H

#include <gtk/gtk.h>

#include "gtk-tavlo-area-export.h"

G_BEGIN_DECLS

/* A plotting area: a drawing area with a value rectangle (the view) shown
 * in its visible area, which lies 30 pixels inside every edge of the
 * widget; the margins carry the axes (grid ticks and their labels).  The
 * mapping is linear with x growing to the right and y growing upwards:
 * the view's x min lies on the visible area's left edge, its y max on the
 * top edge.  A new area shows, and is limited to, x 0 to 2 and y -1 to 1.
 *
 * The limits are the value rectangle of the whole drawing (what "show
 * all" returns to); they do not restrict the view.
 *
 * Navigation (scroll mode 1): a first-button drag pans the view with the
 * pointer; Control, Shift or Alt with the wheel zoom x, y or both about
 * the value under the pointer.  A plain wheel is not used, so that a
 * page around the area scrolls.  The class handlers of the button,
 * motion and scroll events return FALSE: handlers connected after them
 * read the new view.  Scroll mode 0 (the default): no navigation.
 *
 * Signal "visible-draw" (cairo_t *cairo): run last, after the axes are
 * drawn; the context has its origin at the visible area's top left
 * corner and is clipped to the visible area.  Subclasses draw in its
 * class handler.
 *
 * Views and limits that are not finite or empty (min >= max) are
 * refused.  Sizes count pixels.  Everything runs on the GTK main loop. */

#define GTK_TYPE_TAVLO_AREA (gtk_tavlo_area_get_type ())
GTK_TAVLO_AREA_EXPORT
G_DECLARE_DERIVABLE_TYPE (GtkTavloArea, gtk_tavlo_area, GTK, TAVLO_AREA, GtkDrawingArea)

struct _GtkTavloAreaClass
{
  GtkDrawingAreaClass parent_class;

  void     (*visible_draw) (GtkTavloArea *area,
                            cairo_t      *cairo);

  gpointer padding[8];
};

/* New floating widget. */
GTK_TAVLO_AREA_EXPORT
GtkWidget *gtk_tavlo_area_new                     (void);

/* Allocated width and height of the whole widget (each optional). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_area_get_size                (GtkTavloArea *area,
                                                   gint         *width,
                                                   gint         *height);

/* Width and height of the visible area: the widget's less 60, at least 0. */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_area_get_visible_size        (GtkTavloArea *area,
                                                   gint         *width,
                                                   gint         *height);

/* Values to a point of the widget (each output optional). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_area_value_to_point          (GtkTavloArea *area,
                                                   gdouble       x_value,
                                                   gdouble       y_value,
                                                   gdouble      *x,
                                                   gdouble      *y);

/* Values to a point of the visible area (origin at its top left corner). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_area_visible_value_to_point  (GtkTavloArea *area,
                                                   gdouble       x_value,
                                                   gdouble       y_value,
                                                   gdouble      *x,
                                                   gdouble      *y);

/* A point of the widget to values (each output optional). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_area_point_to_value          (GtkTavloArea *area,
                                                   gdouble       x,
                                                   gdouble       y,
                                                   gdouble      *x_value,
                                                   gdouble      *y_value);

/* The shown value rectangle (each output optional). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_area_get_view                (GtkTavloArea *area,
                                                   gdouble      *min_x,
                                                   gdouble      *max_x,
                                                   gdouble      *min_y,
                                                   gdouble      *max_y);

/* Shows the value rectangle and redraws.  FALSE, and the view kept, when
 * a value is not finite or a range is empty. */
GTK_TAVLO_AREA_EXPORT
gboolean   gtk_tavlo_area_set_view                (GtkTavloArea *area,
                                                   gdouble       min_x,
                                                   gdouble       max_x,
                                                   gdouble       min_y,
                                                   gdouble       max_y);

/* The limits (each output optional). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_area_get_limits              (GtkTavloArea *area,
                                                   gdouble      *min_x,
                                                   gdouble      *max_x,
                                                   gdouble      *min_y,
                                                   gdouble      *max_y);

/* 0: no mouse navigation; 1: pan and zoom as above.  Other modes are
 * refused with a warning. */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_area_control_set_scroll_mode (GtkTavloArea *area,
                                                   gint          mode);

/* TRUE: a resize keeps the view (the drawing stretches).  FALSE (the
 * default): a resize keeps the values per pixel and the view's top left
 * corner, so more or less of the drawing shows. */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_area_set_scale_on_resize     (GtkTavloArea *area,
                                                   gboolean      scale);

G_END_DECLS

#endif /* GTK_TAVLO_AREA_H */
