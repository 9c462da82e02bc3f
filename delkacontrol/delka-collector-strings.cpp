/* The collector: acoustic strings, assembled per channel from the data
 * datagrams, emitted when complete or timed out, and dropped at a stop. */
#include "delka-collector-private.h"
#include "delka-debug.h"
#include "delka-lock-private.h"

#include <cstring>

bool
DelkaCollectorImpl::parse_data (const guint8 *d, gsize length, Packet &p)
{
  // All refusals are counted here, so a datagram for an unlisted channel raises both
  // `wrong_channel` and `wrong_pack`.
  if (parse_data_fields (d, length, p))
    return true;

  wrong_pack++;
  // The level is tested first to spare the queue lock that length takes.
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
  // The first datagram of a known version fixes the version, even if it is refused further down.
  // words_per_packet depends on it, so mixed versions would break the packet indices.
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
  // The channel is bits 9 to 11: 0x0A00 gives 5. The mask keeps it within 0 to 7, which assemble
  // relies on when it indexes `records`.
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
  // Zero when a version 0x30 buffer has no room beyond its head; the divisions below need a
  // nonzero value.
  if (per_packet == 0)
    return false;
  // One extra word holds the marker. The packet count is rounded up: 1000 points at 363 words per
  // packet give 4004 bytes and 3 packets.
  p.string_size = 4 * (gsize) channel_points + 4;
  p.expected = (guint32) (((guint64) channel_points + per_packet - 1) / per_packet);
  p.signal = delka_le_read_u16 (d + 4);
  p.noise = (flags & 0x8000) != 0;

  if (v30)
    {
      gsize stated = delka_le_read_u16 (d);
      // A length below the head would wrap the subtraction below, and one above the received bytes
      // would let the copy read past them. Received bytes beyond the stated length are ignored.
      if (stated < kHeadLong || stated > length)
        return false;
      p.time = (gint64) delka_le_read_u32 (d + 6) * 1000;
      p.word_offset = delka_le_read_u32 (d + 12);
      p.samples = d + kHeadLong;
      p.sample_bytes = stated - kHeadLong;
      p.words = (guint32) (p.sample_bytes / 4);
      // Version 0x30 carries a word offset and no packet number. With a buffer of 5120 bytes a
      // packet holds 1272 words, so offset 2544 is packet 2.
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
      // Nine bits allow up to 511 words, more than the 363 of a packet, so the count is still
      // checked at the end.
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

  // Channel 7 can pass the parse but has no statistics entry. The lock is released before the
  // signal is emitted, so a handler may call the statistics getters without a deadlock.
  if (r.channel < kMaxChannels)
    {
      DelkaLock held (&stats_lock);
      ChannelStatistic &s = stats[r.channel];
      s.lost_last = r.expected - r.received;
      s.lost_total += s.lost_last;
      s.expected_total += r.expected;
      // Taken over all strings so far: 3 packets lost of 12 expected give 25. The total is not
      // zero here, as strings are emitted only with at least one packet received.
      s.lost_percent = (gfloat) s.lost_total / ((gfloat) s.expected_total / 100.0f);
      if (complete)
        s.complete++;
      else
        s.incomplete++;
    }

  guint32 marker = r.data_type == 8 ? 0x007FFFFF : r.data_type == 11 ? 0x1FFF1FFF : 0;
  // Fills the first word, which assemble leaves free by placing samples one word further on.
  delka_le_write_u32 (r.buffer.data (), marker);

  DelkaGliString string = {};
  string.size = (guint32) r.buffer.size ();
  string.channel = r.channel;
  string.time = r.time;
  string.complete = complete ? 1 : 0;
  string.noise = r.noise ? 1 : 0;
  string.signal_code = r.signal;
  string.data_type = r.data_type;
  // Lent to the handlers only: the callers clear this buffer right after the emission, so a
  // handler must copy what it keeps.
  string.data = r.buffer.data ();

  // With the channel unlisted or a stop requested no signal goes out, yet the string still counts
  // in the statistics and in `strings_emitted`.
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
  // With a collect time of 5 s, a jump from 3599.9 s back to 0.1 s is accepted at once, while a
  // jump back of 2 s is accepted only after the record has been idle for 5 s.
  return g_get_monotonic_time () - r.idle_since >= limit || r.time - p.time > limit;
}

void
DelkaCollectorImpl::assemble (const Packet &p)
{
  Assembly &r = records[p.channel];

  // The first packet gives the record its own time, so it passes the equal-time branch below and
  // is stored as the start of a string.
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
      // An idle record has already emitted the string of this time, so the packet came too late.
      // The index test protects `got` in case the packet was parsed with another number of points.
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
      // A changed string size reshapes the record and sets `received` to 0, so an unfinished
      // string of the old size is discarded, not emitted below.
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

  // Must come before the fields are overwritten, because the unfinished string goes out under its
  // own time and signal code. A new signal code at the same time also starts a new string.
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

  // The time-out runs from the first packet of a string; later packets do not extend it.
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
  // Packet 1 of version 0x10 starts at byte 4 * (363 + 1) = 1456. In a string of 1000 points
  // packet 2 starts at byte 2908, leaving 1096 bytes, so a full packet of 1452 bytes is cut there.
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
      // The buffer is lent to the handlers, so clearing follows the emission. The time survives
      // the clearing and, with the idle flag, makes later packets of this string be ignored.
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
  // This runs on every idle pass, so the usual case is settled without the lock.
  if (!list_empty () || (queue_dropped.load () && records_dropped.load ()))
    return;

  DelkaLock held (&params_lock);
  if (!list_empty ())
    return;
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
      // Fresh records also forget the time of the last string, so a restart with an earlier sonar
      // clock is not refused as wrong time.
      for (auto &r : records)
        r = Assembly ();
      records_dropped.store (1);
    }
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
      // A channel taken off the list loses its unfinished string without an emission.
      if (find_channel (r.channel) < 0)
        {
          delka_debug_trace ("DelkaCollector: remove buffer for channel %d", r.channel);
          r = Assembly ();
          continue;
        }
      // The string goes out marked incomplete, with zeros where packets are missing, as the buffer
      // was zeroed beforehand.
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

gpointer
gli_thread (gpointer data)
{
  auto *c = static_cast<DelkaCollectorImpl *> (data);
  name_thread ("dctl-gli-emmit");
  // The idle step runs only when the queue has been emptied. On a quiet bus time-outs are checked
  // about every 100 ms; under steady traffic they wait until the queue runs dry.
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
  // The thread is joined once this returns true, so the counters that it alone writes can be read
  // and reset without a lock.
  if (!stop_worker (bus, gli, *data_queue))
    return;

  gfloat percent = 0;
  {
    DelkaLock held (&stats_lock);
    // The percentages are added up, not averaged: two channels at 10 each give 20.
    for (const auto &s : stats)
      percent += s.lost_percent;
  }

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
