#include "delka-data-protocol.h"
#include "delka-debug.h"
#include "delka-ep.h"
#include "delka-sonar-bus-eth.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

enum
{
  CODE_REGISTER_WRITE = 0x01,
  CODE_REGISTER_READ  = 0x02,
  CODE_MASTER_ADDRESS = 0x71,
  CODE_RESET          = 0x73,
  CODE_POWER_OFF      = 0x75,
  CODE_CONTROL        = 0x77,
  CODE_EP_READ        = 0x8A,
  CODE_EP_WRITE       = 0x8B,
  CODE_PGL_READ       = 0x8C,
  CODE_PGL_WRITE      = 0x8D,
  CODE_API_READ       = 0x8E,
  CODE_API_WRITE      = 0x8F,
  CODE_TEST_EXCHANGE  = 0xD1,
};

#define ANSWER_HEAD        8
#define SHORT_TRIES        5
#define SHORT_TIMEOUT_US   (100 * G_TIME_SPAN_MILLISECOND)
#define LONG_TIMEOUT_US    (6 * G_TIME_SPAN_SECOND)
#define MEMORY_HEAD        10
#define EP_READ_PIECE      1460
#define MEMORY_PIECE       1462
#define EP_AREA_0          0x8000
#define EP_AREA_8001       0x4000
#define EP_AREA_C001       0x20000
#define PGL_AREA           0x80000
#define API_AREA           0x20000
#define BOOT_AREA          0x10000
#define BOOT_ADDRESS       0x100000

/* One answer datagram as the bus handed it over. */
struct Answer
{
  guint8 *data;
  gsize   length;
};

struct _DelkaDataProtocol
{
  GObject parent_instance;
};

typedef struct
{
  DelkaRegister *reg;
  DelkaSonarBus *bus;
  guint8         counter;
  GMutex         api_lock;
  gboolean       created;
  GAsyncQueue   *answers;
  GTimer        *timer;
  gint           debug_level;
  FILE          *trace;
  /* Reused command buffer of the memory transfers. */
  std::vector<guint8> *command;
} DelkaDataProtocolPrivate;

G_DEFINE_TYPE_WITH_PRIVATE (DelkaDataProtocol, delka_data_protocol, G_TYPE_OBJECT)

enum
{
  PROP_0,
  PROP_BUS,
};

enum
{
  SIGNAL_PROGRESS,
  N_SIGNALS
};

static guint signals[N_SIGNALS];

static DelkaDataProtocolPrivate *
get_priv (DelkaDataProtocol *protocol)
{
  return (DelkaDataProtocolPrivate *) delka_data_protocol_get_instance_private (protocol);
}

/* Runs on the bus read thread. */
static void
answer_received (DelkaSonarBus *bus,
                 guint8        *datagram,
                 gsize          length,
                 gpointer       user_data)
{
  DelkaDataProtocolPrivate *priv = get_priv (DELKA_DATA_PROTOCOL (user_data));
  (void) bus;
  if (delka_debug_level () >= 2)
    {
      delka_debug_trace ("DelkaDataProtocol: Answer received num %x t: %" G_GINT64_FORMAT,
                         length > 4 ? datagram[4] : 0, g_get_monotonic_time ());
      delka_debug_trace ("DelkaDataProtocol: Result %d", length > 5 ? datagram[5] : 0);
    }
  Answer *answer = g_new (Answer, 1);
  answer->data = datagram;
  answer->length = length;
  delka_debug_trace ("DelkaDataProtocol: Answer pushed in queue %x t: %" G_GINT64_FORMAT,
                     length > 4 ? datagram[4] : 0, g_get_monotonic_time ());
  g_async_queue_push (priv->answers, answer);
}

static void
answer_free (DelkaDataProtocolPrivate *priv, Answer *answer)
{
  if (answer == nullptr)
    return;
  delka_sonar_bus_free_buffer (priv->bus, answer->data);
  g_free (answer);
}

static void
delka_data_protocol_init (DelkaDataProtocol *protocol)
{
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  g_mutex_init (&priv->api_lock);
  priv->command = new std::vector<guint8> (MEMORY_HEAD + MEMORY_PIECE);
}

static void
delka_data_protocol_constructed (GObject *object)
{
  DelkaDataProtocol *protocol = DELKA_DATA_PROTOCOL (object);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  G_OBJECT_CLASS (delka_data_protocol_parent_class)->constructed (object);

  if (priv->bus == NULL)
    return;

  priv->answers = g_async_queue_new ();
  priv->timer = g_timer_new ();
  if (delka_sonar_bus_set_ac_callback (priv->bus, answer_received, protocol) < 0)
    {
      g_warning ("DelkaDataProtocol: Can't init sonar_bus");
      return;
    }
  priv->debug_level = delka_debug_level ();
  if (priv->debug_level >= 2)
    priv->trace = fopen ("./delka_data_prot.log", "w");
  priv->created = TRUE;
}

static void
delka_data_protocol_finalize (GObject *object)
{
  DelkaDataProtocolPrivate *priv = get_priv (DELKA_DATA_PROTOCOL (object));

  g_clear_object (&priv->reg);
  if (priv->bus != NULL)
    {
      if (priv->created)
        delka_sonar_bus_set_ac_callback (priv->bus, NULL, NULL);
      if (priv->answers != NULL)
        {
          Answer *answer;
          while ((answer = (Answer *) g_async_queue_try_pop (priv->answers)) != NULL)
            answer_free (priv, answer);
        }
      g_clear_object (&priv->bus);
    }
  g_clear_pointer (&priv->answers, g_async_queue_unref);
  g_clear_pointer (&priv->timer, g_timer_destroy);
  g_mutex_clear (&priv->api_lock);
  if (priv->trace != NULL)
    fclose (priv->trace);
  delete priv->command;
  G_OBJECT_CLASS (delka_data_protocol_parent_class)->finalize (object);
}

static void
delka_data_protocol_set_property (GObject      *object,
                                  guint         prop_id,
                                  const GValue *value,
                                  GParamSpec   *pspec)
{
  DelkaDataProtocolPrivate *priv = get_priv (DELKA_DATA_PROTOCOL (object));
  switch (prop_id)
    {
    case PROP_BUS:
      g_clear_object (&priv->bus);
      priv->bus = (DelkaSonarBus *) g_value_dup_object (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
delka_data_protocol_class_init (DelkaDataProtocolClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = delka_data_protocol_set_property;
  object_class->constructed = delka_data_protocol_constructed;
  object_class->finalize = delka_data_protocol_finalize;

  g_object_class_install_property (object_class, PROP_BUS,
    g_param_spec_object ("bus", "Bus", "Sonar bus", DELKA_TYPE_SONAR_BUS,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));

  signals[SIGNAL_PROGRESS] = g_signal_new ("progress", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                                           0, NULL, NULL, NULL, G_TYPE_NONE, 1, G_TYPE_UINT);
}

DelkaDataProtocol *
delka_data_protocol_new (DelkaSonarBus *bus)
{
  DelkaDataProtocol *protocol = (DelkaDataProtocol *) g_object_new (DELKA_TYPE_DATA_PROTOCOL, "bus", bus, NULL);
  if (!get_priv (protocol)->created)
    {
      g_object_unref (protocol);
      return NULL;
    }
  return protocol;
}

/* The fewest answer data bytes that a successful answer to `code` carries:
 * reads answer with data, so a shorter success answer (such as the bus's
 * own announcement answer, which also has counter 0) is not theirs. */
static gsize
least_answer_data (guint8 code)
{
  switch (code)
    {
    case CODE_REGISTER_READ:
      return 4;
    case CODE_EP_READ:
    case CODE_PGL_READ:
    case CODE_API_READ:
      return 1;
    default:
      return 0;
    }
}

/* One command exchange; the caller holds the API lock and gives a returned
 * answer back with answer_free().  NULL when no answer came. */
static Answer *
exchange (DelkaDataProtocolPrivate *priv, guint8 *command, guint32 length)
{
  guint8 code = command[3];
  bool long_wait = code == CODE_EP_WRITE || code == CODE_PGL_WRITE || code == CODE_API_WRITE;
  int tries = long_wait ? 1 : SHORT_TRIES;
  gint64 timeout = long_wait ? LONG_TIMEOUT_US : SHORT_TIMEOUT_US;

  for (int t = 0; t < tries; t++)
    {
      command[2] = priv->counter;
      gint32 sent = delka_sonar_bus_send_command (priv->bus, command, length);
      if (sent == 0)
        {
          g_warning ("DelkaDataProtocol: Error send command with code %x", code);
          return nullptr;
        }
      guint8 used = priv->counter++;
      gint64 start = g_get_monotonic_time ();
      g_timer_start (priv->timer);

      for (;;)
        {
          gint64 wait = MAX (0, start + timeout - g_get_monotonic_time ());
          gint64 wait_start = g_get_monotonic_time ();
          Answer *answer = (Answer *) g_async_queue_timeout_pop (priv->answers, (guint64) wait);
          if (answer == nullptr)
            {
              g_warning ("DelkaDataProtocol: For command %xh receive timeout, waited for %d",
                         command[2], (gint) (g_get_monotonic_time () - wait_start));
              break;
            }
          delka_debug_trace ("DelkaDataProtocol: Answer poped from queue %x t: %" G_GINT64_FORMAT "\n",
                             answer->length > 4 ? answer->data[4] : 0, g_get_monotonic_time ());

          if (answer->length < ANSWER_HEAD)
            {
              /* Too short to be any answer. */
              answer_free (priv, answer);
              continue;
            }
          gsize data_length = delka_le_get_u16 (answer->data, 6);
          bool success = answer->data[5] == 0;
          if (answer->data[4] != used || (success && data_length < least_answer_data (code)))
            {
              g_warning ("DelkaDataProtocol: Received result was %d", answer->data[5]);
              answer_free (priv, answer);
              continue;
            }
          if (data_length > answer->length - ANSWER_HEAD)
            {
              g_warning ("DelkaDataProtocol: Answer data length %" G_GSIZE_FORMAT " is more than received %" G_GSIZE_FORMAT,
                         data_length, answer->length - ANSWER_HEAD);
              answer_free (priv, answer);
              return nullptr;
            }
          return answer;
        }
    }

  g_warning ("DelkaDataProtocol: Error exchange\nqueue num was %xh command_counter was %xh\n",
             command[2], (guint8) (priv->counter - 1));
  return nullptr;
}

static bool
answer_ok (const Answer *answer)
{
  return answer != nullptr && answer->data[2] == 2 && answer->data[3] == 0x10 && answer->data[5] == 0;
}

static gsize
answer_data_length (const Answer *answer)
{
  return delka_le_get_u16 (answer->data, 6);
}

/* An exchange whose answer only tells success. */
static gboolean
exchange_ok (DelkaDataProtocolPrivate *priv, guint8 *command, guint32 length)
{
  Answer *answer = exchange (priv, command, length);
  gboolean ok = answer_ok (answer);
  answer_free (priv, answer);
  return ok;
}

struct Locker
{
  explicit Locker (GMutex *m) : mutex (m) { g_mutex_lock (mutex); }
  ~Locker () { g_mutex_unlock (mutex); }
  GMutex *mutex;
};

gboolean
delka_data_protocol_create_register (DelkaDataProtocol *protocol,
                                     const gchar       *name)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  Locker lock (&priv->api_lock);
  DelkaRegister *reg = delka_register_new (name);
  if (reg == NULL)
    return FALSE;
  g_clear_object (&priv->reg);
  priv->reg = reg;
  return TRUE;
}

DelkaRegister *
delka_data_protocol_get_register_obj (DelkaDataProtocol *protocol)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), NULL);
  return get_priv (protocol)->reg;
}

NauvixDataSchema *
delka_data_protocol_get_register_schema (DelkaDataProtocol *protocol)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), NULL);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  return priv->reg != NULL ? delka_xml_reader_get_data_schema (DELKA_XML_READER (priv->reg)) : NULL;
}

gboolean
delka_data_protocol_pgl_key_exist (DelkaDataProtocol *protocol,
                                   const gchar       *format,
                                   ...)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  va_list args;
  va_start (args, format);
  g_autofree gchar *key = g_strdup_vprintf (format, args);
  va_end (args);

  Locker lock (&priv->api_lock);
  return priv->reg != NULL && delka_xml_reader_param_exist (DELKA_XML_READER (priv->reg), key) == TRUE;
}

guint32
delka_data_protocol_get_pgl_verion (DelkaDataProtocol *protocol)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), 0);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  if (!priv->created)
    return 0;
  Locker lock (&priv->api_lock);
  guint8 command[7] = { 0x01, 0x10, 0x00, CODE_REGISTER_READ, 0x04, 0x00, 0x00 };
  Answer *answer = exchange (priv, command, sizeof command);
  guint32 version = answer_ok (answer) ? delka_le_get_u32 (answer->data, ANSWER_HEAD) : 0;
  answer_free (priv, answer);
  return version;
}

gboolean
delka_data_protocol_read_pgl_key (DelkaDataProtocol *protocol,
                                  guint32           *value,
                                  const gchar       *key,
                                  gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  g_return_val_if_fail (value != NULL, FALSE);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  if (!priv->created || priv->reg == NULL)
    return FALSE;

  Locker lock (&priv->api_lock);
  gint32 length = 0;
  guint8 *request = delka_register_get_param (priv->reg, key, (guint32) MAX (size, 0) / 4, &length);
  if (request == NULL)
    return FALSE;

  if (length == 5 && request[0] == DELKA_REGISTER_LOCAL_VALUE)
    {
      *value = delka_le_get_u32 (request, 1);
      g_free (request);
    }
  else
    {
      Answer *answer = exchange (priv, request, (guint32) length);
      g_free (request);
      if (!answer_ok (answer))
        {
          answer_free (priv, answer);
          return FALSE;
        }
      guint32 word = delka_le_get_u32 (answer->data, ANSWER_HEAD);
      answer_free (priv, answer);
      guint32 mask = delka_register_get_bit_mask (priv->reg, key);
      *value = (word & mask) >> delka_register_get_offset (priv->reg, key);
      delka_register_update_image (priv->reg, key, (guint32 *) g_memdup2 (&word, sizeof word));
    }

  if (priv->trace != NULL)
    {
      fprintf (priv->trace, "r %s = %d\n", key, (gint) *value);
      fflush (priv->trace);
    }
  return TRUE;
}

gboolean
delka_data_protocol_read_pgl_key_for (DelkaDataProtocol *protocol,
                                      guint32           *value,
                                      gint32             size,
                                      const gchar       *format,
                                      ...)
{
  va_list args;
  va_start (args, format);
  g_autofree gchar *key = g_strdup_vprintf (format, args);
  va_end (args);
  return delka_data_protocol_read_pgl_key (protocol, value, key, size);
}

gboolean
delka_data_protocol_write_pgl_key (DelkaDataProtocol *protocol,
                                   const guint32     *values,
                                   const gchar       *key,
                                   gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  if (size <= 0 || size % 4 != 0)
    {
      g_warning ("DelkaDataProtocol: Invalid size %d in write_pgl_key function of key %s", size, key);
      return FALSE;
    }
  if (!priv->created || priv->reg == NULL || values == NULL)
    return FALSE;

  Locker lock (&priv->api_lock);
  gint32 *lengths = NULL;
  guint8 **grams = delka_register_set_param (priv->reg, key, values, (guint32) size / 4, &lengths);
  if (grams == NULL)
    return FALSE;

  gboolean ok = TRUE;
  for (guint i = 0; ok && grams[i] != NULL; i++)
    ok = exchange_ok (priv, grams[i], (guint32) lengths[i]);
  g_strfreev ((gchar **) grams);
  g_free (lengths);

  if (ok && priv->trace != NULL)
    {
      fprintf (priv->trace, "w %s = ", key);
      for (gint32 i = 0; i < size / 4; i++)
        fprintf (priv->trace, " %u", values[i]);
      fprintf (priv->trace, "\n");
      fflush (priv->trace);
    }
  return ok;
}

gboolean
delka_data_protocol_write_pgl_key_for (DelkaDataProtocol *protocol,
                                       const guint32     *values,
                                       gint32             size,
                                       const gchar       *format,
                                       ...)
{
  va_list args;
  va_start (args, format);
  g_autofree gchar *key = g_strdup_vprintf (format, args);
  va_end (args);
  return delka_data_protocol_write_pgl_key (protocol, values, key, size);
}

static void
emit_progress (DelkaDataProtocol *protocol, gint64 remaining, gint64 total)
{
  /* In floating point: a total under 100 must not divide by zero. */
  guint percent = (guint) (100.0 - (gdouble) remaining * 100.0 / (gdouble) total);
  g_signal_emit (protocol, signals[SIGNAL_PROGRESS], 0, percent);
}

static void
memory_head (guint8 *command, guint8 code, guint32 piece, guint32 address)
{
  command[0] = 0x01;
  command[1] = 0x10;
  command[2] = 0;
  command[3] = code;
  delka_le_set_u16 (command, 4, (guint16) piece);
  delka_le_set_u32 (command, 6, address);
}

/* Reads `size` bytes in pieces; the caller holds the API lock. */
static gboolean
memory_read (DelkaDataProtocol *protocol, guint8 code, guint8 *data,
             guint32 address, gint32 size, guint32 piece_max)
{
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  if (size <= 0)
    {
      g_signal_emit (protocol, signals[SIGNAL_PROGRESS], 0, 100u);
      return TRUE;
    }

  guint8 command[MEMORY_HEAD];
  gint64 done = 0;
  while (done < size)
    {
      guint32 piece = (guint32) MIN ((gint64) piece_max, size - done);
      memory_head (command, code, piece, address + (guint32) done);
      Answer *answer = exchange (priv, command, sizeof command);
      if (!answer_ok (answer))
        {
          answer_free (priv, answer);
          return FALSE;
        }
      gsize got = MIN (answer_data_length (answer), (gsize) piece);
      memcpy (data + done, answer->data + ANSWER_HEAD, got);
      answer_free (priv, answer);
      done += piece;
      emit_progress (protocol, size - done, size);
    }
  g_signal_emit (protocol, signals[SIGNAL_PROGRESS], 0, 100u);
  return TRUE;
}

/* Writes `size` bytes in pieces; the caller holds the API lock. */
static gboolean
memory_write (DelkaDataProtocol *protocol, guint8 code, const guint8 *data,
              guint32 address, gint32 size, bool progress)
{
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  if (size <= 0)
    {
      if (progress)
        g_signal_emit (protocol, signals[SIGNAL_PROGRESS], 0, 100u);
      return TRUE;
    }

  guint8 *command = priv->command->data ();
  gint64 done = 0;
  while (done < size)
    {
      guint32 piece = (guint32) MIN ((gint64) MEMORY_PIECE, size - done);
      memory_head (command, code, piece, address + (guint32) done);
      memcpy (command + MEMORY_HEAD, data + done, piece);
      if (!exchange_ok (priv, command, MEMORY_HEAD + piece))
        return FALSE;
      done += piece;
      if (progress)
        emit_progress (protocol, size - done, size);
    }
  if (progress)
    g_signal_emit (protocol, signals[SIGNAL_PROGRESS], 0, 100u);
  return TRUE;
}

/* The size of the passport area at `address`; for another address 0, with
 * the warning `incorrect`. */
static gint32
ep_area (guint32 address, const gchar *incorrect)
{
  switch (address)
    {
    case 0:      return EP_AREA_0;
    case 0x8001: return EP_AREA_8001;
    case 0xC001: return EP_AREA_C001;
    default:
      g_warning ("%s", incorrect);
      return 0;
    }
}

/* A read of one memory from `address`, cut to its area, in pieces of
 * `piece` bytes. */
static gboolean
read_area (DelkaDataProtocol *protocol, guint8 *data, gint32 size, const gchar *no_buffer,
           guint8 code, guint32 address, gint32 area, guint32 piece)
{
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  Locker lock (&priv->api_lock);
  if (data == NULL)
    {
      g_warning ("%s", no_buffer);
      return FALSE;
    }
  return priv->created && memory_read (protocol, code, data, address, MIN (size, area), piece);
}

gboolean
delka_data_protocol_read_ep (DelkaDataProtocol *protocol,
                             guint8            *data,
                             guint32            address,
                             gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  gint32 area = ep_area (address, "DelkaDataProtocol: Incorrect address while reading EP!");
  if (area == 0)
    return FALSE;
  return read_area (protocol, data, size, "DelkaDataProtocol: EP read - buffer not allocated!",
                    CODE_EP_READ, address, area, EP_READ_PIECE);
}

gboolean
delka_data_protocol_read_pgl (DelkaDataProtocol *protocol,
                              guint8            *data,
                              gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  return read_area (protocol, data, size, "DelkaDataProtocol: PGL read - buffer not allocated",
                    CODE_PGL_READ, 0, PGL_AREA, MEMORY_PIECE);
}

gboolean
delka_data_protocol_read_api (DelkaDataProtocol *protocol,
                              guint8            *data,
                              gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  return read_area (protocol, data, size, "DelkaDataProtocol: API read - buffer not allocated",
                    CODE_API_READ, 0, API_AREA, MEMORY_PIECE);
}

gboolean
delka_data_protocol_read_boot (DelkaDataProtocol *protocol,
                               guint8            *data,
                               gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  return read_area (protocol, data, size, "DelkaDataProtocol: API read - buffer not allocated",
                    CODE_API_READ, BOOT_ADDRESS, BOOT_AREA, MEMORY_PIECE);
}

/* The common checks of a memory write: a source, and no more than `limit`
 * bytes. */
static bool
write_args_ok (const guint8 *data, gint32 size, gint32 limit, const gchar *nothing, const gchar *too_big)
{
  if (data == NULL)
    {
      g_warning ("%s", nothing);
      return false;
    }
  if (size > limit)
    {
      g_warning ("%s", too_big);
      return false;
    }
  return true;
}

/* A write of one memory at `address` after the common checks. */
static gboolean
write_area (DelkaDataProtocol *protocol, const guint8 *data, gint32 size, gint32 area, const gchar *nothing,
            const gchar *too_big, guint8 code, guint32 address)
{
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  Locker lock (&priv->api_lock);
  if (!write_args_ok (data, size, area, nothing, too_big))
    return FALSE;
  return priv->created && memory_write (protocol, code, data, address, size, true);
}

gboolean
delka_data_protocol_write_ep (DelkaDataProtocol *protocol,
                              const guint8      *data,
                              guint32            address,
                              gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  gint32 area = ep_area (address, "DelkaDataProtocol: Incorrect address while writing EP!");
  if (area == 0)
    return FALSE;
  return write_area (protocol, data, size, area, "DelkaDataProtocol: EP write - nothing to write",
                     "DelkaDataProtocol: Size for EP must depends of address offset", CODE_EP_WRITE, address);
}

gboolean
delka_data_protocol_write_pgl (DelkaDataProtocol *protocol,
                               const guint8      *data,
                               gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  return write_area (protocol, data, size, PGL_AREA, "DelkaDataProtocol: PGL write - nothing to write",
                     "DelkaDataProtocol: Size for PGL write must be less or equal 512KB", CODE_PGL_WRITE, 0);
}

/* A command of 4 to 8 bytes whose answer only tells success. */
static gboolean
simple_command (DelkaDataProtocol *protocol, guint8 code, const guint8 *body, guint32 body_length)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  if (!priv->created)
    return FALSE;
  guint8 command[8] = { 0x01, 0x10, 0x00, code };
  if (body_length > 0)
    memcpy (command + 4, body, body_length);
  Locker lock (&priv->api_lock);
  return exchange_ok (priv, command, 4 + body_length);
}

gboolean
delka_data_protocol_control (DelkaDataProtocol *protocol,
                             gint               mode,
                             gint               flag,
                             guint              a,
                             guint              b)
{
  guint32 word = (mode != 0 ? 0x80000000u : 0) + (flag != 0 ? 0x10u : 0) + ((a & 0xFF) << 8) + (b & 0xFF);
  guint8 body[4];
  delka_le_set_u32 (body, 0, word);
  return simple_command (protocol, CODE_CONTROL, body, sizeof body);
}

gboolean
delka_data_protocol_write_rtu_reset (DelkaDataProtocol *protocol)
{
  return simple_command (protocol, CODE_RESET, NULL, 0);
}

gboolean
delka_data_protocol_write_rtu_off (DelkaDataProtocol *protocol)
{
  return simple_command (protocol, CODE_POWER_OFF, NULL, 0);
}

gboolean
delka_data_protocol_write_test_exch (DelkaDataProtocol *protocol,
                                     guint16            first,
                                     guint16            second)
{
  guint8 body[4];
  delka_le_set_u16 (body, 0, first);
  delka_le_set_u16 (body, 2, second);
  return simple_command (protocol, CODE_TEST_EXCHANGE, body, sizeof body);
}

gboolean
delka_data_protocol_read_rtu_prm (DelkaDataProtocol *protocol)
{
  (void) protocol;
  delka_debug_detail ("delka_data_protocol_read_rtu_prm not implemented yet");
  return FALSE;
}

gboolean
delka_data_protocol_write_rtu_prm (DelkaDataProtocol *protocol)
{
  (void) protocol;
  delka_debug_detail ("delka_data_protocol_write_rtu_prm not implemented yet");
  return FALSE;
}

/* Sends code 113 with the leading address of the protocol's Ethernet bus;
 * the caller holds the API lock. */
static gboolean
master_ip (DelkaDataProtocolPrivate *priv)
{
  if (!DELKA_IS_SONAR_BUS_ETH (priv->bus))
    {
      g_warning ("delka_data_protocol_set_master_ip: invalid IP");
      return FALSE;
    }
  g_autofree gchar *ip = delka_sonar_bus_eth_get_leading_ip (DELKA_SONAR_BUS_ETH (priv->bus));
  g_auto (GStrv) parts = ip != NULL ? g_strsplit (ip, ".", -1) : NULL;
  if (parts == NULL || g_strv_length (parts) != 4)
    {
      g_warning ("delka_data_protocol_set_master_ip: invalid IP");
      return FALSE;
    }
  guint8 command[8] = { 0x01, 0x10, 0x00, CODE_MASTER_ADDRESS };
  for (int i = 0; i < 4; i++)
    command[4 + i] = (guint8) g_ascii_strtoull (parts[i], NULL, 10);
  return exchange_ok (priv, command, sizeof command);
}

gboolean
delka_data_protocol_write_master_ip (DelkaDataProtocol *protocol)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  if (!priv->created)
    return FALSE;
  Locker lock (&priv->api_lock);
  return master_ip (priv);
}

gboolean
delka_data_protocol_write_api (DelkaDataProtocol *protocol,
                               const guint8      *data,
                               gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  DelkaDataProtocolPrivate *priv = get_priv (protocol);
  Locker lock (&priv->api_lock);
  if (!write_args_ok (data, size, API_AREA, "DelkaDataProtocol: API write - nothing to write",
                      "DelkaDataProtocol: Size for API write must be less or equal 128KB"))
    return FALSE;
  if (!priv->created)
    return FALSE;

  /* The first piece once, its answer not used; then the master address;
   * then the whole image. */
  memory_write (protocol, CODE_API_WRITE, data, 0, MIN (size, MEMORY_PIECE), false);
  if (!master_ip (priv))
    return FALSE;
  return memory_write (protocol, CODE_API_WRITE, data, 0, size, true);
}
