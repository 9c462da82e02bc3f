/*
 * Plays a recorded track on a thread of its own. Public calls leave requests in State under its
 * lock and wake the thread, whose loop in run opens the track and its channels, follows the range
 * of record times and lets next_step decide when to step. A step emits process on the player
 * thread, posts ready to the main context chosen at creation, and waits until it has run. Signals
 * are emitted without the lock, so handlers may call the player. Shutdown has to end both waits,
 * for requests and for ready, before the thread can be joined.
 */
#include "nauvix-data-player.h"

#include "nauvix-core-marshal.h"
#include "nauvix-track-writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace {

// A steady clock, so that setting the system time does not make playback jump or stall.
typedef std::chrono::steady_clock Clock;

/* Play and real time step at most this often. */
constexpr auto kMinStep = std::chrono::milliseconds (20);
/* How often a paused player looks for channels and records that appear. */
constexpr auto kPoll = std::chrono::milliseconds (100);

// PLAYING advances with elapsed time multiplied by speed; REAL_TIME goes to the newest record time
// when that changes.
enum class Mode { PAUSED, PLAYING, REAL_TIME };
// There is one pending seek at a time: a new one replaces one the thread has not taken yet. NEXT
// and PREV are relative to current.
enum class Seek { NONE, TIME, NEXT, PREV, START };

// A channel that was asked for, whether or not the track has it. The entry outlives track changes;
// its handle goes back to -1 and is filled again by open_channels.
struct Channel
{
  NauvixSourceType            source;
  guint                       index;
  NauvixDataPlayerChannelKind kind;
  gint32                      handle;   /* -1 until opened */
};

} // namespace

// The first three are emitted on the player thread, range and ready through post on the main
// context.
enum
{
  SIGNAL_TRACK_CHANGED,
  SIGNAL_CHANNELS_OPENED,
  SIGNAL_PROCESS,
  SIGNAL_RANGE,
  SIGNAL_READY,
  N_SIGNALS
};

static guint signals[N_SIGNALS];

// Held through a pointer and made with new, because GObject does not run the constructors that the
// mutex, conditions, map and strings need.
struct State
{
  /* Everything here is guarded by lock; the store is only called under it. */
  std::mutex                lock;
  std::condition_variable   wake;        /* requests for the player thread */
  std::condition_variable   ready_done;  /* a posted "ready" has run */

  bool                      shutdown = false;
  bool                      track_pending = false;
  // A reference of its own, handed over to db when the thread takes the request up.
  NauvixDB                 *next_db = nullptr;
  std::string               next_project, next_track;
  Seek                      seek = Seek::NONE;
  gint64                    seek_time = 0;
  Mode                      mode = Mode::PAUSED;
  gdouble                   speed = 1.0;
  // Set by set_mode even when the mode stays the same, so that a changed speed restarts the
  // playback clock too.
  bool                      mode_changed = false;
  bool                      channels_added = false;
  // True from just before ready is posted until its handlers have run.
  bool                      ready_pending = false;
  std::map<gint32, Channel> channels;
  gint32                    last_id = 0;

  NauvixDB                 *db = nullptr;  /* the track played */
  gint32                    project = -1, track = -1;

  /* Used by the player thread alone. */
  bool                      have_range = false;
  gint64                    first = 0, last = 0;
  gint64                    current = 0;
  // False until the first step on the track, which next_step makes unasked, even when paused.
  bool                      stepped = false;
  // Track time and wall time that belong together; the play position is counted from this pair.
  gint64                    anchor_time = 0;
  Clock::time_point         anchor_wall, last_step;
};

struct _NauvixDataPlayer
{
  GObject       parent_instance;

  /* Set at construction. */
  GMainContext *context;
  GThread      *thread;      /* NULL once joined */
  State        *state;
};

G_DEFINE_FINAL_TYPE (NauvixDataPlayer, nauvix_data_player, G_TYPE_OBJECT)

/* -- store access, under the lock -- */

static gchar *
channel_name (const Channel &c)
{
  // The log has one name whatever the index and kind. NMEA names use the index alone, 3 giving
  // nmea-3.
  if (c.source == NAUVIX_SOURCE_LOG)
    return g_strdup ("log");
  if (c.source == NAUVIX_SOURCE_NMEA)
    return g_strdup_printf ("nmea-%u", c.index);
  // Indexed by kind, so the order must follow the enum; nauvix_data_player_add_channel checks the
  // range of kind before it gets here. NULL means a name without suffix.
  static const gchar *const suffixes[] = { NULL, NULL, "noise", "signal", "tvg" };
  return nauvix_track_writer_channel_name (c.source, c.index, suffixes[c.kind]);
}

// Closes the channels before the track and the track before the project, then drops the database.
// The map entries stay, so the same channels are opened on the next track. A second call finds
// nothing left to close.
static void
close_track (State *s)
{
  for (auto &it : s->channels)
    if (it.second.handle >= 0)
      {
        nauvix_db_close (s->db, it.second.handle);
        it.second.handle = -1;
      }
  for (gint32 *h : { &s->track, &s->project })
    if (*h >= 0)
      {
        nauvix_db_close (s->db, *h);
        *h = -1;
      }
  g_clear_object (&s->db);
}

/* Opens the channels not open yet; TRUE when one was. */
static bool
open_channels (State *s)
{
  bool opened = false;
  if (s->track < 0)
    return false;
  // Channels that failed before are tried again, which is how one that appears later in the track
  // gets opened.
  for (auto &it : s->channels)
    if (it.second.handle < 0)
      {
        g_autofree gchar *name = channel_name (it.second);
        it.second.handle = name != NULL ? nauvix_db_channel_open (s->db, s->track, name) : -1;
        opened |= it.second.handle >= 0;
      }
  return opened;
}

/* First and last record time over the channels; false when none has one. */
static bool
span (State *s, gint64 *first, gint64 *last)
{
  bool any = false;
  for (const auto &it : s->channels)
    {
      // Channels that are not open or have no records do not take part. Channels covering 100 to
      // 900 and 50 to 700 give 50 to 900.
      guint32 a, b;
      if (it.second.handle < 0 || !nauvix_db_channel_get_data_range (s->db, it.second.handle, &a, &b))
        continue;
      gint64 ta = nauvix_db_channel_get_data_time (s->db, it.second.handle, a);
      gint64 tb = nauvix_db_channel_get_data_time (s->db, it.second.handle, b);
      // A negative time is no record time, and would otherwise pull first down to it.
      if (ta < 0 || tb < 0)
        continue;
      *first = any ? MIN (*first, ta) : ta;
      *last = any ? MAX (*last, tb) : tb;
      any = true;
    }
  return any;
}

/* Time of the first record of any channel after t (next) or the last
 * before t; false when there is none. */
static bool
neighbour (State *s, gint64 t, bool next, gint64 *out)
{
  // The nearest candidate over the channels wins: the smallest time when going forward, the
  // largest when going back.
  bool any = false;
  for (const auto &it : s->channels)
    {
      gint32 h = it.second.handle;
      if (h < 0)
        continue;
      guint32 l = 0, r = 0, first = 0, last = 0;
      gint64 found = -1;
      if (!nauvix_db_channel_get_data_range (s->db, h, &first, &last))
        continue;
      if (next)
        {
          /* l is the last record at or before t, so l + 1 is after it. */
          NauvixDBFindStatus st = nauvix_db_channel_find_data (s->db, h, t, &l, &r, NULL, NULL);
          // t lies before the channel's records, so the first of them is the next one. In the OK
          // case l < last makes sure that l has a successor.
          if (st == NAUVIX_DB_FIND_BEFORE)
            found = nauvix_db_channel_get_data_time (s->db, h, first);
          else if (st == NAUVIX_DB_FIND_OK && l < last)
            found = nauvix_db_channel_get_data_time (s->db, h, l + 1);
          // Anything not strictly after t is dropped, so NEXT cannot stay in place. For t from 0
          // up this also drops the -1 of a channel with nothing later.
          if (found <= t)
            continue;
        }
      else
        {
          // Searching at t - 1 leaves out a record at t itself: for t = 500 the search is at 499,
          // and l is the last record at or before that.
          NauvixDBFindStatus st = nauvix_db_channel_find_data (s->db, h, t - 1, &l, &r, NULL, NULL);
          if (st == NAUVIX_DB_FIND_AFTER)
            found = nauvix_db_channel_get_data_time (s->db, h, last);
          else if (st == NAUVIX_DB_FIND_OK)
            found = nauvix_db_channel_get_data_time (s->db, h, l);
          if (found < 0 || found >= t)
            continue;
        }
      *out = any ? (next ? MIN (*out, found) : MAX (*out, found)) : found;
      any = true;
    }
  return any;
}

/* -- the main context side -- */

/* A signal for the main context.  It is handed over by the main context's
 * own lock; player is also stored with release and loaded with acquire,
 * which race detectors that do not see that lock follow. */
struct Posted
{
  std::atomic<NauvixDataPlayer *> player;
  guint                           signal;
  // b carries the end of a range; ready passes a alone.
  gint64                          a, b;
};

static gboolean
run_posted (gpointer data)
{
  auto *p = static_cast<Posted *> (data);
  NauvixDataPlayer *player = p->player.load (std::memory_order_acquire);
  State *s = player->state;
  bool shut;
  {
    // The lock is released before the emission, since handlers may call the player and this mutex
    // cannot be locked twice by one thread.
    std::lock_guard<std::mutex> g (s->lock);
    shut = s->shutdown;
  }
  if (!shut)
    {
      if (p->signal == signals[SIGNAL_RANGE])
        g_signal_emit (player, p->signal, 0, p->a, p->b);
      else
        g_signal_emit (player, p->signal, 0, p->a);
    }
  // Done after the handlers have returned, and also when shutdown suppressed them, since step
  // waits for this flag.
  if (p->signal == signals[SIGNAL_READY])
    {
      std::lock_guard<std::mutex> g (s->lock);
      s->ready_pending = false;
      s->ready_done.notify_all ();
    }
  return G_SOURCE_REMOVE;
}

// Runs when the source is destroyed, dispatched or not, so neither the reference nor the Posted is
// leaked if the context goes first.
static void
free_posted (gpointer data)
{
  auto *p = static_cast<Posted *> (data);
  g_object_unref (p->player.load (std::memory_order_acquire));
  delete p;
}

static void
post (NauvixDataPlayer *self, guint signal, gint64 a, gint64 b)
{
  Posted *p = new Posted ();
  p->signal = signal;
  p->a = a;
  p->b = b;
  // This reference keeps the player and its state alive until free_posted.
  p->player.store (NAUVIX_DATA_PLAYER (g_object_ref (self)), std::memory_order_release);
  GSource *source = g_idle_source_new ();
  // Idle sources start at a lower priority. With equal priorities posts run in the order they were
  // made, so a range posted before a step is announced before that step's ready.
  g_source_set_priority (source, G_PRIORITY_DEFAULT);
  g_source_set_callback (source, run_posted, p, free_posted);
  g_source_attach (source, self->context);
  g_source_unref (source);
}

/* -- the player thread -- */

/* One step: "process" here, then "ready" on the main context, waited for.
 * Called without the lock. */
static void
step (NauvixDataPlayer *self, gint64 time)
{
  State *s = self->state;
  g_signal_emit (self, signals[SIGNAL_PROCESS], 0, time);
  std::unique_lock<std::mutex> lk (s->lock);
  s->current = time;
  s->stepped = true;
  s->last_step = Clock::now ();
  if (s->shutdown)
    return;
  // Set before posting: the main context could run ready at once, and a flag set after that would
  // stay set.
  s->ready_pending = true;
  lk.unlock ();
  post (self, signals[SIGNAL_READY], time, 0);
  lk.lock ();
  // Keeps the next process from starting before ready was handled, so steps do not pile up behind
  // a slow main context. Without the shutdown test, a join from the thread that runs this context
  // would wait forever.
  s->ready_done.wait (lk, [s] { return !s->ready_pending || s->shutdown; });
}

// What ends the wait in run early. Apart from shutdown, a flag left set would make the next wait
// return at once, so run and next_step have to clear what they handle.
static bool
has_request (State *s)
{
  return s->shutdown || s->track_pending || s->seek != Seek::NONE || s->mode_changed || s->channels_added;
}

/* The time of the step to make now, if any; under the lock. */
static bool
next_step (State *s, gint64 *time)
{
  // Both requests are taken here, so they act once even when no step results, as with NEXT at the
  // end of the track.
  Seek seek = s->seek;
  s->seek = Seek::NONE;
  bool moved = seek != Seek::NONE || s->mode_changed;
  s->mode_changed = false;
  bool have = false;
  switch (seek)
    {
    // The wanted time is used as given, without holding it between first and last.
    case Seek::TIME:
      *time = s->seek_time;
      have = true;
      break;
    case Seek::START:
      *time = s->first;
      have = true;
      break;
    case Seek::NEXT:
    case Seek::PREV:
      have = neighbour (s, s->current, seek == Seek::NEXT, time);
      break;
    case Seek::NONE:
      break;
    }
  auto now = Clock::now ();
  if (have || moved)
    {
      // Restarts the playback clock at the new time, or at current after a mode change. Otherwise
      // the time spent paused would count as played.
      s->anchor_time = have ? *time : s->current;
      s->anchor_wall = now;
    }
  if (have)
    return true;
  // No step yet on this track: real time begins at its newest record, the other modes at its
  // oldest.
  if (!s->stepped)
    {
      *time = s->mode == Mode::REAL_TIME ? s->last : s->first;
      return true;
    }
  // Seeks have returned above, so the minimum step does not hold them back.
  if (s->mode == Mode::PAUSED || now - s->last_step < kMinStep)
    return false;
  if (s->mode == Mode::REAL_TIME)
    {
      *time = s->last;
      return s->last != s->current;
    }
  // With speed 2 and 0.5 s since the anchor, position is anchor_time plus 1000000 microseconds,
  // but not past last. Counting from the anchor rather than from the previous step keeps small
  // delays from adding up.
  gdouble elapsed = std::chrono::duration<gdouble> (now - s->anchor_wall).count ();
  gint64 position = MIN (s->last, s->anchor_time + (gint64) (s->speed * elapsed * 1e6));
  gint64 record;
  // A step is made when a record lies after current and not after position. With current 1000,
  // position 1500 and the next record at 1800 nothing happens, and the clock runs on until
  // position reaches 1800. The step's time is position, not the record's.
  if (position <= s->current || !neighbour (s, s->current, true, &record) || record > position)
    return false;
  *time = position;
  return true;
}

static gpointer
run (gpointer data)
{
  auto *self = static_cast<NauvixDataPlayer *> (data);
  State *s = self->state;
  std::unique_lock<std::mutex> lk (s->lock);
  bool again = false;   /* go on without waiting: an opening was just emitted */
  while (!s->shutdown)
    {
      // In play and real time the wait lasts until the next step is allowed. That moment may be
      // long past when no record was due, so at least 1 ms is waited, or the loop would spin.
      auto deadline = Clock::now () + kPoll;
      if (s->mode != Mode::PAUSED && s->stepped)
        deadline = MAX (s->last_step + kMinStep, Clock::now () + std::chrono::milliseconds (1));
      // The wait gives up the lock, which is when requests get in. After an opening it is skipped,
      // so that the range and the first step follow without delay.
      if (!again)
        s->wake.wait_until (lk, deadline, [s] { return has_request (s); });
      again = false;
      if (s->shutdown)
        break;

      if (s->track_pending)
        {
          s->track_pending = false;
          // The handles belong to the old database, so they are closed before s->db is replaced.
          close_track (s);
          // The reference moves from next_db to db; clearing next_db keeps it from being released
          // twice.
          s->db = s->next_db;
          s->next_db = nullptr;
          // Copies, because another nauvix_data_player_set_track may change the originals while
          // the lock is released for the signals.
          std::string project = s->next_project, track = s->next_track;
          if (s->db != nullptr)
            {
              s->project = nauvix_db_project_open (s->db, project.c_str ());
              s->track = s->project >= 0 ? nauvix_db_track_open (s->db, s->project, track.c_str ()) : -1;
            }
          s->have_range = s->stepped = false;
          s->current = 0;
          // A seek still pending at the switch is cancelled, while mode and speed are kept.
          s->seek = Seek::NONE;
          NauvixDB *db = s->db != nullptr ? NAUVIX_DB (g_object_ref (s->db)) : nullptr;
          lk.unlock ();
          // Emitted also when db is NULL or the track could not be opened.
          g_signal_emit (self, signals[SIGNAL_TRACK_CHANGED], 0, db, project.c_str (), track.c_str ());
          g_clear_object (&db);
          lk.lock ();
          // Cleared after the signal: channels that a track-changed handler adds are opened by the
          // next call and covered by the same channels-opened.
          s->channels_added = false;
          open_channels (s);
          lk.unlock ();
          // Sent for a new track even when none of its channels could be opened.
          g_signal_emit (self, signals[SIGNAL_CHANNELS_OPENED], 0);
          lk.lock ();
          again = true;
          continue;
        }

      s->channels_added = false;
      if (open_channels (s))
        {
          lk.unlock ();
          g_signal_emit (self, signals[SIGNAL_CHANNELS_OPENED], 0);
          lk.lock ();
          again = true;
          // Back to the top, since handlers may have asked for shutdown or another track while the
          // lock was free.
          continue;
        }

      gint64 first = 0, last = 0;
      // Worked out anew on each pass that gets here, so a track still being recorded is followed.
      // When span finds nothing, the last known range stays in use.
      bool have_range = span (s, &first, &last);
      if (have_range && (!s->have_range || first != s->first || last != s->last))
        {
          s->have_range = true;
          s->first = first;
          s->last = last;
          lk.unlock ();
          post (self, signals[SIGNAL_RANGE], first, last);
          lk.lock ();
        }
      if (!s->have_range)
        {
          /* Nothing to step to yet: a pending seek or mode change would
           * wake the loop at once, again and again. */
          s->seek = Seek::NONE;
          s->mode_changed = false;
          continue;
        }

      gint64 time = 0;
      // The decision is made under the lock and the step without it, as step emits signals and
      // takes the lock itself.
      if (next_step (s, &time))
        {
          lk.unlock ();
          step (self, time);
          lk.lock ();
        }
    }
  return NULL;
}

/* -- the object -- */

static void
nauvix_data_player_finalize (GObject *object)
{
  NauvixDataPlayer *self = NAUVIX_DATA_PLAYER (object);
  nauvix_data_player_shutdown (self);
  if (self->thread != NULL)
    g_thread_unref (self->thread);   /* finalised on the player thread itself */
  close_track (self->state);
  // Still set if the last nauvix_data_player_set_track was not taken up before the thread ended.
  g_clear_object (&self->state->next_db);
  delete self->state;
  g_main_context_unref (self->context);

  G_OBJECT_CLASS (nauvix_data_player_parent_class)->finalize (object);
}

static void
nauvix_data_player_class_init (NauvixDataPlayerClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = nauvix_data_player_finalize;

  signals[SIGNAL_TRACK_CHANGED] =
    g_signal_new ("track-changed", NAUVIX_TYPE_DATA_PLAYER, G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                  nauvix_core_marshal_VOID__OBJECT_STRING_STRING, G_TYPE_NONE, 3, NAUVIX_TYPE_DB, G_TYPE_STRING,
                  G_TYPE_STRING);
  signals[SIGNAL_CHANNELS_OPENED] = g_signal_new ("channels-opened", NAUVIX_TYPE_DATA_PLAYER, G_SIGNAL_RUN_LAST, 0,
                                                  NULL, NULL, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  signals[SIGNAL_PROCESS] = g_signal_new ("process", NAUVIX_TYPE_DATA_PLAYER, G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                                          nauvix_core_marshal_VOID__INT64, G_TYPE_NONE, 1, G_TYPE_INT64);
  signals[SIGNAL_RANGE] = g_signal_new ("range", NAUVIX_TYPE_DATA_PLAYER, G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                                        nauvix_core_marshal_VOID__INT64_INT64, G_TYPE_NONE, 2, G_TYPE_INT64,
                                        G_TYPE_INT64);
  signals[SIGNAL_READY] = g_signal_new ("ready", NAUVIX_TYPE_DATA_PLAYER, G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                                        nauvix_core_marshal_VOID__INT64, G_TYPE_NONE, 1, G_TYPE_INT64);
}

static void
nauvix_data_player_init (NauvixDataPlayer *self)
{
  self->state = new State ();
  // The thread that creates the player decides here where range and ready are emitted. That
  // context has to be iterated, or step waits for ready until shutdown.
  self->context = g_main_context_ref_thread_default ();
}

NauvixDataPlayer *
nauvix_data_player_new (void)
{
  NauvixDataPlayer *self = NAUVIX_DATA_PLAYER (g_object_new (NAUVIX_TYPE_DATA_PLAYER, NULL));
  // Started last, when state and context are in place, as run needs them. self is passed without a
  // reference, so the thread does not keep the player alive.
  self->thread = g_thread_new ("nauvix-player", run, self);
  return self;
}

/* Runs f on the state under the lock and wakes the player thread. */
template <typename F>
static void
request (NauvixDataPlayer *self, F f)
{
  // f runs before this returns, so the callers' lambdas can capture arguments by reference. It
  // runs with the lock held and must not call anything that takes it again.
  State *s = self->state;
  std::lock_guard<std::mutex> g (s->lock);
  f (s);
  s->wake.notify_all ();
}

void
nauvix_data_player_set_track (NauvixDataPlayer *player,
                              NauvixDB         *db,
                              const gchar      *project,
                              const gchar      *track)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  g_return_if_fail (db == NULL || NAUVIX_IS_DB (db));
  request (player, [&] (State *s) {
    // Drops a request the thread has not taken up; of several quick calls the last one counts.
    g_clear_object (&s->next_db);
    s->next_db = db != NULL ? NAUVIX_DB (g_object_ref (db)) : nullptr;
    s->next_project = project != NULL ? project : "";
    s->next_track = track != NULL ? track : "";
    s->track_pending = true;
  });
}

gint32
nauvix_data_player_add_channel (NauvixDataPlayer            *player,
                                NauvixSourceType             source,
                                guint                        channel,
                                NauvixDataPlayerChannelKind  kind)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_PLAYER (player), -1);
  if (nauvix_source_get_id_by_type (source) == NULL || kind < NAUVIX_DATA_PLAYER_DATA ||
      kind > NAUVIX_DATA_PLAYER_TVG)
    return -1;
  gint32 id = -1;
  request (player, [&] (State *s) {
    // Ids start at 1 and are not given out again after a removal, so an old id cannot hit a newer
    // channel.
    id = ++s->last_id;
    s->channels[id] = { source, channel, kind, -1 };
    // Opening is left to the player thread, so a returned id does not mean that the track has the
    // channel.
    s->channels_added = true;
  });
  return id;
}

void
nauvix_data_player_remove_channel (NauvixDataPlayer *player,
                                   gint32            id)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  request (player, [&] (State *s) {
    auto it = s->channels.find (id);
    // An unknown id is ignored. An open handle implies that db is set, as close_track resets the
    // handles before it drops the database.
    if (it == s->channels.end ())
      return;
    if (it->second.handle >= 0)
      nauvix_db_close (s->db, it->second.handle);
    s->channels.erase (it);
  });
}

gboolean
nauvix_data_player_channel_is_exist (NauvixDataPlayer *player,
                                     gint32            id)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_PLAYER (player), FALSE);
  State *s = player->state;
  std::lock_guard<std::mutex> g (s->lock);
  // Tells whether the id is registered, not whether the channel was found in the track.
  return s->channels.count (id) != 0;
}

static void
set_mode (NauvixDataPlayer *player, Mode mode, gdouble speed)
{
  request (player, [&] (State *s) {
    s->mode = mode;
    s->speed = speed;
    s->mode_changed = true;
  });
}

void
nauvix_data_player_play (NauvixDataPlayer *player,
                         gdouble           speed)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  // NaN, zero, negative and infinite speeds fail this test and play at 1.0.
  set_mode (player, Mode::PLAYING, speed > 0 && speed < G_MAXDOUBLE ? speed : 1.0);
}

void
nauvix_data_player_pause (NauvixDataPlayer *player)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  set_mode (player, Mode::PAUSED, 1.0);
}

void
nauvix_data_player_real_time (NauvixDataPlayer *player)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  set_mode (player, Mode::REAL_TIME, 1.0);
}

void
nauvix_data_player_stop (NauvixDataPlayer *player)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  // mode_changed is not needed here: the seek alone wakes the thread and restarts the playback
  // clock.
  request (player, [] (State *s) {
    s->mode = Mode::PAUSED;
    s->seek = Seek::START;
  });
}

void
nauvix_data_player_seek (NauvixDataPlayer *player,
                         gint64            time)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  request (player, [&] (State *s) {
    s->seek = Seek::TIME;
    s->seek_time = time;
  });
}

void
nauvix_data_player_seek_next (NauvixDataPlayer *player)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  // Two calls before the thread wakes make one step, as the seek is a single slot and not a queue.
  request (player, [] (State *s) { s->seek = Seek::NEXT; });
}

void
nauvix_data_player_seek_prev (NauvixDataPlayer *player)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  request (player, [] (State *s) { s->seek = Seek::PREV; });
}

gboolean
nauvix_data_player_is_played (NauvixDataPlayer *player)
{
  g_return_val_if_fail (NAUVIX_IS_DATA_PLAYER (player), FALSE);
  State *s = player->state;
  std::lock_guard<std::mutex> g (s->lock);
  // Real time counts as played too.
  return s->mode != Mode::PAUSED;
}

void
nauvix_data_player_shutdown (NauvixDataPlayer *player)
{
  g_return_if_fail (NAUVIX_IS_DATA_PLAYER (player));
  {
    State *s = player->state;
    std::lock_guard<std::mutex> g (s->lock);
    // The thread may be waiting in run or in step, so both conditions are notified. Shutdown is
    // final, as nothing sets the flag back.
    s->shutdown = true;
    s->wake.notify_all ();
    s->ready_done.notify_all ();
  }
  // Joined without the lock, which the thread needs to leave its wait. The player thread cannot
  // join itself, so a call from one of its handlers just leaves the flag for the loop. After a
  // join, later calls find thread NULL and skip this.
  if (player->thread != NULL && player->thread != g_thread_self ())
    {
      g_thread_join (player->thread);
      player->thread = NULL;
    }
}
