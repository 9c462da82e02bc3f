/* osc-dump: shows what an oscilloscope schema makes.
 *
 *   osc-dump SCHEMA [--params FILE] [--db DIR --project P --track T] [--export FILE] [--xml]
 *
 * Builds the schema file SCHEMA (with the parameter file over it) and a
 * model on it, and prints its records: a line per scope, then a line per
 * channel record below it.  With a track of the store in DIR the track is
 * stepped through record by record to its end, and every "ready" prints
 * its time and, per scope whose counts changed (every scope at the first),
 * each record's sample count and statistics.  --export writes the model's
 * parameter file, --xml prints the schema as schema-file XML.  Exit status:
 * 0, 1 on a failure, 2 for a wrong command line. */

#include "varnel-osc-model.h"
#include "varnel-osc-schema.h"

#include <cstdio>
#include <set>

namespace {

struct Dump
{
  VarnelOscModel *model = nullptr;
  GMainLoop      *loop = nullptr;
  gint64          last = G_MININT64;  /* end of the range */
  NauvixDataPlayer *player = nullptr;
  std::set<gint>  updated;
  guint           readies = 0, seen = 0;
};

const struct
{
  const char *id;
  gint        flag;
} kMath[] = { { "avr", VARNEL_MATH_AVR }, { "avs", VARNEL_MATH_AVS }, { "avd", VARNEL_MATH_AVD },
              { "min", VARNEL_MATH_MIN }, { "max", VARNEL_MATH_MAX } };

void
print_records (VarnelOscModel *model)
{
  guint32 n = 0;
  const gint32 *ids = varnel_osc_model_scope_list (model, &n);
  for (guint32 i = 0; ids != NULL && i < n; i++)
    {
      VarnelOscScopeInfo *s = varnel_osc_model_scope_get_info (model, ids[i]);
      printf ("scope %s \"%s\" %s x=%s y=%s velocity=%g%s%s\n", s->path, s->name, varnel_scope_get_id_by_type (s->type),
              varnel_osc_model_scope_xmeasure_name (model, s->id, s->xmeasure),
              varnel_osc_model_scope_ymeasure_name (model, s->id, s->ymeasure), s->sound_velocity,
              s->info ? " info" : "", s->bipolar ? " bipolar" : "");
      for (guint32 k = 0; k < s->channel_count; k++)
        {
          VarnelOscChannelInfo *c = varnel_osc_model_channel_get_info (model, s->channel_ids[k]);
          printf ("  channel %s \"%s\" %s process=%s color=%s scale=%g math=%d%s\n", c->path, c->name,
                  varnel_process_get_id_by_type (c->process.type), c->process.id == -1 ? "none" : "yes",
                  c->color != NULL ? c->color : "", c->value_scale, c->process.math, c->show ? "" : " hidden");
        }
    }
}

void
on_update (VarnelOscModel *, gint scope_id, Dump *d)
{
  d->updated.insert (scope_id);
}

void
on_range (NauvixDataPlayer *, gint64, gint64 last, Dump *d)
{
  d->last = last;
}

void
on_ready (VarnelOscModel *model, gint64 time, Dump *d)
{
  printf ("ready %" G_GINT64_FORMAT "\n", time);
  guint32 n = 0;
  const gint32 *ids = varnel_osc_model_scope_list (model, &n);
  for (guint32 i = 0; ids != NULL && i < n; i++)
    {
      VarnelOscScopeInfo *s = varnel_osc_model_scope_get_info (model, ids[i]);
      if (d->updated.count (s->id) == 0)
        continue;
      printf ("  scope %s max=%u norm=%g..%g\n", s->path, s->max_count, s->norm_bottom, s->norm_top);
      for (guint32 k = 0; k < s->channel_count; k++)
        {
          VarnelOscChannelInfo *c = varnel_osc_model_channel_get_info (model, s->channel_ids[k]);
          GString *line = g_string_new (NULL);
          g_string_append_printf (line, "    %s %u", c->path, c->count);
          for (const auto &m : kMath)
            {
              NauvixComplexFloat v;
              if (varnel_osc_model_channel_get_math (model, c->id, m.flag, NULL, NULL, &v))
                g_string_append_printf (line, " %s=%.6g", m.id, c->part ? v.re : v.im);
            }
          if (c->process.type == VARNEL_PROCESS_DEPTH)
            g_string_append_printf (line, " depth=%.2f", varnel_osc_model_channel_get_depth (model, c->id));
          printf ("%s\n", line->str);
          g_string_free (line, TRUE);
        }
    }
  fflush (stdout);
  d->updated.clear ();
  d->readies++;
  /* Record by record to the end of the range; the model's own seek of this
   * step (a new window) comes before, and the last seek wins. */
  if (time >= d->last)
    g_main_loop_quit (d->loop);
  else
    nauvix_data_player_seek_next (d->player);
}

/* No step for a while: the track has ended. */
gboolean
on_quiet (gpointer data)
{
  Dump *d = static_cast<Dump *> (data);
  if (d->readies == d->seen)
    g_main_loop_quit (d->loop);
  d->seen = d->readies;
  return G_SOURCE_CONTINUE;
}

} // namespace

int
main (int argc, char **argv)
{
  /* The option texts are the caller's. */
  g_autofree gchar *params = NULL, *dir = NULL, *project = NULL, *track = NULL, *export_path = NULL;
  gboolean xml = FALSE;
  const GOptionEntry entries[] = {
    { "params", 0, 0, G_OPTION_ARG_FILENAME, &params, "Parameter file over the schema", "FILE" },
    { "db", 0, 0, G_OPTION_ARG_FILENAME, &dir, "Directory of the store", "DIR" },
    { "project", 0, 0, G_OPTION_ARG_STRING, &project, "Project of the track", "P" },
    { "track", 0, 0, G_OPTION_ARG_STRING, &track, "Track to step through", "T" },
    { "export", 0, 0, G_OPTION_ARG_FILENAME, &export_path, "Write the model's parameter file", "FILE" },
    { "xml", 0, 0, G_OPTION_ARG_NONE, &xml, "Print the schema as XML", NULL },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL }
  };
  g_autoptr (GOptionContext) options = g_option_context_new ("SCHEMA");
  g_option_context_add_main_entries (options, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse (options, &argc, &argv, &error) || argc != 2
      || (dir != NULL && (project == NULL || track == NULL)))
    {
      fprintf (stderr, "osc-dump: %s\n", error != NULL ? error->message : "SCHEMA, or --db with --project and --track");
      g_clear_error (&error);
      return 2;
    }

  if (!g_file_test (argv[1], G_FILE_TEST_IS_REGULAR))
    {
      fprintf (stderr, "osc-dump: no schema file %s\n", argv[1]);
      return 1;
    }
  VarnelOscSchema *schema = varnel_osc_schema_new_from_file (argv[1], params);
  varnel_osc_schema_bind (schema);
  if (xml)
    {
      g_autofree gchar *text = varnel_osc_schema_get_data (schema);
      printf ("%s", text != NULL ? text : "");
    }
  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
  g_object_unref (schema);

  NauvixDataPlayer *player = nauvix_data_player_new ();
  VarnelOscProcessor *processor = varnel_osc_processor_new (player, NULL);
  Dump d;
  d.player = player;
  d.model = varnel_osc_model_new (processor, player, ds);
  g_object_unref (ds);
  int status = 0;
  if (d.model == NULL)
    status = 1;
  else if (!xml)
    print_records (d.model);

  if (status == 0 && dir != NULL)
    {
      g_autofree gchar *uri = g_strconcat ("file://", dir, NULL);
      NauvixDB *db = nauvix_db_new (uri);
      if (db == NULL)
        {
          fprintf (stderr, "osc-dump: can't open the store %s\n", dir);
          status = 1;
        }
      else
        {
          d.loop = g_main_loop_new (NULL, FALSE);
          g_signal_connect (player, "range", G_CALLBACK (on_range), &d);
          g_signal_connect (d.model, "update", G_CALLBACK (on_update), &d);
          g_signal_connect (d.model, "ready", G_CALLBACK (on_ready), &d);
          varnel_osc_model_track_set (d.model, db, project, track);
          guint quiet = g_timeout_add (2000, on_quiet, &d);
          g_main_loop_run (d.loop);
          g_source_remove (quiet);
          if (d.readies == 0)
            {
              fprintf (stderr, "osc-dump: no data in %s/%s\n", project, track);
              status = 1;
            }
          g_main_loop_unref (d.loop);
          g_object_unref (db);
        }
    }

  if (status == 0 && export_path != NULL && !varnel_osc_model_param_export (d.model, export_path))
    {
      fprintf (stderr, "osc-dump: can't write %s\n", export_path);
      status = 1;
    }
  nauvix_data_player_shutdown (player);
  g_clear_object (&d.model);
  g_object_unref (processor);
  g_object_unref (player);
  return status;
}
