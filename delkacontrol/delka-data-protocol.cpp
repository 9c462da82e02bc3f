/* The command protocol: the object, the command exchange and the register
 * fields by key. */
#include "delka-data-protocol-private.h"
#include "delka-debug.h"
#include "delka-lock-private.h"

#include <cstring>
#include <string>

// Sends commands over a sonar bus, matches the answers to them, and reads and writes register
// fields by key. The bus read thread queues each datagram through answer_received; the calling
// thread, holding api_lock, sends in protocol_exchange and pops the queue until the answer with
// its counter arrives. Each popped answer must go back through protocol_answer_free. Key access
// also needs a register description from delka_data_protocol_create_register, which turns keys
// into command bytes. Construction sets `created` last, and the calls that talk to the device
// refuse to work without it.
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

// Filled once by class_init; protocol_progress uses the stored id to emit.
static guint signals[N_SIGNALS];

G_DEFINE_FINAL_TYPE (DelkaDataProtocol, delka_data_protocol, G_TYPE_OBJECT)

/* Runs on the bus read thread. */
static void
answer_received (DelkaSonarBus *bus,
                 guint8        *datagram,
                 gsize          length,
                 gpointer       user_data)
{
  DelkaDataProtocol *protocol = DELKA_DATA_PROTOCOL (user_data);
  (void) bus;
  // Datagrams of any length arrive here, hence the length checks before bytes 4 and 5 are read.
  // Filtering is left to protocol_exchange.
  if (delka_debug_level () >= 2)
    {
      delka_debug_trace ("DelkaDataProtocol: Answer received num %x t: %" G_GINT64_FORMAT,
                         length > 4 ? datagram[4] : 0, g_get_monotonic_time ());
      delka_debug_trace ("DelkaDataProtocol: Result %d", length > 5 ? datagram[5] : 0);
    }
  // Only the pointer is stored; the bytes stay in the bus's buffer until protocol_answer_free
  // returns it.
  Answer *answer = g_new (Answer, 1);
  answer->data = datagram;
  answer->length = length;
  // Traced before the push: once the answer is queued, the calling thread may pop and free it at
  // any moment, so `datagram` must not be touched after that.
  delka_debug_trace ("DelkaDataProtocol: Answer pushed in queue %x t: %" G_GINT64_FORMAT,
                     length > 4 ? datagram[4] : 0, g_get_monotonic_time ());
  g_async_queue_push (protocol->answers, answer);
}

void
protocol_answer_free (DelkaDataProtocol *protocol, Answer *answer)
{
  // NULL is accepted, so callers can pass on the result of a failed exchange without a check of
  // their own.
  if (answer == nullptr)
    return;
  // The two parts have different owners: the datagram goes back to the bus, the wrapper to g_free.
  // The bus reference must therefore still be held.
  delka_sonar_bus_free_buffer (protocol->bus, answer->data);
  g_free (answer);
}

static void
delka_data_protocol_init (DelkaDataProtocol *protocol)
{
  // Init runs before the construct-only `bus` is set, so only what does not depend on the bus is
  // made here. GObject has zeroed the other fields.
  g_mutex_init (&protocol->api_lock);
  // 10 head bytes and 1462 data bytes make 1472, the largest command memory_write builds.
  protocol->command = new std::vector<guint8> (MEMORY_HEAD + MEMORY_PIECE);
}

static void
delka_data_protocol_constructed (GObject *object)
{
  DelkaDataProtocol *protocol = DELKA_DATA_PROTOCOL (object);
  G_OBJECT_CLASS (delka_data_protocol_parent_class)->constructed (object);

  // Without a bus `created` stays FALSE, and delka_data_protocol_new turns that into NULL.
  if (protocol->bus == NULL)
    return;

  // The queue must exist before the callback is registered, because the read thread may deliver an
  // answer straight away.
  protocol->answers = g_async_queue_new ();
  protocol->timer = g_timer_new ();
  if (delka_sonar_bus_set_ac_callback (protocol->bus, answer_received, protocol) < 0)
    {
      g_warning ("DelkaDataProtocol: Can't init sonar_bus");
      return;
    }
  // The level is taken once, so raising it later does not open the key trace. If fopen fails,
  // `trace` stays NULL and the users of the file skip it.
  protocol->debug_level = delka_debug_level ();
  if (protocol->debug_level >= 2)
    protocol->trace = fopen ("./delka_data_prot.log", "w");
  // Set last, so that a TRUE here means the queue, the timer and the callback are all in place.
  protocol->created = TRUE;
}

static void
delka_data_protocol_finalize (GObject *object)
{
  DelkaDataProtocol *protocol = DELKA_DATA_PROTOCOL (object);

  g_clear_object (&protocol->reg);
  if (protocol->bus != NULL)
    {
      // The callback is removed before the queue is emptied and released, since it pushes into
      // that queue. It is skipped when registration did not succeed.
      if (protocol->created)
        delka_sonar_bus_set_ac_callback (protocol->bus, NULL, NULL);
      if (protocol->answers != NULL)
        {
          Answer *answer;
          // Answers nobody took still hold bus buffers, so they are given back before the bus
          // reference is dropped below.
          while ((answer = (Answer *) g_async_queue_try_pop (protocol->answers)) != NULL)
            protocol_answer_free (protocol, answer);
        }
      g_clear_object (&protocol->bus);
    }
  g_clear_pointer (&protocol->answers, g_async_queue_unref);
  g_clear_pointer (&protocol->timer, g_timer_destroy);
  g_mutex_clear (&protocol->api_lock);
  if (protocol->trace != NULL)
    fclose (protocol->trace);
  delete protocol->command;
  G_OBJECT_CLASS (delka_data_protocol_parent_class)->finalize (object);
}

static void
delka_data_protocol_set_property (GObject      *object,
                                  guint         prop_id,
                                  const GValue *value,
                                  GParamSpec   *pspec)
{
  DelkaDataProtocol *protocol = DELKA_DATA_PROTOCOL (object);
  switch (prop_id)
    {
    case PROP_BUS:
      g_clear_object (&protocol->bus);
      // Takes a reference of its own, or stores NULL for a NULL value; finalize releases it.
      protocol->bus = (DelkaSonarBus *) g_value_dup_object (value);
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

  // Construct-only means the bus is set once, before `constructed` runs, and cannot be swapped
  // under a running exchange. The property is write-only, so the class needs no get_property.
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
  // Dropping the only reference runs finalize, which copes with a half-built object, so the caller
  // gets either a working object or NULL.
  if (!protocol->created)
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
      // The register readers take a 32-bit word straight after the answer head, so fewer than 4
      // data bytes would not hold it.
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
Answer *
protocol_exchange (DelkaDataProtocol *protocol, guint8 *command, guint32 length)
{
  guint8 code = command[3];
  // The three memory writes get one try of 6 seconds; other codes get five tries of 100 ms, so
  // silence costs those about half a second.
  bool long_wait = code == CODE_EP_WRITE || code == CODE_PGL_WRITE || code == CODE_API_WRITE;
  int tries = long_wait ? 1 : SHORT_TRIES;
  gint64 timeout = long_wait ? LONG_TIMEOUT_US : SHORT_TIMEOUT_US;

  for (int t = 0; t < tries; t++)
    {
      // The number is written into the caller's buffer anew for each try. A late answer to an
      // earlier try therefore no longer matches and is dropped below.
      command[2] = protocol->counter;
      gint32 sent = delka_sonar_bus_send_command (protocol->bus, command, length);
      // A failed send ends the exchange without another try and leaves the counter as it was.
      if (sent == 0)
        {
          g_warning ("DelkaDataProtocol: Error send command with code %x", code);
          return nullptr;
        }
      // Keeps the number just sent and moves on; being a guint8, the counter goes from 255 back to
      // 0.
      guint8 used = protocol->counter++;
      gint64 start = g_get_monotonic_time ();
      g_timer_start (protocol->timer);

      for (;;)
        {
          // The wait is what is left of this try's time, so stray answers cannot prolong it: one
          // that arrives after 30 ms of 100 leaves 70. MAX keeps a passed deadline from becoming a
          // huge unsigned wait.
          gint64 wait = MAX (0, start + timeout - g_get_monotonic_time ());
          gint64 wait_start = g_get_monotonic_time ();
          Answer *answer = (Answer *) g_async_queue_timeout_pop (protocol->answers, (guint64) wait);
          if (answer == nullptr)
            {
              g_warning ("DelkaDataProtocol: For command %xh receive timeout, waited for %d",
                         command[2], (gint) (g_get_monotonic_time () - wait_start));
              // Leaves only the inner loop; the outer one sends the command again if tries remain.
              break;
            }
          delka_debug_trace ("DelkaDataProtocol: Answer poped from queue %x t: %" G_GINT64_FORMAT "\n",
                             answer->length > 4 ? answer->data[4] : 0, g_get_monotonic_time ());

          // Must come before the head fields are read, and it keeps the subtraction of ANSWER_HEAD
          // below from wrapping around.
          if (answer->length < ANSWER_HEAD)
            {
              /* Too short to be any answer. */
              protocol_answer_free (protocol, answer);
              continue;
            }
          gsize data_length = delka_le_get_u16 (answer->data, 6);
          bool success = answer->data[5] == 0;
          // An answer with another number, or a success too short for this code, is dropped and
          // the wait goes on. A failure answer with the right number passes whatever its length,
          // so the caller learns of it at once.
          if (answer->data[4] != used || (success && data_length < least_answer_data (code)))
            {
              g_warning ("DelkaDataProtocol: Received result was %d", answer->data[5]);
              protocol_answer_free (protocol, answer);
              continue;
            }
          // Lets callers rely on the stated length. Of 20 received bytes 12 can be data, so a
          // stated 13 ends the exchange with NULL and no further try.
          if (data_length > answer->length - ANSWER_HEAD)
            {
              g_warning ("DelkaDataProtocol: Answer data length %" G_GSIZE_FORMAT " is more than received %" G_GSIZE_FORMAT,
                         data_length, answer->length - ANSWER_HEAD);
              protocol_answer_free (protocol, answer);
              return nullptr;
            }
          return answer;
        }
    }

  g_warning ("DelkaDataProtocol: Error exchange\nqueue num was %xh command_counter was %xh\n",
             command[2], (guint8) (protocol->counter - 1));
  return nullptr;
}

/* An exchange whose answer only tells success. */
gboolean
protocol_exchange_ok (DelkaDataProtocol *protocol, guint8 *command, guint32 length)
{
  Answer *answer = protocol_exchange (protocol, command, length);
  // answer_ok takes NULL as failure, so a timeout and an error answer both give FALSE.
  gboolean ok = answer_ok (answer);
  protocol_answer_free (protocol, answer);
  return ok;
}

gboolean
delka_data_protocol_create_register (DelkaDataProtocol *protocol,
                                     const gchar       *name)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  DelkaLock held (&protocol->api_lock);
  DelkaRegister *reg = delka_register_new (name);
  // The new description is made before the old one is released, so a failed call leaves the
  // previous one in use.
  if (reg == NULL)
    return FALSE;
  g_clear_object (&protocol->reg);
  protocol->reg = reg;
  return TRUE;
}

DelkaRegister *
delka_data_protocol_get_register_obj (DelkaDataProtocol *protocol)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), NULL);
  // No reference is added: the pointer is borrowed, and a later
  // delka_data_protocol_create_register or the end of this object drops the reference behind it.
  return protocol->reg;
}

NauvixDataSchema *
delka_data_protocol_get_register_schema (DelkaDataProtocol *protocol)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), NULL);
  return protocol->reg != NULL ? delka_xml_reader_get_data_schema (DELKA_XML_READER (protocol->reg)) : NULL;
}

gboolean
delka_data_protocol_pgl_key_exist (DelkaDataProtocol *protocol,
                                   const gchar       *format,
                                   ...)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  va_list args;
  va_start (args, format);
  // The key is built printf-style, so a format "K%d" with 3 looks up "K3".
  g_autofree gchar *key = g_strdup_vprintf (format, args);
  va_end (args);

  DelkaLock held (&protocol->api_lock);
  return protocol->reg != NULL && delka_xml_reader_param_exist (DELKA_XML_READER (protocol->reg), key) == TRUE;
}

guint32
delka_data_protocol_get_pgl_verion (DelkaDataProtocol *protocol)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), 0);
  if (!protocol->created)
    return 0;
  DelkaLock held (&protocol->api_lock);
  guint8 command[7] = { 0x01, 0x10, 0x00, CODE_REGISTER_READ, 0x04, 0x00, 0x00 };
  Answer *answer = protocol_exchange (protocol, command, sizeof command);
  // 0 also stands for failure, so the caller cannot tell a version of 0 from a missing answer. The
  // word at ANSWER_HEAD is there because protocol_exchange demands 4 data bytes for this code.
  guint32 version = answer_ok (answer) ? delka_le_get_u32 (answer->data, ANSWER_HEAD) : 0;
  protocol_answer_free (protocol, answer);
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
  if (!protocol->created || protocol->reg == NULL)
    return FALSE;

  DelkaLock held (&protocol->api_lock);
  gint32 length = 0;
  // `size` is in bytes and is passed on as a count of 32-bit words: 4 becomes 1. A negative size
  // becomes 0 first, or the unsigned cast would make it huge.
  guint8 *request = delka_register_get_param (protocol->reg, key, (guint32) MAX (size, 0) / 4, &length);
  if (request == NULL)
    return FALSE;

  // Such a result is not a command: the tag byte is followed by the value itself in bytes 1 to 4,
  // so nothing is sent.
  if (length == 5 && request[0] == DELKA_REGISTER_LOCAL_VALUE)
    {
      *value = delka_le_get_u32 (request, 1);
      g_free (request);
    }
  else
    {
      Answer *answer = protocol_exchange (protocol, request, (guint32) length);
      g_free (request);
      if (!answer_ok (answer))
        {
          protocol_answer_free (protocol, answer);
          return FALSE;
        }
      guint32 word = delka_le_get_u32 (answer->data, ANSWER_HEAD);
      protocol_answer_free (protocol, answer);
      // Cuts the field out of the register word: word 0x1230 with mask 0x0FF0 and offset 4 gives
      // 0x23.
      guint32 mask = delka_register_get_bit_mask (protocol->reg, key);
      *value = (word & mask) >> delka_register_get_offset (protocol->reg, key);
      // The register object gets a heap copy of the whole word, not just the field, since `word`
      // ends with this block.
      delka_register_update_image (protocol->reg, key, (guint32 *) g_memdup2 (&word, sizeof word));
    }

  if (protocol->trace != NULL)
    {
      fprintf (protocol->trace, "r %s = %d\n", key, (gint) *value);
      // Flushed after each line, so the trace is not left in the stdio buffer if the program stops
      // abruptly.
      fflush (protocol->trace);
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
  // The lock is taken inside the call, so it must not be held here. Note the order of the
  // arguments: `size` comes before the format here, but last in the call.
  return delka_data_protocol_read_pgl_key (protocol, value, key, size);
}

gboolean
delka_data_protocol_write_pgl_key (DelkaDataProtocol *protocol,
                                   const guint32     *values,
                                   const gchar       *key,
                                   gint32             size)
{
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);
  // The size counts bytes and must be whole 32-bit words: 8 writes two values, while 6 and 0 are
  // refused.
  if (size <= 0 || size % 4 != 0)
    {
      g_warning ("DelkaDataProtocol: Invalid size %d in write_pgl_key function of key %s", size, key);
      return FALSE;
    }
  if (!protocol->created || protocol->reg == NULL || values == NULL)
    return FALSE;

  DelkaLock held (&protocol->api_lock);
  gint32 *lengths = NULL;
  // One key may need several commands; `grams` ends with NULL, and `lengths` holds the length of
  // each at the same index.
  guint8 **grams = delka_register_set_param (protocol->reg, key, values, (guint32) size / 4, &lengths);
  if (grams == NULL)
    return FALSE;

  gboolean ok = TRUE;
  // Stops at the first command that fails; those sent before it are not taken back.
  for (guint i = 0; ok && grams[i] != NULL; i++)
    ok = protocol_exchange_ok (protocol, grams[i], (guint32) lengths[i]);
  // g_strfreev releases the commands and their array together, relying on the closing NULL;
  // `lengths` is a separate block.
  g_strfreev ((gchar **) grams);
  g_free (lengths);

  // Only a write whose commands all succeeded is traced.
  if (ok && protocol->trace != NULL)
    {
      fprintf (protocol->trace, "w %s = ", key);
      for (gint32 i = 0; i < size / 4; i++)
        fprintf (protocol->trace, " %u", values[i]);
      fprintf (protocol->trace, "\n");
      fflush (protocol->trace);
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
  // Checking and locking happen in the call; only the key is built here.
  return delka_data_protocol_write_pgl_key (protocol, values, key, size);
}

void
protocol_progress (DelkaDataProtocol *protocol, guint percent)
{
  // Handlers run at once in the calling thread. The memory transfers emit with api_lock held, so a
  // handler that calls a method taking that lock would block forever.
  g_signal_emit (protocol, signals[SIGNAL_PROGRESS], 0, percent);
}
