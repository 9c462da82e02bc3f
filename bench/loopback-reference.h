/* What the loopback benchmarks of the sonar bus share: a count of the
 * allocations of the process, and the plain recv loop they measure the bus
 * against.
 *
 * Include it in one source file of a program only: it replaces malloc,
 * calloc and realloc.  The program defines
 *     static bool allocation_counted ();
 * which tells whether an allocation by the calling thread counts now. */
#ifndef BENCH_LOOPBACK_REFERENCE_H
#define BENCH_LOOPBACK_REFERENCE_H

#include <glib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

/* Every malloc, calloc and realloc of the process goes through here. */
extern "C" void *__libc_malloc (size_t size);
extern "C" void *__libc_calloc (size_t n, size_t size);
extern "C" void *__libc_realloc (void *p, size_t size);

static bool allocation_counted ();

static std::atomic<unsigned long> allocations { 0 };

static inline void
count_allocation ()
{
  if (allocation_counted ())
    allocations.fetch_add (1, std::memory_order_relaxed);
}

extern "C" void *
malloc (size_t size) noexcept
{
  count_allocation ();
  return __libc_malloc (size);
}

extern "C" void *
calloc (size_t n, size_t size) noexcept
{
  count_allocation ();
  return __libc_calloc (n, size);
}

extern "C" void *
realloc (void *p, size_t size) noexcept
{
  count_allocation ();
  return __libc_realloc (p, size);
}

namespace loopback_reference {

/* 127.0.0.1:port. */
inline sockaddr_in
loopback_address (guint16 port)
{
  sockaddr_in address = {};
  inet_pton (AF_INET, "127.0.0.1", &address.sin_addr);
  address.sin_family = AF_INET;
  address.sin_port = htons (port);
  return address;
}

/* The reference: the same socket as the bus opens, connected to `peer`, and
 * a thread that calls on_start () once, then waits up to 100 ms for the
 * socket and drains it, calling on_datagram (buffer, size) for every
 * datagram of up to `buffer_size` bytes. */
template <typename OnStart, typename OnDatagram>
class PlainLoop
{
public:
  PlainLoop (const sockaddr_in &peer, gsize buffer_size, OnStart on_start, OnDatagram on_datagram)
    : buffer_ (buffer_size), on_start_ (on_start), on_datagram_ (on_datagram)
  {
    fd_ = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    int size = 262144;
    setsockopt (fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    fcntl (fd_, F_SETFL, fcntl (fd_, F_GETFL, 0) | O_NONBLOCK);
    if (connect (fd_, (const sockaddr *) &peer, sizeof peer) != 0)
      g_error ("plain loop: connect: %s", g_strerror (errno));
    socklen_t len = sizeof local_;
    getsockname (fd_, (sockaddr *) &local_, &len);
    thread_ = std::thread ([this] { run (); });
  }

  ~PlainLoop ()
  {
    stop_ = true;
    thread_.join ();
    close (fd_);
  }

  PlainLoop (const PlainLoop &) = delete;
  PlainLoop &operator= (const PlainLoop &) = delete;

  sockaddr_in local () const { return local_; }

private:
  void
  run ()
  {
    on_start_ ();
    pollfd pfd = { fd_, POLLIN, 0 };
    while (!stop_)
      {
        if (poll (&pfd, 1, 100) <= 0)
          continue;
        ssize_t size;
        while ((size = recv (fd_, buffer_.data (), buffer_.size (), 0)) > 0)
          on_datagram_ (buffer_.data (), (gsize) size);
      }
  }

  std::vector<guint8> buffer_;
  OnStart             on_start_;
  OnDatagram          on_datagram_;
  int                 fd_ = -1;
  sockaddr_in         local_ {};
  std::thread         thread_;
  std::atomic<bool>   stop_ { false };
};

} // namespace loopback_reference

#endif
