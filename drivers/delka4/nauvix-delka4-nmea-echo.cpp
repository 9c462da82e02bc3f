#include "nauvix-delka4-nmea-echo.h"

#include "nauvix-delka4-marshal.h"
#include "nauvix-delka4-worker-thread.h"

#include <nauvix-buffer.h>
#include <nauvix-convolution.h>
#include <nauvix-sound-velocity.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>

namespace {

struct Entry
{
  std::atomic<guint32> slot_state { 0 }; /* 0 free, 1 filled, 2 in work */
  std::atomic<guint32> enabled { 0 };
  std::atomic<gint>    voffset { 0 };    /* mm */
  GTimer              *period_timer = nullptr;

  /* new_image, signal_time and bandwidth under signal_lock */
  GMutex               signal_lock;
  std::atomic<guint32> signal_changed { 0 };
  NauvixBuffer        *new_image = nullptr;
  NauvixBuffer        *work_image = nullptr;
  gint64               signal_time = 0;
  gdouble              bandwidth = 0.0;
  gdouble              blank_time = 0.0;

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

  echo_signals[SIGNAL_DATA] =
    g_signal_new ("data", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                  nauvix_delka4_marshal_VOID__INT_INT64_DOUBLE_OBJECT, G_TYPE_NONE, 4,
                  G_TYPE_INT, G_TYPE_INT64, G_TYPE_DOUBLE, NAUVIX_TYPE_BUFFER);
}

static void
nauvix_delka4_nmea_echo_init (NauvixDelka4NmeaEcho *self)
{
  self->sources = new std::map<guint, std::unique_ptr<Entry>> ();
  self->worker = new Delka4WorkerThread ();
  g_mutex_init (&self->svp_lock);
  new (&self->period) std::atomic<gint> (1);
  new (&self->blank) std::atomic<gint> (0);
}

static gpointer
echo_thread (gpointer data)
{
  NauvixDelka4NmeaEcho *self = NAUVIX_DELKA4_NMEA_ECHO (data);

  self->worker->wait ();
  while (self->worker->running ())
    self->worker->wait ();
  return NULL;
}

NauvixDelka4NmeaEcho *
nauvix_delka4_nmea_echo_new (void)
{
  NauvixDelka4NmeaEcho *self = NAUVIX_DELKA4_NMEA_ECHO (g_object_new (NAUVIX_TYPE_DELKA4_NMEA_ECHO, NULL));
  self->worker->start ("delka4-echo", echo_thread, self);
  return self;
}

static Entry *
echo_entry (NauvixDelka4NmeaEcho *self,
            guint                 source)
{
  auto it = self->sources->find (source);
  return it == self->sources->end () ? nullptr : it->second.get ();
}

void
nauvix_delka4_nmea_echo_add_source (NauvixDelka4NmeaEcho *echo,
                                    NauvixSourceType      source)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo));
  if (echo_entry (echo, source) == nullptr)
    (*echo->sources)[source] = std::make_unique<Entry> ();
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
  entry->enabled.store (enable ? 1 : 0);
  return TRUE;
}

void
nauvix_delka4_nmea_echo_set_svp (NauvixDelka4NmeaEcho *echo,
                                 GList                *svp)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_NMEA_ECHO (echo));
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
  if (entry == nullptr || std::isnan (offset))
    return FALSE;
  offset = CLAMP (offset, -1000.0, 1000.0);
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
  echo->worker->stop ();
}
