/*
 * Correlates strings with stored images by way of FFTW transforms. Setting an image keeps just its
 * samples and energy; the spectrum is made when a compression first needs it and reused while the
 * transform size stays the same. A compression picks the size, brings plans and work arrays to it,
 * fetches the image's spectrum, transforms the string, multiplies and transforms back. These steps
 * share the two work arrays, so the image's spectrum has to be ready before the string is loaded.
 */
#include "nauvix-convolution.h"

#include "nauvix-fftw-plans-private.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using nauvix_math::AlignedArray;
using nauvix_math::PlanKind;

namespace {

/* One image: its samples, and the spectrum of the last transform size,
 * conjugated and divided by size × energy so that a product with a
 * string's spectrum and a backward transform give the normalised
 * correlation. */
struct Image
{
  guint                             index = 0;
  std::vector<NauvixComplexFloat>   samples;
  gdouble                           energy = 0.0;
  // 0 matches no transform size, so a newly set image gets its spectrum computed on first use.
  guint32                           spectrum_size = 0;
  AlignedArray<fftwf_complex>       spectrum;
};

} /* namespace */

/* Used by one thread at a time: nothing here is locked.  The shared plans
 * are taken under the library's planner lock. */
struct _NauvixConvolution
{
  GObject parent_instance;

  // Held by pointer because GObject hands out the instance as zeroed memory and runs no C++
  // constructors; init and finalize do the new and delete.
  std::vector<std::unique_ptr<Image>> *images;
  AlignedArray<fftwf_complex>         *in;   /* string padded to the transform size */
  AlignedArray<fftwf_complex>         *out;  /* its spectrum */
  guint32                              size; /* plans below are of this size */
  // Borrowed from the shared plan table, so finalize must not destroy them.
  fftwf_plan                           forward;
  fftwf_plan                           backward;
};

G_DEFINE_FINAL_TYPE (NauvixConvolution, nauvix_convolution, G_TYPE_OBJECT)

static void
nauvix_convolution_finalize (GObject *object)
{
  NauvixConvolution *self = NAUVIX_CONVOLUTION (object);
  delete self->images;
  delete self->in;
  delete self->out;
  G_OBJECT_CLASS (nauvix_convolution_parent_class)->finalize (object);
}

static void
nauvix_convolution_class_init (NauvixConvolutionClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_convolution_finalize;
}

static void
nauvix_convolution_init (NauvixConvolution *self)
{
  self->images = new std::vector<std::unique_ptr<Image>> ();
  self->in = new AlignedArray<fftwf_complex> ();
  self->out = new AlignedArray<fftwf_complex> ();
}

NauvixConvolution *
nauvix_convolution_new (void)
{
  return NAUVIX_CONVOLUTION (g_object_new (NAUVIX_TYPE_CONVOLUTION, NULL));
}

// Linear search, giving end () when the index has no image. An index occurs at most once, since
// setting an image erases the old entry first.
static std::vector<std::unique_ptr<Image>>::iterator
image_find (NauvixConvolution *self, guint index)
{
  auto it = self->images->begin ();
  while (it != self->images->end () && (*it)->index != index)
    ++it;
  return it;
}

gboolean
nauvix_convolution_set_image_td (NauvixConvolution        *convolution,
                                 guint                     index,
                                 const NauvixComplexFloat *image,
                                 guint32                   n_points)
{
  g_return_val_if_fail (NAUVIX_IS_CONVOLUTION (convolution), FALSE);

  auto it = image_find (convolution, index);
  if (it != convolution->images->end ())
    convolution->images->erase (it);
  if (image == nullptr || n_points == 0)
    return TRUE;
  if (n_points > nauvix_math::max_transform_size)
    return FALSE;

  gdouble energy = 0.0;
  for (guint32 k = 0; k < n_points; k++)
    energy += (gdouble) image[k].re * image[k].re + (gdouble) image[k].im * image[k].im;
  // The negated comparison makes a NaN energy fail too; the energy becomes a divisor later.
  if (!(energy > 0.0) || !std::isfinite (energy))
    return FALSE;

  auto entry = std::make_unique<Image> ();
  entry->index = index;
  entry->samples.assign (image, image + n_points);
  entry->energy = energy;
  convolution->images->push_back (std::move (entry));
  return TRUE;
}

/* Makes the work arrays and plans of a transform size. */
static void
convolution_prepare (NauvixConvolution *self, guint32 size)
{
  if (self->size == size)
    return;
  self->in->reserve (size);
  self->out->reserve (size);
  self->forward = nauvix_math::plan_get (PlanKind::complex_forward, size);
  self->backward = nauvix_math::plan_get (PlanKind::complex_backward, size);
  self->size = size;
}

/* The image's conjugated, normalised spectrum of the current size; uses
 * the work arrays. */
static const fftwf_complex *
image_spectrum (NauvixConvolution *self, Image *image)
{
  guint32 size = self->size;
  // One size is kept per image, so strings alternating between two transform sizes recompute the
  // spectrum each time.
  if (image->spectrum_size == size)
    return image->spectrum.get ();

  fftwf_complex *in = self->in->get ();
  guint32 m = (guint32) image->samples.size ();
  std::memcpy (in, image->samples.data (), sizeof (fftwf_complex) * m);
  std::memset (in + m, 0, sizeof (fftwf_complex) * (size - m));
  fftwf_complex *spectrum = image->spectrum.reserve (size);
  fftwf_execute_dft (self->forward, in, spectrum);

  // FFTW scales neither direction, so forward and backward together multiply by size; dividing
  // here spares a pass over the result. The minus sign below conjugates.
  const gfloat norm = (gfloat) (1.0 / ((gdouble) size * image->energy));
  for (guint32 f = 0; f < size; f++)
    {
      spectrum[f][0] *= norm;
      spectrum[f][1] *= -norm;
    }
  image->spectrum_size = size;
  return spectrum;
}

gboolean
nauvix_convolution_convolve (NauvixConvolution  *convolution,
                             guint               index,
                             NauvixComplexFloat *data,
                             guint32             n_points,
                             gdouble             scale)
{
  g_return_val_if_fail (NAUVIX_IS_CONVOLUTION (convolution), FALSE);
  g_return_val_if_fail (data != NULL || n_points == 0, FALSE);

  if (!std::isfinite (scale))
    return FALSE;
  auto it = image_find (convolution, index);
  if (it == convolution->images->end () || n_points == 0)
    return TRUE;

  Image *image = it->get ();
  // With room for n + m - 1 points, the furthest read, i + k = n + m - 2, still lands on padding
  // instead of wrapping round to the string's start. A string of 1000 and an image of 100 need
  // 1099 points, so the size is 2048.
  guint32 size = nauvix_math::power_of_two_size ((guint64) n_points + image->samples.size () - 1);
  if (size == 0)
    return FALSE;

  convolution_prepare (convolution, size);
  const fftwf_complex *h = image_spectrum (convolution, image);
  fftwf_complex *in = convolution->in->get ();
  fftwf_complex *out = convolution->out->get ();

  std::memcpy (in, data, sizeof (fftwf_complex) * n_points);
  std::memset (in + n_points, 0, sizeof (fftwf_complex) * (size - n_points));
  fftwf_execute_dft (convolution->forward, in, out);

  const gfloat s = (gfloat) scale;
  for (guint32 f = 0; f < size; f++)
    {
      // h is already conjugated, so a plain complex product gives a correlation and not a
      // convolution.
      gfloat re = out[f][0] * h[f][0] - out[f][1] * h[f][1];
      gfloat im = out[f][0] * h[f][1] + out[f][1] * h[f][0];
      out[f][0] = re * s;
      out[f][1] = im * s;
    }

  // The result overwrites the padded string in the work array; data itself is written only by the
  // copy that follows, after every failure return. Points from n_points on belong to padding and
  // negative shifts and are dropped.
  fftwf_execute_dft (convolution->backward, out, in);
  std::memcpy (data, in, sizeof (fftwf_complex) * n_points);
  return TRUE;
}
