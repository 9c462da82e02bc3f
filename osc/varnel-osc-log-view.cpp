/* Log view: rows of a log scope's records, rebuilt on "update" of its
 * scope, grown and selected at the current time on "ready". */

#include "varnel-osc-log-view.h"
#include "varnel-osc-process-log.h"
#include "varnel-osc-model-view-private.h"

#include <glib/gi18n.h>

namespace {

// Lists the records of a log scope's first channel, one row each, in the order the model gives
// them. on_update clears the list and fills it again, whereas on_ready only adds the records
// beyond those already shown and moves the selection to the playback time. Both read the records
// through records_of and write rows through append, and the shown counter tells them where to go
// on. Signals are connected in constructed and cut in dispose.
enum { COLUMN_TIME, COLUMN_SOURCE, COLUMN_LEVEL, COLUMN_MESSAGE, N_COLUMNS };

}  // namespace

struct _VarnelOscLogView
{
  GtkTreeView     parent;

  /* Main loop only. */
  VarnelOscModel *model;
  gint32          scope_id;
  GtkListStore   *store;
  // Number of records already in the store, and so the index of the next one to add.
  guint32         shown;
  gulong          update_handler;
  gulong          ready_handler;
};

G_DEFINE_TYPE (VarnelOscLogView, varnel_osc_log_view, GTK_TYPE_TREE_VIEW)

namespace {

/* The records of the scope's first channel; none without channels. */
VarnelOscLogRecord *const *
records_of (VarnelOscLogView *self, guint32 *count)
{
  *count = 0;
  // Fetched anew on each call, so no scope pointer is kept between signals.
  VarnelOscScopeInfo *info = varnel_osc_model_scope_get_info (self->model, self->scope_id);
  if (info == NULL || info->channel_count == 0)
    return NULL;
  VarnelOscLogRecord *const *records = varnel_osc_model_channel_get_log (self->model, info->channel_ids[0], count);
  // Keeps count and pointer in agreement: with a count of 0 the loop in append never touches a
  // NULL array.
  if (records == NULL)
    *count = 0;
  return records;
}

// Adds the half-open range from..to: 3 and 5 add records 3 and 4 and leave shown at 5. The store
// copies the strings, so the rows do not depend on the records afterwards.
void
append (VarnelOscLogView *self, VarnelOscLogRecord *const *records, guint32 from, guint32 to)
{
  for (guint32 i = from; i < to; i++)
    gtk_list_store_insert_with_values (self->store, NULL, -1, COLUMN_TIME, records[i]->time, COLUMN_SOURCE,
                                       records[i]->source, COLUMN_LEVEL, records[i]->level, COLUMN_MESSAGE,
                                       records[i]->message, -1);
  self->shown = MAX (self->shown, to);
}

void
on_update (VarnelOscModel *, gint scope_id, VarnelOscLogView *self)
{
  if (scope_id != self->scope_id)
    return;
  gtk_list_store_clear (self->store);
  // Reset before append, which only ever raises it; otherwise a list that shrank from 10 records
  // to 4 would keep 10.
  self->shown = 0;
  guint32 count = 0;
  VarnelOscLogRecord *const *records = records_of (self, &count);
  append (self, records, 0, count);
  self->shown = count;
}

/* Selects the last row not later than the current time. */
void
on_ready (VarnelOscModel *, gint64, VarnelOscLogView *self)
{
  // The signal's own time argument is not used: the model's current time is a gdouble, as the time
  // column is.
  gdouble t = varnel_osc_model_cur_time_get (self->model);
  GtkTreeModel *tree = GTK_TREE_MODEL (self->store);
  GtkTreeIter iter;
  // -1 means that no row is early enough; the selection is then left as it was.
  gint chosen = -1, index = 0;
  for (gboolean more = gtk_tree_model_get_iter_first (tree, &iter); more;
       more = gtk_tree_model_iter_next (tree, &iter), index++)
    {
      gdouble time;
      gtk_tree_model_get (tree, &iter, COLUMN_TIME, &time, -1);
      // Stopping here relies on rows in ascending time. With times 1.0, 2.5 and 4.0 and a current
      // time of 3.0, the loop ends at the third row and picks index 1.
      if (time > t)
        break;
      chosen = index;
    }
  if (chosen >= 0)
    {
      GtkTreePath *path = gtk_tree_path_new_from_indices (chosen, -1);
      gtk_tree_selection_select_path (gtk_tree_view_get_selection (GTK_TREE_VIEW (self)), path);
      // No column and FALSE: the cursor moves to the row without starting an edit.
      gtk_tree_view_set_cursor (GTK_TREE_VIEW (self), path, NULL, FALSE);
      gtk_tree_path_free (path);
    }

  guint32 count = 0;
  VarnelOscLogRecord *const *records = records_of (self, &count);
  // Only growth is handled here; a list that became shorter waits for the next "update". Rows
  // added now take part in the selection from the next "ready" on.
  if (count > self->shown)
    append (self, records, self->shown, count);
}

void
varnel_osc_log_view_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_log_view_parent_class)->constructed (object);
  VarnelOscLogView *self = VARNEL_OSC_LOG_VIEW (object);
  GtkTreeView *view = GTK_TREE_VIEW (self);
  // Types in the order of the COLUMN_ enumeration. Time is kept as a number so that on_ready can
  // compare it; the renderer's text attribute converts it for display.
  self->store = gtk_list_store_new (N_COLUMNS, G_TYPE_DOUBLE, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  gtk_tree_view_set_model (view, GTK_TREE_MODEL (self->store));
  const gchar *titles[] = { N_("Time"), N_("Source"), N_("Level"), N_("Message") };
  GtkCellRenderer *renderer = gtk_cell_renderer_text_new ();
  for (gint k = 0; k < N_COLUMNS; k++)
    gtk_tree_view_insert_column_with_attributes (view, -1, _(titles[k]), renderer, "text", k, NULL);
  // No rows are filled here: shown is still 0, so the first "ready" adds all records present by
  // then.
  if (self->model != NULL)
    {
      self->update_handler = g_signal_connect (self->model, "update", G_CALLBACK (on_update), self);
      self->ready_handler = g_signal_connect (self->model, "ready", G_CALLBACK (on_ready), self);
    }
}



// The handlers go first, since disconnecting needs the model that is released right after. Cleared
// ids and pointers make a repeated dispose harmless.
void
varnel_osc_log_view_dispose (GObject *object)
{
  VarnelOscLogView *self = VARNEL_OSC_LOG_VIEW (object);
  if (self->model != NULL)
    {
      g_clear_signal_handler (&self->update_handler, self->model);
      g_clear_signal_handler (&self->ready_handler, self->model);
    }
  g_clear_object (&self->model);
  g_clear_object (&self->store);
  G_OBJECT_CLASS (varnel_osc_log_view_parent_class)->dispose (object);
}

}  // namespace

static void
varnel_osc_log_view_class_init (VarnelOscLogViewClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->constructed = varnel_osc_log_view_constructed;
  object_class->set_property = varnel_osc::model_view_set_property<VarnelOscLogView>;
  object_class->get_property = varnel_osc::model_view_get_property<VarnelOscLogView>;
  object_class->dispose = varnel_osc_log_view_dispose;
  // Construct-only: model and scope are fixed at creation, which is why constructed can connect
  // the handlers once.
  varnel_osc::install_model_view_properties (object_class, G_PARAM_CONSTRUCT_ONLY);
}

// Nothing to set: GObject zeroes the instance, which gives shown and the handler ids their
// starting value of 0.
static void
varnel_osc_log_view_init (VarnelOscLogView *)
{
}

GtkWidget *
varnel_osc_log_view_new (VarnelOscModel *model, gint scope_id)
{
  if (model == NULL)
    {
      g_warning ("VarnelOscLogView: empty model");
      return NULL;
    }
  return GTK_WIDGET (g_object_new (VARNEL_TYPE_OSC_LOG_VIEW, "model", model, "scope_id", scope_id, NULL));
}
