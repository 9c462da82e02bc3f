/*
 * Receives sonar datagrams on a connected UDP socket, hands them to the receiver registered for
 * their packet type, and sends commands on the same socket. Construction opens the socket, fills a
 * buffer pool, announces the local address and only then starts the read thread; a failed step
 * leaves the created property FALSE. The thread takes buffers from the pool, and a receiver owns
 * what it is given until it calls free_buffer. One lock guards the receivers and another the pool;
 * where both are held, the receiver lock is taken first.
 */
#include "delka-sonar-bus-eth.h"

#include "delka-debug.h"
#include "delka-lock-private.h"
#include "delka-master-address-private.h"
#include "nauvix-slice-pool.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Used when the matching property is 0. With both defaults the pool takes 2000 * 5120 = 10240000
// bytes, allocated up front during construction.
#define DEFAULT_BUFS            2000
#define DEFAULT_BUFSIZE         5120
#define SOCKET_RCVBUF           262144
#define READ_WAIT_MS            100
#define OVERFLOW_WARN_EVERY     20

// An announcement that gets no answer blocks the constructor for about 5 * 5 * 10 ms = 250 ms
// before it fails.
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
  // GObject reserves property id 0, so the real ids start at 1.
  PROP_0,
  PROP_HOST,
  PROP_PORT,
  PROP_BUFS,
  PROP_BUFSIZE,
  PROP_CREATED
};

struct _DelkaSonarBusEth
{
  GObject parent_instance;

  /* Construct-only properties and what the construction finds out; read
   * by every thread after. */
  gchar                 *host;
  guint32                port;
  guint32                bufs;
  guint32                bufsize;
  gboolean               created;
  // The local IPv4 address as dotted text, owned here. Stays NULL when bus_open fails before it
  // has learned the address.
  gchar                 *leading_ip;
  gint                   socket;

  /* The receivers: written under callback_lock by the setters on any
   * thread; read under it by "dctl-eth-read", which holds it across each
   * receiver call.  The receive interval histogram is that thread's. */
  GMutex                 callback_lock;
  DelkaSonarBusCallback  gli_callback;
  DelkaSonarBusCallback  prm_callback;
  DelkaSonarBusCallback  st_callback;
  DelkaSonarBusCallback  ac_callback;
  gpointer               gli_data;
  gpointer               prm_data;
  gpointer               st_data;
  gpointer               ac_data;
  guint32                histogram[HISTOGRAM_BINS];

  /* The buffer pool: under pool_lock, taken by "dctl-eth-read" and by
   * delka_sonar_bus_free_buffer on any thread. */
  GMutex                 pool_lock;
  gpointer               pool;
  // The latest buffer allocated because the pool was empty, or NULL. Only this pointer tells a
  // spare from a pool buffer: if another spare is made while one is still with a receiver, the
  // older one no longer matches and joins the pool when it comes back.
  gpointer               spare;
  // Moves out of and into the pool, counting the initial fill and the final drain. A spare that is
  // freed on return counts in neither.
  guint32                popped;
  guint32                pushed;

  /* The read thread, started by the construction and joined by
   * finalisation; `run` read lock-free by that thread. */
  GThread               *read_thread;
  std::atomic<gint>      run;
};

static void delka_sonar_bus_eth_interface_init (DelkaSonarBusInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (DelkaSonarBusEth, delka_sonar_bus_eth, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (DELKA_TYPE_SONAR_BUS,
                                                      delka_sonar_bus_eth_interface_init))

/* Every buffer carries the pool's link while it is in the pool, so it is
 * never smaller than a pointer, whatever bufsize says. */
static gsize
buffer_alloc_size (DelkaSonarBusEth *self)
{
  // For example, bufsize 3 still allocates 8 bytes where pointers are 8 bytes wide, although the
  // receive call is limited to 3.
  return MAX ((gsize) self->bufsize, sizeof (gpointer));
}

static void
delka_sonar_bus_eth_init (DelkaSonarBusEth *self)
{
  // GObject hands out zero-filled memory without running C++ constructors, so the atomic has to be
  // constructed in place. The other fields rely on the zero fill.
  new (&self->run) std::atomic<gint> (0);
  // 0 is a valid descriptor, so -1 marks "not open" for the finaliser, which closes only values
  // from 0 up.
  self->socket = -1;
}

static void
delka_sonar_bus_eth_set_property (GObject      *object,
                                  guint         prop_id,
                                  const GValue *value,
                                  GParamSpec   *pspec)
{
  DelkaSonarBusEth *self = DELKA_SONAR_BUS_ETH (object);

  switch (prop_id)
    {
    case PROP_HOST:
      g_free (self->host);
      self->host = g_value_dup_string (value);
      break;
    case PROP_PORT:
      self->port = g_value_get_uint (value);
      break;
    case PROP_BUFS:
      self->bufs = g_value_get_uint (value);
      break;
    case PROP_BUFSIZE:
      self->bufsize = g_value_get_uint (value);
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
  DelkaSonarBusEth *self = DELKA_SONAR_BUS_ETH (object);

  switch (prop_id)
    {
    // The values in use: a 0 passed at construction reads back as the default once the socket has
    // been opened.
    case PROP_BUFS:
      g_value_set_uint (value, self->bufs);
      break;
    case PROP_BUFSIZE:
      g_value_set_uint (value, self->bufsize);
      break;
    case PROP_CREATED:
      g_value_set_boolean (value, self->created);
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
bus_send (DelkaSonarBusEth *self,
          const guint8            *packet,
          gsize                    length)
{
  // MSG_NOSIGNAL makes a broken connection an error return instead of a SIGPIPE. The socket is
  // non-blocking, so a full send queue also fails here rather than waiting.
  gssize sent = send (self->socket, packet, length, MSG_NOSIGNAL);
  if (sent < 0 && errno == ECONNREFUSED)
    sent = send (self->socket, packet, length, MSG_NOSIGNAL);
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
bus_receive (DelkaSonarBusEth *self,
             gpointer                 buffer,
             gsize                    size)
{
  gssize received;
  do
    received = recv (self->socket, buffer, size, 0);
  while (received < 0 && errno == EINTR);
  // An empty datagram gives 0 as well and so counts as nothing received. A datagram longer than
  // the given size is cut to it and the rest is lost, so the result never exceeds that size.
  return received > 0 ? (gsize) received : 0;
}

/* Master-address announcement: tells the sonar where to send its data. */
static gboolean
bus_announce (DelkaSonarBusEth *self)
{
  // The address is the one the kernel chose for the route to the sonar. Its four decimal parts go,
  // in written order, into bytes 4 to 7 of the command.
  g_auto (GStrv) parts = g_strsplit (self->leading_ip, ".", -1);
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
      // A failed send uses up one try and goes straight to the next, without the receive loop and
      // its sleeps.
      if (bus_send (self, command, sizeof command) != (gssize) sizeof command)
        continue;

      for (guint receive_try = 0; receive_try < ANNOUNCE_RECEIVES; receive_try++)
        {
          // Reads the socket directly, which works only because the read thread does not exist
          // yet; otherwise that thread could take the answer. Datagrams that are not the answer
          // are discarded here.
          gsize received = bus_receive (self, answer, sizeof answer);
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
bus_give_back (DelkaSonarBusEth *self,
               gpointer                 buffer)
{
  DelkaLock held (&self->pool_lock);
  // The comparison needs pool_lock, because the read thread may be replacing the spare while a
  // receiver returns a buffer on another thread.
  if (buffer == self->spare)
    {
      g_free (buffer);
      self->spare = NULL;
    }
  else
    {
      nauvix_slice_pool_push (&self->pool, buffer);
      self->pushed++;
    }
}

static guint
histogram_bin (gint64 interval)
{
  // Inclusive upper bounds in microseconds; what exceeds the last one falls into the tenth bin. An
  // interval of 650 passes 500 and 600 but not 700, giving bin 2, which the finaliser prints as
  // 600-700 us.
  static const gint64 upper[HISTOGRAM_BINS - 1] = { 500, 600, 700, 800, 900, 1000, 2000, 4000, 5000 };
  guint bin = 0;
  while (bin < G_N_ELEMENTS (upper) && interval > upper[bin])
    bin++;
  return bin;
}

// Body of the read thread: waits for the socket to become readable, then drains it one datagram
// per buffer until nothing is left. It holds no reference on the bus, so finalisation has to join
// it before anything it uses is released.
static gpointer
bus_read_thread (gpointer data)
{
  DelkaSonarBusEth *self = DELKA_SONAR_BUS_ETH (data);
  DelkaSonarBus *bus = DELKA_SONAR_BUS (self);
  gint overflows = 0;
  gboolean started = FALSE;
  gint64 last_data_time = 0;

  struct pollfd pfd = { self->socket, POLLIN, 0 };

  // The flag is checked between drains. The poll timeout lets an idle thread notice a cleared flag
  // within about 100 ms.
  while (self->run.load () == 1)
    {
      /* An ICMP error shows as POLLERR: the receive below clears it. */
      if (poll (&pfd, 1, READ_WAIT_MS) <= 0)
        continue;

      for (;;)
        {
          guint8 *buffer;
          gboolean from_spare;
          {
            // Held only while picking the buffer, so that receivers can return buffers during the
            // receive call.
            DelkaLock held (&self->pool_lock);
            buffer = (guint8 *) nauvix_slice_pool_pop (&self->pool);
            from_spare = (buffer == NULL);
            if (from_spare)
              {
                // With the pool empty, the datagram is still read into a fresh buffer, because its
                // type must be known before deciding whether it can be dropped.
                buffer = (guint8 *) g_malloc (buffer_alloc_size (self));
                self->spare = buffer;
              }
            else
              {
                self->popped++;
              }
          }

          // Limited by bufsize, not by the allocated size, which can be larger for tiny values of
          // bufsize.
          gsize received = bus_receive (self, buffer, self->bufsize);
          if (received == 0)
            {
              bus_give_back (self, buffer);
              break;
            }

          /* An overflow is a datagram that found the pool empty, not an
           * attempt that found the socket drained. */
          if (from_spare && ++overflows % OVERFLOW_WARN_EVERY == 0)
            g_warning ("DelkaSonarBusEth: Receive Data Overflow %d times!", overflows);

          // The first datagram of whatever type starts the clock, so the first counted data
          // interval is measured from it and not from time 0.
          if (!started)
            {
              last_data_time = g_get_monotonic_time ();
              started = TRUE;
            }

          /* Too short to carry the head: nothing to dispatch on. */
          if (received < HEAD_SIZE)
            {
              bus_give_back (self, buffer);
              continue;
            }

          guint8 type = buffer[HEAD_TYPE];
          // With the pool exhausted, data packets are dropped, while the other types still reach
          // their receivers in the spare buffer. The break goes back to poll, which returns at
          // once if more datagrams are queued.
          if (from_spare && type == DELKA_SONAR_BUS_PACKET_DATA)
            {
              bus_give_back (self, buffer);
              break;
            }

          DelkaSonarBusCallback callback = NULL;
          gpointer user_data = NULL;

          // Held to the end of this iteration, so across the receiver call. A receiver must
          // therefore not call a setter of this bus, since a GMutex is not recursive, but it may
          // return buffers, which takes only pool_lock.
          DelkaLock held (&self->callback_lock);
          switch (type)
            {
            case DELKA_SONAR_BUS_PACKET_DATA:
              // Unless the version byte is 0x30, the first two bytes are overwritten with the
              // received length, low byte first: 1300 bytes (0x0514) become 0x14, 0x05. Sizes fit
              // in 16 bits because bufsize is at most 65535.
              if (buffer[HEAD_VERSION] != DATA_VERSION_OWN_LENGTH)
                {
                  buffer[0] = (guint8) (received & 0xff);
                  buffer[1] = (guint8) ((received >> 8) & 0xff);
                }
              callback = self->gli_callback;
              user_data = self->gli_data;
              // Intervals are counted only while a data receiver is set. After a time without one,
              // the first packet delivered counts the whole gap as one interval.
              if (callback != NULL)
                {
                  gint64 now = g_get_monotonic_time ();
                  self->histogram[histogram_bin (now - last_data_time)]++;
                  last_data_time = now;
                }
              break;
            case DELKA_SONAR_BUS_PACKET_ANSWER:
              callback = self->ac_callback;
              user_data = self->ac_data;
              break;
            case DELKA_SONAR_BUS_PACKET_STATE:
              callback = self->st_callback;
              user_data = self->st_data;
              break;
            case DELKA_SONAR_BUS_PACKET_PARAM:
              callback = self->prm_callback;
              user_data = self->prm_data;
              break;
            default:
              break;
            }

          // After the call the buffer belongs to the receiver and is not touched here again.
          // Packets of an unknown type, or of one without a receiver, go straight back.
          if (callback != NULL)
            callback (bus, buffer, received, user_data);
          else
            bus_give_back (self, buffer);
        }
    }

  return NULL;
}

// Clears the flag and waits for the thread to end; does nothing if none is running. It must not
// run on the read thread itself, which would then wait for its own end.
static void
bus_stop_read_thread (DelkaSonarBusEth *self)
{
  if (self->read_thread == NULL)
    return;
  self->run.store (0);
  g_thread_join (self->read_thread);
  self->read_thread = NULL;
}

static gboolean
bus_start_read_thread (DelkaSonarBusEth *self)
{

  bus_stop_read_thread (self);
  // Set before the thread is created, because a thread that found 0 here would leave its loop at
  // once.
  self->run.store (1);

  g_autoptr (GError) error = NULL;
  self->read_thread = g_thread_try_new ("dctl-eth-read", bus_read_thread, self, &error);
  if (self->read_thread == NULL)
    {
      self->run.store (0);
      g_warning ("DelkaSonarBusEth: Unable to start read thread");
      return FALSE;
    }
  return TRUE;
}

/* Sets the socket's receive buffer.  The kernel may cap the size at its own
 * limit; that is reported, not treated as a failure.  Linux doubles the
 * value it keeps, for its own bookkeeping. */
static gboolean
bus_set_receive_buffer (DelkaSonarBusEth *self)
{
  int size = SOCKET_RCVBUF;
  if (setsockopt (self->socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
    return FALSE;

  int granted = 0;
  socklen_t granted_len = sizeof granted;
  // The kernel reports twice the size it accepted, so a full grant reads 524288. A limit of 212992
  // would read 425984 and be reported as 212992.
  if (getsockopt (self->socket, SOL_SOCKET, SO_RCVBUF, &granted, &granted_len) == 0 &&
      granted < 2 * SOCKET_RCVBUF)
    g_message ("DelkaSonarBusEth: socket receive buffer capped at %d bytes", granted / 2);
  return TRUE;
}

// Prepares the socket and learns the local address. On failure the descriptor stays in the struct
// and is closed by the finaliser, so the error paths need no cleanup.
static gboolean
bus_open (DelkaSonarBusEth *self)
{

  self->socket = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (self->socket < 0)
    {
      g_warning ("DelkaSonarBusEth: %s", g_strerror (errno));
      return FALSE;
    }

  if (!bus_set_receive_buffer (self))
    {
      g_warning ("DelkaSonarBusEth: Can't set socket receive buffer");
      return FALSE;
    }

  // The drain loop and the announcement both rely on a receive call that returns at once when the
  // socket is empty.
  int flags = fcntl (self->socket, F_GETFL, 0);
  if (flags < 0 || fcntl (self->socket, F_SETFL, flags | O_NONBLOCK) != 0)
    {
      g_warning ("DelkaSonarBusEth: %s", g_strerror (errno));
      return FALSE;
    }

  struct sockaddr_in address;
  memset (&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons ((guint16) self->port);
  if (self->host == NULL || inet_pton (AF_INET, self->host, &address.sin_addr) != 1)
    {
      g_warning ("DelkaSonarBusEth: The sonar IP can't be parsed");
      return FALSE;
    }

  // Connecting a UDP socket sends nothing. It fixes the peer, so that plain send and recv work and
  // datagrams from other senders are filtered out, and it makes the kernel choose the local
  // address read below.
  if (connect (self->socket, (struct sockaddr *) &address, sizeof address) != 0)
    {
      g_warning ("DelkaSonarBusEth: %s", g_strerror (errno));
      return FALSE;
    }

  struct sockaddr_in local;
  socklen_t local_len = sizeof local;
  char local_text[INET_ADDRSTRLEN];
  if (getsockname (self->socket, (struct sockaddr *) &local, &local_len) != 0 ||
      inet_ntop (AF_INET, &local.sin_addr, local_text, sizeof local_text) == NULL)
    {
      g_warning ("DelkaSonarBusEth: %s", g_strerror (errno));
      return FALSE;
    }
  self->leading_ip = g_strdup (local_text);
  delka_debug_detail ("DelkaSonarBusEth: Local address is set to %s", self->leading_ip);
  delka_debug_detail ("DelkaSonarBusEth: Local port is set to %d", ntohs (local.sin_port));
  return TRUE;
}

// Runs once the construct-only properties are set. It cannot report an error itself, so each
// failure returns early with created still FALSE.
static void
delka_sonar_bus_eth_constructed (GObject *object)
{
  DelkaSonarBusEth *self = DELKA_SONAR_BUS_ETH (object);

  G_OBJECT_CLASS (delka_sonar_bus_eth_parent_class)->constructed (object);

  delka_debug_init ();
  // Initialised before the first early return, because the finaliser clears both mutexes even
  // after a failed construction.
  g_mutex_init (&self->callback_lock);
  g_mutex_init (&self->pool_lock);

  if (!bus_open (self))
    return;

  if (self->bufs == 0)
    self->bufs = DEFAULT_BUFS;
  if (self->bufsize == 0)
    self->bufsize = DEFAULT_BUFSIZE;
  // Filled without pool_lock, as no other thread knows the object yet.
  for (guint32 i = 0; i < self->bufs; i++)
    {
      nauvix_slice_pool_push (&self->pool, g_malloc (buffer_alloc_size (self)));
      self->pushed++;
    }

  if (!bus_announce (self))
    {
      g_warning ("DelkaSonarBusEth: Can't set leading ip");
      return;
    }

  self->created = bus_start_read_thread (self);
}

static void
delka_sonar_bus_eth_finalize (GObject *object)
{
  DelkaSonarBusEth *self = DELKA_SONAR_BUS_ETH (object);

  // Has to come first: the thread uses the pool, both mutexes and the socket, all released below.
  // With it gone, the drain needs no lock.
  bus_stop_read_thread (self);

  gpointer buffer;
  while ((buffer = nauvix_slice_pool_pop (&self->pool)) != NULL)
    {
      g_free (buffer);
      self->popped++;
    }

  g_mutex_clear (&self->callback_lock);
  g_mutex_clear (&self->pool_lock);
  g_free (self->leading_ip);

  delka_debug_trace ("DelkaSonarBusEth: MEMORY_SLICE INFO: Poped to use %u", self->popped);
  delka_debug_trace ("DelkaSonarBusEth: MEMORY_SLICE IFNO: Pushed back  %u", self->pushed);

  static const char *const ranges[HISTOGRAM_BINS] = {
    "less than 500 us", "at 500-600 us", "at 600-700 us", "at 700-800 us", "at 800-900 us",
    "at 900-1000 us", "at 1-2 ms", "at 2-4 ms", "at 4-5 ms", "at 5 and higher ms",
  };
  // The sum turns the counts into shares between 0 and 1; it is 0 when no data packet was
  // delivered, hence the check before dividing.
  guint64 total = 0;
  for (guint32 count : self->histogram)
    total += count;
  for (guint i = 0; i < HISTOGRAM_BINS; i++)
    delka_debug_trace ("DelkaSonarBusEth: Function Read (speed) %s was %0.3f", ranges[i],
                       total > 0 ? (gdouble) self->histogram[i] / (gdouble) total : 0.0);

  g_free (self->host);
  if (self->socket >= 0)
    close (self->socket);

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
  // For both buffer properties 0 is the default and means "use the built-in value". The upper
  // limit of 65535 also keeps received lengths within 16 bits.
  g_object_class_install_property (object_class, PROP_BUFS,
    g_param_spec_uint ("bufs", "Buffers", "Number of receive buffers", 0, G_MAXUINT16, 0,
                       (GParamFlags) (G_PARAM_READWRITE | flags)));
  g_object_class_install_property (object_class, PROP_BUFSIZE,
    g_param_spec_uint ("bufsize", "Buffer size", "Size of one receive buffer", 0, G_MAXUINT16, 0,
                       (GParamFlags) (G_PARAM_READWRITE | flags)));
  // Read-only, so it cannot carry the construct-only flag shared by the others.
  g_object_class_install_property (object_class, PROP_CREATED,
    g_param_spec_boolean ("created", "Created", "Construction succeeded", FALSE,
                          (GParamFlags) (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

/* The four receiver setters, one per pair of receiver fields. */
template <DelkaSonarBusCallback DelkaSonarBusEth::*slot, gpointer DelkaSonarBusEth::*slot_data>
static gint32
bus_set_callback (DelkaSonarBus         *bus,
                  DelkaSonarBusCallback  callback,
                  gpointer               user_data)
{
  DelkaSonarBusEth *self = DELKA_SONAR_BUS_ETH (bus);
  // The read thread holds this lock while calling a receiver. Once a setter returns, the previous
  // receiver is no longer running and will not be called again, and a callback is never paired
  // with the data of another.
  DelkaLock held (&self->callback_lock);
  self->*slot = callback;
  self->*slot_data = user_data;
  return 0;
}

// Returns the number of bytes sent, or -1 on failure. Takes no lock: the socket descriptor does
// not change after construction.
static gint32
delka_sonar_bus_eth_send_command (DelkaSonarBus *bus,
                                  const guint8  *packet,
                                  guint32        length)
{
  return (gint32) bus_send (DELKA_SONAR_BUS_ETH (bus), packet, length);
}

static gint32
delka_sonar_bus_eth_free_buffer (DelkaSonarBus *bus,
                                 gpointer       buffer)
{
  bus_give_back (DELKA_SONAR_BUS_ETH (bus), buffer);
  return 0;
}

static void
delka_sonar_bus_eth_interface_init (DelkaSonarBusInterface *iface)
{
  using Bus = DelkaSonarBusEth;
  iface->set_gli_callback = bus_set_callback<&Bus::gli_callback, &Bus::gli_data>;
  iface->set_prm_callback = bus_set_callback<&Bus::prm_callback, &Bus::prm_data>;
  iface->set_st_callback = bus_set_callback<&Bus::st_callback, &Bus::st_data>;
  iface->set_ac_callback = bus_set_callback<&Bus::ac_callback, &Bus::ac_data>;
  iface->send_command = delka_sonar_bus_eth_send_command;
  iface->free_buffer = delka_sonar_bus_eth_free_buffer;
}

// Parses the URI, builds the bus and returns NULL, with a warning, if either fails. A returned bus
// has been answered by the sonar and has its read thread running; the caller owns the reference.
DelkaSonarBusEth *
delka_sonar_bus_eth_new (const gchar *uri,
                         guint        bufsize,
                         guint        bufs)
{
  // Checks only the shape of the address. Parts that are empty or above 255 pass here and are
  // refused later by inet_pton in bus_open.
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
      // The end position is a byte offset into uri. For a port written 123456 the group holds
      // 12345 and the offset points at the 6, so the URI is refused; 70000 passes this test but
      // fails the range check.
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
  // g_object_new returns an object even when construction failed, so this flag is the only sign of
  // it. Dropping the reference lets the finaliser release whatever had been set up.
  if (!DELKA_SONAR_BUS_ETH (bus)->created)
    {
      g_warning ("DelkaSonarBusEth: Can't create sonar_bus");
      g_object_unref (bus);
      return NULL;
    }
  return bus;
}

// Returns a copy that the caller frees with g_free.
gchar *
delka_sonar_bus_eth_get_leading_ip (DelkaSonarBusEth *bus)
{
  g_return_val_if_fail (DELKA_IS_SONAR_BUS_ETH (bus), NULL);
  return g_strdup (DELKA_SONAR_BUS_ETH (bus)->leading_ip);
}
