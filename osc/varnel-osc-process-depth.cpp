/*
 * Looks up a depth value for a given time in the navigation data of one track channel. A channel
 * number is set at construction or by an edit, then depth_create_handler opens a parser for it on
 * a given project and track, and only then can depth_execute read a value. The value is kept in
 * the object and fetched with varnel_osc_process_depth_get_value, not through a result buffer. The
 * handler_created flag ties these steps together: an edit clears it, which blocks execution until
 * a parser is opened again.
 */
#include "varnel-osc-process-depth.h"

#include <nauvix-nmea-parser.h>

struct _VarnelOscProcessDepth
{
  GObject parent_instance;

  /* Used by one thread at a time (the processor's steps). */
  NauvixNavData *parser;
  gint           channel;
  // TRUE only while parser matches the current channel; depth_edit clears it and leaves the old
  // parser in place.
  gboolean       handler_created;
  // Starts at 0, as GObject zeroes the instance.
  gdouble        depth;
};

enum
{
  PROP_0,
  PROP_CHANNEL,
};

/* The outside parser's selection of the depth field of depth sentences. */
enum
{
  DEPTH_SENTENCE_KIND = 8,
  DEPTH_SENTENCE_FIELD = 13
};

static void varnel_osc_process_depth_interface_init (VarnelOscProcessInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (VarnelOscProcessDepth, varnel_osc_process_depth, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_PROCESS, varnel_osc_process_depth_interface_init))

static void
varnel_osc_process_depth_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  if (id == PROP_CHANNEL)
    VARNEL_OSC_PROCESS_DEPTH (object)->channel = g_value_get_int (value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
}

static void
varnel_osc_process_depth_finalize (GObject *object)
{
  g_clear_object (&VARNEL_OSC_PROCESS_DEPTH (object)->parser);
  G_OBJECT_CLASS (varnel_osc_process_depth_parent_class)->finalize (object);
}

static void
varnel_osc_process_depth_class_init (VarnelOscProcessDepthClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = varnel_osc_process_depth_set_property;
  object_class->finalize = varnel_osc_process_depth_finalize;
  g_object_class_install_property (
    object_class, PROP_CHANNEL,
    g_param_spec_int ("channel", "Channel index", "Channel index", 1, G_MAXINT, 1,
                      (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

static void
varnel_osc_process_depth_init (VarnelOscProcessDepth *self)
{
  self->channel = 1;
}

// A NULL record changes nothing. Otherwise the handler counts as missing even if the channel
// number is the same, so depth_create_handler must follow.
static void
depth_edit (VarnelOscProcess *process, const VarnelProcess *record)
{
  VarnelOscProcessDepth *self = VARNEL_OSC_PROCESS_DEPTH (process);
  if (record == NULL)
    return;
  self->channel = record->depth.channel;
  self->handler_created = FALSE;
}

static gboolean
depth_create_handler (VarnelOscProcess *process, NauvixCache *cache, NauvixDB *db, const gchar *project,
                      const gchar *track)
{
  VarnelOscProcessDepth *self = VARNEL_OSC_PROCESS_DEPTH (process);
  // The old parser goes first, so a failure below leaves neither a stale parser nor a set flag.
  g_clear_object (&self->parser);
  self->handler_created = FALSE;
  // The channel is checked here because depth_edit copies it from the record without the
  // property's lower limit of 1, and the cast to guint would turn a negative number into a huge
  // one.
  if (db != NULL && project != NULL && track != NULL && self->channel > 0)
    self->parser = nauvix_nmea_parser_new (db, cache, project, track, (guint) self->channel, DEPTH_SENTENCE_KIND,
                                           DEPTH_SENTENCE_FIELD);
  // Reached with NULL both when an argument was missing and when the parser could not be made;
  // both cases give the same warning.
  if (self->parser == NULL)
    {
      g_warning ("VarnelOscProcessor: failed to create nmea parser (channel = %d)", self->channel);
      return FALSE;
    }
  self->handler_created = TRUE;
  return TRUE;
}

// Returns FALSE without a ready handler or without data; on these early exits the depth read
// before is kept.
static gboolean
depth_execute (VarnelOscProcess *process, gint64 time)
{
  VarnelOscProcessDepth *self = VARNEL_OSC_PROCESS_DEPTH (process);
  if (!self->handler_created || self->parser == NULL)
    return FALSE;
  guint32 index = 0, first = 0, last = 0;
  NauvixDBFindStatus found = nauvix_nav_data_find_data (self->parser, time, &index, NULL, NULL, NULL);
  if (found == NAUVIX_DB_FIND_EMPTY)
    return FALSE;
  // The time lies outside the recorded data, so the nearest end is used. If the indexes run from 4
  // to 90, a time before the data reads index 4 and a time after it reads index 90.
  if (found != NAUVIX_DB_FIND_OK)
    {
      if (!nauvix_nav_data_get_range (self->parser, &first, &last))
        return FALSE;
      index = found == NAUVIX_DB_FIND_BEFORE ? first : last;
    }
  // The call fills in the sentence's own time, but it is not passed on, so callers cannot see how
  // far it lies from the requested one.
  gint64 at = 0;
  return nauvix_nav_data_get (self->parser, NULL, index, &at, &self->depth);
}

static VarnelProcessType
depth_type (VarnelOscProcess *)
{
  return VARNEL_PROCESS_DEPTH;
}

static gboolean
depth_handler_created (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_DEPTH (process)->handler_created;
}

static gint
depth_get_source (VarnelOscProcess *)
{
  return 30;   /* NMEA sentences */
}

static gint
depth_get_channel (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_DEPTH (process)->channel;
}

static void
varnel_osc_process_depth_interface_init (VarnelOscProcessInterface *iface)
{
  iface->edit = depth_edit;
  iface->execute = depth_execute;
  iface->create_handler = depth_create_handler;
  iface->type = depth_type;
  iface->handler_created = depth_handler_created;
  iface->get_source = depth_get_source;
  iface->get_channel = depth_get_channel;
}

VarnelOscProcess *
varnel_osc_process_depth_new (gint channel)
{
  return VARNEL_OSC_PROCESS (g_object_new (VARNEL_TYPE_OSC_PROCESS_DEPTH, "channel", channel, NULL));
}

// Returns the stored value without reading anything. It cannot show whether the last run
// succeeded, so check the result of execute for that.
gdouble
varnel_osc_process_depth_get_value (VarnelOscProcess *process)
{
  g_return_val_if_fail (VARNEL_IS_OSC_PROCESS_DEPTH (process), 0.0);
  return VARNEL_OSC_PROCESS_DEPTH (process)->depth;
}
