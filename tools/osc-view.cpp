/* osc-view SCHEMA --db DIR --project P --track T: the scopes of an
 * oscilloscope schema with their tools, legends and log views, playing a
 * recorded track over and over. */

#include "varnel-osc-controller.h"
#include "varnel-osc-enums.h"
#include "varnel-osc-legend.h"
#include "varnel-osc-log-view.h"
#include "varnel-osc-schema.h"

#include <nauvix-db.h>

#include <gtk/gtk.h>

#include <cstdio>

namespace {

// Handler data for on_ready. Both pointers are borrowed, and main keeps the struct on its stack,
// so the handler must be disconnected before that block ends.
struct View
{
  NauvixDataPlayer *player;
  VarnelOscModel   *model;
};

/* At the end of the track: from the start again. */
void
on_ready (VarnelOscModel *model, gint64, View *v)
{
  // With a length of 0 even time 0 would count as the end, so nothing is restarted then. With a
  // length of 12.5, a step at 12.4 does nothing and one at 12.5 starts the track over.
  gdouble length = varnel_osc_model_max_time_get (model);
  if (length > 0 && varnel_osc_model_cur_time_get (model) >= length)
    {
      nauvix_data_player_stop (v->player);
      nauvix_data_player_play (v->player, 1.0);
    }
}

// Width and height are minimum sizes in pixels. gtk_container_add puts a child that can't scroll
// by itself, such as the box of rows, into a viewport. The result is a floating widget, which the
// container it is packed into takes over.
GtkWidget *
scrolled (GtkWidget *child, int width, int height)
{
  GtkWidget *s = gtk_scrolled_window_new (NULL, NULL);
  gtk_widget_set_size_request (s, width, height);
  gtk_container_add (GTK_CONTAINER (s), child);
  return s;
}

/* A row per scope: the scope with its tools and its legend; a log scope's
 * log view under it. */
GtkWidget *
build_window (VarnelOscModel *model, VarnelOscController *controller)
{
  GtkWidget *window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title (GTK_WINDOW (window), "osc-view");
  gtk_window_set_default_size (GTK_WINDOW (window), 1100, 800);
  GtkWidget *rows = gtk_box_new (GTK_ORIENTATION_VERTICAL, 4);
  guint32 count = 0;
  const gint32 *ids = varnel_osc_model_scope_list (model, &count);
  for (guint32 i = 0; i < count; i++)
    {
      VarnelOscScopeInfo *info = varnel_osc_model_scope_get_info (model, ids[i]);
      GtkWidget *wrapper = varnel_osc_scope_wrapper_tools_new (model, ids[i]);
      varnel_osc_controller_add_scope (controller, VARNEL_OSC_SCOPE_WRAPPER_TOOLS (wrapper));
      gtk_widget_set_size_request (wrapper, 600, 300);
      // What the row shows on its left: the wrapper itself, or for a log scope a box around it. A
      // widget has one parent, so the wrapper goes either into that box or straight into the row.
      GtkWidget *left = wrapper;
      if (info->type == VARNEL_SCOPE_LOG)
        {
          left = gtk_box_new (GTK_ORIENTATION_VERTICAL, 2);
          gtk_box_pack_start (GTK_BOX (left), wrapper, TRUE, TRUE, 0);
          // Packed without expand, so the log view keeps its height and spare height goes to the
          // scope above it.
          gtk_box_pack_start (GTK_BOX (left), scrolled (varnel_osc_log_view_new (model, ids[i]), 600, 150), FALSE,
                              TRUE, 0);
        }
      GtkWidget *row = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 4);
      gtk_box_pack_start (GTK_BOX (row), left, TRUE, TRUE, 0);
      // The legend doesn't expand either: a wider window widens the scope.
      gtk_box_pack_start (GTK_BOX (row), scrolled (varnel_osc_legend_new (model, ids[i]), 260, 300), FALSE, TRUE, 0);
      gtk_box_pack_start (GTK_BOX (rows), row, TRUE, TRUE, 0);
    }
  // Three plain scopes need at least 3 * 300 + 2 * 4 = 908 pixels, more than the window's default
  // 800, so the rows scroll as a whole.
  gtk_container_add (GTK_CONTAINER (window), scrolled (rows, 900, 600));
  g_signal_connect (window, "destroy", G_CALLBACK (gtk_main_quit), NULL);
  return window;
}

} // namespace

int
main (int argc, char **argv)
{
  g_autofree gchar *dir = NULL, *project = NULL, *track = NULL;
  const GOptionEntry entries[] = {
    { "db", 0, 0, G_OPTION_ARG_FILENAME, &dir, "Directory of the store", "DIR" },
    { "project", 0, 0, G_OPTION_ARG_STRING, &project, "Project of the track", "P" },
    { "track", 0, 0, G_OPTION_ARG_STRING, &track, "Track to play", "T" },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL }
  };
  GError *error = NULL;
  // After parsing, argc counts the program name and SCHEMA, hence 2. GTK failing to initialise
  // ends here too. The error is set only by a failed call; for missing arguments it stays NULL and
  // the usage text is printed.
  if (!gtk_init_with_args (&argc, &argv, "SCHEMA", entries, NULL, &error) || argc != 2 || dir == NULL
      || project == NULL || track == NULL)
    {
      fprintf (stderr, "osc-view: %s\n", error != NULL ? error->message : "SCHEMA --db DIR --project P --track T");
      g_clear_error (&error);
      return 2;
    }
  if (!g_file_test (argv[1], G_FILE_TEST_IS_REGULAR))
    {
      fprintf (stderr, "osc-view: no schema file %s\n", argv[1]);
      return 1;
    }

  VarnelOscSchema *schema = varnel_osc_schema_new_from_file (argv[1], NULL);
  varnel_osc_schema_bind (schema);
  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
  g_object_unref (schema);
  NauvixDataPlayer *player = nauvix_data_player_new ();
  VarnelOscProcessor *processor = varnel_osc_processor_new (player, NULL);
  // Failures run down this chain: no data schema gives no model, and no model leaves the store
  // unopened. That is why the model is tested before the store below.
  VarnelOscModel *model = ds != NULL ? varnel_osc_model_new (processor, player, ds) : NULL;
  g_clear_object (&ds);
  g_autofree gchar *uri = g_strconcat ("file://", dir, NULL);
  NauvixDB *db = model != NULL ? nauvix_db_new (uri) : NULL;
  int status = 0;
  if (model == NULL)
    {
      fprintf (stderr, "osc-view: can't use the schema %s\n", argv[1]);
      status = 1;
    }
  else if (db == NULL)
    {
      fprintf (stderr, "osc-view: can't open the store %s\n", dir);
      status = 1;
    }
  else
    {
      /* The controller before the scopes: its "update" handler runs first. */
      VarnelOscController *controller = varnel_osc_controller_new (model);
      GtkWidget *window = build_window (model, controller);
      View v = { player, model };
      // Connected before the track is set, so that no step of it goes by unheard.
      g_signal_connect (model, "ready", G_CALLBACK (on_ready), &v);
      varnel_osc_model_track_set (model, db, project, track);
      nauvix_data_player_play (player, 1.0);
      gtk_widget_show_all (window);
      gtk_main ();
      // The model outlives this block but v does not, so a later "ready" would reach a dead
      // pointer.
      g_signal_handlers_disconnect_by_data (model, &v);
      g_object_unref (controller);
    }
  // Also reached after a failure, with the model or the store NULL; g_clear_object accepts that.
  // The player is shut down while the objects it works with still exist.
  nauvix_data_player_shutdown (player);
  g_clear_object (&db);
  g_clear_object (&model);
  g_object_unref (processor);
  g_object_unref (player);
  return status;
}
