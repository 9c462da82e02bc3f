/*
 * Runs a set of registered oscilloscope processes in step with a data player. Processes are added
 * first, then bind fixes the table and makes the signal handlers active. On the player thread,
 * "track-changed" and "channels-opened" prepare channels and handlers, and "process" applies
 * queued edits, executes the entries with sources ahead of their readers and computes the math
 * values. "ready" then copies new results into each entry's published part, which the getters on
 * the main context read. One lock guards the edit queue, the math records and the bound flag; the
 * table is read without it once bound.
 */
#include "varnel-osc-processor.h"
#include "varnel-osc-processor-private.h"

#include "varnel-osc-process-acoustic.h"
#include "varnel-osc-process-binary.h"
#include "varnel-osc-process-depth.h"
#include "varnel-osc-process-import.h"
#include "varnel-osc-process-spectrum.h"

#include <nauvix-math-function.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

/* Copies of a process's results, made in the processor's "ready" handler
 * and read by the getters on the main context. */
struct Published
{
  // Created with the object and released by the destructor. A plain copy of this struct would
  // release the buffers twice, so it lives inside an Entry that is held by unique_ptr.
  NauvixBuffer                     *data = nauvix_buffer_new ();
  NauvixBuffer                     *re = nauvix_buffer_new ();
  NauvixBuffer                     *im = nauvix_buffer_new ();
  NauvixAcousticDataInfo            info = {};
  gdouble                           depth = 0;
  std::vector<VarnelOscLogRecord *> log;

  ~Published ()
  {
    g_object_unref (data);
    g_object_unref (re);
    g_object_unref (im);
    clear_log ();
  }
  void
  clear_log ()
  {
    for (VarnelOscLogRecord *r : log)
      varnel_osc_log_record_free (r);
    log.clear ();
  }
};

struct Entry
{
  // The table key. It is random and may be 0 or negative; -1 is reserved for failure.
  gint32            id;
  VarnelProcessType type;
  // The player's channel number, -1 while there is none. apply_edit resets it so that
  // make_player_channels adds the channel anew.
  gint32            player_channel = -1;
  // Owned: add takes over the reference and the destructor drops it.
  VarnelOscProcess *process;
  gint32            first_id = -1, second_id = -1;   /* sources of spectra (first) and binaries */
  size_t            order;                           /* of registration */

  /* Written under the processor's lock: the math record. */
  guint32                                         count = 0;
  // Stored as the caller gave them and clamped at each use. Spectra that read this entry use them
  // as their sample range as well.
  gint64                                          from = 0, to = 0;
  gint                                            flags = 0;
  // One pair per requested function, in the order of kFlags: the flag and its latest value.
  std::vector<std::pair<gint, NauvixComplexFloat>> values;

  /* Player thread: a result since the last publication; the log was read
   * again from its start. */
  bool executed = false;
  bool log_reset = false;
  Published pub;

  ~Entry () { g_object_unref (process); }
};

const gint kFlags[] = { VARNEL_MATH_AVR, VARNEL_MATH_AVS, VARNEL_MATH_AVD, VARNEL_MATH_MIN, VARNEL_MATH_MAX };

void
make_values (Entry *e, gint flags)
{
  // Starts all values at zero. Requesting MIN and AVR gives the pairs AVR, MIN, as kFlags sets the
  // order and not the caller.
  e->flags = flags;
  e->values.clear ();
  for (gint f : kFlags)
    if (flags & f)
      e->values.push_back ({ f, { 0, 0 } });
}

bool
reads_recorded_data (VarnelProcessType type)
{
  // Relies on the enum order: any type placed between REAL and DEPTH counts as reading recorded
  // data and gets a player channel. The log lies outside that range and is named separately.
  return (type >= VARNEL_PROCESS_REAL && type <= VARNEL_PROCESS_DEPTH) || type == VARNEL_PROCESS_LOG;
}

} // namespace

struct _VarnelOscProcessor
{
  GObject parent_instance;

  /* Set at construction. */
  NauvixDataPlayer *player;
  NauvixCache      *cache;
  gulong            handlers[4];

  /* Player thread only (the player emits one signal at a time). */
  NauvixDB         *db;
  gchar            *project, *track;
  gint64            last_time;
  // Set by a track change and cleared by open_handlers: all handlers are to be created again, even
  // those that report being ready.
  gboolean          reopen;
  // FALSE until the first step on a track, so that step counts as moved even if its time equals
  // last_time.
  gboolean          stepped;

  /* Guards the edit queue, every entry's math record and bound. */
  std::mutex                   *lock;
  // The C++ members are pointers because GObject neither constructs nor destroys members; init
  // creates them and finalize deletes them.
  std::vector<VarnelProcess *> *queue;
  std::atomic<gint>            *edited;   /* the queue holds records */
  gboolean                      bound;

  /* Fixed at bind, ordered by the edits on the player thread. */
  std::map<gint32, std::unique_ptr<Entry>> *table;
  // Borrowed pointers into the table, in execution order.
  std::vector<Entry *>                      *run;
};

enum
{
  SIGNAL_HANDLER_CHANGED,
  N_SIGNALS
};

static guint signals[N_SIGNALS];

enum
{
  PROP_0,
  PROP_PLAYER,
  PROP_CACHE,
};

G_DEFINE_FINAL_TYPE (VarnelOscProcessor, varnel_osc_processor, G_TYPE_OBJECT)

static Entry *
entry_of (VarnelOscProcessor *self, gint32 id)
{
  // Takes no lock. Before bind the caller must hold it, as add may be changing the table; after
  // bind the table stays fixed.
  auto it = self->table->find (id);
  return it != self->table->end () ? it->second.get () : nullptr;
}

/* -- order -- */

/* The entries read by e. */
static std::vector<gint32>
sources_of (const Entry *e)
{
  std::vector<gint32> out;
  if (e->type == VARNEL_PROCESS_SPECTRUM || e->type == VARNEL_PROCESS_BINARY)
    out.push_back (e->first_id);
  if (e->type == VARNEL_PROCESS_BINARY)
    out.push_back (e->second_id);
  return out;
}

/* TRUE when following sources from the ids reaches target. */
static bool
reaches (VarnelOscProcessor *self, std::vector<gint32> ids, gint32 target)
{
  // A depth-first walk along the sources. Let A read B: an edit that makes B read A starts at A,
  // moves on to B, which is the target, and returns true. The seen set stops an entry shared by
  // several readers from being expanded twice; unknown ids such as -1 end their branch.
  std::set<gint32> seen;
  while (!ids.empty ())
    {
      gint32 id = ids.back ();
      ids.pop_back ();
      if (id == target)
        return true;
      Entry *e = entry_of (self, id);
      if (e == nullptr || !seen.insert (id).second)
        continue;
      for (gint32 s : sources_of (e))
        ids.push_back (s);
    }
  return false;
}

/* The run list: by type, then registration, each entry after those it
 * reads (the edits keep the sources free of loops). */
static void
order_run (VarnelOscProcessor *self)
{
  // Places one entry per pass and starts again from the front of the sorted list. Suppose the
  // sorted list is an acoustic entry, a spectrum of a binary, and that binary, which reads the
  // acoustic one. The first pass places the acoustic entry, the second skips the spectrum and
  // places the binary, the third places the spectrum.
  std::vector<Entry *> all;
  for (auto &it : *self->table)
    all.push_back (it.second.get ());
  std::sort (all.begin (), all.end (), [] (const Entry *a, const Entry *b) {
    return a->type != b->type ? a->type < b->type : a->order < b->order;
  });
  std::set<gint32> placed;
  self->run->clear ();
  while (self->run->size () < all.size ())
    {
      bool progress = false;
      for (Entry *e : all)
        {
          if (placed.count (e->id))
            continue;
          bool ready = true;
          // A source id that is not in the table does not hold an entry back; otherwise the entry
          // would never become ready.
          for (gint32 s : sources_of (e))
            ready &= placed.count (s) != 0 || entry_of (self, s) == nullptr || s == e->id;
          if (ready)
            {
              self->run->push_back (e);
              placed.insert (e->id);
              progress = true;
              // Restarting lets an entry that sorts earlier and was waiting for this one take the
              // next place.
              break;
            }
        }
      if (!progress)   /* cannot happen: loops are refused */
        for (Entry *e : all)
          if (placed.insert (e->id).second)
            self->run->push_back (e);
    }
}

/* -- registration -- */

static gint32
add (VarnelOscProcessor *self, VarnelProcessType type, VarnelOscProcess *process, gint math, gint32 first = -1,
     gint32 second = -1)
{
  // Takes over the caller's reference to process in every case, so a refusal after bind has to
  // drop it.
  std::lock_guard<std::mutex> g (*self->lock);
  if (self->bound)
    {
      g_object_unref (process);
      return -1;
    }
  gint32 id;
  // Draws again on -1, which means failure to callers, and on an id already in use.
  do
    id = (gint32) g_random_int ();
  while (id == -1 || self->table->count (id) != 0);
  auto e = std::make_unique<Entry> ();
  e->id = id;
  e->type = type;
  e->process = process;
  e->first_id = first;
  e->second_id = second;
  // The table size before insertion, so the numbers rise with registration and break ties between
  // entries of one type in order_run.
  e->order = self->table->size ();
  make_values (e.get (), math);
  (*self->table)[id] = std::move (e);
  return id;
}

static gint32
add_acoustic (VarnelOscProcessor *self, VarnelProcessType type, gint source, gint channel, gboolean noise,
              gboolean convolve, gint math)
{
  // Checked before the process is created, so a refusal leaves nothing to release.
  if (source < 0 || source > 31 || channel < 1)
    return -1;
  return add (self, type, varnel_osc_process_acoustic_new (type, source, channel, noise, convolve), math);
}

/* The process of a registered id (borrowed), NULL when unknown. */
static VarnelOscProcess *
registered (VarnelOscProcessor *self, gint32 id)
{
  // The returned pointer stays valid after the lock is released, because entries remain in the
  // table until the processor is finalized.
  std::lock_guard<std::mutex> g (*self->lock);
  Entry *e = entry_of (self, id);
  return e != nullptr ? e->process : NULL;
}

#define VARNEL_PROCESSOR_CHECK(fail) g_return_val_if_fail (VARNEL_IS_OSC_PROCESSOR (processor), fail)

gint32
varnel_osc_processor_add_real (VarnelOscProcessor *processor, gint source, gint channel, gboolean noise, gint math)
{
  VARNEL_PROCESSOR_CHECK (-1);
  return add_acoustic (processor, VARNEL_PROCESS_REAL, source, channel, noise, FALSE, math);
}

gint32
varnel_osc_processor_add_amplitude (VarnelOscProcessor *processor, gint source, gint channel, gboolean noise,
                                    gboolean convolve, gint math)
{
  VARNEL_PROCESSOR_CHECK (-1);
  return add_acoustic (processor, VARNEL_PROCESS_AMPLITUDE, source, channel, noise, convolve, math);
}

gint32
varnel_osc_processor_add_tvg (VarnelOscProcessor *processor, gint source, gint channel, gboolean noise, gint math)
{
  VARNEL_PROCESSOR_CHECK (-1);
  return add_acoustic (processor, VARNEL_PROCESS_TVG, source, channel, noise, FALSE, math);
}

gint32
varnel_osc_processor_add_complex (VarnelOscProcessor *processor, gint source, gint channel, gboolean noise,
                                  gboolean convolve, gint math)
{
  VARNEL_PROCESSOR_CHECK (-1);
  return add_acoustic (processor, VARNEL_PROCESS_COMPLEX, source, channel, noise, convolve, math);
}

gint32
varnel_osc_processor_add_signal (VarnelOscProcessor *processor, gint source, gint channel, gboolean noise, gint math)
{
  VARNEL_PROCESSOR_CHECK (-1);
  return add_acoustic (processor, VARNEL_PROCESS_SIGNAL, source, channel, noise, FALSE, math);
}

gint32
varnel_osc_processor_add_depth (VarnelOscProcessor *processor, gint channel)
{
  VARNEL_PROCESSOR_CHECK (-1);
  // Math 0 leaves the entry without values, so varnel_osc_processor_set_math_range ignores it and
  // get_math returns FALSE.
  return channel < 1 ? -1 : add (processor, VARNEL_PROCESS_DEPTH, varnel_osc_process_depth_new (channel), 0);
}

gint32
varnel_osc_processor_add_import (VarnelOscProcessor *processor, const gchar *path)
{
  VARNEL_PROCESSOR_CHECK (-1);
  return add (processor, VARNEL_PROCESS_IMPORT, varnel_osc_process_import_new (path), 0);
}

gint32
varnel_osc_processor_add_log (VarnelOscProcessor *processor, gint channel)
{
  VARNEL_PROCESSOR_CHECK (-1);
  return channel < 1 ? -1 : add (processor, VARNEL_PROCESS_LOG, varnel_osc_process_log_new (channel), 0);
}

gint32
varnel_osc_processor_add_spectrum (VarnelOscProcessor *processor, gint32 source_id, gint math)
{
  VARNEL_PROCESSOR_CHECK (-1);
  // The lock is taken and released here and taken again in add: std::mutex is not recursive, so
  // holding it across both would deadlock. A source must already be registered, hence registration
  // cannot form a loop; only a later edit could.
  VarnelOscProcess *source = registered (processor, source_id);
  if (source == NULL)
    return -1;
  return add (processor, VARNEL_PROCESS_SPECTRUM, varnel_osc_process_spectrum_new (source), math, source_id);
}

gint32
varnel_osc_processor_add_binary (VarnelOscProcessor *processor, gint operation, gint32 first_id, gint32 second_id,
                                 gint math)
{
  VARNEL_PROCESSOR_CHECK (-1);
  VarnelOscProcess *first = registered (processor, first_id), *second = registered (processor, second_id);
  if (first == NULL || second == NULL || operation < VARNEL_OPERATION_NONE || operation > VARNEL_OPERATION_PHASE)
    return -1;
  return add (processor, VARNEL_PROCESS_BINARY,
              varnel_osc_process_binary_new ((VarnelOperationType) operation, first, second), math, first_id,
              second_id);
}

gint32
varnel_osc_processor_add_process (VarnelOscProcessor *processor, VarnelOscProcess *process, gint math)
{
  VARNEL_PROCESSOR_CHECK (-1);
  g_return_val_if_fail (VARNEL_IS_OSC_PROCESS (process), -1);
  // The extra reference is the one add takes over, and add releases it if the table is already
  // bound. The caller keeps its own.
  return add (processor, varnel_osc_process_type (process), VARNEL_OSC_PROCESS (g_object_ref (process)), math);
}

gboolean
varnel_osc_processor_bind (VarnelOscProcessor *processor)
{
  VARNEL_PROCESSOR_CHECK (FALSE);
  std::lock_guard<std::mutex> g (*processor->lock);
  // Works once; a second call returns FALSE. Bind before the player opens a track: the signal
  // handlers return early until then, and on_track_changed keeps nothing of a change it ignores.
  if (processor->bound)
    return FALSE;
  order_run (processor);
  processor->bound = TRUE;
  return TRUE;
}

static gboolean
is_bound (VarnelOscProcessor *self)
{
  std::lock_guard<std::mutex> g (*self->lock);
  return self->bound;
}

/* -- the player's signals, on the player thread -- */

static void
make_player_channels (VarnelOscProcessor *self)
{
  for (Entry *e : *self->run)
    {
      // Channels that still exist are kept, so this can run after each track change and each edit
      // and adds just what is absent.
      if (!reads_recorded_data (e->type) || nauvix_data_player_channel_is_exist (self->player, e->player_channel))
        continue;
      NauvixDataPlayerChannelKind kind = NAUVIX_DATA_PLAYER_DATA;
      // For the TVG and signal types the type alone decides, and a noise setting does not alter
      // the kind. Noise matters for the remaining types.
      if (e->type == VARNEL_PROCESS_TVG)
        kind = NAUVIX_DATA_PLAYER_TVG;
      else if (e->type == VARNEL_PROCESS_SIGNAL)
        kind = NAUVIX_DATA_PLAYER_SIGNAL;
      else if (varnel_osc_process_get_noise (e->process))
        kind = NAUVIX_DATA_PLAYER_NOISE;
      e->player_channel = nauvix_data_player_add_channel (
        self->player, (NauvixSourceType) varnel_osc_process_get_source (e->process),
        (guint) varnel_osc_process_get_channel (e->process), kind);
    }
}

static gboolean
create_handler (VarnelOscProcessor *self, Entry *e)
{
  // A log process that is opened again starts over with an empty list. The mark makes publish drop
  // the old copies instead of appending new records after them.
  if (e->type == VARNEL_PROCESS_LOG)
    e->log_reset = true;
  return varnel_osc_process_create_handler (e->process, self->cache, self->db, self->project, self->track);
}

static void
open_handlers (VarnelOscProcessor *self)
{
  // Listeners get one signal however many handlers were created, and none if no creation
  // succeeded.
  gboolean changed = FALSE;
  for (Entry *e : *self->run)
    if (self->reopen || !varnel_osc_process_handler_created (e->process))
      changed |= create_handler (self, e);
  self->reopen = FALSE;
  if (changed)
    g_signal_emit (self, signals[SIGNAL_HANDLER_CHANGED], 0);
}

static void
on_track_changed (NauvixDataPlayer *, NauvixDB *db, const gchar *project, const gchar *track,
                  VarnelOscProcessor *self)
{
  if (!is_bound (self))
    return;
  // Reference the new database before dropping the old one, as both may be the same object.
  if (db != NULL)
    g_object_ref (db);
  g_clear_object (&self->db);
  self->db = db;
  g_free (self->project);
  g_free (self->track);
  self->project = g_strdup (project);
  self->track = g_strdup (track);
  // Handlers are not opened here. They wait for "channels-opened", after the channels requested
  // below have been added.
  self->reopen = TRUE;
  self->stepped = FALSE;
  make_player_channels (self);
}

static void
on_channels_opened (NauvixDataPlayer *, VarnelOscProcessor *self)
{
  if (is_bound (self))
    open_handlers (self);
}

/* Applies one record; FALSE when it is refused. */
static bool
apply_edit (VarnelOscProcessor *self, Entry *e, const VarnelProcess *record)
{
  if (e->type == VARNEL_PROCESS_BINARY || e->type == VARNEL_PROCESS_SPECTRUM)
    {
      bool binary = e->type == VARNEL_PROCESS_BINARY;
      gint32 first = binary ? record->binary.first_id : record->spectrum.source_id;
      gint32 second = binary ? record->binary.second_id : -1;
      // An id that is not in the table leaves the present source in place, so a record can change
      // one source of a binary and keep the other.
      first = entry_of (self, first) != nullptr ? first : e->first_id;
      second = binary && entry_of (self, second) != nullptr ? second : e->second_id;
      // Tested before anything is changed, so a refused record alters neither the sources nor the
      // settings nor the math flags.
      if (reaches (self, { first, second }, e->id))
        {
          g_warning ("VarnelOscProcessor: the edit of process %d is refused: it would read its own result", e->id);
          return false;
        }
      e->first_id = first;
      e->second_id = second;
    }

  varnel_osc_process_edit (e->process, record);
  switch (e->type)
    {
    case VARNEL_PROCESS_BINARY:
      // The type is what the process reported at registration, and one registered through
      // varnel_osc_processor_add_process may be of another class. The class check keeps the binary
      // setter from being called on it.
      if (VARNEL_IS_OSC_PROCESS_BINARY (e->process))
        varnel_osc_process_binary_set_source (e->process, entry_of (self, e->first_id)->process,
                                            entry_of (self, e->second_id)->process);
      break;
    case VARNEL_PROCESS_SPECTRUM:
      if (!VARNEL_IS_OSC_PROCESS_SPECTRUM (e->process))
        break;
      // The source goes first: setting the heterodyne then passes the new source's frequency and
      // data rate to the transform.
      varnel_osc_process_spectrum_set_source (e->process, entry_of (self, e->first_id)->process);
      varnel_osc_process_spectrum_set_heterodyne (e->process, record->spectrum.heterodyne_change,
                                                  record->spectrum.heterodyne);
      break;
    case VARNEL_PROCESS_IMPORT:
      if (VARNEL_IS_OSC_PROCESS_IMPORT (e->process))
        varnel_osc_process_import_set_file_uri (e->process, record->import.file);
      break;
    default:
      break;
    }
  {
    std::lock_guard<std::mutex> g (*self->lock);
    // The list is rebuilt when the flags differ; an edit with the same flags keeps the values
    // computed so far.
    if (record->math != e->flags)
      make_values (e, record->math);
  }
  // The edit may name another source or channel, so the old player channel is removed and
  // make_player_channels, called at the end of apply_queue, adds one for the new settings.
  if (reads_recorded_data (e->type) && e->player_channel > 0)
    {
      nauvix_data_player_remove_channel (self->player, e->player_channel);
      e->player_channel = -1;
    }
  return true;
}

/* Takes the queue and applies it; FALSE when it was empty. */
static bool
apply_queue (VarnelOscProcessor *self)
{
  std::vector<VarnelProcess *> taken;
  {
    std::lock_guard<std::mutex> g (*self->lock);
    // The swap keeps the lock short. The flag is cleared under the same lock that
    // varnel_osc_processor_edit holds to set it, so a record queued after the swap raises it again
    // and is taken in a later step.
    taken.swap (*self->queue);
    self->edited->store (0);
  }
  if (taken.empty ())
    return false;
  bool reorder = false;
  // Records are applied in queue order, each against the result of those before it. If one makes
  // binary A read binary B and the next makes B read A, the first holds and the second is refused.
  for (VarnelProcess *record : taken)
    {
      Entry *e = entry_of (self, record->id);
      if (e != nullptr && apply_edit (self, e, record))
        reorder |= e->type == VARNEL_PROCESS_BINARY || e->type == VARNEL_PROCESS_SPECTRUM;
      varnel_process_free (record);
    }
  // Only binaries and spectra can change their sources, so other edits leave the execution order
  // as it is.
  if (reorder)
    order_run (self);
  make_player_channels (self);
  open_handlers (self);
  return true;
}

static void
compute_math (VarnelOscProcessor *self, Entry *e)
{
  gint64 from, to;
  guint32 n = varnel_osc_process_get_n_values (e->process);
  std::vector<std::pair<gint, NauvixComplexFloat>> values;
  {
    // The inputs are copied under the lock and the functions run without it, so other threads
    // setting a range or reading a value do not wait for the computation.
    std::lock_guard<std::mutex> g (*self->lock);
    from = e->from;
    to = e->to;
    e->count = n;
    values = e->values;
  }
  from = CLAMP (from, 0, (gint64) n);
  to = CLAMP (to, 0, (gint64) n);
  // Equal ends select one sample. With 100 values, 10 to 10 reads sample 10 and 90 to 500 reads
  // samples 90 to 99. With 100 to 100 the end is limited to 100, the range is empty and the
  // results stay zero, as they do when from lies beyond to.
  gint64 end = MIN (from == to ? from + 1 : to, (gint64) n);
  NauvixBuffer *data = varnel_osc_process_get_data (e->process);
  for (auto &v : values)
    {
      v.second = { 0, 0 };
      if (data == NULL || from >= end)
        continue;
      switch (v.first)
        {
        case VARNEL_MATH_AVR:
          v.second = nauvix_math_function_avr (data, from, end);
          break;
        case VARNEL_MATH_AVS:
          v.second = nauvix_math_function_avr_square (data, from, end);
          break;
        case VARNEL_MATH_AVD:
          v.second = nauvix_math_function_avr_square_dev (data, from, end);
          break;
        case VARNEL_MATH_MIN:
          v.second = nauvix_math_function_min (data, from, end);
          break;
        default:
          v.second = nauvix_math_function_max (data, from, end);
          break;
        }
    }
  // All values are stored under one lock, so get_math does not see a mixture of two steps.
  std::lock_guard<std::mutex> g (*self->lock);
  if (e->values.size () == values.size ())
    e->values = values;
}

static void
on_process (NauvixDataPlayer *, gint64 time, VarnelOscProcessor *self)
{
  if (!is_bound (self))
    return;
  // The atomic flag spares the steps without edits a second use of the lock.
  bool edited = self->edited->load () != 0 && apply_queue (self);
  bool moved = !self->stepped || time != self->last_time;
  for (Entry *e : *self->run)
    {
      // While time stands still and nothing is edited, other entries keep their results. Spectra
      // run again regardless, because their range is the source's math range, which can change
      // from any thread without an edit.
      bool run = moved || edited || e->type == VARNEL_PROCESS_SPECTRUM;
      if (run)
        {
          // Tries again for entries whose handler could not be opened earlier or was withdrawn by
          // an edit.
          if (!varnel_osc_process_handler_created (e->process) && create_handler (self, e))
            g_signal_emit (self, signals[SIGNAL_HANDLER_CHANGED], 0);
          if (VARNEL_IS_OSC_PROCESS_SPECTRUM (e->process))
            {
              gint64 from = 0, to = 0;
              {
                // The lock covers only the reading of the range; the process is called after it is
                // released.
                std::lock_guard<std::mutex> g (*self->lock);
                if (Entry *source = entry_of (self, e->first_id))
                  {
                    from = source->from;
                    to = source->to;
                  }
              }
              varnel_osc_process_spectrum_set_range (e->process, from, to);
            }
          // A failed execute skips the math and leaves executed as it was, so the values and
          // published copies of an earlier result stay.
          if (!varnel_osc_process_execute (e->process, time))
            continue;
          e->executed = true;
        }
      // Also reached when the entry did not run, since its math range may have moved. The flags
      // are read without the lock because, after bind, this thread is the one that writes them.
      if (e->flags != 0)
        compute_math (self, e);
    }
  self->last_time = time;
  self->stepped = TRUE;
}

/* -- publication, on the main context between the steps -- */

static void
publish (Entry *e)
{
  Published &p = e->pub;
  p.info = varnel_osc_process_get_data_info (e->process);
  if (VARNEL_IS_OSC_PROCESS_DEPTH (e->process))
    {
      p.depth = varnel_osc_process_depth_get_value (e->process);
      return;
    }
  if (VARNEL_IS_OSC_PROCESS_LOG (e->process))
    {
      // Must precede the copy loop, which continues from the size of the published list. With 40
      // records published and 45 held, it copies 40 to 44; after a reset it starts at 0.
      if (e->log_reset)
        p.clear_log ();
      e->log_reset = false;
      guint32 n = 0;
      VarnelOscLogRecord *const *records = varnel_osc_process_log_get (e->process, &n);
      for (guint32 i = (guint32) p.log.size (); i < n; i++)
        p.log.push_back (varnel_osc_log_record_copy (records[i]));
      return;
    }
  if (NauvixBuffer *data = varnel_osc_process_get_data (e->process))
    nauvix_buffer_copy (p.data, data);
  const gfloat *(*part) (VarnelOscProcess *, gboolean, guint32 *) = NULL;
  if (VARNEL_IS_OSC_PROCESS_BINARY (e->process))
    part = varnel_osc_process_binary_get_part_data;
  else if (VARNEL_IS_OSC_PROCESS_ACOUSTIC (e->process))
    part = varnel_osc_process_acoustic_get_part_data;
  // Runs for re = TRUE and then FALSE, and ends when re reaches -1. A NULL part is stored as zero
  // values, which clears the older copy.
  if (part != NULL)
    for (gboolean re = TRUE; re >= FALSE; re--)
      {
        guint32 n = 0;
        const gfloat *v = part (e->process, re, &n);
        nauvix_buffer_set_float (re ? p.re : p.im, v, v != NULL ? n : 0);
      }
}

static void
on_ready (NauvixDataPlayer *, gint64, VarnelOscProcessor *self)
{
  if (!is_bound (self))
    return;
  // A reopened log is published even without a successful execute, so its copies are rebuilt from
  // what the process holds now.
  for (Entry *e : *self->run)
    if (e->executed || e->log_reset)
      {
        publish (e);
        e->executed = false;
      }
}

/* -- the object -- */

static void
varnel_osc_processor_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  VarnelOscProcessor *self = VARNEL_OSC_PROCESSOR (object);
  switch (id)
    {
    case PROP_PLAYER:
      self->player = NAUVIX_DATA_PLAYER (g_value_dup_object (value));
      break;
    case PROP_CACHE:
      self->cache = NAUVIX_CACHE (g_value_dup_object (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    }
}

static void
varnel_osc_processor_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  VarnelOscProcessor *self = VARNEL_OSC_PROCESSOR (object);
  switch (id)
    {
    case PROP_PLAYER:
      g_value_set_object (value, self->player);
      break;
    case PROP_CACHE:
      g_value_set_object (value, self->cache);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    }
}

static void
varnel_osc_processor_constructed (GObject *object)
{
  G_OBJECT_CLASS (varnel_osc_processor_parent_class)->constructed (object);
  VarnelOscProcessor *self = VARNEL_OSC_PROCESSOR (object);
  if (self->player == NULL)
    return;
  // Connected here, after the construct properties have supplied the player. These connections
  // hold no reference to self, so finalize has to disconnect them.
  self->handlers[0] = g_signal_connect (self->player, "track-changed", G_CALLBACK (on_track_changed), self);
  self->handlers[1] = g_signal_connect (self->player, "channels-opened", G_CALLBACK (on_channels_opened), self);
  self->handlers[2] = g_signal_connect (self->player, "process", G_CALLBACK (on_process), self);
  self->handlers[3] = g_signal_connect (self->player, "ready", G_CALLBACK (on_ready), self);
}

static void
varnel_osc_processor_finalize (GObject *object)
{
  VarnelOscProcessor *self = VARNEL_OSC_PROCESSOR (object);
  // Disconnected first, so that no player signal reaches the members released below.
  if (self->player != NULL)
    for (gulong h : self->handlers)
      if (h != 0)
        g_signal_handler_disconnect (self->player, h);
  g_clear_object (&self->player);
  g_clear_object (&self->cache);
  g_clear_object (&self->db);
  g_free (self->project);
  g_free (self->track);
  for (VarnelProcess *r : *self->queue)
    varnel_process_free (r);
  delete self->queue;
  // The run list holds borrowed pointers. The entries, with their processes and published copies,
  // are destroyed together with the table.
  delete self->run;
  delete self->table;
  delete self->edited;
  delete self->lock;
  G_OBJECT_CLASS (varnel_osc_processor_parent_class)->finalize (object);
}

static void
varnel_osc_processor_class_init (VarnelOscProcessorClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = varnel_osc_processor_set_property;
  object_class->get_property = varnel_osc_processor_get_property;
  object_class->constructed = varnel_osc_processor_constructed;
  object_class->finalize = varnel_osc_processor_finalize;
  const GParamFlags flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (object_class, PROP_PLAYER,
                                   g_param_spec_object ("player", "Player", "Player", NAUVIX_TYPE_DATA_PLAYER, flags));
  g_object_class_install_property (object_class, PROP_CACHE,
                                   g_param_spec_object ("cache", "Cache", "Cache", NAUVIX_TYPE_CACHE, flags));
  // Emitted directly from the player's signal handlers, so listeners run on the player thread in
  // the middle of a step and have to return quickly.
  signals[SIGNAL_HANDLER_CHANGED] = g_signal_new ("handler-changed", VARNEL_TYPE_OSC_PROCESSOR, G_SIGNAL_RUN_LAST, 0,
                                                  NULL, NULL, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void
varnel_osc_processor_init (VarnelOscProcessor *self)
{
  self->lock = new std::mutex ();
  self->queue = new std::vector<VarnelProcess *> ();
  self->edited = new std::atomic<gint> (0);
  self->table = new std::map<gint32, std::unique_ptr<Entry>> ();
  self->run = new std::vector<Entry *> ();
}

VarnelOscProcessor *
varnel_osc_processor_new (NauvixDataPlayer *player,
                          NauvixCache      *cache)
{
  if (player == NULL)
    {
      g_warning ("VarnelOscProcessor: player object is NULL.");
      return NULL;
    }
  return VARNEL_OSC_PROCESSOR (g_object_new (VARNEL_TYPE_OSC_PROCESSOR, "player", player, "cache", cache, NULL));
}

/* -- edits and math ranges, any thread -- */

void
varnel_osc_processor_edit (VarnelOscProcessor  *processor,
                           const VarnelProcess *record)
{
  g_return_if_fail (VARNEL_IS_OSC_PROCESSOR (processor));
  if (record == NULL)
    return;
  std::lock_guard<std::mutex> g (*processor->lock);
  // Records for unknown ids are dropped without notice. An edit may be queued before bind and is
  // then applied in the first step after it.
  if (entry_of (processor, record->id) == nullptr)
    return;
  // The queue owns its copy, so the caller can release the record at once. apply_queue frees the
  // copy, or finalize if it was still waiting.
  processor->queue->push_back (varnel_process_new_copy (record));
  processor->edited->store (1);
}

void
varnel_osc_processor_set_math_range (VarnelOscProcessor *processor,
                                     gint32              id,
                                     gint64              from,
                                     gint64              to)
{
  g_return_if_fail (VARNEL_IS_OSC_PROCESSOR (processor));
  std::lock_guard<std::mutex> g (*processor->lock);
  Entry *e = entry_of (processor, id);
  // An entry without math flags keeps the range 0 to 0. A spectrum reading it then covers all
  // samples, since an end of 0 means the end of the data.
  if (e == nullptr || e->values.empty ())
    return;
  e->from = from;
  e->to = to;
}

gboolean
varnel_osc_processor_get_math (VarnelOscProcessor *processor,
                               gint32              id,
                               gint                flag,
                               gint64             *from,
                               gint64             *to,
                               NauvixComplexFloat *value)
{
  g_return_val_if_fail (VARNEL_IS_OSC_PROCESSOR (processor), FALSE);
  g_return_val_if_fail (value != NULL, FALSE);
  std::lock_guard<std::mutex> g (*processor->lock);
  Entry *e = entry_of (processor, id);
  *value = { 0, 0 };
  // The outputs are zeroed before the checks, so a FALSE return still leaves them defined.
  if (from != NULL)
    *from = 0;
  if (to != NULL)
    *to = 0;
  if (e == nullptr || e->type == VARNEL_PROCESS_DEPTH)
    return FALSE;
  // The flag has to equal one single requested function; a combination of flags matches nothing.
  for (const auto &v : e->values)
    if (v.first == flag)
      {
        if (from != NULL)
          *from = MAX (e->from, 0);
        // Reports the stored range limited to the values counted at the last computation: -5 to
        // 500 with 100 values gives 0 to 100.
        if (to != NULL)
          *to = MIN ((gint64) e->count, e->to);
        *value = v.second;
        return TRUE;
      }
  return FALSE;
}

/* -- published results, on the main context -- */

static Entry *
published (VarnelOscProcessor *self, gint32 id, guint32 *count)
{
  // Sets the count to 0 first, so each getter that passes its count here can return NULL early.
  // Before bind the result is NULL, because the table may still be growing and is read without the
  // lock.
  if (count != NULL)
    *count = 0;
  return is_bound (self) ? entry_of (self, id) : nullptr;
}

const gfloat *
varnel_osc_processor_get_real (VarnelOscProcessor *processor,
                               gint32              id,
                               guint32            *count)
{
  VARNEL_PROCESSOR_CHECK (NULL);
  Entry *e = published (processor, id, count);
  return e != nullptr ? nauvix_buffer_get_float (e->pub.data, count) : NULL;
}

const NauvixComplexFloat *
varnel_osc_processor_get_complex (VarnelOscProcessor *processor,
                                  gint32              id,
                                  guint32            *count)
{
  VARNEL_PROCESSOR_CHECK (NULL);
  Entry *e = published (processor, id, count);
  return e != nullptr ? nauvix_buffer_get_complex_float (e->pub.data, count) : NULL;
}

const gfloat *
varnel_osc_processor_get_complex_part (VarnelOscProcessor *processor,
                                       gint32              id,
                                       gboolean            re,
                                       guint32            *count)
{
  VARNEL_PROCESSOR_CHECK (NULL);
  Entry *e = published (processor, id, count);
  // The parts are refused for other types, even though publish also stores them for acoustic
  // entries such as real or amplitude.
  if (e == nullptr || (e->type != VARNEL_PROCESS_BINARY && e->type != VARNEL_PROCESS_COMPLEX &&
                       e->type != VARNEL_PROCESS_SIGNAL))
    return NULL;
  return nauvix_buffer_get_float (re ? e->pub.re : e->pub.im, count);
}

NauvixAcousticDataInfo
varnel_osc_processor_get_data_info (VarnelOscProcessor *processor,
                                    gint32              id)
{
  NauvixAcousticDataInfo none = {};
  VARNEL_PROCESSOR_CHECK (none);
  Entry *e = published (processor, id, NULL);
  return e != nullptr ? e->pub.info : none;
}

gdouble
varnel_osc_processor_get_depth (VarnelOscProcessor *processor,
                                gint32              id)
{
  VARNEL_PROCESSOR_CHECK (0.0);
  Entry *e = published (processor, id, NULL);
  return e != nullptr && e->type == VARNEL_PROCESS_DEPTH ? e->pub.depth : 0.0;
}

VarnelOscLogRecord *const *
varnel_osc_processor_get_log (VarnelOscProcessor *processor,
                              gint32              id,
                              guint32            *count)
{
  VARNEL_PROCESSOR_CHECK (NULL);
  Entry *e = published (processor, id, count);
  if (e == nullptr || e->type != VARNEL_PROCESS_LOG)
    return NULL;
  if (count != NULL)
    *count = (guint32) e->pub.log.size ();
  // Borrowed storage of the published list: appending or clearing in the next publication can
  // invalidate it, so use varnel_osc_log_record_copy for records that are to be kept.
  return e->pub.log.data ();
}

VarnelProcessType
varnel_osc_processor_get_process_type (VarnelOscProcessor *processor,
                                       gint32              id)
{
  VARNEL_PROCESSOR_CHECK (VARNEL_PROCESS_INVALID);
  // Holds the lock instead of asking for bind, so it also answers while processes are still being
  // added.
  std::lock_guard<std::mutex> g (*processor->lock);
  Entry *e = entry_of (processor, id);
  return e != nullptr ? e->type : VARNEL_PROCESS_INVALID;
}

gboolean
varnel_osc_processor_is_noise (VarnelOscProcessor *processor,
                               gint32              id)
{
  VARNEL_PROCESSOR_CHECK (FALSE);
  Entry *e = published (processor, id, NULL);
  return e != nullptr && varnel_osc_process_get_noise (e->process);
}
