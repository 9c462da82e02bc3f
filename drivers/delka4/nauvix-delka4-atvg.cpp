/*
 * Passes the signal strings of several sources through one shared NauvixVaru handle on a worker
 * thread and emits the resulting programs as "tvg". nauvix_delka4_atvg_add_data copies a string
 * into a slot of its source and wakes the worker, which takes the oldest filled slot, processes it
 * and then pauses in proportion to the time spent. The worker's mutex guards the source table,
 * varu_lock guards the handle, and atomics carry settings and slot states. The two locks are not
 * held together, and both signals are emitted from the worker thread with neither held.
 */
#include "nauvix-delka4-atvg.h"

#include "nauvix-delka4-marshal.h"
#include "nauvix-delka4-numbers.h"
#include "nauvix-delka4-worker-thread.h"

#include <nauvix-buffer.h>
#include <nauvix-varu.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <cmath>
#include <map>
#include <memory>

#include <sys/prctl.h>

// nauvix_varu_process_data gets the program buffer without a length, so this size must cover all
// it writes. It also sets the amount cleared and copied.
#define DELKA_ATVG_PROGRAM_WORDS 512

namespace {

/* A string handed to the worker: 0 free, 1 filled, 2 in work. */
struct Slot
{
  // Decides who may touch the other fields: the caller of add_data while it is 0, the worker once
  // it is 2. It is stored last when filling, so a worker that sees 1 also sees the finished
  // fields.
  std::atomic<guint32> state { 0 };
  // Microseconds, as atvg_process splits it.
  gint64               time = 0;
  guint32              code = 0;
  // Created once with the entry and refilled by copying, so the worker never depends on the
  // caller's buffer.
  NauvixBuffer        *data = nullptr;
};

// The state of one source. Entries stay in the map until finalize, which is why the raw pointers
// from atvg_entry and atvg_oldest are used after the table lock is released.
struct Entry
{
  std::atomic<guint32> enabled { 0 };
  guint32              channel = 0;
  guint32              board = 0;
  // Measures from the first string or from the last program sent; just the worker reads and
  // restarts it.
  GTimer              *program_timer = nullptr;
  std::atomic<gint>    program_delay { 0 }; /* ms, 0 not running */
  // Set by nauvix_delka4_atvg_set_est_noise and cleared when the worker has processed a noise
  // string of this source.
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

// GObject allocates this memory and runs no C++ constructors, so the C++ members are either
// pointers or atomics constructed in place by the init function.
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
  // 1 from the request until "noise-done" is about to be emitted.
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

  // The worker goes first because its thread uses the source table and the handle, which are
  // released next.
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

  // The arguments are source, channel and a pointer to the program words. The pointer leads to a
  // buffer on the worker's stack that is used again, so a handler that needs the words later must
  // copy them.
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
  // Placement new starts the lifetime of each atomic in the raw instance memory. Their destructors
  // are trivial, so finalize has nothing to undo for them.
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
  {
    // The block ends the lock before the signal is emitted, so a handler may call functions that
    // take the same mutex.
    std::lock_guard<Delka4WorkerThread> table (*self->worker);
    for (const auto &it : *self->sources)
      if (it.second->enabled.load () && it.second->noise_pending.load ())
        return;
  }
  // Cleared before the emission, so that a handler which requests another estimation does not have
  // its request wiped out.
  self->noise_request.store (0);
  g_signal_emit (self, atvg_signals[SIGNAL_NOISE_DONE], 0);
}

/* Sleeps `pause` seconds in steps of at most 10 ms, leaving early on
 * shutdown. */
static void
atvg_pause (NauvixDelka4ATVG *self,
            GTimer           *timer,
            gdouble           pause)
{
  g_timer_start (timer);
  // The remaining time is recomputed from the timer, so late wake-ups do not add up: 25 ms is
  // slept as about 10, 10 and 5 ms. A pause of 0 skips the loop.
  for (gdouble left = pause; self->worker->running () && left > 0; left = pause - g_timer_elapsed (timer, NULL))
    {
      g_thread_yield ();
      g_usleep ((gulong) (MIN (left, 0.01) * G_USEC_PER_SEC));
    }
}

/* The oldest filled slot (noise slot first within an entry), its entry
 * and source type. */
static Slot *
atvg_oldest (NauvixDelka4ATVG *self,
             Entry           **owner,
             guint            *source)
{
  // The outputs are written only when a slot is found. The lock ends with this function, so the
  // slot may be emptied again before the worker claims it.
  std::lock_guard<Delka4WorkerThread> table (*self->worker);
  Slot *chosen = nullptr;
  for (const auto &it : *self->sources)
    for (Slot *slot : { &it.second->noise, &it.second->data })
      if (slot->state.load () == 1)
        {
          // The strict comparison keeps the first candidate on equal times: the lower source
          // number, since the map is ordered, and noise before data.
          if (chosen == nullptr || slot->time < chosen->time)
            {
              chosen = slot;
              *owner = it.second.get ();
              *source = it.first;
            }
        }
  return chosen;
}

/* Whether a slot holds a string; worker mutex held. */
static gboolean
atvg_any_filled (NauvixDelka4ATVG *self)
{
  for (const auto &it : *self->sources)
    if (it.second->noise.state.load () == 1 || it.second->data.state.load () == 1)
      return TRUE;
  return FALSE;
}

/* Runs one string through the TVG handle; the seconds it took. */
static gdouble
atvg_process (NauvixDelka4ATVG *self,
              Entry            *entry,
              Slot             *slot,
              guint32          *program)
{
  StringInfo info;
  memset (&info, 0, sizeof info);
  info.signal_code = (guint16) slot->code;
  // Negative times count as 0. For example 3723004000 us becomes 1 h, 2 min, 3 s and 4 ms; hours
  // keep counting past 24.
  gint64 t = MAX (slot->time, 0);
  info.milliseconds = (guint16) ((t / 1000) % 1000);
  info.seconds = (guint8) ((t / 1000000) % 60);
  info.minutes = (guint8) ((t / 60000000) % 60);
  info.hours = (guint16) (t / G_GINT64_CONSTANT (3600000000));
  info.noise = slot == &entry->noise ? 1 : 0;
  info.flags = 13;

  guint32 size = 0;
  const guint16 *words = (const guint16 *) nauvix_buffer_get (slot->data, &size);
  guint32 start_code = 0;
  NauvixVaruRangeForVaru range;
  AutoModeChannelData mode_data;
  memset (program, 0, DELKA_ATVG_PROGRAM_WORDS * sizeof (guint32));

  // Held from the range settings through the processing, so no setter can change the handle
  // between the two.
  g_mutex_lock (&self->varu_lock);
  if (self->mode.load () == NAUVIX_DELKA4_ATVG_MODE_ECHO)
    {
      nauvix_varu_set_range_source (self->varu, 0);
      // The stored depth is in centimetres, so 1250 is passed on as 12.5.
      nauvix_varu_set_range (self->varu, entry->channel, module_depth.load () / 100.0, 1000.0);
    }
  else
    nauvix_varu_set_range_source (self->varu, 1);
  // Timing starts once the lock is held, so waiting for another user of the handle does not
  // lengthen the pause.
  gint64 begin = g_get_monotonic_time ();
  // The buffer size is in bytes, and half of it is the number of 16-bit values. Without data the
  // call is skipped and the program keeps the zeros set above.
  if (words != NULL)
    nauvix_varu_process_data (self->varu, entry->channel, words, size / 2, &info, 0, program, &start_code, &range,
                              &mode_data);
  gint64 spent = g_get_monotonic_time () - begin;
  g_mutex_unlock (&self->varu_lock);
  return spent / 1e6;
}

/* After a string of the entry: its first program about 1 s after the
 * first string, then at growing intervals up to the update period. */
static void
atvg_program_step (NauvixDelka4ATVG *self,
                   guint             source,
                   Entry            *entry,
                   gboolean          data,
                   const guint32    *program,
                   guint32          *copy)
{
  // Zero means the source has not started. With an update period of 2000 ms the intervals then run
  // 1000, 1250, 1562, 1952 and 2000 ms, the fraction being cut off each time.
  gint delay = entry->program_delay.load ();
  if (delay == 0)
    {
      entry->program_delay.store (delay = 1000);
      g_timer_start (entry->program_timer);
    }
  // A noise string can start the timer but never sends a program.
  if (!data || g_timer_elapsed (entry->program_timer, NULL) <= delay / 1000.0)
    return;
  memcpy (copy, program, DELKA_ATVG_PROGRAM_WORDS * sizeof (guint32));
  g_signal_emit (self, atvg_signals[SIGNAL_TVG], 0, (gint) source, (gint) entry->channel, (gpointer) copy);
  // The period is read again after each program, so a shorter one takes effect from the following
  // interval.
  entry->program_delay.store (MIN ((gint) (delay * 1.25), self->update_period.load ()));
  g_timer_start (entry->program_timer);
}

static gpointer
atvg_thread (gpointer data)
{
  NauvixDelka4ATVG *self = NAUVIX_DELKA4_ATVG (data);
  GTimer *timer = g_timer_new ();
  gdouble pause = 0.0;
  guint32 program[DELKA_ATVG_PROGRAM_WORDS], copy[DELKA_ATVG_PROGRAM_WORDS];

  /* The pause ends within microseconds of its time, not the default
   * 50 us slack late: after short strings at a high share those 50 us are
   * several per cent of the worker's pace. */
  prctl (PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);

  self->worker->wait ();
  while (self->worker->running ())
    {
      // Runs before the pause, so "noise-done" does not wait for the pause owed to the last noise
      // string.
      atvg_noise_step (self);
      atvg_pause (self, timer, pause);

      Entry *entry = nullptr;
      guint source = 0;
      Slot *slot = atvg_oldest (self, &entry, &source);
      guint32 filled = 1;
      // Claims the slot only if it is still filled, since nauvix_delka4_atvg_set_est_noise may
      // have emptied it after atvg_oldest returned. State 2 then makes add_data turn away new
      // strings for it.
      if (slot != nullptr && slot->state.compare_exchange_strong (filled, 2))
        {
          gdouble spent = atvg_process (self, entry, slot, program);
          gboolean is_data = slot == &entry->data;
          if (!is_data)
            entry->noise_pending.store (0);
          // The result is already in the program buffer, so the slot is freed before the signal
          // handlers run and can be refilled meanwhile.
          slot->state.store (0);
          atvg_program_step (self, source, entry, is_data, program, copy);
          gint share = self->cpu_share.load ();
          // 3 ms of work at a share of 30 gives a pause of 10 ms, added after the work. A share of
          // zero or less counts as 1, which also avoids dividing by zero.
          pause = spent * 100 / (share > 0 ? share : 1);
        }
      /* A string still waiting is taken after the pause, not after a wait. */
      self->worker->wait_unless ([self] { return atvg_any_filled (self); });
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
  // The thread starts last because it uses the handle created above.
  self->worker->start ("delka4-atvg", atvg_thread, self);
  return self;
}

// Only the lookup is locked; the caller works on the entry's atomics and slots without the table
// lock. An unknown source gives nullptr.
static Entry *
atvg_entry (NauvixDelka4ATVG *self,
            guint             source)
{
  std::lock_guard<Delka4WorkerThread> table (*self->worker);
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

  // A source that is already known keeps its first channel, board and gains.
  if (atvg_entry (atvg, source) != nullptr)
    return;
  auto entry = std::make_unique<Entry> ();
  entry->channel = channel;
  entry->board = board;
  {
    std::lock_guard<Delka4WorkerThread> table (*atvg->worker);
    (*atvg->sources)[source] = std::move (entry);
  }

  // The caller must supply at least 512 floats, as that many are read here. The copy gives the
  // library a writable array.
  g_autofree gfloat *copy = (gfloat *) g_memdup2 (gains, 512 * sizeof (gfloat));
  g_mutex_lock (&atvg->varu_lock);
  nauvix_varu_set_ku (atvg->varu, channel, copy, complex);
  g_mutex_unlock (&atvg->varu_lock);
}

// Takes a snapshot, so call it after the sources are added; later ones are missing until the next
// call. If two sources share a channel, the board of the higher source number is kept.
void
nauvix_delka4_atvg_bind_sources (NauvixDelka4ATVG *atvg)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));

  // Keys and values are integers packed into pointers, so the table needs no functions to free
  // them.
  GHashTable *map = g_hash_table_new (g_direct_hash, g_direct_equal);
  {
    std::lock_guard<Delka4WorkerThread> table (*atvg->worker);
    for (const auto &it : *atvg->sources)
      g_hash_table_insert (map, GINT_TO_POINTER (it.second->channel), GINT_TO_POINTER (it.second->board));
  }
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
  // Disabling stops new strings and takes the source out of the noise wait, but a string already
  // in a slot is still processed.
  entry->enabled.store (enable ? 1 : 0);
  return TRUE;
}

void
nauvix_delka4_atvg_add_data (NauvixDelka4ATVG *atvg,
                             NauvixSourceType  source,
                             gint64            time,
                             gboolean          noise,
                             guint32           code,
                             NauvixBuffer     *data)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  g_return_if_fail (NAUVIX_IS_BUFFER (data));

  if (nauvix_buffer_get_data_type (data) != NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT)
    return;
  Entry *entry = atvg_entry (atvg, source);
  if (entry == nullptr || !entry->enabled.load ())
    return;
  Slot *slot = noise ? &entry->noise : &entry->data;
  // A busy slot drops the new string instead of queueing it, so the caller never waits for
  // processing. Checking and filling are separate steps, so calls for the same source and kind
  // must not overlap.
  if (slot->state.load () != 0)
    return;
  slot->time = time;
  slot->code = code;
  nauvix_buffer_copy (slot->data, data);
  slot->state.store (1);
  // Comes after the slot is marked filled, so the woken worker finds it.
  atvg->worker->signal ();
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
  // CLAMP lets NaN through, because both its comparisons are false, so such values are turned away
  // first.
  if (!std::isfinite (level) || !std::isfinite (sensitivity))
    return;

  level = CLAMP (level, 0.0, 1.0);
  sensitivity = CLAMP (sensitivity, 0.0, 1.0);
  g_mutex_lock (&atvg->varu_lock);
  // Maps 0..1 onto the whole steps 0 to 13: 0.5 gives 6.5, which roundf takes up to 7. Sensitivity
  // maps onto 0 to 4 in the same way.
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
  // This call takes no handle, so it needs no varu_lock and the speed is not tied to this object.
  nauvix_varu_set_sound_speed (speed);
}

void
nauvix_delka4_atvg_set_depth (NauvixDelka4ATVG *atvg,
                              gdouble           depth)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  // Only NaN is turned away; an infinite depth is clamped to a limit. A depth of 12.5 is stored as
  // 1250 cm.
  if (std::isnan (depth))
    return;
  depth = CLAMP (depth, 0.1, 1000.0);
  module_depth.store (delka4_to_int (depth * 100));
}

// Needs no object because the depth is shared by all instances. It is 0 until a depth is first
// set.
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
  // Read for each string, so a change applies from the next one. Any value other than the echo
  // mode selects range source 1.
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
  // Stored as given, so the getter returns the same number; the lower limit is applied where the
  // worker computes its pause.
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
  // Seconds come in and milliseconds are stored: 1.5 becomes 1500.
  atvg->update_period.store (delka4_to_int (period * 1000));
}

gdouble
nauvix_delka4_atvg_get_update_period (NauvixDelka4ATVG *atvg)
{
  g_return_val_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg), 0.0);
  return atvg->update_period.load () / 1000.0;
}

// Zero marks each source as not started, so its next string begins again with the 1000 ms delay.
void
nauvix_delka4_atvg_reset_load_delay (NauvixDelka4ATVG *atvg)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  std::lock_guard<Delka4WorkerThread> table (*atvg->worker);
  for (const auto &it : *atvg->sources)
    it.second->program_delay.store (0);
}

void
nauvix_delka4_atvg_set_est_noise (NauvixDelka4ATVG *atvg)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  std::lock_guard<Delka4WorkerThread> table (*atvg->worker);
  for (const auto &it : *atvg->sources)
    {
      // A failed exchange overwrites this variable with the state it found, so it is set anew for
      // each source.
      guint32 filled = 1;
      // Drops a noise string that was waiting before the request, so that a newer one has to
      // arrive. A string in work belongs to the worker and is left alone.
      it.second->noise.state.compare_exchange_strong (filled, 0);
      it.second->noise_pending.store (1);
    }
  // Set while the lock still holds back the scan in atvg_noise_step, so the worker sees all the
  // marks made above.
  atvg->noise_request.store (1);
}

// A worker in its pause notices the stop after one sleep step, as atvg_pause checks running()
// between steps.
void
nauvix_delka4_atvg_shutdown (NauvixDelka4ATVG *atvg)
{
  g_return_if_fail (NAUVIX_IS_DELKA4_ATVG (atvg));
  atvg->worker->stop ();
}
