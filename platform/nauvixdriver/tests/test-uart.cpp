/*
 * Runs a NauvixUart against a pseudo-terminal, so that byte exchange, line settings, time-outs and
 * failures can be checked without hardware. Pty keeps the master side and plays the peer; Port
 * owns the uart and the buffer that its reads fill and its writes send. The traffic tests open the
 * port on the Pty's path, set the time-outs and then move bytes. The others check refused paths
 * and speeds, and the list of ports.
 */
#include <gtest/gtest.h>

#include "nauvix-uart.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>

#include <string>
#include <vector>

namespace {

/* A pseudo-terminal: the test holds the master side, the port opens the
 * slave path. */
class Pty
{
public:
  // The slave can be opened only after grantpt and unlockpt. If a step fails, path_ stays empty.
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
  Pty ()
  {
    master_ = posix_openpt (O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt (master_) == 0 && unlockpt (master_) == 0)
      path_ = ptsname (master_);
  }
  ~Pty () { close_master (); }

  const std::string &path () const { return path_; }
  // May be called more than once: with master_ at -1 the destructor does not close the descriptor
  // a second time.
  void close_master ()
  {
    if (master_ >= 0)
      close (master_);
    master_ = -1;
  }
  // A failed ASSERT returns from this function only; the calling test carries on.
  void send (const std::string &bytes) { ASSERT_EQ (write (master_, bytes.data (), bytes.size ()), (ssize_t) bytes.size ()); }
  // Blocks until n bytes have come, so ask for no more than the port wrote. A read error or end of
  // file gives a shorter string.
  std::string receive (size_t n)
  {
    std::string out;
    char c;
    while (out.size () < n && read (master_, &c, 1) == 1)
      out.push_back (c);
    return out;
  }

private:
  int         master_ = -1;
  std::string path_;
};

std::string
buffer_bytes (NauvixBuffer *buffer)
{
  guint32 size = 0;
  auto *data = static_cast<const char *> (nauvix_buffer_get (buffer, &size));
  return std::string (data != NULL ? data : "", size);
}

struct Port
{
  NauvixUart   *uart = nauvix_uart_new ();
  NauvixBuffer *buffer = nauvix_buffer_new ();
  ~Port ()
  {
    g_object_unref (uart);
    g_object_unref (buffer);
  }
};

} // namespace

TEST (Uart, ExchangesBytesWithThePeer)
{
  Pty pty;
  ASSERT_FALSE (pty.path ().empty ());
  Port port;
  ASSERT_TRUE (nauvix_uart_open (port.uart, pty.path ().c_str (), NAUVIX_UART_SPEED_115200));
  EXPECT_EQ (pty.path (), nauvix_uart_get_path (port.uart));
  ASSERT_TRUE (nauvix_uart_timeout (port.uart, 0.2, 0.2));

  // The length is given because the frame contains NUL bytes, which would cut a plain C string
  // short.
  const std::string frame ("\xAA\x00\x00\x00\x40\x00\x04\x44", 8);
  nauvix_buffer_set (port.buffer, NAUVIX_DATA_TYPE_BLOB, frame.data (), frame.size ());
  EXPECT_EQ (nauvix_uart_write (port.uart, port.buffer), NAUVIX_UART_STATUS_OK);
  EXPECT_EQ (pty.receive (frame.size ()), frame); /* raw: no byte changed or added */

  // Includes line feed, carriage return and the XON/XOFF codes 0x11 and 0x13, which a terminal not
  // in raw mode could translate or swallow.
  const std::string answer ("\x01\x0A\x0D\xFF\x11\x13", 6);
  pty.send (answer);
  EXPECT_EQ (nauvix_uart_read (port.uart, port.buffer, answer.size ()), NAUVIX_UART_STATUS_OK);
  EXPECT_EQ (buffer_bytes (port.buffer), answer);
}

TEST (Uart, OpensRawEightNoneOneAtTheCodedSpeed)
{
  const struct
  {
    guint   code;
    speed_t speed;
  } cases[] = {
    { NAUVIX_UART_SPEED_4800, B4800 },   { NAUVIX_UART_SPEED_9600, B9600 },
    { NAUVIX_UART_SPEED_19200, B19200 }, { NAUVIX_UART_SPEED_38400, B38400 },
    { NAUVIX_UART_SPEED_115200, B115200 },
  };
  Pty pty;
  Port port;
  for (const auto &c : cases)
    {
      ASSERT_TRUE (nauvix_uart_open (port.uart, pty.path ().c_str (), c.code)) << c.code;
      /* The line settings belong to the terminal, so a second look sees them. */
      int fd = open (pty.path ().c_str (), O_RDWR | O_NOCTTY);
      ASSERT_GE (fd, 0);
      struct termios tio;
      ASSERT_EQ (tcgetattr (fd, &tio), 0);
      close (fd);
      EXPECT_EQ (cfgetospeed (&tio), c.speed) << c.code;
      EXPECT_EQ (cfgetispeed (&tio), c.speed) << c.code;
      EXPECT_EQ (tio.c_cflag & CSIZE, (tcflag_t) CS8) << c.code;
      // No parity, one stop bit and no RTS/CTS flow control.
      EXPECT_EQ (tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << c.code;
      EXPECT_EQ (tio.c_iflag & (IXON | IXOFF | ICRNL), 0u) << c.code;
      EXPECT_EQ (tio.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.code;
      EXPECT_EQ (tio.c_oflag & OPOST, 0u) << c.code;
      // Closed in each round so that the next speed is set by a fresh open.
      nauvix_uart_close (port.uart);
    }
}

TEST (Uart, ShortAnswerTimesOutWithTheBytesThatCame)
{
  Pty pty;
  Port port;
  ASSERT_TRUE (nauvix_uart_open (port.uart, pty.path ().c_str (), NAUVIX_UART_SPEED_115200));
  ASSERT_TRUE (nauvix_uart_timeout (port.uart, 0.1, 0.1));

  pty.send ("abc");
  gint64 begin = g_get_monotonic_time ();
  EXPECT_EQ (nauvix_uart_read (port.uart, port.buffer, 25), NAUVIX_UART_STATUS_TIMEOUT);
  // The time-out of 0.1 s is 100000 us; 1000 us are allowed for rounding.
  EXPECT_GE (g_get_monotonic_time () - begin, 100000 - 1000);
  EXPECT_EQ (buffer_bytes (port.buffer), "abc");
  // A read that gets nothing must empty the buffer, not leave the earlier "abc" in it.
  EXPECT_EQ (nauvix_uart_read (port.uart, port.buffer, 1), NAUVIX_UART_STATUS_TIMEOUT);
  EXPECT_EQ (buffer_bytes (port.buffer), "");
}

TEST (Uart, ClosedPeerAndClosedPortFail)
{
  Pty pty;
  Port port;
  ASSERT_TRUE (nauvix_uart_open (port.uart, pty.path ().c_str (), NAUVIX_UART_SPEED_115200));
  ASSERT_TRUE (nauvix_uart_timeout (port.uart, 1.0, 1.0));

  pty.close_master ();
  gint64 begin = g_get_monotonic_time ();
  EXPECT_EQ (nauvix_uart_read (port.uart, port.buffer, 4), NAUVIX_UART_STATUS_ERROR);
  // The limit is half of the 1 s time-out, so a read that waited it out would fail here.
  EXPECT_LT (g_get_monotonic_time () - begin, 500000); /* at once, not after the time-out */

  nauvix_uart_close (port.uart);
  EXPECT_EQ (nauvix_uart_get_path (port.uart), nullptr);
  EXPECT_EQ (nauvix_uart_read (port.uart, port.buffer, 4), NAUVIX_UART_STATUS_ERROR);
  EXPECT_EQ (nauvix_uart_write (port.uart, port.buffer), NAUVIX_UART_STATUS_ERROR);
}

TEST (Uart, RefusesWhatIsNotATerminal)
{
  Pty pty;
  g_autofree gchar *file = NULL;
  // A regular file can be opened but is no terminal. Only its path is needed, so the descriptor is
  // closed.
  int fd = g_file_open_tmp ("uart-XXXXXX", &file, NULL);
  ASSERT_GE (fd, 0);
  close (fd);

  // The first three have a valid speed and a bad path; the last two have a real terminal, which
  // leaves the speed code as the reason to refuse.
  const struct
  {
    std::string     path;
    guint           speed;
  } cases[] = {
    { "/dev/null", NAUVIX_UART_SPEED_115200 },
    { file, NAUVIX_UART_SPEED_115200 },
    { "/nonexistent/tty", NAUVIX_UART_SPEED_115200 },
    { pty.path (), 99 },
    { pty.path (), 0 },
  };
  Port port;
  for (const auto &c : cases)
    {
      EXPECT_FALSE (nauvix_uart_open (port.uart, c.path.c_str (), c.speed)) << c.path;
      EXPECT_EQ (nauvix_uart_get_path (port.uart), nullptr) << c.path;
    }
  EXPECT_FALSE (nauvix_uart_timeout (port.uart, -1, 0.2));
  // NAN compares false with any number, so a bare test for negative values would let it through.
  EXPECT_FALSE (nauvix_uart_timeout (port.uart, 0.2, NAN));
  unlink (file);
}

TEST (Uart, ListsExtraPortsAfterTheKernelOnes)
{
  Pty pty;
  // Entries are name=path, separated by colons. "broken" has no equals sign and "=nameless" no
  // name, so only actuator and second may appear.
  std::string extra = "actuator=" + pty.path () + ":broken:=nameless:second=/dev/null";
  g_setenv ("NAUVIX_UART_EXTRA", extra.c_str (), TRUE);
  GList *list = nauvix_uart_list ();
  // Removed again so that later tests do not see the extra ports.
  g_unsetenv ("NAUVIX_UART_EXTRA");

  // Copies the strings, since the list is freed before the checks.
  std::vector<std::pair<std::string, std::string>> seen;
  for (GList *l = list; l != NULL; l = l->next)
    {
      auto *d = static_cast<NauvixUartDevice *> (l->data);
      seen.emplace_back (d->name, d->path);
    }
  g_list_free_full (list, (GDestroyNotify) nauvix_uart_device_free);

  ASSERT_GE (seen.size (), 2u);
  EXPECT_EQ (seen[seen.size () - 2], std::make_pair (std::string ("actuator"), pty.path ()));
  EXPECT_EQ (seen.back (), std::make_pair (std::string ("second"), std::string ("/dev/null")));
  // Covers all but the last two entries. Writing i + 2 avoids the unsigned wrap that size () - 2
  // has for short lists, and with no kernel ports the loop does not run.
  for (size_t i = 0; i + 2 < seen.size (); i++)
    EXPECT_EQ ("/dev/" + seen[i].first, seen[i].second);
}
