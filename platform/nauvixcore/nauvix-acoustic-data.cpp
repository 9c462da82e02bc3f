/*
 * Reads acoustic records out of the database and turns them into float or complex arrays,
 * compressing them on request with the recorded signal image. The constructor opens the handles
 * and settles the discretization, which then decides what the sample getters accept. Raw bytes go
 * into record, are imported into samples, and are handed out from there or worked on in the
 * complex and floats vectors; results made from complex samples pass through the cache when there
 * is one. The getters share these four buffers, so one call overwrites what an earlier one
 * returned.
 */
#include "nauvix-acoustic-data.h"

#include "nauvix-track-writer.h"

#include <nauvix-convolution.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// GObject zero-fills this struct and runs no C++ constructors for it, so the vectors are held by
// pointer, created in init and deleted in finalize.
struct _NauvixAcousticData
{
  GObject parent_instance;

  /* Set at construction; then used by one thread at a time. */
  NauvixDB               *db;
  // NULL when the caller gave none; from_cache then misses and to_cache does nothing.
  NauvixCache            *cache;
  gint32                  project, track;
  gint32                  data, tvg, signal;   /* channel handles, -1: none */
  gchar                  *key;                 /* cache key of the channel */
  NauvixAcousticDataInfo  info;
  // Worked out once in the constructor from info.data_type. The getters choose their path by it,
  // while load takes the import type from the record itself.
  NauvixDiscretizationType discretization;

  gboolean                convolve;
  gdouble                 scale;
  // Created by load_image on first need, so a reader that does not compress has none.
  NauvixConvolution      *convolution;
  gint64                  image;               /* signal record loaded, -1: none */
  // TRUE when the loaded image has no usable points; complex_of then skips both the compression
  // and the scale.
  gboolean                image_is_tone;

  // Scratch for load and for the TVG and signal getters alike.
  NauvixBuffer           *record;              /* raw bytes read */
  NauvixBuffer           *samples;             /* imported samples */
  // Amplitudes made from complex samples; a vector of its own, as they are computed while complex
  // is being read.
  std::vector<gfloat>    *floats;
  std::vector<NauvixComplexFloat> *complex;
};

G_DEFINE_FINAL_TYPE (NauvixAcousticData, nauvix_acoustic_data, G_TYPE_OBJECT)

static void
nauvix_acoustic_data_finalize (GObject *object)
{
  NauvixAcousticData *self = NAUVIX_ACOUSTIC_DATA (object);

  // db is still NULL if the object was made without nauvix_acoustic_data_new. The handles are
  // closed from the channels up to the project, and before the database reference is dropped,
  // since closing needs it.
  if (self->db != NULL)
    for (gint32 handle : { self->data, self->tvg, self->signal, self->track, self->project })
      if (handle >= 0)
        nauvix_db_close (self->db, handle);
  g_clear_object (&self->db);
  g_clear_object (&self->cache);
  g_clear_object (&self->convolution);
  g_object_unref (self->record);
  g_object_unref (self->samples);
  g_free (self->key);
  delete self->floats;
  delete self->complex;

  G_OBJECT_CLASS (nauvix_acoustic_data_parent_class)->finalize (object);
}

static void
nauvix_acoustic_data_class_init (NauvixAcousticDataClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_acoustic_data_finalize;
}

static void
nauvix_acoustic_data_init (NauvixAcousticData *self)
{
  // A handle of 0 counts as open, so zero-filled memory would make finalize close handles that
  // were never opened; -1 marks them as absent. image needs it too, because 0 can be a record
  // index.
  self->project = self->track = self->data = self->tvg = self->signal = -1;
  self->image = -1;
  self->scale = 1.0;
  self->record = nauvix_buffer_new ();
  self->samples = nauvix_buffer_new ();
  self->floats = new std::vector<gfloat> ();
  self->complex = new std::vector<NauvixComplexFloat> ();
}

// Sorts the import types into the three kinds of samples. A type outside these lists becomes
// INVALID, which makes the constructor ask a record for its type.
static NauvixDiscretizationType
discretization_of (NauvixDataType type)
{
  switch (type)
    {
    case NAUVIX_DATA_TYPE_ADC_12BIT:
    case NAUVIX_DATA_TYPE_ADC_14BIT:
    case NAUVIX_DATA_TYPE_ADC_16BIT:
    case NAUVIX_DATA_TYPE_ADC_24BIT:
    case NAUVIX_DATA_TYPE_FLOAT:
      return NAUVIX_DISCRETIZATION_REAL;
    case NAUVIX_DATA_TYPE_COMPLEX_ADC_12BIT:
    case NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT:
    case NAUVIX_DATA_TYPE_COMPLEX_ADC_16BIT:
    case NAUVIX_DATA_TYPE_COMPLEX_FLOAT:
      return NAUVIX_DISCRETIZATION_COMPLEX;
    case NAUVIX_DATA_TYPE_AMPLITUDE_INT8:
    case NAUVIX_DATA_TYPE_AMPLITUDE_INT16:
    case NAUVIX_DATA_TYPE_AMPLITUDE_INT32:
    case NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT:
      return NAUVIX_DISCRETIZATION_AMPLITUDE;
    default:
      return NAUVIX_DISCRETIZATION_INVALID;
    }
}

/* The recorded source information of a channel handle, if any. */
static gboolean
read_info (NauvixDB *db, gint32 channel, NauvixAcousticDataInfo *info)
{
  // A negative channel skips the lookup and is treated like a missing parameter, so callers can
  // pass the result of a failed open.
  g_autoptr (GVariant) value = channel >= 0 ? nauvix_db_param_get (db, channel, "info") : NULL;
  if (value == NULL || !g_variant_is_of_type (value, G_VARIANT_TYPE_BYTESTRING))
    return FALSE;
  gsize size = 0;
  const void *bytes = g_variant_get_fixed_array (value, &size, 1);
  // The structure is stored as raw bytes, so a blob of any other size is refused; info then keeps
  // what it held, which is zeros in a new reader.
  if (size != sizeof *info)
    return FALSE;
  // The bytes belong to value, which is released on return, hence the copy.
  memcpy (info, bytes, sizeof *info);
  return TRUE;
}

// Builds the name with the track writer's own function, so that reader and writer agree on it. No
// name gives -1, which callers treat like a failed open.
static gint32
open_channel (NauvixAcousticData *self, NauvixSourceType source, guint channel, const gchar *suffix)
{
  g_autofree gchar *name = nauvix_track_writer_channel_name (source, channel, suffix);
  return name != NULL ? nauvix_db_channel_open (self->db, self->track, name) : -1;
}

NauvixAcousticData *
nauvix_acoustic_data_new (NauvixDB         *db,
                          NauvixCache      *cache,
                          const gchar      *project,
                          const gchar      *track,
                          NauvixSourceType  source,
                          guint             channel,
                          gboolean          noise)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  g_return_val_if_fail (cache == NULL || NAUVIX_IS_CACHE (cache), NULL);
  g_return_val_if_fail (project != NULL && track != NULL, NULL);

  NauvixAcousticData *self = NAUVIX_ACOUSTIC_DATA (g_object_new (NAUVIX_TYPE_ACOUSTIC_DATA, NULL));
  self->db = NAUVIX_DB (g_object_ref (db));
  self->cache = cache != NULL ? NAUVIX_CACHE (g_object_ref (cache)) : NULL;
  self->project = nauvix_db_project_open (db, project);
  self->track = nauvix_db_track_open (db, self->project, track);
  self->data = open_channel (self, source, channel, noise ? "noise" : NULL);
  if (self->data < 0)
    {
      // The data handle decides whether there is a reader at all. Without it the unref runs
      // finalize, which closes whatever was opened before.
      g_object_unref (self);
      return NULL;
    }
  // These two are optional. A missing one stays negative, and in_force then answers -1 for it.
  self->tvg = open_channel (self, source, channel, "tvg");
  self->signal = open_channel (self, source, channel, "signal");

  /* The information goes with the data channel, noise or not. */
  if (!read_info (db, self->data, &self->info) && noise)
    {
      // A noise channel without information of its own borrows that of the plain data channel,
      // opened just long enough to read it.
      gint32 data = open_channel (self, source, channel, NULL);
      read_info (db, data, &self->info);
      if (data >= 0)
        nauvix_db_close (db, data);
    }
  // With no usable type in the information, record 0 tells it. If that cannot be read, the channel
  // stays INVALID and the sample getters return NULL.
  if (discretization_of (self->info.data_type) == NAUVIX_DISCRETIZATION_INVALID &&
      nauvix_db_channel_get_data (db, self->data, 0, self->record, NULL))
    self->info.data_type = nauvix_buffer_get_data_type (self->record);
  self->discretization = discretization_of (self->info.data_type);
  // The part of the cache key that is the same for all records of this reader; key_of adds the
  // rest. It names database, project, track, source, channel and noise, so that readers of
  // different channels can share one cache.
  self->key = g_strdup_printf ("acoustic\n%s\n%s\n%s\n%d\n%u\n%d", nauvix_db_get_uri (db), project, track,
                               (int) source, channel, noise ? 1 : 0);
  return self;
}

NauvixDBFindStatus
nauvix_acoustic_data_find_data (NauvixAcousticData *data,
                                gint64              time,
                                guint32            *lindex,
                                guint32            *rindex,
                                gint64             *ltime,
                                gint64             *rtime)
{
  g_return_val_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data), NAUVIX_DB_FIND_EMPTY);
  return nauvix_db_channel_find_data (data->db, data->data, time, lindex, rindex, ltime, rtime);
}

gboolean
nauvix_acoustic_data_get_range (NauvixAcousticData *data,
                                guint32            *first,
                                guint32            *last)
{
  g_return_val_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data), FALSE);
  return nauvix_db_channel_get_data_range (data->db, data->data, first, last);
}

const NauvixAcousticDataInfo *
nauvix_acoustic_data_get_info (NauvixAcousticData *data)
{
  g_return_val_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data), NULL);
  return &data->info;
}

NauvixDiscretizationType
nauvix_acoustic_data_get_discretization (NauvixAcousticData *data)
{
  g_return_val_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data), NAUVIX_DISCRETIZATION_INVALID);
  return data->discretization;
}

// Takes effect at the next read. Nothing cached has to be dropped, because both values are part of
// the key made by key_of. nauvix_acoustic_data_get_real does not look at them.
void
nauvix_acoustic_data_set_convolve (NauvixAcousticData *data,
                                   gboolean            convolve,
                                   gdouble             scale)
{
  g_return_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data));
  data->convolve = convolve;
  data->scale = scale;
}

/* Reads a data record and imports its samples into self->samples. */
static gboolean
load (NauvixAcousticData *self, guint32 index, gint64 *time)
{
  // Overwrites record and samples, so pointers into them from an earlier load must not be used
  // afterwards. A failed import is reported in the same way as a missing record.
  if (!nauvix_db_channel_get_data (self->db, self->data, index, self->record, time))
    return FALSE;
  guint32 size = 0;
  const void *bytes = nauvix_buffer_get (self->record, &size);
  return nauvix_buffer_import (self->samples, nauvix_buffer_get_data_type (self->record), bytes, size);
}

/* The record of a companion channel in force at time: the last at or
 * before it; -1 when there is none. */
static gint64
in_force (NauvixAcousticData *self, gint32 channel, gint64 time)
{
  // The record's own time is checked as well, since a record later than time is not yet in force.
  // With a first record of index 0 at 500, a time of 400 gives -1 and a time of 500 gives 0.
  guint32 index = 0;
  if (channel < 0 || nauvix_db_channel_find_data (self->db, channel, time, &index, NULL, NULL, NULL) ==
                         NAUVIX_DB_FIND_EMPTY ||
      nauvix_db_channel_get_data_time (self->db, channel, index) > time)
    return -1;
  // The guint32 widens to gint64, which leaves room for -1 beside the whole range of indexes.
  return index;
}

/* Makes the signal image in force at time the convolution's image; FALSE
 * when none was recorded by then. */
static gboolean
load_image (NauvixAcousticData *self, gint64 time)
{
  gint64 index = in_force (self, self->signal, time);
  if (index < 0)
    return FALSE;
  // The image stays in the convolution between calls, so records under the same image do not read
  // and prepare it again.
  if (index == self->image)
    return TRUE;
  g_autoptr (NauvixBuffer) image = nauvix_buffer_new ();
  g_autoptr (NauvixBuffer) raw = nauvix_buffer_new ();
  if (!nauvix_db_channel_get_data (self->db, self->signal, (guint32) index, raw, NULL))
    return FALSE;
  guint32 size = 0;
  const void *bytes = nauvix_buffer_get (raw, &size);
  guint32 n = 0;
  const NauvixComplexFloat *points = NULL;
  // points stays NULL for an empty record and for a failed import, and both then end up as a tone.
  if (size > 0 && nauvix_buffer_import (image, nauvix_buffer_get_data_type (raw), bytes, size))
    points = nauvix_buffer_get_complex_float (image, &n);
  if (self->convolution == NULL)
    self->convolution = nauvix_convolution_new ();
  // An image that the convolution refuses counts as a tone too, so that complex_of never convolves
  // with an image that was not set.
  self->image_is_tone = points == NULL || n == 0 ||
                        !nauvix_convolution_set_image_td (self->convolution, 0, points, n);
  // Stored for tones as well, so they are not loaded again. A record that could not be read has
  // returned earlier and is tried anew next time.
  self->image = index;
  return TRUE;
}

/* Complex samples of a record in self->complex, compressed when asked. */
static gboolean
complex_of (NauvixAcousticData *self, GCancellable *cancellable, guint32 index, gint64 *time)
{
  gint64 t = 0;
  if (!load (self, index, &t))
    return FALSE;
  guint32 n = 0;
  // Real samples get a zero imaginary part, 0.25 becoming (0.25, 0). They are not compressed, as
  // the condition further down asks for COMPLEX.
  if (self->discretization == NAUVIX_DISCRETIZATION_REAL)
    {
      const gfloat *x = nauvix_buffer_get_float (self->samples, &n);
      self->complex->resize (n);
      for (guint32 i = 0; i < n; i++)
        (*self->complex)[i] = { x[i], 0.0f };
    }
  else
    {
      const NauvixComplexFloat *z = nauvix_buffer_get_complex_float (self->samples, &n);
      // Copied out of samples because the convolution below works in place on self->complex.
      self->complex->assign (z, z + n);
    }
  // The order of the tests keeps load_image from running unless compression applies. Where no
  // image was recorded by t, the samples go out uncompressed and without scale, and the call still
  // succeeds.
  if (self->convolve && self->discretization == NAUVIX_DISCRETIZATION_COMPLEX && load_image (self, t) &&
      !self->image_is_tone)
    {
      // Cancellation is tested before the convolution starts and once more at the end. A NULL
      // cancellable counts as not cancelled.
      if (g_cancellable_is_cancelled (cancellable) ||
          !nauvix_convolution_convolve (self->convolution, 0, self->complex->data (), n, self->scale))
        return FALSE;
    }
  if (time != NULL)
    *time = t;
  // A late cancellation fails the call although the samples are ready; the callers then put
  // nothing into the cache.
  return !g_cancellable_is_cancelled (cancellable);
}

/* The cached result of kind for a record, copied into out; FALSE when the
 * cache does not hold it. */
template <typename T>
static gboolean
from_cache (NauvixAcousticData *self, const std::string &key, std::vector<T> *out, gint64 *time)
{
  if (self->cache == NULL)
    return FALSE;
  g_autoptr (GBytes) value = nauvix_cache_get (self->cache, key.c_str ());
  gsize size = 0;
  const guint8 *bytes = value != NULL ? static_cast<const guint8 *> (g_bytes_get_data (value, &size)) : NULL;
  // An entry is the record's time in 8 bytes followed by the values, so what remains after the
  // time must be a whole number of T. For gfloat, 20 bytes hold 3 values, while 19 bytes are taken
  // as a miss and the result is computed again.
  if (bytes == NULL || size < sizeof (gint64) || (size - sizeof (gint64)) % sizeof (T) != 0)
    return FALSE;
  gint64 t;
  memcpy (&t, bytes, sizeof t);
  out->resize ((size - sizeof t) / sizeof (T));
  memcpy (out->data (), bytes + sizeof t, size - sizeof t);
  if (time != NULL)
    *time = t;
  return TRUE;
}

// Writes the layout that from_cache reads, time first. The values are copied as raw bytes, so T
// must stay a plain number or struct. g_bytes_new makes its own copy, so the local vector can go.
template <typename T>
static void
to_cache (NauvixAcousticData *self, const std::string &key, const std::vector<T> &values, gint64 time)
{
  if (self->cache == NULL)
    return;
  std::vector<guint8> bytes (sizeof time + values.size () * sizeof (T));
  memcpy (bytes.data (), &time, sizeof time);
  memcpy (bytes.data () + sizeof time, values.data (), values.size () * sizeof (T));
  g_autoptr (GBytes) value = g_bytes_new (bytes.data (), bytes.size ());
  nauvix_cache_set (self->cache, key.c_str (), value);
}

// Adds to the channel's key what else changes the result. For amplitude, record 7, compression on
// and scale 0.5, the tail is amplitude, 7, 1 and 0.5, one to a line. The 17 digits keep scales
// that differ slightly apart.
static std::string
key_of (NauvixAcousticData *self, const char *kind, guint32 index)
{
  g_autofree gchar *tail = g_strdup_printf ("\n%s\n%u\n%d\n%.17g", kind, index, self->convolve ? 1 : 0, self->scale);
  return std::string (self->key) + tail;
}

const gfloat *
nauvix_acoustic_data_get_real (NauvixAcousticData *data,
                               guint32             index,
                               guint32            *n_points,
                               gint64             *time)
{
  g_return_val_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data), NULL);
  // Neither the cache nor the convolution takes part: the imported samples are handed out straight
  // from the buffer.
  if (data->discretization != NAUVIX_DISCRETIZATION_REAL || !load (data, index, time))
    return NULL;
  return nauvix_buffer_get_float (data->samples, n_points);
}

const gfloat *
nauvix_acoustic_data_get_amplitude (NauvixAcousticData *data,
                                    GCancellable       *cancellable,
                                    guint32             index,
                                    guint32            *n_points,
                                    gint64             *time)
{
  g_return_val_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data), NULL);
  std::vector<gfloat> &out = *data->floats;
  // Nothing has to be computed for these kinds, so the cache is left out and the imported floats
  // are returned as they are.
  if (data->discretization != NAUVIX_DISCRETIZATION_COMPLEX)
    {
      if (data->discretization == NAUVIX_DISCRETIZATION_INVALID || !load (data, index, time))
        return NULL;
      return nauvix_buffer_get_float (data->samples, n_points);
    }

  std::string key = key_of (data, "amplitude", index);
  if (!from_cache (data, key, &out, time))
    {
      // A local time, because the cache entry needs it even when the caller passed NULL.
      gint64 t = 0;
      if (!complex_of (data, cancellable, index, &t))
        return NULL;
      out.resize (data->complex->size ());
      // A sample (3, 4) gives 5. std::hypot avoids overflow in the squares.
      for (size_t i = 0; i < out.size (); i++)
        out[i] = std::hypot ((*data->complex)[i].re, (*data->complex)[i].im);
      // Reached when complex_of succeeded, so cancelled or failed work is not stored.
      to_cache (data, key, out, t);
      if (time != NULL)
        *time = t;
    }
  if (n_points != NULL)
    *n_points = (guint32) out.size ();
  return out.data ();
}

const NauvixComplexFloat *
nauvix_acoustic_data_get_complex (NauvixAcousticData *data,
                                  GCancellable       *cancellable,
                                  guint32             index,
                                  guint32            *n_points,
                                  gint64             *time)
{
  g_return_val_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data), NULL);
  if (data->discretization != NAUVIX_DISCRETIZATION_COMPLEX && data->discretization != NAUVIX_DISCRETIZATION_REAL)
    return NULL;
  std::string key = key_of (data, "complex", index);
  // A hit fills data->complex, the same vector that complex_of fills on a miss, so the lines after
  // the branch serve both.
  if (!from_cache (data, key, data->complex, time))
    {
      gint64 t = 0;
      if (!complex_of (data, cancellable, index, &t))
        return NULL;
      to_cache (data, key, *data->complex, t);
      if (time != NULL)
        *time = t;
    }
  if (n_points != NULL)
    *n_points = (guint32) data->complex->size ();
  return data->complex->data ();
}

const gfloat *
nauvix_acoustic_data_get_tvg (NauvixAcousticData *data,
                              guint32             index,
                              guint32            *n_points,
                              gint64             *time)
{
  g_return_val_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data), NULL);
  // index counts data records, not curves, so the curve is found through the data record's time. A
  // negative time is taken as a missing record, and in_force is then not asked.
  gint64 t = nauvix_db_channel_get_data_time (data->db, data->data, index);
  gint64 curve = t < 0 ? -1 : in_force (data, data->tvg, t);
  if (curve < 0 || !nauvix_db_channel_get_data (data->db, data->tvg, (guint32) curve, data->record, NULL))
    return NULL;
  guint32 size = 0;
  const void *bytes = nauvix_buffer_get (data->record, &size);
  if (!nauvix_buffer_import (data->samples, nauvix_buffer_get_data_type (data->record), bytes, size))
    return NULL;
  // The time given back is the data record's, not the one at which the curve was recorded.
  if (time != NULL)
    *time = t;
  return nauvix_buffer_get_float (data->samples, n_points);
}

const NauvixComplexFloat *
nauvix_acoustic_data_get_signal (NauvixAcousticData *data,
                                 guint32             index,
                                 guint32            *n_points,
                                 gint64             *time)
{
  g_return_val_if_fail (NAUVIX_IS_ACOUSTIC_DATA (data), NULL);
  gint64 t = nauvix_db_channel_get_data_time (data->db, data->data, index);
  gint64 image = t < 0 ? -1 : in_force (data, data->signal, t);
  // Reads the image independently of load_image, so the one held by the convolution is left alone.
  if (image < 0 || !nauvix_db_channel_get_data (data->db, data->signal, (guint32) image, data->record, NULL))
    return NULL;
  guint32 size = 0;
  const void *bytes = nauvix_buffer_get (data->record, &size);
  // Emptied first, so that an empty record yields no points instead of those of the previous call.
  data->complex->clear ();
  if (size > 0)
    {
      guint32 n = 0;
      if (!nauvix_buffer_import (data->samples, nauvix_buffer_get_data_type (data->record), bytes, size))
        return NULL;
      const NauvixComplexFloat *z = nauvix_buffer_get_complex_float (data->samples, &n);
      if (z == NULL)
        return NULL;
      data->complex->assign (z, z + n);
    }
  if (n_points != NULL)
    *n_points = (guint32) data->complex->size ();
  if (time != NULL)
    *time = t;
  /* A tone: no points, but an answer. */
  static const NauvixComplexFloat none = { 0, 0 };
  // An empty vector may have a NULL data (), which the caller would take for a failure; the static
  // element gives a pointer to go with zero points.
  return data->complex->empty () ? &none : data->complex->data ();
}
