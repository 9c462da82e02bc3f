/* The emulator: construction and release, the socket, the I/O lock's
 * helpers and the properties. */
#include "delka-sonar-bus-dummy-private.h"

#include "delka-debug.h"
#include "delka-lock-private.h"
#include "delka-records-private.h"

#include <cstring>
#include <new>
#include <vector>


// GObject property numbers start at 1, so the first entry just holds the place of 0.
enum
{
  PROP_0,
  PROP_HOST,
  PROP_PORT,
  PROP_WOEMIT,
};

// Also generates the private data accessor and the parent class pointer used below, and expects
// the class_init and init functions of this name.
G_DEFINE_TYPE_WITH_PRIVATE (DelkaSonarBusDummy, delka_sonar_bus_dummy, G_TYPE_OBJECT)

DelkaSonarBusDummyPrivate *
delka_sonar_bus_dummy_get_private (DelkaSonarBusDummy *dummy)
{
  return (DelkaSonarBusDummyPrivate *) delka_sonar_bus_dummy_get_instance_private (dummy);
}

namespace {

/* The sonar time of a clock register word: hours in bits 22 and up,
 * minutes in 16 to 21, seconds in 10 to 15, milliseconds in 0 to 9. */
gint64
clock_word_us (guint32 word)
{
  // 0x421406 is 1 h, 2 min, 5 s and 6 ms, so 3725006 ms. The fields are widened first because up
  // to 1023 hours in microseconds do not fit 32 bits.
  gint64 ms = (gint64) (word >> 22) * 3600000 + (gint64) ((word >> 16) & 0x3F) * 60000
              + (gint64) ((word >> 10) & 0x3F) * 1000 + (word & 0x3FF);
  return ms * 1000;
}

} // namespace

/* Keeps the last error; the threads share it under the I/O lock. */
void
delka_sonar_bus_dummy_keep_error (DelkaSonarBusDummyPrivate *priv,
                                  GError                    *error)
{
  // Callers may pass the error without testing it; with none, the earlier error stays.
  if (error == NULL)
    return;
  // The caller must not hold io_lock. The error belongs to the private data from here on and must
  // not be used or freed by the caller.
  DelkaLock held (&priv->io_lock);
  g_clear_error (&priv->error);
  priv->error = error;
}

/* Sends one datagram to the client; every thread sends under the I/O
 * lock, which also guards the client address. */
gboolean
delka_sonar_bus_dummy_send (DelkaSonarBusDummyPrivate *priv,
                            const guint8              *data,
                            gsize                      length)
{
  GError *error = NULL;
  // Stays -1 without a client, so such a send counts as failed although no error is recorded.
  gssize sent = -1;
  {
    DelkaLock held (&priv->io_lock);
    if (priv->client != NULL)
      sent = g_socket_send_to (priv->socket, priv->client, (const gchar *) data, length, NULL, &error);
  }
  // Outside the block above, because it takes the same lock again.
  delka_sonar_bus_dummy_keep_error (priv, error);
  return sent == (gssize) length;
}

/* The sonar clock in microseconds: the value last written to the clock
 * register plus the time since that write. */
gint64
delka_sonar_bus_dummy_sonar_time (DelkaSonarBusDummyPrivate *priv)
{
  DelkaLock held (&priv->io_lock);
  return g_get_monotonic_time () - priv->clock_origin;
}

void
delka_sonar_bus_dummy_set_clock (DelkaSonarBusDummyPrivate *priv,
                                 guint32                    word)
{
  // Read before the lock, so that waiting for it does not shift the clock. Writing 5 s at host
  // time 100 s puts the origin at 95 s, and two seconds later the clock reads 7 s.
  gint64 now = g_get_monotonic_time ();
  DelkaLock held (&priv->io_lock);
  priv->clock_origin = now - clock_word_us (word);
}


/* ---- construction ---- */

static gboolean
delka_sonar_bus_dummy_bind (DelkaSonarBusDummyPrivate *priv)
{
  // A failure leaves the socket in the private data; finalisation closes it.
  GError *error = NULL;

  priv->socket = g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
  if (priv->socket == NULL)
    {
      g_warning ("DelkaSonarBusDummy: Can't create GSocket instance!");
      g_warning ("DelkaSonarBusDummy: %s", error->message);
      delka_sonar_bus_dummy_keep_error (priv, error);
      return FALSE;
    }
  // The exchange thread receives under io_lock, so a blocking receive would stop the senders too.
  g_socket_set_blocking (priv->socket, FALSE);

  g_autoptr (GSocketAddress) address = g_inet_socket_address_new_from_string (priv->host != NULL ? priv->host : "",
                                                                             priv->port.load ());
  if (address == NULL || !g_socket_bind (priv->socket, address, FALSE, &error))
    {
      // A host text that is no IP address gives a NULL address without an error, so there may be
      // no message to print.
      if (error != NULL)
        g_warning ("DelkaSonarBusDummy: %s", error->message);
      g_warning ("DelkaSonarBusDummy: can't bind to %s", priv->host != NULL ? priv->host : "(null)");
      delka_sonar_bus_dummy_keep_error (priv, error);
      return FALSE;
    }

  // Port 0 lets the system choose a free port, so the real one is read back and becomes the value
  // of the "port" property.
  g_autoptr (GSocketAddress) local = g_socket_get_local_address (priv->socket, &error);
  if (local == NULL)
    {
      g_warning ("DelkaSonarBusDummy: %s", error->message);
      delka_sonar_bus_dummy_keep_error (priv, error);
      return FALSE;
    }
  GInetSocketAddress *inet = G_INET_SOCKET_ADDRESS (local);
  g_autofree gchar *text = g_inet_address_to_string (g_inet_socket_address_get_address (inet));
  priv->port = g_inet_socket_address_get_port (inet);
  delka_debug_trace ("DelkaSonarBusDummy: Server address is set to %s", text);
  delka_debug_trace ("DelkaSonarBusDummy: Server port is set to %d", priv->port.load ());
  return TRUE;
}

// The file name is relative, so the passport is looked for in the working directory of the
// process.
static gboolean
delka_sonar_bus_dummy_read_ep (DelkaSonarBusDummyPrivate *priv)
{
  GError *error = NULL;
  gchar *contents = NULL;
  gsize length = 0;

  if (!g_file_get_contents (EP_FILE, &contents, &length, &error))
    {
      g_warning ("DelkaSonarBusDummy: %s", error->message);
      g_warning ("DelkaSonarBusDummy: Can't read ep for dummy!");
      delka_sonar_bus_dummy_keep_error (priv, error);
      return FALSE;
    }

  /* A sonar keeps a whole passport of a generation it knows. */
  guint16 generation = length == EP_SIZE ? delka_records_u16 ((const guint8 *) contents + EP_GENERATION) : 0;
  // Two ranges count as known: 1024 to 1028 and 1280 to 1283. A file of the wrong size has
  // generation 0 here and is refused for its size.
  bool known = (generation >= 1024 && generation <= 1028) || (generation >= 1280 && generation <= 1283);
  if (length != EP_SIZE)
    g_warning ("DelkaSonarBusDummy: The passport has %" G_GSIZE_FORMAT " bytes, not %" G_GSIZE_FORMAT,
               length, EP_SIZE);
  else if (!known)
    g_warning ("DelkaSonarBusDummy: Unknown generation word %u in the passport", generation);
  if (length != EP_SIZE || !known)
    {
      g_warning ("DelkaSonarBusDummy: Can't read ep for dummy!");
      g_free (contents);
      return FALSE;
    }

  // The buffer changes owner here; the exit command or finalisation frees it with g_free.
  priv->ep = (guint8 *) contents;
  return TRUE;
}

// Needs the passport in priv->ep. Boards are numbered in the order they are found and not by their
// record: with records 0 and 2 filled, the items are boards 0 and 1.
static gboolean
delka_sonar_bus_dummy_make_items (DelkaSonarBusDummyPrivate *priv)
{
  for (guint b = 0; b < MAX_BOARDS; b++)
    {
      // A record whose first byte is 0 counts as no board. The last record starts at 23885 + 3 *
      // 106 = 24203, well inside the passport.
      if (priv->ep[EP_BOARD_OFFSET + EP_BOARD_SIZE * b] == 0)
        continue;

      BoardItem &item = priv->items[priv->n_items];
      item = BoardItem ();
      item.board = priv->n_items;
      item.reader = nauvix_ppi_reader_new ();
      if (item.reader == NULL)
        {
          g_warning ("DelkaSonarBusDummy: Unable to create NauvixPpiReader class!");
          return FALSE;
        }
      // Counted after its reader exists, so finalisation, which walks n_items, finds a reader in
      // each item.
      priv->n_items++;
    }
  return TRUE;
}

// Runs once the construct properties are set. An early return leaves `created` FALSE, which is how
// delka_sonar_bus_dummy_new learns of a failure, and finalisation copes with the half-built state.
static void
delka_sonar_bus_dummy_constructed (GObject *object)
{
  DelkaSonarBusDummy *dummy = DELKA_SONAR_BUS_DUMMY (object);
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (dummy);

  G_OBJECT_CLASS (delka_sonar_bus_dummy_parent_class)->constructed (object);

  if (!delka_sonar_bus_dummy_bind (priv))
    return;

  // The sonar clock starts at 0 until the host writes the clock register.
  priv->clock_origin = g_get_monotonic_time ();
  priv->version = PGL_VERSION_WORD;
  // All registers read 0 at first, except 0x00, which holds the version word.
  for (gsize i = 0; i < REGISTER_ADDRESSES.size (); i++)
    priv->registers[i] = REGISTER_ADDRESSES[i] == 0x00 ? priv->version : 0;

  // The order matters: the boards are read out of the passport.
  if (!delka_sonar_bus_dummy_read_ep (priv) || !delka_sonar_bus_dummy_make_items (priv))
    return;

  // The thread uses the cancellable and the run flag from its first step, so both are set before
  // it starts. All that it reads without a lock must also be ready by now.
  priv->cancel = g_cancellable_new ();
  priv->exch_run.store (1);
  priv->exch_thread = g_thread_new ("dctl-dummy-exch", delka_sonar_bus_dummy_exchange_thread, dummy);
  priv->created = TRUE;
}

static void
delka_sonar_bus_dummy_finalize (GObject *object)
{
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (DELKA_SONAR_BUS_DUMMY (object));

  // The flag ends the loop and the cancel cuts short a wait of up to a second. Both are needed:
  // the cancel alone would send the thread back into its loop.
  priv->exch_run.store (0);
  if (priv->cancel != NULL)
    g_cancellable_cancel (priv->cancel);
  if (priv->exch_thread != NULL)
    g_thread_join (priv->exch_thread);
  // After the join above, because the exchange thread could otherwise start a sender again.
  delka_sonar_bus_dummy_stop_senders (priv);

  // NULL after the exit command or a failed construction, which g_free accepts.
  g_free (priv->ep);
  g_free (priv->ep_write);
  for (guint i = 0; i < priv->n_items; i++)
    {
      nauvix_ppi_reader_reset (priv->items[i].reader);
      g_object_unref (priv->items[i].reader);
    }
  // The socket, the client and the mutex go after the last thread has ended, as the threads use
  // them up to their end.
  if (priv->socket != NULL)
    {
      g_socket_close (priv->socket, NULL);
      g_object_unref (priv->socket);
    }
  g_clear_object (&priv->client);
  g_clear_object (&priv->cancel);
  g_clear_error (&priv->error);
  g_mutex_clear (&priv->io_lock);
  g_free (priv->host);

  G_OBJECT_CLASS (delka_sonar_bus_dummy_parent_class)->finalize (object);
}

static void
delka_sonar_bus_dummy_set_property (GObject      *object,
                                    guint         prop_id,
                                    const GValue *value,
                                    GParamSpec   *pspec)
{
  // The properties are construct-only, so this runs before any thread of the emulator exists and
  // needs no lock.
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (DELKA_SONAR_BUS_DUMMY (object));

  switch (prop_id)
    {
    case PROP_HOST:
      g_free (priv->host);
      priv->host = g_value_dup_string (value);
      break;
    case PROP_PORT:
      priv->port = g_value_get_uint (value);
      break;
    case PROP_WOEMIT:
      priv->woemit = g_value_get_int (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

static void
delka_sonar_bus_dummy_get_property (GObject    *object,
                                    guint       prop_id,
                                    GValue     *value,
                                    GParamSpec *pspec)
{
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (DELKA_SONAR_BUS_DUMMY (object));

  switch (prop_id)
    {
    case PROP_HOST:
      g_value_set_string (value, priv->host);
      break;
    case PROP_PORT:
      // May differ from the value given: it is the bound port after construction and 65535 after
      // the exit command.
      g_value_set_uint (value, (guint) priv->port.load ());
      break;
    case PROP_WOEMIT:
      g_value_set_int (value, priv->woemit);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

static void
delka_sonar_bus_dummy_class_init (DelkaSonarBusDummyClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  // Construct-only, because host and port are used once, by the bind during construction, and the
  // senders' flag is read later without a lock.
  GParamFlags flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);

  object_class->constructed = delka_sonar_bus_dummy_constructed;
  object_class->finalize = delka_sonar_bus_dummy_finalize;
  object_class->set_property = delka_sonar_bus_dummy_set_property;
  object_class->get_property = delka_sonar_bus_dummy_get_property;

  g_object_class_install_property (object_class, PROP_HOST,
    g_param_spec_string ("host", "Host", "Server host", NULL, flags));
  g_object_class_install_property (object_class, PROP_PORT,
    g_param_spec_uint ("port", "Port", "Server port", 0, 65535, 0, flags));
  g_object_class_install_property (object_class, PROP_WOEMIT,
    g_param_spec_int ("woemit", "Woemit", "Flag without emit", 0, 65535, 0, flags));
}

static void
delka_sonar_bus_dummy_init (DelkaSonarBusDummy *dummy)
{
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (dummy);
  // GObject hands out the private data as zeroed memory without running C++ constructors, so the
  // atomics are constructed in place. This happens before the properties are set, which store into
  // `port`. The other fields start from the zero fill.
  new (&priv->port) std::atomic<guint> (0);
  new (&priv->exch_run) std::atomic<gint> (0);
  new (&priv->send_run) std::atomic<gint> (0);
  new (&priv->st_run) std::atomic<gint> (0);
  new (&priv->control) std::atomic<guint32> (0);
  new (&priv->exit) std::atomic<gint> (0);
  g_mutex_init (&priv->io_lock);
}

DelkaSonarBusDummy *
delka_sonar_bus_dummy_new (const gchar *host_and_port,
                           gint         woemit)
{
  g_return_val_if_fail (host_and_port != NULL, NULL);

  // Splits at the last colon, so the port is what follows it.
  const gchar *colon = strrchr (host_and_port, ':');
  gchar *end = NULL;
  guint64 port = colon != NULL ? g_ascii_strtoull (colon + 1, &end, 10) : 0;
  // Refuses a missing colon, no digits, trailing text and a port out of range: "host:" and
  // "host:50x" fail, "host:0" passes. The colon test comes first because `end` is NULL without
  // one.
  if (colon == NULL || end == colon + 1 || *end != '\0' || port > 65535)
    {
      g_warning ("DelkaSonarBusDummy: can't bind to %s", host_and_port);
      return NULL;
    }

  g_autofree gchar *host = g_strndup (host_and_port, colon - host_and_port);
  // Both strings are copied by the property, and any non-zero `woemit` is passed as 1.
  DelkaSonarBusDummy *dummy = DELKA_SONAR_BUS_DUMMY (g_object_new (DELKA_TYPE_SONAR_BUS_DUMMY,
                                                                   "host", host,
                                                                   "port", (guint) port,
                                                                   "woemit", woemit != 0 ? 1 : 0,
                                                                   NULL));
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (dummy);
  // g_object_new returns an object even when the construction gave up, so the flag decides. The
  // unref runs finalisation, which releases whatever was set up.
  if (!priv->created)
    {
      g_object_unref (dummy);
      return NULL;
    }
  return dummy;
}

gboolean
delka_sonar_bus_dummy_is_exit (DelkaSonarBusDummy *dummy)
{
  g_return_val_if_fail (DELKA_IS_SONAR_BUS_DUMMY (dummy), FALSE);
  DelkaSonarBusDummyPrivate *priv = delka_sonar_bus_dummy_get_private (dummy);
  // Once set, it stays set. It is stored before the exit command is answered, so it can be seen
  // while the answer is still on its way; finalisation joins the exchange thread, so releasing the
  // object then does not cut the answer off.
  return priv->exit.load ();
}
