#include "delka-sonar-bus-dummy.h"
#include "delka-sonar-bus-dummy-private.h"

#include "delka-debug.h"
#include "delka-records-private.h"
#include "nauvix-ppi-reader.h"

#include <gio/gio.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr gsize EP_SIZE = 32768;
constexpr const gchar *EP_FILE = "EP_12047.epf";
constexpr guint32 PGL_VERSION_WORD = 0x44604760;

constexpr gsize RECEIVE_SIZE = 5120;
constexpr gsize PIECE_DATA = 1460;
constexpr gsize ANSWER_HEAD = 8;

constexpr gsize GLI_PACKET = 1470;
constexpr gsize GLI_HEAD = 18;
constexpr guint GLI_PIECE_SAMPLES = 363;
constexpr guint GLI_MIN_REMAINDER = 16;
constexpr gsize STATE_PACKET = 54;
constexpr gulong IDLE_PAUSE_US = 100000;

constexpr gsize EP_GENERATION = 13;
constexpr gsize EP_AMPLITUDE_LOW = 31832;
constexpr gsize EP_AMPLITUDE_HIGH = 31840;
constexpr gdouble DEFAULT_AMPLITUDE_LOW = 23.0;    /* V */
constexpr gdouble DEFAULT_AMPLITUDE_HIGH = 45.0;   /* V */
constexpr guint16 POWER_GOOD = 1;

constexpr gsize EP_BOARD_OFFSET = 23885;
constexpr gsize EP_BOARD_SIZE = 106;
constexpr guint MAX_BOARDS = 4;

/* Register addresses of the emulated PGL. */
constexpr std::array<guint8, 18> REGISTER_ADDRESSES = {
  0x00, 0x10, 0x1F, 0x20, 0x21, 0x23, 0x2A, 0x30, 0x31,
  0x32, 0x33, 0x3B, 0x60, 0x61, 0x62, 0x70, 0x71, 0x72,
};

/* Offsets in the signal record's parameter block. */
constexpr gsize PPI_DURATION = 116;
constexpr gsize PPI_RATE = 140;

void
put_u16 (guint8 *p, guint16 v)
{
  p[0] = (guint8) v;
  p[1] = (guint8) (v >> 8);
}

void
put_u32 (guint8 *p, guint32 v)
{
  put_u16 (p, (guint16) v);
  put_u16 (p + 2, (guint16) (v >> 16));
}

guint32
head_word (const guint8 *p)
{
  return ((guint32) p[0] << 24) | ((guint32) p[1] << 16) | ((guint32) p[2] << 8) | p[3];
}

/* A sonar time in microseconds as the clock fields: u16 milliseconds,
 * uint8 seconds, uint8 minutes, u16 hours. */
void
put_clock (guint8 *p, gint64 usec)
{
  gint64 ms = usec / 1000;
  put_u16 (p, (guint16) (ms % 1000));
  p[2] = (guint8) ((ms / 1000) % 60);
  p[3] = (guint8) ((ms / 60000) % 60);
  put_u16 (p + 4, (guint16) (ms / 3600000));
}

/* The sonar time of a clock register word: hours in bits 22 and up,
 * minutes in 16 to 21, seconds in 10 to 15, milliseconds in 0 to 9. */
gint64
clock_word_us (guint32 word)
{
  gint64 ms = (gint64) (word >> 22) * 3600000 + (gint64) ((word >> 16) & 0x3F) * 60000
              + (gint64) ((word >> 10) & 0x3F) * 1000 + (word & 0x3FF);
  return ms * 1000;
}

bool
is_write_code (guint8 code)
{
  switch (code)
    {
    case 1: case 13: case 15: case 17: case 113: case 115: case 117: case 119:
    case 129: case 139: case 141: case 143: case 145: case 209:
      return true;
    default:
      return false;
    }
}

bool
is_read_code (guint8 code)
{
  switch (code)
    {
    case 2: case 12: case 14: case 16: case 130: case 138: case 140: case 142: case 144:
      return true;
    default:
      return false;
    }
}

/* One receiver board of the emulated sonar. */
struct BoardItem
{
  guint            board;
  guint16          code;
  gdouble          duration;
  guint32          string_ms;
  guint32          samples;
  NauvixPpiReader *reader;
  gdouble          rate;
  gboolean         accumulation;
  gboolean         enable;
  gboolean         changed;
};

/* What the acoustic sender sends for one board: a copy of the item's
 * settings taken when the sender starts, and the string being sent. */
struct SendItem
{
  guint                board;
  guint16              code;
  std::vector<guint32> string;
  guint                pieces;
  guint                piece;
  guint                counter;
  gint64               start;
};

struct SendJob
{
  DelkaSonarBusDummy   *dummy;
  std::vector<SendItem> items;
  gulong                pause_us;
};

struct StateJob
{
  DelkaSonarBusDummy *dummy;
  guint16             model;
  guint16             version;
  guint16             millivolts;
};

} // namespace

enum
{
  PROP_0,
  PROP_HOST,
  PROP_PORT,
  PROP_WOEMIT,
};

typedef struct
{
  gchar          *host;
  guint           port;
  GSocket        *socket;
  GSocketAddress *client;         /* under io_lock: where answers and packets go */
  gint64          clock_origin;   /* under io_lock: host time (us) at which the sonar clock read 0 */
  GError         *error;
  GCancellable   *cancel;
  GMutex          io_lock;

  GThread        *exch_thread;
  gint            exch_run;
  GThread        *send_thread;
  gint            send_run;
  GThread        *st_thread;
  gint            st_run;

  guint8         *ep;
  guint8         *ep_write;
  guint32         version;
  gint            control;        /* atomic: the state sender reads it */
  guint32         master;
  gboolean        common_enable;
  guint32         registers[REGISTER_ADDRESSES.size ()];
  BoardItem       items[MAX_BOARDS];
  guint           n_items;
  gboolean        changed;

  gint            exit;
  gint            woemit;
  gboolean        created;
} DelkaSonarBusDummyPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (DelkaSonarBusDummy, delka_sonar_bus_dummy, G_TYPE_OBJECT)

/* Keeps the last error; the threads share it under the I/O lock. */
static void
delka_sonar_bus_dummy_keep_error (DelkaSonarBusDummyPrivate *priv,
                                  GError                    *error)
{
  if (error == NULL)
    return;
  g_mutex_lock (&priv->io_lock);
  g_clear_error (&priv->error);
  priv->error = error;
  g_mutex_unlock (&priv->io_lock);
}

/* Sends one datagram to the client; every thread sends under the I/O
 * lock, which also guards the client address. */
static gboolean
delka_sonar_bus_dummy_send (DelkaSonarBusDummyPrivate *priv,
                            const guint8              *data,
                            gsize                      length)
{
  GError *error = NULL;
  gssize sent = -1;
  g_mutex_lock (&priv->io_lock);
  if (priv->client != NULL)
    sent = g_socket_send_to (priv->socket, priv->client, (const gchar *) data, length, NULL, &error);
  g_mutex_unlock (&priv->io_lock);
  delka_sonar_bus_dummy_keep_error (priv, error);
  return sent == (gssize) length;
}

/* The sonar clock in microseconds: the value last written to the clock
 * register plus the time since that write. */
static gint64
delka_sonar_bus_dummy_sonar_time (DelkaSonarBusDummyPrivate *priv)
{
  g_mutex_lock (&priv->io_lock);
  gint64 origin = priv->clock_origin;
  g_mutex_unlock (&priv->io_lock);
  return g_get_monotonic_time () - origin;
}

static void
delka_sonar_bus_dummy_set_clock (DelkaSonarBusDummyPrivate *priv,
                                 guint32                    word)
{
  gint64 now = g_get_monotonic_time ();
  g_mutex_lock (&priv->io_lock);
  priv->clock_origin = now - clock_word_us (word);
  g_mutex_unlock (&priv->io_lock);
}

/* ---- acoustic and state senders ---- */

static gpointer
delka_sonar_bus_dummy_send_thread (gpointer data)
{
  SendJob *job = (SendJob *) data;
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (job->dummy);
  std::array<guint8, GLI_PACKET> packet;

  while (g_atomic_int_get (&priv->send_run))
    {
      for (SendItem &item : job->items)
        {
          if (item.piece >= item.pieces)
            {
              item.piece = 0;
              item.counter = (item.counter + 1) & 0xF;
              item.start = delka_sonar_bus_dummy_sonar_time (priv);
              continue;
            }

          guint first = item.piece * GLI_PIECE_SAMPLES;
          guint count = MIN (GLI_PIECE_SAMPLES, (guint) item.string.size () - first);

          packet.fill (0);
          packet[3] = 0x10;
          put_u16 (&packet[4], item.code);
          put_clock (&packet[6], item.start);
          put_u16 (&packet[12], (guint16) item.piece);
          put_u16 (&packet[14], (guint16) ((count & 0x1FF) | 0x800));
          put_u16 (&packet[16], (guint16) (((item.board & 0x7) << 9) | (item.counter << 12)));
          for (guint k = 0; k < count; k++)
            put_u32 (&packet[GLI_HEAD + 4 * k], item.string[first + k]);

          if (!delka_sonar_bus_dummy_send (priv, packet.data (), packet.size ()))
            g_warning ("DelkaSonarBusDummy: Error while send gli packet %d for string %d board %d",
                       item.piece, item.counter, item.board);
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
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (job->dummy);
  std::array<guint8, STATE_PACKET> packet;

  while (g_atomic_int_get (&priv->st_run))
    {
      static const guint32 beams[16] = {
        0, 0x1, 0, 0x11, 0, 0, 0, 0x111, 0, 0, 0, 0, 0, 0, 0, 0x1111,
      };
      guint32 control = (guint32) g_atomic_int_get (&priv->control);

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

      for (gint step = 0; step < 10 && g_atomic_int_get (&priv->st_run); step++)
        g_usleep (100 * 1000);
    }

  delete job;
  return NULL;
}

static void
delka_sonar_bus_dummy_stop_thread (GThread **thread,
                                   gint     *run)
{
  g_atomic_int_set (run, 0);
  if (*thread != NULL)
    g_thread_join (*thread);
  *thread = NULL;
}

static void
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
  SendJob *job = new SendJob ();
  guint most_pieces = 0;
  guint32 most_ms = 0;

  job->dummy = dummy;
  for (guint i = 0; i < priv->n_items; i++)
    {
      BoardItem &b = priv->items[i];
      if (b.rate == 0.0 || b.string_ms == 0 || b.code == 0 || !b.enable)
        continue;

      b.samples = (guint32) ((gdouble) b.string_ms * b.rate / 1000.0);
      guint pieces = b.samples / GLI_PIECE_SAMPLES + (b.samples % GLI_PIECE_SAMPLES > GLI_MIN_REMAINDER ? 1 : 0);

      SendItem item;
      item.board = b.board;
      item.code = b.code;
      item.string.resize (b.samples);
      for (guint32 k = 0; k < b.samples; k++)
        {
          guint16 low = (guint16) ((b.board << 15) | k);
          guint16 high = (guint16) ((b.board << 15) | (k + 1));
          item.string[k] = low | ((guint32) high << 16);
        }
      item.pieces = pieces;
      item.piece = 0;
      item.counter = 0;
      item.start = delka_sonar_bus_dummy_sonar_time (priv);
      job->items.push_back (std::move (item));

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

  g_atomic_int_set (&priv->send_run, 1);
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
  if (!(low > 0 && low < 60))
    low = DEFAULT_AMPLITUDE_LOW;
  if (!(high >= low && high < 60))
    high = MAX (low, DEFAULT_AMPLITUDE_HIGH);
  job->millivolts = (guint16) ((low + high) / 2 * 1000.0 + 0.5);

  g_atomic_int_set (&priv->st_run, 1);
  priv->st_thread = g_thread_new ("dctl-dummy-st", delka_sonar_bus_dummy_state_thread, job);
}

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
  guint32 control = (guint32) g_atomic_int_get (&priv->control);
  return code && enable && length && accumulation && priv->common_enable && priv->master != 0
         && (control == 0x80000011u || control == 0x80000013u);
}

static void
delka_sonar_bus_dummy_update_senders (DelkaSonarBusDummy        *dummy,
                                      DelkaSonarBusDummyPrivate *priv)
{
  if (priv->woemit)
    return;

  if (priv->changed && priv->send_thread != NULL)
    delka_sonar_bus_dummy_stop_thread (&priv->send_thread, &priv->send_run);
  if (priv->changed && delka_sonar_bus_dummy_ready (priv))
    {
      delka_sonar_bus_dummy_start_sender (dummy, priv);
      priv->changed = FALSE;
      for (guint i = 0; i < priv->n_items; i++)
        priv->items[i].changed = FALSE;
    }

  if (priv->st_thread == NULL && priv->master != 0)
    delka_sonar_bus_dummy_start_state (dummy, priv);
  else if (priv->st_thread != NULL && priv->master == 0)
    delka_sonar_bus_dummy_stop_thread (&priv->st_thread, &priv->st_run);
}

/* ---- emulated registers ---- */

static guint32 *
delka_sonar_bus_dummy_register (DelkaSonarBusDummyPrivate *priv,
                                guint8                     address)
{
  for (gsize i = 0; i < REGISTER_ADDRESSES.size (); i++)
    if (REGISTER_ADDRESSES[i] == address)
      return &priv->registers[i];
  return NULL;
}

static BoardItem *
delka_sonar_bus_dummy_item (DelkaSonarBusDummyPrivate *priv,
                            guint                      board)
{
  for (guint i = 0; i < priv->n_items; i++)
    if (priv->items[i].board == board)
      return &priv->items[i];
  return NULL;
}

static void
delka_sonar_bus_dummy_clear_control_bit (DelkaSonarBusDummyPrivate *priv,
                                         guint                      bit)
{
  g_atomic_int_and ((guint *) &priv->control, ~(1u << bit));
}

static void
delka_sonar_bus_dummy_set_code (DelkaSonarBusDummyPrivate *priv,
                                guint                      board,
                                guint32                    value)
{
  BoardItem *item = delka_sonar_bus_dummy_item (priv, board);
  guint16 code = (guint16) value;
  if (item == NULL)
    return;

  if (item->code == code)
    {
      delka_debug_trace ("DelkaSonarBusDummy: Same CodeZI%u", board + 1);
      return;
    }

  nauvix_ppi_reader_reset (item->reader);
  const guint8 *params = NULL;
  if (code != 0 && nauvix_ppi_reader_load_from_resource (item->reader, code))
    params = (const guint8 *) nauvix_ppi_reader_params (item->reader);

  if (params != NULL)
    {
      item->code = code;
      item->duration = delka_records_f64 (params + PPI_DURATION);
      item->rate = delka_records_f64 (params + PPI_RATE);
    }
  else
    {
      item->code = 0;
      item->duration = 0.0;
      item->rate = 0.0;
      delka_sonar_bus_dummy_clear_control_bit (priv, board);
    }
  item->changed = TRUE;
}

static void
delka_sonar_bus_dummy_side_effect (DelkaSonarBusDummyPrivate *priv,
                                   guint8                     address,
                                   guint32                    value)
{
  switch (address)
    {
    case 0x20:
      {
        gboolean enable = (value >> 31) & 1;
        if (enable == priv->common_enable)
          {
            delka_debug_trace ("DelkaSonarBusDummy: Same common enable");
            break;
          }
        priv->common_enable = enable;
        priv->changed = TRUE;
        if (!enable)
          g_atomic_int_and ((guint *) &priv->control, 0x7FFFFFFCu);
        break;
      }

    case 0x21:
    case 0x23:
      {
        /* The 4th-generation maps write one common period, to 0x21: a
         * second board whose own length in 0x23 is 0 takes it. */
        guint board = address == 0x21 ? 0 : 1;
        guint32 length = value & 0xFFFF;
        gboolean enable = (value >> 30) & 1;
        guint32 common = *delka_sonar_bus_dummy_register (priv, 0x21) & 0xFFFF;
        if (board == 1 && length == 0)
          length = common;
        BoardItem *item = delka_sonar_bus_dummy_item (priv, board);
        if (item != NULL)
          {
            if (item->string_ms != length)
              item->changed = TRUE, item->string_ms = length;
            if (item->enable != enable)
              item->changed = TRUE, item->enable = enable;
          }
        if (length == 0 || !enable)
          delka_sonar_bus_dummy_clear_control_bit (priv, board);

        BoardItem *second = delka_sonar_bus_dummy_item (priv, 1);
        if (board == 0 && second != NULL && (*delka_sonar_bus_dummy_register (priv, 0x23) & 0xFFFF) == 0
            && second->string_ms != common)
          second->changed = TRUE, second->string_ms = common;
        break;
      }

    case 0x10:
      delka_sonar_bus_dummy_set_clock (priv, value);
      break;

    case 0x30:
    case 0x32:
      delka_sonar_bus_dummy_set_code (priv, address == 0x30 ? 0 : 1, value);
      break;

    case 0x60:
    case 0x70:
      {
        guint board = address == 0x60 ? 0 : 1;
        gboolean accumulation = (value >> 4) & 1;
        BoardItem *item = delka_sonar_bus_dummy_item (priv, board);
        if (item == NULL)
          break;
        if (item->accumulation == accumulation)
          {
            delka_debug_trace ("DelkaSonarBusDummy: Same ModeAC%u", board + 1);
            break;
          }
        item->accumulation = accumulation;
        item->changed = TRUE;
        if (!accumulation)
          delka_sonar_bus_dummy_clear_control_bit (priv, board);
        break;
      }

    default:
      break;
    }
}

/* ---- commands ---- */

/* Result of a write command; `d` holds `n` received bytes. */
static guint8
delka_sonar_bus_dummy_write (DelkaSonarBusDummy        *dummy,
                             DelkaSonarBusDummyPrivate *priv,
                             const guint8              *d,
                             gsize                      n)
{
  (void) dummy;
  switch (d[3])
    {
    case 1:
    case 129:
      {
        if (n < 7)
          return 1;
        guint16 length = delka_records_u16 (d + 4);
        guint8 address = d[6];
        guint32 *reg = delka_sonar_bus_dummy_register (priv, address);
        if (reg == NULL)
          {
            g_warning ("DelkaSonarBusDummy: Unknown address for write pgl register %x", address);
            return 1;
          }
        if (n < 7u + length)
          return 1;
        if (length == 4)
          *reg = delka_records_u32 (d + 7);
        delka_sonar_bus_dummy_side_effect (priv, address, *reg);
        return 0;
      }

    case 113:
    case 119:
      {
        if (n < 8)
          return 1;
        guint32 value = delka_records_u32 (d + 4);
        guint32 old = d[3] == 113 ? priv->master : (guint32) g_atomic_int_get (&priv->control);
        if (d[3] == 113)
          priv->master = value;
        else
          g_atomic_int_set (&priv->control, (gint) value);
        if (value != old)
          priv->changed = TRUE;
        return 0;
      }

    case 115:
      priv->master = 0;
      g_atomic_int_set (&priv->control, 0);
      priv->changed = TRUE;
      return 0;

    case 117:
      delka_sonar_bus_dummy_stop_senders (priv);
      g_atomic_int_set (&priv->exch_run, 0);
      g_clear_pointer (&priv->ep, g_free);
      g_clear_pointer (&priv->ep_write, g_free);
      priv->master = 0;
      g_atomic_int_set (&priv->control, 0);
      priv->changed = TRUE;
      g_atomic_int_set ((gint *) &priv->port, 65535);
      g_atomic_int_set (&priv->exit, 1);   /* the client goes once answered */
      return 0;

    case 139:
      {
        if (n < 10)
          return 1;
        guint16 length = delka_records_u16 (d + 4);
        guint32 address = delka_records_u32 (d + 6);
        if (n - 10 < length || address > EP_SIZE || EP_SIZE - address < length)
          return 1;
        if (priv->ep_write == NULL)
          priv->ep_write = (guint8 *) g_malloc0 (EP_SIZE);
        memcpy (priv->ep_write + address, d + 10, length);
        return 0;
      }

    default:
      return 1;
    }
}

/* Fills one answer piece of a read command: returns the result and sets the
 * data length.  `data` has room for PIECE_DATA bytes. */
static guint8
delka_sonar_bus_dummy_read_piece (DelkaSonarBusDummyPrivate *priv,
                                  const guint8              *d,
                                  gsize                      n,
                                  gsize                      piece_length,
                                  guint8                    *data,
                                  gsize                     *data_length)
{
  guint16 length = delka_records_u16 (d + 4);
  *data_length = 0;

  switch (d[3])
    {
    case 2:
    case 130:
      {
        if (length != 4)
          {
            g_warning ("DelkaSonarBusDummy: Data size for read Register must be equal 4 only, you want %d", length);
            return 1;
          }
        if (n < 7)
          return 1;
        guint32 *reg = delka_sonar_bus_dummy_register (priv, d[6]);
        if (reg == NULL)
          {
            g_warning ("DelkaSonarBusDummy: There is no image in table for address %xh", d[6]);
            return 1;
          }
        put_u32 (data, *reg);
        *data_length = 4;
        return 0;
      }

    case 138:
      {
        if (n < 10 || priv->ep == NULL)
          return 1;
        guint32 address = delka_records_u32 (d + 6);
        if (address > EP_SIZE || EP_SIZE - address < piece_length)
          return 1;
        memcpy (data, priv->ep + address, piece_length);
        *data_length = piece_length;
        return 0;
      }

    default:
      return 1;
    }
}

static void
delka_sonar_bus_dummy_answer (DelkaSonarBusDummyPrivate *priv,
                              const guint8              *d,
                              gsize                      n,
                              const guint8              *answer,
                              gsize                      length,
                              gint64                     arrived)
{
  if (!delka_sonar_bus_dummy_send (priv, answer, length))
    g_warning ("DelkaSonarBusDummy: Error to send answer!");

  delka_debug_trace ("DelkaSonarBusDummy: Command %x sended duration: %" G_GINT64_FORMAT "us\n",
                     d[3], g_get_monotonic_time () - arrived);
  delka_debug_trace ("DelkaSonarBusDummy: Received bytes %d message: %08x\n ", (gint) n, head_word (d));
  delka_debug_trace ("DelkaSonarBusDummy: Answer message: %08x\n ", head_word (answer));
}

static void
delka_sonar_bus_dummy_command (DelkaSonarBusDummy        *dummy,
                               DelkaSonarBusDummyPrivate *priv,
                               const guint8              *d,
                               gsize                      n,
                               gint64                     arrived)
{
  std::array<guint8, ANSWER_HEAD + PIECE_DATA> answer;
  guint8 code = d[3];

  answer.fill (0);
  answer[2] = 2;
  answer[3] = 0x10;
  answer[4] = d[2];

  if (is_write_code (code))
    {
      answer[5] = delka_sonar_bus_dummy_write (dummy, priv, d, n);
      delka_sonar_bus_dummy_answer (priv, d, n, answer.data (), ANSWER_HEAD, arrived);

      for (guint i = 0; i < priv->n_items; i++)
        priv->changed |= priv->items[i].changed;
      return;
    }

  if (!is_read_code (code))
    return;

  if (n < 6)
    {
      answer[5] = 1;
      delka_sonar_bus_dummy_answer (priv, d, n, answer.data (), ANSWER_HEAD, arrived);
      return;
    }

  guint16 length = delka_records_u16 (d + 4);
  if (length == 0)
    {
      guint32 address = (code == 2 || code == 130) ? (n > 6 ? d[6] : 0) : (n >= 10 ? delka_records_u32 (d + 6) : 0);
      g_warning ("DelkaSonarBusDummy: unable to read 0 bytes for address %x", address);
      return;
    }

  gsize pieces = (length + PIECE_DATA - 1) / PIECE_DATA;
  gsize piece_length = pieces == 1 ? length : PIECE_DATA;
  for (gsize p = 0; p < pieces; p++)
    {
      gsize data_length;
      answer[5] = delka_sonar_bus_dummy_read_piece (priv, d, n, piece_length, &answer[ANSWER_HEAD], &data_length);
      put_u16 (&answer[6], (guint16) data_length);
      delka_sonar_bus_dummy_answer (priv, d, n, answer.data (), ANSWER_HEAD + data_length, arrived);
    }
}

void
delka_sonar_bus_dummy_process (DelkaSonarBusDummy *dummy,
                               const guint8       *datagram,
                               gsize               length,
                               gint64              arrived)
{
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (dummy);

  if (length < 4)
    return;
  delka_sonar_bus_dummy_command (dummy, priv, datagram, length, arrived);
  if (!g_atomic_int_get (&priv->exit))
    delka_sonar_bus_dummy_update_senders (dummy, priv);
  else
    {
      g_mutex_lock (&priv->io_lock);
      g_clear_object (&priv->client);
      g_mutex_unlock (&priv->io_lock);
    }
}

static bool
same_address (GSocketAddress *a,
              GSocketAddress *b)
{
  GInetSocketAddress *x = G_INET_SOCKET_ADDRESS (a), *y = G_INET_SOCKET_ADDRESS (b);
  return g_inet_socket_address_get_port (x) == g_inet_socket_address_get_port (y)
         && g_inet_address_equal (g_inet_socket_address_get_address (x), g_inet_socket_address_get_address (y));
}

/* Decides whether a datagram from `from` (taken over) is served.  The
 * client is the sender of the first datagram, and after that the latest
 * sender of the master-address command (113), so that a host that checks
 * the link and connects again, or reconnects after a loss, reaches the
 * emulator; other senders are ignored. */
static bool
delka_sonar_bus_dummy_take_client (DelkaSonarBusDummyPrivate *priv,
                                   GSocketAddress            *from,
                                   const guint8              *datagram,
                                   gsize                      length)
{
  g_mutex_lock (&priv->io_lock);
  bool same = priv->client != NULL && same_address (priv->client, from);
  bool take = priv->client == NULL || (!same && length >= 4 && datagram[3] == 113);
  if (take)
    {
      g_clear_object (&priv->client);
      priv->client = G_SOCKET_ADDRESS (g_object_ref (from));
    }
  g_mutex_unlock (&priv->io_lock);

  if (take)
    {
      GInetSocketAddress *inet = G_INET_SOCKET_ADDRESS (from);
      g_autofree gchar *address = g_inet_address_to_string (g_inet_socket_address_get_address (inet));
      delka_debug_trace ("DelkaSonarBusDummy: Connected to %s port %d", address,
                         g_inet_socket_address_get_port (inet));
    }
  g_object_unref (from);
  return same || take;
}

static gpointer
delka_sonar_bus_dummy_exchange_thread (gpointer data)
{
  DelkaSonarBusDummy *dummy = DELKA_SONAR_BUS_DUMMY (data);
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (dummy);
  std::vector<guint8> buffer (RECEIVE_SIZE);

  while (g_atomic_int_get (&priv->exch_run))
    {
      GError *error = NULL;

      /* Timed waits, so that finalisation can always join this thread; it
       * also cancels the wait. */
      if (!g_socket_condition_timed_wait (priv->socket, G_IO_IN, G_USEC_PER_SEC, priv->cancel, &error))
        {
          g_clear_error (&error);
          continue;
        }

      gint64 arrived = g_get_monotonic_time ();
      GSocketAddress *from = NULL;
      g_mutex_lock (&priv->io_lock);
      gssize n = g_socket_receive_from (priv->socket, &from, (gchar *) buffer.data (), buffer.size (), NULL, &error);
      g_mutex_unlock (&priv->io_lock);
      if (n < 0 || from == NULL)
        {
          delka_sonar_bus_dummy_keep_error (priv, error);
          g_clear_object (&from);
          continue;
        }
      if (!delka_sonar_bus_dummy_take_client (priv, from, buffer.data (), (gsize) n))
        continue;

      delka_sonar_bus_dummy_process (dummy, buffer.data (), (gsize) n, arrived);
    }

  return NULL;
}

/* ---- construction ---- */

static gboolean
delka_sonar_bus_dummy_bind (DelkaSonarBusDummyPrivate *priv)
{
  GError *error = NULL;

  priv->socket = g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
  if (priv->socket == NULL)
    {
      g_warning ("DelkaSonarBusDummy: Can't create GSocket instance!");
      g_warning ("DelkaSonarBusDummy: %s", error->message);
      delka_sonar_bus_dummy_keep_error (priv, error);
      return FALSE;
    }
  g_socket_set_blocking (priv->socket, FALSE);

  g_autoptr (GSocketAddress) address = g_inet_socket_address_new_from_string (priv->host != NULL ? priv->host : "",
                                                                             priv->port);
  if (address == NULL || !g_socket_bind (priv->socket, address, FALSE, &error))
    {
      if (error != NULL)
        g_warning ("DelkaSonarBusDummy: %s", error->message);
      g_warning ("DelkaSonarBusDummy: can't bind to %s", priv->host != NULL ? priv->host : "(null)");
      delka_sonar_bus_dummy_keep_error (priv, error);
      return FALSE;
    }

  g_autoptr (GSocketAddress) local = g_socket_get_local_address (priv->socket, &error);
  if (local == NULL)
    {
      g_warning ("DelkaSonarBusDummy: %s", error->message);
      delka_sonar_bus_dummy_keep_error (priv, error);
      return FALSE;
    }
  GInetSocketAddress *inet = G_INET_SOCKET_ADDRESS (local);
  g_autofree gchar *text = g_inet_address_to_string (g_inet_socket_address_get_address (inet));
  priv->port = g_inet_socket_address_get_port (inet);
  delka_debug_trace ("DelkaSonarBusDummy: Server address is set to %s", text);
  delka_debug_trace ("DelkaSonarBusDummy: Server port is set to %d", priv->port);
  return TRUE;
}

static gboolean
delka_sonar_bus_dummy_read_ep (DelkaSonarBusDummyPrivate *priv)
{
  GError *error = NULL;
  gchar *contents = NULL;
  gsize length = 0;

  if (!g_file_get_contents (EP_FILE, &contents, &length, &error))
    {
      g_warning ("DelkaSonarBusDummy: %s", error->message);
      g_warning ("DelkaSonarBusDummy: Can't read ep for dummy!");
      delka_sonar_bus_dummy_keep_error (priv, error);
      return FALSE;
    }

  /* A sonar keeps a whole passport of a generation it knows. */
  guint16 generation = length == EP_SIZE ? delka_records_u16 ((const guint8 *) contents + EP_GENERATION) : 0;
  bool known = (generation >= 1024 && generation <= 1028) || (generation >= 1280 && generation <= 1283);
  if (length != EP_SIZE)
    g_warning ("DelkaSonarBusDummy: The passport has %" G_GSIZE_FORMAT " bytes, not %" G_GSIZE_FORMAT,
               length, EP_SIZE);
  else if (!known)
    g_warning ("DelkaSonarBusDummy: Unknown generation word %u in the passport", generation);
  if (length != EP_SIZE || !known)
    {
      g_warning ("DelkaSonarBusDummy: Can't read ep for dummy!");
      g_free (contents);
      return FALSE;
    }

  priv->ep = (guint8 *) contents;
  return TRUE;
}

static gboolean
delka_sonar_bus_dummy_make_items (DelkaSonarBusDummyPrivate *priv)
{
  for (guint b = 0; b < MAX_BOARDS; b++)
    {
      if (priv->ep[EP_BOARD_OFFSET + EP_BOARD_SIZE * b] == 0)
        continue;

      BoardItem &item = priv->items[priv->n_items];
      item = BoardItem ();
      item.board = priv->n_items;
      item.reader = nauvix_ppi_reader_new ();
      if (item.reader == NULL)
        {
          g_warning ("DelkaSonarBusDummy: Unable to create NauvixPpiReader class!");
          return FALSE;
        }
      priv->n_items++;
    }
  return TRUE;
}

static void
delka_sonar_bus_dummy_constructed (GObject *object)
{
  DelkaSonarBusDummy *dummy = DELKA_SONAR_BUS_DUMMY (object);
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (dummy);

  G_OBJECT_CLASS (delka_sonar_bus_dummy_parent_class)->constructed (object);

  if (!delka_sonar_bus_dummy_bind (priv))
    return;

  priv->clock_origin = g_get_monotonic_time ();
  priv->version = PGL_VERSION_WORD;
  for (gsize i = 0; i < REGISTER_ADDRESSES.size (); i++)
    priv->registers[i] = REGISTER_ADDRESSES[i] == 0x00 ? priv->version : 0;

  if (!delka_sonar_bus_dummy_read_ep (priv) || !delka_sonar_bus_dummy_make_items (priv))
    return;

  priv->cancel = g_cancellable_new ();
  g_atomic_int_set (&priv->exch_run, 1);
  priv->exch_thread = g_thread_new ("dctl-dummy-exch", delka_sonar_bus_dummy_exchange_thread, dummy);
  priv->created = TRUE;
}

static void
delka_sonar_bus_dummy_finalize (GObject *object)
{
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (DELKA_SONAR_BUS_DUMMY (object));

  g_atomic_int_set (&priv->exch_run, 0);
  if (priv->cancel != NULL)
    g_cancellable_cancel (priv->cancel);
  if (priv->exch_thread != NULL)
    g_thread_join (priv->exch_thread);
  delka_sonar_bus_dummy_stop_senders (priv);

  g_free (priv->ep);
  g_free (priv->ep_write);
  for (guint i = 0; i < priv->n_items; i++)
    {
      nauvix_ppi_reader_reset (priv->items[i].reader);
      g_object_unref (priv->items[i].reader);
    }
  if (priv->socket != NULL)
    {
      g_socket_close (priv->socket, NULL);
      g_object_unref (priv->socket);
    }
  g_clear_object (&priv->client);
  g_clear_object (&priv->cancel);
  g_clear_error (&priv->error);
  g_mutex_clear (&priv->io_lock);
  g_free (priv->host);

  G_OBJECT_CLASS (delka_sonar_bus_dummy_parent_class)->finalize (object);
}

static void
delka_sonar_bus_dummy_set_property (GObject      *object,
                                    guint         prop_id,
                                    const GValue *value,
                                    GParamSpec   *pspec)
{
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (DELKA_SONAR_BUS_DUMMY (object));

  switch (prop_id)
    {
    case PROP_HOST:
      g_free (priv->host);
      priv->host = g_value_dup_string (value);
      break;
    case PROP_PORT:
      priv->port = g_value_get_uint (value);
      break;
    case PROP_WOEMIT:
      priv->woemit = g_value_get_int (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

static void
delka_sonar_bus_dummy_get_property (GObject    *object,
                                    guint       prop_id,
                                    GValue     *value,
                                    GParamSpec *pspec)
{
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (DELKA_SONAR_BUS_DUMMY (object));

  switch (prop_id)
    {
    case PROP_HOST:
      g_value_set_string (value, priv->host);
      break;
    case PROP_PORT:
      g_value_set_uint (value, (guint) g_atomic_int_get ((gint *) &priv->port));
      break;
    case PROP_WOEMIT:
      g_value_set_int (value, priv->woemit);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

static void
delka_sonar_bus_dummy_class_init (DelkaSonarBusDummyClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GParamFlags flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);

  object_class->constructed = delka_sonar_bus_dummy_constructed;
  object_class->finalize = delka_sonar_bus_dummy_finalize;
  object_class->set_property = delka_sonar_bus_dummy_set_property;
  object_class->get_property = delka_sonar_bus_dummy_get_property;

  g_object_class_install_property (object_class, PROP_HOST,
    g_param_spec_string ("host", "Host", "Server host", NULL, flags));
  g_object_class_install_property (object_class, PROP_PORT,
    g_param_spec_uint ("port", "Port", "Server port", 0, 65535, 0, flags));
  g_object_class_install_property (object_class, PROP_WOEMIT,
    g_param_spec_int ("woemit", "Woemit", "Flag without emit", 0, 65535, 0, flags));
}

static void
delka_sonar_bus_dummy_init (DelkaSonarBusDummy *dummy)
{
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (dummy);
  g_mutex_init (&priv->io_lock);
}

DelkaSonarBusDummy *
delka_sonar_bus_dummy_new (const gchar *host_and_port,
                           gint         woemit)
{
  g_return_val_if_fail (host_and_port != NULL, NULL);

  const gchar *colon = strrchr (host_and_port, ':');
  gchar *end = NULL;
  guint64 port = colon != NULL ? g_ascii_strtoull (colon + 1, &end, 10) : 0;
  if (colon == NULL || end == colon + 1 || *end != '\0' || port > 65535)
    {
      g_warning ("DelkaSonarBusDummy: can't bind to %s", host_and_port);
      return NULL;
    }

  g_autofree gchar *host = g_strndup (host_and_port, colon - host_and_port);
  DelkaSonarBusDummy *dummy = DELKA_SONAR_BUS_DUMMY (g_object_new (DELKA_TYPE_SONAR_BUS_DUMMY,
                                                                   "host", host,
                                                                   "port", (guint) port,
                                                                   "woemit", woemit != 0 ? 1 : 0,
                                                                   NULL));
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (dummy);
  if (!priv->created)
    {
      g_object_unref (dummy);
      return NULL;
    }
  return dummy;
}

gboolean
delka_sonar_bus_dummy_is_exit (DelkaSonarBusDummy *dummy)
{
  g_return_val_if_fail (DELKA_IS_SONAR_BUS_DUMMY (dummy), FALSE);
  DelkaSonarBusDummyPrivate *priv =
    (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (dummy);
  return g_atomic_int_get (&priv->exit);
}
