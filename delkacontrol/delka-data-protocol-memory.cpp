/* The command protocol: the memory transfers (passport, PGL, API, boot)
 * and the other commands. */
#include "delka-data-protocol-private.h"
#include "delka-debug.h"
#include "delka-lock-private.h"
#include "delka-sonar-bus-eth.h"

#include <cstring>

// Moves memory images to and from the device in numbered pieces and sends the short commands that
// have no register key. Public calls check their arguments, take api_lock and go through
// read_area, write_area or simple_command. These end in protocol_exchange, which sends one command
// and waits for its answer. The piece loops in memory_read and memory_write report a percentage
// after each piece and stop at the first failed exchange. Helpers that expect the lock to be held
// must not take it again, because a GMutex is not recursive.
static void
emit_progress (DelkaDataProtocol *protocol, gint64 remaining, gint64 total)
{
  /* In floating point: a total under 100 must not divide by zero. */
  guint percent = (guint) (100.0 - (gdouble) remaining * 100.0 / (gdouble) total);
  protocol_progress (protocol, percent);
}

static void
memory_head (guint8 *command, guint8 code, guint32 piece, guint32 address)
{
  // Bytes 4 and 5 carry the piece length and bytes 6 to 9 its address. Byte 2 stays 0 here because
  // protocol_exchange puts the command counter there just before sending.
  command[0] = 0x01;
  command[1] = 0x10;
  command[2] = 0;
  command[3] = code;
  delka_le_set_u16 (command, 4, (guint16) piece);
  delka_le_set_u32 (command, 6, address);
}

/* Reads `size` bytes in pieces; the caller holds the API lock. */
static gboolean
memory_read (DelkaDataProtocol *protocol, guint8 code, guint8 *data,
             guint32 address, gint32 size, guint32 piece_max)
{
  // An empty read counts as finished: it reports 100 and returns TRUE without any exchange.
  if (size <= 0)
    {
      protocol_progress (protocol, 100u);
      return TRUE;
    }

  guint8 command[MEMORY_HEAD];
  gint64 done = 0;
  while (done < size)
    {
      // The last piece is whatever remains. With 1460-byte pieces, a read of 32768 bytes makes 22
      // full pieces (32120 bytes) and a last one of 648.
      guint32 piece = (guint32) MIN ((gint64) piece_max, size - done);
      memory_head (command, code, piece, address + (guint32) done);
      Answer *answer = protocol_exchange (protocol, command, sizeof command);
      if (!answer_ok (answer))
        {
          protocol_answer_free (protocol, answer);
          return FALSE;
        }
      // The answer states its own data length, so the copy is cut to the piece asked for; a longer
      // answer would otherwise run past the end of `data`. protocol_exchange has already checked
      // that the stated length lies within the received bytes.
      gsize got = MIN (answer_data_length (answer), (gsize) piece);
      memcpy (data + done, answer->data + ANSWER_HEAD, got);
      protocol_answer_free (protocol, answer);
      done += piece;
      emit_progress (protocol, size - done, size);
    }
  protocol_progress (protocol, 100u);
  return TRUE;
}

/* Writes `size` bytes in pieces; the caller holds the API lock. */
static gboolean
memory_write (DelkaDataProtocol *protocol, guint8 code, const guint8 *data,
              guint32 address, gint32 size, bool progress)
{
  if (size <= 0)
    {
      if (progress)
        protocol_progress (protocol, 100u);
      return TRUE;
    }

  // This buffer belongs to the instance and is reused for each piece, which is one reason the lock
  // must be held. It has room for the head and one full MEMORY_PIECE, so a larger piece would
  // overrun it.
  guint8 *command = protocol->command->data ();
  gint64 done = 0;
  while (done < size)
    {
      guint32 piece = (guint32) MIN ((gint64) MEMORY_PIECE, size - done);
      memory_head (command, code, piece, address + (guint32) done);
      memcpy (command + MEMORY_HEAD, data + done, piece);
      // A failure ends the transfer at once, and the pieces already accepted are not undone. The
      // three memory write codes are sent once with the long timeout, so no piece is repeated
      // here.
      if (!protocol_exchange_ok (protocol, command, MEMORY_HEAD + piece))
        return FALSE;
      done += piece;
      if (progress)
        emit_progress (protocol, size - done, size);
    }
  if (progress)
    protocol_progress (protocol, 100u);
  return TRUE;
}

/* The size of the passport area at `address`; for another address 0, with
 * the warning `incorrect`. */
static gint32
ep_area (guint32 address, const gchar *incorrect)
{
  // Only the exact start addresses match; an address inside an area, such as 0x100, gives 0. Both
  // callers take 0 as a refusal and send nothing.
  switch (address)
    {
    case 0:      return EP_AREA_0;
    case 0x8001: return EP_AREA_8001;
    case 0xC001: return EP_AREA_C001;
    default:
      g_warning ("%s", incorrect);
      return 0;
    }
}

/* A read of one memory from `address`, cut to its area, in pieces of
 * `piece` bytes. */
static gboolean
read_area (DelkaDataProtocol *protocol, guint8 *data, gint32 size, const gchar *no_buffer,
           guint8 code, guint32 address, gint32 area, guint32 piece)
{
  // The lock lasts until the function returns, so it covers the whole transfer and no other
  // command can come between two pieces.
  DelkaLock held (&protocol->api_lock);
  if (data == NULL)
    {
      g_warning ("%s", no_buffer);
      return FALSE;
    }
  // A size over the area is cut without a warning, unlike in write_area, which refuses it. A PGL
  // read of 600000 bytes fetches 524288 and leaves the rest of the buffer untouched.
  return protocol->created && memory_read (protocol, code, data, address, MIN (size, area), piece);
}

gboolean
delka_data_protocol_read_ep (DelkaDataProtocol *protocol,
                             guint8            *data,
                             guint32            address,
                             gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  gint32 area = ep_area (address, "DelkaDataProtocol: Incorrect address while reading EP!");
  if (area == 0)
    return FALSE;
  // The area depends on the address: at 0x8001 at most 16384 bytes are read, at 0xC001 up to
  // 131072. This read uses the slightly smaller EP_READ_PIECE, not MEMORY_PIECE.
  return read_area (protocol, data, size, "DelkaDataProtocol: EP read - buffer not allocated!",
                    CODE_EP_READ, address, area, EP_READ_PIECE);
}

gboolean
delka_data_protocol_read_pgl (DelkaDataProtocol *protocol,
                              guint8            *data,
                              gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  // A full area of 524288 bytes takes 359 exchanges: 358 pieces of 1462 bytes and one of 892.
  return read_area (protocol, data, size, "DelkaDataProtocol: PGL read - buffer not allocated",
                    CODE_PGL_READ, 0, PGL_AREA, MEMORY_PIECE);
}

gboolean
delka_data_protocol_read_api (DelkaDataProtocol *protocol,
                              guint8            *data,
                              gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  return read_area (protocol, data, size, "DelkaDataProtocol: API read - buffer not allocated",
                    CODE_API_READ, 0, API_AREA, MEMORY_PIECE);
}

gboolean
delka_data_protocol_read_boot (DelkaDataProtocol *protocol,
                               guint8            *data,
                               gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  // Uses the same command code as the API read; only the start address 0x100000 and the 65536-byte
  // limit set the two apart.
  return read_area (protocol, data, size, "DelkaDataProtocol: API read - buffer not allocated",
                    CODE_API_READ, BOOT_ADDRESS, BOOT_AREA, MEMORY_PIECE);
}

/* The common checks of a memory write: a source, and no more than `limit`
 * bytes. */
static bool
write_args_ok (const guint8 *data, gint32 size, gint32 limit, const gchar *nothing, const gchar *too_big)
{
  if (data == NULL)
    {
      g_warning ("%s", nothing);
      return false;
    }
  // A size equal to the limit passes: for 131072, that size is accepted and 131073 is refused.
  // Zero and negative sizes pass too, and memory_write then returns TRUE with nothing sent.
  if (size > limit)
    {
      g_warning ("%s", too_big);
      return false;
    }
  return true;
}

/* A write of one memory at `address` after the common checks. */
static gboolean
write_area (DelkaDataProtocol *protocol, const guint8 *data, gint32 size, gint32 area, const gchar *nothing,
            const gchar *too_big, guint8 code, guint32 address)
{
  DelkaLock held (&protocol->api_lock);
  if (!write_args_ok (data, size, area, nothing, too_big))
    return FALSE;
  // The limits were checked above, so `size` goes on uncut. An object whose construction did not
  // complete gives FALSE before any exchange.
  return protocol->created && memory_write (protocol, code, data, address, size, true);
}

gboolean
delka_data_protocol_write_ep (DelkaDataProtocol *protocol,
                              const guint8      *data,
                              guint32            address,
                              gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  gint32 area = ep_area (address, "DelkaDataProtocol: Incorrect address while writing EP!");
  if (area == 0)
    return FALSE;
  // The size limit follows the address, so 20000 bytes are refused at 0x8001 (limit 16384) but
  // accepted at address 0 (limit 32768).
  return write_area (protocol, data, size, area, "DelkaDataProtocol: EP write - nothing to write",
                     "DelkaDataProtocol: Size for EP must depends of address offset", CODE_EP_WRITE, address);
}

gboolean
delka_data_protocol_write_pgl (DelkaDataProtocol *protocol,
                               const guint8      *data,
                               gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  return write_area (protocol, data, size, PGL_AREA, "DelkaDataProtocol: PGL write - nothing to write",
                     "DelkaDataProtocol: Size for PGL write must be less or equal 512KB", CODE_PGL_WRITE, 0);
}

/* A command of 4 to 8 bytes whose answer only tells success. */
static gboolean
simple_command (DelkaDataProtocol *protocol, guint8 code, const guint8 *body, guint32 body_length)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  if (!protocol->created)
    return FALSE;
  // The four head bytes leave room for a body of at most 4 bytes, so `body_length` must not exceed
  // 4. The callers pass 0 or 4.
  guint8 command[8] = { 0x01, 0x10, 0x00, code };
  if (body_length > 0)
    memcpy (command + 4, body, body_length);
  DelkaLock held (&protocol->api_lock);
  return protocol_exchange_ok (protocol, command, 4 + body_length);
}

gboolean
delka_data_protocol_control (DelkaDataProtocol *protocol,
                             gint               mode,
                             gint               flag,
                             guint              a,
                             guint              b)
{
  // Bit 31 carries `mode`, 0x10 carries `flag`, and only the low eight bits of `a` and `b` are
  // used. Mode 1, flag 1, a 0x12 and b 0x03 give 0x80001213.
  guint32 word = (mode != 0 ? 0x80000000u : 0) + (flag != 0 ? 0x10u : 0) + ((a & 0xFF) << 8) + (b & 0xFF);
  guint8 body[4];
  delka_le_set_u32 (body, 0, word);
  return simple_command (protocol, CODE_CONTROL, body, sizeof body);
}

gboolean
delka_data_protocol_write_rtu_reset (DelkaDataProtocol *protocol)
{
  // The command is the bare four-byte head. Its code is not one of the long-wait codes, so when no
  // answer comes protocol_exchange sends it again, up to five times in all.
  return simple_command (protocol, CODE_RESET, NULL, 0);
}

gboolean
delka_data_protocol_write_rtu_off (DelkaDataProtocol *protocol)
{
  return simple_command (protocol, CODE_POWER_OFF, NULL, 0);
}

gboolean
delka_data_protocol_write_test_exch (DelkaDataProtocol *protocol,
                                     guint16            first,
                                     guint16            second)
{
  // `first` fills command bytes 4 and 5, `second` bytes 6 and 7.
  guint8 body[4];
  delka_le_set_u16 (body, 0, first);
  delka_le_set_u16 (body, 2, second);
  return simple_command (protocol, CODE_TEST_EXCHANGE, body, sizeof body);
}

gboolean
delka_data_protocol_read_rtu_prm (DelkaDataProtocol *protocol)
{
  (void) protocol;
  delka_debug_detail ("delka_data_protocol_read_rtu_prm not implemented yet");
  return FALSE;
}

gboolean
delka_data_protocol_write_rtu_prm (DelkaDataProtocol *protocol)
{
  (void) protocol;
  delka_debug_detail ("delka_data_protocol_write_rtu_prm not implemented yet");
  return FALSE;
}

/* Sends code 113 with the leading address of the protocol's Ethernet bus;
 * the caller holds the API lock. */
static gboolean
master_ip (DelkaDataProtocol *protocol)
{
  if (!DELKA_IS_SONAR_BUS_ETH (protocol->bus))
    {
      g_warning ("delka_data_protocol_set_master_ip: invalid IP");
      return FALSE;
    }
  g_autofree gchar *ip = delka_sonar_bus_eth_get_leading_ip (DELKA_SONAR_BUS_ETH (protocol->bus));
  g_auto (GStrv) parts = ip != NULL ? g_strsplit (ip, ".", -1) : NULL;
  // Exactly four dot-separated parts are required, since the loop below fills exactly four bytes.
  // A NULL from the bus ends here too.
  if (parts == NULL || g_strv_length (parts) != 4)
    {
      g_warning ("delka_data_protocol_set_master_ip: invalid IP");
      return FALSE;
    }
  guint8 command[8] = { 0x01, 0x10, 0x00, CODE_MASTER_ADDRESS };
  // The parts keep their order in the text: the first goes to byte 4, the last to byte 7.
  for (int i = 0; i < 4; i++)
    command[4 + i] = (guint8) g_ascii_strtoull (parts[i], NULL, 10);
  return protocol_exchange_ok (protocol, command, sizeof command);
}

gboolean
delka_data_protocol_write_master_ip (DelkaDataProtocol *protocol)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  if (!protocol->created)
    return FALSE;
  // master_ip does not lock by itself because delka_data_protocol_write_api calls it with the lock
  // already held.
  DelkaLock held (&protocol->api_lock);
  return master_ip (protocol);
}

gboolean
delka_data_protocol_write_api (DelkaDataProtocol *protocol,
                               const guint8      *data,
                               gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  // One lock spans all three steps, so no other command can come between the first piece, the
  // master address and the image.
  DelkaLock held (&protocol->api_lock);
  if (!write_args_ok (data, size, API_AREA, "DelkaDataProtocol: API write - nothing to write",
                      "DelkaDataProtocol: Size for API write must be less or equal 128KB"))
    return FALSE;
  if (!protocol->created)
    return FALSE;

  /* The first piece once, its answer not used; then the master address;
   * then the whole image. */
  memory_write (protocol, CODE_API_WRITE, data, 0, MIN (size, MEMORY_PIECE), false);
  // Without an accepted master address the image is not sent. On a bus that is not an Ethernet bus
  // the call therefore ends here with FALSE, after the first piece has already gone out.
  if (!master_ip (protocol))
    return FALSE;
  // Starts again from address 0, so the first piece is sent twice. For 2000 bytes the order is
  // 1462, the address, 1462, then 538. Only this pass reports progress, so a listener does not see
  // 100 before the image is through.
  return memory_write (protocol, CODE_API_WRITE, data, 0, size, true);
}
