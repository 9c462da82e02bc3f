/* The collector: the object, its properties and signals, and its
 * functions. */
#include "delka-collector-private.h"
#include "delka-debug.h"
#include "delka-lock-private.h"

// Runs a sonar collector as a GObject around three worker threads. The bus callbacks only put
// datagrams into one queue per kind, and each thread takes its own queue and announces results
// through a signal carrying a pointer. Construction makes a queue before its callback and the
// callback before its thread; finalize takes them down in the opposite direction. The public
// functions share the implementation object with the threads: channel lists, time limit and drop
// flags are atomics, while params_lock and stats_lock keep sets of values together.
enum
{
  PROP_0,
  PROP_BUFFER_COUNT,
  PROP_CHANNEL_ID,
  PROP_POINTS,
  PROP_BUS,
  PROP_TIME,
  PROP_BUF_SIZE,
};

// Filled by class_init in the order of its name table, before the first instance can exist.
guint collector_signals[N_SIGNALS];

struct _DelkaCollector
{
  GObject parent_instance;

  /* Created by init and deleted by finalize; set once, read lock-free by
   * every thread.  The state lives apart from the instance because a last
   * unref on one of the collector's own threads leaves those threads
   * running on it after the instance is gone (see finalize). */
  DelkaCollectorImpl *impl;
};

G_DEFINE_FINAL_TYPE (DelkaCollector, delka_collector, G_TYPE_OBJECT)

static DelkaCollectorImpl *
impl_of (DelkaCollector *collector)
{
  return collector->impl;
}

/* The receivers run on the bus's read thread and only queue the buffer. */
template <DatagramQueue *DelkaCollectorImpl::*queue>
static void
receiver (DelkaSonarBus *bus, guint8 *datagram, gsize length, gpointer user_data)
{
  (void) bus;
  (static_cast<DelkaCollectorImpl *> (user_data)->*queue)->receive (datagram, length);
}

/* ---- object ----------------------------------------------------------------- */

static void
delka_collector_init (DelkaCollector *collector)
{
  // GObject allocates the instance without running C++ constructors, so the C++ state is made with
  // new. Instance init runs before the construct-only properties are set, which is why
  // set_property can already use impl.
  collector->impl = new DelkaCollectorImpl ();
  collector->impl->self = collector;
}

// By now the construct-only properties are set, so the bus and buffer_count are final. The three
// blocks are independent: if one callback can't be registered, its thread is not started and a
// warning is logged, but construction goes on with the others.
static void
delka_collector_constructed (GObject *object)
{
  DelkaCollectorImpl *c = impl_of (DELKA_COLLECTOR (object));

  G_OBJECT_CLASS (delka_collector_parent_class)->constructed (object);

  // The queue has to exist before the callback is registered, because the bus's read thread may
  // deliver a datagram at once and the receiver dereferences this pointer unchecked. The same
  // order holds for the other two queues.
  c->prm_queue = new DatagramQueue (c->buffer_count);
  c->frames = static_cast<DelkaPrmFrame *> (g_malloc0 (kFrameArea));
  // A missing bus short-circuits the registration and takes the same path as a nonzero result. The
  // queue is kept either way, so later calls such as the wake in set_params still find one.
  if (c->bus == nullptr || delka_sonar_bus_set_prm_callback (c->bus, receiver<&DelkaCollectorImpl::prm_queue>, c) != 0)
    g_warning ("DelkaCollector: Can't set prm frame receiver function!");
  else
    start_worker (c->prm, "delka-prm-emmiter", prm_thread, c);

  c->state_queue = new DatagramQueue (c->buffer_count);
  if (c->bus == nullptr || delka_sonar_bus_set_st_callback (c->bus, receiver<&DelkaCollectorImpl::state_queue>, c) != 0)
    g_warning ("DelkaCollector: Can't set state frame receiver function!");
  else
    start_worker (c->state, "dctl-st-emmit", state_thread, c);

  c->data_queue = new DatagramQueue (c->buffer_count);
  if (c->bus == nullptr || delka_sonar_bus_set_gli_callback (c->bus, receiver<&DelkaCollectorImpl::data_queue>, c) != 0)
    g_warning ("DelkaCollector: Can't set gli receiver function!");
  else
    {
      delka_debug_trace ("DelkaCollector: Start collect-----------------------");
      start_worker (c->gli, "dctl-gli-emmit", gli_thread, c);
    }
}

static void
delka_collector_finalize (GObject *object)
{
  DelkaCollector *collector = DELKA_COLLECTOR (object);
  DelkaCollectorImpl *c = collector->impl;

  // The callbacks are detached first, since the receivers write to queues that are deleted further
  // down.
  if (c->bus != nullptr)
    {
      delka_sonar_bus_set_gli_callback (c->bus, nullptr, nullptr);
      delka_sonar_bus_set_prm_callback (c->bus, nullptr, nullptr);
      delka_sonar_bus_set_st_callback (c->bus, nullptr, nullptr);
    }

  /* The last reference went with a signal emission on one of the collector's
   * own threads, which cannot join itself: the threads are told to end and
   * left to do so, and what they use is kept. */
  GThread *self_thread = g_thread_self ();
  if (c->gli.thread == self_thread || c->state.thread == self_thread || c->prm.thread == self_thread)
    {
      g_warning ("DelkaCollector: released on its own thread; stop its threads before the last unref");
      for (auto *w : { &c->gli, &c->state, &c->prm })
        {
          // The stop flag is set before any queue is woken, so a thread that wakes up finds it
          // already set. Unreferencing the GThread gives up the handle without joining.
          w->stop.store (1);
          if (w->thread != nullptr)
            g_thread_unref (w->thread);
        }
      for (auto *q : { c->data_queue, c->state_queue, c->prm_queue })
        if (q != nullptr)
          q->wake ();
      collector->impl = nullptr;
      G_OBJECT_CLASS (delka_collector_parent_class)->finalize (object);
      return;
    }

  // All three workers are stopped before anything is deleted, because they work on the queues, the
  // frames and the implementation object itself.
  if (c->prm_queue != nullptr)
    c->stop_prm ();
  if (c->data_queue != nullptr)
    c->stop_gli ();
  if (c->state_queue != nullptr)
    c->stop_state ();

  delete c->prm_queue;
  delete c->data_queue;
  delete c->state_queue;
  g_free (c->frames);
  // Gives back the reference that set_property took on the bus; a null bus is accepted.
  g_clear_object (&c->bus);
  delete c;
  collector->impl = nullptr;

  G_OBJECT_CLASS (delka_collector_parent_class)->finalize (object);
}

// The properties are construct-only, so these plain writes happen before constructed starts a
// thread and need no lock.
static void
delka_collector_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  DelkaCollectorImpl *c = impl_of (DELKA_COLLECTOR (object));

  switch (prop_id)
    {
    case PROP_BUFFER_COUNT:
      c->buffer_count = g_value_get_uint (value);
      break;
    case PROP_CHANNEL_ID:
    case PROP_POINTS:
      /* Replaced by the collector's own lists. */
      break;
    case PROP_BUS:
      // Takes a reference of the collector's own, so the bus outlives the caller's reference.
      // Without a bus the value is null, which constructed reports.
      c->bus = DELKA_SONAR_BUS (g_value_dup_object (value));
      break;
    case PROP_TIME:
      c->collect_time = g_value_get_double (value);
      break;
    case PROP_BUF_SIZE:
      c->buf_size = g_value_get_uint (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
delka_collector_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  DelkaCollectorImpl *c = impl_of (DELKA_COLLECTOR (object));

  switch (prop_id)
    {
    case PROP_BUFFER_COUNT:
      g_value_set_uint (value, c->buffer_count);
      break;
    case PROP_CHANNEL_ID:
      // Hands out the live array and not a copy: later set_params calls show through the pointer,
      // and it must not be used after the collector is gone. The points list below behaves the
      // same way.
      g_value_set_pointer (value, c->channels.data ());
      break;
    case PROP_POINTS:
      g_value_set_pointer (value, c->points.data ());
      break;
    case PROP_BUS:
      g_value_set_object (value, c->bus);
      break;
    case PROP_TIME:
      g_value_set_double (value, c->collect_time);
      break;
    case PROP_BUF_SIZE:
      g_value_set_uint (value, c->buf_size);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
delka_collector_class_init (DelkaCollectorClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  // Construct-only also means that a property the creator leaves out is set to its default, so
  // collect_time starts at 5 seconds and buf_size at 5120. The static flag lets GObject keep the
  // string literals without copying them.
  const GParamFlags flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);

  object_class->constructed = delka_collector_constructed;
  object_class->finalize = delka_collector_finalize;
  object_class->set_property = delka_collector_set_property;
  object_class->get_property = delka_collector_get_property;

  g_object_class_install_property (object_class, PROP_BUFFER_COUNT,
    g_param_spec_uint ("buffer-count", "Buffer count", "Number of receive buffers of the bus",
                       0, G_MAXUINT, 0, flags));
  g_object_class_install_property (object_class, PROP_CHANNEL_ID,
    g_param_spec_pointer ("channel-id", "Channel id", "Channels to collect", flags));
  g_object_class_install_property (object_class, PROP_POINTS,
    g_param_spec_pointer ("points", "Points", "Points per string of each channel", flags));
  g_object_class_install_property (object_class, PROP_BUS,
    g_param_spec_object ("bus", "Bus", "Sonar bus", DELKA_TYPE_SONAR_BUS, flags));
  g_object_class_install_property (object_class, PROP_TIME,
    g_param_spec_double ("time", "Time", "Longest time in seconds for a string to complete",
                         1, 6000, 5, flags));
  g_object_class_install_property (object_class, PROP_BUF_SIZE,
    g_param_spec_uint ("buf-size", "Buffer size", "Size of the bus's receive buffers",
                       0, G_MAXUINT, 5120, flags));

  // A name's position here is its index in collector_signals, so the order must agree with the
  // signal constants. Each signal passes a bare pointer, which GObject doesn't copy: handlers see
  // the emitter's own memory.
  const gchar *names[N_SIGNALS] = { "gli-ready", "prm-ready", "state-ready" };
  for (guint i = 0; i < N_SIGNALS; i++)
    collector_signals[i] = g_signal_new (names[i], G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                                         0, NULL, NULL, g_cclosure_marshal_VOID__POINTER,
                                         G_TYPE_NONE, 1, G_TYPE_POINTER);
}

/* ---- public functions ------------------------------------------------------ */

gboolean
delka_collector_set_params (DelkaCollector *collector,
                            const gint32   *channels,
                            const guint32  *points)
{
  g_return_val_if_fail (DELKA_IS_COLLECTOR (collector), FALSE);
  DelkaCollectorImpl *c = impl_of (collector);

  // Counts up to the -1 end mark, or to kMaxChannels if none comes earlier: {0, 2, -1} gives 2. A
  // null list counts as 0 and means stop, and only then may points be null.
  guint n = 0;
  while (channels != nullptr && n < kMaxChannels && channels[n] != -1)
    n++;
  g_return_val_if_fail (n == 0 || points != nullptr, FALSE);

  {
    // The lock makes the two lists change as one for those who take it. Its scope ends before the
    // wait below, so that params_lock is never held while waiting for the assembly thread.
    DelkaLock held (&c->params_lock);
    // Every slot is rewritten, so nothing of a longer previous list survives. Channels {3, -1}
    // with points {1000} put 3 and 1000 in slot 0, and -1 and 0 in the rest.
    for (guint i = 0; i < kChannelSlots; i++)
      {
        if (i < n)
          {
            // The points go in before the channel, so an unused slot coming into use never shows a
            // channel without its points to a reader that takes no lock.
            c->points[i].store (points[i]);
            c->channels[i].store (channels[i]);
            delka_debug_detail ("DelkaCollector: channel[%d] = %d points", channels[i], (gint) points[i]);
          }
        else
          {
            c->channels[i].store (-1);
            c->points[i].store (0);
          }
      }

    if (n > 0)
      {
        // The stop path waits for these two flags. Were they left set from an earlier stop, the
        // next one would return before the new data is dropped.
        c->queue_dropped.store (0);
        c->records_dropped.store (0);
      }
  }
  if (n > 0)
    return TRUE;

  delka_debug_detail ("DelkaCollector: sonar stopped!");
  delka_debug_detail ("DelkaCollector: collector reset begin %" G_GINT64_FORMAT, g_get_monotonic_time ());
  // Rouses the assembly thread so that it notices the emptied list without waiting for another
  // datagram.
  c->data_queue->wake ();
  /* Bounded: a "gli-ready" handler that waits for the caller (a lock the
   * caller holds) would otherwise hold the stop forever. */
  const gint64 deadline = g_get_monotonic_time () + 2 * G_USEC_PER_SEC;
  // There is nobody to wait for when the thread doesn't exist or has been told to stop, and a
  // handler running on that thread would wait for itself. Otherwise both flags are polled every 10
  // ms.
  while (c->gli.thread != nullptr && c->gli.thread != g_thread_self () && !c->gli.stop.load ()
         && !(c->queue_dropped.load () && c->records_dropped.load ()))
    {
      if (g_get_monotonic_time () >= deadline)
        {
          // Running out of time is not a failure: the lists are already empty and the call still
          // returns TRUE.
          g_warning ("DelkaCollector: collector reset not seen within 2 s, going on");
          break;
        }
      g_usleep (10 * G_TIME_SPAN_MILLISECOND);
    }
  delka_debug_detail ("DelkaCollector: collector reset end %" G_GINT64_FORMAT, g_get_monotonic_time ());
  return TRUE;
}

// Keeps the limit in thousandths of the unit passed in, dropping the fraction: 1999 is stored as
// 1. A negative time is refused and leaves the old limit; 0 sets the limit to 0.
gboolean
delka_collector_set_time (DelkaCollector *collector,
                          gint64          time)
{
  g_return_val_if_fail (DELKA_IS_COLLECTOR (collector), FALSE);
  if (time < 0)
    return FALSE;
  impl_of (collector)->time_low_limit.store (time / 1000);
  delka_debug_detail ("DelkaCollector: Time low limit is set to %d", (gint) (time / 1000));
  return TRUE;
}

/* Stores the figures of a statistic in those of the outputs that are given. */
static void
put_statistic (const ChannelStatistic &s,
               guint32                *lost,
               gfloat                 *lost_percent,
               guint32                *complete,
               guint32                *incomplete)
{
  if (lost != nullptr)
    *lost = s.lost_total;
  if (lost_percent != nullptr)
    *lost_percent = s.lost_percent;
  if (complete != nullptr)
    *complete = s.complete;
  if (incomplete != nullptr)
    *incomplete = s.incomplete;
}

// The lock keeps the four figures of a channel from the same moment. A channel of kMaxChannels or
// more gives FALSE and leaves the outputs untouched.
gboolean
delka_collector_get_statistic (DelkaCollector *collector,
                               guint           channel,
                               guint32        *lost,
                               gfloat         *lost_percent,
                               guint32        *complete,
                               guint32        *incomplete)
{
  g_return_val_if_fail (DELKA_IS_COLLECTOR (collector), FALSE);
  if (channel >= kMaxChannels)
    return FALSE;

  DelkaCollectorImpl *c = impl_of (collector);
  DelkaLock held (&c->stats_lock);
  put_statistic (c->stats[channel], lost, lost_percent, complete, incomplete);
  return TRUE;
}

gboolean
delka_collector_get_statistic_all (DelkaCollector *collector,
                                   guint32        *lost,
                                   gfloat         *lost_percent,
                                   guint32        *complete,
                                   guint32        *incomplete)
{
  g_return_val_if_fail (DELKA_IS_COLLECTOR (collector), FALSE);

  DelkaCollectorImpl *c = impl_of (collector);
  ChannelStatistic sum;
  {
    // Held over the whole loop so that the sums describe one moment across all channels; the
    // caller's outputs are written after it is released.
    DelkaLock held (&c->stats_lock);
    for (const auto &s : c->stats)
      {
        sum.lost_total += s.lost_total;
        sum.lost_percent += s.lost_percent;
        sum.complete += s.complete;
        sum.incomplete += s.incomplete;
      }
  }

  put_statistic (sum, lost, lost_percent, complete, incomplete);
  return TRUE;
}

// Constructed normally starts this thread already. The test keeps a second worker from being
// started on the same queue.
void
delka_collector_start_prm_emit (DelkaCollector *collector)
{
  g_return_if_fail (DELKA_IS_COLLECTOR (collector));
  DelkaCollectorImpl *c = impl_of (collector);
  if (c->prm.thread == nullptr)
    start_worker (c->prm, "delka-prm-emmiter", prm_thread, c);
}

// Finalize calls the same stop again later, so stop_prm has to accept a worker that is already
// stopped.
void
delka_collector_stop_prm_emit (DelkaCollector *collector)
{
  g_return_if_fail (DELKA_IS_COLLECTOR (collector));
  impl_of (collector)->stop_prm ();
}

// Unlike the prm thread, this one has no public start: constructed alone starts it, so stopping it
// is final for this collector. The same is true of the state thread below.
void
delka_collector_stop_gli_emit (DelkaCollector *collector)
{
  g_return_if_fail (DELKA_IS_COLLECTOR (collector));
  impl_of (collector)->stop_gli ();
}

void
delka_collector_stop_state_emit (DelkaCollector *collector)
{
  g_return_if_fail (DELKA_IS_COLLECTOR (collector));
  impl_of (collector)->stop_state ();
}
