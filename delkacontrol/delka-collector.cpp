#include "delka-collector.h"

#include "delka-debug.h"
#include "delka-le-private.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include <sys/prctl.h>

namespace {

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

guint collector_signals[N_SIGNALS];

/* Sonar time of hours, minutes, seconds and milliseconds, in microseconds. */
inline gint64
hms_time (guint hours, guint minutes, guint seconds, guint milliseconds)
{
  return (((gint64) hours * 3600 + minutes * 60 + seconds) * 1000 + milliseconds) * 1000;
}

inline gint64
hms_time_at (const guint8 *p)
{
  return hms_time (delka_le_read_u16 (p + 4), p[3], p[2], delka_le_read_u16 (p));
}

inline gint64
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
 * allocates nothing; the condition is signalled only when its thread waits. */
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

  explicit DatagramQueue (gsize capacity) : ring (std::max<gsize> (capacity, 64))
  {
    g_mutex_init (&lock);
    g_cond_init (&cond);
  }

  ~DatagramQueue ()
  {
    g_mutex_clear (&lock);
    g_cond_clear (&cond);
  }

  /* Called with the lock held. */
  void
  push (Datagram d)
  {
    if (count == ring.size ())
      {
        std::vector<Datagram> bigger (ring.size () * 2);
        for (gsize i = 0; i < count; i++)
          bigger[i] = ring[(head + i) % ring.size ()];
        ring.swap (bigger);
        head = 0;
      }
    ring[(head + count) % ring.size ()] = d;
    count++;
  }

  /* Called with the lock held. */
  bool
  pop (Datagram &d)
  {
    if (count == 0)
      return false;
    d = ring[head];
    head = (head + 1) % ring.size ();
    count--;
    return true;
  }

  void
  receive (guint8 *data, gsize length)
  {
    g_mutex_lock (&lock);
    received++;
    push ({ data, length });
    if (waiting)
      g_cond_signal (&cond);
    queued++;
    g_mutex_unlock (&lock);
  }

  /* Waits until the queue holds datagrams, `stop` is set or `timeout`
   * microseconds have passed. */
  void
  wait (const std::atomic<int> &stop, gint64 timeout)
  {
    gint64 deadline = g_get_monotonic_time () + timeout;
    g_mutex_lock (&lock);
    while (count == 0 && !stop.load ())
      {
        waiting = true;
        gboolean signalled = g_cond_wait_until (&cond, &lock, deadline);
        waiting = false;
        if (!signalled)
          break;
      }
    g_mutex_unlock (&lock);
  }

  bool
  take (Datagram &d)
  {
    g_mutex_lock (&lock);
    bool got = pop (d);
    if (got)
      taken++;
    g_mutex_unlock (&lock);
    return got;
  }

  gsize
  length ()
  {
    g_mutex_lock (&lock);
    gsize n = count;
    g_mutex_unlock (&lock);
    return n;
  }

  void
  wake ()
  {
    g_mutex_lock (&lock);
    g_cond_signal (&cond);
    g_mutex_unlock (&lock);
  }

  /* Gives every queued buffer back to the bus. */
  void
  flush (DelkaSonarBus *bus)
  {
    Datagram d;
    for (;;)
      {
        g_mutex_lock (&lock);
        bool got = pop (d);
        g_mutex_unlock (&lock);
        if (!got)
          break;
        delka_sonar_bus_free_buffer (bus, d.data);
      }
  }
};

/* Names the calling thread; the system keeps the first 15 characters, where
 * GLib would keep no name at all for a longer one. */
inline void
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

/* Stops and joins a collector thread and gives its queue back to the bus;
 * FALSE when the thread was not running. */
bool
stop_worker (DelkaSonarBus *bus, Worker &w, DatagramQueue &q)
{
  w.stop.store (1);
  bool running = w.thread != nullptr;
  if (running)
    {
      q.wake ();
      g_thread_join (w.thread);
      w.thread = nullptr;
    }
  q.flush (bus);
  return running;
}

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

} // namespace

struct DelkaCollectorImpl
{
  DelkaCollector                               *self;
  DelkaSonarBus                                *bus = nullptr;
  guint                                         buffer_count = 0;
  guint                                         buf_size = 5120;
  gdouble                                       collect_time = 5.0;

  /* acoustic strings */
  Worker                                        gli;
  DatagramQueue                                *data_queue = nullptr;
  std::array<std::atomic<gint32>, kChannelSlots> channels;
  std::array<std::atomic<guint32>, kChannelSlots> points;
  GMutex                                        params_lock;
  std::atomic<int>                              queue_dropped{ 1 };
  std::atomic<int>                              records_dropped{ 1 };
  std::atomic<gint64>                           time_low_limit{ 0 };
  guint64                                       strings_emitted = 0;
  bool                                          version_latched = false;
  guint8                                        version = 0;
  guint64                                       wrong_time = 0;
  guint64                                       wrong_pack = 0;
  guint64                                       wrong_type = 0;
  guint64                                       wrong_channel = 0;
  std::array<Assembly, kChannelSlots>           records;
  GMutex                                        stats_lock;
  std::array<ChannelStatistic, kMaxChannels>    stats;

  /* state frames */
  Worker                                        state;
  DatagramQueue                                *state_queue = nullptr;

  /* parameter frames */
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

struct _DelkaCollector
{
  GObject parent_instance;
};

typedef struct
{
  DelkaCollectorImpl *impl;
} DelkaCollectorPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (DelkaCollector, delka_collector, G_TYPE_OBJECT)

static DelkaCollectorImpl *
impl_of (DelkaCollector *collector)
{
  return ((DelkaCollectorPrivate *) delka_collector_get_instance_private (collector))->impl;
}

/* ---- acoustic strings ---------------------------------------------------- */

bool
DelkaCollectorImpl::parse_data (const guint8 *d, gsize length, Packet &p)
{
  if (parse_data_fields (d, length, p))
    return true;

  wrong_pack++;
  if (delka_debug_level () >= 3)
    delka_debug_detail ("DelkaCollector: wrong_pack, queue_length %d", (gint) data_queue->length ());
  return false;
}

bool
DelkaCollectorImpl::parse_data_fields (const guint8 *d, gsize length, Packet &p)
{
  if (length < 4)
    return false;

  if (d[2] != DELKA_SONAR_BUS_PACKET_DATA)
    {
      g_warning ("DelkaCollector: Packet isn't GLI type in received queue!");
      return false;
    }

  guint8 v = d[3];
  if (v != 0x10 && v != 0x20 && v != 0x30)
    {
      g_warning ("DelkaCollector: Unknown GLI packet version!");
      return false;
    }
  if (!version_latched)
    {
      version_latched = true;
      version = v;
    }
  else if (v != version)
    {
      g_warning ("DelkaCollector: another gli packet version! Was %x came %x", version, v);
      return false;
    }

  bool v30 = v == 0x30;
  gsize head = v30 ? kHeadLong : kHeadShort;
  if (length < head)
    return false;

  guint16 flags = delka_le_read_u16 (d + (v30 ? 16 : 14));
  p.channel = (delka_le_read_u16 (d + (v30 ? 18 : 16)) >> 9) & 0x7;
  gint slot = find_channel (p.channel);
  if (slot < 0)
    {
      wrong_channel++;
      delka_debug_trace ("DelkaCollector: unknown channel id=%d came %" G_GINT64_FORMAT " times",
                         p.channel, (gint64) wrong_channel);
      return false;
    }

  /* Every value of the two sample type bits names a data type, so no
   * datagram is refused for its type (the wrong-type counter stays 0). */
  static const guint32 data_types[4] = { 8, 11, 11, 18 };
  p.data_type = data_types[(flags >> 11) & 0x3];

  guint32 channel_points = points[slot].load (std::memory_order_relaxed);
  guint32 per_packet = words_per_packet ();
  if (per_packet == 0)
    return false;
  p.string_size = 4 * (gsize) channel_points + 4;
  p.expected = (guint32) (((guint64) channel_points + per_packet - 1) / per_packet);
  p.signal = delka_le_read_u16 (d + 4);
  p.noise = (flags & 0x8000) != 0;

  if (v30)
    {
      gsize stated = delka_le_read_u16 (d);
      if (stated < kHeadLong || stated > length)
        return false;
      p.time = (gint64) delka_le_read_u32 (d + 6) * 1000;
      p.word_offset = delka_le_read_u32 (d + 12);
      p.samples = d + kHeadLong;
      p.sample_bytes = stated - kHeadLong;
      p.words = (guint32) (p.sample_bytes / 4);
      p.index = (guint32) (p.word_offset / per_packet);
    }
  else
    {
      if (v == 0x10)
        p.time = hms_time_at (d + 6);
      else
        {
          p.time = packed_time (delka_le_read_u32 (d + 6));
          p.noise = p.noise || (delka_le_read_u16 (d + 10) & 0x8000) != 0;
        }
      p.index = delka_le_read_u16 (d + 12);
      p.words = flags & 0x1FF;
      p.word_offset = (guint64) kWordsPerPacket * p.index;
      p.samples = d + kHeadShort;
      p.sample_bytes = (gsize) p.words * 4;
      if (kHeadShort + p.sample_bytes > length)
        return false;
    }

  /* More words than a full packet, or an index outside the string. */
  if (p.words > per_packet || p.index >= p.expected)
    return false;

  return true;
}

void
DelkaCollectorImpl::emit_string (Assembly &r)
{
  bool complete = r.received == r.expected;

  if (r.channel < kMaxChannels)
    {
      g_mutex_lock (&stats_lock);
      ChannelStatistic &s = stats[r.channel];
      s.lost_last = r.expected - r.received;
      s.lost_total += s.lost_last;
      s.expected_total += r.expected;
      s.lost_percent = (gfloat) s.lost_total / ((gfloat) s.expected_total / 100.0f);
      if (complete)
        s.complete++;
      else
        s.incomplete++;
      g_mutex_unlock (&stats_lock);
    }

  guint32 marker = r.data_type == 8 ? 0x007FFFFF : r.data_type == 11 ? 0x1FFF1FFF : 0;
  delka_le_write_u32 (r.buffer.data (), marker);

  DelkaGliString string = {};
  string.size = (guint32) r.buffer.size ();
  string.channel = r.channel;
  string.time = r.time;
  string.complete = complete ? 1 : 0;
  string.noise = r.noise ? 1 : 0;
  string.signal_code = r.signal;
  string.data_type = r.data_type;
  string.data = r.buffer.data ();

  if (find_channel (r.channel) >= 0 && !gli.stop.load ())
    g_signal_emit (self, collector_signals[SIGNAL_GLI_READY], 0, &string);
  strings_emitted++;
}

/* An earlier packet on an idle record is a string of a sonar clock that
 * went back (the hour wrap of version 0x20, the 32-bit wrap of 0x30, a
 * controller reset) once the record has been idle for the collect time or
 * the jump back exceeds it; before that it may be a late packet of a string
 * already emitted, and is dropped. */
bool
DelkaCollectorImpl::clock_went_back (const Assembly &r, const Packet &p) const
{
  if (!r.idle || p.time >= r.time)
    return false;
  const gint64 limit = (gint64) (collect_time * G_TIME_SPAN_SECOND);
  return g_get_monotonic_time () - r.idle_since >= limit || r.time - p.time > limit;
}

void
DelkaCollectorImpl::assemble (const Packet &p)
{
  Assembly &r = records[p.channel];

  if (!r.present)
    {
      r.present = true;
      r.channel = p.channel;
      r.time = p.time;
      r.signal = p.signal;
      r.index = p.index;
      r.size = p.words;
      r.noise = p.noise;
      r.data_type = p.data_type;
      r.idle = false;
      r.timer_start = 0;
      r.offset = 0;
      r.shape (p.string_size, p.expected);
    }

  if (p.time == r.time)
    {
      if (r.idle || p.index >= r.expected)
        return;
      if (r.got[p.index])
        {
          delka_debug_trace ("DelkaCollector: Repeated packet with number %d and TIME %" G_GINT64_FORMAT,
                             p.index, p.time);
          return;
        }
    }
  else if (p.time > r.time || clock_went_back (r, p))
    {
      if (r.received > 0)
        delka_debug_trace ("DelkaCollector: STOP COLLECT CHANNEL %d TIME %" G_GINT64_FORMAT " WITH SD %d",
                           r.channel, r.time, r.signal);
      if (r.buffer.size () != p.string_size)
        r.shape (p.string_size, p.expected);
      r.timer_start = g_get_monotonic_time ();
      r.idle = false;
    }
  else
    {
      wrong_time++;
      delka_debug_trace ("DelkaCollector: less time %" G_GINT64_FORMAT " times:(id %d ind %d)buf->time  %"
                         G_GINT64_FORMAT " us (id %d ind %d)pack->time %" G_GINT64_FORMAT " us",
                         (gint64) wrong_time, r.channel, r.index, r.time, p.channel, p.index, p.time);
      return;
    }

  if (r.received > 0 && (p.time != r.time || p.signal != r.signal))
    {
      delka_debug_trace ("DelkaCollector: OUT STRING BY CHANGE TIME OR ZI time %" G_GINT64_FORMAT
                         ", and num-sd= %d and CAMED pack->time %" G_GINT64_FORMAT ", and pack->num - sd = %d",
                         r.time, r.signal, p.time, p.signal);
      delka_debug_detail ("DelkaCollector: POP DATA THEN NEW INCOMPLETE SIGNALLED");
      delka_debug_detail ("DelkaCollector: RECORDED CHANNEL %d TIME %" G_GINT64_FORMAT " SD %d",
                          r.channel, r.time, r.signal);
      emit_string (r);
      r.clear ();
    }

  if (r.received == 0)
    r.timer_start = g_get_monotonic_time ();

  r.index = p.index;
  r.noise = p.noise;
  r.data_type = p.data_type;
  r.signal = p.signal;
  r.size = p.words;
  r.channel = p.channel;
  r.time = p.time;

  /* The packet's first word goes after the marker word, at its offset within
   * the string; the copy never leaves the assembly buffer. */
  guint64 offset = 4 * (p.word_offset + 1);
  if (offset < r.buffer.size ())
    {
      gsize room = r.buffer.size () - (gsize) offset;
      memcpy (r.buffer.data () + offset, p.samples, std::min (room, p.sample_bytes));
      r.offset = (gsize) offset;
    }
  r.got[p.index] = 1;
  r.received++;

  if (r.received == r.expected)
    {
      emit_string (r);
      r.clear ();
      r.set_idle ();
    }
}

/* Drops the queue and the records once the channel list is emptied.  The
 * parameter lock keeps a new channel list from slipping in between the test
 * and the drop, which would throw away the first datagrams of a start. */
void
DelkaCollectorImpl::drop_by_stop ()
{
  if (!list_empty () || (queue_dropped.load () && records_dropped.load ()))
    return;

  g_mutex_lock (&params_lock);
  if (!list_empty ())
    {
      g_mutex_unlock (&params_lock);
      return;
    }
  if (!queue_dropped.load ())
    {
      delka_debug_detail ("DelkaCollector: remove queue by stop");
      delka_debug_detail ("DelkaCollector: Before Clean by stop queue len was %d!", (gint) data_queue->length ());
      data_queue->flush (bus);
      delka_debug_detail ("DelkaCollector: After Clean by stop queue len was %d!", (gint) data_queue->length ());
      queue_dropped.store (1);
    }
  if (!records_dropped.load ())
    {
      delka_debug_detail ("DelkaCollector: remove buffers by stop");
      for (auto &r : records)
        r = Assembly ();
      records_dropped.store (1);
    }
  g_mutex_unlock (&params_lock);
}

void
DelkaCollectorImpl::check_records ()
{
  gint64 now = g_get_monotonic_time ();
  gint64 limit = (gint64) (collect_time * G_TIME_SPAN_SECOND);

  for (auto &r : records)
    {
      if (!r.present)
        continue;
      if (find_channel (r.channel) < 0)
        {
          delka_debug_trace ("DelkaCollector: remove buffer for channel %d", r.channel);
          r = Assembly ();
          continue;
        }
      if (r.received > 0 && now - r.timer_start >= limit)
        {
          delka_debug_trace ("DelkaCollector: OUT STRING BY TIMEOUT time %" G_GINT64_FORMAT ", and num-sd= %d",
                             r.time, r.signal);
          emit_string (r);
          r.clear ();
          r.set_idle ();
        }
    }
}

static gpointer
gli_thread (gpointer data)
{
  auto *c = static_cast<DelkaCollectorImpl *> (data);
  name_thread ("dctl-gli-emmit");
  serve_queue (c->bus, c->gli, *c->data_queue, 100 * G_TIME_SPAN_MILLISECOND,
               [c] {
                 c->drop_by_stop ();
                 c->check_records ();
               },
               [c] (const Datagram &d) {
                 Packet p;
                 if (c->parse_data (d.data, d.length, p))
                   c->assemble (p);
               });
  return nullptr;
}

void
DelkaCollectorImpl::stop_gli ()
{
  if (!stop_worker (bus, gli, *data_queue))
    return;

  gfloat percent = 0;
  g_mutex_lock (&stats_lock);
  for (const auto &s : stats)
    percent += s.lost_percent;
  g_mutex_unlock (&stats_lock);

  delka_debug_trace ("DelkaCollector: Stop collect-----------------------");
  delka_debug_trace ("DelkaCollector: Recv gli packets %" G_GUINT64_FORMAT, data_queue->received);
  delka_debug_trace ("DelkaCollector: Recv gli packets pushed to queue %" G_GUINT64_FORMAT, data_queue->queued);
  delka_debug_trace ("DelkaCollector: Recv gli packets poped from queue %" G_GUINT64_FORMAT, data_queue->taken);
  delka_debug_trace ("DelkaCollector: Recv gli string emitted %" G_GUINT64_FORMAT, strings_emitted);
  delka_debug_trace ("DelkaCollector: -----------------------");
  delka_debug_trace ("DelkaCollector: Packets wrong time %" G_GUINT64_FORMAT, wrong_time);
  delka_debug_trace ("DelkaCollector: Packets wrong pack %" G_GUINT64_FORMAT, wrong_pack);
  delka_debug_trace ("DelkaCollector: Packets wrong type %" G_GUINT64_FORMAT, wrong_type);
  delka_debug_trace ("DelkaCollector: Packets wrong channel %" G_GUINT64_FORMAT, wrong_channel);
  delka_debug_trace ("DelkaCollector: Lost packets in percent %0.3f", (gdouble) percent);

  data_queue->received = data_queue->queued = data_queue->taken = 0;
  strings_emitted = wrong_time = wrong_pack = wrong_type = wrong_channel = 0;
}

/* ---- state frames --------------------------------------------------------- */

void
DelkaCollectorImpl::emit_state (const guint8 *d, gsize length)
{
  if (length < 4 || d[2] != DELKA_SONAR_BUS_PACKET_STATE)
    {
      g_warning ("DelkaCollector: Packet isn't STATE type in received queue!");
      return;
    }

  guint8 v = d[3];
  gsize needed = v == 0x21 ? kStateLong : kStateShort;
  if (length < needed)
    {
      delka_debug_trace ("DelkaCollector: short state packet of %d bytes dropped", (gint) length);
      return;
    }

  DelkaStateFrame frame = {};
  if (v == 0x10)
    frame.time = hms_time_at (d + 16);
  else if (v == 0x20 || v == 0x21)
    frame.time = (gint64) delka_le_read_u32 (d + 16) * 1000;
  else
    {
      g_warning ("DelkaCollector: Unknown version state_frame %d", v);
      frame.time = 0;
    }

  guint32 status = delka_le_read_u32 (d + 8);
  frame.word4 = delka_le_read_u16 (d + 4);
  frame.word6 = delka_le_read_u16 (d + 6);
  frame.status_bit31 = status >> 31;
  for (guint i = 0; i < 4; i++)
    frame.status[i] = (status >> (4 * i)) & 0xF;
  frame.voltage = (gfloat) delka_le_read_u16 (d + 22) / 1000.0f;
  frame.power_state = delka_le_read_u16 (d + 40);
  frame.humidity = frame.temperature = frame.pressure = -1.0f;
  if (v == 0x21)
    {
      frame.humidity = delka_le_read_f32 (d + 26);
      frame.temperature = delka_le_read_f32 (d + 30);
      frame.pressure = delka_le_read_f32 (d + 44);
    }

  if (!state.stop.load ())
    g_signal_emit (self, collector_signals[SIGNAL_STATE_READY], 0, &frame);
}

static gpointer
state_thread (gpointer data)
{
  auto *c = static_cast<DelkaCollectorImpl *> (data);
  name_thread ("dctl-st-emmit");
  serve_queue (c->bus, c->state, *c->state_queue, 900 * G_TIME_SPAN_MILLISECOND, [] {},
               [c] (const Datagram &d) { c->emit_state (d.data, d.length); });
  return nullptr;
}

void
DelkaCollectorImpl::stop_state ()
{
  if (!stop_worker (bus, state, *state_queue))
    return;

  delka_debug_trace ("DelkaCollector: Stop emit state-----------------------");
  delka_debug_trace ("DelkaCollector: Recv state packets %" G_GUINT64_FORMAT, state_queue->received);
  delka_debug_trace ("DelkaCollector: Recv state packets pushed to queue %" G_GUINT64_FORMAT, state_queue->queued);
  delka_debug_trace ("DelkaCollector: Recv state packets poped %" G_GUINT64_FORMAT, state_queue->taken);
  state_queue->received = state_queue->queued = state_queue->taken = 0;
}

/* ---- parameter frames ----------------------------------------------------- */

/* Splits a parameter datagram into the frame area; returns the frame count.
 * Only frames that lie wholly inside the received bytes are taken. */
guint
DelkaCollectorImpl::parse_frames (const guint8 *d, gsize length)
{
  if (length < 4 || d[2] != DELKA_SONAR_BUS_PACKET_PARAM)
    {
      g_warning ("DelkaCollector: Packet isn't PRM type in received queue!");
      return 0;
    }
  if (length < kPrmHead)
    return 0;

  guint8 v = d[3];
  guint count;
  if (v == 0x10 || v == 0x20)
    {
      guint stated = delka_le_read_u16 (d);
      count = stated == 0 ? d[4] : stated >= kPrmHead ? (stated - kPrmHead) / 128 : 0;
    }
  else if (v == 0x21 || v == 0x22)
    count = d[4];
  else
    return 0;

  gsize offset = kPrmHead;
  guint n = 0;
  while (n < count && n < kMaxFrames && offset + kFrameHead <= length)
    {
      const guint8 *h = d + offset;
      gsize size = v == 0x21 ? kFrameHead + h[0] : v == 0x22 ? 48 : 128;
      if (offset + size > length)
        break;

      DelkaPrmFrame &f = frames[n++];
      f.length = h[0];
      f.kind = h[1];
      f.time = v == 0x10 ? hms_time_at (h + 2) : (gint64) delka_le_read_u32 (h + 4) * 1000;
      f.data = (gpointer) (h + kFrameHead);
      offset += size;
    }
  return n;
}

static gpointer
prm_thread (gpointer data)
{
  auto *c = static_cast<DelkaCollectorImpl *> (data);
  name_thread ("delka-prm-emmiter");
  serve_queue (c->bus, c->prm, *c->prm_queue, 50 * G_TIME_SPAN_MILLISECOND, [] {},
               [c] (const Datagram &d) {
                 guint n = c->parse_frames (d.data, d.length);
                 if (n == 0)
                   g_warning ("DelkaCollector: FramePRM skipped, cause can't be parsed!");
                 for (guint i = 0; i < n && !c->prm.stop.load (); i++)
                   g_signal_emit (c->self, collector_signals[SIGNAL_PRM_READY], 0, &c->frames[i]);
               });
  return nullptr;
}

/* The receivers run on the bus's read thread and only queue the buffer. */
template <DatagramQueue *DelkaCollectorImpl::*queue>
static void
receiver (DelkaSonarBus *bus, guint8 *datagram, gsize length, gpointer user_data)
{
  (void) bus;
  (static_cast<DelkaCollectorImpl *> (user_data)->*queue)->receive (datagram, length);
}

static void
start_worker (Worker &w, const gchar *name, GThreadFunc func, DelkaCollectorImpl *c)
{
  w.stop.store (0);
  g_autoptr (GError) error = nullptr;
  w.thread = g_thread_try_new (name, func, c, &error);
  if (w.thread == nullptr)
    g_warning ("DelkaCollector: %s", error->message);
}

void
DelkaCollectorImpl::stop_prm ()
{
  if (!stop_worker (bus, prm, *prm_queue))
    return;

  g_debug ("DelkaCollector: Stop emit prm-----------------------");
  g_debug ("DelkaCollector: Recv prm packets %" G_GUINT64_FORMAT, prm_queue->received);
  g_debug ("DelkaCollector: Prm packets pushed to queue %" G_GUINT64_FORMAT, prm_queue->queued);
  g_debug ("DelkaCollector: Prm packets poped from queue %" G_GUINT64_FORMAT, prm_queue->taken);
  prm_queue->received = prm_queue->queued = prm_queue->taken = 0;
}

/* ---- object ----------------------------------------------------------------- */

static void
delka_collector_init (DelkaCollector *collector)
{
  auto *priv = (DelkaCollectorPrivate *) delka_collector_get_instance_private (collector);
  priv->impl = new DelkaCollectorImpl ();
  priv->impl->self = collector;
}

static void
delka_collector_constructed (GObject *object)
{
  DelkaCollectorImpl *c = impl_of (DELKA_COLLECTOR (object));

  G_OBJECT_CLASS (delka_collector_parent_class)->constructed (object);

  c->prm_queue = new DatagramQueue (c->buffer_count);
  c->frames = static_cast<DelkaPrmFrame *> (g_malloc0 (kFrameArea));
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
  auto *priv = (DelkaCollectorPrivate *) delka_collector_get_instance_private (DELKA_COLLECTOR (object));
  DelkaCollectorImpl *c = priv->impl;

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
          w->stop.store (1);
          if (w->thread != nullptr)
            g_thread_unref (w->thread);
        }
      for (auto *q : { c->data_queue, c->state_queue, c->prm_queue })
        if (q != nullptr)
          q->wake ();
      priv->impl = nullptr;
      G_OBJECT_CLASS (delka_collector_parent_class)->finalize (object);
      return;
    }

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
  g_clear_object (&c->bus);
  delete c;
  priv->impl = nullptr;

  G_OBJECT_CLASS (delka_collector_parent_class)->finalize (object);
}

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

  guint n = 0;
  while (channels != nullptr && n < kMaxChannels && channels[n] != -1)
    n++;
  g_return_val_if_fail (n == 0 || points != nullptr, FALSE);

  g_mutex_lock (&c->params_lock);
  for (guint i = 0; i < kChannelSlots; i++)
    {
      if (i < n)
        {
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
      c->queue_dropped.store (0);
      c->records_dropped.store (0);
    }
  g_mutex_unlock (&c->params_lock);
  if (n > 0)
    return TRUE;

  delka_debug_detail ("DelkaCollector: sonar stopped!");
  delka_debug_detail ("DelkaCollector: collector reset begin %" G_GINT64_FORMAT, g_get_monotonic_time ());
  c->data_queue->wake ();
  /* Bounded: a "gli-ready" handler that waits for the caller (a lock the
   * caller holds) would otherwise hold the stop forever. */
  const gint64 deadline = g_get_monotonic_time () + 2 * G_USEC_PER_SEC;
  while (c->gli.thread != nullptr && c->gli.thread != g_thread_self () && !c->gli.stop.load ()
         && !(c->queue_dropped.load () && c->records_dropped.load ()))
    {
      if (g_get_monotonic_time () >= deadline)
        {
          g_warning ("DelkaCollector: collector reset not seen within 2 s, going on");
          break;
        }
      g_usleep (10 * G_TIME_SPAN_MILLISECOND);
    }
  delka_debug_detail ("DelkaCollector: collector reset end %" G_GINT64_FORMAT, g_get_monotonic_time ());
  return TRUE;
}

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
  g_mutex_lock (&c->stats_lock);
  put_statistic (c->stats[channel], lost, lost_percent, complete, incomplete);
  g_mutex_unlock (&c->stats_lock);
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
  g_mutex_lock (&c->stats_lock);
  for (const auto &s : c->stats)
    {
      sum.lost_total += s.lost_total;
      sum.lost_percent += s.lost_percent;
      sum.complete += s.complete;
      sum.incomplete += s.incomplete;
    }
  g_mutex_unlock (&c->stats_lock);

  put_statistic (sum, lost, lost_percent, complete, incomplete);
  return TRUE;
}

void
delka_collector_start_prm_emit (DelkaCollector *collector)
{
  g_return_if_fail (DELKA_IS_COLLECTOR (collector));
  DelkaCollectorImpl *c = impl_of (collector);
  if (c->prm.thread == nullptr)
    start_worker (c->prm, "delka-prm-emmiter", prm_thread, c);
}

void
delka_collector_stop_prm_emit (DelkaCollector *collector)
{
  g_return_if_fail (DELKA_IS_COLLECTOR (collector));
  impl_of (collector)->stop_prm ();
}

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
