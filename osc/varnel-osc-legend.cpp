/* Legend of a scope: a tree of the channels and their measurements,
 * units rewritten on the model's "update", values on its "ready". */

#include "varnel-osc-legend.h"
#include "varnel-osc-enums.h"
#include "varnel-osc-scope-private.h"
#include "varnel-osc-model-view-private.h"

#include <glib/gi18n-lib.h>

#include <string>
#include <vector>

namespace {

// Shows one scope of the model as a tree: a top row for each drawn channel, with a fixed set of
// measurement rows below it. build_rows creates the rows and, in step with them, the entries
// vector; entry i describes top row i, and both signal handlers find their cells through that
// index. on_update refreshes colours, statistic bits and units, while on_ready fills in the
// numbers. The signals are connected once, in constructed, and cut in dispose before the model
// reference is dropped.
enum { COLUMN_LABEL, COLUMN_VALUE, COLUMN_UNIT, N_COLUMNS };

// Ties a statistic's bit to its row label; the position in math_rows is also the child row number.
struct MathRow
{
  gint         flag;
  // Marked by N_ but stored untranslated; build_rows looks up the translation when it creates the
  // row.
  const gchar *label;
};

// Table order is child row order: on_ready writes the value of math_rows[k] into child k, so these
// rows must stay the first children of a channel.
const MathRow math_rows[] = {
  { VARNEL_MATH_AVR, N_("average") }, { VARNEL_MATH_AVS, N_("square") },   { VARNEL_MATH_AVD, N_("deviation") },
  { VARNEL_MATH_MIN, N_("minimum") }, { VARNEL_MATH_MAX, N_("maximum") },
};
// Five entries make ROW_X1 5, ROW_X1_VALUE 8, ROW_Y1 10 and N_ROWS 13. An added statistic shifts
// the later rows by itself.
constexpr gint n_math = G_N_ELEMENTS (math_rows);

/* Child rows after the math rows. */
enum { ROW_X1 = n_math, ROW_X2, ROW_DX, ROW_X1_VALUE, ROW_X2_VALUE, ROW_Y1, ROW_Y2, ROW_DY, N_ROWS };

// What build_rows saw of a drawn channel. Name, process type and part stay as they were then;
// on_update refreshes only the colour and the statistic bits.
struct Entry
{
  gint32      channel_id;
  std::string name;
  gint32      process_type;
  // 1 is the re part. For complex and signal processes, 0 makes on_ready take the im component of
  // a statistic.
  gint32      part;
  std::string color;
  // Set of VARNEL_MATH_* bits; a cleared bit makes on_ready show "---" in that row.
  gint32      math;
};

}  // namespace

struct _VarnelOscLegend
{
  GtkTreeView          parent;

  /* Main loop only. */
  VarnelOscModel      *model;
  gint32               scope_id;
  // Borrowed from the model and not freed here. NULL when the model has no scope for scope_id, and
  // again after dispose; the handlers then return at once.
  VarnelOscScopeInfo  *scope;
  GtkTreeStore        *store;
  // Behind a pointer because GObject hands out zeroed memory and runs no C++ constructor for the
  // instance.
  std::vector<Entry>  *entries;
  gint64               first, last;
  gint64               time;
  gulong               update_handler;
  gulong               ready_handler;
};

G_DEFINE_TYPE (VarnelOscLegend, varnel_osc_legend, GTK_TYPE_TREE_VIEW)

namespace {

/* The swatch of a colour; the colour text comes from files, so it is
 * escaped into the markup. */
gchar *
swatch (const std::string &color)
{
  // The text is only blanks, so the background is all that shows. The caller frees the result.
  return g_markup_printf_escaped ("<span background=\"%s\">%s</span>", color.c_str (), "    ");
}

const gchar *
y_unit (VarnelOscLegend *self, const Entry &e)
{
  // TVG values are in decibels whatever y unit the scope has, so this test comes before the
  // scope's own setting.
  if (e.process_type == VARNEL_PROCESS_TVG)
    return "dB";
  // One switch serves both kinds of scope because V, mV and norm have the same numbers, 0 to 2, in
  // both y enumerations; dBV, 3, exists only for spectrum scopes. Without a scope, -1 falls to the
  // default.
  switch (self->scope != NULL ? self->scope->ymeasure : -1)
    {
    case VARNEL_YMEASURE_EXT_V: return "V";
    case VARNEL_YMEASURE_EXT_MV: return "mV";
    case VARNEL_YMEASURE_EXT_NORM: return " ";
    case VARNEL_YMEASURE_EXT_DBV: return _("dBV");
    default: return "";
    }
}

// The scope type has to be looked at first: 2 means points on a spectrum scope but milliseconds on
// an acoustic one, where points are 4.
bool
x_is_point (const VarnelOscScopeInfo *info)
{
  return info->type == VARNEL_SCOPE_SPECTRUM ? info->xmeasure == VARNEL_FREQUENCY_POINT
                                             : info->xmeasure == VARNEL_DISTANCE_POINT;
}

// The same xmeasure number names different units by scope type, for example 1 is kHz on a spectrum
// scope and seconds on an acoustic one. Each spectrum case returns, so control never reaches the
// second switch from the first.
const gchar *
x_unit (VarnelOscLegend *self)
{
  if (self->scope == NULL)
    return "";
  if (self->scope->type == VARNEL_SCOPE_SPECTRUM)
    switch (self->scope->xmeasure)
      {
      case VARNEL_FREQUENCY_HZ: return "Hz";
      case VARNEL_FREQUENCY_KHZ: return "kHz";
      case VARNEL_FREQUENCY_POINT: return "n";
      default: return "";
      }
  switch (self->scope->xmeasure)
    {
    case VARNEL_DISTANCE_M: return "m";
    case VARNEL_DISTANCE_S: return "s";
    case VARNEL_DISTANCE_MS: return "ms";
    case VARNEL_DISTANCE_US: return "us";
    default: return "n";
    }
}

void
set_cell (VarnelOscLegend *self, GtkTreeIter *iter, gint column, const gchar *text)
{
  gtk_tree_store_set (self->store, iter, column, text, -1);
}

// The format must take exactly one gdouble.
void
set_number (VarnelOscLegend *self, GtkTreeIter *iter, const gchar *format, gdouble value)
{
  /* Sized to the number: "%.3f" of a large value is longer than any
   * fixed buffer. */
  g_autofree gchar *text = g_strdup_printf (format, value);
  set_cell (self, iter, COLUMN_VALUE, text);
}

// Children 5 to 7, which are x1, x2 and dx, get the x unit. The others, including the two "value"
// rows, hold sample values or y positions and get the y unit.
void
write_units (VarnelOscLegend *self, GtkTreeIter *top, const Entry &e)
{
  GtkTreeIter row;
  for (gint k = 0; k < N_ROWS; k++)
    if (gtk_tree_model_iter_nth_child (GTK_TREE_MODEL (self->store), &row, top, k))
      set_cell (self, &row, COLUMN_UNIT, k >= ROW_X1 && k <= ROW_DX ? x_unit (self) : y_unit (self, e));
}

// Rebuilds rows and entries together, so that their indices agree. The value cells of the child
// rows stay empty until the next "ready".
void
build_rows (VarnelOscLegend *self)
{
  gtk_tree_store_clear (self->store);
  self->entries->clear ();
  // The tree and the entries are already empty here, so an unknown scope shows nothing instead of
  // the previous scope's rows.
  if (self->scope == NULL)
    return;
  // Indexed by k - n_math, so the order must follow the ROW_ enumeration: ROW_X1_VALUE, 8, takes
  // labels[3].
  static const gchar *const labels[] = { "x1", "x2", "dx", N_("x1 value"), N_("x2 value"), "y1", "y2", "dy" };
  for (guint32 i = 0; i < self->scope->channel_count; i++)
    {
      VarnelOscChannelInfo *c = varnel_osc_model_channel_get_info (self->model, self->scope->channel_ids[i]);
      // Skipped channels get no entry, so an entry's index can be lower than the channel's
      // position in channel_ids.
      if (!varnel_osc_scope_is_drawn (c))
        continue;
      // A std::string cannot be built from NULL, hence the fallbacks.
      self->entries->push_back ({ c->id, c->name != NULL ? c->name : "", c->process.type, c->part,
                                  c->color != NULL ? c->color : "", c->process.math });
      // Valid only within this pass: the next push_back may move the vector's elements.
      const Entry &e = self->entries->back ();
      GtkTreeIter top, row;
      g_autofree gchar *markup = swatch (e.color);
      // The colour swatch sits in the value column of the top row; in the child rows the same
      // column holds numbers.
      gtk_tree_store_insert_with_values (self->store, &top, NULL, -1, COLUMN_LABEL, e.name.c_str (), COLUMN_VALUE,
                                         markup, -1);
      for (gint k = 0; k < N_ROWS; k++)
        {
          const gchar *label = k < n_math ? _(math_rows[k].label)
                               : (k == ROW_X1_VALUE || k == ROW_X2_VALUE) ? _(labels[k - n_math])
                                                                          : labels[k - n_math];
          gtk_tree_store_insert_with_values (self->store, &row, &top, -1, COLUMN_LABEL, label, -1);
        }
      write_units (self, &top, e);
    }
}

// Changes cells in place instead of rebuilding, so the channel that the user has opened stays
// open.
void
on_update (VarnelOscModel *, gint scope_id, VarnelOscLegend *self)
{
  if (scope_id != self->scope_id || self->scope == NULL)
    return;
  GtkTreeIter top;
  for (guint i = 0; i < self->entries->size (); i++)
    {
      Entry &e = (*self->entries)[i];
      if (!gtk_tree_model_iter_nth_child (GTK_TREE_MODEL (self->store), &top, NULL, (gint) i))
        continue;
      VarnelOscChannelInfo *c = varnel_osc_model_channel_get_info (self->model, e.channel_id);
      if (c == NULL)
        continue;
      e.math = c->process.math;
      // A NULL colour keeps the old swatch, and an equal one saves rewriting the cell.
      if (c->color != NULL && e.color != c->color)
        {
          e.color = c->color;
          g_autofree gchar *markup = swatch (e.color);
          set_cell (self, &top, COLUMN_VALUE, markup);
        }
      write_units (self, &top, e);
    }
}

/* The x rows of a window in points. */
void
write_x (VarnelOscLegend *self, GtkTreeIter *top, gint64 first, gint64 last)
{
  VarnelOscScopeInfo *s = self->scope;
  GtkTreeIter row[3];
  // All three rows are looked up before any is written, so the x rows are filled together or not
  // at all.
  for (gint k = 0; k < 3; k++)
    if (!gtk_tree_model_iter_nth_child (GTK_TREE_MODEL (self->store), &row[k], top, ROW_X1 + k))
      return;
  // Points are whole numbers and need no conversion, so they are printed as integers, without the
  // two decimals used for the other units.
  if (x_is_point (s))
    {
      gint64 values[] = { first, last, last - first };
      for (gint k = 0; k < 3; k++)
        {
          g_autofree gchar *text = g_strdup_printf ("%" G_GINT64_FORMAT, values[k]);
          set_cell (self, &row[k], COLUMN_VALUE, text);
        }
      return;
    }
  // The convert calls change x1 and x2 in place, from points to the scope's unit.
  gdouble x1 = (gdouble) first, x2 = (gdouble) last;
  if (s->type == VARNEL_SCOPE_SPECTRUM)
    varnel_osc_model_frequency_convert (self->model, VARNEL_FREQUENCY_POINT, s->xmeasure,
                                        s->data_info.signal.frequency, s->data_info.data_rate, s->max_count, &x1, &x2);
  else
    varnel_osc_model_distance_convert (self->model, VARNEL_DISTANCE_POINT, s->xmeasure, s->data_info.data_rate,
                                       s->sound_velocity, &x1, &x2);
  // The width is taken after conversion, so it is in the same unit as the two ends.
  gdouble values[] = { x1, x2, x2 - x1 };
  for (gint k = 0; k < 3; k++)
    set_number (self, &row[k], "%.2f", values[k]);
}

void
on_ready (VarnelOscModel *, gint64 time, VarnelOscLegend *self)
{
  if (self->scope == NULL)
    return;
  GtkTreeModel *tree = GTK_TREE_MODEL (self->store);
  gint64 first = self->first, last = self->last;
  GtkTreeIter top, row;
  for (guint i = 0; i < self->entries->size (); i++)
    {
      const Entry &e = (*self->entries)[i];
      VarnelOscChannelInfo *c = varnel_osc_model_channel_get_info (self->model, e.channel_id);
      if (c == NULL || !gtk_tree_model_iter_nth_child (tree, &top, NULL, (gint) i))
        continue;
      // Set once a statistic has delivered its range; the x rows and the sample values at its ends
      // need that range.
      gboolean window = FALSE;
      for (gint k = 0; k < n_math; k++)
        {
          if (!gtk_tree_model_iter_nth_child (tree, &row, &top, k))
            continue;
          if (!(e.math & math_rows[k].flag))
            {
              set_cell (self, &row, COLUMN_VALUE, "---");
              continue;
            }
          // Zeroed for each statistic, so that a range left unset reads as 0 to 0 and is caught
          // below.
          NauvixComplexFloat value = { 0, 0 };
          gint64 f = 0, l = 0;
          varnel_osc_model_channel_get_math (self->model, e.channel_id, math_rows[k].flag, &f, &l, &value);
          if (f == 0 && l == 0)
            return;
          first = f;
          last = l;
          window = TRUE;
          gboolean im = (e.process_type == VARNEL_PROCESS_COMPLEX || e.process_type == VARNEL_PROCESS_SIGNAL)
                        && e.part == 0;
          // The two parts of a complex channel are separate entries; each shows its own component
          // of the same kind of result.
          set_number (self, &row, "%.3f", im ? value.im : value.re);
        }
      /* Without a statistic the channel has no window of its own. */
      if (window)
        {
          write_x (self, &top, first, last);
          guint32 n = 0;
          const gfloat *data = varnel_osc_model_channel_get_data (self->model, e.channel_id, &n);
          if (data != NULL && n > 0)
            {
              // The ends are clamped to the samples at hand: with n = 1000, an end of 1000 reads
              // sample 999.
              gint64 ends[] = { first, last };
              for (gint k = 0; k < 2; k++)
                if (gtk_tree_model_iter_nth_child (tree, &row, &top, ROW_X1_VALUE + k))
                  set_number (self, &row, "%.3f", data[CLAMP (ends[k], (gint64) 0, (gint64) n - 1)]);
            }
        }
      // Taken from the channel record, not from the statistics window, so these rows are written
      // even when no statistic is switched on.
      gdouble ys[] = { c->y1, c->y2, c->y2 - c->y1 };
      for (gint k = 0; k < 3; k++)
        if (gtk_tree_model_iter_nth_child (tree, &row, &top, ROW_Y1 + k))
          set_number (self, &row, "%.3f", ys[k]);
    }
  self->first = first;
  self->last = last;
  self->time = time;
}

/* A click opens its channel and closes the others. */
void
on_row_activated (GtkTreeView *view, GtkTreePath *path, GtkTreeViewColumn *)
{
  gtk_tree_view_collapse_all (view);
  // The first index of the path is the channel: a click on child 2:7 opens top row 2.
  GtkTreePath *top = gtk_tree_path_new_from_indices (gtk_tree_path_get_indices (path)[0], -1);
  gtk_tree_view_expand_row (view, top, TRUE);
  gtk_tree_path_free (top);
}

void
varnel_osc_legend_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_legend_parent_class)->constructed (object);
  VarnelOscLegend *self = VARNEL_OSC_LEGEND (object);
  GtkTreeView *view = GTK_TREE_VIEW (self);
  gtk_tree_view_set_headers_visible (view, FALSE);
  self->store = gtk_tree_store_new (N_COLUMNS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  // Markup in the value column is needed for the swatch. Labels stay plain text, so a channel name
  // with "<" or "&" needs no escaping.
  const gchar *attributes[] = { "text", "markup", "text" };
  for (gint k = 0; k < N_COLUMNS; k++)
    gtk_tree_view_insert_column_with_attributes (view, -1, NULL, gtk_cell_renderer_text_new (), attributes[k], k,
                                                 NULL);
  // The properties are construct-only, so model and scope_id are already set when this runs.
  if (self->model != NULL)
    {
      self->scope = varnel_osc_model_scope_get_info (self->model, self->scope_id);
      build_rows (self);
      self->update_handler = g_signal_connect (self->model, "update", G_CALLBACK (on_update), self);
      self->ready_handler = g_signal_connect (self->model, "ready", G_CALLBACK (on_ready), self);
    }
  // Attached once the rows exist, so the view reads a filled store.
  gtk_tree_view_set_model (view, GTK_TREE_MODEL (self->store));
  // Makes one click emit "row-activated", on which on_row_activated depends.
  gtk_tree_view_set_activate_on_single_click (view, TRUE);
  gtk_widget_set_can_focus (GTK_WIDGET (self), FALSE);
  g_signal_connect (self, "row-activated", G_CALLBACK (on_row_activated), NULL);
}



// May run more than once: handler ids and pointers are cleared as they are released, so a second
// pass finds nothing to do.
void
varnel_osc_legend_dispose (GObject *object)
{
  VarnelOscLegend *self = VARNEL_OSC_LEGEND (object);
  if (self->model != NULL)
    {
      g_clear_signal_handler (&self->update_handler, self->model);
      g_clear_signal_handler (&self->ready_handler, self->model);
    }
  self->scope = NULL;
  g_clear_object (&self->model);
  g_clear_object (&self->store);
  G_OBJECT_CLASS (varnel_osc_legend_parent_class)->dispose (object);
}

void
varnel_osc_legend_finalize (GObject *object)
{
  // Left to finalize, which runs exactly once, after dispose.
  delete VARNEL_OSC_LEGEND (object)->entries;
  G_OBJECT_CLASS (varnel_osc_legend_parent_class)->finalize (object);
}

}  // namespace

static void
varnel_osc_legend_class_init (VarnelOscLegendClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->constructed = varnel_osc_legend_constructed;
  object_class->set_property = varnel_osc::model_view_set_property<VarnelOscLegend>;
  object_class->get_property = varnel_osc::model_view_get_property<VarnelOscLegend>;
  object_class->dispose = varnel_osc_legend_dispose;
  object_class->finalize = varnel_osc_legend_finalize;
  // Construct-only keeps the model fixed for the widget's life, so the handlers never have to move
  // to another one. The scope is changed through varnel_osc_legend_set_model_data instead.
  varnel_osc::install_model_view_properties (object_class, G_PARAM_CONSTRUCT_ONLY);
}

static void
varnel_osc_legend_init (VarnelOscLegend *self)
{
  self->entries = new std::vector<Entry> ();
}

GtkWidget *
varnel_osc_legend_new (VarnelOscModel *model, gint scope_id)
{
  if (model == NULL)
    {
      g_warning ("VarnelOscLegend: empty model");
      return NULL;
    }
  return GTK_WIDGET (g_object_new (VARNEL_TYPE_OSC_LEGEND, "model", model, "scope_id", scope_id, NULL));
}

void
varnel_osc_legend_set_model_data (VarnelOscLegend *legend, gint scope_id)
{
  g_return_if_fail (VARNEL_IS_OSC_LEGEND (legend));
  if (legend->model == NULL)
    return;
  // Stored first, because on_update compares the signal's scope with it. The signal connections
  // stay, since the model is the same.
  legend->scope_id = scope_id;
  legend->scope = varnel_osc_model_scope_get_info (legend->model, scope_id);
  build_rows (legend);
}
