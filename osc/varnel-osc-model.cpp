/* The oscilloscope model: records, processes, refresh on the player's
 * "ready", views and unit conversions.  The parameter functions are in
 * varnel-osc-model-param.cpp. */
#include "varnel-osc-model-private.h"

#include <cmath>
#include <cstring>
#include <string>

// Builds scope and channel records from a schema tree, registers one processing job per channel
// with the processor, and refreshes the records each time the player reports a step. Construction
// reads the schema first, then adds the processes, binds the processor and only then connects the
// signals, so the handlers find complete records. Each "ready" pulls counts, data information and
// extremes into the records, then emits "update" for scopes that changed and one "ready" for the
// whole step. The public functions look records up by id and read or change them in place, and
// set_view turns a window in display units into point ranges for the processor. The atomic
// update_all flag asks the next step for a full refresh.
static const gint64 SCHEMA_ID = G_GINT64_CONSTANT (1374641138494383487);
// Compared for equality in identified(), so a schema with a higher version is refused just like
// one with a lower version.
static const gint64 SCHEMA_VERSION = 20180100;

// GObject reserves property id 0, so the real properties start at 1.
enum
{
  PROP_0,
  PROP_PROCESSOR,
  PROP_PLAYER,
  PROP_SCHEMA
};

// Indexes into signals[]; N_SIGNALS has to stay last because it sizes that array.
enum
{
  SIGNAL_UPDATE,
  SIGNAL_READY,
  N_SIGNALS
};

// Filled once in class_init and shared by all instances; g_signal_emit needs these ids.
static guint signals[N_SIGNALS];

G_DEFINE_FINAL_TYPE (VarnelOscModel, varnel_osc_model, G_TYPE_OBJECT)

/* -- records ---------------------------------------------------------------- */

static void
scope_free (gpointer data)
{
  // Value destructor of the scopes table. The channel ids are plain numbers, so freeing a scope
  // leaves its channel records alone; those belong to the channels table.
  VarnelOscScopeInfo *scope = static_cast<VarnelOscScopeInfo *> (data);
  g_free (scope->path);
  g_free (scope->name);
  g_free (scope->channel_ids);
  g_free (scope);
}

static void
channel_free (gpointer data)
{
  // Value destructor of the channels table. varnel_process_clear has to run before the record is
  // freed, because the process is embedded in it and holds strings of its own, such as the import
  // file and the source keys.
  VarnelOscChannelInfo *channel = static_cast<VarnelOscChannelInfo *> (data);
  g_free (channel->path);
  g_free (channel->name);
  g_free (channel->color);
  varnel_process_clear (&channel->process);
  g_free (channel);
}

// Draws random ids until one is neither 0 nor already in this table. 0 is left out because it is
// the default of the "scope_id" property and so must not name a real scope. Ids may be negative,
// differ from run to run, and are unique within one table only, so a scope and a channel could
// carry the same number.
static gint32
new_id (GHashTable *table)
{
  gint32 id;
  do
    id = (gint32) g_random_int ();
  while (id == 0 || g_hash_table_contains (table, GINT_TO_POINTER (id)));
  return id;
}

/* Typed defaults of the schema, 0 / FALSE / NULL without the key. */
struct Keys
{
  // Borrowed: a Keys object is a short-lived helper on the stack and must not outlive the schema.
  NauvixDataSchema *schema;
  std::string       node;

  // Joins node and key, so node "/a/b" with key "show" gives "/a/b/show". The callers pass c_str()
  // of the temporary straight into the schema call, which is valid until that call returns.
  std::string path (const char *key) const { return node + "/" + key; }

  gboolean
  boolean (const char *key) const
  {
    // The result is preset and the call's return value ignored, so a missing key reads as the
    // preset. The other typed getters work the same way.
    gboolean v = FALSE;
    nauvix_data_schema_key_get_boolean (schema, path (key).c_str (), &v);
    return v;
  }

  gint64
  integer (const char *key) const
  {
    gint64 v = 0;
    nauvix_data_schema_key_get_integer (schema, path (key).c_str (), NULL, NULL, &v, NULL);
    return v;
  }

  gint64
  enumeration (const char *key) const
  {
    gint64 v = 0;
    nauvix_data_schema_key_get_enum (schema, path (key).c_str (), &v);
    return v;
  }

  gdouble
  real (const char *key) const
  {
    gdouble v = 0;
    nauvix_data_schema_key_get_double (schema, path (key).c_str (), NULL, NULL, &v, NULL);
    return v;
  }

  bool has (const char *key) const { return nauvix_data_schema_has_key (schema, path (key).c_str ()); }

  const gchar *string (const char *key) const { return nauvix_data_schema_key_get_string (schema, path (key).c_str ()); }

  /* The id of the enumeration value that the key holds (new), or NULL. */
  gchar *
  enum_value_id (const char *key, const char *enum_id) const
  {
    // Without this test a missing key would read as 0 and could match an enumeration value that is
    // really numbered 0.
    if (!has (key))
      return NULL;
    const NauvixDataSchemaEnumValue *v = nauvix_data_schema_enum_find_by_value (schema, enum_id, enumeration (key));
    return v != NULL ? g_strdup (v->id) : NULL;
  }
};

// Reads the boolean keys below the channel's "math" node and ORs the flag of each one that is set.
// A channel with "min" and "max" set gets VARNEL_MATH_MIN | VARNEL_MATH_MAX, and one without a
// math node gets 0.
static gint32
math_flags (const Keys &channel)
{
  Keys math{ channel.schema, channel.node + "/math" };
  static const struct
  {
    const char *key;
    gint        flag;
  } flags[] = { { "avr", VARNEL_MATH_AVR }, { "avs", VARNEL_MATH_AVS }, { "avd", VARNEL_MATH_AVD },
                { "min", VARNEL_MATH_MIN }, { "max", VARNEL_MATH_MAX } };
  gint32 result = 0;
  for (const auto &f : flags)
    if (math.boolean (f.key))
      result |= f.flag;
  return result;
}

// Creates one record from a channel node and files it in the table and the order vector. A pair
// type is created by two calls on the same node, part 1 for re and part 0 for im; other types get
// a single call with part 1. The process is only described here: add_processes() registers it
// later, when every possible source exists.
static VarnelOscChannelInfo *
channel_new (VarnelOscModel *self, const NauvixDataSchemaNode *node, gint type, gint part)
{
  // Zeroed memory matters: fields that a type does not set, such as the value scale of a depth
  // channel, stay 0 and are tested as 0 later.
  VarnelOscChannelInfo *c = g_new0 (VarnelOscChannelInfo, 1);
  c->id = new_id (self->channels);
  c->part = part;
  Keys channel{ self->schema, node->path };
  const gchar *name = node->name != NULL ? node->name : "";
  bool pair = varnel_osc_model_is_pair (type);
  if (pair)
    {
      // Record paths drop the leading slash of the schema path. The node "/s/c" gives "s/c/re" and
      // "s/c/im" for a pair, and "s/c" otherwise. varnel_osc_model_channel_node() relies on these
      // suffixes being three characters long.
      c->path = g_strconcat (node->path + 1, part ? "/re" : "/im", NULL);
      c->name = g_strconcat (name, part ? "-re" : "-im", NULL);
    }
  else
    {
      c->path = g_strdup (node->path + 1);
      c->name = g_strdup (name);
    }
  // Each half of a pair keeps its view settings directly under its own node, for example
  // "/s/c/re/color", while a single record has them under "/s/c/view/color". The slash that
  // c->path lost is put back for the lookup.
  Keys view{ self->schema, pair ? std::string ("/") + c->path : channel.node + "/view" };
  c->color = g_strdup (view.string ("color"));
  c->show = view.boolean ("show");
  c->draw_type = (gint32) view.enumeration ("draw_type");
  // Depth channels have no curve, so their scale stays 0, which set_view takes as "no y range to
  // store".
  if (type != VARNEL_PROCESS_DEPTH)
    {
      c->value_scale = view.real ("value_scale");
      /* A scale of 0 (from a parameter file) would hide the curve. */
      if (c->value_scale == 0)
        c->value_scale = 1;
      c->value_shift = view.real ("value_shift");
      c->time_shift = view.real ("time_shift");
    }
  // Overrides whatever scale the schema gave. on_ready() applies the same 0.01 to the extremes of
  // TVG channels, so the two factors have to be changed together.
  if (type == VARNEL_PROCESS_TVG)
    c->value_scale = 0.01;

  VarnelProcess *p = &c->process;
  p->type = type;
  // -1 means no process. add_processes() tests for it before it uses a record as a source, so a
  // source that could not be added also keeps its dependants from being added.
  p->id = -1;
  p->math = math_flags (channel);
  switch (type)
    {
    case VARNEL_PROCESS_REAL:
    case VARNEL_PROCESS_AMPLITUDE:
    case VARNEL_PROCESS_TVG:
    case VARNEL_PROCESS_COMPLEX:
    case VARNEL_PROCESS_SIGNAL:
      p->acoustic.source = (gint32) channel.enumeration ("source");
      p->acoustic.channel = (gint32) channel.integer ("channel");
      p->acoustic.noise = channel.boolean ("noise");
      p->acoustic.convolve = channel.boolean ("convolve");
      break;
    case VARNEL_PROCESS_DEPTH:
      p->depth.channel = (gint32) channel.integer ("channel");
      p->depth.sentence_kind = 8;
      p->depth.sentence_field = 13;
      break;
    case VARNEL_PROCESS_LOG:
      p->unit = (gint32) channel.integer ("channel");
      break;
    case VARNEL_PROCESS_IMPORT:
      p->import.file = channel.enum_value_id ("file_name", "file_name");
      break;
    case VARNEL_PROCESS_SPECTRUM:
      // Only the key is known at this point. The id stays -1 until add_processes() finds the
      // source record, which may come later in the schema.
      p->spectrum.source_key = channel.enum_value_id ("source_id", "source_id");
      p->spectrum.source_id = -1;
      p->spectrum.heterodyne_change = channel.boolean ("heterodyne_change");
      p->spectrum.heterodyne = channel.real ("heterodyne");
      break;
    case VARNEL_PROCESS_BINARY:
      p->binary.operation = (gint32) channel.enumeration ("operation");
      p->binary.first_key = channel.enum_value_id ("source_id", "source_id");
      // Both operands take their value from their own key but look it up in the same enumeration,
      // "source_id".
      p->binary.second_key = channel.enum_value_id ("source_id2", "source_id");
      p->binary.first_id = -1;
      p->binary.second_id = -1;
      break;
    default:
      break;
    }
  // The table owns the record and the vector only borrows it. Both are filled here and nothing is
  // removed before finalize, so the pointers in the vector stay valid for the life of the model.
  g_hash_table_insert (self->channels, GINT_TO_POINTER (c->id), c);
  self->channel_order->push_back (c);
  return c;
}

// Creates a scope record and the records of all its child channels, in schema order. The scope
// stores channel ids rather than pointers, and on_ready() resolves them through the channels
// table.
static void
scope_new (VarnelOscModel *self, const NauvixDataSchemaNode *node)
{
  VarnelOscScopeInfo *s = g_new0 (VarnelOscScopeInfo, 1);
  s->id = new_id (self->scopes);
  s->path = g_strdup (node->path + 1);
  s->name = g_strdup (node->name != NULL ? node->name : "");
  Keys scope{ self->schema, node->path };
  s->type = (gint32) scope.enumeration ("type");
  s->info = scope.boolean ("info");
  s->sound_velocity = scope.real ("sound_velocity");
  // A scope has one x unit field for both kinds of axis. If a node held both keys, "frequency"
  // would win because it is read last.
  if (scope.has ("distance"))
    s->xmeasure = (gint32) scope.enumeration ("distance");
  if (scope.has ("frequency"))
    s->xmeasure = (gint32) scope.enumeration ("frequency");

  GArray *ids = g_array_new (FALSE, FALSE, sizeof (gint32));
  for (GList *l = node->nodes; l != NULL; l = l->next)
    {
      const NauvixDataSchemaNode *child = static_cast<const NauvixDataSchemaNode *> (l->data);
      Keys channel{ self->schema, child->path };
      gint type = varnel_process_get_type_by_id (channel.string ("process"));
      bool pair = varnel_osc_model_is_pair (type);
      // Runs for part 1 and then part 0 with a pair type, and for part 1 alone otherwise, so re
      // always comes directly before im in the id list and in channel_order.
      for (gint part = 1; part >= (pair ? 0 : 1); part--)
        {
          VarnelOscChannelInfo *c = channel_new (self, child, type, part);
          g_array_append_val (ids, c->id);
        }
      // One signed trace is enough: a single pair or real channel makes the whole scope bipolar.
      if (pair || type == VARNEL_PROCESS_REAL)
        s->bipolar = TRUE;
    }
  // The length has to be read before g_array_free, which releases the array header and, with
  // FALSE, hands the id buffer over to the scope.
  s->channel_count = ids->len;
  s->channel_ids = (gint32 *) g_array_free (ids, FALSE);
  g_hash_table_insert (self->scopes, GINT_TO_POINTER (s->id), s);
  g_array_append_val (self->scope_list, s->id);
}

gchar *
varnel_osc_model_channel_node (const VarnelOscChannelInfo *channel)
{
  // Cuts the three characters of "/re" or "/im", so "s/c/im" gives "s/c". Both halves of a pair
  // therefore yield the same node, which add_processes() uses to exclude a channel as its own
  // source and to find the re partner.
  if (varnel_osc_model_is_pair (channel->process.type))
    return g_strndup (channel->path, strlen (channel->path) - 3);
  return g_strdup (channel->path);
}

gchar *
varnel_osc_model_view_node (const VarnelOscChannelInfo *channel)
{
  if (varnel_osc_model_is_pair (channel->process.type))
    return g_strdup (channel->path);
  return g_strconcat (channel->path, "/view", NULL);
}

// Scans the channels of all scopes, so a source may live in another scope. An exact match returns
// at once and beats a "/re" match found earlier in the scan; otherwise the first "/re" match is
// returned, or NULL. With the key "s/c", a single record "s/c" is found only when exact is set,
// while "s/c/re" is found either way.
VarnelOscChannelInfo *
varnel_osc_model_find_source (VarnelOscModel *model, const gchar *key, gboolean exact, const gchar *self_key)
{
  if (key == NULL)
    return NULL;
  /* A channel is never its own source. */
  if (self_key != NULL && strcmp (key, self_key) == 0)
    return NULL;
  g_autofree gchar *re = g_strconcat (key, "/re", NULL);
  VarnelOscChannelInfo *with_re = NULL;
  for (VarnelOscChannelInfo *c : *model->channel_order)
    {
      if (exact && strcmp (c->path, key) == 0)
        return c;
      if (with_re == NULL && strcmp (c->path, re) == 0)
        with_re = c;
    }
  return with_re;
}

/* -- processes -------------------------------------------------------------- */

static void
add_processes (VarnelOscModel *self)
{
  // First pass: the processes that need no other process as input. The im halves are skipped
  // because they share the process of their re half, and spectrum and binary wait until the ids of
  // their sources are known.
  VarnelOscProcessor *pr = self->processor;
  for (VarnelOscChannelInfo *c : *self->channel_order)
    {
      VarnelProcess *p = &c->process;
      if (p->type == VARNEL_PROCESS_SPECTRUM || p->type == VARNEL_PROCESS_BINARY || c->part == 0)
        continue;
      switch (p->type)
        {
        case VARNEL_PROCESS_REAL:
          p->id = varnel_osc_processor_add_real (pr, p->acoustic.source, p->acoustic.channel, p->acoustic.noise, p->math);
          break;
        case VARNEL_PROCESS_AMPLITUDE:
          p->id = varnel_osc_processor_add_amplitude (pr, p->acoustic.source, p->acoustic.channel, p->acoustic.noise,
                                                      p->acoustic.convolve, p->math);
          break;
        case VARNEL_PROCESS_TVG:
          p->id = varnel_osc_processor_add_tvg (pr, p->acoustic.source, p->acoustic.channel, p->acoustic.noise, p->math);
          break;
        case VARNEL_PROCESS_COMPLEX:
          p->id = varnel_osc_processor_add_complex (pr, p->acoustic.source, p->acoustic.channel, p->acoustic.noise,
                                                    p->acoustic.convolve, p->math);
          break;
        case VARNEL_PROCESS_SIGNAL:
          p->id = varnel_osc_processor_add_signal (pr, p->acoustic.source, p->acoustic.channel, p->acoustic.noise,
                                                   p->math);
          break;
        case VARNEL_PROCESS_DEPTH:
          p->id = varnel_osc_processor_add_depth (pr, p->depth.channel);
          break;
        case VARNEL_PROCESS_IMPORT:
          p->id = varnel_osc_processor_add_import (pr, p->import.file);
          break;
        case VARNEL_PROCESS_LOG:
          p->id = varnel_osc_processor_add_log (pr, p->unit);
          break;
        default:
          break;
        }
    }

  /* Schema order, so that a spectrum or binary over an earlier binary finds
   * its process. */
  for (VarnelOscChannelInfo *c : *self->channel_order)
    {
      // Second pass. By now the independent processes have their ids, so only the order among
      // spectrum and binary records still matters.
      VarnelProcess *p = &c->process;
      g_autofree gchar *node = varnel_osc_model_channel_node (c);
      if (p->type == VARNEL_PROCESS_SPECTRUM)
        {
          VarnelOscChannelInfo *src = varnel_osc_model_find_source (self, p->spectrum.source_key, FALSE, node);
          // A source that is missing or has no process leaves this record at -1, and nothing is
          // registered for it.
          if (src != NULL && src->process.id != -1)
            {
              p->spectrum.source_id = src->process.id;
              p->id = varnel_osc_processor_add_spectrum (pr, p->spectrum.source_id, p->math);
            }
        }
      else if (p->type == VARNEL_PROCESS_BINARY)
        {
          VarnelOscChannelInfo *first = varnel_osc_model_find_source (self, p->binary.first_key, TRUE, node);
          VarnelOscChannelInfo *second = varnel_osc_model_find_source (self, p->binary.second_key, TRUE, node);
          // Both operands are required; with only one found, neither id is stored.
          if (first != NULL && second != NULL && first->process.id != -1 && second->process.id != -1)
            {
              p->binary.first_id = first->process.id;
              p->binary.second_id = second->process.id;
              p->id = varnel_osc_processor_add_binary (pr, p->binary.operation, p->binary.first_id,
                                                       p->binary.second_id, p->math);
            }
        }
      else if (c->part == 0)
        {
          // The im half of a complex or signal channel takes over the id of its re half. The part
          // number later tells channel_get_data() which half of the shared result to fetch.
          g_autofree gchar *re = g_strconcat (node, "/re", NULL);
          for (VarnelOscChannelInfo *r : *self->channel_order)
            if (strcmp (r->path, re) == 0)
              {
                p->id = r->process.id;
                break;
              }
        }
    }
}

/* -- player and processor signals ------------------------------------------ */

static void
on_range (NauvixDataPlayer *, gint64 start, gint64 end, VarnelOscModel *self)
{
  // The start is kept because on_ready() subtracts it to get a time relative to the track. A range
  // of 2000000 to 5000000 gives a track length of 3.
  self->range_start = start;
  self->track_length = (gdouble) (end - start) / 1e6;
}

static void
on_handler_changed (VarnelOscProcessor *, VarnelOscModel *self)
{
  // Only sets the flag. The records belong to the main context, so the actual refresh is left to
  // on_ready().
  self->update_all = TRUE;
}

// Refreshes every scope for one player step. Each step updates counts and extremes; with
// update_all set, the data information is fetched again and the view reset to the whole trace as
// well. Scopes without a change in length get no "update", so listeners that must follow every
// step need the "ready" emitted at the end.
static void
on_ready (NauvixDataPlayer *, gint64 time, VarnelOscModel *self)
{
  // Read once, so that all scopes of this step are handled the same way even if the flag changes
  // meanwhile.
  gboolean update_all = self->update_all;
  self->last_time = time;
  self->cur_time = (gdouble) (time - self->range_start) / 1e6;

  for (guint i = 0; i < self->scope_list->len; i++)
    {
      gint32 scope_id = g_array_index (self->scope_list, gint32, i);
      VarnelOscScopeInfo *s = static_cast<VarnelOscScopeInfo *> (g_hash_table_lookup (self->scopes,
                                                                                        GINT_TO_POINTER (scope_id)));
      guint32 largest = 0;
      // Starting at 0 keeps zero inside the normal range: traces that are all positive still get a
      // bottom of 0.
      gdouble minimum = 0, maximum = 0;
      gboolean changed = FALSE;
      /* The scope's data information is replaced on update all only: the
       * views and conversions of the steps between need it. */
      NauvixAcousticDataInfo candidate = {};
      VarnelOscChannelInfo *last = NULL;
      for (guint32 k = 0; k < s->channel_count; k++)
        {
          VarnelOscChannelInfo *c = static_cast<VarnelOscChannelInfo *> (
            g_hash_table_lookup (self->channels, GINT_TO_POINTER (s->channel_ids[k])));
          last = c;
          // These two carry a depth value or log records rather than a curve, so they have no
          // sample count, extremes or data rate to contribute.
          if (c->process.type == VARNEL_PROCESS_DEPTH || c->process.type == VARNEL_PROCESS_LOG)
            continue;
          if (update_all)
            {
              c->data_info = varnel_osc_processor_get_data_info (self->processor, c->process.id);
              // Later channels overwrite earlier ones, so the scope ends up with the information
              // of its last channel that has a positive rate. If there is none, it stays zeroed.
              if (c->data_info.data_rate > 0)
                candidate = c->data_info;
            }
          guint32 before = c->count;
          // Cleared first so that the channel counts as empty unless the getter writes a length.
          // The old value is kept to detect a change.
          c->count = 0;
          varnel_osc_model_channel_get_data (self, c->id, &c->count);
          if (c->count != before)
            changed = TRUE;
          largest = MAX (largest, c->count);

          NauvixComplexFloat lo = {}, hi = {};
          varnel_osc_processor_get_math (self->processor, c->process.id, VARNEL_MATH_MIN, NULL, NULL, &lo);
          varnel_osc_processor_get_math (self->processor, c->process.id, VARNEL_MATH_MAX, NULL, NULL, &hi);
          gdouble cmin = lo.re, cmax = hi.re;
          if (c->process.type == VARNEL_PROCESS_TVG)
            {
              cmin *= 0.01;
              cmax *= 0.01;
            }
          // Hidden channels still have their count refreshed but do not stretch the normal y
          // range.
          if (c->show)
            {
              minimum = MIN (minimum, cmin);
              maximum = MAX (maximum, cmax);
            }
        }

      if (update_all)
        {
          // Must be stored before the loop and the view code below, which both read the scope's
          // data information.
          s->data_info = candidate;
          for (guint32 k = 0; k < s->channel_count; k++)
            {
              VarnelOscChannelInfo *c = static_cast<VarnelOscChannelInfo *> (
                g_hash_table_lookup (self->channels, GINT_TO_POINTER (s->channel_ids[k])));
              // Imported data is given the scope's rate, so it shares the time axis of the other
              // traces.
              if (c->process.type == VARNEL_PROCESS_IMPORT)
                c->data_info.data_rate = s->data_info.data_rate;
            }
          // Also guards `last`, which is NULL for a scope without channels.
          if (s->channel_count > 0)
            {
              /* The window is the whole trace, given in the scope's x unit;
               * the y range is the one last given (in displayed values). */
              s->max_count = largest;
              gdouble x1 = 0, x2 = largest;
              if (s->type == VARNEL_SCOPE_SPECTRUM)
                varnel_osc_model_frequency_convert (self, VARNEL_FREQUENCY_POINT, s->xmeasure,
                                                    s->data_info.signal.frequency, s->data_info.data_rate,
                                                    s->max_count, &x1, &x2);
              else
                varnel_osc_model_distance_convert (self, VARNEL_DISTANCE_POINT, s->xmeasure, s->data_info.data_rate,
                                                   s->sound_velocity, &x1, &x2);
              // Records hold y limits divided by their own scale, so the last channel's limits are
              // multiplied back before set_view divides them again for each channel. A limit of 10
              // at scale 2 is stored as 5 and comes back here as 10.
              gdouble scale = last->value_scale != 0 ? last->value_scale : 1;
              varnel_osc_model_scope_set_view (self, s->id, x1, x2, last->y1 * scale, last->y2 * scale);
            }
        }
      if (changed || update_all)
        {
          s->max_count = largest;
          g_signal_emit (self, signals[SIGNAL_UPDATE], 0, (gint) s->id);
        }
      // Adds a tenth of the value on each side: extremes of -2 and 5 give -2.2 and 5.5.
      s->norm_bottom = minimum * 0.1 + minimum;
      s->norm_top = maximum * 0.1 + maximum;
    }
  self->update_all = FALSE;
  // Passes on the player's own time; the time relative to the track start is read with
  // varnel_osc_model_cur_time_get().
  g_signal_emit (self, signals[SIGNAL_READY], 0, time);
}

/* -- object ------------------------------------------------------------------- */

static gboolean
identified (NauvixDataSchema *schema)
{
  gboolean ok = TRUE;
  const struct
  {
    const char *path;
    gint64      value;
  } keys[] = { { "/schema/id", SCHEMA_ID }, { "/schema/version", SCHEMA_VERSION } };
  // The loop goes on after a mismatch; `ok` cannot become TRUE again, and every variant obtained
  // is still released.
  for (const auto &k : keys)
    {
      GVariant *v = nauvix_data_schema_key_get_default (schema, k.path);
      ok = ok && v != NULL && g_variant_is_of_type (v, G_VARIANT_TYPE_INT64) && g_variant_get_int64 (v) == k.value;
      if (v != NULL)
        g_variant_unref (v);
    }
  return ok;
}

static void
varnel_osc_model_init (VarnelOscModel *self)
{
  // Runs before the construct properties are set, so the containers exist on every path and
  // finalize can release them even when construction stops early.
  self->scope_list = g_array_new (FALSE, FALSE, sizeof (gint32));
  self->scopes = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, scope_free);
  self->channels = g_hash_table_new_full (g_direct_hash, g_direct_equal, NULL, channel_free);
  self->channel_order = new std::vector<VarnelOscChannelInfo *>;
  self->update_all = TRUE;
}

static void
varnel_osc_model_constructed (GObject *object)
{
  // The construct-only properties are in place by now. If one is missing or the schema is refused,
  // the object still exists but has no scopes and no signal connections, and its lists are simply
  // empty.
  VarnelOscModel *self = VARNEL_OSC_MODEL (object);
  G_OBJECT_CLASS (varnel_osc_model_parent_class)->constructed (object);
  if (self->processor == NULL || self->player == NULL || self->schema == NULL)
    return;
  if (!identified (self->schema))
    {
      g_warning ("VarnelOscModel: unsupported oscilloscope schema.");
      return;
    }
  NauvixDataSchemaNode *root = nauvix_data_schema_list_nodes (self->schema);
  if (root == NULL || root->nodes == NULL)
    {
      g_warning ("VarnelOscModel: empty oscilloscope schema.\n");
      g_warning ("VarnelOscModel: error parsing scopes from schema.");
      if (root != NULL)
        nauvix_data_schema_node_free (root);
      return;
    }
  for (GList *l = root->nodes; l != NULL; l = l->next)
    {
      const NauvixDataSchemaNode *node = static_cast<const NauvixDataSchemaNode *> (l->data);
      // The "/schema" node holds the identification that identified() has checked; every other
      // top-level node is a scope.
      if (strcmp (node->path, "/schema") != 0)
        scope_new (self, node);
    }
  // Can go now because the records copied every string they keep from the nodes.
  nauvix_data_schema_node_free (root);

  self->update_all = TRUE;
  // Needs the records of all scopes, since a spectrum or binary may name a source in any of them.
  add_processes (self);
  varnel_osc_processor_bind (self->processor);
  g_signal_connect (self->player, "range", G_CALLBACK (on_range), self);
  g_signal_connect (self->player, "ready", G_CALLBACK (on_ready), self);
  g_signal_connect (self->processor, "handler-changed", G_CALLBACK (on_handler_changed), self);
}

static void
varnel_osc_model_dispose (GObject *object)
{
  // The handlers get a plain pointer to the model, so they are disconnected while the player and
  // processor references are still held. g_clear_object sets the fields to NULL, so a repeated
  // dispose does nothing more.
  VarnelOscModel *self = VARNEL_OSC_MODEL (object);
  if (self->player != NULL)
    g_signal_handlers_disconnect_by_data (self->player, self);
  if (self->processor != NULL)
    g_signal_handlers_disconnect_by_data (self->processor, self);
  g_clear_object (&self->player);
  g_clear_object (&self->processor);
  g_clear_object (&self->schema);
  G_OBJECT_CLASS (varnel_osc_model_parent_class)->dispose (object);
}

static void
varnel_osc_model_finalize (GObject *object)
{
  VarnelOscModel *self = VARNEL_OSC_MODEL (object);
  g_array_unref (self->scope_list);
  g_hash_table_unref (self->scopes);
  g_hash_table_unref (self->channels);
  // Frees the vector only; the records it pointed to went with the channels table.
  delete self->channel_order;
  G_OBJECT_CLASS (varnel_osc_model_parent_class)->finalize (object);
}

static void
varnel_osc_model_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  // Each property is set once, during construction, and takes a reference of its own that dispose
  // drops. A NULL value leaves the field NULL, which constructed() checks.
  VarnelOscModel *self = VARNEL_OSC_MODEL (object);
  switch (prop_id)
    {
    case PROP_PROCESSOR:
      self->processor = VARNEL_OSC_PROCESSOR (g_value_dup_object (value));
      break;
    case PROP_PLAYER:
      self->player = NAUVIX_DATA_PLAYER (g_value_dup_object (value));
      break;
    case PROP_SCHEMA:
      self->schema = NAUVIX_DATA_SCHEMA (g_value_dup_object (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
varnel_osc_model_class_init (VarnelOscModelClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->constructed = varnel_osc_model_constructed;
  object_class->dispose = varnel_osc_model_dispose;
  object_class->finalize = varnel_osc_model_finalize;
  object_class->set_property = varnel_osc_model_set_property;
  // Write-only: there is no get_property, and the collaborators cannot be exchanged after
  // construction.
  GParamFlags flags = (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (object_class, PROP_PROCESSOR,
                                   g_param_spec_object ("processor", "Processor", "Processor",
                                                        VARNEL_TYPE_OSC_PROCESSOR, flags));
  g_object_class_install_property (object_class, PROP_PLAYER,
                                   g_param_spec_object ("player", "Player", "Player", NAUVIX_TYPE_DATA_PLAYER, flags));
  g_object_class_install_property (object_class, PROP_SCHEMA,
                                   g_param_spec_object ("schema", "Schema", "Schema", NAUVIX_TYPE_DATA_SCHEMA, flags));
  // Carries the id of the scope to redraw. It is emitted from on_ready() and when a marker is
  // switched.
  signals[SIGNAL_UPDATE] = g_signal_new ("update", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                                         g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1, G_TYPE_INT);
  // Emitted once per player step, after the updates of the single scopes, with the time as int64.
  signals[SIGNAL_READY] = g_signal_new ("ready", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
                                        G_TYPE_NONE, 1, G_TYPE_INT64);
}

/* -- public functions --------------------------------------------------------- */

#define CHECK_MODEL(model, ...) g_return_val_if_fail (VARNEL_IS_OSC_MODEL (model), __VA_ARGS__)

// Returns the model's own record or NULL for an unknown id; callers must test for NULL and must
// not free it.
static VarnelOscScopeInfo *
scope_of (VarnelOscModel *model, gint32 id)
{
  return static_cast<VarnelOscScopeInfo *> (g_hash_table_lookup (model->scopes, GINT_TO_POINTER (id)));
}

static VarnelOscChannelInfo *
channel_of (VarnelOscModel *model, gint32 id)
{
  return static_cast<VarnelOscChannelInfo *> (g_hash_table_lookup (model->channels, GINT_TO_POINTER (id)));
}

// Tests the arguments up front so that a missing one gives NULL instead of an object without
// scopes. A schema that is refused later still yields an object, with an empty scope list.
VarnelOscModel *
varnel_osc_model_new (VarnelOscProcessor *processor, NauvixDataPlayer *player, NauvixDataSchema *schema)
{
  if (processor == NULL || player == NULL || schema == NULL)
    {
      g_warning ("VarnelOscModel: failed to create object.");
      return NULL;
    }
  return VARNEL_OSC_MODEL (
    g_object_new (VARNEL_TYPE_OSC_MODEL, "processor", processor, "player", player, "schema", schema, NULL));
}

void
varnel_osc_model_track_set (VarnelOscModel *model, NauvixDB *db, const gchar *project, const gchar *track)
{
  g_return_if_fail (VARNEL_IS_OSC_MODEL (model));
  nauvix_data_player_set_track (model->player, db, project, track);
}

// Returns the model's own array, valid as long as the model is. With no scopes the result is NULL
// and *count is left as it was, so callers should test the pointer first.
const gint32 *
varnel_osc_model_scope_list (VarnelOscModel *model, guint32 *count)
{
  CHECK_MODEL (model, NULL);
  if (model->scope_list->len == 0)
    return NULL;
  if (count != NULL)
    *count = model->scope_list->len;
  return (const gint32 *) model->scope_list->data;
}

// The record is live: later steps change it in place, and it stays owned by the model.
VarnelOscScopeInfo *
varnel_osc_model_scope_get_info (VarnelOscModel *model, gint32 scope_id)
{
  CHECK_MODEL (model, NULL);
  return scope_of (model, scope_id);
}

const gint32 *
varnel_osc_model_channel_list (VarnelOscModel *model, gint32 scope_id, guint32 *count)
{
  CHECK_MODEL (model, NULL);
  VarnelOscScopeInfo *s = scope_of (model, scope_id);
  // Unlike the scope list, an unknown scope writes a count of 0.
  if (count != NULL)
    *count = s != NULL ? s->channel_count : 0;
  return s != NULL ? s->channel_ids : NULL;
}

VarnelOscChannelInfo *
varnel_osc_model_channel_get_info (VarnelOscModel *model, gint32 channel_id)
{
  CHECK_MODEL (model, NULL);
  return channel_of (model, channel_id);
}

// Fetches the current samples from the processor. The two halves of a pair share a process id, so
// the part selects re or im; other types have a single real trace. on_ready() calls this only for
// the count. For an unknown id, *count is not written.
const gfloat *
varnel_osc_model_channel_get_data (VarnelOscModel *model, gint32 channel_id, guint32 *count)
{
  CHECK_MODEL (model, NULL);
  VarnelOscChannelInfo *c = channel_of (model, channel_id);
  if (c == NULL)
    return NULL;
  if (varnel_osc_model_is_pair (c->process.type))
    return varnel_osc_processor_get_complex_part (model->processor, c->process.id, c->part, count);
  return varnel_osc_processor_get_real (model->processor, c->process.id, count);
}

gdouble
varnel_osc_model_channel_get_depth (VarnelOscModel *model, gint32 channel_id)
{
  CHECK_MODEL (model, 0);
  VarnelOscChannelInfo *c = channel_of (model, channel_id);
  // An id of another type gives 0, which cannot be told apart from a depth of 0.
  if (c == NULL || c->process.type != VARNEL_PROCESS_DEPTH)
    return 0;
  return varnel_osc_processor_get_depth (model->processor, c->process.id);
}

VarnelOscLogRecord *const *
varnel_osc_model_channel_get_log (VarnelOscModel *model, gint32 channel_id, guint32 *count)
{
  CHECK_MODEL (model, NULL);
  VarnelOscChannelInfo *c = channel_of (model, channel_id);
  if (c == NULL)
    return NULL;
  return varnel_osc_processor_get_log (model->processor, c->process.id, count);
}

gboolean
varnel_osc_model_channel_get_math (VarnelOscModel *model, gint32 channel_id, gint flag, gint64 *first, gint64 *last,
                                   NauvixComplexFloat *value)
{
  CHECK_MODEL (model, FALSE);
  VarnelOscChannelInfo *c = channel_of (model, channel_id);
  if (c == NULL)
    {
      // For an unknown channel the outputs are cleared, so callers may use them without testing
      // the result.
      if (first != NULL)
        *first = 0;
      if (last != NULL)
        *last = 0;
      if (value != NULL)
        *value = NauvixComplexFloat{};
      return FALSE;
    }
  // A local takes the value, so the processor gets a valid pointer even if the caller passed NULL.
  NauvixComplexFloat v = {};
  gboolean ok = varnel_osc_processor_get_math (model->processor, c->process.id, flag, first, last, &v);
  if (value != NULL)
    *value = v;
  return ok;
}

gdouble
varnel_osc_model_cur_time_get (VarnelOscModel *model)
{
  CHECK_MODEL (model, 0);
  // Position at the last "ready", counted from the start of the range and divided by 1e6.
  return model->cur_time;
}

gdouble
varnel_osc_model_max_time_get (VarnelOscModel *model)
{
  CHECK_MODEL (model, 0);
  return model->track_length;
}

void
varnel_osc_model_marker_show (VarnelOscModel *model, gint32 scope_id, gboolean vertical, gboolean show)
{
  g_return_if_fail (VARNEL_IS_OSC_MODEL (model));
  VarnelOscScopeInfo *s = scope_of (model, scope_id);
  if (s == NULL)
    return;
  // The markers are only flags in the record; the "update" that follows makes the views of this
  // scope redraw.
  if (vertical)
    s->vmarker = show;
  else
    s->hmarker = show;
  g_signal_emit (model, signals[SIGNAL_UPDATE], 0, (gint) scope_id);
}

void
varnel_osc_model_scope_get_norm_view (VarnelOscModel *model, gint32 scope_id, gdouble *bottom, gdouble *top)
{
  g_return_if_fail (VARNEL_IS_OSC_MODEL (model));
  VarnelOscScopeInfo *s = scope_of (model, scope_id);
  // The outputs stay untouched for an unknown scope, so callers should initialise them.
  if (s == NULL)
    return;
  if (bottom != NULL)
    *bottom = s->norm_bottom;
  if (top != NULL)
    *top = s->norm_top;
}

const gint *
varnel_osc_model_scope_list_xmeasure (VarnelOscModel *model, gint32 scope_id, guint32 *count)
{
  CHECK_MODEL (model, NULL);
  VarnelOscScopeInfo *s = scope_of (model, scope_id);
  if (s == NULL)
    return NULL;
  // The scope type decides which family of units the x axis uses; the unit numbers of the two
  // families must not be mixed. Other types have no list.
  if (s->type == VARNEL_SCOPE_ACOUSTIC)
    return varnel_distance_list (count);
  if (s->type == VARNEL_SCOPE_SPECTRUM)
    return varnel_frequency_list (count);
  return NULL;
}

const gint *
varnel_osc_model_scope_list_ymeasure (VarnelOscModel *model, gint32 scope_id, guint32 *count)
{
  CHECK_MODEL (model, NULL);
  VarnelOscScopeInfo *s = scope_of (model, scope_id);
  if (s == NULL)
    return NULL;
  if (s->type == VARNEL_SCOPE_ACOUSTIC)
    return varnel_ymeasure_list (count);
  if (s->type == VARNEL_SCOPE_SPECTRUM)
    return varnel_ymeasure_ext_list (count);
  return NULL;
}

const gchar *
varnel_osc_model_scope_xmeasure_name (VarnelOscModel *model, gint32 scope_id, gint unit)
{
  CHECK_MODEL (model, NULL);
  VarnelOscScopeInfo *s = scope_of (model, scope_id);
  if (s == NULL)
    return NULL;
  if (s->type == VARNEL_SCOPE_ACOUSTIC)
    return varnel_distance_get_name_by_type (unit);
  if (s->type == VARNEL_SCOPE_SPECTRUM)
    return varnel_frequency_get_name_by_type (unit);
  // Other scope types have no choice of unit and are labelled in seconds, whatever unit was
  // passed.
  return varnel_distance_get_name_by_type (VARNEL_DISTANCE_S);
}

const gchar *
varnel_osc_model_scope_ymeasure_name (VarnelOscModel *model, gint32 scope_id, gint unit)
{
  CHECK_MODEL (model, NULL);
  VarnelOscScopeInfo *s = scope_of (model, scope_id);
  if (s == NULL)
    return NULL;
  if (s->type == VARNEL_SCOPE_ACOUSTIC)
    return varnel_ymeasure_get_name_by_type (unit);
  if (s->type == VARNEL_SCOPE_SPECTRUM)
    return varnel_ymeasure_ext_get_name_by_type (unit);
  return "";
}

void
varnel_osc_model_scope_set_prev_xmeasure (VarnelOscModel *model, gint32 scope_id, gint unit)
{
  g_return_if_fail (VARNEL_IS_OSC_MODEL (model));
  VarnelOscScopeInfo *s = scope_of (model, scope_id);
  // Only remembers the number: the current unit, the view and the listeners are not touched.
  if (s != NULL)
    s->prev_xmeasure = unit;
}

// Takes x in the scope's current unit and y in displayed values, and stores or forwards both in
// raw terms: points for the processor's math range, and y divided by each channel's scale. Called
// by users of the model and by on_ready() on a full refresh. It does nothing before the first
// data, while max_count is 0.
void
varnel_osc_model_scope_set_view (VarnelOscModel *model, gint32 scope_id, gdouble x1, gdouble x2, gdouble y1, gdouble y2)
{
  g_return_if_fail (VARNEL_IS_OSC_MODEL (model));
  VarnelOscScopeInfo *s = scope_of (model, scope_id);
  if (s == NULL || s->max_count == 0)
    return;
  // The conversions work in place on the by-value parameters, so x1 and x2 are point positions
  // from here on.
  if (s->type == VARNEL_SCOPE_SPECTRUM)
    varnel_osc_model_frequency_convert (model, s->xmeasure, VARNEL_FREQUENCY_POINT, s->data_info.signal.frequency,
                                        s->data_info.data_rate, s->max_count, &x1, &x2);
  else
    varnel_osc_model_distance_convert (model, s->xmeasure, VARNEL_DISTANCE_POINT, s->data_info.data_rate,
                                       s->sound_velocity, &x1, &x2);
  for (guint32 k = 0; k < s->channel_count; k++)
    {
      VarnelOscChannelInfo *c = channel_of (model, s->channel_ids[k]);
      // Each channel gets its own limits for the same displayed window: with y1 = -10, a scale of
      // 2 stores -5 and a scale of 0.5 stores -20. A scale of 0 keeps the old limits and avoids
      // the division.
      if (c->value_scale != 0)
        {
          c->y1 = y1 / c->value_scale;
          c->y2 = y2 / c->value_scale;
        }
      // The casts drop the fraction, so 99.7 becomes point 99.
      varnel_osc_processor_set_math_range (model->processor, c->process.id, (gint64) x1, (gint64) x2);
    }
  // During playback the next step comes by itself. When it is stopped, seeking to the time of the
  // last step requests that step again, so that the new range takes effect.
  if (!nauvix_data_player_is_played (model->player))
    nauvix_data_player_seek (model->player, model->last_time);
}

/* -- conversions -------------------------------------------------------------- */

/* How many of a distance unit make a second (metres: the range sound
 * travels there and back); FALSE for an unknown unit or one that a rate or
 * velocity of 0 leaves without meaning. */
static bool
units_per_second (gint unit, gdouble rate, gdouble velocity, gdouble *units)
{
  // The result is a divisor in distance_convert(), which is why 0 counts as failure. A velocity of
  // 1500 makes 750 metres per second; a rate of 100000 makes as many points.
  switch (unit)
    {
    case VARNEL_DISTANCE_M:
      *units = velocity / 2;
      break;
    case VARNEL_DISTANCE_S:
      *units = 1;
      break;
    case VARNEL_DISTANCE_MS:
      *units = 1000;
      break;
    case VARNEL_DISTANCE_US:
      *units = 1000000;
      break;
    case VARNEL_DISTANCE_POINT:
      *units = rate;
      break;
    default:
      return false;
    }
  return *units != 0;
}

// Converts up to two values in place by way of seconds; either pointer may be NULL. At a velocity
// of 1500, 2 ms become 2 / 1000 * 750 = 1.5 m. If either unit has no meaning, both values are left
// unchanged, still in the old unit.
void
varnel_osc_model_distance_convert (VarnelOscModel *model, gint from, gint to, gdouble data_rate,
                                   gdouble sound_velocity, gdouble *a, gdouble *b)
{
  g_return_if_fail (VARNEL_IS_OSC_MODEL (model));
  if (from == to)
    return;
  gdouble from_units, to_units;
  if (!units_per_second (from, data_rate, sound_velocity, &from_units)
      || !units_per_second (to, data_rate, sound_velocity, &to_units))
    return;
  for (gdouble *v : { a, b })
    if (v != NULL)
      *v = *v / from_units * to_units;
}

// Converts up to two values in place by way of hertz. Points run across a band of width data_rate
// centred on `frequency`: with frequency 10000, rate 1000 and 500 points, a bin is 2 Hz wide,
// point 0 is 9500 Hz and point 250 is 10000 Hz.
void
varnel_osc_model_frequency_convert (VarnelOscModel *model, gint from, gint to, gdouble frequency, gdouble data_rate,
                                    guint32 count, gdouble *a, gdouble *b)
{
  g_return_if_fail (VARNEL_IS_OSC_MODEL (model));
  if (from == to)
    return;
  // A bin of 0 marks the point unit as unusable, for lack of either points or a rate. Conversions
  // to or from points then leave the value alone, while Hz and kHz still convert.
  gdouble bin = count != 0 ? data_rate / count : 0;
  for (gdouble *v : { a, b })
    {
      if (v == NULL)
        continue;
      gdouble hz;
      switch (from)
        {
        case VARNEL_FREQUENCY_HZ:
          hz = *v;
          break;
        case VARNEL_FREQUENCY_KHZ:
          hz = *v * 1000;
          break;
        case VARNEL_FREQUENCY_POINT:
          if (bin == 0)
            continue;
          hz = frequency - data_rate / 2 + bin * *v;
          break;
        default:
          continue;
        }
      switch (to)
        {
        case VARNEL_FREQUENCY_HZ:
          *v = hz;
          break;
        case VARNEL_FREQUENCY_KHZ:
          *v = hz / 1000;
          break;
        case VARNEL_FREQUENCY_POINT:
          // Inverse of the formula above: 10000 Hz in the same example gives (10000 - 10000 + 500)
          // / 2 = 250.
          if (bin != 0)
            *v = (hz - frequency + data_rate / 2) / bin;
          break;
        default:
          break;
        }
    }
}

// Converts up to two values in place by way of volts. NULL pointers, unknown units and values that
// have no equivalent in the target unit are skipped, which leaves them as they were.
void
varnel_osc_model_ymeasure_convert (VarnelOscModel *model, gint from, gint to, gdouble voltage_scale, gdouble *a,
                                   gdouble *b)
{
  g_return_if_fail (VARNEL_IS_OSC_MODEL (model));
  if (from == to)
    return;
  for (gdouble *v : { a, b })
    {
      if (v == NULL)
        continue;
      gdouble volts;
      switch (from)
        {
        case VARNEL_YMEASURE_EXT_V:
          volts = *v;
          break;
        case VARNEL_YMEASURE_EXT_MV:
          volts = *v / 1000;
          break;
        case VARNEL_YMEASURE_EXT_NORM:
          /* Without a scale a normalised value has no voltage: it would
           * become 0 and never come back. */
          if (voltage_scale == 0)
            continue;
          // A normalised 1 stands for half the voltage scale: with a scale of 5, 0.4 is 1 V.
          volts = *v * (voltage_scale / 2);
          break;
        case VARNEL_YMEASURE_EXT_DBV:
          // Decibels relative to 1 V, so 20 gives 10 V and -20 gives 0.1 V.
          volts = pow (10, *v / 20);
          break;
        default:
          continue;
        }
      switch (to)
        {
        case VARNEL_YMEASURE_EXT_V:
          *v = volts;
          break;
        case VARNEL_YMEASURE_EXT_MV:
          *v = volts * 1000;
          break;
        case VARNEL_YMEASURE_EXT_NORM:
          if (voltage_scale != 0)
            *v = volts / (voltage_scale / 2);
          break;
        case VARNEL_YMEASURE_EXT_DBV:
          // Zero and negative voltages have no logarithm, so such a value is not rewritten.
          if (volts > 0)
            *v = 20 * log10 (volts);
          break;
        default:
          break;
        }
    }
}
