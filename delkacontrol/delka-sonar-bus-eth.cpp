#include "delka-sonar-bus-eth.h"

#include "delka-debug.h"
#include "delka-master-address-private.h"
#include "nauvix-slice-pool.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#define DEFAULT_BUFS            2000
#define DEFAULT_BUFSIZE         5120
#define SOCKET_RCVBUF           262144
#define READ_WAIT_MS            100
#define OVERFLOW_WARN_EVERY     20

#define ANNOUNCE_SENDS          5
#define ANNOUNCE_RECEIVES       5
#define ANNOUNCE_SLEEP_US       10000

/* The shared head of every datagram from the sonar. */
#define HEAD_SIZE               4
#define HEAD_TYPE               2
#define HEAD_VERSION            3
#define DATA_VERSION_OWN_LENGTH 0x30

#define HISTOGRAM_BINS          10

enum
{
  PROP_0,
  PROP_HOST,
  PROP_PORT,
  PROP_BUFS,
  PROP_BUFSIZE,
  PROP_CREATED
};

struct DelkaSonarBusEthPrivate
{
  gchar                 *host;
  guint32                port;
  gchar                 *leading_ip;
  gint                   socket;

  DelkaSonarBusCallback  gli_callback;
  DelkaSonarBusCallback  prm_callback;
  DelkaSonarBusCallback  st_callback;
  DelkaSonarBusCallback  ac_callback;
  gpointer               gli_data;
  gpointer               prm_data;
  gpointer               st_data;
  gpointer               ac_data;

  gpointer               pool;
  gpointer               spare;

  GMutex                 callback_lock;
  GMutex                 pool_lock;

  GThread               *read_thread;
  gint                   run;

  guint32                bufs;
  guint32                bufsize;
  gboolean               created;

  guint32                popped;
  guint32                pushed;
  guint32                histogram[HISTOGRAM_BINS];
};

struct _DelkaSonarBusEth
{
  GObject parent_instance;
};

static void delka_sonar_bus_eth_interface_init (DelkaSonarBusInterface *iface);

G_DEFINE_TYPE_WITH_CODE (DelkaSonarBusEth, delka_sonar_bus_eth, G_TYPE_OBJECT,
                         G_ADD_PRIVATE (DelkaSonarBusEth)
                         G_IMPLEMENT_INTERFACE (DELKA_TYPE_SONAR_BUS,
                                                delka_sonar_bus_eth_interface_init))

#define GET_PRIV(bus) \
  ((DelkaSonarBusEthPrivate *) delka_sonar_bus_eth_get_instance_private (DELKA_SONAR_BUS_ETH (bus)))

/* Every buffer carries the pool's link while it is in the pool, so it is
 * never smaller than a pointer, whatever bufsize says. */
static gsize
buffer_alloc_size (DelkaSonarBusEthPrivate *priv)
{
  return MAX ((gsize) priv->bufsize, sizeof (gpointer));
}

static void
delka_sonar_bus_eth_init (DelkaSonarBusEth *self)
{
  DelkaSonarBusEthPrivate *priv = GET_PRIV (self);
  priv->socket = -1;
}

static void
delka_sonar_bus_eth_set_property (GObject      *object,
                                  guint         prop_id,
                                  const GValue *value,
                                  GParamSpec   *pspec)
{
  DelkaSonarBusEthPrivate *priv = GET_PRIV (object);

  switch (prop_id)
    {
    case PROP_HOST:
      g_free (priv->host);
      priv->host = g_value_dup_string (value);
      break;
    case PROP_PORT:
      priv->port = g_value_get_uint (value);
      break;
    case PROP_BUFS:
      priv->bufs = g_value_get_uint (value);
      break;
    case PROP_BUFSIZE:
      priv->bufsize = g_value_get_uint (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

static void
delka_sonar_bus_eth_get_property (GObject    *object,
                                  guint       prop_id,
                                  GValue     *value,
                                  GParamSpec *pspec)
{
  DelkaSonarBusEthPrivate *priv = GET_PRIV (object);

  switch (prop_id)
    {
    case PROP_BUFS:
      g_value_set_uint (value, priv->bufs);
      break;
    case PROP_BUFSIZE:
      g_value_set_uint (value, priv->bufsize);
      break;
    case PROP_CREATED:
      g_value_set_boolean (value, priv->created);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

/* Sends one datagram.  A connected UDP socket reports an ICMP error of an
 * earlier datagram on the next call and drops the datagram of that call, so
 * a refused connection is tried once more. */
static gssize
bus_send (DelkaSonarBusEthPrivate *priv,
          const guint8            *packet,
          gsize                    length)
{
  gssize sent = send (priv->socket, packet, length, MSG_NOSIGNAL);
  if (sent < 0 && errno == ECONNREFUSED)
    sent = send (priv->socket, packet, length, MSG_NOSIGNAL);
  if (sent < 0)
    g_message ("DelkaSonarBusEth: %s", g_strerror (errno));

  delka_debug_trace ("DelkaSonarBusEth: Command %x sended number %x t: %" G_GINT64_FORMAT,
                     length > 3 ? packet[3] : 0u, length > 2 ? packet[2] : 0u,
                     g_get_monotonic_time ());
  return sent;
}

/* Receives one datagram of at most `size` bytes without waiting.  Returns
 * the number of bytes received, or 0 when nothing was there: no datagram,
 * or the ICMP error of an earlier send that a connected UDP socket reports
 * as a refused connection. */
static gsize
bus_receive (DelkaSonarBusEthPrivate *priv,
             gpointer                 buffer,
             gsize                    size)
{
  gssize received;
  do
    received = recv (priv->socket, buffer, size, 0);
  while (received < 0 && errno == EINTR);
  return received > 0 ? (gsize) received : 0;
}

/* Master-address announcement: tells the sonar where to send its data. */
static gboolean
bus_announce (DelkaSonarBusEthPrivate *priv)
{
  g_auto (GStrv) parts = g_strsplit (priv->leading_ip, ".", -1);
  if (g_strv_length (parts) != 4)
    {
      g_warning ("DelkaSonarBusEth: invalid leading system IP");
      return FALSE;
    }

  guint8 command[8] = { 0x01, 0x10, 0x00, DELKA_MASTER_ADDRESS_CODE, 0, 0, 0, 0 };
  for (guint i = 0; i < 4; i++)
    command[4 + i] = (guint8) g_ascii_strtoull (parts[i], NULL, 10);

  guint8 answer[DELKA_MASTER_ADDRESS_ANSWER_MAX];
  for (guint send_try = 0; send_try < ANNOUNCE_SENDS; send_try++)
    {
      if (bus_send (priv, command, sizeof command) != (gssize) sizeof command)
        continue;

      for (guint receive_try = 0; receive_try < ANNOUNCE_RECEIVES; receive_try++)
        {
          gsize received = bus_receive (priv, answer, sizeof answer);
          if (delka_master_address_is_answer (answer, received))
            return TRUE;
          g_usleep (ANNOUNCE_SLEEP_US);
        }
    }

  return FALSE;
}

/* Takes a buffer back: the spare buffer is freed, any other goes into the
 * pool. */
static void
bus_give_back (DelkaSonarBusEthPrivate *priv,
               gpointer                 buffer)
{
  g_mutex_lock (&priv->pool_lock);
  if (buffer == priv->spare)
    {
      g_free (buffer);
      priv->spare = NULL;
    }
  else
    {
      nauvix_slice_pool_push (&priv->pool, buffer);
      priv->pushed++;
    }
  g_mutex_unlock (&priv->pool_lock);
}

static guint
histogram_bin (gint64 interval)
{
  static const gint64 upper[HISTOGRAM_BINS - 1] = { 500, 600, 700, 800, 900, 1000, 2000, 4000, 5000 };
  guint bin = 0;
  while (bin < G_N_ELEMENTS (upper) && interval > upper[bin])
    bin++;
  return bin;
}

static gpointer
bus_read_thread (gpointer data)
{
  DelkaSonarBusEth *self = DELKA_SONAR_BUS_ETH (data);
  DelkaSonarBusEthPrivate *priv = GET_PRIV (self);
  DelkaSonarBus *bus = DELKA_SONAR_BUS (self);
  gint overflows = 0;
  gboolean started = FALSE;
  gint64 last_data_time = 0;

  struct pollfd pfd = { priv->socket, POLLIN, 0 };

  while (g_atomic_int_get (&priv->run) == 1)
    {
      /* An ICMP error shows as POLLERR: the receive below clears it. */
      if (poll (&pfd, 1, READ_WAIT_MS) <= 0)
        continue;

      for (;;)
        {
          g_mutex_lock (&priv->pool_lock);
          guint8 *buffer = (guint8 *) nauvix_slice_pool_pop (&priv->pool);
          gboolean from_spare = (buffer == NULL);
          if (from_spare)
            {
              buffer = (guint8 *) g_malloc (buffer_alloc_size (priv));
              priv->spare = buffer;
            }
          else
            {
              priv->popped++;
            }
          g_mutex_unlock (&priv->pool_lock);

          gsize received = bus_receive (priv, buffer, priv->bufsize);
          if (received == 0)
            {
              bus_give_back (priv, buffer);
              break;
            }

          /* An overflow is a datagram that found the pool empty, not an
           * attempt that found the socket drained. */
          if (from_spare && ++overflows % OVERFLOW_WARN_EVERY == 0)
            g_warning ("DelkaSonarBusEth: Receive Data Overflow %d times!", overflows);

          if (!started)
            {
              last_data_time = g_get_monotonic_time ();
              started = TRUE;
            }

          /* Too short to carry the head: nothing to dispatch on. */
          if (received < HEAD_SIZE)
            {
              bus_give_back (priv, buffer);
              continue;
            }

          guint8 type = buffer[HEAD_TYPE];
          if (from_spare && type == DELKA_SONAR_BUS_PACKET_DATA)
            {
              bus_give_back (priv, buffer);
              break;
            }

          DelkaSonarBusCallback callback = NULL;
          gpointer user_data = NULL;

          g_mutex_lock (&priv->callback_lock);
          switch (type)
            {
            case DELKA_SONAR_BUS_PACKET_DATA:
              if (buffer[HEAD_VERSION] != DATA_VERSION_OWN_LENGTH)
                {
                  buffer[0] = (guint8) (received & 0xff);
                  buffer[1] = (guint8) ((received >> 8) & 0xff);
                }
              callback = priv->gli_callback;
              user_data = priv->gli_data;
              if (callback != NULL)
                {
                  gint64 now = g_get_monotonic_time ();
                  priv->histogram[histogram_bin (now - last_data_time)]++;
                  last_data_time = now;
                }
              break;
            case DELKA_SONAR_BUS_PACKET_ANSWER:
              callback = priv->ac_callback;
              user_data = priv->ac_data;
              break;
            case DELKA_SONAR_BUS_PACKET_STATE:
              callback = priv->st_callback;
              user_data = priv->st_data;
              break;
            case DELKA_SONAR_BUS_PACKET_PARAM:
              callback = priv->prm_callback;
              user_data = priv->prm_data;
              break;
            default:
              break;
            }

          if (callback != NULL)
            callback (bus, buffer, received, user_data);
          else
            bus_give_back (priv, buffer);
          g_mutex_unlock (&priv->callback_lock);
        }
    }

  return NULL;
}

static void
bus_stop_read_thread (DelkaSonarBusEthPrivate *priv)
{
  if (priv->read_thread == NULL)
    return;
  g_atomic_int_set (&priv->run, 0);
  g_thread_join (priv->read_thread);
  priv->read_thread = NULL;
}

static gboolean
bus_start_read_thread (DelkaSonarBusEth *self)
{
  DelkaSonarBusEthPrivate *priv = GET_PRIV (self);

  bus_stop_read_thread (priv);
  g_atomic_int_set (&priv->run, 1);

  g_autoptr (GError) error = NULL;
  priv->read_thread = g_thread_try_new ("dctl-eth-read", bus_read_thread, self, &error);
  if (priv->read_thread == NULL)
    {
      g_atomic_int_set (&priv->run, 0);
      g_warning ("DelkaSonarBusEth: Unable to start read thread");
      return FALSE;
    }
  return TRUE;
}

/* Sets the socket's receive buffer.  The kernel may cap the size at its own
 * limit; that is reported, not treated as a failure.  Linux doubles the
 * value it keeps, for its own bookkeeping. */
static gboolean
bus_set_receive_buffer (DelkaSonarBusEthPrivate *priv)
{
  int size = SOCKET_RCVBUF;
  if (setsockopt (priv->socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
    return FALSE;

  int granted = 0;
  socklen_t granted_len = sizeof granted;
  if (getsockopt (priv->socket, SOL_SOCKET, SO_RCVBUF, &granted, &granted_len) == 0 &&
      granted < 2 * SOCKET_RCVBUF)
    g_message ("DelkaSonarBusEth: socket receive buffer capped at %d bytes", granted / 2);
  return TRUE;
}

static gboolean
bus_open (DelkaSonarBusEth *self)
{
  DelkaSonarBusEthPrivate *priv = GET_PRIV (self);

  priv->socket = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (priv->socket < 0)
    {
      g_warning ("DelkaSonarBusEth: %s", g_strerror (errno));
      return FALSE;
    }

  if (!bus_set_receive_buffer (priv))
    {
      g_warning ("DelkaSonarBusEth: Can't set socket receive buffer");
      return FALSE;
    }

  int flags = fcntl (priv->socket, F_GETFL, 0);
  if (flags < 0 || fcntl (priv->socket, F_SETFL, flags | O_NONBLOCK) != 0)
    {
      g_warning ("DelkaSonarBusEth: %s", g_strerror (errno));
      return FALSE;
    }

  struct sockaddr_in address;
  memset (&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons ((guint16) priv->port);
  if (priv->host == NULL || inet_pton (AF_INET, priv->host, &address.sin_addr) != 1)
    {
      g_warning ("DelkaSonarBusEth: The sonar IP can't be parsed");
      return FALSE;
    }

  if (connect (priv->socket, (struct sockaddr *) &address, sizeof address) != 0)
    {
      g_warning ("DelkaSonarBusEth: %s", g_strerror (errno));
      return FALSE;
    }

  struct sockaddr_in local;
  socklen_t local_len = sizeof local;
  char local_text[INET_ADDRSTRLEN];
  if (getsockname (priv->socket, (struct sockaddr *) &local, &local_len) != 0 ||
      inet_ntop (AF_INET, &local.sin_addr, local_text, sizeof local_text) == NULL)
    {
      g_warning ("DelkaSonarBusEth: %s", g_strerror (errno));
      return FALSE;
    }
  priv->leading_ip = g_strdup (local_text);
  delka_debug_detail ("DelkaSonarBusEth: Local address is set to %s", priv->leading_ip);
  delka_debug_detail ("DelkaSonarBusEth: Local port is set to %d", ntohs (local.sin_port));
  return TRUE;
}

static void
delka_sonar_bus_eth_constructed (GObject *object)
{
  DelkaSonarBusEth *self = DELKA_SONAR_BUS_ETH (object);
  DelkaSonarBusEthPrivate *priv = GET_PRIV (self);

  G_OBJECT_CLASS (delka_sonar_bus_eth_parent_class)->constructed (object);

  delka_debug_init ();
  g_mutex_init (&priv->callback_lock);
  g_mutex_init (&priv->pool_lock);

  if (!bus_open (self))
    return;

  if (priv->bufs == 0)
    priv->bufs = DEFAULT_BUFS;
  if (priv->bufsize == 0)
    priv->bufsize = DEFAULT_BUFSIZE;
  for (guint32 i = 0; i < priv->bufs; i++)
    {
      nauvix_slice_pool_push (&priv->pool, g_malloc (buffer_alloc_size (priv)));
      priv->pushed++;
    }

  if (!bus_announce (priv))
    {
      g_warning ("DelkaSonarBusEth: Can't set leading ip");
      return;
    }

  priv->created = bus_start_read_thread (self);
}

static void
delka_sonar_bus_eth_finalize (GObject *object)
{
  DelkaSonarBusEthPrivate *priv = GET_PRIV (object);

  bus_stop_read_thread (priv);

  gpointer buffer;
  while ((buffer = nauvix_slice_pool_pop (&priv->pool)) != NULL)
    {
      g_free (buffer);
      priv->popped++;
    }

  g_mutex_clear (&priv->callback_lock);
  g_mutex_clear (&priv->pool_lock);
  g_free (priv->leading_ip);

  delka_debug_trace ("DelkaSonarBusEth: MEMORY_SLICE INFO: Poped to use %u", priv->popped);
  delka_debug_trace ("DelkaSonarBusEth: MEMORY_SLICE IFNO: Pushed back  %u", priv->pushed);

  static const char *const ranges[HISTOGRAM_BINS] = {
    "less than 500 us", "at 500-600 us", "at 600-700 us", "at 700-800 us", "at 800-900 us",
    "at 900-1000 us", "at 1-2 ms", "at 2-4 ms", "at 4-5 ms", "at 5 and higher ms",
  };
  guint64 total = 0;
  for (guint32 count : priv->histogram)
    total += count;
  for (guint i = 0; i < HISTOGRAM_BINS; i++)
    delka_debug_trace ("DelkaSonarBusEth: Function Read (speed) %s was %0.3f", ranges[i],
                       total > 0 ? (gdouble) priv->histogram[i] / (gdouble) total : 0.0);

  g_free (priv->host);
  if (priv->socket >= 0)
    close (priv->socket);

  G_OBJECT_CLASS (delka_sonar_bus_eth_parent_class)->finalize (object);
}

static void
delka_sonar_bus_eth_class_init (DelkaSonarBusEthClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->set_property = delka_sonar_bus_eth_set_property;
  object_class->get_property = delka_sonar_bus_eth_get_property;
  object_class->constructed = delka_sonar_bus_eth_constructed;
  object_class->finalize = delka_sonar_bus_eth_finalize;

  const GParamFlags flags = (GParamFlags) (G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);

  g_object_class_install_property (object_class, PROP_HOST,
    g_param_spec_string ("host", "Host", "Sonar IPv4 address", NULL,
                         (GParamFlags) (G_PARAM_WRITABLE | flags)));
  g_object_class_install_property (object_class, PROP_PORT,
    g_param_spec_uint ("port", "Port", "Sonar UDP port", 0, G_MAXUINT16, 0,
                       (GParamFlags) (G_PARAM_WRITABLE | flags)));
  g_object_class_install_property (object_class, PROP_BUFS,
    g_param_spec_uint ("bufs", "Buffers", "Number of receive buffers", 0, G_MAXUINT16, 0,
                       (GParamFlags) (G_PARAM_READWRITE | flags)));
  g_object_class_install_property (object_class, PROP_BUFSIZE,
    g_param_spec_uint ("bufsize", "Buffer size", "Size of one receive buffer", 0, G_MAXUINT16, 0,
                       (GParamFlags) (G_PARAM_READWRITE | flags)));
  g_object_class_install_property (object_class, PROP_CREATED,
    g_param_spec_boolean ("created", "Created", "Construction succeeded", FALSE,
                          (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

/* The four receiver setters, one per pair of private fields. */
template <DelkaSonarBusCallback DelkaSonarBusEthPrivate::*slot, gpointer DelkaSonarBusEthPrivate::*slot_data>
static gint32
bus_set_callback (DelkaSonarBus         *bus,
                  DelkaSonarBusCallback  callback,
                  gpointer               user_data)
{
  DelkaSonarBusEthPrivate *priv = GET_PRIV (bus);
  g_mutex_lock (&priv->callback_lock);
  priv->*slot = callback;
  priv->*slot_data = user_data;
  g_mutex_unlock (&priv->callback_lock);
  return 0;
}

static gint32
delka_sonar_bus_eth_send_command (DelkaSonarBus *bus,
                                  const guint8  *packet,
                                  guint32        length)
{
  return (gint32) bus_send (GET_PRIV (bus), packet, length);
}

static gint32
delka_sonar_bus_eth_free_buffer (DelkaSonarBus *bus,
                                 gpointer       buffer)
{
  bus_give_back (GET_PRIV (bus), buffer);
  return 0;
}

static void
delka_sonar_bus_eth_interface_init (DelkaSonarBusInterface *iface)
{
  using Priv = DelkaSonarBusEthPrivate;
  iface->set_gli_callback = bus_set_callback<&Priv::gli_callback, &Priv::gli_data>;
  iface->set_prm_callback = bus_set_callback<&Priv::prm_callback, &Priv::prm_data>;
  iface->set_st_callback = bus_set_callback<&Priv::st_callback, &Priv::st_data>;
  iface->set_ac_callback = bus_set_callback<&Priv::ac_callback, &Priv::ac_data>;
  iface->send_command = delka_sonar_bus_eth_send_command;
  iface->free_buffer = delka_sonar_bus_eth_free_buffer;
}

DelkaSonarBusEth *
delka_sonar_bus_eth_new (const gchar *uri,
                         guint        bufsize,
                         guint        bufs)
{
  g_autoptr (GRegex) regex = g_regex_new ("^eth\\:\\/\\/(\\d{0,3}\\.\\d{0,3}\\.\\d{0,3}\\.\\d{0,3})\\:(\\d{1,5})",
                                          G_REGEX_CASELESS, (GRegexMatchFlags) 0, NULL);
  g_autoptr (GMatchInfo) match = NULL;
  g_autofree gchar *host = NULL;
  g_autofree gchar *port_text = NULL;
  guint64 port = 0;
  gint port_end = 0;

  /* The expression reads at most five digits of the port; a port that goes
   * on with more digits, or whose value is above 65535, is refused like any
   * other invalid URI. */
  gboolean valid = uri != NULL && g_regex_match (regex, uri, (GRegexMatchFlags) 0, &match);
  if (valid)
    {
      host = g_match_info_fetch (match, 1);
      port_text = g_match_info_fetch (match, 2);
      g_match_info_fetch_pos (match, 2, NULL, &port_end);
      valid = !g_ascii_isdigit (uri[port_end]) &&
              g_ascii_string_to_unsigned (port_text, 10, 0, G_MAXUINT16, &port, NULL);
    }
  if (!valid)
    {
      g_warning ("DelkaSonarBusEth: URI <%s> is invalid", uri != NULL ? uri : "(null)");
      return NULL;
    }

  DelkaSonarBusEth *bus = DELKA_SONAR_BUS_ETH (g_object_new (DELKA_TYPE_SONAR_BUS_ETH,
                                                             "host", host,
                                                             "port", (guint) port,
                                                             "bufsize", bufsize,
                                                             "bufs", bufs,
                                                             NULL));
  if (!GET_PRIV (bus)->created)
    {
      g_warning ("DelkaSonarBusEth: Can't create sonar_bus");
      g_object_unref (bus);
      return NULL;
    }
  return bus;
}

gchar *
delka_sonar_bus_eth_get_leading_ip (DelkaSonarBusEth *bus)
{
  g_return_val_if_fail (DELKA_IS_SONAR_BUS_ETH (bus), NULL);
  return g_strdup (GET_PRIV (bus)->leading_ip);
}
