/* Test helpers of the sonar control: a scripted sonar on a loopback UDP
 * port that answers every command and records it (the quiet form of the
 * fake sonar), a relay that puts a recording UDP port in front of an
 * emulator, and a count of the process's threads by name. */
#ifndef DELKA_TESTS_CONTROL_PEERS_H
#define DELKA_TESTS_CONTROL_PEERS_H

#include "delka-control.h"
#include "delka-sonar-bus-eth.h"
#include "emulator-fixture.h"
#include "fake-sonar.h"
#include "udp-peer.h"

#include <dirent.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

using testing_support::answer_to;
using testing_support::is_command;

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
 * version word at address 0 and the values of `set_register` elsewhere (0
 * by default), passport reads from the passport, everything else with
 * success; it sends nothing by itself and keeps no written value.
 * `set_refuse` picks commands answered with result 1, `set_drop` commands
 * not answered at all.  Every datagram is recorded. */
class ScriptedSonar : public testing_support::FakeSonar
{
public:
  ScriptedSonar (Datagram passport, guint32 version)
    : FakeSonar (std::move (passport), version, Options { false, false })
  {
  }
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
  gint64 end = g_get_monotonic_time () + timeout_us;
  for (;;)
    {
      int left = 0;
      for (const auto &n : names)
        left += threads_named (n);
      if (left == 0)
        return true;
      if (g_get_monotonic_time () > end)
        return false;
      g_usleep (10000);
    }
}

} // namespace control_test

#endif /* DELKA_TESTS_CONTROL_PEERS_H */
