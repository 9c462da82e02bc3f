#include "nauvix-fft.h"

#include "nauvix-fftw-plans-private.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using nauvix_math::AlignedArray;
using nauvix_math::PlanKind;

namespace {

/* The arrays of one index.  Complex: in -> out, the result scaled in out
 * or reordered into in.  Real: real -> out (half spectrum), magnitudes in
 * magnitude, reordered into real. */
struct Slot
{
  guint                       index = 0;
  guint32                     sizes[2] = {};   /* complex, real: size of the plan */
  fftwf_plan                  plans[2] = {};
  AlignedArray<fftwf_complex> in;
  AlignedArray<fftwf_complex> out;
  AlignedArray<float>         real;
  AlignedArray<float>         magnitude;
};

} /* namespace */

/* Used by one thread at a time: nothing here is locked.  The shared plans
 * are taken under the library's planner lock. */
struct _NauvixFFT
{
  GObject parent_instance;

  gint    transposition;
  gdouble f0;
  gdouble fh;
  gdouble fd;

  std::vector<std::unique_ptr<Slot>> *slots;
};

G_DEFINE_FINAL_TYPE (NauvixFFT, nauvix_fft, G_TYPE_OBJECT)

static void
nauvix_fft_finalize (GObject *object)
{
  delete NAUVIX_FFT (object)->slots;
  G_OBJECT_CLASS (nauvix_fft_parent_class)->finalize (object);
}

static void
nauvix_fft_class_init (NauvixFFTClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_fft_finalize;
}

static void
nauvix_fft_init (NauvixFFT *self)
{
  self->slots = new std::vector<std::unique_ptr<Slot>> ();
}

NauvixFFT *
nauvix_fft_new (void)
{
  return NAUVIX_FFT (g_object_new (NAUVIX_TYPE_FFT, NULL));
}

gboolean
nauvix_fft_set_transposition (NauvixFFT *fft,
                              gint       transposition,
                              gdouble    f0,
                              gdouble    fh,
                              gdouble    fd)
{
  g_return_val_if_fail (NAUVIX_IS_FFT (fft), FALSE);

  if (transposition != 0 && transposition != 1)
    return FALSE;
  if (transposition == 1
      && !(std::isfinite (fd) && fd > 0.0 && std::isfinite (f0) && std::isfinite (fh)))
    return FALSE;
  fft->transposition = transposition;
  fft->f0 = f0;
  fft->fh = fh;
  fft->fd = fd;
  return TRUE;
}

guint32
nauvix_fft_get_transform_size (guint32 length)
{
  return nauvix_math::power_of_two_size (length);
}

/* The slot of an index with the plan of a transform of the kind for
 * length samples, and the transform size; NULL when that is 0. */
static Slot *
slot_prepare (NauvixFFT *self, guint index, PlanKind kind, guint32 length,
              guint32 *transform_size, fftwf_plan *plan)
{
  guint32 size = nauvix_math::power_of_two_size (length);
  *transform_size = size;
  if (size == 0)
    return nullptr;

  Slot *slot = nullptr;
  for (const auto &s : *self->slots)
    if (s->index == index)
      slot = s.get ();
  if (slot == nullptr)
    {
      self->slots->push_back (std::make_unique<Slot> ());
      slot = self->slots->back ().get ();
      slot->index = index;
    }
  int k = kind == PlanKind::real_forward ? 1 : 0;
  if (slot->sizes[k] != size)
    {
      slot->plans[k] = nauvix_math::plan_get (kind, size);
      slot->sizes[k] = size;
    }
  *plan = slot->plans[k];
  return slot;
}

/* The bin shown at point 0 for a transform of size points. */
static guint32
transposition_shift (NauvixFFT *self, guint32 size)
{
  if (self->transposition == 0)
    return 0;
  /* Cycles of fd from the heterodyne to the first point; a whole cycle
   * is no shift at all. */
  gdouble cycles = (self->f0 - self->fh) / self->fd - 0.5;
  cycles -= std::floor (cycles);
  guint64 shift = (guint64) std::llround (cycles * size);
  return (guint32) (shift % size);
}

/* dst[i] = src[(i + shift) mod size]. */
template <typename T>
static void
rotate (T *dst, const T *src, guint32 size, guint32 shift)
{
  std::memcpy (dst, src + shift, sizeof (T) * (size - shift));
  std::memcpy (dst + (size - shift), src, sizeof (T) * shift);
}

const NauvixComplexFloat *
nauvix_fft_transform_const_complex (NauvixFFT                *fft,
                                    guint                     index,
                                    const NauvixComplexFloat *data,
                                    guint32                   length)
{
  g_return_val_if_fail (NAUVIX_IS_FFT (fft), NULL);
  g_return_val_if_fail (data != NULL || length == 0, NULL);

  guint32 size;
  fftwf_plan plan;
  Slot *slot = slot_prepare (fft, index, PlanKind::complex_forward, length, &size, &plan);
  if (slot == nullptr)
    return NULL;
  fftwf_complex *in = slot->in.reserve (size);
  fftwf_complex *out = slot->out.reserve (size);

  std::memcpy (in, data, sizeof (fftwf_complex) * length);
  std::memset (in + length, 0, sizeof (fftwf_complex) * (size - length));
  fftwf_execute_dft (plan, in, out);

  const float scale = (float) (1.0 / length);
  float *values = &out[0][0];
  for (guint32 v = 0; v < 2 * size; v++)
    values[v] *= scale;

  guint32 shift = transposition_shift (fft, size);
  if (shift == 0)
    return reinterpret_cast<const NauvixComplexFloat *> (out);
  rotate (in, out, size, shift);
  return reinterpret_cast<const NauvixComplexFloat *> (in);
}

const gfloat *
nauvix_fft_transform_const_real (NauvixFFT    *fft,
                                 guint         index,
                                 const gfloat *data,
                                 guint32       length)
{
  g_return_val_if_fail (NAUVIX_IS_FFT (fft), NULL);
  g_return_val_if_fail (data != NULL || length == 0, NULL);

  guint32 size;
  fftwf_plan plan;
  Slot *slot = slot_prepare (fft, index, PlanKind::real_forward, length, &size, &plan);
  if (slot == nullptr)
    return NULL;
  float *real = slot->real.reserve (size);
  fftwf_complex *half = slot->out.reserve (size / 2 + 1);
  float *magnitude = slot->magnitude.reserve (size);

  std::memcpy (real, data, sizeof (float) * length);
  std::memset (real + length, 0, sizeof (float) * (size - length));
  fftwf_execute_dft_r2c (plan, real, half);

  /* The upper half mirrors the lower one for real samples. */
  const float scale = (float) (1.0 / length);
  for (guint32 k = 0; k <= size / 2; k++)
    magnitude[k] = std::sqrt (half[k][0] * half[k][0] + half[k][1] * half[k][1]) * scale;
  for (guint32 k = size / 2 + 1; k < size; k++)
    magnitude[k] = magnitude[size - k];

  guint32 shift = transposition_shift (fft, size);
  if (shift == 0)
    return magnitude;
  rotate (real, magnitude, size, shift);
  return real;
}
