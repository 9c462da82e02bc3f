#ifndef GTK_TAVLO_AREA_PRIVATE_H
#define GTK_TAVLO_AREA_PRIVATE_H

#include "gtk-tavlo-area.h"

/* Distance of the visible area from every edge of the widget, pixels. */
#define GTK_TAVLO_AREA_MARGIN 30

/* Sets the limits; FALSE, and the limits kept, for a rectangle that is
 * not finite or empty.  Called by the scope's set_limits. */
gboolean gtk_tavlo_area_set_limits_internal (GtkTavloArea *area,
                                             gdouble       min_x,
                                             gdouble       max_x,
                                             gdouble       min_y,
                                             gdouble       max_y);

/* TRUE for a finite, non-empty value rectangle. */
gboolean gtk_tavlo_area_rect_valid (gdouble min_x,
                                    gdouble max_x,
                                    gdouble min_y,
                                    gdouble max_y);

#endif /* GTK_TAVLO_AREA_PRIVATE_H */
