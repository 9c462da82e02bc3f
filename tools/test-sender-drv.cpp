/* test-sender.drv: a test-only driver plug-in for the driver host's test.
 * Its device sends a log line and its state while it is constructed; its
 * start launches the thread "test-sender", which sends one of every kind
 * (source information, a signal image and a signal without one, a gain
 * curve, a sensor sentence, a log line, the state) and then, every 10 ms
 * until stop, "/strings" acoustic strings of 1000 points.
 *
 * Connection schema: "/dev-id" (string, "test"), "/strings" (integer 1 to
 * 100, 5).  Device keys: "/state/DEV/status" (status, read-only) and
 * "/params/DEV/value" (integer, writable). */

#include "nauvixdriver.h"

#include <nauvix-log-level.h>
#include <nauvix-param.h>

#include <atomic>
#include <string>
#include <thread>

// Keeps the two entry points exported even when the plug-in is built with hidden symbols.
#define TEST_SENDER_API __attribute__ ((visibility ("default")))

namespace {

// The one definition of the connection parameters: the discover object hands it out as its
// configuration, and params_fit checks against it. The caller owns the returned reference.
NauvixDataSchema *
connect_schema ()
{
  NauvixDataSchemaBuilder *b = nauvix_data_schema_builder_new ("params");
  nauvix_data_schema_builder_key_string_create (b, "/dev-id", "Device id", NULL, "test");
  nauvix_data_schema_builder_key_integer_create (b, "/strings", "Strings", NULL, 5);
  nauvix_data_schema_builder_key_integer_range (b, "/strings", 1, 100, 1);
  NauvixDataSchema *schema = nauvix_data_schema_builder_get_schema (b);
  g_object_unref (b);
  return schema;
}

} // namespace

G_BEGIN_DECLS
#define TEST_TYPE_SENDER (test_sender_get_type ())
G_DECLARE_FINAL_TYPE (TestSender, test_sender, TEST, SENDER, GObject)
G_END_DECLS

struct _TestSender
{
  // Has to stay first: GObject casts between the instance and its parent by address.
  GObject            parent_instance;
  // GObject allocates zeroed memory and runs no C++ constructors, so the strings are held by
  // pointer, made in test_sender_init and deleted in finalize.
  std::string       *dev_id;
  std::string       *state_key;
  std::string       *value_key;
  // Written only in test_sender_new, before a thread can exist, so send_loop reads it without a
  // lock.
  gint64             strings;
  // Only param_set and param_get touch it; it has no effect on what is sent.
  std::atomic<gint64> value;
  NauvixDataSchema  *schema;
  std::thread       *thread;
  // Tells send_loop to go on; atomic because stop_thread clears it from another thread.
  std::atomic<bool>  running;
};

// Declared ahead because the type definition below names them.
static void test_sender_param_init (NauvixParamInterface *iface);
static void test_sender_device_init (NauvixDeviceInterface *iface);
static void test_sender_sonar_init (NauvixSonarInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (TestSender, test_sender, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_PARAM, test_sender_param_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DEVICE, test_sender_device_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_SONAR, test_sender_sonar_init))

static void
stop_thread (TestSender *self)
{
  // The flag is cleared before the join, or the join would wait for ever. The wait lasts for the
  // rest of the current round, its 10 ms pause included. Without a thread nothing is left to do,
  // so stop, disconnect and finalize may follow one another in any order.
  self->running = false;
  if (self->thread != NULL)
    {
      // Deleting a std::thread that is still joinable terminates the program, hence the join
      // first. A thread can't join itself, so this must not run on "test-sender".
      self->thread->join ();
      delete self->thread;
      self->thread = NULL;
    }
}

static void
test_sender_finalize (GObject *object)
{
  // The thread holds a plain pointer to the object and to the text of dev_id, so it has to end
  // before anything is freed.
  TestSender *self = TEST_SENDER (object);
  stop_thread (self);
  g_clear_object (&self->schema);
  delete self->dev_id;
  delete self->state_key;
  delete self->value_key;
  G_OBJECT_CLASS (test_sender_parent_class)->finalize (object);
}

static void
test_sender_class_init (TestSenderClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_sender_finalize;
}

static void
test_sender_init (TestSender *self)
{
  // Runs inside g_object_new, so the strings exist before test_sender_new assigns to them.
  self->dev_id = new std::string ();
  self->state_key = new std::string ();
  self->value_key = new std::string ();
}

// Makes a device from its connection parameters; NULL or a missing key gives the same defaults as
// connect_schema, "test" and 5. The device id becomes part of the key names: "sim1" gives
// "/state/sim1/status" and "/params/sim1/value".
static TestSender *
test_sender_new (NauvixParamList *params)
{
  TestSender *self = TEST_SENDER (g_object_new (TEST_TYPE_SENDER, NULL));
  const gchar *dev = params != NULL ? nauvix_param_list_get_string (params, "/dev-id") : NULL;
  *self->dev_id = dev != NULL ? dev : "test";
  self->strings = params != NULL && nauvix_param_list_contains (params, "/strings")
                    ? nauvix_param_list_get_integer (params, "/strings") : 5;
  *self->state_key = "/state/" + *self->dev_id + "/status";
  *self->value_key = "/params/" + *self->dev_id + "/value";

  NauvixDataSchemaBuilder *b = nauvix_device_schema_new (NAUVIX_DEVICE_SCHEMA_VERSION);
  // The 3 is also what param_get reports; change both together.
  nauvix_data_schema_builder_key_enum_create (b, self->state_key->c_str (), "Status", NULL, "status", 3);
  nauvix_data_schema_builder_key_set_access (b, self->state_key->c_str (), NAUVIX_DATA_SCHEMA_ACCESS_READ);
  nauvix_data_schema_builder_key_integer_create (b, self->value_key->c_str (), "Value", NULL, 0);
  // Kept for the object's whole life, since param_schema hands out references to it.
  self->schema = nauvix_data_schema_builder_get_schema (b);
  g_object_unref (b);

  /* Sends while the device is still being made reach the sinks too. */
  nauvix_device_driver_send_log (NAUVIX_DEVICE (self), self->dev_id->c_str (), g_get_real_time (),
                                 NAUVIX_LOG_LEVEL_INFO, "constructed");
  nauvix_device_driver_send_state (NAUVIX_DEVICE (self), self->dev_id->c_str ());
  return self;
}

// Body of the thread. The one-off items go out first, then the strings until stop_thread clears
// the flag. The id is borrowed from the object, which finalize keeps whole until this has
// returned.
static void
send_loop (TestSender *self)
{
  NauvixDevice *dev = NAUVIX_DEVICE (self);
  const gchar *id = self->dev_id->c_str ();
  const NauvixSourceType source = NAUVIX_SOURCE_SIDE_SCAN_STARBOARD;
  NauvixBuffer *buffer = nauvix_buffer_new ();

  NauvixAcousticDataInfo info = {};
  info.data_type = NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT;
  info.data_rate = 100000;
  nauvix_sonar_driver_send_source_info (dev, source, 1, "100", NULL, &info);

  NauvixComplexFloat image[64] = {};
  nauvix_buffer_set_complex_float (buffer, image, G_N_ELEMENTS (image));
  nauvix_sonar_driver_send_signal (dev, source, 1, g_get_real_time (), buffer);
  // Channel 2 appears only here: the source information, the gain curve and the strings are all
  // for channel 1.
  nauvix_sonar_driver_send_signal (dev, source, 2, g_get_real_time (), NULL);

  gfloat gains[100] = {};
  nauvix_buffer_set_float (buffer, gains, G_N_ELEMENTS (gains));
  nauvix_sonar_driver_send_tvg (dev, source, 1, g_get_real_time (), buffer);

  const gchar sentence[] = "$QZTEST,1.00*00\r\n";
  // sizeof counts the terminating NUL, so 18 bytes are sent for 17 characters.
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_STRING, sentence, sizeof sentence);
  nauvix_sensor_driver_send_data (dev, "test-nmea", NAUVIX_SOURCE_NMEA, g_get_real_time (), buffer);
  nauvix_device_driver_send_log (dev, id, g_get_real_time (), NAUVIX_LOG_LEVEL_WARNING, "sending");
  nauvix_device_driver_send_state (dev, id);

  // One 32-bit word per point, so a string is 4000 bytes, all zero.
  guint32 samples[1000] = {};
  // First tested here, so even a stop right after the start lets one of each kind go out. A round
  // that has begun sends all its strings.
  while (self->running)
    {
      nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, samples, sizeof samples);
      for (gint64 i = 0; i < self->strings; i++)
        nauvix_sonar_driver_send_acoustic_data (dev, source, 1, FALSE, g_get_real_time (), buffer);
      // In microseconds. The pause comes on top of the sending time, so the default of 5 strings
      // gives at most about 500 a second, and 100 strings about 10000.
      g_usleep (10000);
    }
  g_object_unref (buffer);
}

static NauvixDataSchema *
param_schema (NauvixParam *param)
{
  // Returns a new reference, which the caller releases.
  return NAUVIX_DATA_SCHEMA (g_object_ref (TEST_SENDER (param)->schema));
}

// Fills in the value of each name in the list. The first unknown name ends it with FALSE, with the
// values before it already filled in; an empty list gives TRUE.
static gboolean
param_get (NauvixParam *param, NauvixParamList *list)
{
  TestSender *self = TEST_SENDER (param);
  for (const gchar *const *n = nauvix_param_list_params (list); *n != NULL; n++)
    if (*self->state_key == *n)
      nauvix_param_list_set_enum (list, *n, 3);
    else if (*self->value_key == *n)
      nauvix_param_list_set_integer (list, *n, self->value);
    else
      return FALSE;
  return TRUE;
}

// Takes the value key alone. The status key is read-only and gives FALSE like an unknown name.
static gboolean
param_set (NauvixParam *param, NauvixParamList *list)
{
  TestSender *self = TEST_SENDER (param);
  for (const gchar *const *n = nauvix_param_list_params (list); *n != NULL; n++)
    if (*self->value_key == *n)
      self->value = nauvix_param_list_get_integer (list, *n);
    else
      return FALSE;
  return TRUE;
}

static void
test_sender_param_init (NauvixParamInterface *iface)
{
  iface->schema = param_schema;
  iface->get = param_get;
  iface->set = param_set;
}

static void
test_sender_device_init (NauvixDeviceInterface *iface)
{
  // Nothing is cached, so there is nothing to synchronise.
  iface->sync = [] (NauvixDevice *) -> gboolean { return TRUE; };
  // Only ends the thread: the object keeps its parameters and can be started again.
  iface->disconnect = [] (NauvixDevice *d) -> gboolean {
    stop_thread (TEST_SENDER (d));
    return TRUE;
  };
}

static void
test_sender_sonar_init (NauvixSonarInterface *iface)
{
  iface->start = [] (NauvixSonar *s, const gchar *, const gchar *, gint, gconstpointer) -> gboolean {
    TestSender *self = TEST_SENDER (s);
    // One thread at a time: a second start is refused until a stop has joined the first.
    if (self->thread != NULL)
      return FALSE;
    // Set before the thread exists; otherwise the loop could find it false and end without sending
    // a string.
    self->running = true;
    // Captures the bare pointer without taking a reference. A reference held by the thread would
    // keep finalize, which joins it, from running.
    self->thread = new std::thread ([self] {
      // Linux allows 15 characters for a thread name; this one has 11.
      pthread_setname_np (pthread_self (), "test-sender");
      send_loop (self);
    });
    return TRUE;
  };
  iface->stop = [] (NauvixSonar *s) -> gboolean {
    stop_thread (TEST_SENDER (s));
    return TRUE;
  };
}

G_BEGIN_DECLS
#define TEST_TYPE_SENDER_DISCOVER (test_sender_discover_get_type ())
G_DECLARE_FINAL_TYPE (TestSenderDiscover, test_sender_discover, TEST, SENDER_DISCOVER, GObject)
G_END_DECLS

struct _TestSenderDiscover
{
  // No state of its own: each connect makes an independent device.
  GObject parent_instance;
};

static void test_sender_discover_iface_init (NauvixDiscoverInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (TestSenderDiscover, test_sender_discover, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DISCOVER, test_sender_discover_iface_init))

static void
test_sender_discover_class_init (TestSenderDiscoverClass *)
{
}

static void
test_sender_discover_init (TestSenderDiscover *)
{
}

// Checks the parameters that are present. Missing ones are fine, since test_sender_new fills them
// in, so an empty list fits.
static gboolean
params_fit (NauvixParamList *params)
{
  NauvixDataSchema *schema = connect_schema ();
  gboolean ok = TRUE;
  for (const gchar *const *n = nauvix_param_list_params (params); *n != NULL; n++)
    {
      GVariant *v = nauvix_param_list_get (params, *n);
      // After the first misfit no more checks are made, but the loop goes on and releases each
      // value it gets.
      ok = ok && v != NULL && nauvix_data_schema_key_check (schema, *n, v);
      if (v != NULL)
        g_variant_unref (v);
    }
  g_object_unref (schema);
  return ok;
}

static void
test_sender_discover_iface_init (NauvixDiscoverInterface *iface)
{
  iface->config = [] (NauvixDiscover *, const gchar *) { return connect_schema (); };
  iface->check_connect = [] (NauvixDiscover *, const gchar *, NauvixParamList *p) -> gboolean {
    return p == NULL || params_fit (p);
  };
  iface->connect = [] (NauvixDiscover *, const gchar *, NauvixParamList *p) -> NauvixDevice * {
    // Checks again, so a bad list yields NULL even if check_connect was not called first. The new
    // device belongs to the caller.
    return p != NULL && !params_fit (p) ? NULL : NAUVIX_DEVICE (test_sender_new (p));
  };
}

// C linkage keeps the names unmangled, so a host can look them up in the loaded library.
G_BEGIN_DECLS
TEST_SENDER_API NauvixDataSchema *nauvix_driver_info (void);
TEST_SENDER_API NauvixDiscover   *nauvix_driver_discover (void);
G_END_DECLS

NauvixDataSchema *
nauvix_driver_info (void)
{
  NauvixDataSchemaBuilder *b = nauvix_driver_schema_new (NAUVIX_DRIVER_SCHEMA_VERSION);
  nauvix_data_schema_builder_key_string_create (b, "/info/name", "Name", NULL, "Test sender");
  NauvixDataSchema *schema = nauvix_data_schema_builder_get_schema (b);
  g_object_unref (b);
  return schema;
}

// Makes a new object at each call, owned by the caller.
NauvixDiscover *
nauvix_driver_discover (void)
{
  return NAUVIX_DISCOVER (g_object_new (TEST_TYPE_SENDER_DISCOVER, NULL));
}
