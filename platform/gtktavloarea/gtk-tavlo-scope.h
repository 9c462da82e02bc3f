#ifndef GTK_TAVLO_SCOPE_H
#define GTK_TAVLO_SCOPE_H

#include "gtk-tavlo-area.h"

G_BEGIN_DECLS

/* A plotting area that draws curves ("channels", numbered from 1 in the
 * order added; a number is not given again).  Sample i of a channel lies
 * at x = time shift + i * time step and y = sample * value scale + value
 * shift.  Draw types: 1 line, 2 dots, 3 big dots, 4 dots and line,
 * 5 crosses, 6 crosses and line.  Where the view holds more than one
 * sample per pixel column, each column shows the span from its smallest
 * to its largest sample (joined to the neighbouring column for the line
 * types), so no sample is lost.  Samples that are not finite are gaps.
 * A channel with a time step that is not finite and positive draws
 * nothing.
 *
 * The curves are drawn by the class handler of "visible-draw"; handlers
 * connected after it draw on top.  Channel number 0 in
 * gtk_tavlo_scope_set_channel_show stands for the whole drawing.  An
 * unknown channel number makes a setter warn and do nothing.
 * Main loop only. */

#define GTK_TYPE_TAVLO_SCOPE (gtk_tavlo_scope_get_type ())
GTK_TAVLO_AREA_EXPORT
G_DECLARE_DERIVABLE_TYPE (GtkTavloScope, gtk_tavlo_scope, GTK, TAVLO_SCOPE, GtkTavloArea)

struct _GtkTavloScopeClass
{
  GtkTavloAreaClass parent_class;

  gpointer padding[8];
};

/* New floating widget. */
GTK_TAVLO_AREA_EXPORT
GtkWidget *gtk_tavlo_scope_new                    (void);

/* Adds an empty, shown channel; returns its number (from 1). */
GTK_TAVLO_AREA_EXPORT
gint       gtk_tavlo_scope_add_channel            (GtkTavloScope *scope);

GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_remove_channel         (GtkTavloScope *scope,
                                                   gint           channel);

/* The name shown in the information block; NULL for none (copied). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_set_channel_name       (GtkTavloScope *scope,
                                                   gint           channel,
                                                   const gchar   *name);

/* Copies count samples (count 0: no curve; data may then be NULL). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_set_channel_data       (GtkTavloScope *scope,
                                                   gint           channel,
                                                   guint          count,
                                                   const gfloat  *data);

/* Channel 0: shows or hides the whole drawing (every channel keeps its
 * own flag). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_set_channel_show       (GtkTavloScope *scope,
                                                   gint           channel,
                                                   gboolean       show);

/* Components from 0 to 1. */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_set_channel_color      (GtkTavloScope *scope,
                                                   gint           channel,
                                                   gdouble        red,
                                                   gdouble        green,
                                                   gdouble        blue);

/* x of the first sample and between samples (default 0 and 1). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_set_channel_time_param (GtkTavloScope *scope,
                                                   gint           channel,
                                                   gdouble        shift,
                                                   gdouble        step);

/* Added to and multiplied with each sample (default 0 and 1). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_set_channel_value_param (GtkTavloScope *scope,
                                                    gint           channel,
                                                    gdouble        shift,
                                                    gdouble        scale);

/* 1 to 6 as above (default 1); other types are refused with a warning. */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_set_channel_draw_type  (GtkTavloScope *scope,
                                                   gint           channel,
                                                   gint           type);

/* The information block: the names of the shown, named channels in their
 * colours at the top right of the visible area.  Hidden by default. */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_set_info_show          (GtkTavloScope *scope,
                                                   gboolean       show);

/* Axis names drawn in the margins (each NULL for none; copied). */
GTK_TAVLO_AREA_EXPORT
void       gtk_tavlo_scope_set_axis_name          (GtkTavloScope *scope,
                                                   const gchar   *x_name,
                                                   const gchar   *y_name);

/* The area's limits; FALSE, and the limits kept, for a rectangle that is
 * not finite or empty. */
GTK_TAVLO_AREA_EXPORT
gboolean   gtk_tavlo_scope_set_limits             (GtkTavloScope *scope,
                                                   gdouble        min_x,
                                                   gdouble        max_x,
                                                   gdouble        min_y,
                                                   gdouble        max_y);

G_END_DECLS

#endif /* GTK_TAVLO_SCOPE_H */
