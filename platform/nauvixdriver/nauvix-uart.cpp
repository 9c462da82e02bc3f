/*
 * Lists the serial ports of a Linux system and moves bytes through one of them with time limits. A
 * port is opened in raw, non-blocking mode; reads and writes then try the transfer first and wait
 * in poll only when the kernel has nothing to give or no room. One deadline covers a whole
 * transfer, however many pieces it takes. Opening closes the previous port, and finalizing closes
 * the last one.
 */
#include "nauvix-uart.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Releases what device_new allocated, for one element of the list; the GList itself is freed
// separately.
void
nauvix_uart_device_free (NauvixUartDevice *device)
{
  if (device == NULL)
    return;
  g_free (device->name);
  g_free (device->path);
  g_free (device);
}

static NauvixUartDevice *
device_new (const gchar *name, const gchar *path)
{
  NauvixUartDevice *d = g_new0 (NauvixUartDevice, 1);
  d->name = g_strdup (name);
  d->path = g_strdup (path);
  return d;
}

/* A terminal of the kernel's list that belongs to a serial device; serial
 * core ports without hardware say so with the type 0. */
static bool
kernel_serial_port (const std::string &name)
{
  std::string dir = "/sys/class/tty/" + name;
  if (!g_file_test ((dir + "/device").c_str (), G_FILE_TEST_EXISTS))
    return false;
  g_autofree gchar *type = NULL;
  // The file holds text such as "4" or "0" with a newline, at which the parsing stops. A device
  // without a type file counts as a serial port.
  if (g_file_get_contents ((dir + "/type").c_str (), &type, NULL, NULL))
    return g_ascii_strtoll (type, NULL, 10) != 0;
  return true;
}

GList *
nauvix_uart_list (void)
{
  std::vector<std::string> names;
  if (DIR *dir = opendir ("/sys/class/tty"))
    {
      while (struct dirent *e = readdir (dir))
        if (e->d_name[0] != '.' && kernel_serial_port (e->d_name))
          names.push_back (e->d_name);
      closedir (dir);
    }
  // Directory order is arbitrary, so sorting makes the result repeatable. The order is by
  // characters: ttyUSB10 comes before ttyUSB2.
  std::sort (names.begin (), names.end ());

  GList *list = NULL;
  for (const auto &n : names)
    list = g_list_prepend (list, device_new (n.c_str (), ("/dev/" + n).c_str ()));

  // Adds NAME=PATH items separated by colons, without checking that the path exists.
  // "gps=/tmp/a:bad:=x:y=" adds just gps, since the others lack the sign, the name or the path.
  // The first '=' splits, so a path may contain more of them but no colon.
  const gchar *extra = g_getenv ("NAUVIX_UART_EXTRA");
  g_auto (GStrv) items = extra != NULL ? g_strsplit (extra, ":", -1) : NULL;
  for (gchar **item = items; item != NULL && *item != NULL; item++)
    {
      const gchar *eq = strchr (*item, '=');
      if (eq == NULL || eq == *item || eq[1] == '\0')
        continue;
      g_autofree gchar *name = g_strndup (*item, eq - *item);
      list = g_list_prepend (list, device_new (name, eq + 1));
    }
  // Items were prepended to avoid walking the list each time; reversing restores the sorted ports
  // followed by the extra ones.
  return g_list_reverse (list);
}

struct _NauvixUart
{
  GObject              parent_instance;

  /* Used by one thread at a time. */
  int                  fd;
  gchar               *path;
  gint64               rx_timeout;   /* us */
  gint64               tx_timeout;   /* us */
  std::vector<guint8> *scratch;      /* bytes of the read in progress */
};

G_DEFINE_FINAL_TYPE (NauvixUart, nauvix_uart, G_TYPE_OBJECT)

static void
nauvix_uart_finalize (GObject *object)
{
  NauvixUart *self = NAUVIX_UART (object);
  nauvix_uart_close (self);
  delete self->scratch;
  G_OBJECT_CLASS (nauvix_uart_parent_class)->finalize (object);
}

static void
nauvix_uart_class_init (NauvixUartClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_uart_finalize;
}

static void
nauvix_uart_init (NauvixUart *self)
{
  // GObject zeroes the instance, and 0 is a valid descriptor, so closing an unopened port would
  // otherwise close standard input.
  self->fd = -1;
  self->rx_timeout = G_TIME_SPAN_SECOND;
  self->tx_timeout = G_TIME_SPAN_SECOND;
  self->scratch = new std::vector<guint8> ();
}

NauvixUart *
nauvix_uart_new (void)
{
  return NAUVIX_UART (g_object_new (NAUVIX_TYPE_UART, NULL));
}

static speed_t
speed_of (guint speed)
{
  switch (speed)
    {
    case NAUVIX_UART_SPEED_4800:
      return B4800;
    case NAUVIX_UART_SPEED_9600:
      return B9600;
    case NAUVIX_UART_SPEED_19200:
      return B19200;
    case NAUVIX_UART_SPEED_38400:
      return B38400;
    case NAUVIX_UART_SPEED_115200:
      return B115200;
    }
  // B0 serves as the mark for an unsupported speed; as a real setting it would hang up the line.
  return B0;
}

gboolean
nauvix_uart_open (NauvixUart  *uart,
                  const gchar *path,
                  guint        speed)
{
  g_return_val_if_fail (NAUVIX_IS_UART (uart), FALSE);
  g_return_val_if_fail (path != NULL, FALSE);

  // Happens before any check of the speed or the path, so a failed open leaves the object closed
  // rather than on its old port.
  nauvix_uart_close (uart);
  speed_t baud = speed_of (speed);
  if (baud == B0)
    return FALSE;

  // O_NOCTTY keeps the port from becoming the controlling terminal of the process. O_NONBLOCK
  // keeps open from waiting for a carrier and makes later transfers return EAGAIN instead of
  // blocking.
  int fd = open (path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return FALSE;

  struct termios tio;
  if (!isatty (fd) || tcgetattr (fd, &tio) != 0)
    {
      close (fd);
      return FALSE;
    }
  cfmakeraw (&tio);
  // Sets 8 data bits, no parity, one stop bit and no flow control. CLOCAL ignores the modem lines,
  // so devices wired without them still work.
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  /* With one byte as the minimum a read without data fails with EAGAIN
   * instead of giving 0, which stays the sign of a hang-up. */
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed (&tio, baud) != 0 || cfsetospeed (&tio, baud) != 0 || tcsetattr (fd, TCSANOW, &tio) != 0)
    {
      close (fd);
      return FALSE;
    }
  // Discards bytes that were queued before the new settings took effect.
  tcflush (fd, TCIOFLUSH);

  uart->fd = fd;
  uart->path = g_strdup (path);
  return TRUE;
}

static bool
timeout_ok (gdouble seconds)
{
  // The upper bound keeps the conversion in range: 1e9 s are 1e15 us, well within a gint64.
  return std::isfinite (seconds) && seconds >= 0 && seconds < 1e9;
}

gboolean
nauvix_uart_timeout (NauvixUart *uart,
                     gdouble     rx_timeout,
                     gdouble     tx_timeout)
{
  g_return_val_if_fail (NAUVIX_IS_UART (uart), FALSE);

  // Both are checked before either is stored. For example, 0.5 s becomes 500000 us.
  if (!timeout_ok (rx_timeout) || !timeout_ok (tx_timeout))
    return FALSE;
  uart->rx_timeout = (gint64) (rx_timeout * G_TIME_SPAN_SECOND);
  uart->tx_timeout = (gint64) (tx_timeout * G_TIME_SPAN_SECOND);
  return TRUE;
}

const gchar *
nauvix_uart_get_path (NauvixUart *uart)
{
  g_return_val_if_fail (NAUVIX_IS_UART (uart), NULL);
  // Owned by the object: valid until the next open or close, and NULL while closed.
  return uart->path;
}

/* Waits until the port is ready for `events` or the deadline passes:
 * OK when ready, TIMEOUT, or ERROR when the port failed or hung up. */
static NauvixUartStatus
wait_ready (int fd, short events, gint64 deadline)
{
  for (;;)
    {
      gint64 left = deadline - g_get_monotonic_time ();
      if (left <= 0)
        return NAUVIX_UART_STATUS_TIMEOUT;
      struct pollfd p = { fd, events, 0 };
      // Rounds up to whole milliseconds: 1500 us wait 2 ms, and 1 us waits 1 ms instead of 0,
      // which would spin until the deadline.
      int n = poll (&p, 1, (int) MIN ((left + 999) / 1000, (gint64) G_MAXINT));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return NAUVIX_UART_STATUS_ERROR;
      // Goes back to the clock, which decides about the timeout, since the wait may have been
      // capped at G_MAXINT.
      if (n == 0)
        continue;
      // Tested before the failure flags, so data that arrived ahead of a hang-up can still be
      // read.
      if ((p.revents & events) != 0)
        return NAUVIX_UART_STATUS_OK;
      return NAUVIX_UART_STATUS_ERROR; /* POLLERR, POLLHUP or POLLNVAL alone */
    }
}

NauvixUartStatus
nauvix_uart_write (NauvixUart   *uart,
                   NauvixBuffer *buffer)
{
  g_return_val_if_fail (NAUVIX_IS_UART (uart), NAUVIX_UART_STATUS_ERROR);
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NAUVIX_UART_STATUS_ERROR);

  if (uart->fd < 0)
    return NAUVIX_UART_STATUS_ERROR;
  guint32 size = 0;
  const guint8 *data = static_cast<const guint8 *> (nauvix_buffer_get (buffer, &size));
  gint64 deadline = g_get_monotonic_time () + uart->tx_timeout;
  guint32 done = 0;
  while (done < size)
    {
      ssize_t n = write (uart->fd, data + done, size - done);
      if (n > 0)
        {
          done += (guint32) n;
          continue;
        }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && errno != EAGAIN)
        return NAUVIX_UART_STATUS_ERROR;
      NauvixUartStatus ready = wait_ready (uart->fd, POLLOUT, deadline);
      if (ready != NAUVIX_UART_STATUS_OK)
        return ready;
    }
  // The kernel has accepted all bytes, though they may still be on their way out. An empty buffer
  // gets here without a write.
  return NAUVIX_UART_STATUS_OK;
}

NauvixUartStatus
nauvix_uart_read (NauvixUart   *uart,
                  NauvixBuffer *buffer,
                  guint32       size)
{
  g_return_val_if_fail (NAUVIX_IS_UART (uart), NAUVIX_UART_STATUS_ERROR);
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), NAUVIX_UART_STATUS_ERROR);

  if (uart->fd < 0)
    return NAUVIX_UART_STATUS_ERROR;
  std::vector<guint8> &bytes = *uart->scratch;
  bytes.resize (size);
  gint64 deadline = g_get_monotonic_time () + uart->rx_timeout;
  guint32 done = 0;
  NauvixUartStatus status = NAUVIX_UART_STATUS_OK;
  // Reading comes before waiting, so even a timeout of 0 collects the bytes already there.
  while (done < size)
    {
      ssize_t n = read (uart->fd, bytes.data () + done, size - done);
      if (n > 0)
        {
          done += (guint32) n;
          continue;
        }
      if (n < 0 && errno == EINTR)
        continue;
      if (n == 0 || errno != EAGAIN) /* the end of a terminal is a hang-up */
        {
          status = NAUVIX_UART_STATUS_ERROR;
          break;
        }
      status = wait_ready (uart->fd, POLLIN, deadline);
      if (status != NAUVIX_UART_STATUS_OK)
        break;
    }
  // Runs after a timeout or an error too: if 3 of 8 bytes came, the buffer holds those 3 and the
  // status tells why it is short.
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_BLOB, bytes.data (), done);
  return status;
}

void
nauvix_uart_close (NauvixUart *uart)
{
  g_return_if_fail (NAUVIX_IS_UART (uart));

  if (uart->fd >= 0)
    close (uart->fd);
  // Makes a repeated close harmless and lets read and write refuse a closed port.
  uart->fd = -1;
  g_clear_pointer (&uart->path, g_free);
}
