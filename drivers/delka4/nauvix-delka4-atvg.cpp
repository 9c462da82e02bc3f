#include "nauvix-delka4-atvg.h"

#include "nauvix-delka4-marshal.h"
#include "nauvix-delka4-numbers.h"
#include "nauvix-delka4-worker-thread.h"

#include <nauvix-buffer.h>
#include <nauvix-varu.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>

namespace {

/* A string handed to the worker: 0 free, 1 filled, 2 in work. */
struct Slot
{
  std::atomic<guint32> state { 0 };
  gint64               time = 0;
  guint32              code = 0;
  NauvixBuffer        *data = nullptr;
};

struct Entry
{
  std::atomic<guint32> enabled { 0 };
  guint32              channel = 0;
  guint32              board = 0;
  GTimer              *program_timer = nullptr;
  std::atomic<gint>    program_delay { 0 }; /* ms, 0 not running */
  std::atomic<guint32> noise_pending { 0 };
  Slot                 noise;
  Slot                 data;

  Entry ()
  {
    program_timer = g_timer_new ();
    noise.data = nauvix_buffer_new ();
    data.data = nauvix_buffer_new ();
  }

  ~Entry ()
  {
    g_timer_destroy (program_timer);
    g_object_unref (noise.data);
    g_object_unref (data.data);
  }
};

/* The depth of the selected echo source, cm, for every worker. */
std::atomic<gint> module_depth { 0 };

} // namespace

struct _NauvixDelka4ATVG
{
  GObject parent_instance;

  /* Filled at construction of the driver, before the thread reads it. */
  std::map<guint, std::unique_ptr<Entry>> *sources;

  /* Every call on the handle holds varu_lock (a leaf lock). */
  NauvixVaru          *varu;
  GMutex               varu_lock;

  std::atomic<gint>    mode;
  std::atomic<gint>    cpu_share;      /* % */
  std::atomic<gint>    update_period;  /* ms */
  std::atomic<gint>    noise_request;

  Delka4WorkerThread  *worker;
};

enum
{
  SIGNAL_TVG,
  SIGNAL_NOISE_DONE,
  N_SIGNALS
};

static guint atvg_signals[N_SIGNALS];

G_DEFINE_FINAL_TYPE (NauvixDelka4ATVG, nauvix_delka4_atvg, G_TYPE_OBJECT)

static void
nauvix_delka4_atvg_finalize (GObject *object)
{
  NauvixDelka4ATVG *self = NAUVIX_DELKA4_ATVG (object);

  delete self->worker;
  delete self->sources;
  nauvix_varu_destroy (self->varu);
  g_mutex_clear (&self->varu_lock);

  G_OBJECT_CLASS (nauvix_delka4_atvg_parent_class)->finalize (object);
}

static void
nauvix_delka4_atvg_class_init (NauvixDelka4ATVGClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->finalize = nauvix_delka4_atvg_finalize;

  atvg_signals[SIGNAL_TVG] =
    g_signal_new ("tvg", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                  nauvix_delka4_marshal_VOID__INT_INT_POINTER, G_TYPE_NONE, 3,
                  G_TYPE_INT, G_TYPE_INT, G_TYPE_POINTER);
  atvg_signals[SIGNAL_NOISE_DONE] =
    g_signal_new ("noise-done", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                  g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void
nauvix_delka4_atvg_init (NauvixDelka4ATVG *self)
{
  self->sources = new std::map<guint, std::unique_ptr<Entry>> ();
  self->worker = new Delka4WorkerThread ();
  g_mutex_init (&self->varu_lock);
  new (&self->mode) std::atomic<gint> (NAUVIX_DELKA4_ATVG_MODE_AUTO);
  new (&self->cpu_share) std::atomic<gint> (30);
  new (&self->update_period) std::atomic<gint> (2000);
  new (&self->noise_request) std::atomic<gint> (0);
}

/* The noise estimation has ended when no enabled source still waits for
 * its noise string. */
static void
atvg_noise_step (NauvixDelka4ATVG *self)
{
  if (!self->noise_request.load ())
    return;
  for (const auto &it : *self->sources)
    if (it.second->enabled.load () && it.second->noise_pending.load ())
      return;
  self->noise_request.store (0);
  g_signal_emit (self, atvg_signals[SIGNAL_NOISE_DONE], 0);
}

/* Sleeps `pause` seconds in steps of 10 ms, leaving early on shutdown. */
static void
atvg_pause (NauvixDelka4ATVG *self,
            GTimer           *timer,
            gdouble           pause)
{
  g_timer_start (timer);
  while (self->worker->running () && g_timer_elapsed (timer, NULL) < pause)
    {
      g_thread_yield ();
      g_usleep (10000);
    }
}

static gpointer
atvg_thread (gpointer data)
{
  NauvixDelka4ATVG *self = NAUVIX_DELKA4_ATVG (data);
  GTimer *timer = g_timer_new ();
  gdouble pause = 0.0;

  self->worker->wait ();
  while (self->worker->running ())
    {
      atvg_noise_step (self);
      atvg_pause (self, timer, pause);
      self->worker->wait ();
    }

  g_timer_destroy (timer);
  return NULL;
}

NauvixDelka4ATVG *
nauvix_delka4_atvg_new (void)
{
  NauvixDelka4ATVG *self = NAUVIX_DELKA4_ATVG (g_object_new (NAUVIX_TYPE_DELKA4_ATVG, NULL));

  self->varu = nauvix_varu_new ();
  nauvix_varu_init_varu (self->varu);
  self->worker->start ("delka4-atvg", atvg_thread, self);
  return self;
}

static Entry *
atvg_entry (NauvixDelka4ATVG *self,
            guint             source)
{
  auto it = self->sources->find (source);
  return it == self->sources->end () ? nullptr : it->second.get ();
}

void
nauvix_delka4_atvg_add_source (NauvixDelka4ATVG *atvg,
                               NauvixSourceType  source,
                               guint             channel,
                               const gfloat     *gains,
                               gboolean          complex,
                               guint             board)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  g_return_if_fail (gains != NULL);

  if (atvg_entry (atvg, source) != nullptr)
    return;
  auto entry = std::make_unique<Entry> ();
  entry->channel = channel;
  entry->board = board;
  (*atvg->sources)[source] = std::move (entry);

  g_autofree gfloat *copy = (gfloat *) g_memdup2 (gains, 512 * sizeof (gfloat));
  g_mutex_lock (&atvg->varu_lock);
  nauvix_varu_set_ku (atvg->varu, channel, copy, complex);
  g_mutex_unlock (&atvg->varu_lock);
}

void
nauvix_delka4_atvg_bind_sources (NauvixDelka4ATVG *atvg)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));

  GHashTable *map = g_hash_table_new (g_direct_hash, g_direct_equal);
  for (const auto &it : *atvg->sources)
    g_hash_table_insert (map, GINT_TO_POINTER (it.second->channel), GINT_TO_POINTER (it.second->board));
  g_mutex_lock (&atvg->varu_lock);
  nauvix_varu_set_channel_to_board_map (atvg->varu, map, TRUE);
  g_mutex_unlock (&atvg->varu_lock);
  g_hash_table_unref (map);
}

gboolean
nauvix_delka4_atvg_set_enable (NauvixDelka4ATVG *atvg,
                               NauvixSourceType  source,
                               gboolean          enable)
{
  g_return_val_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg), FALSE);

  Entry *entry = atvg_entry (atvg, source);
  if (entry == nullptr)
    return FALSE;
  entry->enabled.store (enable ? 1 : 0);
  return TRUE;
}

void
nauvix_delka4_atvg_set_init (NauvixDelka4ATVG *atvg,
                             guint             model,
                             guint             transient)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));

  g_mutex_lock (&atvg->varu_lock);
  nauvix_varu_set_complex_type (atvg->varu, model);
  nauvix_varu_set_varu_transient_parameters (atvg->varu, 0.4, 0.5, (gint32) transient);
  g_mutex_unlock (&atvg->varu_lock);
}

void
nauvix_delka4_atvg_set_levels (NauvixDelka4ATVG *atvg,
                               gdouble           level,
                               gdouble           sensitivity)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  if (!std::isfinite (level) || !std::isfinite (sensitivity))
    return;

  level = CLAMP (level, 0.0, 1.0);
  sensitivity = CLAMP (sensitivity, 0.0, 1.0);
  g_mutex_lock (&atvg->varu_lock);
  nauvix_varu_setA0 (atvg->varu, (gint32) roundf ((gfloat) (level * 13)));
  nauvix_varu_set_promptitude (atvg->varu, (gint32) roundf ((gfloat) (sensitivity * 4)));
  g_mutex_unlock (&atvg->varu_lock);
}

void
nauvix_delka4_atvg_set_start_delay (NauvixDelka4ATVG *atvg,
                                    NauvixSourceType  source,
                                    gdouble           duration)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));

  Entry *entry = atvg_entry (atvg, source);
  if (entry == nullptr || !std::isfinite (duration))
    return;
  g_mutex_lock (&atvg->varu_lock);
  nauvix_varu_set_minimal_KU_time (atvg->varu, (gint32) entry->channel, duration * 1000 + 0.4, 1);
  g_mutex_unlock (&atvg->varu_lock);
}

void
nauvix_delka4_atvg_set_svm (NauvixDelka4ATVG *atvg,
                            gdouble           speed)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  if (!std::isfinite (speed) || speed <= 0.0)
    return;
  nauvix_varu_set_sound_speed (speed);
}

void
nauvix_delka4_atvg_set_depth (NauvixDelka4ATVG *atvg,
                              gdouble           depth)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  if (std::isnan (depth))
    return;
  depth = CLAMP (depth, 0.1, 1000.0);
  module_depth.store (delka4_to_int (depth * 100));
}

gint
nauvix_delka4_atvg_get_depth_cm (void)
{
  return module_depth.load ();
}

void
nauvix_delka4_atvg_set_mode (NauvixDelka4ATVG *atvg,
                             gint              mode)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  atvg->mode.store (mode);
}

gint
nauvix_delka4_atvg_get_mode (NauvixDelka4ATVG *atvg)
{
  g_return_val_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg), 0);
  return atvg->mode.load ();
}

void
nauvix_delka4_atvg_set_cpu_load (NauvixDelka4ATVG *atvg,
                                 gint              share)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  atvg->cpu_share.store (share);
}

gint
nauvix_delka4_atvg_get_cpu_load (NauvixDelka4ATVG *atvg)
{
  g_return_val_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg), 0);
  return atvg->cpu_share.load ();
}

void
nauvix_delka4_atvg_set_update_period (NauvixDelka4ATVG *atvg,
                                      gdouble           period)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  if (!std::isfinite (period))
    return;
  atvg->update_period.store (delka4_to_int (period * 1000));
}

gdouble
nauvix_delka4_atvg_get_update_period (NauvixDelka4ATVG *atvg)
{
  g_return_val_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg), 0.0);
  return atvg->update_period.load () / 1000.0;
}

void
nauvix_delka4_atvg_reset_load_delay (NauvixDelka4ATVG *atvg)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  for (const auto &it : *atvg->sources)
    it.second->program_delay.store (0);
}

void
nauvix_delka4_atvg_set_est_noise (NauvixDelka4ATVG *atvg)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  for (const auto &it : *atvg->sources)
    {
      guint32 filled = 1;
      it.second->noise.state.compare_exchange_strong (filled, 0);
      it.second->noise_pending.store (1);
    }
  atvg->noise_request.store (1);
}

void
nauvix_delka4_atvg_shutdown (NauvixDelka4ATVG *atvg)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  atvg->worker->stop ();
}
