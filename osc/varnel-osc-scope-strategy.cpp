/* The scope strategies: acoustic (distances, depth marker), spectrum
 * (frequencies) and log (time, a marker per log record). */

#include "varnel-osc-scope-private.h"
#include "varnel-osc-enums.h"
#include "varnel-osc-process-log.h"

#include <nauvix-log-level.h>

#include <vector>

// Puts the x axis and the markers of a scope widget behind one interface, so that a caller need
// not know whether distances, frequencies or log times are plotted. Public functions check the
// object and dispatch through the interface table; three final GObject types fill that table and
// share a common block with scope, model and scope id. Records are looked up in the model by id at
// each call, so a strategy caches no limits or steps. Construction reads the id from the scope and
// may already add markers to it; later set_data changes the id, while update and ready bring
// markers in line with the model.
G_DEFINE_INTERFACE (VarnelOscScopeStrategy, varnel_osc_scope_strategy, G_TYPE_OBJECT)

static void
varnel_osc_scope_strategy_default_init (VarnelOscScopeStrategyInterface *)
{
}

#define STRATEGY_IFACE(s) VARNEL_OSC_SCOPE_STRATEGY_GET_IFACE (s)

// An unset slot leaves min and max as the caller had them, so a caller should initialise both. The
// implementations below accept NULL for either one.
void
varnel_osc_scope_strategy_get_xlimits (VarnelOscScopeStrategy *strategy, gdouble *min, gdouble *max,
                                       gdouble margin_ratio)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE_STRATEGY (strategy));
  if (STRATEGY_IFACE (strategy)->get_xlimits != NULL)
    STRATEGY_IFACE (strategy)->get_xlimits (strategy, min, max, margin_ratio);
}

void
varnel_osc_scope_strategy_set_data (VarnelOscScopeStrategy *strategy, gint scope_id)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE_STRATEGY (strategy));
  if (STRATEGY_IFACE (strategy)->set_data != NULL)
    STRATEGY_IFACE (strategy)->set_data (strategy, scope_id);
}

// Converts a and b in place from the unit "from" to the scope's own x unit. The log strategy
// leaves this slot unset, so there the values come back unchanged.
void
varnel_osc_scope_strategy_xmeasure_convert (VarnelOscScopeStrategy *strategy, gint from, gdouble *a, gdouble *b)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE_STRATEGY (strategy));
  if (STRATEGY_IFACE (strategy)->xmeasure_convert != NULL)
    STRATEGY_IFACE (strategy)->xmeasure_convert (strategy, from, a, b);
}

// 0 stands for an invalid object, an unset slot and a missing record as well as for a real shift
// of zero; the caller cannot tell them apart.
gdouble
varnel_osc_scope_strategy_channel_get_time_shift (VarnelOscScopeStrategy *strategy, gint channel_id)
{
  g_return_val_if_fail (VARNEL_IS_OSC_SCOPE_STRATEGY (strategy), 0);
  if (STRATEGY_IFACE (strategy)->channel_get_time_shift == NULL)
    return 0;
  return STRATEGY_IFACE (strategy)->channel_get_time_shift (strategy, channel_id);
}

// As with the shift, 0 means that no step is known. A caller that divides by the step has to test
// for it first.
gdouble
varnel_osc_scope_strategy_channel_get_time_step (VarnelOscScopeStrategy *strategy, gint channel_id)
{
  g_return_val_if_fail (VARNEL_IS_OSC_SCOPE_STRATEGY (strategy), 0);
  if (STRATEGY_IFACE (strategy)->channel_get_time_step == NULL)
    return 0;
  return STRATEGY_IFACE (strategy)->channel_get_time_step (strategy, channel_id);
}

void
varnel_osc_scope_strategy_update (VarnelOscScopeStrategy *strategy)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE_STRATEGY (strategy));
  if (STRATEGY_IFACE (strategy)->update != NULL)
    STRATEGY_IFACE (strategy)->update (strategy);
}

void
varnel_osc_scope_strategy_ready (VarnelOscScopeStrategy *strategy)
{
  g_return_if_fail (VARNEL_IS_OSC_SCOPE_STRATEGY (strategy));
  if (STRATEGY_IFACE (strategy)->ready != NULL)
    STRATEGY_IFACE (strategy)->ready (strategy);
}

/* -- what every strategy keeps -- */

namespace {

// GObject property ids start at 1, so PROP_0 only occupies the reserved zero.
enum { PROP_0, PROP_SCOPE, PROP_MODEL };

/* The first member after the GObject of every strategy.  The scope owns
 * its strategy, so the strategy does not hold the scope. */
struct Base
{
  // A borrowed pointer that may be NULL; code that touches markers tests it first or relies on a
  // marker id that was obtained through it.
  VarnelOscScope *scope;
  // A strong reference, taken when the property is set and dropped in dispose. It is NULL
  // afterwards, which makes info_of and channel_of return NULL.
  VarnelOscModel *model;
  gint32          scope_id;
};

// Finds the block by offset alone, so one set of property functions serves three unrelated
// instance structs. It holds only while Base directly follows the GObject parent: a field put
// between them would make each access here read the wrong memory.
Base *
base_of (GObject *object)
{
  return reinterpret_cast<Base *> (reinterpret_cast<char *> (object) + sizeof (GObject));
}

// The record is fetched anew at each call, so a changed scope_id takes effect at once. The result
// may be NULL and callers have to test it.
VarnelOscScopeInfo *
info_of (const Base *b)
{
  return b->model != NULL ? varnel_osc_model_scope_get_info (b->model, b->scope_id) : NULL;
}

void
base_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  Base *b = base_of (object);
  switch (id)
    {
    // The object is borrowed here but duplicated for the model below: a reference to the owning
    // scope would form a cycle that keeps both alive.
    case PROP_SCOPE: b->scope = static_cast<VarnelOscScope *> (g_value_get_object (value)); break;
    case PROP_MODEL: b->model = static_cast<VarnelOscModel *> (g_value_dup_object (value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    }
}

void
base_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  Base *b = base_of (object);
  switch (id)
    {
    case PROP_SCOPE: g_value_set_object (value, b->scope); break;
    case PROP_MODEL: g_value_set_object (value, b->model); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    }
}

// Runs after the construct-only properties are set, so the scope pointer is already in place.
// Without a scope the id becomes 0.
void
base_constructed (GObject *object)
{
  Base *b = base_of (object);
  // Has to be a gint initialised here, because g_object_get writes through its address and the
  // call is skipped when there is no scope.
  gint id = 0;
  if (b->scope != NULL)
    g_object_get (b->scope, "scope_id", &id, NULL);
  b->scope_id = id;
}

// GObject may run dispose more than once; g_clear_object also sets the pointer to NULL, so a
// second run does not release the model again.
void
base_dispose (GObject *object)
{
  g_clear_object (&base_of (object)->model);
}

// Called from the class_init of each strategy, since the three share no parent class below
// GObject. Constructed, dispose and finalize stay with the single types because each must chain up
// through its own parent_class.
void
base_class_init (GObjectClass *klass)
{
  // The accessors must be set before the properties are installed: GObject refuses a writable
  // property on a class without set_property, and a readable one without get_property.
  klass->set_property = base_set_property;
  klass->get_property = base_get_property;
  g_object_class_install_property (klass, PROP_SCOPE,
      g_param_spec_object ("scope", "Scope", "Scope", VARNEL_TYPE_OSC_SCOPE,
                           (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (klass, PROP_MODEL,
      g_param_spec_object ("model", "Model", "Model", VARNEL_TYPE_OSC_MODEL,
                           (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

VarnelOscChannelInfo *
channel_of (const Base *b, gint channel_id)
{
  return b->model != NULL ? varnel_osc_model_channel_get_info (b->model, channel_id) : NULL;
}

/* The x distance between samples at data rate fd in a distance unit; 0
 * without a rate (no step can be known). */
gdouble
distance_step (gint unit, gdouble fd, gdouble c)
{
  // Tested before the rate, because a step counted in points is 1 even when the rate is unknown.
  if (unit == VARNEL_DISTANCE_POINT)
    return 1;
  // Written as a negated comparison so that NaN is rejected along with zero and negative rates,
  // before the divisions below.
  if (!(fd > 0))
    return 0;
  switch (unit)
    {
    // Halved because the sound travels out and back. With c = 1500 m/s and fd = 1000 Hz, one
    // sample covers 1500 / 2000 = 0.75 m; in time units the same sample is 0.001 s, 1 ms or 1000
    // us.
    case VARNEL_DISTANCE_M: return c / (2 * fd);
    case VARNEL_DISTANCE_S: return 1 / fd;
    case VARNEL_DISTANCE_MS: return 1000 / fd;
    case VARNEL_DISTANCE_US: return 1000000 / fd;
    default: return 0;
    }
}

}  // namespace

/* -- acoustic -- */

struct _VarnelOscScopeAcoustic
{
  GObject  parent;
  Base     base;
  // A non-zero value also proves that base.scope was set, since acoustic_add_depth returns before
  // adding a marker otherwise. The update and ready functions rely on this and do not test the
  // scope again.
  guint32  depth_marker;   /* 0 for none */
  // Meaningful only while depth_marker is non-zero; its reset value 0 is not a mark for "no
  // channel" by itself.
  gint32   depth_channel;
};

static void varnel_osc_scope_acoustic_iface_init (VarnelOscScopeStrategyInterface *iface);

G_DEFINE_TYPE_WITH_CODE (VarnelOscScopeAcoustic, varnel_osc_scope_acoustic, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_SCOPE_STRATEGY,
                                                varnel_osc_scope_acoustic_iface_init))

namespace {

/* One fixed vertical marker per depth channel, named after it in its
 * colour; the last is the one moved. */
void
acoustic_add_depth (VarnelOscScopeAcoustic *self)
{
  VarnelOscScopeInfo *info = info_of (&self->base);
  // Both fields are cleared before the search, so a scope without a record or without a depth
  // channel leaves update and ready with nothing to do.
  self->depth_marker = 0;
  self->depth_channel = 0;
  if (info == NULL || self->base.scope == NULL)
    return;
  for (guint32 i = 0; i < info->channel_count; i++)
    {
      VarnelOscChannelInfo *c = channel_of (&self->base, info->channel_ids[i]);
      if (c == NULL || c->process.type != VARNEL_PROCESS_DEPTH)
        continue;
      self->depth_marker = gtk_tavlo_marker_add (GTK_TAVLO_MARKER (self->base.scope), c->name, c->color, TRUE, FALSE);
      self->depth_channel = c->id;
    }
}

// Works in points first and then converts both ends together. With max_count = 1000 and margin =
// 0.1 the range is -100 to 1000 points; only the left side gets a margin. Without a record both
// limits are 0.
void
acoustic_get_xlimits (VarnelOscScopeStrategy *strategy, gdouble *min, gdouble *max, gdouble margin)
{
  Base *b = base_of (G_OBJECT (strategy));
  VarnelOscScopeInfo *info = info_of (b);
  gdouble lo = 0, hi = 0;
  if (info != NULL)
    {
      lo = -(info->max_count * margin);
      hi = info->max_count;
      varnel_osc_model_distance_convert (b->model, VARNEL_DISTANCE_POINT, info->xmeasure, info->data_info.data_rate,
                                         info->sound_velocity, &lo, &hi);
    }
  if (min != NULL)
    *min = lo;
  if (max != NULL)
    *max = hi;
}

void
acoustic_set_data (VarnelOscScopeStrategy *strategy, gint scope_id)
{
  VarnelOscScopeAcoustic *self = VARNEL_OSC_SCOPE_ACOUSTIC (strategy);
  // The new id has to be stored before acoustic_add_depth, which looks up the scope record by it.
  // The removal comes before that call too, because the call overwrites depth_marker.
  self->base.scope_id = scope_id;
  if (self->depth_marker != 0 && self->base.scope != NULL)
    gtk_tavlo_marker_remove (GTK_TAVLO_MARKER (self->base.scope), self->depth_marker);
  acoustic_add_depth (self);
}

void
acoustic_xmeasure_convert (VarnelOscScopeStrategy *strategy, gint from, gdouble *a, gdouble *b)
{
  Base *base = base_of (G_OBJECT (strategy));
  VarnelOscScopeInfo *info = info_of (base);
  if (info != NULL)
    varnel_osc_model_distance_convert (base->model, from, info->xmeasure, info->data_info.data_rate,
                                       info->sound_velocity, a, b);
}

gdouble
acoustic_time_shift (VarnelOscScopeStrategy *strategy, gint channel_id)
{
  VarnelOscChannelInfo *c = channel_of (base_of (G_OBJECT (strategy)), channel_id);
  return c != NULL ? c->time_shift : 0;
}

// Uses the channel's own data rate with the unit and sound velocity of the scope, so channels
// sampled at different rates get different steps on one axis. At twice the rate, a step in metres
// is half as long.
gdouble
acoustic_time_step (VarnelOscScopeStrategy *strategy, gint channel_id)
{
  Base *b = base_of (G_OBJECT (strategy));
  VarnelOscScopeInfo *info = info_of (b);
  VarnelOscChannelInfo *c = channel_of (b, channel_id);
  if (info == NULL || c == NULL)
    return 0;
  return distance_step (info->xmeasure, c->data_info.data_rate, info->sound_velocity);
}

// Carries over only colour and visibility from the channel record; the position is left to
// acoustic_ready.
void
acoustic_update (VarnelOscScopeStrategy *strategy)
{
  VarnelOscScopeAcoustic *self = VARNEL_OSC_SCOPE_ACOUSTIC (strategy);
  VarnelOscChannelInfo *c = channel_of (&self->base, self->depth_channel);
  if (self->depth_marker == 0 || c == NULL)
    return;
  GtkTavloMarker *marker = GTK_TAVLO_MARKER (self->base.scope);
  gtk_tavlo_marker_set_color (marker, self->depth_marker, c->color);
  gtk_tavlo_marker_set_show (marker, self->depth_marker, c->show);
}

void
acoustic_ready (VarnelOscScopeStrategy *strategy)
{
  VarnelOscScopeAcoustic *self = VARNEL_OSC_SCOPE_ACOUSTIC (strategy);
  VarnelOscScopeInfo *info = info_of (&self->base);
  VarnelOscChannelInfo *c = channel_of (&self->base, self->depth_channel);
  if (self->depth_marker == 0 || c == NULL || info == NULL)
    return;
  // The depth is in metres. A copy is converted to the scope's x unit for the marker's place on
  // the axis, while the unconverted metres are passed along as the second value of the position.
  gdouble depth = varnel_osc_model_channel_get_depth (self->base.model, c->id);
  gdouble x = depth;
  varnel_osc_model_distance_convert (self->base.model, VARNEL_DISTANCE_M, info->xmeasure, info->data_info.data_rate,
                                     info->sound_velocity, &x, NULL);
  GtkTavloMarker *marker = GTK_TAVLO_MARKER (self->base.scope);
  gtk_tavlo_marker_set_pos (marker, self->depth_marker, x, depth);
  gtk_tavlo_marker_set_show (marker, self->depth_marker, c->show);
}

void
acoustic_constructed (GObject *object)
{
  // The order matters: base_constructed fills in scope_id, and acoustic_add_depth needs it to find
  // the channels.
  G_OBJECT_CLASS (varnel_osc_scope_acoustic_parent_class)->constructed (object);
  base_constructed (object);
  acoustic_add_depth (VARNEL_OSC_SCOPE_ACOUSTIC (object));
}

void
acoustic_dispose (GObject *object)
{
  base_dispose (object);
  G_OBJECT_CLASS (varnel_osc_scope_acoustic_parent_class)->dispose (object);
}

}  // namespace

static void
varnel_osc_scope_acoustic_iface_init (VarnelOscScopeStrategyInterface *iface)
{
  iface->get_xlimits = acoustic_get_xlimits;
  iface->set_data = acoustic_set_data;
  iface->xmeasure_convert = acoustic_xmeasure_convert;
  iface->channel_get_time_shift = acoustic_time_shift;
  iface->channel_get_time_step = acoustic_time_step;
  iface->update = acoustic_update;
  iface->ready = acoustic_ready;
}

static void
varnel_osc_scope_acoustic_class_init (VarnelOscScopeAcousticClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  base_class_init (object_class);
  object_class->constructed = acoustic_constructed;
  object_class->dispose = acoustic_dispose;
}

static void
varnel_osc_scope_acoustic_init (VarnelOscScopeAcoustic *)
{
}

// Returns a new reference that the caller owns. Both objects go in as construct-only properties,
// so they cannot be exchanged later; only the scope id can, through set_data.
VarnelOscScopeStrategy *
varnel_osc_scope_acoustic_new (VarnelOscScope *scope, VarnelOscModel *model)
{
  return VARNEL_OSC_SCOPE_STRATEGY (g_object_new (VARNEL_TYPE_OSC_SCOPE_ACOUSTIC, "scope", scope, "model", model, NULL));
}

/* -- spectrum -- */

struct _VarnelOscScopeSpectrum
{
  GObject parent;
  Base    base;
};

static void varnel_osc_scope_spectrum_iface_init (VarnelOscScopeStrategyInterface *iface);

G_DEFINE_TYPE_WITH_CODE (VarnelOscScopeSpectrum, varnel_osc_scope_spectrum, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_SCOPE_STRATEGY,
                                                varnel_osc_scope_spectrum_iface_init))

namespace {

// Collects what a frequency conversion needs from the scope record: the signal frequency, the data
// rate and the number of points. Callers must have checked info, which is dereferenced here
// without a test.
void
spectrum_convert (const Base *b, const VarnelOscScopeInfo *info, gint from, gdouble *x1, gdouble *x2)
{
  varnel_osc_model_frequency_convert (b->model, from, info->xmeasure, info->data_info.signal.frequency,
                                      info->data_info.data_rate, info->max_count, x1, x2);
}

/* The margin does not apply: the spectrum's ends are its ends. */
void
spectrum_get_xlimits (VarnelOscScopeStrategy *strategy, gdouble *min, gdouble *max, gdouble)
{
  Base *b = base_of (G_OBJECT (strategy));
  VarnelOscScopeInfo *info = info_of (b);
  gdouble lo = 0, hi = 0;
  if (info != NULL)
    {
      // The range starts as 0 to max_count points, and the conversion turns it into the scope's
      // unit in place.
      hi = info->max_count;
      spectrum_convert (b, info, VARNEL_FREQUENCY_POINT, &lo, &hi);
    }
  if (min != NULL)
    *min = lo;
  if (max != NULL)
    *max = hi;
}

// Storing the id is enough, since this strategy adds no markers and looks up its record at each
// call.
void
spectrum_set_data (VarnelOscScopeStrategy *strategy, gint scope_id)
{
  base_of (G_OBJECT (strategy))->scope_id = scope_id;
}

void
spectrum_xmeasure_convert (VarnelOscScopeStrategy *strategy, gint from, gdouble *a, gdouble *b)
{
  Base *base = base_of (G_OBJECT (strategy));
  VarnelOscScopeInfo *info = info_of (base);
  if (info != NULL)
    spectrum_convert (base, info, from, a, b);
}

gdouble
spectrum_time_shift (VarnelOscScopeStrategy *strategy, gint channel_id)
{
  Base *b = base_of (G_OBJECT (strategy));
  VarnelOscScopeInfo *info = info_of (b);
  VarnelOscChannelInfo *c = channel_of (b, channel_id);
  if (info == NULL || c == NULL)
    return 0;
  // The spectrum is centred on the signal frequency, so its first point lies half a data rate
  // below it. With a frequency of 1000 Hz, a rate of 400 Hz and no shift, the curve starts at 800
  // in Hz and at 0.8 in kHz.
  gdouble low = info->data_info.signal.frequency - c->data_info.data_rate / 2;
  switch (info->xmeasure)
    {
    case VARNEL_FREQUENCY_HZ: return low + c->time_shift;
    case VARNEL_FREQUENCY_KHZ: return low / 1000 + c->time_shift;
    // In points, and for a unit not handled above, the axis has no frequency offset, so only the
    // channel's own shift counts.
    default: return c->time_shift;
    }
}

// Derived from the scope record alone; the channel id is ignored.
gdouble
spectrum_time_step (VarnelOscScopeStrategy *strategy, gint)
{
  VarnelOscScopeInfo *info = info_of (base_of (G_OBJECT (strategy)));
  if (info == NULL)
    return 0;
  if (info->xmeasure == VARNEL_FREQUENCY_POINT)
    return 1;
  // Guards the division below. It follows the test for points, whose step is 1 even for an empty
  // scope.
  if (info->max_count == 0)
    return 0;
  // The data rate is spread over the points: 1000 Hz over 500 points gives 2 Hz, or 0.002 kHz, per
  // point.
  gdouble step = info->data_info.data_rate / info->max_count;
  switch (info->xmeasure)
    {
    case VARNEL_FREQUENCY_HZ: return step;
    case VARNEL_FREQUENCY_KHZ: return step / 1000;
    default: return 0;
    }
}

void
spectrum_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_scope_spectrum_parent_class)->constructed (object);
  base_constructed (object);
}

void
spectrum_dispose (GObject *object)
{
  base_dispose (object);
  G_OBJECT_CLASS (varnel_osc_scope_spectrum_parent_class)->dispose (object);
}

}  // namespace

static void
varnel_osc_scope_spectrum_iface_init (VarnelOscScopeStrategyInterface *iface)
{
  // The update and ready slots stay NULL, so the public functions of those names do nothing for a
  // spectrum.
  iface->get_xlimits = spectrum_get_xlimits;
  iface->set_data = spectrum_set_data;
  iface->xmeasure_convert = spectrum_xmeasure_convert;
  iface->channel_get_time_shift = spectrum_time_shift;
  iface->channel_get_time_step = spectrum_time_step;
}

static void
varnel_osc_scope_spectrum_class_init (VarnelOscScopeSpectrumClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  base_class_init (object_class);
  object_class->constructed = spectrum_constructed;
  object_class->dispose = spectrum_dispose;
}

static void
varnel_osc_scope_spectrum_init (VarnelOscScopeSpectrum *)
{
}

VarnelOscScopeStrategy *
varnel_osc_scope_spectrum_new (VarnelOscScope *scope, VarnelOscModel *model)
{
  return VARNEL_OSC_SCOPE_STRATEGY (g_object_new (VARNEL_TYPE_OSC_SCOPE_SPECTRUM, "scope", scope, "model", model, NULL));
}

/* -- log -- */

struct _VarnelOscScopeLog
{
  GObject               parent;
  Base                  base;
  guint32               time_marker;
  // Compared with the model's record count to detect a change, and used as the index from which
  // log_ready continues.
  guint32               shown;        /* log records with a marker */
  // Held by pointer because GObject allocates the instance as zeroed memory and runs no C++
  // constructors; init creates the vector and finalize deletes it.
  std::vector<guint32> *markers;      /* one per shown record */
  const gchar          *colors[6];    /* levels 1, 2, 4, 8, 16, 32 */
};

static void varnel_osc_scope_log_iface_init (VarnelOscScopeStrategyInterface *iface);

G_DEFINE_TYPE_WITH_CODE (VarnelOscScopeLog, varnel_osc_scope_log, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_SCOPE_STRATEGY, varnel_osc_scope_log_iface_init))

namespace {

const char log_time_name[] = "Time";
const char log_time_color[] = "red";

/* The log records of the scope's first channel; none without channels. */
VarnelOscLogRecord *const *
log_records (VarnelOscScopeLog *self, guint32 *count)
{
  VarnelOscScopeInfo *info = info_of (&self->base);
  *count = 0;
  if (info == NULL || info->channel_count == 0)
    return NULL;
  VarnelOscLogRecord *const *records = varnel_osc_model_channel_get_log (self->base.model, info->channel_ids[0], count);
  if (records == NULL)
    *count = 0;
  return records;
}

// Each level is a single bit whose position is the index into colors: level 8 is 1 << 3 and gives
// colors[3], "yellow". A value that is not one of the six bits gives NULL, which is handed on as
// the marker's colour.
const gchar *
log_level_color (VarnelOscScopeLog *self, const gchar *level)
{
  NauvixLogLevel type = nauvix_log_level_get_type_by_id (level);
  for (guint i = 0; i < G_N_ELEMENTS (self->colors); i++)
    if (type == (NauvixLogLevel) (1u << i))
      return self->colors[i];
  return NULL;
}

// Adds markers for the half-open range from..to and then records "to" as the shown count. With
// from equal to "to" no marker is added, but shown is still set.
void
log_add_markers (VarnelOscScopeLog *self, VarnelOscLogRecord *const *records, guint32 from, guint32 to)
{
  GtkTavloMarker *marker = GTK_TAVLO_MARKER (self->base.scope);
  for (guint32 i = from; i < to; i++)
    {
      guint32 id = gtk_tavlo_marker_add (marker, NULL, log_level_color (self, records[i]->level), TRUE, FALSE);
      gtk_tavlo_marker_set_pos (marker, id, records[i]->time, records[i]->time);
      gtk_tavlo_marker_set_show (marker, id, TRUE);
      self->markers->push_back (id);
    }
  self->shown = to;
}

void
log_move_time (VarnelOscScopeLog *self)
{
  gdouble t = varnel_osc_model_cur_time_get (self->base.model);
  gtk_tavlo_marker_set_pos (GTK_TAVLO_MARKER (self->base.scope), self->time_marker, t, t);
}

// Resets the x view to the whole time span from 0 to the model's maximum, with y from 0 to 1.
void
log_view_track (VarnelOscScopeLog *self)
{
  gtk_tavlo_area_set_view (GTK_TAVLO_AREA (self->base.scope), 0, varnel_osc_model_max_time_get (self->base.model), 0, 1);
}

// Time needs no unit conversion and no scope record, only the model's maximum. A length of 200
// with margin 0.1 gives -20 to 200.
void
log_get_xlimits (VarnelOscScopeStrategy *strategy, gdouble *min, gdouble *max, gdouble margin)
{
  Base *b = base_of (G_OBJECT (strategy));
  gdouble length = b->model != NULL ? varnel_osc_model_max_time_get (b->model) : 0;
  if (min != NULL)
    *min = -(length * margin);
  if (max != NULL)
    *max = length;
}

void
log_set_data (VarnelOscScopeStrategy *strategy, gint scope_id)
{
  base_of (G_OBJECT (strategy))->scope_id = scope_id;
}

// Moves the time marker at each call, but rebuilds the record markers only when the count is
// non-zero and differs from shown. The rebuild starts at record 0 and ends by showing the whole
// time span.
void
log_update (VarnelOscScopeStrategy *strategy)
{
  VarnelOscScopeLog *self = VARNEL_OSC_SCOPE_LOG (strategy);
  if (self->base.scope == NULL)
    return;
  log_move_time (self);
  guint32 count = 0;
  VarnelOscLogRecord *const *records = log_records (self, &count);
  if (count == 0 || count == self->shown)
    return;
  for (guint32 id : *self->markers)
    gtk_tavlo_marker_remove (GTK_TAVLO_MARKER (self->base.scope), id);
  // The ids are dropped as soon as their markers are removed, because log_add_markers appends the
  // new ones to the same vector.
  self->markers->clear ();
  log_add_markers (self, records, 0, count);
  log_view_track (self);
}

// Appends where log_update rebuilds: with 3 records shown and 5 present, only records 3 and 4 get
// new markers.
void
log_ready (VarnelOscScopeStrategy *strategy)
{
  VarnelOscScopeLog *self = VARNEL_OSC_SCOPE_LOG (strategy);
  if (self->base.scope == NULL)
    return;
  log_move_time (self);
  guint32 count = 0;
  VarnelOscLogRecord *const *records = log_records (self, &count);
  if (count != 0 && count != self->shown)
    log_add_markers (self, records, MIN (self->shown, count), count);
  // The view follows the log only while the current time stands at the maximum; at an earlier time
  // the user's view is left alone.
  if (varnel_osc_model_cur_time_get (self->base.model) == varnel_osc_model_max_time_get (self->base.model))
    log_view_track (self);
}

void
log_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_scope_log_parent_class)->constructed (object);
  base_constructed (object);
  VarnelOscScopeLog *self = VARNEL_OSC_SCOPE_LOG (object);
  // Without a scope no time marker exists. The update and ready functions return on the same test
  // before they would use its id.
  if (self->base.scope == NULL)
    return;
  GtkTavloMarker *marker = GTK_TAVLO_MARKER (self->base.scope);
  self->time_marker = gtk_tavlo_marker_add (marker, log_time_name, log_time_color, TRUE, FALSE);
  gtk_tavlo_marker_set_show (marker, self->time_marker, TRUE);
}

void
log_dispose (GObject *object)
{
  base_dispose (object);
  G_OBJECT_CLASS (varnel_osc_scope_log_parent_class)->dispose (object);
}

// The vector is freed here and not in dispose, which may run repeatedly and after which methods
// can still be called; finalize runs once.
void
log_finalize (GObject *object)
{
  delete VARNEL_OSC_SCOPE_LOG (object)->markers;
  G_OBJECT_CLASS (varnel_osc_scope_log_parent_class)->finalize (object);
}

}  // namespace

static void
varnel_osc_scope_log_iface_init (VarnelOscScopeStrategyInterface *iface)
{
  // Unit conversion, time shift and time step stay unset: the public functions then leave values
  // unchanged or return 0.
  iface->get_xlimits = log_get_xlimits;
  iface->set_data = log_set_data;
  iface->update = log_update;
  iface->ready = log_ready;
}

static void
varnel_osc_scope_log_class_init (VarnelOscScopeLogClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  base_class_init (object_class);
  object_class->constructed = log_constructed;
  object_class->dispose = log_dispose;
  object_class->finalize = log_finalize;
}

static void
varnel_osc_scope_log_init (VarnelOscScopeLog *self)
{
  // The order follows the level bits from 1 to 32, as log_level_color expects. The instance only
  // borrows these static strings, so nothing frees them.
  static const gchar *const colors[] = { "cyan", "limegreen", "forestgreen", "yellow", "indianred", "firebrick" };
  for (guint i = 0; i < G_N_ELEMENTS (colors); i++)
    self->colors[i] = colors[i];
  // Init runs before constructed and before any method call, so later code can use the vector
  // without a NULL test.
  self->markers = new std::vector<guint32> ();
}

VarnelOscScopeStrategy *
varnel_osc_scope_log_new (VarnelOscScope *scope, VarnelOscModel *model)
{
  return VARNEL_OSC_SCOPE_STRATEGY (g_object_new (VARNEL_TYPE_OSC_SCOPE_LOG, "scope", scope, "model", model, NULL));
}
