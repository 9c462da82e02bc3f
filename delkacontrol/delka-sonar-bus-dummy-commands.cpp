/* The emulator: the commands of the client and the exchange thread. */
#include "delka-sonar-bus-dummy-private.h"

#include "delka-debug.h"
#include "delka-lock-private.h"
#include "delka-records-private.h"

#include <cstring>
#include <vector>

namespace {

// Packs four bytes with the first as the highest, so a traced datagram reads in the order it
// travelled: 00 00 05 71 prints as 00000571. The caller must have at least four bytes.
guint32
head_word (const guint8 *p)
{
  return ((guint32) p[0] << 24) | ((guint32) p[1] << 16) | ((guint32) p[2] << 8) | p[3];
}

// Codes listed here but without a case in delka_sonar_bus_dummy_write, such as 13 or 209, still
// get an answer, with result 1. A code in neither this list nor the read list gets no answer at
// all.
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

// Of these, delka_sonar_bus_dummy_read_piece serves 2, 130 and 138; the others are answered with
// result 1 and no data.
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

} // namespace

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
        // Seven bytes cover the 4-byte head, the length at 4 and the address byte at 6; the data
        // starts at 7.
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
        // The register is stored before this call because the side effect of 0x21 and 0x23 reads
        // the register table again.
        delka_sonar_bus_dummy_side_effect (priv, address, *reg);
        return 0;
      }

    case 113:
    case 119:
      {
        if (n < 8)
          return 1;
        guint32 value = delka_records_u32 (d + 4);
        guint32 old = d[3] == 113 ? priv->master : priv->control.load ();
        if (d[3] == 113)
          priv->master = value;
        else
          priv->control.store (value);
        // Writing the same word again leaves the flag alone, so a host that repeats its settings
        // does not make the acoustic sender stop and start.
        if (value != old)
          priv->changed = TRUE;
        return 0;
      }

    case 115:
      // With the master word at 0, the update that follows stops both senders: the acoustic one is
      // not ready without a master, and the state one runs just while the master is set.
      priv->master = 0;
      priv->control.store (0);
      priv->changed = TRUE;
      return 0;

    case 117:
      // Joins the sender threads, so io_lock must not be held here: they take it to send their
      // last packet.
      delka_sonar_bus_dummy_stop_senders (priv);
      // This runs on the exchange thread itself, so the flag just ends its loop after the current
      // datagram; the join is left to finalisation.
      priv->exch_run.store (0);
      g_clear_pointer (&priv->ep, g_free);
      g_clear_pointer (&priv->ep_write, g_free);
      priv->master = 0;
      priv->control.store (0);
      priv->changed = TRUE;
      priv->port.store (65535);
      priv->exit.store (1);   /* the client goes once answered */
      return 0;

    case 139:
      {
        if (n < 10)
          return 1;
        guint16 length = delka_records_u16 (d + 4);
        guint32 address = delka_records_u32 (d + 6);
        // The order keeps the unsigned subtractions from wrapping: n is at least 10 here, and
        // address is compared with EP_SIZE before it is subtracted. At address 32760 a length of 8
        // still fits and 9 is refused.
        if (n - 10 < length || address > EP_SIZE || EP_SIZE - address < length)
          return 1;
        // Written bytes gather in a zeroed buffer of their own; command 138 and the state sender
        // read ep, which stays as it was loaded.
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
  // The length field ends at byte 6, which the caller has checked; the address behind it is
  // checked in each case.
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
        // The value goes out lowest byte first: 0x44604760 becomes 60 47 60 44.
        put_u32 (data, *reg);
        *data_length = 4;
        return 0;
      }

    case 138:
      {
        if (n < 10 || priv->ep == NULL)
          return 1;
        guint32 address = delka_records_u32 (d + 6);
        // Same wrap-free range test as for the passport write, here on the bytes of one piece.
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

// A failed send is just warned about and the command keeps its effect. The traced duration starts
// at `arrived`, so it covers the receiving and the handling as well as the send. Both buffers need
// four bytes for the trace.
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

// The answer head is 8 bytes: 2 and 0x10 at bytes 2 and 3, the command's third byte returned at 4,
// the result at 5 (0 for done, 1 for refused) and the data length at 6. Data follows from byte 8.
// Needs n of at least 4.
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

      // The register side effects mark single boards, while delka_sonar_bus_dummy_update_senders
      // looks at priv->changed. Without this step a new code or period would not restart the
      // acoustic sender.
      for (guint i = 0; i < priv->n_items; i++)
        priv->changed |= priv->items[i].changed;
      return;
    }

  if (!is_read_code (code))
    return;

  // The length field at bytes 4 and 5 would be incomplete.
  if (n < 6)
    {
      answer[5] = 1;
      delka_sonar_bus_dummy_answer (priv, d, n, answer.data (), ANSWER_HEAD, arrived);
      return;
    }

  guint16 length = delka_records_u16 (d + 4);
  // A request for no data is not answered, just warned about.
  if (length == 0)
    {
      // The address serves the warning alone. Register reads carry it as one byte, the others as a
      // 32-bit word; a datagram too short for it shows 0.
      guint32 address = (code == 2 || code == 130) ? (n > 6 ? d[6] : 0) : (n >= 10 ? delka_records_u32 (d + 6) : 0);
      g_warning ("DelkaSonarBusDummy: unable to read 0 bytes for address %x", address);
      return;
    }

  // Rounds up: 1460 bytes make one piece, 1461 make two. No piece is longer than PIECE_DATA, so it
  // fits behind the head in `answer`.
  gsize pieces = (length + PIECE_DATA - 1) / PIECE_DATA;
  gsize piece_length = pieces == 1 ? length : PIECE_DATA;
  for (gsize p = 0; p < pieces; p++)
    {
      gsize data_length;
      // A refused piece leaves data_length at 0, so the 8-byte head goes out alone with result 1.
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
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (dummy);

  // The command code is byte 3, so anything shorter is dropped without an answer.
  if (length < 4)
    return;
  delka_sonar_bus_dummy_command (dummy, priv, datagram, length, arrived);
  // After the exit command the senders must stay down, so they are not updated. The client is
  // released here and not in the command, because the answer still needs its address.
  if (!priv->exit.load ())
    delka_sonar_bus_dummy_update_senders (dummy, priv);
  else
    {
      DelkaLock held (&priv->io_lock);
      g_clear_object (&priv->client);
    }
}

// Different address objects can stand for one peer, so port and IP are compared and not the
// pointers.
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
  bool same, take;
  {
    // The senders read the client address under this lock from their own threads, so the test and
    // the swap are one step for them.
    DelkaLock held (&priv->io_lock);
    same = priv->client != NULL && same_address (priv->client, from);
    // With a client on port 5000, a datagram from port 6000 takes over if its code is 113 and is
    // ignored if its code is 2. The length test guards the read of byte 3.
    take = priv->client == NULL || (!same && length >= 4 && datagram[3] == 113);
    if (take)
      {
        g_clear_object (&priv->client);
        priv->client = G_SOCKET_ADDRESS (g_object_ref (from));
      }
  }

  if (take)
    {
      GInetSocketAddress *inet = G_INET_SOCKET_ADDRESS (from);
      g_autofree gchar *address = g_inet_address_to_string (g_inet_socket_address_get_address (inet));
      delka_debug_trace ("DelkaSonarBusDummy: Connected to %s port %d", address,
                         g_inet_socket_address_get_port (inet));
    }
  // The client holds a reference of its own, so the caller's one is dropped on both outcomes.
  g_object_unref (from);
  return same || take;
}

gpointer
delka_sonar_bus_dummy_exchange_thread (gpointer data)
{
  // The thread holds no reference to the object; it may use it because finalisation joins the
  // thread before it frees anything.
  DelkaSonarBusDummy *dummy = DELKA_SONAR_BUS_DUMMY (data);
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (dummy);
  std::vector<guint8> buffer (RECEIVE_SIZE);

  while (priv->exch_run.load ())
    {
      GError *error = NULL;

      /* Timed waits, so that finalisation can always join this thread; it
       * also cancels the wait. */
      if (!g_socket_condition_timed_wait (priv->socket, G_IO_IN, G_USEC_PER_SEC, priv->cancel, &error))
        {
          // A timeout also ends here with an error; it is dropped so that it does not replace the
          // last real one.
          g_clear_error (&error);
          continue;
        }

      gint64 arrived = g_get_monotonic_time ();
      GSocketAddress *from = NULL;
      gssize n;
      {
        // The lock is held for one receive on a non-blocking socket, so the senders are not kept
        // waiting for traffic.
        DelkaLock held (&priv->io_lock);
        n = g_socket_receive_from (priv->socket, &from, (gchar *) buffer.data (), buffer.size (), NULL, &error);
      }
      if (n < 0 || from == NULL)
        {
          // Must stay outside the block above: delka_sonar_bus_dummy_keep_error takes io_lock
          // itself.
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
