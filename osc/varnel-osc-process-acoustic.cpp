/*
 * Reads one channel of acoustic records and turns the record at a given time into float samples,
 * in the unit chosen by the last edit. The order of calls matters: creating the handler opens the
 * reader, executing fills the buffers from it, and the getters then hand out what the last
 * execution left. An edit marks the handler as not created, so execution fails until the handler
 * is created again. Complex and signal types keep their samples three times: interleaved in one
 * buffer, and as separate real and imaginary buffers.
 */
#include "varnel-osc-process-acoustic.h"
#include "varnel-osc-process-private.h"

#include <nauvix-acoustic-data.h>
#include <nauvix-source.h>

#include <cmath>
#include <vector>

// The type is fixed at construction, while the source, channel, noise, convolve and unit fields
// can be replaced by an edit. GObject allocates this struct as zero-filled memory and runs no C++
// constructors on it, which is why the vector is held by pointer.
struct _VarnelOscProcessAcoustic
{
  // Must stay the first member: GObject casts between the instance and its parent by address.
  GObject parent_instance;

  /* Used by one thread at a time (the processor's steps). */
  VarnelProcessType    type;
  gint                 source;
  gint                 channel;
  gboolean             noise;
  gboolean             convolve;
  // Has no property, so it is 0 until the first edit.
  gint                 unit;
  // Voltage scale taken from the reader when the handler is created, then passed to each unit
  // conversion.
  gdouble              scale;
  // TRUE only after handler creation passed its last check; execution relies on it.
  gboolean             handler_created;
  // Samples of the last successful execution. For complex data this counts pairs: 3 samples are 6
  // floats but give 3 here.
  guint32              n_values;
  NauvixAcousticData  *reader;
  NauvixBuffer        *result;
  NauvixBuffer        *re, *im;       /* complex and signal only */
  std::vector<gfloat> *parts;         /* scratch of the parts */
};

enum
{
  // GObject reserves property id 0, so real ids start at 1.
  PROP_0,
  PROP_TYPE,
  PROP_SOURCE,
  PROP_CHANNEL,
  PROP_NOISE,
  PROP_CONVOLVE,
};

static void varnel_osc_process_acoustic_interface_init (VarnelOscProcessInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (VarnelOscProcessAcoustic, varnel_osc_process_acoustic, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_PROCESS,
                                                      varnel_osc_process_acoustic_interface_init))

static gboolean
has_parts (VarnelOscProcessAcoustic *self)
{
  // The type cannot change after construction, so this answer always agrees with whether the re
  // and im buffers were made.
  return self->type == VARNEL_PROCESS_COMPLEX || self->type == VARNEL_PROCESS_SIGNAL;
}

static void
varnel_osc_process_acoustic_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  VarnelOscProcessAcoustic *self = VARNEL_OSC_PROCESS_ACOUSTIC (object);
  switch (id)
    {
    case PROP_TYPE:
      self->type = (VarnelProcessType) g_value_get_int (value);
      break;
    case PROP_SOURCE:
      self->source = g_value_get_int (value);
      break;
    case PROP_CHANNEL:
      self->channel = g_value_get_int (value);
      break;
    case PROP_NOISE:
      self->noise = g_value_get_boolean (value);
      break;
    case PROP_CONVOLVE:
      self->convolve = g_value_get_boolean (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    }
}

// The buffers are made here and not in the instance init because the construct-only type is set
// between the two; in init it would still read 0.
static void
varnel_osc_process_acoustic_constructed (GObject *object)
{
  VarnelOscProcessAcoustic *self = VARNEL_OSC_PROCESS_ACOUSTIC (object);
  G_OBJECT_CLASS (varnel_osc_process_acoustic_parent_class)->constructed (object);
  self->result = nauvix_buffer_new ();
  if (has_parts (self))
    {
      self->re = nauvix_buffer_new ();
      self->im = nauvix_buffer_new ();
    }
}

// The clear calls skip NULL members, so this also works for types without parts and for an object
// whose reader was never opened.
static void
varnel_osc_process_acoustic_finalize (GObject *object)
{
  VarnelOscProcessAcoustic *self = VARNEL_OSC_PROCESS_ACOUSTIC (object);
  g_clear_object (&self->reader);
  g_clear_object (&self->result);
  g_clear_object (&self->re);
  g_clear_object (&self->im);
  delete self->parts;
  G_OBJECT_CLASS (varnel_osc_process_acoustic_parent_class)->finalize (object);
}

static void
varnel_osc_process_acoustic_class_init (VarnelOscProcessAcousticClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = varnel_osc_process_acoustic_set_property;
  object_class->constructed = varnel_osc_process_acoustic_constructed;
  object_class->finalize = varnel_osc_process_acoustic_finalize;

  // Construct only and write only: later changes go through edit, and reading goes through the
  // interface getters.
  const GParamFlags flags = (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (object_class, PROP_TYPE,
                                   g_param_spec_int ("type", "Process type", "Process type", 0, 9, 0, flags));
  g_object_class_install_property (object_class, PROP_SOURCE,
                                   g_param_spec_int ("source", "Source", "Source", 0, 31, 0, flags));
  g_object_class_install_property (object_class, PROP_CHANNEL,
                                   g_param_spec_int ("channel", "Channel index", "Channel index", 1, G_MAXINT, 1,
                                                     flags));
  g_object_class_install_property (object_class, PROP_NOISE,
                                   g_param_spec_boolean ("noise", "Noise data", "Noise data", FALSE, flags));
  g_object_class_install_property (object_class, PROP_CONVOLVE,
                                   g_param_spec_boolean ("convolve", "Convolution process", "Convolution process",
                                                         FALSE, flags));
}

static void
varnel_osc_process_acoustic_init (VarnelOscProcessAcoustic *self)
{
  // Matches the property's default and minimum, since channels count from 1.
  self->channel = 1;
  self->parts = new std::vector<gfloat> ();
}

/* -- the process interface -- */

static void
acoustic_edit (VarnelOscProcess *process, const VarnelProcess *record)
{
  VarnelOscProcessAcoustic *self = VARNEL_OSC_PROCESS_ACOUSTIC (process);
  if (record == NULL)
    return;
  // These values reach the reader only when the handler is next created; the old reader stays open
  // until then. The process type of the record is not looked at.
  self->source = record->acoustic.source;
  self->channel = record->acoustic.channel;
  self->noise = record->acoustic.noise;
  self->convolve = record->acoustic.convolve;
  self->unit = record->unit;
  // Stops execution from pairing the new settings with the old reader.
  self->handler_created = FALSE;
}

static gboolean
acoustic_create_handler (VarnelOscProcess *process, NauvixCache *cache, NauvixDB *db, const gchar *project,
                         const gchar *track)
{
  VarnelOscProcessAcoustic *self = VARNEL_OSC_PROCESS_ACOUSTIC (process);
  // Drops the old reader first, so a failure below leaves no handler instead of a stale one.
  g_clear_object (&self->reader);
  self->handler_created = FALSE;
  // An edit stores the channel without the property's range check, so it is tested here before the
  // cast to unsigned. A missing argument leaves the reader NULL and takes the failure path below.
  if (db != NULL && project != NULL && track != NULL && self->channel > 0)
    self->reader = nauvix_acoustic_data_new (db, cache, project, track, (NauvixSourceType) self->source,
                                             (guint) self->channel, self->noise);
  if (self->reader == NULL)
    {
      const gchar *source = nauvix_source_get_id_by_type ((NauvixSourceType) self->source);
      g_warning ("VarnelOscProcessAcoustic: failed to create acoustic data (type = \"%s\", source = \"%s\", "
                 "channel = %d)",
                 varnel_process_get_name_by_type (self->type), source != NULL ? source : "", self->channel);
      return FALSE;
    }
  if (self->type == VARNEL_PROCESS_AMPLITUDE || self->type == VARNEL_PROCESS_COMPLEX)
    nauvix_acoustic_data_set_convolve (self->reader, self->convolve, 1.0);

  NauvixDiscretizationType d = nauvix_acoustic_data_get_discretization (self->reader);
  /* A channel just made, without its description or a record, tells no
   * kind of samples yet: try again later. */
  if (d == NAUVIX_DISCRETIZATION_INVALID)
    {
      g_clear_object (&self->reader);
      return FALSE;
    }
  // Real samples cannot be taken from complex or amplitude records. The reader is dropped so that
  // the failed attempt leaves nothing half open.
  if (self->type == VARNEL_PROCESS_REAL && (d == NAUVIX_DISCRETIZATION_COMPLEX || d == NAUVIX_DISCRETIZATION_AMPLITUDE))
    {
      g_warning ("VarnelOscProcessor: invalid discretization type for real data");
      g_clear_object (&self->reader);
      return FALSE;
    }
  // Amplitude records carry no phase, so no complex samples can come from them.
  if (self->type == VARNEL_PROCESS_COMPLEX && d == NAUVIX_DISCRETIZATION_AMPLITUDE)
    {
      g_warning ("VarnelOscProcessComplex: invalid discretization type for complex data");
      g_clear_object (&self->reader);
      return FALSE;
    }
  self->scale = nauvix_acoustic_data_get_info (self->reader)->adc.voltage_scale;
  // Set last, once the reader is accepted and the scale is known.
  self->handler_created = TRUE;
  return TRUE;
}

static gboolean
acoustic_execute (VarnelOscProcess *process, gint64 time)
{
  VarnelOscProcessAcoustic *self = VARNEL_OSC_PROCESS_ACOUSTIC (process);
  if (!self->handler_created || self->reader == NULL)
    return FALSE;

  guint32 index = 0, first = 0, last = 0;
  NauvixDBFindStatus found = nauvix_acoustic_data_find_data (self->reader, time, &index, NULL, NULL, NULL);
  if (found == NAUVIX_DB_FIND_EMPTY)
    {
      g_warning ("VarnelOscProcessAcoustic: data not found, time = %" G_GINT64_FORMAT, time);
      return FALSE;
    }
  // A time without a matching record falls back to an end of the stored range. With records 5 to
  // 90, a "before" result shows record 5 and any other result shows record 90.
  if (found != NAUVIX_DB_FIND_OK)
    {
      if (!nauvix_acoustic_data_get_range (self->reader, &first, &last))
        return FALSE;
      index = found == NAUVIX_DB_FIND_BEFORE ? first : last;
    }

  guint32 n = 0;
  if (!has_parts (self))
    {
      const gfloat *v = NULL;
      // A type not listed here leaves the pointer NULL and execution fails. On failure the
      // previous result and sample count stay as they were.
      if (self->type == VARNEL_PROCESS_REAL)
        v = nauvix_acoustic_data_get_real (self->reader, index, &n, NULL);
      else if (self->type == VARNEL_PROCESS_AMPLITUDE)
        v = nauvix_acoustic_data_get_amplitude (self->reader, NULL, index, &n, NULL);
      else if (self->type == VARNEL_PROCESS_TVG)
        v = nauvix_acoustic_data_get_tvg (self->reader, index, &n, NULL);
      if (v == NULL)
        return FALSE;
      nauvix_buffer_set_float (self->result, v, n);
      gfloat *out = nauvix_buffer_get_float (self->result, NULL);
      if (out == NULL)
        n = 0;
      // Gain factors become decibels: 1 gives 0, 10 gives 20, 100 gives 40. The chosen unit and
      // voltage scale are not applied to them.
      if (self->type == VARNEL_PROCESS_TVG)
        for (guint32 i = 0; i < n; i++)
          out[i] = 20.0f * log10f (out[i]);
      else
        {
          // Negative amplitudes are raised to 0 before the unit conversion, so -0.5 enters it as
          // 0.
          if (self->type == VARNEL_PROCESS_AMPLITUDE)
            for (guint32 i = 0; i < n; i++)
              out[i] = out[i] < 0 ? 0.0f : out[i];
          varnel_osc_convert_values (self->unit, self->scale, out, n);
        }
      self->n_values = n;
      return TRUE;
    }

  const NauvixComplexFloat *z = self->type == VARNEL_PROCESS_COMPLEX
                                  ? nauvix_acoustic_data_get_complex (self->reader, NULL, index, &n, NULL)
                                  : nauvix_acoustic_data_get_signal (self->reader, index, &n, NULL);
  if (z == NULL)
    return FALSE;
  // The main buffer keeps the interleaved pairs, so for these types the general data getter
  // returns complex values, not plain floats.
  nauvix_buffer_set_complex_float (self->result, z, n);
  NauvixComplexFloat *out = nauvix_buffer_get_complex_float (self->result, NULL);
  if (out == NULL)
    n = 0;
  /* Each part converts on its own, as the interleaved floats they are. */
  varnel_osc_convert_values (self->unit, self->scale, reinterpret_cast<gfloat *> (out), 2 * (size_t) n);
  std::vector<gfloat> &parts = *self->parts;
  // The scratch holds all real parts, then all imaginary parts: with n = 3, indexes 0 to 2 are re
  // and 3 to 5 are im. The vector is a member so its memory is reused between executions.
  parts.resize (2 * (size_t) n);
  for (guint32 i = 0; i < n; i++)
    {
      parts[i] = out[i].re;
      parts[n + i] = out[i].im;
    }
  // The parts are split after the conversion, so they are already in the chosen unit.
  nauvix_buffer_set_float (self->re, parts.data (), n);
  nauvix_buffer_set_float (self->im, parts.data () + n, n);
  self->n_values = n;
  return TRUE;
}

static VarnelProcessType
acoustic_type (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_ACOUSTIC (process)->type;
}

static NauvixBuffer *
acoustic_get_data (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_ACOUSTIC (process)->result;
}

static gboolean
acoustic_handler_created (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_ACOUSTIC (process)->handler_created;
}

static gint
acoustic_get_source (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_ACOUSTIC (process)->source;
}

static gint
acoustic_get_channel (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_ACOUSTIC (process)->channel;
}

static gboolean
acoustic_get_noise (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_ACOUSTIC (process)->noise;
}

static NauvixAcousticDataInfo
acoustic_get_data_info (VarnelOscProcess *process)
{
  VarnelOscProcessAcoustic *self = VARNEL_OSC_PROCESS_ACOUSTIC (process);
  // Without a reader the caller gets an all-zero record. After an edit it still describes the old
  // reader until the handler is created again.
  NauvixAcousticDataInfo info = {};
  if (self->reader != NULL)
    info = *nauvix_acoustic_data_get_info (self->reader);
  return info;
}

static guint32
acoustic_get_n_values (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_ACOUSTIC (process)->n_values;
}

static gboolean
acoustic_is_complex (VarnelOscProcess *process)
{
  return has_parts (VARNEL_OSC_PROCESS_ACOUSTIC (process));
}

static void
varnel_osc_process_acoustic_interface_init (VarnelOscProcessInterface *iface)
{
  iface->edit = acoustic_edit;
  iface->execute = acoustic_execute;
  iface->create_handler = acoustic_create_handler;
  iface->type = acoustic_type;
  iface->get_data = acoustic_get_data;
  iface->handler_created = acoustic_handler_created;
  iface->get_source = acoustic_get_source;
  iface->get_channel = acoustic_get_channel;
  iface->get_noise = acoustic_get_noise;
  iface->get_data_info = acoustic_get_data_info;
  iface->get_n_values = acoustic_get_n_values;
  iface->is_complex = acoustic_is_complex;
}

/* -- public functions -- */

VarnelOscProcess *
varnel_osc_process_acoustic_new (VarnelProcessType type,
                                 gint              source,
                                 gint              channel,
                                 gboolean          noise,
                                 gboolean          convolve)
{
  // The arguments are variadic, so the enum is cast to the gint that the property reads. The
  // caller owns the returned reference.
  return VARNEL_OSC_PROCESS (g_object_new (VARNEL_TYPE_OSC_PROCESS_ACOUSTIC, "type", (gint) type, "source", source,
                                           "channel", channel, "noise", noise, "convolve", convolve, NULL));
}

const gfloat *
varnel_osc_process_acoustic_get_part_data (VarnelOscProcess *process,
                                           gboolean          re,
                                           guint32          *count)
{
  g_return_val_if_fail (VARNEL_IS_OSC_PROCESS_ACOUSTIC (process), NULL);
  VarnelOscProcessAcoustic *self = VARNEL_OSC_PROCESS_ACOUSTIC (process);
  // Types without parts return NULL here and leave the count untouched. Otherwise the samples
  // belong to the process's buffer, which the next execution refills.
  if (!has_parts (self))
    return NULL;
  return nauvix_buffer_get_float (re ? self->re : self->im, count);
}
