/* Status exchanges per second with the rotator controller through the
 * driver's protocol code (request built, written, 25-byte answer read and
 * checked, record copied out), against a bare loop on the same pseudo-
 * terminal and fake controller in the same run: write the 8 request bytes,
 * read 25 bytes.  Windows of the two alternate, so that drift of the
 * machine weighs on both.  Counters:
 *   ratio                  protocol exchanges / bare exchanges per second
 *   protocol_eps, bare_eps exchanges per second of each
 * The goal is a ratio of at least 0.9. */
#include <benchmark/benchmark.h>

#include "fake-controller.h"
#include "nauvix-delkact4-port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

const gint64 WINDOW_US = 20000;

/* The bare loop: one exchange on a raw descriptor. */
bool
bare_exchange (int fd)
{
  static const guint8 request[8] = { 0xAA, 0, 0, 0, 0x40, 0, 0x04, 0x44 };
  if (write (fd, request, sizeof request) != (ssize_t) sizeof request)
    return false;
  guint8 answer[25];
  size_t got = 0;
  while (got < sizeof answer)
    {
      struct pollfd p = { fd, POLLIN, 0 };
      if (poll (&p, 1, 200) <= 0)
        return false;
      ssize_t n = read (fd, answer + got, sizeof answer - got);
      if (n <= 0)
        return false;
      got += (size_t) n;
    }
  return true;
}

void
BM_StatusExchange (benchmark::State &state)
{
  delkact4_fake::FakeController fake;
  int fd = open (fake.slave_path ().c_str (), O_RDWR | O_NOCTTY);
  struct termios tio;
  tcgetattr (fd, &tio);
  cfmakeraw (&tio);
  tcsetattr (fd, TCSANOW, &tio);

  NauvixUart *port = nauvix_uart_new ();
  NauvixBuffer *frame = nauvix_buffer_new ();
  if (fd < 0 || !nauvix_uart_open (port, fake.slave_path ().c_str (), NAUVIX_UART_SPEED_115200))
    {
      state.SkipWithError ("no pseudo-terminal");
      return;
    }
  nauvix_uart_timeout (port, 0.2, 0.2);

  double bare_n = 0, bare_s = 0, proto_n = 0, proto_s = 0;
  for (auto _ : state)
    {
      gint64 start = g_get_monotonic_time (), now = start;
      for (; now - start < WINDOW_US; now = g_get_monotonic_time ())
        if (bare_exchange (fd))
          bare_n++;
      bare_s += (now - start) / 1e6;

      start = now = g_get_monotonic_time ();
      NauvixDelkact4Status status;
      for (; now - start < WINDOW_US; now = g_get_monotonic_time ())
        if (nauvix_delkact4_port_status (port, frame, &status))
          proto_n++;
      proto_s += (now - start) / 1e6;
    }
  state.counters["bare_eps"] = bare_n / bare_s;
  state.counters["protocol_eps"] = proto_n / proto_s;
  state.counters["ratio"] = (proto_n / proto_s) / (bare_n / bare_s);

  g_object_unref (frame);
  g_object_unref (port);
  close (fd);
}

BENCHMARK (BM_StatusExchange)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN ();
