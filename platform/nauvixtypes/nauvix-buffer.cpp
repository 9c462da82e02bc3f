/*
 * Holds one typed block of bytes, either in storage of its own or in a caller's memory used in
 * place, and converts integer samples to floats. Readers go by data, type and size, while own and
 * capacity describe storage that outlives a wrap and is used again by the next fill. Fills pass
 * through own_storage, which points data back at own, and set type and size afterwards. A fill may
 * move the storage, and the typed getters may fill too, so a pointer taken earlier must not be
 * kept across these calls.
 */
#include "nauvix-buffer.h"

#include <cstring>
#include <vector>

struct _NauvixBuffer
{
  GObject parent_instance;

  NauvixDataType type;
  guint8        *own;      /* own storage */
  gsize          capacity; /* bytes of own storage */
  // When this is wrapped memory the buffer doesn't own it, so finalize frees own alone.
  const guint8  *data;     /* own storage or the wrapped memory */
  // Bytes in use at data, not points; it may be less than capacity after a smaller fill.
  guint32        size;
};

G_DEFINE_TYPE (NauvixBuffer, nauvix_buffer, G_TYPE_OBJECT)

static void
nauvix_buffer_finalize (GObject *object)
{
  g_free (NAUVIX_BUFFER (object)->own);
  G_OBJECT_CLASS (nauvix_buffer_parent_class)->finalize (object);
}

static void
nauvix_buffer_class_init (NauvixBufferClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_buffer_finalize;
}

// GObject zero-fills a new instance, so a buffer starts with type INVALID, size 0 and no storage.
static void
nauvix_buffer_init (NauvixBuffer *self)
{
  (void) self;
}

guint32
nauvix_data_get_point_size (NauvixDataType type)
{
  // The size is that of the stored words, not of their significant bits: a 24-bit ADC sample takes
  // 4 bytes and a complex 12-bit one 2 * 2. Code that divides by the result must first rule out
  // the 0 of an unknown type.
  switch (type)
    {
    case NAUVIX_DATA_TYPE_BLOB:
    case NAUVIX_DATA_TYPE_STRING:
    case NAUVIX_DATA_TYPE_AMPLITUDE_INT8:
      return 1;
    case NAUVIX_DATA_TYPE_ADC_12BIT:
    case NAUVIX_DATA_TYPE_ADC_14BIT:
    case NAUVIX_DATA_TYPE_ADC_16BIT:
    case NAUVIX_DATA_TYPE_AMPLITUDE_INT16:
      return 2;
    case NAUVIX_DATA_TYPE_ADC_24BIT:
    case NAUVIX_DATA_TYPE_AMPLITUDE_INT32:
    case NAUVIX_DATA_TYPE_FLOAT:
    case NAUVIX_DATA_TYPE_COMPLEX_ADC_12BIT:
    case NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT:
    case NAUVIX_DATA_TYPE_COMPLEX_ADC_16BIT:
    case NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT:
      return 4;
    case NAUVIX_DATA_TYPE_COMPLEX_FLOAT:
      return 8;
    default:
      return 0;
    }
}

NauvixBuffer *
nauvix_buffer_new (void)
{
  return NAUVIX_BUFFER (g_object_new (NAUVIX_TYPE_BUFFER, NULL));
}

/* Makes the own storage hold at least size bytes and the current data;
 * only grows. */
static guint8 *
own_storage (NauvixBuffer *self, gsize size)
{
  // g_realloc ends the program when memory runs out, so no failure is handled here. The block may
  // move, which makes older pointers into it stale.
  if (size > self->capacity)
    {
      self->own = static_cast<guint8 *> (g_realloc (self->own, size));
      self->capacity = size;
    }
  // Done even when nothing grew, since data may still point at wrapped memory.
  self->data = self->own;
  return self->own;
}

/* TRUE when the memory lies in the buffer's own storage, which a refill
 * may move. */
static bool
in_own_storage (NauvixBuffer *self, const guint8 *p)
{
  return p != NULL && self->own != NULL && p >= self->own && p < self->own + self->capacity;
}

void
nauvix_buffer_wrap (NauvixBuffer  *buffer,
                    NauvixDataType type,
                    gconstpointer  data,
                    guint32        size)
{
  g_return_if_fail (NAUVIX_IS_BUFFER (buffer));
  g_return_if_fail (data != NULL || size == 0);

  // The own storage stays allocated, so a later set can use it without a new allocation.
  buffer->type = type;
  buffer->data = static_cast<const guint8 *> (data);
  buffer->size = size;
}

/* nauvix_buffer_set once its arguments are checked. */
static void
buffer_set (NauvixBuffer  *buffer,
            NauvixDataType type,
            gconstpointer  data,
            guint32        size)
{
  const guint8 *from = static_cast<const guint8 *> (data);
  /* The data may be the buffer's own: keep it while the storage grows. */
  if (in_own_storage (buffer, from))
    {
      // The source may begin part way into the storage, where memcpy would also meet overlapping
      // ranges; the temporary copy avoids both that and a moved block.
      std::vector<guint8> copy (from, from + size);
      memcpy (own_storage (buffer, size), copy.data (), size);
    }
  else if (size > 0)
    memcpy (own_storage (buffer, size), from, size);
  else
    own_storage (buffer, 0);
  buffer->type = type;
  buffer->size = size;
}

void
nauvix_buffer_set (NauvixBuffer  *buffer,
                   NauvixDataType type,
                   gconstpointer  data,
                   guint32        size)
{
  g_return_if_fail (NAUVIX_IS_BUFFER (buffer));
  g_return_if_fail (data != NULL || size == 0);

  buffer_set (buffer, type, data, size);
}

gpointer
nauvix_buffer_get (NauvixBuffer *buffer,
                   guint32      *size)
{
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NULL);

  if (size != NULL)
    *size = buffer->size;
  // An empty buffer gives NULL even if it has storage. The const is cast away, so writes through
  // the result to a wrapped buffer land in the caller's memory.
  return buffer->size > 0 ? const_cast<guint8 *> (buffer->data) : NULL;
}

NauvixDataType
nauvix_buffer_get_data_type (NauvixBuffer *buffer)
{
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NAUVIX_DATA_TYPE_INVALID);
  return buffer->type;
}

void
nauvix_buffer_set_data_type (NauvixBuffer  *buffer,
                             NauvixDataType type)
{
  g_return_if_fail (NAUVIX_IS_BUFFER (buffer));
  buffer->type = type;
}

void
nauvix_buffer_set_float (NauvixBuffer *buffer,
                         const gfloat *data,
                         guint32       n_points)
{
  // The byte size must fit 32 bits, which allows at most 1073741823 points of 4 bytes.
  g_return_if_fail (n_points <= G_MAXUINT32 / sizeof (gfloat));
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_FLOAT, data, n_points * sizeof (gfloat));
}

void
nauvix_buffer_set_complex_float (NauvixBuffer             *buffer,
                                 const NauvixComplexFloat *data,
                                 guint32                   n_points)
{
  g_return_if_fail (n_points <= G_MAXUINT32 / sizeof (NauvixComplexFloat));
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_COMPLEX_FLOAT, data, n_points * sizeof (NauvixComplexFloat));
}

/* The points of a buffer of the type, in memory aligned for floats. */
static gpointer
typed_points (NauvixBuffer *buffer, NauvixDataType type, guint32 *n_points)
{
  // Cleared before the checks, so that each NULL return comes with a count of 0.
  if (n_points != NULL)
    *n_points = 0;
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NULL);

  guint32 point = nauvix_data_get_point_size (type);
  // The type must match exactly, as nothing is converted here, and there must be at least one
  // whole point.
  if (buffer->type != type || buffer->size < point)
    return NULL;
  // Wrapped memory may start at any address. Setting the buffer from its own data copies the bytes
  // into aligned storage and ends the wrap, so later writes go to the copy.
  if (reinterpret_cast<guintptr> (buffer->data) % alignof (gfloat) != 0)
    nauvix_buffer_set (buffer, type, buffer->data, buffer->size);
  // A trailing part of a point isn't counted: 10 bytes of floats give 2 points, though size stays
  // 10.
  if (n_points != NULL)
    *n_points = buffer->size / point;
  return const_cast<guint8 *> (buffer->data);
}

gfloat *
nauvix_buffer_get_float (NauvixBuffer *buffer,
                         guint32      *n_points)
{
  return static_cast<gfloat *> (typed_points (buffer, NAUVIX_DATA_TYPE_FLOAT, n_points));
}

NauvixComplexFloat *
nauvix_buffer_get_complex_float (NauvixBuffer *buffer,
                                 guint32      *n_points)
{
  return static_cast<NauvixComplexFloat *> (typed_points (buffer, NAUVIX_DATA_TYPE_COMPLEX_FLOAT, n_points));
}

namespace {

guint32
read_le (const guint8 *p, guint32 bytes)
{
  // Building the word byte by byte works for any alignment and host byte order: 34 12 gives
  // 0x1234. At most 4 bytes fit.
  guint32 v = 0;
  for (guint32 i = 0; i < bytes; i++)
    v |= (guint32) p[i] << (8 * i);
  return v;
}

/* A signed sample in the low bits of a word, scaled to full scale 1. */
gfloat
adc (guint32 word, guint bits)
{
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for a full word.
  guint32 mask = (bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1);
  guint32 v = word & mask;
  // A set sign bit means the value lies 2^bits too high. With 12 bits, 0xF800 is masked to 0x800 =
  // 2048, becomes 2048 - 4096 = -2048 and scales to -1.0; 0x07FF gives 2047 / 2048, just under
  // 1.0.
  gint64 s = (v & (1u << (bits - 1))) ? (gint64) v - ((gint64) 1 << bits) : (gint64) v;
  return (gfloat) ((gdouble) s / (gdouble) ((gint64) 1 << (bits - 1)));
}

/* An offset-binary sample (zero at half scale) in the low bits of a word,
 * scaled to full scale 1. */
gfloat
offset_adc (guint32 word, guint bits)
{
  // With 14 bits half is 0x2000 and the mask 0x3FFF, so 0x0000 gives -1.0 and 0x3FFF gives 8191 /
  // 8192.
  guint32 half = 1u << (bits - 1);
  gint64 s = (gint64) (word & ((half << 1) - 1)) - (gint64) half;
  return (gfloat) ((gdouble) s / (gdouble) half);
}

gfloat
amplitude (guint32 word, guint bits)
{
  // The shift is done in 64 bits because bits may be 32. Dividing by the largest code, not by a
  // power of two, makes the top value exactly 1.0: 255 / 255 for 8 bits.
  guint64 full = ((guint64) 1 << bits) - 1;
  return (gfloat) ((gdouble) (word & full) / (gdouble) full);
}

enum Coding
{
  TWOS_COMPLEMENT,
  OFFSET_BINARY, /* zero at half scale */
  UNSIGNED_AMPLITUDE
};

// How to read one integer type: word_bytes is the step through the input, bits the part of each
// word that counts. They differ for 24-bit samples, which are read 4 bytes at a time.
struct Conversion
{
  bool   complex;
  guint  word_bytes; /* bytes of one word: one per real point, two per complex */
  guint  bits;
  Coding coding;
};

bool
conversion_of (NauvixDataType type, Conversion *c)
{
  // On FALSE *c is left unset. The float types end there too, so import has to deal with them
  // before it asks.
  switch (type)
    {
    case NAUVIX_DATA_TYPE_ADC_12BIT: *c = { false, 2, 12, TWOS_COMPLEMENT }; return true;
    case NAUVIX_DATA_TYPE_ADC_14BIT: *c = { false, 2, 14, TWOS_COMPLEMENT }; return true;
    case NAUVIX_DATA_TYPE_ADC_16BIT: *c = { false, 2, 16, TWOS_COMPLEMENT }; return true;
    case NAUVIX_DATA_TYPE_ADC_24BIT: *c = { false, 4, 24, TWOS_COMPLEMENT }; return true;
    case NAUVIX_DATA_TYPE_AMPLITUDE_INT8: *c = { false, 1, 8, UNSIGNED_AMPLITUDE }; return true;
    case NAUVIX_DATA_TYPE_AMPLITUDE_INT16: *c = { false, 2, 16, UNSIGNED_AMPLITUDE }; return true;
    case NAUVIX_DATA_TYPE_AMPLITUDE_INT32: *c = { false, 4, 32, UNSIGNED_AMPLITUDE }; return true;
    case NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT: *c = { false, 4, 24, UNSIGNED_AMPLITUDE }; return true;
    case NAUVIX_DATA_TYPE_COMPLEX_ADC_12BIT: *c = { true, 2, 12, TWOS_COMPLEMENT }; return true;
    /* The sonar's 14-bit I and Q converters give offset binary: 0x2000 is
     * zero, 0x0000 and 0x3FFF the ends of the scale. */
    case NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT: *c = { true, 2, 14, OFFSET_BINARY }; return true;
    case NAUVIX_DATA_TYPE_COMPLEX_ADC_16BIT: *c = { true, 2, 16, TWOS_COMPLEMENT }; return true;
    default: return false;
    }
}

} // namespace

gboolean
nauvix_buffer_import (NauvixBuffer  *buffer,
                      NauvixDataType type,
                      gconstpointer  data,
                      guint32        size)
{
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), FALSE);
  g_return_val_if_fail (data != NULL || size == 0, FALSE);

  if (type == NAUVIX_DATA_TYPE_FLOAT || type == NAUVIX_DATA_TYPE_COMPLEX_FLOAT)
    {
      guint32 point = nauvix_data_get_point_size (type);
      // Dividing and multiplying rounds down to whole points: 10 bytes of complex floats become 8.
      nauvix_buffer_set (buffer, type, data, size / point * point);
      return TRUE;
    }

  Conversion c;
  if (!conversion_of (type, &c))
    return FALSE;

  const guint8 *src = static_cast<const guint8 *> (data);
  std::vector<guint8> kept;
  // The output can be wider than the input, so converting in place would overwrite samples not yet
  // read: the first float from 8-bit amplitudes covers four of them. Growing the storage could
  // also move the source.
  if (in_own_storage (buffer, src))
    {
      kept.assign (src, src + size);
      src = kept.data ();
    }

  guint32 words_per_point = c.complex ? 2 : 1;
  // Counting whole points, not words, keeps half a complex point out: 10 bytes of complex 16-bit
  // samples give 2 points and 4 output words, where 5 words would fit.
  guint32 n = size / (c.word_bytes * words_per_point);
  guint32 out_words = n * words_per_point;
  // Floats may take up to four times the input bytes, so the result can exceed the 32-bit size.
  // The test comes before own_storage so that a refusal leaves the buffer as it was.
  if ((guint64) out_words * sizeof (gfloat) > G_MAXUINT32)
    return FALSE;
  auto *out = reinterpret_cast<gfloat *> (own_storage (buffer, (gsize) out_words * sizeof (gfloat)));
  for (guint32 i = 0; i < out_words; i++)
    {
      guint32 word = read_le (src + (gsize) i * c.word_bytes, c.word_bytes);
      switch (c.coding)
        {
        case TWOS_COMPLEMENT: out[i] = adc (word, c.bits); break;
        case OFFSET_BINARY: out[i] = offset_adc (word, c.bits); break;
        default: out[i] = amplitude (word, c.bits); break;
        }
    }
  // Set last, once the samples are in place; input shorter than a point ends here with size 0.
  buffer->type = c.complex ? NAUVIX_DATA_TYPE_COMPLEX_FLOAT : NAUVIX_DATA_TYPE_FLOAT;
  buffer->size = out_words * sizeof (gfloat);
  return TRUE;
}

void
nauvix_buffer_copy (NauvixBuffer *buffer,
                    NauvixBuffer *src)
{
  g_return_if_fail (NAUVIX_IS_BUFFER (buffer));
  g_return_if_fail (NAUVIX_IS_BUFFER (src));

  // The arguments are read before anything changes, so copying a buffer onto itself works, and
  // turns a wrapped one into its own copy.
  buffer_set (buffer, src->type, src->data, src->size);
}
