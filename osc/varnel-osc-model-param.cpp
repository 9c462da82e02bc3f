/* Parameters of the oscilloscope model: applying lists, the values the
 * model changes itself, and the parameter key file. */
#include "varnel-osc-model-private.h"

#include <gdk/gdk.h>
#include <nauvix-param.h>

#include <cstring>
#include <string>

namespace {

/* The names of a list below one node: "/NODE/KEY". */
struct Params
{
  // Borrowed from the caller for the length of one call.
  NauvixParamList *list;
  // Own copy of the node path, without the leading slash that name() adds.
  std::string      node;

  // Node "a/b" and key "show" give "/a/b/show".
  std::string name (const char *key) const { return "/" + node + "/" + key; }
  bool has (const char *key) const { return nauvix_param_list_contains (list, name (key).c_str ()); }
  gboolean boolean (const char *key) const { return nauvix_param_list_get_boolean (list, name (key).c_str ()); }
  gint64 integer (const char *key) const { return nauvix_param_list_get_integer (list, name (key).c_str ()); }
  gdouble real (const char *key) const { return nauvix_param_list_get_double (list, name (key).c_str ()); }
  const gchar *string (const char *key) const { return nauvix_param_list_get_string (list, name (key).c_str ()); }
};

// Relies on the numbering of VarnelProcessType: real, amplitude, TVG, complex and signal are 1 to
// 5 without a gap, and depth starts at 6.
bool
is_acoustic (gint type)
{
  return type >= VARNEL_PROCESS_REAL && type <= VARNEL_PROCESS_SIGNAL;
}

// Keys absent from the list leave their fields alone. *ymeasure is only ever set to true, so the
// caller has to start it at false; it tells the caller to hand the new unit on to the channels.
void
apply_scope_keys (VarnelOscScopeInfo *s, const Params &p, bool *ymeasure)
{
  if (p.has ("info"))
    s->info = p.boolean ("info");
  // "xmeasure", "distance" and "frequency" all write the one xmeasure field; if a list holds
  // several, the last in this order wins.
  for (const char *key : { "xmeasure", "ymeasure", "distance", "frequency" })
    {
      if (!p.has (key))
        continue;
      if (strcmp (key, "ymeasure") == 0)
        {
          s->ymeasure = (gint32) p.integer (key);
          *ymeasure = true;
          continue;
        }
      // Saved before the overwrite, so that the unit being left is still known.
      s->prev_xmeasure = s->xmeasure;
      s->xmeasure = (gint32) p.integer (key);
    }
  if (p.has ("chain"))
    s->chain = p.boolean ("chain");
  if (p.has ("vmarker"))
    s->vmarker = p.boolean ("vmarker");
  if (p.has ("hmarker"))
    s->hmarker = p.boolean ("hmarker");
  // Zero is not taken as a velocity; the old one stays.
  if (p.has ("sound_velocity") && p.real ("sound_velocity") != 0)
    s->sound_velocity = p.real ("sound_velocity");
}

// Touches only how a channel is displayed, so it reports no change and by itself queues nothing
// for the processor.
void
apply_view_keys (VarnelOscChannelInfo *c, const Params &p)
{
  if (p.has ("show"))
    c->show = p.boolean ("show");
  // 0 counts as "not given" for the draw type and, below, for the scale.
  if (p.has ("draw_type") && p.integer ("draw_type") != 0)
    c->draw_type = (gint32) p.integer ("draw_type");
  // A TVG channel gets the fixed scale 0.01 whatever number the list carries.
  if (p.has ("value_scale") && p.real ("value_scale") != 0)
    c->value_scale = c->process.type == VARNEL_PROCESS_TVG ? 0.01 : p.real ("value_scale");
  if (p.has ("value_shift"))
    c->value_shift = p.real ("value_shift");
  if (p.has ("time_shift"))
    c->time_shift = p.real ("time_shift");
  const gchar *color = p.has ("color") ? p.string ("color") : NULL;
  GdkRGBA rgba;
  // Text that does not parse keeps the old colour. The comparison is by text, so "red" against a
  // stored "#FF0000" is parsed again and gives the same result.
  if (color != NULL && g_strcmp0 (color, c->color) != 0 && gdk_rgba_parse (&rgba, color))
    {
      g_free (c->color);
      // Stored in one form, #RRGGBB. The cast cuts the fraction off: a component of 0.5 gives 127,
      // written 7F.
      c->color = g_strdup_printf ("#%02X%02X%02X", (guint) (rgba.red * 255), (guint) (rgba.green * 255),
                                  (guint) (rgba.blue * 255));
    }
}

/* The process keys of the channel node; TRUE when the record changed. */
gboolean
apply_process_keys (VarnelOscModel *model, VarnelOscChannelInfo *c, const Params &p)
{
  // The record is edited in place; varnel_osc_model_param_set passes it to the processor when this
  // returns TRUE.
  VarnelProcess *r = &c->process;
  gboolean changed = FALSE;
  if (is_acoustic (r->type))
    {
      // Zero is ignored, and an equal value does not count as a change, so a list that repeats the
      // current settings queues no edit.
      if (p.has ("source") && p.integer ("source") != 0 && p.integer ("source") != r->acoustic.source)
        {
          r->acoustic.source = (gint32) p.integer ("source");
          changed = TRUE;
        }
      if (p.has ("channel") && p.integer ("channel") != 0 && p.integer ("channel") != r->acoustic.channel)
        {
          r->acoustic.channel = (gint32) p.integer ("channel");
          changed = TRUE;
        }
      // The double negation compares truth values, so two different non-zero numbers count as
      // equal.
      if (p.has ("noise") && !p.boolean ("noise") != !r->acoustic.noise)
        {
          r->acoustic.noise = p.boolean ("noise");
          changed = TRUE;
        }
      if (p.has ("convolve") && !p.boolean ("convolve") != !r->acoustic.convolve)
        {
          r->acoustic.convolve = p.boolean ("convolve");
          changed = TRUE;
        }
    }
  else if (r->type == VARNEL_PROCESS_DEPTH || r->type == VARNEL_PROCESS_LOG)
    {
      // The channel number lives in a different field for each type: a log process keeps it in
      // unit.
      gint32 *channel = r->type == VARNEL_PROCESS_DEPTH ? &r->depth.channel : &r->unit;
      if (p.has ("channel") && p.integer ("channel") != 0 && p.integer ("channel") != *channel)
        {
          *channel = (gint32) p.integer ("channel");
          changed = TRUE;
        }
    }
  else if (r->type == VARNEL_PROCESS_SPECTRUM || r->type == VARNEL_PROCESS_BINARY)
    {
      bool spectrum = r->type == VARNEL_PROCESS_SPECTRUM;
      // This channel's own node, used to refuse itself as a source and handed to the source
      // search.
      g_autofree gchar *self_key = varnel_osc_model_channel_node (c);
      for (const char *key : { "source_id", "source_id2" })
        {
          bool second = strcmp (key, "source_id2") == 0;
          // A spectrum has one source, so the second key counts only for binary channels.
          if ((spectrum && second) || !p.has (key))
            continue;
          // The list carries a number; the schema turns it into the id of a channel node. Both
          // keys use the one "source_id" enumeration.
          const NauvixDataSchemaEnumValue *v = nauvix_data_schema_enum_find_by_value (model->schema, "source_id",
                                                                                       p.integer (key));
          /* A channel is never its own source: such an edit is ignored. */
          if (v == NULL || strcmp (v->id, self_key) == 0)
            continue;
          // Picks the key and id fields that belong together: the spectrum's only source, or the
          // second or first operand of a binary process.
          gchar **target = spectrum ? &r->spectrum.source_key : second ? &r->binary.second_key : &r->binary.first_key;
          gint32 *id = spectrum ? &r->spectrum.source_id : second ? &r->binary.second_id : &r->binary.first_id;
          g_free (*target);
          *target = g_strdup (v->id);
          VarnelOscChannelInfo *src = varnel_osc_model_find_source (model, v->id, !spectrum, self_key);
          if (src != NULL)
            {
              *id = src->process.id;
              changed = TRUE;
            }
        }
      // The presence of a heterodyne key is enough to report a change; the old value is not
      // compared.
      if (spectrum && p.has ("heterodyne_change"))
        {
          r->spectrum.heterodyne_change = p.boolean ("heterodyne_change");
          changed = TRUE;
        }
      if (spectrum && p.has ("heterodyne"))
        {
          r->spectrum.heterodyne = p.real ("heterodyne");
          changed = TRUE;
        }
    }
  else if (r->type == VARNEL_PROCESS_IMPORT && p.has ("file_name"))
    {
      // The number is a position in the schema's "file_name" enumeration, whose id is the file
      // text to store. An unknown number leaves the current file.
      const NauvixDataSchemaEnumValue *v = nauvix_data_schema_enum_find_by_value (model->schema, "file_name",
                                                                                   p.integer ("file_name"));
      if (v != NULL)
        {
          g_free (r->import.file);
          r->import.file = g_strdup (v->id);
          changed = TRUE;
        }
    }
  return changed;
}

// Sets or clears one bit per key present. With math 5 (average and deviation), "avr" false and
// "max" true give 4, then 20. Changes are not reported; the caller compares the bits before and
// after.
void
apply_math_keys (VarnelOscChannelInfo *c, const Params &math)
{
  static const struct
  {
    const char *key;
    gint        flag;
  } flags[] = { { "avr", VARNEL_MATH_AVR }, { "avs", VARNEL_MATH_AVS }, { "avd", VARNEL_MATH_AVD },
                { "min", VARNEL_MATH_MIN }, { "max", VARNEL_MATH_MAX } };
  for (const auto &f : flags)
    if (math.has (f.key))
      {
        if (math.boolean (f.key))
          c->process.math |= f.flag;
        else
          c->process.math &= ~f.flag;
      }
}

// Every id in channel_ids must have an entry in model->channels, since the callers use the result
// without a test.
VarnelOscChannelInfo *
channel_at (VarnelOscModel *model, const VarnelOscScopeInfo *s, guint32 k)
{
  return static_cast<VarnelOscChannelInfo *> (g_hash_table_lookup (model->channels, GINT_TO_POINTER (s->channel_ids[k])));
}

} // namespace

// Walks all scopes and, within each, first the scope keys and then the channels, because a new y
// unit has to reach the channel records. Each channel takes its view keys, process keys and
// statistic bits in turn, and its process is queued once, after all of them, if anything in it
// changed.
void
varnel_osc_model_param_set (VarnelOscModel *model, NauvixParamList *list)
{
  g_return_if_fail (VARNEL_IS_OSC_MODEL (model));
  if (list == NULL)
    return;
  for (guint i = 0; i < model->scope_list->len; i++)
    {
      VarnelOscScopeInfo *s = static_cast<VarnelOscScopeInfo *> (
        g_hash_table_lookup (model->scopes, GINT_TO_POINTER (g_array_index (model->scope_list, gint32, i))));
      bool ymeasure = false;
      apply_scope_keys (s, Params{ list, s->path }, &ymeasure);

      // Last re part seen in this scope. The im part has to follow its re part in channel_ids to
      // pick up its settings.
      VarnelOscChannelInfo *re = NULL;
      for (guint32 k = 0; k < s->channel_count; k++)
        {
          VarnelOscChannelInfo *c = channel_at (model, s, k);
          gboolean changed = FALSE;
          // Taken before the edits, so that a change of statistic bits alone is also noticed.
          gint32 math = c->process.math;
          /* The unit of a log record is its database channel. */
          if (ymeasure && c->process.type != VARNEL_PROCESS_LOG)
            {
              c->process.unit = s->ymeasure;
              changed = TRUE;
            }
          g_autofree gchar *view = varnel_osc_model_view_node (c);
          apply_view_keys (c, Params{ list, view });
          g_autofree gchar *node = varnel_osc_model_channel_node (c);
          Params channel{ list, node };
          if (c->part == 1)
            {
              changed |= apply_process_keys (model, c, channel);
              re = c;
            }
          else if (c->process.type == VARNEL_PROCESS_BINARY)
            /* The im part of a binary channel has a process of its own. */
            changed |= apply_process_keys (model, c, channel);
          else if (re != NULL && re->process.type == c->process.type)
            /* The im part shares the re part's process: its copy, queued
             * after the re part's, must not undo the re part's edit. */
            c->process.acoustic = re->process.acoustic;
          apply_math_keys (c, Params{ list, std::string (node) + "/math" });
          // View keys do not count here: showing, colouring or shifting a channel needs no new
          // process.
          if (changed || math != c->process.math)
            varnel_osc_processor_edit (model->processor, &c->process);
        }
    }
  // Asks the player for the last position again, so that the edits take effect without waiting for
  // playback to go on. It happens for any non-NULL list, even one that matches no key.
  nauvix_data_player_seek (model->player, model->last_time);
  model->update_all = TRUE;
}

// Collects the x unit of each scope and the scale and shifts of its channels into a new list,
// which the model keeps no hold on. The names are ones that varnel_osc_model_param_set reads back.
NauvixParamList *
varnel_osc_model_param_get (VarnelOscModel *model)
{
  g_return_val_if_fail (VARNEL_IS_OSC_MODEL (model), NULL);
  NauvixParamList *list = nauvix_param_list_new ();
  gchar name[128];
  for (guint i = 0; i < model->scope_list->len; i++)
    {
      VarnelOscScopeInfo *s = static_cast<VarnelOscScopeInfo *> (
        g_hash_table_lookup (model->scopes, GINT_TO_POINTER (g_array_index (model->scope_list, gint32, i))));
      // Log scopes add nothing to the list, neither a unit nor channel values.
      if (s->type == VARNEL_SCOPE_LOG)
        continue;
      if (nauvix_param_name_constructor (name, sizeof name, s->path,
                                         s->type == VARNEL_SCOPE_SPECTRUM ? "frequency" : "distance", NULL))
        nauvix_param_list_set_integer (list, name, s->xmeasure);
      for (guint32 k = 0; k < s->channel_count; k++)
        {
          VarnelOscChannelInfo *c = channel_at (model, s, k);
          g_autofree gchar *view = varnel_osc_model_view_node (c);
          const struct
          {
            const char *key;
            gdouble     value;
          } values[] = { { "value_scale", c->value_scale },
                         { "value_shift", c->value_shift },
                         { "time_shift", c->time_shift } };
          /* Only keys of the schema: a data box refuses a whole list for
           * one name it does not know (depth channels have none). */
          for (const auto &v : values)
            if (nauvix_param_name_constructor (name, sizeof name, view, v.key, NULL)
                && nauvix_data_schema_has_key (model->schema, name))
              nauvix_param_list_set_double (list, name, v.value);
        }
    }
  return list;
}

// Writes one key file group per scope, channel node and view node, using the node paths as group
// names. FALSE means a NULL path or a failed save; the cause of a failure is not passed on.
gboolean
varnel_osc_model_param_export (VarnelOscModel *model, const gchar *path)
{
  g_return_val_if_fail (VARNEL_IS_OSC_MODEL (model), FALSE);
  if (path == NULL)
    return FALSE;
  g_autoptr (GKeyFile) kf = g_key_file_new ();
  for (guint i = 0; i < model->scope_list->len; i++)
    {
      VarnelOscScopeInfo *s = static_cast<VarnelOscScopeInfo *> (
        g_hash_table_lookup (model->scopes, GINT_TO_POINTER (g_array_index (model->scope_list, gint32, i))));
      g_key_file_set_boolean (kf, s->path, "info", s->info);
      if (s->type == VARNEL_SCOPE_SPECTRUM)
        g_key_file_set_integer (kf, s->path, "frequency", s->xmeasure);
      else
        {
          g_key_file_set_integer (kf, s->path, "distance", s->xmeasure);
          g_key_file_set_double (kf, s->path, "sound_velocity", s->sound_velocity);
        }
      for (guint32 k = 0; k < s->channel_count; k++)
        {
          VarnelOscChannelInfo *c = channel_at (model, s, k);
          gint type = c->process.type;
          g_autofree gchar *node = varnel_osc_model_channel_node (c);
          if (is_acoustic (type))
            g_key_file_set_boolean (kf, node, "noise", c->process.acoustic.noise);
          // Narrower than the noise test above: real and signal processes, 1 and 5, get no
          // "convolve" key.
          if (type == VARNEL_PROCESS_AMPLITUDE || type == VARNEL_PROCESS_TVG || type == VARNEL_PROCESS_COMPLEX)
            g_key_file_set_boolean (kf, node, "convolve", c->process.acoustic.convolve);
          g_autofree gchar *view = varnel_osc_model_view_node (c);
          g_key_file_set_boolean (kf, view, "show", c->show);
          g_key_file_set_integer (kf, view, "draw_type", c->draw_type);
          // g_key_file_set_string needs a string, so a missing colour cannot be passed as NULL.
          g_key_file_set_string (kf, view, "color", c->color != NULL ? c->color : "");
          g_key_file_set_double (kf, view, "value_scale", c->value_scale);
        }
    }
  return g_key_file_save_to_file (kf, path, NULL);
}
