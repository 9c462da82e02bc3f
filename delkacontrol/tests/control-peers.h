/* Test helpers of the sonar control: a scripted sonar on a loopback UDP
 * port that answers every command and records it, a relay that puts a
 * recording UDP port in front of an emulator, and a count of the process's
 * threads by name.
 * Header-only. */
#ifndef DELKA_TESTS_CONTROL_PEERS_H
#define DELKA_TESTS_CONTROL_PEERS_H

#include "emulator-fixture.h"
#include "udp-peer.h"
#include "wait-until.h"

#include <dirent.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace control_test {

using testing_support::Datagram;
using testing_support::UdpPeer;

constexpr size_t   kEpSize       = delka_test::EP_SIZE;
constexpr guint8   kRegisterWrite = 0x01;
constexpr guint8   kRegisterRead  = 0x02;
constexpr guint8   kControlWord   = 0x77;
constexpr guint8   kEpRead        = 0x8A;

using delka_test::get16;
using delka_test::get32;
using delka_test::put16;
using delka_test::put32;

/* An answer to `command`: counter, result and data. */
inline Datagram
answer_to (const Datagram &command, guint8 result, const Datagram &data = {})
{
  /* Sized at once: an insert after a braced list trips a false bounds
   * warning of g++ 12. */
  Datagram a (8 + data.size (), 0);
  a[2] = 0x02;
  a[3] = 0x10;
  a[4] = command[2];
  a[5] = result;
  put16 (a, 6, (guint16) data.size ());
  for (size_t i = 0; i < data.size (); i++)
    a[8 + i] = data[i];
  return a;
}

inline bool
is_command (const Datagram &d, guint8 code)
{
  return d.size () >= 4 && d[0] == 0x01 && d[1] == 0x10 && d[3] == code;
}

/* The control words sent, in order. */
inline std::vector<guint32>
control_words (const std::vector<Datagram> &sent)
{
  std::vector<guint32> words;
  for (const auto &d : sent)
    if (is_command (d, kControlWord) && d.size () >= 8)
      words.push_back (get32 (d, 4));
  return words;
}

/* A sonar that answers every command at once: register reads with the
 * version word at address 0 and the values of `registers` elsewhere (0 by
 * default), passport reads from `passport`, everything else with success.
 * `refuse` picks commands answered with result 1, `drop` commands not
 * answered at all.  Every datagram is recorded. */
class ScriptedSonar
{
public:
  using Pick = std::function<bool (const Datagram &)>;

  ScriptedSonar (Datagram passport, guint32 version)
    : passport_ (std::move (passport)), version_ (version),
      peer_ ([this] (UdpPeer &p, const Datagram &d) { answer (p, d); })
  {
  }

  ~ScriptedSonar () { peer_.set_handler ({}); }

  std::string uri () const { return peer_.uri (); }
  UdpPeer &peer () { return peer_; }

  void
  set_refuse (Pick pick)
  {
    std::lock_guard<std::mutex> g (lock_);
    refuse_ = std::move (pick);
  }

  void
  set_drop (Pick pick)
  {
    std::lock_guard<std::mutex> g (lock_);
    drop_ = std::move (pick);
  }

  void
  set_register (guint8 address, guint32 value)
  {
    std::lock_guard<std::mutex> g (lock_);
    registers_[address] = value;
  }

  /* Commands received (announcements left out), from index `from`. */
  std::vector<Datagram>
  commands (size_t from = 0) const
  {
    std::vector<Datagram> out;
    for (const auto &d : peer_.received ())
      if (!UdpPeer::is_announcement (d))
        out.push_back (d);
    if (from >= out.size ())
      return {};
    return std::vector<Datagram> (out.begin () + (std::ptrdiff_t) from, out.end ());
  }

  size_t mark () const { return commands ().size (); }

private:
  void
  answer (UdpPeer &p, const Datagram &d)
  {
    if (UdpPeer::is_announcement (d))
      {
        p.send (UdpPeer::answer ());
        return;
      }
    if (d.size () < 4)
      return;
    std::lock_guard<std::mutex> g (lock_);
    if (drop_ && drop_ (d))
      return;
    if (refuse_ && refuse_ (d))
      {
        p.send (answer_to (d, 1));
        return;
      }
    if ((d[3] == kRegisterRead || d[3] == 0x82) && d.size () >= 7)
      {
        Datagram value (4);
        put32 (value, 0, d[6] == 0 ? version_ : registers_[d[6]]);
        p.send (answer_to (d, 0, value));
      }
    else if (d[3] == kEpRead && d.size () >= 10)
      {
        size_t length = get16 (d, 4), address = get32 (d, 6);
        Datagram data (length, 0);
        for (size_t i = 0; i < length && address + i < passport_.size (); i++)
          data[i] = passport_[address + i];
        p.send (answer_to (d, 0, data));
      }
    else
      p.send (answer_to (d, 0));
  }

  Datagram                  passport_;
  guint32                   version_;
  std::mutex                lock_;
  Pick                      refuse_;
  Pick                      drop_;
  std::map<guint8, guint32> registers_;
  UdpPeer                   peer_;
};

/* The bytes of a file, empty when it cannot be read. */
inline Datagram
file_bytes (const std::string &path)
{
  gchar *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &contents, &length, NULL))
    return {};
  Datagram bytes (contents, contents + length);
  g_free (contents);
  return bytes;
}

/* A recording UDP port in front of an emulator: what the bus sends to the
 * front port goes on to the emulator from a second socket, and what the
 * emulator sends back returns to the bus. */
class EmulatorRelay
{
public:
  explicit EmulatorRelay (guint16 emulator_port)
    : back_ (connected_socket (emulator_port)),
      front_ ([this] (UdpPeer &, const Datagram &d) { forward (d); })
  {
    thread_ = std::thread ([this] { run (); });
  }

  ~EmulatorRelay ()
  {
    front_.set_handler ({});
    stop_ = true;
    thread_.join ();
    ::close (back_);
  }

  std::string uri () const { return front_.uri (); }

  /* Everything the bus sent, announcements included. */
  std::vector<Datagram> sent () const { return front_.received (); }

  /* Waits until a datagram sent from index `from` on satisfies `pick`. */
  bool
  wait_sent (size_t from, const std::function<bool (const Datagram &)> &pick, gint64 timeout_us)
  {
    gint64 end = g_get_monotonic_time () + timeout_us;
    for (size_t seen = from;;)
      {
        std::vector<Datagram> all = front_.received ();
        for (; seen < all.size (); seen++)
          if (pick (all[seen]))
            return true;
        gint64 left = end - g_get_monotonic_time ();
        if (left <= 0 || !front_.wait_received (seen + 1, left))
          return false;
      }
  }

private:
  static int
  connected_socket (guint16 port)
  {
    int fd = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons (port);
    inet_pton (AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || connect (fd, (const sockaddr *) &to, sizeof to) != 0)
      g_error ("EmulatorRelay: %s", g_strerror (errno));
    return fd;
  }

  void forward (const Datagram &d) { (void) ::send (back_, d.data (), d.size (), 0); }

  void
  run ()
  {
    std::vector<guint8> buffer (65536);
    pollfd pfd = { back_, POLLIN, 0 };
    while (!stop_)
      {
        if (poll (&pfd, 1, 20) <= 0)
          continue;
        ssize_t n = recv (back_, buffer.data (), buffer.size (), MSG_DONTWAIT);
        if (n > 0)
          front_.send (buffer.data (), (size_t) n);
      }
  }

  int               back_;
  std::atomic<bool> stop_ { false };
  UdpPeer           front_;
  std::thread       thread_;
};

/* Threads of this process whose name starts with `name` (names are cut to
 * 15 characters by the system). */
inline int
threads_named (const std::string &name)
{
  std::string want = name.substr (0, 15);
  int count = 0;
  DIR *dir = opendir ("/proc/self/task");
  if (dir == nullptr)
    return -1;
  while (dirent *entry = readdir (dir))
    {
      if (entry->d_name[0] == '.')
        continue;
      std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
      std::string line;
      if (std::getline (comm, line) && line == want)
        count++;
    }
  closedir (dir);
  return count;
}

/* Waits until no thread of the names is left. */
inline bool
no_threads_left (const std::vector<std::string> &names, gint64 timeout_us = 2 * G_USEC_PER_SEC)
{
  return testing_support::wait_until ([&] {
                                        int left = 0;
                                        for (const auto &n : names)
                                          left += threads_named (n);
                                        return left == 0;
                                      },
                                      g_get_monotonic_time () + timeout_us);
}

} // namespace control_test

#endif /* DELKA_TESTS_CONTROL_PEERS_H */
