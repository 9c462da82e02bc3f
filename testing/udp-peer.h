/* Test helper: a scripted UDP peer on a loopback address, standing in for
 * the sonar at the other end of a DelkaSonarBusEth.  Header-only.
 *
 *   UdpPeer peer (UdpPeer::answer_announcement ());   // binds 127.0.0.1:0
 *   DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (peer.uri ().c_str (), 0, 16);
 *   peer.send ({ 0x00, 0x00, 0x03, 0x10 });              // a state datagram to the bus
 *   ASSERT_TRUE (peer.wait_received (2));              // announcement + one command
 *
 * The peer receives on its own thread.  Every datagram is recorded (see
 * received()) and then handed to the handler, which may answer with send().
 * send() goes to the address the last datagram came from, which is the bus
 * once it has announced itself.  The handler runs on the peer's thread and
 * may be replaced at any time with set_handler(); clear it (set_handler({}))
 * before what it captures goes away.
 *
 * close() closes the socket (the bus then gets ICMP errors back); reopen()
 * binds the same address and port again. */
#ifndef TESTING_UDP_PEER_H
#define TESTING_UDP_PEER_H

#include "datagram-fields.h"

#include <glib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class UdpPeer
{
public:
  using Handler = std::function<void (UdpPeer &peer, const Datagram &datagram)>;

  explicit UdpPeer (Handler handler = {}, const char *address = "127.0.0.1")
    : handler_ (std::move (handler))
  {
    std::memset (&local_, 0, sizeof local_);
    local_.sin_family = AF_INET;
    inet_pton (AF_INET, address, &local_.sin_addr);
    open ();
  }

  ~UdpPeer () { close (); }

  UdpPeer (const UdpPeer &) = delete;
  UdpPeer &operator= (const UdpPeer &) = delete;

  std::uint16_t port () const { return ntohs (local_.sin_port); }

  std::string
  address () const
  {
    char text[INET_ADDRSTRLEN];
    inet_ntop (AF_INET, &local_.sin_addr, text, sizeof text);
    return text;
  }

  /* "eth://address:port", the URI of this peer for delka_sonar_bus_eth_new. */
  std::string uri () const { return "eth://" + address () + ":" + std::to_string (port ()); }

  /* The socket, for senders that want to send on it directly. */
  int fd () const { return fd_; }

  /* The address of the last sender (the bus); valid once has_remote(). */
  bool has_remote () const { std::lock_guard<std::mutex> g (lock_); return has_remote_; }
  sockaddr_in remote () const { std::lock_guard<std::mutex> g (lock_); return remote_; }

  /* Replaces the handler; waits for a handler that is running to return,
   * so a handler never outlives what it refers to.  Not to be called from
   * a handler. */
  void
  set_handler (Handler handler)
  {
    std::lock_guard<std::mutex> g (handler_lock_);
    handler_ = std::move (handler);
  }

  /* Sends one datagram to the last sender; false when there is none yet or
   * the send failed. */
  bool
  send (const void *data, size_t length)
  {
    sockaddr_in to;
    {
      std::lock_guard<std::mutex> g (lock_);
      if (!has_remote_)
        return false;
      to = remote_;
    }
    return sendto (fd_, data, length, 0, (const sockaddr *) &to, sizeof to) == (ssize_t) length;
  }

  bool send (const Datagram &datagram) { return send (datagram.data (), datagram.size ()); }

  /* Sends one datagram to `to`; false when the send failed. */
  bool
  send_to (const sockaddr_in &to, const void *data, size_t length)
  {
    return sendto (fd_, data, length, 0, (const sockaddr *) &to, sizeof to) == (ssize_t) length;
  }

  std::vector<Datagram>
  received () const
  {
    std::lock_guard<std::mutex> g (lock_);
    return received_;
  }

  size_t
  received_count () const
  {
    std::lock_guard<std::mutex> g (lock_);
    return received_.size ();
  }

  /* Waits until at least `count` datagrams have been received in all. */
  bool
  wait_received (size_t count, gint64 timeout_us = 5 * G_USEC_PER_SEC)
  {
    std::unique_lock<std::mutex> g (lock_);
    return changed_.wait_for (g, std::chrono::microseconds (timeout_us),
                              [&] { return received_.size () >= count; });
  }

  void
  close ()
  {
    if (fd_ < 0)
      return;
    stop_ = true;
    thread_.join ();
    ::close (fd_);
    fd_ = -1;
  }

  /* Binds the same address and port again after close(). */
  void
  reopen ()
  {
    if (fd_ < 0)
      open ();
  }

  /* The bytes of the master-address announcement a bus sends for the
   * leading address a.b.c.d. */
  static Datagram
  announcement (std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
  {
    return { 0x01, 0x10, 0x00, 0x71, a, b, c, d };
  }

  static bool
  is_announcement (const Datagram &d)
  {
    return d.size () == 8 && d[0] == 0x01 && d[1] == 0x10 && d[2] == 0x00 && d[3] == 0x71;
  }

  /* An answer datagram (type 2, version 0x10) to the command with `counter`,
   * with `result` in byte 5. */
  static Datagram
  answer (std::uint8_t counter = 0, std::uint8_t result = 0)
  {
    return { 0x06, 0x00, 0x02, 0x10, counter, result };
  }

  /* A handler that accepts every master-address announcement. */
  static Handler
  answer_announcement ()
  {
    return [] (UdpPeer &peer, const Datagram &d) {
      if (is_announcement (d))
        peer.send (answer ());
    };
  }

private:
  void
  open ()
  {
    fd_ = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
      g_error ("UdpPeer: socket: %s", g_strerror (errno));
    socklen_t len = sizeof local_;
    if (bind (fd_, (const sockaddr *) &local_, sizeof local_) != 0 ||
        getsockname (fd_, (sockaddr *) &local_, &len) != 0)
      g_error ("UdpPeer: bind %s: %s", address ().c_str (), g_strerror (errno));
    stop_ = false;
    thread_ = std::thread ([this] { run (); });
  }

  void
  run ()
  {
    std::vector<std::uint8_t> buffer (65536);
    pollfd pfd = { fd_, POLLIN, 0 };
    while (!stop_)
      {
        if (poll (&pfd, 1, 20) <= 0)
          continue;
        sockaddr_in from;
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom (fd_, buffer.data (), buffer.size (), MSG_DONTWAIT,
                              (sockaddr *) &from, &from_len);
        if (n < 0)
          continue;
        Datagram datagram (buffer.begin (), buffer.begin () + n);
        {
          std::lock_guard<std::mutex> g (lock_);
          remote_ = from;
          has_remote_ = true;
          received_.push_back (datagram);
        }
        changed_.notify_all ();
        std::lock_guard<std::mutex> g (handler_lock_);
        if (handler_)
          handler_ (*this, datagram);
      }
  }

  std::mutex               handler_lock_;
  Handler                  handler_;
  sockaddr_in              local_;
  int                      fd_ = -1;
  std::thread              thread_;
  std::atomic<bool>        stop_ { false };

  mutable std::mutex       lock_;
  std::condition_variable  changed_;
  sockaddr_in              remote_ {};
  bool                     has_remote_ = false;
  std::vector<Datagram>    received_;
};

} // namespace testing_support

#endif /* TESTING_UDP_PEER_H */
