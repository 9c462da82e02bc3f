/* Inside the library only: the state of DelkaCollector and the pieces its
 * facets share (delka-collector-queue.cpp: the datagram queues and the
 * worker threads; delka-collector-strings.cpp: string assembly and
 * time-outs; delka-collector-frames.cpp: state and parameter frames;
 * delka-collector.cpp: the object and its functions). */
#ifndef DELKA_COLLECTOR_PRIVATE_H
#define DELKA_COLLECTOR_PRIVATE_H

#include "delka-collector.h"

#include "delka-le-private.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include <sys/prctl.h>

constexpr guint   kChannelSlots      = 8;     /* entries of the channel list */
constexpr guint   kMaxChannels       = 7;     /* channels that can be listed */
constexpr guint32 kWordsPerPacket    = 363;   /* versions 0x10 and 0x20 */
constexpr gsize   kHeadShort         = 18;    /* versions 0x10 and 0x20 */
constexpr gsize   kHeadLong          = 32;    /* version 0x30 */
constexpr gsize   kFrameArea         = 5120;
constexpr guint   kMaxFrames         = kFrameArea / sizeof (DelkaPrmFrame);
constexpr gsize   kPrmHead           = 6;
constexpr gsize   kFrameHead         = 8;
constexpr gsize   kStateShort        = 42;    /* up to the power state code */
constexpr gsize   kStateLong         = 48;    /* version 0x21, up to the pressure */

enum { SIGNAL_GLI_READY, SIGNAL_PRM_READY, SIGNAL_STATE_READY, N_SIGNALS };

extern guint collector_signals[N_SIGNALS];

/* Sonar time of hours, minutes, seconds and milliseconds, in microseconds. */
static inline gint64
hms_time (guint hours, guint minutes, guint seconds, guint milliseconds)
{
  return (((gint64) hours * 3600 + minutes * 60 + seconds) * 1000 + milliseconds) * 1000;
}

static inline gint64
hms_time_at (const guint8 *p)
{
  return hms_time (delka_le_read_u16 (p + 4), p[3], p[2], delka_le_read_u16 (p));
}

static inline gint64
packed_time (guint32 t)
{
  return hms_time (t >> 22, (t >> 16) & 0x3F, (t >> 10) & 0x3F, t & 0x3FF);
}

struct Datagram
{
  guint8 *data;
  gsize   length;
};

/* A queue of received datagrams between the bus's read thread and one
 * collector thread.  The ring grows only when it is full, so the steady state
 * allocates nothing; the condition is signalled only when its thread waits.
 * Every field is guarded by `lock`. */
struct DatagramQueue
{
  GMutex                lock;
  GCond                 cond;
  std::vector<Datagram> ring;
  gsize                 head = 0;
  gsize                 count = 0;
  bool                  waiting = false;
  guint64               received = 0;
  guint64               queued = 0;
  guint64               taken = 0;

  explicit DatagramQueue (gsize capacity);
  ~DatagramQueue ();

  /* Called with the lock held. */
  void push (Datagram d);
  /* Called with the lock held. */
  bool pop (Datagram &d);

  /* Queues a datagram; on the bus's read thread. */
  void receive (guint8 *data, gsize length);
  /* Waits until the queue holds datagrams, `stop` is set or `timeout`
   * microseconds have passed. */
  void wait (const std::atomic<int> &stop, gint64 timeout);
  bool take (Datagram &d);
  gsize length ();
  void wake ();
  /* Gives every queued buffer back to the bus. */
  void flush (DelkaSonarBus *bus);
};

/* Names the calling thread; the system keeps the first 15 characters, where
 * GLib would keep no name at all for a longer one. */
static inline void
name_thread (const char *name)
{
  prctl (PR_SET_NAME, (unsigned long) name, 0, 0, 0);
}

/* One collector thread with its stop flag. */
struct Worker
{
  GThread          *thread = nullptr;
  std::atomic<int>  stop{ 0 };
};

/* The loop of a collector thread: between waits of up to `timeout` for the
 * queue, `idle` runs; each queued datagram goes to `each` and back to the bus. */
template <typename Idle, typename Each>
void
serve_queue (DelkaSonarBus *bus, Worker &w, DatagramQueue &q, gint64 timeout, Idle idle, Each each)
{
  while (!w.stop.load ())
    {
      idle ();
      q.wait (w.stop, timeout);

      Datagram d;
      while (!w.stop.load () && q.take (d))
        {
          each (d);
          delka_sonar_bus_free_buffer (bus, d.data);
        }
    }
}

struct DelkaCollectorImpl;

/* Starts a collector thread running `func` on `c`. */
void start_worker (Worker &w, const gchar *name, GThreadFunc func, DelkaCollectorImpl *c);

/* Stops and joins a collector thread and gives its queue back to the bus;
 * FALSE when the thread was not running. */
bool stop_worker (DelkaSonarBus *bus, Worker &w, DatagramQueue &q);

/* A data packet that passed the parse. */
struct Packet
{
  guint32       channel;
  gint64        time;
  guint16       signal;
  guint32       index;
  guint32       words;
  bool          noise;
  guint32       data_type;
  const guint8 *samples;
  gsize         sample_bytes;
  guint64       word_offset;   /* of its first word within the string */
  gsize         string_size;
  guint32       expected;
};

/* The string being assembled on one receive channel. */
struct Assembly
{
  bool                 present = false;
  guint32              channel = 0;
  gint64               time = 0;
  gsize                offset = 0;
  guint16              signal = 0;
  guint32              index = 0;
  guint32              size = 0;
  bool                 noise = false;
  guint32              data_type = 0;
  std::vector<guint8>  buffer;
  bool                 idle = false;
  gint64               idle_since = 0;   /* host time the idle flag was set */
  gint64               timer_start = 0;
  guint32              expected = 0;
  guint32              received = 0;
  std::vector<guint8>  got;

  /* Clears the samples and received flags for the next string.  The time of
   * the last string is kept, so that its late packets are recognised. */
  void
  clear ()
  {
    std::fill (buffer.begin (), buffer.end (), 0);
    std::fill (got.begin (), got.end (), 0);
    received = 0;
    offset = 0;
    signal = 0;
    index = 0;
    size = 0;
  }

  /* After a string was emitted or timed out. */
  void
  set_idle ()
  {
    idle = true;
    idle_since = g_get_monotonic_time ();
  }

  void
  shape (gsize string_size, guint32 expected_packets)
  {
    buffer.assign (string_size, 0);
    got.assign (expected_packets, 0);
    expected = expected_packets;
    received = 0;
  }
};

struct ChannelStatistic
{
  guint32 lost_last = 0;
  guint32 lost_total = 0;
  gfloat  lost_percent = 0;
  guint32 expected_total = 0;
  guint32 complete = 0;
  guint32 incomplete = 0;
};

struct DelkaCollectorImpl
{
  /* Set by init and the construct-only properties before the threads
   * start; read lock-free by every thread after. */
  DelkaCollector                               *self;
  DelkaSonarBus                                *bus = nullptr;
  guint                                         buffer_count = 0;
  guint                                         buf_size = 5120;
  gdouble                                       collect_time = 5.0;

  /* Acoustic strings.  `gli` is started and joined by the caller's thread;
   * its stop flag is read lock-free by "dctl-gli-emmit".  The queue has its
   * own lock. */
  Worker                                        gli;
  DatagramQueue                                *data_queue = nullptr;
  /* The channel list: written under `params_lock` by the caller's thread,
   * read lock-free by "dctl-gli-emmit". */
  std::array<std::atomic<gint32>, kChannelSlots> channels;
  std::array<std::atomic<guint32>, kChannelSlots> points;
  GMutex                                        params_lock;
  /* Written under `params_lock` by the caller's thread (a new list) and by
   * "dctl-gli-emmit" (the drop at a stop); read lock-free by the caller's
   * wait for that drop. */
  std::atomic<int>                              queue_dropped{ 1 };
  std::atomic<int>                              records_dropped{ 1 };
  /* Written by the caller's thread (delka_collector_set_time); nothing reads it. */
  std::atomic<gint64>                           time_low_limit{ 0 };
  /* "dctl-gli-emmit" only; the counters are read and reset by the stop
   * after that thread is joined. */
  guint64                                       strings_emitted = 0;
  bool                                          version_latched = false;
  guint8                                        version = 0;
  guint64                                       wrong_time = 0;
  guint64                                       wrong_pack = 0;
  guint64                                       wrong_type = 0;
  guint64                                       wrong_channel = 0;
  std::array<Assembly, kChannelSlots>           records;
  /* Written under `stats_lock` by "dctl-gli-emmit", read under it by the
   * statistics getters on any thread. */
  GMutex                                        stats_lock;
  std::array<ChannelStatistic, kMaxChannels>    stats;

  /* State frames: "dctl-st-emmit", started and joined as `gli` is. */
  Worker                                        state;
  DatagramQueue                                *state_queue = nullptr;

  /* Parameter frames: "delka-prm-emmiter", started and joined as `gli` is;
   * `frames` is that thread's only. */
  Worker                                        prm;
  DatagramQueue                                *prm_queue = nullptr;
  DelkaPrmFrame                                *frames = nullptr;

  DelkaCollectorImpl ()
  {
    for (guint i = 0; i < kChannelSlots; i++)
      {
        channels[i].store (-1);
        points[i].store (0);
      }
    g_mutex_init (&stats_lock);
    g_mutex_init (&params_lock);
  }

  ~DelkaCollectorImpl ()
  {
    g_mutex_clear (&stats_lock);
    g_mutex_clear (&params_lock);
  }

  /* Slot of a channel in the channel list, or -1. */
  gint
  find_channel (guint32 channel) const
  {
    for (guint i = 0; i < kChannelSlots; i++)
      {
        gint32 c = channels[i].load (std::memory_order_relaxed);
        if (c < 0)
          return -1;
        if ((guint32) c == channel)
          return (gint) i;
      }
    return -1;
  }

  bool
  list_empty () const
  {
    return channels[0].load () < 0;
  }

  guint32
  words_per_packet () const
  {
    if (version == 0x30)
      return buf_size > kHeadLong ? (guint32) ((buf_size - kHeadLong) / 4) : 0;
    return kWordsPerPacket;
  }

  bool parse_data (const guint8 *d, gsize length, Packet &p);
  bool parse_data_fields (const guint8 *d, gsize length, Packet &p);
  void assemble (const Packet &p);
  bool clock_went_back (const Assembly &r, const Packet &p) const;
  void emit_string (Assembly &r);
  void check_records ();
  void drop_by_stop ();
  void stop_gli ();
  void stop_state ();
  void stop_prm ();
  guint parse_frames (const guint8 *d, gsize length);
  void emit_state (const guint8 *d, gsize length);
};

/* The collector threads' loops. */
gpointer gli_thread   (gpointer data);
gpointer state_thread (gpointer data);
gpointer prm_thread   (gpointer data);

#endif /* DELKA_COLLECTOR_PRIVATE_H */
