#include "nauvix-fft.h"

#include "nauvix-fftw-plans-private.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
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

/* The samples as the plan's input: the caller's own array when it has
 * the alignment the plans were made for and needs no padding, else a copy
 * padded with zeros in the slot's array. */
template <typename T>
static const T *
plan_input (const T *data, guint32 length, guint32 size, T *copy)
{
  if (length == size && fftwf_alignment_of ((float *) data) == fftwf_alignment_of ((float *) copy))
    return data;
  std::memcpy (copy, data, sizeof (T) * length);
  std::memset (copy + length, 0, sizeof (T) * (size - length));
  return copy;
}

/* dst[i] = src[(i + shift) mod size] * scale, over n floats a point. */
static void
rotate_scaled (float *dst, const float *src, guint32 size, guint32 shift, int n, float scale)
{
  const gsize head = (gsize) (size - shift) * n;
  const float *tail = src + (gsize) shift * n;
  for (gsize v = 0; v < head; v++)
    dst[v] = tail[v] * scale;
  float *rest = dst + head;
  for (gsize v = 0; v < (gsize) shift * n; v++)
    rest[v] = src[v] * scale;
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

  const fftwf_complex *src = plan_input (reinterpret_cast<const fftwf_complex *> (data), length, size, in);
  /* Out-of-place transforms of complex data leave their input alone. */
  fftwf_execute_dft (plan, const_cast<fftwf_complex *> (src), out);

  /* One pass divides and reorders: in place for no shift and for the
   * centred order (halves swapped), else into the input array now free. */
  const float scale = (float) (1.0 / length);
  guint32 shift = transposition_shift (fft, size);
  fftwf_complex *result = in;
  if (shift == 0)
    {
      rotate_scaled (&out[0][0], &out[0][0], size, 0, 2, scale);
      result = out;
    }
  else if (shift == size / 2)
    {
      float *a = &out[0][0], *b = &out[shift][0];
      for (guint32 v = 0; v < 2 * shift; v++)
        {
          float t = a[v];
          a[v] = b[v] * scale;
          b[v] = t * scale;
        }
      result = out;
    }
  else
    rotate_scaled (&in[0][0], &out[0][0], size, shift, 2, scale);
  return reinterpret_cast<const NauvixComplexFloat *> (result);
}

/* Calls run (k0, k1) for the runs that [begin, end) falls into when cut
 * at cut1 and cut2. */
template <typename Run>
static void
for_runs (guint32 begin, guint32 end, guint32 cut1, guint32 cut2, Run run)
{
  guint32 k = begin;
  for (guint32 cut : { std::min (cut1, cut2), std::max (cut1, cut2) })
    if (cut > k && cut < end)
      {
        run (k, cut);
        k = cut;
      }
  if (k < end)
    run (k, end);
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
  float *result = slot->magnitude.reserve (size);

  /* Out-of-place transforms of real data leave their input alone too. */
  fftwf_execute_dft_r2c (plan, const_cast<float *> (plan_input (data, length, size, real)), half);

  /* Bin k shows at point (k - shift) mod size: bins below shift wrap to
   * the end.  The lower half (bins 0 to size / 2) is computed in place;
   * the upper half mirrors it, bin k reading as bin size - k, copied from
   * the points written (in runs that wrap neither side: at shift, and
   * where size - k passes shift). */
  const float scale = (float) (1.0 / length);
  const guint32 shift = transposition_shift (fft, size);
  const guint32 upper = size / 2 + 1;
  auto point = [size, shift] (guint32 k) { return k >= shift ? k - shift : k + size - shift; };
  for_runs (0, upper, shift, shift, [&] (guint32 k0, guint32 k1) {
    float *dst = result + point (k0);
    const float *h = &half[k0][0];
    for (gsize j = 0; j < k1 - k0; j++)
      dst[j] = std::sqrt (h[2 * j] * h[2 * j] + h[2 * j + 1] * h[2 * j + 1]) * scale;
  });
  for_runs (upper, size, shift, size - shift + 1, [&] (guint32 k0, guint32 k1) {
    float *dst = result + point (k0);
    const float *src = result + point (size - k0);
    for (gsize j = 0; j < k1 - k0; j++)
      dst[j] = src[-(gssize) j];
  });
  return result;
}
