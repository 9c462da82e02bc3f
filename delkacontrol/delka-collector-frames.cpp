/* The collector: state frames and parameter frames. */
#include "delka-collector-private.h"
#include "delka-debug.h"

/* ---- state frames --------------------------------------------------------- */

void
DelkaCollectorImpl::emit_state (const guint8 *d, gsize length)
{
  // The length is tested first, so the type at byte 2 and the version at byte 3 are read only when
  // they were received.
  if (length < 4 || d[2] != DELKA_SONAR_BUS_PACKET_STATE)
    {
      g_warning ("DelkaCollector: Packet isn't STATE type in received queue!");
      return;
    }

  // Version 0x21 is read up to the pressure, bytes 44 to 47, and so needs 48 bytes; the others end
  // with the power state at bytes 40 and 41 and need 42.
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
      // An unknown version is still emitted, with time 0 and the other fields read from the shared
      // offsets.
      g_warning ("DelkaCollector: Unknown version state_frame %d", v);
      frame.time = 0;
    }

  guint32 status = delka_le_read_u32 (d + 8);
  frame.word4 = delka_le_read_u16 (d + 4);
  frame.word6 = delka_le_read_u16 (d + 6);
  frame.status_bit31 = status >> 31;
  // One status per group of four bits, lowest first: 0x80004321 gives 1, 2, 3, 4, and
  // `status_bit31` is 1.
  for (guint i = 0; i < 4; i++)
    frame.status[i] = (status >> (4 * i)) & 0xF;
  frame.voltage = (gfloat) delka_le_read_u16 (d + 22) / 1000.0f;
  frame.power_state = delka_le_read_u16 (d + 40);
  // These stay at -1 for versions other than 0x21, which do not have them read.
  frame.humidity = frame.temperature = frame.pressure = -1.0f;
  if (v == 0x21)
    {
      frame.humidity = delka_le_read_f32 (d + 26);
      frame.temperature = delka_le_read_f32 (d + 30);
      frame.pressure = delka_le_read_f32 (d + 44);
    }

  // Handlers run on this thread before the call returns. The frame lives on the stack, so a
  // handler that needs it later must copy it.
  if (!state.stop.load ())
    g_signal_emit (self, collector_signals[SIGNAL_STATE_READY], 0, &frame);
}

gpointer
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
  // When no thread was running, the queue has still been flushed, but the counts are neither
  // printed nor reset.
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
      // A stated length of 262 gives (262 - 6) / 128 = 2 frames, and 0 falls back to the count
      // byte. A length below the head gives 0, since the unsigned subtraction would wrap.
      guint stated = delka_le_read_u16 (d);
      count = stated == 0 ? d[4] : stated >= kPrmHead ? (stated - kPrmHead) / 128 : 0;
    }
  else if (v == 0x21 || v == 0x22)
    count = d[4];
  else
    return 0;

  gsize offset = kPrmHead;
  guint n = 0;
  // The count comes from the datagram and is only an upper bound; the frame area and the received
  // bytes limit it too. The frame head must fit before its length byte is read.
  while (n < count && n < kMaxFrames && offset + kFrameHead <= length)
    {
      const guint8 *h = d + offset;
      // Only version 0x21 has frames of varying size: a length byte of 24 makes 32 bytes. The size
      // is at least 8, so the loop always advances.
      gsize size = v == 0x21 ? kFrameHead + h[0] : v == 0x22 ? 48 : 128;
      if (offset + size > length)
        break;

      DelkaPrmFrame &f = frames[n++];
      f.length = h[0];
      f.kind = h[1];
      f.time = v == 0x10 ? hms_time_at (h + 2) : (gint64) delka_le_read_u32 (h + 4) * 1000;
      // Points into the datagram without a copy, so the frames are valid only until serve_queue
      // gives the buffer back to the bus.
      f.data = (gpointer) (h + kFrameHead);
      offset += size;
    }
  return n;
}

gpointer
prm_thread (gpointer data)
{
  auto *c = static_cast<DelkaCollectorImpl *> (data);
  name_thread ("delka-prm-emmiter");
  serve_queue (c->bus, c->prm, *c->prm_queue, 50 * G_TIME_SPAN_MILLISECOND, [] {},
               [c] (const Datagram &d) {
                 guint n = c->parse_frames (d.data, d.length);
                 if (n == 0)
                   g_warning ("DelkaCollector: FramePRM skipped, cause can't be parsed!");
                 // The flag is tested before each frame, so a stop in the middle of a datagram
                 // leaves out the rest of its frames.
                 for (guint i = 0; i < n && !c->prm.stop.load (); i++)
                   g_signal_emit (c->self, collector_signals[SIGNAL_PRM_READY], 0, &c->frames[i]);
               });
  return nullptr;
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
