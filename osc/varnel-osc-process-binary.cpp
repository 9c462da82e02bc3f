/*
 * Computes a new sample series from the results of two other processes and offers it through the
 * same process interface, so a binary process can itself be a source. The object holds references
 * to both sources and caches pointers to their result buffers, which binary_execute reads. It does
 * not run the sources, so they must have executed first for the current time. Each run combines
 * the samples in scratch vectors, then stores the whole result and its real parts, plus imaginary
 * parts for a complex combination, in three buffers owned by the object.
 */
#include "varnel-osc-process-binary.h"

#include <nauvix-math-function.h>

#include <algorithm>
#include <vector>

struct _VarnelOscProcessBinary
{
  // Must stay the first member, because GObject casts between instance and parent pointers.
  GObject parent_instance;

  /* Used by one thread at a time (the processor's steps). */
  VarnelOperationType              operation;
  // result is what other processes read; re and im hold separate float arrays for
  // varnel_osc_process_binary_get_part_data.
  NauvixBuffer                    *result, *re, *im;
  // Owned references; either may be NULL, and then execution is refused.
  VarnelOscProcess                *first, *second;
  NauvixBuffer                    *first_data, *second_data;   /* lent by the sources */
  // Held by pointer because GObject allocates the instance as zeroed memory and runs no C++
  // constructors. Keeping them between runs lets their storage be reused.
  std::vector<gfloat>             *parts;                      /* scratch */
  std::vector<NauvixComplexFloat> *values;                     /* scratch */
};

enum
{
  PROP_0,
  PROP_OPERATION,
  PROP_FIRST,
  PROP_SECOND,
};

static void varnel_osc_process_binary_interface_init (VarnelOscProcessInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (VarnelOscProcessBinary, varnel_osc_process_binary, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_PROCESS,
                                                      varnel_osc_process_binary_interface_init))

static void
take_buffers (VarnelOscProcessBinary *self)
{
  // The buffer pointers are borrowed without a reference and rely on the references held to the
  // sources. Call this after every change of first or second, or binary_execute would go on
  // reading the buffer of a process that may already be released.
  self->first_data = self->first != NULL ? varnel_osc_process_get_data (self->first) : NULL;
  self->second_data = self->second != NULL ? varnel_osc_process_get_data (self->second) : NULL;
}

static void
varnel_osc_process_binary_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  VarnelOscProcessBinary *self = VARNEL_OSC_PROCESS_BINARY (object);
  switch (id)
    {
    case PROP_OPERATION:
      self->operation = (VarnelOperationType) g_value_get_int (value);
      break;
    case PROP_FIRST:
      g_clear_object (&self->first);
      // g_value_dup_object returns a new reference, which finalize or a later replacement
      // releases.
      self->first = VARNEL_OSC_PROCESS (g_value_dup_object (value));
      break;
    case PROP_SECOND:
      g_clear_object (&self->second);
      self->second = VARNEL_OSC_PROCESS (g_value_dup_object (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    }
}

// GObject calls this once the construct-only properties are set, so both sources are known here
// and their buffers can be taken together, whatever order the properties came in.
static void
varnel_osc_process_binary_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_process_binary_parent_class)->constructed (object);
  take_buffers (VARNEL_OSC_PROCESS_BINARY (object));
}

static void
varnel_osc_process_binary_finalize (GObject *object)
{
  VarnelOscProcessBinary *self = VARNEL_OSC_PROCESS_BINARY (object);
  // The object's own buffers are released, but first_data and second_data are not, since they are
  // only lent by the sources.
  g_object_unref (self->result);
  g_object_unref (self->re);
  g_object_unref (self->im);
  g_clear_object (&self->first);
  g_clear_object (&self->second);
  delete self->parts;
  delete self->values;
  G_OBJECT_CLASS (varnel_osc_process_binary_parent_class)->finalize (object);
}

static void
varnel_osc_process_binary_class_init (VarnelOscProcessBinaryClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = varnel_osc_process_binary_set_property;
  object_class->constructed = varnel_osc_process_binary_constructed;
  object_class->finalize = varnel_osc_process_binary_finalize;
  // Construct-only fixes the operation for the life of the object. The sources can still change
  // later, through varnel_osc_process_binary_set_source.
  const GParamFlags flags = (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB);
  g_object_class_install_property (object_class, PROP_OPERATION,
                                   g_param_spec_int ("operation", "Operation type", "Operation type", 0, 4, 0,
                                                     flags));
  g_object_class_install_property (object_class, PROP_FIRST,
                                   g_param_spec_object ("first_process", "First process", "First process",
                                                        VARNEL_TYPE_OSC_PROCESS, flags));
  g_object_class_install_property (object_class, PROP_SECOND,
                                   g_param_spec_object ("second_process", "Second process", "Second process",
                                                        VARNEL_TYPE_OSC_PROCESS, flags));
}

// Creates all buffers and vectors up front, so finalize can release them without checks and
// binary_get_data has a buffer to return even before the first run.
static void
varnel_osc_process_binary_init (VarnelOscProcessBinary *self)
{
  self->result = nauvix_buffer_new ();
  self->re = nauvix_buffer_new ();
  self->im = nauvix_buffer_new ();
  self->parts = new std::vector<gfloat> ();
  self->values = new std::vector<NauvixComplexFloat> ();
}

template <typename T>
static T
combine (VarnelOperationType operation, T a, T b)
{
  switch (operation)
    {
    case VARNEL_OPERATION_SUM:
      return a + b;
    case VARNEL_OPERATION_SUB:
      return a - b;
    case VARNEL_OPERATION_MUL:
      return a * b;
    // An operation that is not handled above yields zero rather than an undefined value.
    default:
      return T ();
    }
}

// Overload for complex samples. It is preferred over the template for such pairs, so combine_all
// can call combine for either sample type.
static NauvixComplexFloat
combine (VarnelOperationType operation, NauvixComplexFloat a, NauvixComplexFloat b)
{
  switch (operation)
    {
    case VARNEL_OPERATION_SUM:
      return { a.re + b.re, a.im + b.im };
    case VARNEL_OPERATION_SUB:
      return { a.re - b.re, a.im - b.im };
    case VARNEL_OPERATION_MUL:
      // Complex product: (1 + 2i) times (3 + 4i) gives re = 3 - 8 = -5 and im = 4 + 6 = 10.
      return { a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re };
    default:
      return { 0, 0 };
    }
}

/* Combines where both have a sample; the longer source's samples follow. */
template <typename T>
static void
combine_all (VarnelOperationType operation, const T *a, guint32 na, const T *b, guint32 nb, std::vector<T> &out)
{
  // With na = 5 and nb = 3, common is 3 and out gets 5 elements: 0 to 2 are combined, 3 and 4 are
  // copied from a.
  guint32 common = MIN (na, nb);
  out.resize (MAX (na, nb));
  for (guint32 i = 0; i < common; i++)
    out[i] = combine (operation, a[i], b[i]);
  // For equal lengths b is picked, but the copy below then covers an empty range.
  const T *longer = na > nb ? a : b;
  std::copy (longer + common, longer + out.size (), out.begin () + common);
}

// Returns FALSE before touching any of the object's buffers if a source is missing, the kinds
// differ or a buffer yields no samples of the expected kind, so the previous result stays in
// place. The time argument is ignored, as the samples are whatever the sources produced last.
static gboolean
binary_execute (VarnelOscProcess *process, gint64)
{
  VarnelOscProcessBinary *self = VARNEL_OSC_PROCESS_BINARY (process);
  if (self->first_data == NULL || self->second_data == NULL)
    return FALSE;
  gboolean complex1 = varnel_osc_process_is_complex (self->first);
  // A real and a complex series are not mixed: the branches below read both buffers as the same
  // sample type.
  if (complex1 != varnel_osc_process_is_complex (self->second))
    return FALSE;
  std::vector<gfloat> &parts = *self->parts;
  guint32 na = 0, nb = 0;
  if (complex1)
    {
      const NauvixComplexFloat *a = nauvix_buffer_get_complex_float (self->first_data, &na);
      const NauvixComplexFloat *b = nauvix_buffer_get_complex_float (self->second_data, &nb);
      if (a == NULL || b == NULL)
        return FALSE;
      if (self->operation == VARNEL_OPERATION_PHASE)
        {
          // A phase difference needs both samples, so the output stops at the shorter source: 5
          // and 3 samples give 3 values. The other operations keep the longer length.
          parts.resize (MIN (na, nb));
          for (size_t i = 0; i < parts.size (); i++)
            parts[i] = nauvix_math_function_phase_diff (a[i], b[i]);
          nauvix_buffer_set_float (self->re, parts.data (), (guint32) parts.size ());
          // The phase is a plain float series, so the result is the same data as the real part.
          nauvix_buffer_copy (self->result, self->re);
          return TRUE;
        }
      std::vector<NauvixComplexFloat> &values = *self->values;
      combine_all (self->operation, a, na, b, nb, values);
      guint32 n = (guint32) values.size ();
      nauvix_buffer_set_complex_float (self->result, values.data (), n);
      // One scratch vector serves both parts: the first n floats are real, the next n imaginary.
      // For n = 3 the real parts are at 0 to 2 and the imaginary ones at 3 to 5, which is why im
      // is filled from parts.data () + n.
      parts.resize (2 * (size_t) n);
      for (guint32 i = 0; i < n; i++)
        {
          parts[i] = values[i].re;
          parts[n + i] = values[i].im;
        }
      nauvix_buffer_set_float (self->re, parts.data (), n);
      nauvix_buffer_set_float (self->im, parts.data () + n, n);
      return TRUE;
    }
  const gfloat *a = nauvix_buffer_get_float (self->first_data, &na);
  const gfloat *b = nauvix_buffer_get_float (self->second_data, &nb);
  if (a == NULL || b == NULL)
    return FALSE;
  // Real samples can be combined straight into parts, since no splitting is needed afterwards.
  combine_all (self->operation, a, na, b, nb, parts);
  nauvix_buffer_set_float (self->re, parts.data (), (guint32) parts.size ());
  nauvix_buffer_copy (self->result, self->re);
  return TRUE;
}

static VarnelProcessType
binary_type (VarnelOscProcess *)
{
  return VARNEL_PROCESS_BINARY;
}

// The buffer is borrowed and stays the same object from init to finalize; each successful run
// replaces its contents.
static NauvixBuffer *
binary_get_data (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_BINARY (process)->result;
}

// The description is taken from the first source; without one, a zeroed structure is returned.
static NauvixAcousticDataInfo
binary_get_data_info (VarnelOscProcess *process)
{
  VarnelOscProcessBinary *self = VARNEL_OSC_PROCESS_BINARY (process);
  NauvixAcousticDataInfo none = {};
  return self->first != NULL ? varnel_osc_process_get_data_info (self->first) : none;
}

// Asks the first source for its count instead of measuring the result buffer.
static guint32
binary_get_n_values (VarnelOscProcess *process)
{
  VarnelOscProcessBinary *self = VARNEL_OSC_PROCESS_BINARY (process);
  return self->first != NULL ? varnel_osc_process_get_n_values (self->first) : 0;
}

// Reports the kind of the first source. As binary_execute turns down pairs of differing kinds, a
// pair that runs shares it.
static gboolean
binary_is_complex (VarnelOscProcess *process)
{
  VarnelOscProcessBinary *self = VARNEL_OSC_PROCESS_BINARY (process);
  return self->first != NULL && varnel_osc_process_is_complex (self->first);
}

static void
varnel_osc_process_binary_interface_init (VarnelOscProcessInterface *iface)
{
  iface->execute = binary_execute;
  iface->type = binary_type;
  iface->get_data = binary_get_data;
  iface->get_data_info = binary_get_data_info;
  iface->get_n_values = binary_get_n_values;
  iface->is_complex = binary_is_complex;
}

// Either source may be NULL here; execution then fails until varnel_osc_process_binary_set_source
// supplies it.
VarnelOscProcess *
varnel_osc_process_binary_new (VarnelOperationType operation,
                               VarnelOscProcess   *first,
                               VarnelOscProcess   *second)
{
  return VARNEL_OSC_PROCESS (g_object_new (VARNEL_TYPE_OSC_PROCESS_BINARY, "operation", (gint) operation,
                                           "first_process", first, "second_process", second, NULL));
}

void
varnel_osc_process_binary_set_source (VarnelOscProcess *process,
                                      VarnelOscProcess *first,
                                      VarnelOscProcess *second)
{
  g_return_if_fail (VARNEL_IS_OSC_PROCESS_BINARY (process));
  VarnelOscProcessBinary *self = VARNEL_OSC_PROCESS_BINARY (process);
  // g_set_object takes the new reference before dropping the old one, so passing the current
  // source again is harmless.
  if (first != NULL)
    g_set_object (&self->first, first);
  if (second != NULL)
    g_set_object (&self->second, second);
  // Only the input pointers change here; the result buffers keep the old data until the next
  // successful run.
  take_buffers (self);
}

// The pointer leads into the object's own buffer, which the next run refills, so use or copy the
// samples before then.
const gfloat *
varnel_osc_process_binary_get_part_data (VarnelOscProcess *process,
                                         gboolean          re,
                                         guint32          *count)
{
  g_return_val_if_fail (VARNEL_IS_OSC_PROCESS_BINARY (process), NULL);
  VarnelOscProcessBinary *self = VARNEL_OSC_PROCESS_BINARY (process);
  return nauvix_buffer_get_float (re ? self->re : self->im, count);
}
