/*
 * Computes a spectrum from the sample buffer of another process. Execute cuts the requested range
 * out of the source's current values, runs the transform, stores one float per transform point in
 * the result buffer and converts these to the chosen y unit in place. It does not run the source,
 * so the source has to be executed first in the same step. The range, the unit and the heterodyne
 * arrive by separate calls and are kept until the next execute.
 */
#include "varnel-osc-process-spectrum.h"
#include "varnel-osc-process-private.h"

#include <nauvix-fft.h>

#include <cmath>
#include <vector>

struct _VarnelOscProcessSpectrum
{
  GObject parent_instance;

  /* Used by one thread at a time (the processor's steps). */
  VarnelOscProcess       *source;
  // No reference is held, so finalize does not release it. It has to be taken again whenever the
  // source is replaced.
  NauvixBuffer           *source_data;   /* lent by the source */
  gint64                  from, to;
  NauvixBuffer           *result;
  NauvixFFT              *fft;
  guint32                 size;          /* transform size: number of values */
  gint                    unit;
  // Stays zero-filled after construction; a signal frequency of 0 makes execute fetch it from the
  // source.
  NauvixAcousticDataInfo  info;          /* the source's */
  gboolean                change;
  gdouble                 heterodyne;
  // A pointer, because GObject allocates the instance as raw memory and runs no C++ constructors.
  // Keeping the vector between executes lets resize reuse its capacity.
  std::vector<gfloat>    *magnitudes;   /* scratch */
};

enum
{
  PROP_0,
  PROP_SOURCE,
};

static void varnel_osc_process_spectrum_interface_init (VarnelOscProcessInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (VarnelOscProcessSpectrum, varnel_osc_process_spectrum, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_PROCESS,
                                                      varnel_osc_process_spectrum_interface_init))

static void
set_transposition (VarnelOscProcessSpectrum *self)
{
  // Uses the cached info, so it has to run again after info or the heterodyne changes. With a data
  // heterodyne of 100000 and an override of 95000, change set passes 95000 and change clear passes
  // 100000.
  nauvix_fft_set_transposition (self->fft, 1, self->info.signal.frequency,
                                self->change ? self->heterodyne : self->info.signal.heterodyne, self->info.data_rate);
}

// Refreshes the cached buffer and info but leaves the transform's transposition alone. A later
// set_transposition has to pass the new info on.
static void
take_source (VarnelOscProcessSpectrum *self)
{
  self->source_data = self->source != NULL ? varnel_osc_process_get_data (self->source) : NULL;
  self->info = self->source != NULL ? varnel_osc_process_get_data_info (self->source) : NauvixAcousticDataInfo ();
}

static void
varnel_osc_process_spectrum_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  VarnelOscProcessSpectrum *self = VARNEL_OSC_PROCESS_SPECTRUM (object);
  if (id == PROP_SOURCE)
    {
      g_clear_object (&self->source);
      self->source = VARNEL_OSC_PROCESS (g_value_dup_object (value));
    }
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
}

static void
varnel_osc_process_spectrum_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_process_spectrum_parent_class)->constructed (object);
  VarnelOscProcessSpectrum *self = VARNEL_OSC_PROCESS_SPECTRUM (object);
  // Construct properties are already set at this point, so the source is known. Its info is left
  // for the first execute.
  self->source_data = self->source != NULL ? varnel_osc_process_get_data (self->source) : NULL;
}

static void
varnel_osc_process_spectrum_finalize (GObject *object)
{
  VarnelOscProcessSpectrum *self = VARNEL_OSC_PROCESS_SPECTRUM (object);
  g_clear_object (&self->source);
  g_object_unref (self->result);
  g_object_unref (self->fft);
  delete self->magnitudes;
  G_OBJECT_CLASS (varnel_osc_process_spectrum_parent_class)->finalize (object);
}

static void
varnel_osc_process_spectrum_class_init (VarnelOscProcessSpectrumClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = varnel_osc_process_spectrum_set_property;
  object_class->constructed = varnel_osc_process_spectrum_constructed;
  object_class->finalize = varnel_osc_process_spectrum_finalize;
  // The name is not flagged static because it contains an underscore: GLib stores a canonical copy
  // with a dash, and a static name would have to be canonical already.
  g_object_class_install_property (
    object_class, PROP_SOURCE,
    g_param_spec_object ("source_process", "Source process", "Source process", VARNEL_TYPE_OSC_PROCESS,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB)));
}

static void
varnel_osc_process_spectrum_init (VarnelOscProcessSpectrum *self)
{
  self->result = nauvix_buffer_new ();
  self->fft = nauvix_fft_new ();
  self->magnitudes = new std::vector<gfloat> ();
}

static void
spectrum_edit (VarnelOscProcess *process, const VarnelProcess *record)
{
  // Takes the unit alone. The source and heterodyne of the same record are applied by the
  // processor through the setters below.
  if (record != NULL)
    VARNEL_OSC_PROCESS_SPECTRUM (process)->unit = record->unit;
}

// Every FALSE return comes before size or result is written, so the previous spectrum survives a
// failure.
static gboolean
spectrum_execute (VarnelOscProcess *process, gint64)
{
  VarnelOscProcessSpectrum *self = VARNEL_OSC_PROCESS_SPECTRUM (process);
  if (self->source_data == NULL)
    return FALSE;
  gint64 n = varnel_osc_process_get_n_values (self->source);
  gint64 from = CLAMP (self->from, 0, n);
  // An end of 0, below 0 or past the last value means the end of the data. With 1000 values, 200
  // to 0 covers samples 200 to 999, a length of 800, while 500 to 300 gives -200 and is refused
  // below.
  gint64 to = self->to > 0 && self->to <= n ? self->to : n;
  gint64 length = to - from;
  if (length < 0)
    return FALSE;
  // Covers the first execute after construction, and a source that had no signal description yet
  // when it was last asked. It repeats on each execute while the frequency stays 0.
  if (self->info.signal.frequency == 0)
    {
      self->info = varnel_osc_process_get_data_info (self->source);
      set_transposition (self);
    }

  const gfloat *values = NULL;
  switch (varnel_osc_process_type (self->source))
    {
    case VARNEL_PROCESS_COMPLEX:
    case VARNEL_PROCESS_SIGNAL:
      {
        const NauvixComplexFloat *z = nauvix_buffer_get_complex_float (self->source_data, NULL);
        if (z == NULL || nauvix_fft_get_transform_size ((guint32) length) == 0)
          return FALSE;
        const NauvixComplexFloat *x = nauvix_fft_transform_const_complex (self->fft, 0, z + from, (guint32) length);
        if (x == NULL)
          return FALSE;
        // The number of values follows the transform size, not the number of samples in the range.
        self->size = nauvix_fft_get_transform_size ((guint32) length);
        std::vector<gfloat> &magnitudes = *self->magnitudes;
        magnitudes.resize (self->size);
        // The magnitude of each complex point: re 3 and im 4 give 5.
        for (guint32 i = 0; i < self->size; i++)
          magnitudes[i] = sqrtf (x[i].re * x[i].re + x[i].im * x[i].im);
        nauvix_buffer_set_float (self->result, magnitudes.data (), self->size);
        values = nauvix_buffer_get_float (self->result, NULL);
        break;
      }
    case VARNEL_PROCESS_REAL:
      {
        const gfloat *v = nauvix_buffer_get_float (self->source_data, NULL);
        if (v == NULL || nauvix_fft_get_transform_size ((guint32) length) == 0)
          return FALSE;
        const gfloat *x = nauvix_fft_transform_const_real (self->fft, 0, v + from, (guint32) length);
        if (x == NULL)
          return FALSE;
        self->size = nauvix_fft_get_transform_size ((guint32) length);
        // The real transform already yields floats, so they are stored without a magnitude step.
        nauvix_buffer_set_float (self->result, x, self->size);
        values = nauvix_buffer_get_float (self->result, NULL);
        break;
      }
    default:
      // Other source types give an empty spectrum but still TRUE, so the caller treats it as a new
      // result and replaces the older one.
      self->size = 0;
      nauvix_buffer_set_float (self->result, NULL, 0);
      return TRUE;
    }

  // Works through the pointer the result buffer returned, so the values get_data lends are the
  // converted ones. In unit 3, a voltage scale of 0.5 and a magnitude of 20 give 20 log10 (10) =
  // 20.
  if (values != NULL)
    varnel_osc_convert_values (self->unit, self->info.adc.voltage_scale, const_cast<gfloat *> (values), self->size);
  return TRUE;
}

static VarnelProcessType
spectrum_type (VarnelOscProcess *)
{
  return VARNEL_PROCESS_SPECTRUM;
}

static NauvixBuffer *
spectrum_get_data (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_SPECTRUM (process)->result;
}

static gboolean
spectrum_handler_created (VarnelOscProcess *)
{
  // There is no reader to open and the create_handler slot stays NULL. Answering FALSE would make
  // the processor try to create a handler at each execute.
  return TRUE;
}

static NauvixAcousticDataInfo
spectrum_get_data_info (VarnelOscProcess *process)
{
  VarnelOscProcessSpectrum *self = VARNEL_OSC_PROCESS_SPECTRUM (process);
  // Asks the source directly, not the cached info, which may date from an earlier set_source.
  return self->source != NULL ? varnel_osc_process_get_data_info (self->source) : NauvixAcousticDataInfo ();
}

static guint32
spectrum_get_n_values (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_SPECTRUM (process)->size;
}

static gboolean
spectrum_is_complex (VarnelOscProcess *)
{
  return FALSE;
}

static void
varnel_osc_process_spectrum_interface_init (VarnelOscProcessInterface *iface)
{
  iface->edit = spectrum_edit;
  iface->execute = spectrum_execute;
  iface->type = spectrum_type;
  iface->get_data = spectrum_get_data;
  iface->handler_created = spectrum_handler_created;
  iface->get_data_info = spectrum_get_data_info;
  iface->get_n_values = spectrum_get_n_values;
  iface->is_complex = spectrum_is_complex;
}

VarnelOscProcess *
varnel_osc_process_spectrum_new (VarnelOscProcess *source)
{
  return VARNEL_OSC_PROCESS (g_object_new (VARNEL_TYPE_OSC_PROCESS_SPECTRUM, "source_process", source, NULL));
}

VarnelOscProcess *
varnel_osc_process_spectrum_get_source (VarnelOscProcess *process)
{
  g_return_val_if_fail (VARNEL_IS_OSC_PROCESS_SPECTRUM (process), NULL);
  return VARNEL_OSC_PROCESS_SPECTRUM (process)->source;
}

void
varnel_osc_process_spectrum_set_source (VarnelOscProcess *process,
                                        VarnelOscProcess *source)
{
  g_return_if_fail (VARNEL_IS_OSC_PROCESS_SPECTRUM (process));
  VarnelOscProcessSpectrum *self = VARNEL_OSC_PROCESS_SPECTRUM (process);
  // NULL keeps the present source and still takes its buffer and info again. Call
  // varnel_osc_process_spectrum_set_heterodyne afterwards, since that passes the new info to the
  // transform.
  if (source != NULL)
    g_set_object (&self->source, source);
  take_source (self);
}

void
varnel_osc_process_spectrum_set_range (VarnelOscProcess *process,
                                       gint64            from,
                                       gint64            to)
{
  g_return_if_fail (VARNEL_IS_OSC_PROCESS_SPECTRUM (process));
  VarnelOscProcessSpectrum *self = VARNEL_OSC_PROCESS_SPECTRUM (process);
  // Stored unchecked, because the number of source values is known only at execute, which clamps
  // the range.
  self->from = from;
  self->to = to;
}

void
varnel_osc_process_spectrum_set_heterodyne (VarnelOscProcess *process,
                                            gboolean          change,
                                            gdouble           frequency)
{
  g_return_if_fail (VARNEL_IS_OSC_PROCESS_SPECTRUM (process));
  VarnelOscProcessSpectrum *self = VARNEL_OSC_PROCESS_SPECTRUM (process);
  self->change = change;
  self->heterodyne = frequency;
  set_transposition (self);
}
