/*
 * Finds the bottom in received sample strings on a worker thread and reports it as a text
 * sentence. Each source has one slot: the receiving side copies a string in, and the thread takes
 * the oldest filled slot, convolves the string with that source's transmitted signal, turns the
 * echo delay into a distance and emits "data". Strings that arrive while the slot is occupied are
 * dropped, so slow processing builds no queue. Sources have to be added before their signal,
 * offset or enable state can be set, and they start disabled.
 */
#include "nauvix-delka4-nmea-echo.h"

#include "nauvix-delka4-marshal.h"
#include "nauvix-delka4-decode.h"
#include "nauvix-delka4-sentence.h"
#include "nauvix-delka4-worker-thread.h"

#include <nauvix-buffer.h>
#include <nauvix-convolution.h>
#include <nauvix-echo-svp.h>
#include <nauvix-sound-velocity.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <cmath>
#include <map>
#include <memory>

namespace {

// One source's slot, signal and settings. slot_state decides who may touch the string, its time
// and its rate: the caller of add_data at 0, the worker thread at 2. The thread alone moves a slot
// from 1 to 2 and back to 0.
struct Entry
{
  std::atomic<guint32> slot_state { 0 }; /* 0 free, 1 filled, 2 in work */
  std::atomic<guint32> enabled { 0 };
  std::atomic<gint>    voffset { 0 };    /* mm */
  GTimer              *period_timer = nullptr;

  /* new_image, new_signal_time and bandwidth under signal_lock */
  GMutex               signal_lock;
  std::atomic<guint32> signal_changed { 0 };
  NauvixBuffer        *new_image = nullptr;
  NauvixBuffer        *work_image = nullptr;
  gint64               new_signal_time = 0;
  gint64               signal_time = 0;     /* of the working image */
  gdouble              bandwidth = 0.0;
  gdouble              blank_time = 0.0;

  // Used by the worker thread alone once the entry exists, so it needs no lock.
  NauvixConvolution   *convolution = nullptr;

  /* the slot's string, written while the slot is free */
  NauvixBuffer        *string = nullptr;
  gint64               string_time = 0;
  gdouble              rate = 0.0;

  Entry ()
  {
    period_timer = g_timer_new ();
    g_mutex_init (&signal_lock);
    new_image = nauvix_buffer_new ();
    work_image = nauvix_buffer_new ();
    convolution = nauvix_convolution_new ();
    string = nauvix_buffer_new ();
  }

  ~Entry ()
  {
    g_timer_destroy (period_timer);
    g_mutex_clear (&signal_lock);
    g_object_unref (new_image);
    g_object_unref (work_image);
    g_object_unref (convolution);
    g_object_unref (string);
  }
};

} // namespace

struct _NauvixDelka4NmeaEcho
{
  GObject parent_instance;

  /* Filled at construction of the driver, before the thread reads it. */
  std::map<guint, std::unique_ptr<Entry>> *sources;

  /* svp under svp_lock */
  GList                *svp;
  GMutex                svp_lock;
  std::atomic<gint>     period; /* ms */
  std::atomic<gint>     blank;  /* mm */

  // Besides running the thread, it serves as the mutex of the sources map.
  Delka4WorkerThread   *worker;
};

enum
{
  SIGNAL_DATA,
  N_SIGNALS
};

static guint echo_signals[N_SIGNALS];

G_DEFINE_FINAL_TYPE (NauvixDelka4NmeaEcho, nauvix_delka4_nmea_echo, G_TYPE_OBJECT)

static void
nauvix_delka4_nmea_echo_finalize (GObject *object)
{
  NauvixDelka4NmeaEcho *self = NAUVIX_DELKA4_NMEA_ECHO (object);

  // The worker goes first because its thread reads the sources and the sound velocity list
  // released after it.
  delete self->worker;
  delete self->sources;
  nauvix_sound_velocity_free (self->svp);
  g_mutex_clear (&self->svp_lock);

  G_OBJECT_CLASS (nauvix_delka4_nmea_echo_parent_class)->finalize (object);
}

static void
nauvix_delka4_nmea_echo_class_init (NauvixDelka4NmeaEchoClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->finalize = nauvix_delka4_nmea_echo_finalize;

  // Handlers receive the source, the time given with the string, the distance in metres and the
  // sentence.
  echo_signals[SIGNAL_DATA] =
    g_signal_new ("data", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                  nauvix_delka4_marshal_VOID__INT_INT64_DOUBLE_OBJECT, G_TYPE_NONE, 4,
                  G_TYPE_INT, G_TYPE_INT64, G_TYPE_DOUBLE, NAUVIX_TYPE_BUFFER);
}

static void
nauvix_delka4_nmea_echo_init (NauvixDelka4NmeaEcho *self)
{
  // GObject hands out zeroed C memory and runs no C++ constructors. The map is therefore created
  // here and deleted in finalize, and the atomics below are constructed in place.
  self->sources = new std::map<guint, std::unique_ptr<Entry>> ();
  self->worker = new Delka4WorkerThread ();
  g_mutex_init (&self->svp_lock);
  new (&self->period) std::atomic<gint> (1);
  new (&self->blank) std::atomic<gint> (0);
}

namespace {

/* The thread's working storage: grown, never shrunk. */
struct EchoWork
{
  NauvixBuffer         *string = nauvix_buffer_new ();
  NauvixBuffer         *sentence = nauvix_buffer_new ();
  std::vector<gdouble>  amplitude;
  std::vector<gdouble>  sum;

  ~EchoWork ()
  {
    g_object_unref (string);
    g_object_unref (sentence);
  }
};

/* The enabled source with the oldest filled slot, taken (state 2); NULL
 * when none. */
static Entry *
echo_take (NauvixDelka4NmeaEcho *self,
           guint                *source)
{
  std::lock_guard<Delka4WorkerThread> table (*self->worker);
  Entry *chosen = nullptr;
  for (const auto &it : *self->sources)
    {
      Entry *e = it.second.get ();
      if (!e->enabled.load () || e->slot_state.load () != 1)
        continue;
      // With equal times the lower source number wins, because the map is walked in ascending
      // order and a later entry must be strictly older to replace the choice.
      if (chosen == nullptr || e->string_time < chosen->string_time)
        {
          chosen = e;
          *source = it.first;
        }
    }
  guint32 expected = 1;
  if (chosen == nullptr || !chosen->slot_state.compare_exchange_strong (expected, 2))
    return nullptr;
  return chosen;
}

/* Whether an enabled source's slot holds a string; worker mutex held. */
static gboolean
echo_any_filled (NauvixDelka4NmeaEcho *self)
{
  // The test has to match the one in echo_take. If it accepted a slot that echo_take passes over,
  // the thread would loop without waiting.
  for (const auto &it : *self->sources)
    if (it.second->enabled.load () && it.second->slot_state.load () == 1)
      return TRUE;
  return FALSE;
}

/* Takes a changed signal of the entry into its convolution. */
static void
echo_take_signal (Entry *e)
{
  if (!e->signal_changed.load ())
    return;
  g_mutex_lock (&e->signal_lock);
  // Swapping the pointers keeps the lock short, and the former working buffer becomes storage for
  // the next signal.
  std::swap (e->new_image, e->work_image);
  e->signal_time = e->new_signal_time;
  // A bandwidth of 10000 gives 0.0005; a zero, negative or non-finite one gives 0 instead of a
  // meaningless quotient.
  e->blank_time = std::isfinite (e->bandwidth) && e->bandwidth > 0 ? 5.0 / e->bandwidth : 0.0;
  e->signal_changed.store (0);
  g_mutex_unlock (&e->signal_lock);
  guint32 n = 0;
  NauvixComplexFloat *image = nauvix_buffer_get_complex_float (e->work_image, &n);
  nauvix_convolution_set_image_td (e->convolution, 0, image, image != NULL ? n : 0);
}

/* Finds the bottom in the taken string of e and emits its sentence. */
static void
echo_process (NauvixDelka4NmeaEcho *self,
              guint                 source,
              Entry                *e,
              EchoWork             &w)
{
  // The signal is brought up to date first, since its time is needed to judge the string. A string
  // older than the signal was received under an earlier one and is dropped; equal times are
  // accepted.
  echo_take_signal (e);
  if (e->signal_time > e->string_time)
    return;

  gdouble v = e->voffset.load () / 1000.0;
  guint32 size = 0;
  gconstpointer data = nauvix_buffer_get (e->string, &size);
  if (data == NULL || !nauvix_buffer_import (w.string, NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, data, size))
    return;
  guint32 n = 0;
  NauvixComplexFloat *points = nauvix_buffer_get_complex_float (w.string, &n);
  if (points == NULL || n == 0)
    return;
  // The result replaces the samples in points, which the bottom search then reads. This happens in
  // the thread's own buffer, so the slot's string stays as received.
  nauvix_convolution_convolve (e->convolution, 0, points, n, 1.0);

  gdouble b = MAX (self->blank.load () / 1000.0, e->blank_time);
  gdouble t;
  if (!delka4_echo_find (points, n, e->rate, b, w.amplitude, w.sum, &t))
    return;

  gdouble h;
  // Held through the whole calculation, because set_svp frees the old list as soon as it has
  // swapped it out.
  g_mutex_lock (&self->svp_lock);
  // The forward distance uses only the first velocity of the list, halved because the delay covers
  // the way out and back. Without a list, 750 stands for half of 1500 m/s: a delay of 0.02 s gives
  // 15 m.
  if (source == NAUVIX_SOURCE_FORWARD_ECHO)
    h = self->svp != NULL ? t * (((NauvixSoundVelocity *) self->svp->data)->velocity / 2) : t * 750;
  else
    h = nauvix_echo_svp_calc (t, v, self->svp);
  g_mutex_unlock (&self->svp_lock);

  if (!(h >= b))
    return;
  gchar text[DELKA4_SENTENCE_SIZE];
  gsize length;
  if (source == NAUVIX_SOURCE_FORWARD_ECHO)
    length = delka4_sentence_build (text, "$QZFWD", 1, &h);
  else
    {
      // A negative offset is taken off the depth and sent as zero: 10 m with an offset of -0.5 m
      // becomes 9.5 and 0. A positive offset stays in its own field. A depth that is no longer
      // above zero yields no sentence.
      if (v < 0)
        {
          h += v;
          v = 0;
        }
      if (!(h > 0))
        return;
      const gdouble fields[2] = { h, v };
      length = delka4_sentence_build (text, "$QZDPT", 2, fields);
    }
  if (length == 0)
    return;
  nauvix_buffer_set (w.sentence, NAUVIX_DATA_TYPE_STRING, text, (guint32) length);
  // Handlers run on the worker thread while the slot is still in work, so a slow one makes this
  // source drop strings. The sentence buffer is reused for the next result; a handler that needs
  // it later must copy its contents.
  g_signal_emit (self, echo_signals[SIGNAL_DATA], 0, (gint) source, e->string_time, h, w.sentence);
}

gpointer
echo_thread (gpointer data)
{
  NauvixDelka4NmeaEcho *self = NAUVIX_DELKA4_NMEA_ECHO (data);
  EchoWork work;

  self->worker->wait ();
  while (self->worker->running ())
    {
      guint source = 0;
      Entry *e = echo_take (self, &source);
      if (e != nullptr)
        {
          echo_process (self, source, e, work);
          // Freed here and not in echo_process, so that its early returns also release the slot.
          e->slot_state.store (0);
        }
      /* Another string waiting is taken at once. */
      self->worker->wait_unless ([self] { return echo_any_filled (self); });
    }
  return NULL;
}

} // namespace

NauvixDelka4NmeaEcho *
nauvix_delka4_nmea_echo_new (void)
{
  NauvixDelka4NmeaEcho *self = NAUVIX_DELKA4_NMEA_ECHO (g_object_new (NAUVIX_TYPE_DELKA4_NMEA_ECHO, NULL));
  // Started only once the object is fully built. No reference is taken for the thread, so it must
  // not outlive the object.
  self->worker->start ("delka4-echo", echo_thread, self);
  return self;
}

// The entry is used after the mutex is released. That works because entries are allocated
// separately and are not removed from the map before finalize.
static Entry *
echo_entry (NauvixDelka4NmeaEcho *self,
            guint                 source)
{
  std::lock_guard<Delka4WorkerThread> table (*self->worker);
  auto it = self->sources->find (source);
  return it == self->sources->end () ? nullptr : it->second.get ();
}

void
nauvix_delka4_nmea_echo_add_source (NauvixDelka4NmeaEcho *echo,
                                    NauvixSourceType      source)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo));
  // A source added again keeps its entry and settings; replacing it would free an entry the thread
  // may be working on.
  if (echo_entry (echo, source) != nullptr)
    return;
  auto entry = std::make_unique<Entry> ();
  std::lock_guard<Delka4WorkerThread> table (*echo->worker);
  (*echo->sources)[source] = std::move (entry);
}

void
nauvix_delka4_nmea_echo_add_data (NauvixDelka4NmeaEcho *echo,
                                  NauvixSourceType      source,
                                  gint64                time,
                                  NauvixBuffer         *data,
                                  gdouble               rate)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo));
  g_return_if_fail (NAUVIX_IS_BUFFER (data));

  if (nauvix_buffer_get_data_type (data) != NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT)
    return;
  Entry *e = echo_entry (echo, source);
  // The period counts from the last accepted string, or from the entry's creation for the first.
  // With a period of 500 ms, a string 300 ms after the last one is dropped. Calls for one source
  // must not overlap, since both could find the slot free.
  if (e == nullptr || !e->enabled.load () || e->slot_state.load () != 0 ||
      g_timer_elapsed (e->period_timer, NULL) * 1000 < echo->period.load ())
    return;
  e->string_time = time;
  e->rate = rate;
  nauvix_buffer_copy (e->string, data);
  g_timer_start (e->period_timer);
  // Set last, because from here on the thread may read the string, its time and its rate.
  e->slot_state.store (1);
  echo->worker->signal ();
}

void
nauvix_delka4_nmea_echo_set_signal (NauvixDelka4NmeaEcho *echo,
                                    NauvixSourceType      source,
                                    gint64                time,
                                    NauvixBuffer         *image,
                                    gdouble               bandwidth)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo));
  Entry *e = echo_entry (echo, source);
  if (e == nullptr)
    return;
  g_mutex_lock (&e->signal_lock);
  // A NULL image replaces the stored signal with an empty one.
  if (image != NULL)
    nauvix_buffer_copy (e->new_image, image);
  else
    nauvix_buffer_set (e->new_image, NAUVIX_DATA_TYPE_COMPLEX_FLOAT, NULL, 0);
  e->new_signal_time = time;
  e->bandwidth = bandwidth;
  g_mutex_unlock (&e->signal_lock);
  e->signal_changed.store (1);
}

gboolean
nauvix_delka4_nmea_echo_set_enable (NauvixDelka4NmeaEcho *echo,
                                    NauvixSourceType      source,
                                    gboolean              enable)
{
  g_return_val_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo), FALSE);
  Entry *entry = echo_entry (echo, source);
  if (entry == nullptr)
    return FALSE;
  // Disabling leaves a filled slot as it is: its string waits and can be taken once the source is
  // enabled again. A string already in work is still finished.
  entry->enabled.store (enable ? 1 : 0);
  return TRUE;
}

void
nauvix_delka4_nmea_echo_set_svp (NauvixDelka4NmeaEcho *echo,
                                 GList                *svp)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo));
  // Copying before the lock and freeing after it leaves just the pointer swap inside, so the
  // thread is held up as little as possible. The caller keeps its own list.
  GList *copy = nauvix_sound_velocity_copy (svp);
  g_mutex_lock (&echo->svp_lock);
  std::swap (copy, echo->svp);
  g_mutex_unlock (&echo->svp_lock);
  nauvix_sound_velocity_free (copy);
}

gboolean
nauvix_delka4_nmea_echo_set_voffset (NauvixDelka4NmeaEcho *echo,
                                     NauvixSourceType      source,
                                     gdouble               offset)
{
  g_return_val_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo), FALSE);
  Entry *entry = echo_entry (echo, source);
  // CLAMP lets NaN through, and converting NaN to an integer is undefined, so it is refused here.
  // Infinities are clamped to 1000 m either way.
  if (entry == nullptr || std::isnan (offset))
    return FALSE;
  offset = CLAMP (offset, -1000.0, 1000.0);
  // The fraction of a millimetre is cut off towards zero: 1.2345 m is stored as 1234.
  entry->voffset.store ((gint) (offset * 1000));
  return TRUE;
}

void
nauvix_delka4_nmea_echo_set_period (NauvixDelka4NmeaEcho *echo,
                                    gdouble               period)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo));
  if (std::isnan (period))
    return;
  // Stored in milliseconds, so 0.25 s becomes 250. Zero lifts the time limit between strings,
  // leaving the slot state as the only brake.
  echo->period.store ((gint) (CLAMP (period, 0.0, 10.0) * 1000));
}

gdouble
nauvix_delka4_nmea_echo_get_period (NauvixDelka4NmeaEcho *echo)
{
  g_return_val_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo), 0.0);
  return echo->period.load () / 1000.0;
}

void
nauvix_delka4_nmea_echo_set_blank (NauvixDelka4NmeaEcho *echo,
                                   gdouble               blank)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo));
  if (std::isnan (blank))
    return;
  echo->blank.store ((gint) (CLAMP (blank, 0.0, 10.0) * 1000));
}

// Returns the value in effect, not the one passed in: after setting 12 it gives 10.
gdouble
nauvix_delka4_nmea_echo_get_blank (NauvixDelka4NmeaEcho *echo)
{
  g_return_val_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo), 0.0);
  return echo->blank.load () / 1000.0;
}

void
nauvix_delka4_nmea_echo_shutdown (NauvixDelka4NmeaEcho *echo)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo));
  // Only the worker is stopped; the entries, the velocity list and the settings remain until
  // finalize.
  echo->worker->stop ();
}
