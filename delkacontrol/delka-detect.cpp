#include "delka-detect.h"

#include "delka-debug.h"
#include "delka-master-address-private.h"

#include <gio/gio.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr gint MIN_WAIT_MS = 5;

/* One scan, shared by the detector and its scan thread (two references):
 * the thread's copies of the text and port, and the run flag and progress,
 * which stay valid for the thread even when the detector goes away during
 * one of its signal emissions. */
struct ScanJob
{
  std::atomic<gint> refs{ 0 };
  std::atomic<gint> run{ 0 };
  std::atomic<gint> progress{ 0 };
  std::atomic<gint> gone{ 0 };
  DelkaDetect *detect;
  GThread     *thread;
  std::string  text;
  guint16      port;
};

void
scan_job_release (ScanJob *job)
{
  if (job->refs.fetch_sub (1) == 1)
    delete job;
}

/* Reads 1 to `max_digits` decimal digits; `*end` is left after them. */
bool
read_number (const gchar *p, const gchar **end, guint max_digits, guint64 *value)
{
  guint digits = 0;
  *value = 0;
  while (g_ascii_isdigit (p[digits]) && digits < max_digits)
    {
      *value = *value * 10 + (guint64) (p[digits] - '0');
      digits++;
    }
  *end = p + digits;
  return digits > 0 && !g_ascii_isdigit (p[digits]);
}

} // namespace

enum
{
  PROP_0,
  PROP_WAIT_MS,
};

enum
{
  SIGNAL_SONAR_FOUND,
  SIGNAL_SONAR_FIND_STATE,
  SIGNAL_SONAR_FIND_END,
  N_SIGNALS
};

static guint detect_signals[N_SIGNALS];

/* The private data: the type is derivable.  `wait_ms` is written by the
 * caller's thread and read lock-free by "sonar-finder-thread"; the rest
 * belongs to the caller's thread (the scan thread has its own copies in
 * its ScanJob). */
typedef struct
{
  std::atomic<gint> wait_ms;
  ScanJob          *job;
  gchar            *text;
  gint              port;
} DelkaDetectPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (DelkaDetect, delka_detect, G_TYPE_OBJECT)

static DelkaDetectPrivate *
delka_detect_private (DelkaDetect *detect)
{
  return (DelkaDetectPrivate *) delka_detect_get_instance_private (detect);
}

/* Host range of "a.b.c.d/n".  Prefixes that leave no host range of use (0,
 * 31 and 32) and octets that are not decimal numbers up to 255 are refused
 * like the other malformed texts. */
static gboolean
delka_detect_range (const gchar *text,
                    guint32     *address,
                    guint32     *first,
                    guint32     *last)
{
  const gchar *slash = strrchr (text, '/');
  const gchar *digits = slash != NULL ? slash + 1 : "";
  if (*digits == '\0' || strspn (digits, "0123456789") != strlen (digits))
    {
      g_warning ("DelkaDetect: subnet mask not found. <%s>", text);
      return FALSE;
    }
  guint64 prefix = g_ascii_strtoull (digits, NULL, 10);
  if (prefix >= 33)
    {
      g_warning ("DelkaDetect: subnet mask greater than 32. <%s>", text);
      return FALSE;
    }
  if (prefix == 0 || prefix >= 31)
    {
      g_warning ("DelkaDetect: subnet mask gives no host range. <%s>", text);
      return FALSE;
    }

  const gchar *p = text;
  const gchar *end;
  guint32 value = 0;
  for (gint part = 0; part < 4; part++)
    {
      guint64 octet;
      if (!read_number (p, &end, 3, &octet) || octet > 255 || *end != (part < 3 ? '.' : '/') || end > slash)
        {
          g_warning ("DelkaDetect: invalid IP <%s>", text);
          return FALSE;
        }
      value = (value << 8) | (guint32) octet;
      p = end + 1;
    }
  if (p != slash + 1)
    {
      g_warning ("DelkaDetect: invalid IP <%s>", text);
      return FALSE;
    }

  guint32 mask = 0xFFFFFFFFu << (32 - prefix);
  *address = value;
  *first = (value & mask) + 1;
  *last = (value & mask) | (~mask - 1);
  return TRUE;
}

/* Waits up to the timeout for the answer of the probed host; datagrams from
 * any other sender (late answers of earlier hosts) are passed over. */
static gboolean
delka_detect_wait_answer (GSocket        *socket,
                          GInetAddress   *host,
                          guint16         port,
                          gint            wait_ms)
{
  gint64 deadline = g_get_monotonic_time () + (gint64) wait_ms * 1000;
  guint8 answer[DELKA_MASTER_ADDRESS_ANSWER_MAX];

  for (;;)
    {
      gint64 remaining = deadline - g_get_monotonic_time ();
      if (remaining <= 0 || !g_socket_condition_timed_wait (socket, G_IO_IN, remaining, NULL, NULL))
        return FALSE;

      GError *error = NULL;
      GSocketAddress *from = NULL;
      gssize n = g_socket_receive_from (socket, &from, (gchar *) answer, sizeof answer, NULL, &error);
      if (n < 0)
        {
          gboolean again = g_error_matches (error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
          g_error_free (error);
          if (again)
            continue;
          return FALSE;
        }

      gboolean same = G_IS_INET_SOCKET_ADDRESS (from)
                      && g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (from)) == port
                      && g_inet_address_equal (g_inet_socket_address_get_address (G_INET_SOCKET_ADDRESS (from)), host);
      g_clear_object (&from);
      if (!same)
        continue;

      return delka_master_address_is_answer (answer, (gsize) n);
    }
}

static gpointer
delka_detect_scan_thread (gpointer data)
{
  ScanJob *job = (ScanJob *) data;
  DelkaDetect *detect = job->detect;
  DelkaDetectPrivate *priv = delka_detect_private (detect);
  /* A handler may drop the last reference: the detector is then disposed
   * on this thread (gone is set), and nothing of it is touched again. */
  guint32 address, first, last;
  GSocket *socket = NULL;

  if (delka_detect_range (job->text.c_str (), &address, &first, &last))
    socket = g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, NULL);
  else
    goto end;

  if (socket == NULL)
    {
      g_warning ("DelkaDetect: Can't create GSocket instance");
      goto end;
    }
  g_socket_set_blocking (socket, FALSE);

  {
    guint8 probe[8] = { 0x01, 0x10, 0x00, DELKA_MASTER_ADDRESS_CODE,
                        (guint8) address, (guint8) (address >> 8),
                        (guint8) (address >> 16), (guint8) (address >> 24) };
    guint64 total = (guint64) (last - first) + 1;

    delka_debug_detail ("DelkaDetect: Finding sonar among %d IP's", (gint) total);

    guint64 visited = 0;
    for (guint64 host = first; host <= last && job->run.load () == 1; host++)
      {
        visited++;
        g_autofree gchar *text = g_strdup_printf ("%u.%u.%u.%u", (guint) (host >> 24) & 0xFF,
                                                  (guint) (host >> 16) & 0xFF, (guint) (host >> 8) & 0xFF,
                                                  (guint) host & 0xFF);
        g_autoptr (GSocketAddress) peer = g_inet_socket_address_new_from_string (text, job->port);
        if (peer == NULL || !g_socket_connect (socket, peer, NULL, NULL))
          {
            g_warning ("not connected to %s:%d", text, job->port);
            continue;
          }

        /* A send fails without sending when it reports the late error of
         * an earlier probe (an ICMP unreachable); that clears the error, so
         * the probe goes out on the second send. */
        gssize sent = g_socket_send (socket, (const gchar *) probe, sizeof probe, NULL, NULL);
        if (sent < 0)
          sent = g_socket_send (socket, (const gchar *) probe, sizeof probe, NULL, NULL);
        if (sent > 0
            && delka_detect_wait_answer (socket, g_inet_socket_address_get_address (G_INET_SOCKET_ADDRESS (peer)),
                                         job->port, priv->wait_ms.load ()))
          {
            g_autofree gchar *found = g_strdup_printf ("%s:%d", text, job->port);
            g_signal_emit (detect, detect_signals[SIGNAL_SONAR_FOUND], 0, found);
            if (job->gone.load ())
              break;
          }

        gint percent = (gint) (100 * visited / total);
        job->progress.store (percent);
        g_signal_emit (detect, detect_signals[SIGNAL_SONAR_FIND_STATE], 0, percent);
        if (job->gone.load ())
          break;
      }
  }

end:
  if (!job->gone.load ())
    g_signal_emit (detect, detect_signals[SIGNAL_SONAR_FIND_END], 0);
  if (socket != NULL)
    {
      g_socket_close (socket, NULL);
      g_object_unref (socket);
    }
  scan_job_release (job);
  return NULL;
}

gboolean
delka_detect_eth_stop (DelkaDetect *detect)
{
  g_return_val_if_fail (DELKA_IS_DETECT (detect), FALSE);
  DelkaDetectPrivate *priv = delka_detect_private (detect);
  ScanJob *job = priv->job;

  if (job != NULL)
    {
      job->run.store (0);
      job->progress.store (0);
      /* From a signal handler, that is on the scan thread itself, the thread
       * is left to end after the current address; the next start, stop or
       * the disposal on another thread joins it. */
      if (job->thread != g_thread_self ())
        {
          g_thread_join (job->thread);
          scan_job_release (job);
          priv->job = NULL;
        }
    }
  g_clear_pointer (&priv->text, g_free);
  priv->port = 0;
  return TRUE;
}

gboolean
delka_detect_eth_start (DelkaDetect *detect,
                        const gchar *address_and_prefix,
                        gint         port)
{
  g_return_val_if_fail (DELKA_IS_DETECT (detect), FALSE);
  DelkaDetectPrivate *priv = delka_detect_private (detect);

  if (address_and_prefix == NULL)
    {
      g_warning ("DelkaDetect: ip and subnet not specified. (192.168.1.0/24)");
      return FALSE;
    }
  g_return_val_if_fail (priv->job == NULL || priv->job->thread != g_thread_self (), FALSE);

  delka_detect_eth_stop (detect);

  priv->text = g_strdup (address_and_prefix);
  priv->port = port;

  ScanJob *job = new ScanJob ();
  job->refs = 2;
  job->run = 1;
  job->detect = detect;
  job->text = address_and_prefix;
  job->port = (guint16) port;
  priv->job = job;
  job->thread = g_thread_new ("sonar-finder-thread", delka_detect_scan_thread, job);
  return TRUE;
}

void
delka_detect_set_wait_answer (DelkaDetect *detect,
                              gdouble      seconds)
{
  g_return_if_fail (DELKA_IS_DETECT (detect));
  DelkaDetectPrivate *priv = delka_detect_private (detect);

  gdouble ms = seconds * 1000.0;
  gboolean minimum = !(ms >= MIN_WAIT_MS);
  gint wait = minimum ? MIN_WAIT_MS : ms >= (gdouble) G_MAXINT ? G_MAXINT : (gint) ms;
  if (minimum)
    delka_debug_trace ("DelkaDetect: Wait time is set to minimum - 5 ms.");
  priv->wait_ms.store (wait);
}

gint
delka_detect_get_wait_answer (DelkaDetect *detect)
{
  g_return_val_if_fail (DELKA_IS_DETECT (detect), -1);
  return delka_detect_private (detect)->wait_ms.load ();
}

gint
delka_detect_state (DelkaDetect *detect)
{
  g_return_val_if_fail (DELKA_IS_DETECT (detect), 0);
  ScanJob *job = delka_detect_private (detect)->job;
  return job != NULL ? job->progress.load () : 0;
}

DelkaDetect *
delka_detect_new (void)
{
  return DELKA_DETECT (g_object_new (DELKA_TYPE_DETECT, NULL));
}

/* The scan stops when the detector is disposed, before its handlers are
 * disconnected, so that "sonar-find-end" still reaches them.  Disposed on
 * its own scan thread (a handler dropped the last reference), the detector
 * lets the thread end by itself. */
static void
delka_detect_dispose (GObject *object)
{
  DelkaDetectPrivate *priv = delka_detect_private (DELKA_DETECT (object));
  ScanJob *job = priv->job;

  if (job != NULL && job->thread == g_thread_self ())
    {
      job->run.store (0);
      job->gone.store (1);
      g_thread_unref (job->thread);
      scan_job_release (job);
      priv->job = NULL;
    }
  delka_detect_eth_stop (DELKA_DETECT (object));
  G_OBJECT_CLASS (delka_detect_parent_class)->dispose (object);
}

static void
delka_detect_finalize (GObject *object)
{
  g_free (delka_detect_private (DELKA_DETECT (object))->text);
  G_OBJECT_CLASS (delka_detect_parent_class)->finalize (object);
}

static void
delka_detect_set_property (GObject      *object,
                           guint         prop_id,
                           const GValue *value,
                           GParamSpec   *pspec)
{
  DelkaDetectPrivate *priv = delka_detect_private (DELKA_DETECT (object));
  switch (prop_id)
    {
    case PROP_WAIT_MS:
      priv->wait_ms.store (g_value_get_int (value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

static void
delka_detect_get_property (GObject    *object,
                           guint       prop_id,
                           GValue     *value,
                           GParamSpec *pspec)
{
  DelkaDetectPrivate *priv = delka_detect_private (DELKA_DETECT (object));
  switch (prop_id)
    {
    case PROP_WAIT_MS:
      g_value_set_int (value, priv->wait_ms.load ());
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

static void
delka_detect_class_init (DelkaDetectClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->dispose = delka_detect_dispose;
  object_class->finalize = delka_detect_finalize;
  object_class->set_property = delka_detect_set_property;
  object_class->get_property = delka_detect_get_property;

  g_object_class_install_property (object_class, PROP_WAIT_MS,
    g_param_spec_int ("wait-ms", "WaitMS", "Sonar answer timeout in ms", MIN_WAIT_MS, G_MAXINT, MIN_WAIT_MS,
                      (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));

  detect_signals[SIGNAL_SONAR_FOUND] =
    g_signal_new ("sonar-found", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                  g_cclosure_marshal_VOID__STRING, G_TYPE_NONE, 1, G_TYPE_STRING);
  detect_signals[SIGNAL_SONAR_FIND_STATE] =
    g_signal_new ("sonar-find-state", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                  g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1, G_TYPE_INT);
  detect_signals[SIGNAL_SONAR_FIND_END] =
    g_signal_new ("sonar-find-end", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                  g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

static void
delka_detect_init (DelkaDetect *detect)
{
  new (&delka_detect_private (detect)->wait_ms) std::atomic<gint> (MIN_WAIT_MS);
}
