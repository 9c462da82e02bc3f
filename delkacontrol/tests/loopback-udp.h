/* Test helper: a plain UDP socket on a loopback address, which the test
 * itself drives: it sends and waits for one datagram at a time on the
 * test's thread (the emulator's client, a host that never answers).  A
 * peer that answers on its own thread is a UdpPeer (udp-peer.h). */
#ifndef DELKA_TESTS_LOOPBACK_UDP_H
#define DELKA_TESTS_LOOPBACK_UDP_H

#include <gio/gio.h>

#include <string>
#include <vector>

namespace delka_test {

using Bytes = std::vector<guint8>;

/* A non-blocking UDP socket bound to `host`:`port` (port 0: ephemeral). */
class UdpSocket
{
public:
  UdpSocket (const char *host, guint16 port)
  {
    socket_ = g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, NULL);
    g_socket_set_blocking (socket_, FALSE);
    GSocketAddress *address = g_inet_socket_address_new_from_string (host, port);
    bound_ = g_socket_bind (socket_, address, FALSE, NULL);
    g_object_unref (address);
  }

  ~UdpSocket () { g_object_unref (socket_); }

  UdpSocket (const UdpSocket &) = delete;
  UdpSocket &operator= (const UdpSocket &) = delete;

  bool bound () const { return bound_; }

  guint16
  port () const
  {
    GSocketAddress *local = g_socket_get_local_address (socket_, NULL);
    guint16 port = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (local));
    g_object_unref (local);
    return port;
  }

  void
  send_to (const char *host, guint16 port, const Bytes &data)
  {
    GSocketAddress *address = g_inet_socket_address_new_from_string (host, port);
    g_socket_send_to (socket_, address, (const gchar *) data.data (), data.size (), NULL, NULL);
    g_object_unref (address);
  }

  /* One datagram within `timeout_ms`; empty when none came.  `from_port`
   * gets the sender's port. */
  Bytes
  receive (gint timeout_ms, guint16 *from_port = nullptr)
  {
    Bytes data (65536);
    if (!g_socket_condition_timed_wait (socket_, G_IO_IN, (gint64) timeout_ms * 1000, NULL, NULL))
      return {};
    GSocketAddress *from = NULL;
    gssize n = g_socket_receive_from (socket_, &from, (gchar *) data.data (), data.size (), NULL, NULL);
    if (from != NULL && from_port != nullptr)
      *from_port = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (from));
    g_clear_object (&from);
    data.resize (n > 0 ? (size_t) n : 0);
    return data;
  }

  GSocket *get () const { return socket_; }

private:
  GSocket *socket_;
  bool     bound_ = false;
};

} // namespace delka_test

#endif /* DELKA_TESTS_LOOPBACK_UDP_H */
