/* The emulator: the acoustic and state senders. */
#include "delka-sonar-bus-dummy-private.h"

#include "delka-debug.h"
#include "delka-records-private.h"
#include "delka-lock-private.h"

#include <cstring>
#include <vector>

namespace {

/* A sonar time in microseconds as the clock fields: u16 milliseconds,
 * uint8 seconds, uint8 minutes, u16 hours. */
void
put_clock (guint8 *p, gint64 usec)
{
  // 3725006000 us is 3725006 ms, written as 6 ms, 5 s, 2 min and 1 h.
  gint64 ms = usec / 1000;
  put_u16 (p, (guint16) (ms % 1000));
  p[2] = (guint8) ((ms / 1000) % 60);
  p[3] = (guint8) ((ms / 60000) % 60);
  put_u16 (p + 4, (guint16) (ms / 3600000));
}

/* What the acoustic sender sends for one board: a copy of the item's
 * settings taken when the sender starts, and the string being sent. */
struct SendItem
{
  // The board number, sent in three bits of the packet head.
  guint                board;
  guint16              code;
  std::vector<guint32> string;
  // Packets per string; `piece` is the next one to send and counts from 0.
  guint                pieces;
  guint                piece;
  // Number of the string, kept in four bits, so 15 is followed by 0.
  guint                counter;
  // Sonar time at which the string began; each piece of the string carries this same time.
  gint64               start;
};

// Made by the exchange thread and handed over to the acoustic sender, which deletes it when it
// ends.
struct SendJob
{
  DelkaSonarBusDummy   *dummy;
  std::vector<SendItem> items;
  gulong                pause_us;
};

// Holds values and no passport pointer, so the passport is not needed while the state sender runs.
struct StateJob
{
  DelkaSonarBusDummy *dummy;
  guint16             model;
  guint16             version;
  guint16             millivolts;
};

} // namespace

/* ---- acoustic and state senders ---- */

static gpointer
delka_sonar_bus_dummy_send_thread (gpointer data)
{
  // Each round sends at most one piece of each board and then pauses once, so the strings of
  // several boards go out interleaved.
  SendJob *job = (SendJob *) data;
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (job->dummy);
  std::array<guint8, GLI_PACKET> packet;

  while (priv->send_run.load ())
    {
      for (SendItem &item : job->items)
        {
          // Also the place where an item with no pieces ends up each round: it counts strings but
          // sends nothing.
          if (item.piece >= item.pieces)
            {
              item.piece = 0;
              item.counter = (item.counter + 1) & 0xF;
              item.start = delka_sonar_bus_dummy_sonar_time (priv);
              continue;
            }

          guint first = item.piece * GLI_PIECE_SAMPLES;
          // Full pieces have 363 samples and the last one the rest: of 1000 samples, piece 2
          // starts at 726 and has 274.
          guint count = MIN (GLI_PIECE_SAMPLES, (guint) item.string.size () - first);

          // The packet goes out at its full 1470 bytes (18 + 4 * 363), so a short last piece must
          // not carry samples of the packet before it.
          packet.fill (0);
          packet[3] = 0x10;
          put_u16 (&packet[4], item.code);
          put_clock (&packet[6], item.start);
          put_u16 (&packet[12], (guint16) item.piece);
          // Bits 0 to 8 are the sample count, with bit 11 set: 363 samples give 0x96B.
          put_u16 (&packet[14], (guint16) ((count & 0x1FF) | 0x800));
          // The board sits in bits 9 to 11 and the string number in 12 to 15: board 1, string 3
          // gives 0x3200.
          put_u16 (&packet[16], (guint16) (((item.board & 0x7) << 9) | (item.counter << 12)));
          for (guint k = 0; k < count; k++)
            put_u32 (&packet[GLI_HEAD + 4 * k], item.string[first + k]);

          if (!delka_sonar_bus_dummy_send (priv, packet.data (), packet.size ()))
            g_warning ("DelkaSonarBusDummy: Error while send gli packet %d for string %d board %d",
                       item.piece, item.counter, item.board);
          // Advances after a failed send too; a lost piece is not repeated.
          item.piece++;
        }
      g_usleep (job->pause_us);
    }

  delete job;
  return NULL;
}

static gpointer
delka_sonar_bus_dummy_state_thread (gpointer data)
{
  StateJob *job = (StateJob *) data;
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (job->dummy);
  std::array<guint8, STATE_PACKET> packet;

  while (priv->st_run.load ())
    {
      // Turns the low four control bits into one hex digit per beam, for the patterns 1, 3, 7 and
      // 15 alone; the others give 0. Control 0x80000013 has index 3 and is reported as 0x80000011.
      static const guint32 beams[16] = {
        0, 0x1, 0, 0x11, 0, 0, 0, 0x111, 0, 0, 0, 0, 0, 0, 0, 0x1111,
      };
      // Loaded once, so that both parts of the reported word come from the same control value.
      guint32 control = priv->control.load ();

      packet.fill (0);
      packet[2] = 0x03;
      packet[3] = 0x10;
      put_u16 (&packet[4], job->model);
      put_u16 (&packet[6], job->version);
      put_u32 (&packet[8], (control & 0x80000000u) | beams[control & 0xF]);
      put_clock (&packet[16], delka_sonar_bus_dummy_sonar_time (priv));
      put_u16 (&packet[22], job->millivolts);
      put_u16 (&packet[40], POWER_GOOD);

      if (!delka_sonar_bus_dummy_send (priv, packet.data (), packet.size ()))
        g_warning ("DelkaSonarBusDummy: Error while send state packet!");

      // The pause of one second is cut into tenths, so that a stop waits for about 0.1 s and not
      // for the whole pause.
      for (gint step = 0; step < 10 && priv->st_run.load (); step++)
        g_usleep (100 * 1000);
    }

  delete job;
  return NULL;
}

// The flag must fall before the join, or the thread would never end. The caller must not hold
// io_lock, which the thread may need for its last send. A thread that was not started is accepted,
// so a second call does no harm.
static void
delka_sonar_bus_dummy_stop_thread (GThread **thread,
                                   std::atomic<gint> *run)
{
  run->store (0);
  if (*thread != NULL)
    g_thread_join (*thread);
  *thread = NULL;
}

void
delka_sonar_bus_dummy_stop_senders (DelkaSonarBusDummyPrivate *priv)
{
  delka_sonar_bus_dummy_stop_thread (&priv->send_thread, &priv->send_run);
  delka_sonar_bus_dummy_stop_thread (&priv->st_thread, &priv->st_run);
}

/* The acoustic sender works on a copy of the active items, so that the
 * exchange thread may change the items while it runs. */
static void
delka_sonar_bus_dummy_start_sender (DelkaSonarBusDummy        *dummy,
                                    DelkaSonarBusDummyPrivate *priv)
{
  // The caller must have joined the previous sender, as its handle is overwritten below.
  SendJob *job = new SendJob ();
  guint most_pieces = 0;
  guint32 most_ms = 0;

  job->dummy = dummy;
  for (guint i = 0; i < priv->n_items; i++)
    {
      BoardItem &b = priv->items[i];
      if (b.rate == 0.0 || b.string_ms == 0 || b.code == 0 || !b.enable)
        continue;

      // 100 ms at a rate of 50000 give 5000 samples: 13 full pieces and 281 samples over, so 14
      // pieces. A rest of 16 samples or fewer is not sent: 379 samples make one piece, 380 make
      // two.
      b.samples = (guint32) ((gdouble) b.string_ms * b.rate / 1000.0);
      guint pieces = b.samples / GLI_PIECE_SAMPLES + (b.samples % GLI_PIECE_SAMPLES > GLI_MIN_REMAINDER ? 1 : 0);

      SendItem item;
      item.board = b.board;
      item.code = b.code;
      item.string.resize (b.samples);
      for (guint32 k = 0; k < b.samples; k++)
        {
          // The samples are a ramp that shows its own position, with the board in bit 15 of both
          // halves: sample 5 of board 1 is 0x80068005.
          guint16 low = (guint16) ((b.board << 15) | k);
          guint16 high = (guint16) ((b.board << 15) | (k + 1));
          item.string[k] = low | ((guint32) high << 16);
        }
      item.pieces = pieces;
      item.piece = 0;
      item.counter = 0;
      item.start = delka_sonar_bus_dummy_sonar_time (priv);
      job->items.push_back (std::move (item));

      // The board with the most pieces sets the common pause: 14 pieces in 100 ms give 7 ms. The
      // first item is always taken, so that most_ms is set even when it has no piece.
      if (job->items.size () == 1 || pieces > most_pieces)
        {
          most_pieces = pieces;
          most_ms = b.string_ms;
        }
    }
  /* Items whose strings are too short for one piece send nothing: the
   * pause is then the string length itself, and without any active item
   * the sender only watches its flag. */
  if (most_pieces > 0)
    job->pause_us = (gulong) (most_ms / most_pieces) * 1000;
  else
    job->pause_us = job->items.empty () ? IDLE_PAUSE_US : (gulong) most_ms * 1000;

  // Set before the thread exists, which would otherwise see 0 and end at once.
  priv->send_run.store (1);
  priv->send_thread = g_thread_new ("dctl-dummy-send", delka_sonar_bus_dummy_send_thread, job);
}

static void
delka_sonar_bus_dummy_start_state (DelkaSonarBusDummy        *dummy,
                                   DelkaSonarBusDummyPrivate *priv)
{
  StateJob *job = new StateJob ();
  job->dummy = dummy;
  job->model = priv->ep != NULL ? priv->ep[12] : 0;
  job->version = priv->ep != NULL ? delka_records_u16 (priv->ep + 15) : 0;
  /* A supply voltage inside the passport's amplitude range (its middle),
   * with a good power state: the host sees no power fault. */
  gdouble low = priv->ep != NULL ? delka_records_f64 (priv->ep + EP_AMPLITUDE_LOW) : 0.0;
  gdouble high = priv->ep != NULL ? delka_records_f64 (priv->ep + EP_AMPLITUDE_HIGH) : 0.0;
  // Written as a negation so that a value that is not a number fails the test too and gets the
  // default.
  if (!(low > 0 && low < 60))
    low = DEFAULT_AMPLITUDE_LOW;
  if (!(high >= low && high < 60))
    high = MAX (low, DEFAULT_AMPLITUDE_HIGH);
  // The defaults 23 and 45 give 34000. Both limits are below 60 V, so the result fits 16 bits.
  job->millivolts = (guint16) ((low + high) / 2 * 1000.0 + 0.5);

  priv->st_run.store (1);
  priv->st_thread = g_thread_new ("dctl-dummy-st", delka_sonar_bus_dummy_state_thread, job);
}

// The conditions may be met by different boards; which board really sends is decided item by item
// when the sender starts. The control word must match exactly, so a cleared top bit is enough to
// hold the sender back.
static gboolean
delka_sonar_bus_dummy_ready (DelkaSonarBusDummyPrivate *priv)
{
  gboolean code = FALSE, enable = FALSE, length = FALSE, accumulation = FALSE;
  for (guint i = 0; i < priv->n_items; i++)
    {
      code |= priv->items[i].code != 0;
      enable |= priv->items[i].enable;
      length |= priv->items[i].string_ms != 0;
      accumulation |= priv->items[i].accumulation;
    }
  guint32 control = priv->control.load ();
  return code && enable && length && accumulation && priv->common_enable && priv->master != 0
         && (control == 0x80000011u || control == 0x80000013u);
}

void
delka_sonar_bus_dummy_update_senders (DelkaSonarBusDummy        *dummy,
                                      DelkaSonarBusDummyPrivate *priv)
{
  // With this flag set commands are still answered, but no sender is started.
  if (priv->woemit)
    return;

  // A running sender works on old copies, so a change stops it even if the new state is not ready
  // to send.
  if (priv->changed && priv->send_thread != NULL)
    delka_sonar_bus_dummy_stop_thread (&priv->send_thread, &priv->send_run);
  // The flag stays set while the sonar is not ready, so the command that completes the settings
  // starts the sender, whichever it is.
  if (priv->changed && delka_sonar_bus_dummy_ready (priv))
    {
      delka_sonar_bus_dummy_start_sender (dummy, priv);
      priv->changed = FALSE;
      for (guint i = 0; i < priv->n_items; i++)
        priv->items[i].changed = FALSE;
    }

  // The state sender depends on the master word alone and keeps running through changes of the
  // boards.
  if (priv->st_thread == NULL && priv->master != 0)
    delka_sonar_bus_dummy_start_state (dummy, priv);
  else if (priv->st_thread != NULL && priv->master == 0)
    delka_sonar_bus_dummy_stop_thread (&priv->st_thread, &priv->st_run);
}
