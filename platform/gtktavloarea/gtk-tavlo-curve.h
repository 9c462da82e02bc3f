#ifndef GTK_TAVLO_CURVE_H
#define GTK_TAVLO_CURVE_H

/* Drawing of one curve into the visible area of a scope. */

#include <cairo.h>
#include <glib.h>

#include <cstddef>

struct GtkTavloCurveView
{
  /* Value rectangle shown and the visible area's size in pixels. */
  double min_x, max_x, min_y, max_y;
  int    width, height;
};

struct GtkTavloCurveParams
{
  double time_shift, time_step;
  double value_shift, value_scale;
  int    draw_type;
  double red, green, blue;
};

/* Draws count samples on cairo, whose origin is the visible area's top
 * left corner.  Allocates nothing. */
void gtk_tavlo_curve_draw (cairo_t                   *cairo,
                           const GtkTavloCurveView   &view,
                           const GtkTavloCurveParams &params,
                           const float               *data,
                           size_t                     count);

#endif /* GTK_TAVLO_CURVE_H */
