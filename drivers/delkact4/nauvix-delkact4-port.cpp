/*
 * Runs request-and-answer exchanges with the controller over an open serial port. The status and
 * command calls build a frame and pass it to exchange, which writes it, reads the answer into the
 * same buffer and lets a callback judge it, clearing stale input before another try. Reset, go-to
 * and calibrate build on the command call, and the port search uses the reset as its probe. A read
 * or write error is remembered by closing the port, which later tries notice by its missing path.
 */
#include "nauvix-delkact4-port.h"

/* Throws away the bytes waiting to be read (at most a few hundred), and
 * closes the port on a read error.  What is left of a late, broken or
 * noisy answer would otherwise stand in front of every later answer. */
static void
drain (NauvixUart   *port,
       NauvixBuffer *frame)
{
  const guint32 chunk = 64;
  // With a zero read time-out only bytes that have already arrived are taken, so an empty line
  // costs no 0.2 s wait. The normal value has to be put back after the loop, or the next answer
  // would get no time to arrive.
  nauvix_uart_timeout (port, 0.0, NAUVIX_DELKACT4_TIMEOUT);
  // Eight reads of 64 bytes bound the loop at 512 bytes, so a line that never falls silent cannot
  // hold the thread here.
  for (int i = 0; i < 8 && nauvix_uart_get_path (port) != NULL; i++)
    {
      NauvixUartStatus r = nauvix_uart_read (port, frame, chunk);
      guint32 size = 0;
      nauvix_buffer_get (frame, &size);
      if (r == NAUVIX_UART_STATUS_ERROR)
        nauvix_uart_close (port);
      // A read shorter than the chunk means the queue is empty: with 70 bytes waiting, the second
      // pass gets 6 and stops.
      if (r != NAUVIX_UART_STATUS_OK || size < chunk)
        break;
    }
  nauvix_uart_timeout (port, NAUVIX_DELKACT4_TIMEOUT, NAUVIX_DELKACT4_TIMEOUT);
}

/* One request written from `frame` (already filled, `request` bytes) and
 * an answer of `answer` bytes read back into it; TRUE when `check` accepts
 * the answer. */
static gboolean
exchange (NauvixUart   *port,
          NauvixBuffer *frame,
          const guint8 *request,
          gsize         request_size,
          gsize         answer_size,
          gboolean    (*check) (const guint8 *answer, gsize size, gpointer data),
          gpointer      data)
{
  for (int attempt = 0; attempt < NAUVIX_DELKACT4_TRIES; attempt++)
    {
      if (nauvix_uart_get_path (port) == NULL)
        return FALSE;

      // Filled anew for each try, because reading and draining reuse the same buffer.
      nauvix_buffer_set (frame, NAUVIX_DATA_TYPE_BLOB, request, (guint32) request_size);
      NauvixUartStatus r = nauvix_uart_write (port, frame);
      if (r == NAUVIX_UART_STATUS_ERROR)
        {
          // Once the port is closed, the path test at the top of the next pass ends the loop,
          // whatever tries are left.
          nauvix_uart_close (port);
          continue;
        }
      if (r != NAUVIX_UART_STATUS_OK)
        {
          drain (port, frame);
          continue;
        }

      r = nauvix_uart_read (port, frame, (guint32) answer_size);
      if (r == NAUVIX_UART_STATUS_ERROR)
        {
          nauvix_uart_close (port);
          continue;
        }
      guint32 size = 0;
      // The answer is read in place inside the buffer, so a check that wants to keep data must
      // copy it, as the status parser does.
      const guint8 *answer = (const guint8 *) nauvix_buffer_get (frame, &size);
      if (r == NAUVIX_UART_STATUS_OK && check (answer, size, data))
        return TRUE;
      drain (port, frame);
    }
  return FALSE;
}

static gboolean
check_status (const guint8 *answer, gsize size, gpointer data)
{
  return nauvix_delkact4_status_parse (answer, size, (NauvixDelkact4Status *) data);
}

static gboolean
check_ack (const guint8 *answer, gsize size, gpointer data)
{
  (void) data;
  return nauvix_delkact4_ack_check (answer, size);
}

gboolean
nauvix_delkact4_port_status (NauvixUart           *port,
                             NauvixBuffer         *frame,
                             NauvixDelkact4Status *status)
{
  guint8 request[NAUVIX_DELKACT4_STATUS_REQUEST_SIZE];
  nauvix_delkact4_status_request (request);
  return exchange (port, frame, request, sizeof request, NAUVIX_DELKACT4_STATUS_FRAME_SIZE,
                   check_status, status);
}

gboolean
nauvix_delkact4_port_command (NauvixUart                  *port,
                              NauvixBuffer                *frame,
                              const NauvixDelkact4Command *command)
{
  guint8 request[NAUVIX_DELKACT4_COMMAND_FRAME_SIZE];
  nauvix_delkact4_command_frame (request, command);
  return exchange (port, frame, request, sizeof request, NAUVIX_DELKACT4_ACK_SIZE,
                   check_ack, NULL);
}

gboolean
nauvix_delkact4_port_reset (NauvixUart   *port,
                            NauvixBuffer *frame)
{
  NauvixDelkact4Command command;
  nauvix_delkact4_command_reset (&command);
  return nauvix_delkact4_port_command (port, frame, &command);
}

gboolean
nauvix_delkact4_port_go_to (NauvixUart   *port,
                            NauvixBuffer *frame,
                            gdouble       degrees)
{
  NauvixDelkact4Command command;
  nauvix_delkact4_command_go_to (&command, degrees);
  return nauvix_delkact4_port_command (port, frame, &command);
}

gboolean
nauvix_delkact4_port_calibrate (NauvixUart   *port,
                                NauvixBuffer *frame,
                                const gint   *cancel)
{
  NauvixDelkact4Command command;
  nauvix_delkact4_command_calibrate (&command);
  if (!nauvix_delkact4_port_command (port, frame, &command))
    return FALSE;

  // The limit runs from the acknowledgement, which confirms the command but not the end of the
  // calibration. Monotonic time keeps it independent of system clock changes.
  gint64 start = g_get_monotonic_time ();
  for (;;)
    {
      g_usleep (10000);
      // Looked at once per round, so a status exchange that is busy retrying delays the reaction
      // to a cancel.
      if (cancel != NULL && g_atomic_int_get (cancel))
        return FALSE;
      NauvixDelkact4Status status;
      if (!nauvix_delkact4_port_status (port, frame, &status))
        return FALSE;
      if (nauvix_delkact4_status_calibrated (&status))
        return TRUE;
      // Tested after the status, so a calibration reported done by a late last read still counts
      // as success.
      if (g_get_monotonic_time () - start > 30 * G_USEC_PER_SEC)
        return FALSE;
    }
}

GList *
nauvix_delkact4_port_list (void)
{
  GList *ports = nauvix_uart_list ();
  const gchar *extra = g_getenv ("NAUVIX_UART_EXTRA");
  if (extra == NULL || extra[0] == '\0')
    return ports;

  g_auto (GStrv) items = g_strsplit (extra, ":", -1);
  for (GList *l = ports; l != NULL;)
    {
      // Saved first, since the link may be deleted below.
      GList *next = l->next;
      const NauvixUartDevice *device = (const NauvixUartDevice *) l->data;
      // An entry must match name and path together: the device "rotator" at /dev/pts/3 is kept
      // only if the list holds "rotator=/dev/pts/3".
      g_autofree gchar *item = g_strconcat (device->name, "=", device->path, NULL);
      if (!g_strv_contains ((const gchar *const *) items, item))
        {
          nauvix_uart_device_free ((NauvixUartDevice *) l->data);
          ports = g_list_delete_link (ports, l);
        }
      l = next;
    }
  return ports;
}

NauvixUart *
nauvix_delkact4_port_search (gint64        port_hash,
                             NauvixBuffer *frame)
{
  NauvixUart *found = NULL;
  GList *ports = nauvix_delkact4_port_list ();
  for (GList *l = ports; l != NULL; l = l->next)
    {
      const NauvixUartDevice *device = (const NauvixUartDevice *) l->data;
      // The hash is an unsigned 32-bit value widened to 64 bits, so a negative port_hash matches
      // no port.
      if (port_hash != 0 && (gint64) g_str_hash (device->path) != port_hash)
        continue;

      NauvixUart *port = nauvix_uart_new ();
      if (nauvix_uart_open (port, device->path, NAUVIX_UART_SPEED_115200))
        {
          nauvix_uart_timeout (port, NAUVIX_DELKACT4_TIMEOUT, NAUVIX_DELKACT4_TIMEOUT);
          // The reset stands before the test of found, so each port that opens is sent one, even
          // after a controller has answered.
          if (nauvix_delkact4_port_reset (port, frame) && found == NULL)
            {
              found = port;
              // Skips the close and the unref below: the open port and its reference pass to the
              // caller.
              continue;
            }
          nauvix_uart_close (port);
        }
      g_object_unref (port);
    }
  g_list_free_full (ports, (GDestroyNotify) nauvix_uart_device_free);
  return found;
}
