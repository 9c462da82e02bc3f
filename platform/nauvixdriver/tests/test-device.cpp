/*
 * Turns calls on the driver interfaces into lines of text that a test can compare. The slots of
 * TestDevice format their arguments through one helper, which appends the line to a list under a
 * mutex and returns the TRUE that many slots pass on. The parameter interface stays out of that
 * list: it answers from two stored integers, which a test can set beforehand and which the same
 * mutex guards. TestEmpty registers the driver interfaces, though not the parameter one, and
 * assigns no slot in them.
 */
#include "test-device.h"

#include <mutex>

// GObject allocates instances zero-filled and runs no C++ constructors on them, so the C++ members
// are held by pointer and created in test_device_init. For the same reason status and value start
// at 0.
struct _TestDevice
{
  GObject                   parent_instance;
  // Guards calls, status and value, so slot calls, state changes and reads may come from different
  // threads.
  std::mutex               *lock;
  // One line per recorded call, oldest first; nothing clears it during the life of the object.
  std::vector<std::string> *calls;
  gint64                    status;
  gint64                    value;
};

struct _TestEmpty
{
  GObject parent_instance;
};

static void test_device_param_init (NauvixParamInterface *iface);
static void test_device_device_init (NauvixDeviceInterface *iface);
static void test_device_sonar_init (NauvixSonarInterface *iface);
static void test_device_sensor_init (NauvixSensorInterface *iface);
static void test_device_actuator_init (NauvixActuatorInterface *iface);
static void test_device_discover_init (NauvixDiscoverInterface *iface);

// The interface init functions named here fill slot tables that belong to the type, not to one
// object, so the slots must find their data through the instance they are given.
G_DEFINE_FINAL_TYPE_WITH_CODE (TestDevice, test_device, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_PARAM, test_device_param_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DEVICE, test_device_device_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_SONAR, test_device_sonar_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_SENSOR, test_device_sensor_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_ACTUATOR, test_device_actuator_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DISCOVER, test_device_discover_init))

template <typename Iface>
static void
nothing (Iface *)
{
}

// The init function must match the interface struct it is given, hence one instantiation of the
// template for each interface.
G_DEFINE_FINAL_TYPE_WITH_CODE (TestEmpty, test_empty, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DEVICE, nothing<NauvixDeviceInterface>)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_SONAR, nothing<NauvixSonarInterface>)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_SENSOR, nothing<NauvixSensorInterface>)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_ACTUATOR, nothing<NauvixActuatorInterface>)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DISCOVER, nothing<NauvixDiscoverInterface>))

static void
test_empty_class_init (TestEmptyClass *)
{
}

static void
test_empty_init (TestEmpty *)
{
}

// No lock is taken: the last reference is gone, and the mutex itself is deleted here. The chain-up
// is required, as GObject's own finalize releases what it keeps for the instance.
static void
test_device_finalize (GObject *object)
{
  TestDevice *self = TEST_DEVICE (object);
  delete self->calls;
  delete self->lock;
  G_OBJECT_CLASS (test_device_parent_class)->finalize (object);
}

static void
test_device_class_init (TestDeviceClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_device_finalize;
}

// Runs inside g_object_new, before the caller has the pointer, so every slot can rely on both
// allocations.
static void
test_device_init (TestDevice *self)
{
  self->lock = new std::mutex ();
  self->calls = new std::vector<std::string> ();
}

TestDevice *
test_device_new ()
{
  return TEST_DEVICE (g_object_new (TEST_TYPE_DEVICE, NULL));
}

// Returns a copy. The guard is released only after the return value has been built, so the caller
// can compare it while other threads go on recording.
std::vector<std::string>
test_device_calls (TestDevice *device)
{
  std::lock_guard<std::mutex> guard (*device->lock);
  return *device->calls;
}

// Both values change under one lock, and param_get holds that lock for its whole list, so it
// cannot report a new status with an old value.
void
test_device_set_state (TestDevice *device, gint64 status, gint64 value)
{
  std::lock_guard<std::mutex> guard (*device->lock);
  device->status = status;
  device->value = value;
}

// Takes any interface pointer of the object, since these are the instance pointer itself. The text
// is formatted before the lock is taken, so the mutex covers just the append, which copies the
// line before g_autofree frees it.
static gboolean G_GNUC_PRINTF (2, 3)
note (gpointer object, const char *format, ...)
{
  TestDevice *self = TEST_DEVICE (object);
  va_list args;
  va_start (args, format);
  g_autofree gchar *line = g_strdup_vprintf (format, args);
  va_end (args);
  std::lock_guard<std::mutex> guard (*self->lock);
  self->calls->push_back (line);
  return TRUE;
}

// Passing NULL for %s is undefined in C; the substitute keeps the recorded line the same with
// every C library.
static const gchar *
text (const gchar *s)
{
  return s != NULL ? s : "(null)";
}

// Ignores its argument, which lets the discover config slot call it with NULL. Each call builds a
// new schema that the caller must release.
static NauvixDataSchema *
param_schema (NauvixParam *)
{
  NauvixDataSchemaBuilder *b = nauvix_device_schema_new (NAUVIX_DEVICE_SCHEMA_VERSION);
  nauvix_data_schema_builder_key_enum_create (b, "/state/dev/status", "Status", NULL, "status", 0);
  nauvix_data_schema_builder_key_integer_create (b, "/state/dev/value", "Value", NULL, 0);
  // Declared in the schema but not answered by param_get, so a request for this key gives FALSE.
  nauvix_data_schema_builder_key_integer_create (b, "/info/dev/other", "Other", NULL, 0);
  NauvixDataSchema *schema = nauvix_data_schema_builder_get_schema (b);
  g_object_unref (b);
  return schema;
}

static gboolean
param_get (NauvixParam *param, NauvixParamList *list)
{
  TestDevice *self = TEST_DEVICE (param);
  std::lock_guard<std::mutex> guard (*self->lock);
  // The names end with NULL. An unknown name stops the loop at once, and keys before it stay set:
  // for status, other, value the status is filled in, value is not, and the result is FALSE.
  for (const gchar *const *n = nauvix_param_list_params (list); *n != NULL; n++)
    if (g_str_equal (*n, "/state/dev/status"))
      nauvix_param_list_set_enum (list, *n, self->status);
    else if (g_str_equal (*n, "/state/dev/value"))
      nauvix_param_list_set_integer (list, *n, self->value);
    else
      return FALSE;
  return TRUE;
}

static void
test_device_param_init (NauvixParamInterface *iface)
{
  iface->schema = param_schema;
  iface->get = param_get;
}

static void
test_device_device_init (NauvixDeviceInterface *iface)
{
  // Lambdas without captures convert to the plain function pointers that the slots hold; a capture
  // would not compile here.
  iface->sync = [] (NauvixDevice *d) { return note (d, "sync"); };
  // Only the number of points is recorded; a NULL list is an empty one and gives 0.
  iface->set_sound_velocity = [] (NauvixDevice *d, GList *svp) {
    return note (d, "set_sound_velocity %u", g_list_length (svp));
  };
  iface->disconnect = [] (NauvixDevice *d) { return note (d, "disconnect"); };
}

static void
test_device_sonar_init (NauvixSonarInterface *iface)
{
  // %g prints no trailing zeros, so source 5 with 1.5, -2, 3.25, 10, 20, 30 becomes
  // "antenna_set_offset 5 1.5 -2 3.25 10 20 30".
  iface->antenna_set_offset = [] (NauvixSonar *s, NauvixSourceType src, const NauvixAntennaOffset *o) {
    return note (s, "antenna_set_offset %d %g %g %g %g %g %g", src, o->x, o->y, o->z, o->psi, o->gamma, o->theta);
  };
  iface->receiver_set_time = [] (NauvixSonar *s, NauvixSourceType src, gdouble t, gdouble w) {
    return note (s, "receiver_set_time %d %g %g", src, t, w);
  };
  iface->receiver_set_auto = [] (NauvixSonar *s, NauvixSourceType src) { return note (s, "receiver_set_auto %d", src); };
  iface->receiver_disable = [] (NauvixSonar *s, NauvixSourceType src) { return note (s, "receiver_disable %d", src); };
  iface->generator_set_preset = [] (NauvixSonar *s, NauvixSourceType src, guint p) {
    return note (s, "generator_set_preset %d %u", src, p);
  };
  iface->generator_disable = [] (NauvixSonar *s, NauvixSourceType src) { return note (s, "generator_disable %d", src); };
  iface->tvg_set_auto = [] (NauvixSonar *s, NauvixSourceType src, gdouble l, gdouble v) {
    return note (s, "tvg_set_auto %d %g %g", src, l, v);
  };
  iface->tvg_set_constant = [] (NauvixSonar *s, NauvixSourceType src, gdouble g) {
    return note (s, "tvg_set_constant %d %g", src, g);
  };
  iface->tvg_set_linear_db = [] (NauvixSonar *s, NauvixSourceType src, gdouble g, gdouble st) {
    return note (s, "tvg_set_linear_db %d %g %g", src, g, st);
  };
  iface->tvg_set_logarithmic = [] (NauvixSonar *s, NauvixSourceType src, gdouble g, gdouble b, gdouble a) {
    return note (s, "tvg_set_logarithmic %d %g %g %g", src, g, b, a);
  };
  iface->tvg_disable = [] (NauvixSonar *s, NauvixSourceType src) { return note (s, "tvg_disable %d", src); };
  // The plan is an untyped pointer, so only its presence enters the line.
  iface->start = [] (NauvixSonar *s, const gchar *p, const gchar *t, gint type, gconstpointer plan) {
    return note (s, "start %s %s %d %s", text (p), text (t), type, plan != NULL ? "plan" : "none");
  };
  iface->stop = [] (NauvixSonar *s) { return note (s, "stop"); };
}

static void
test_device_sensor_init (NauvixSensorInterface *iface)
{
  // The sensor_ prefix tells this line from the sonar slot of the same name. Of the offset only z
  // is recorded.
  iface->antenna_set_offset = [] (NauvixSensor *s, const gchar *name, const NauvixAntennaOffset *o) {
    return note (s, "sensor_antenna_set_offset %s %g", text (name), o->z);
  };
  iface->set_enable = [] (NauvixSensor *s, const gchar *name, gboolean e) {
    return note (s, "set_enable %s %d", text (name), e);
  };
}

static void
test_device_actuator_init (NauvixActuatorInterface *iface)
{
  iface->disable = [] (NauvixActuator *a, const gchar *name) { return note (a, "disable %s", text (name)); };
  iface->scan = [] (NauvixActuator *a, const gchar *name, gdouble f, gdouble t, gdouble s) {
    return note (a, "scan %s %g %g %g", text (name), f, t, s);
  };
  iface->manual = [] (NauvixActuator *a, const gchar *name, gdouble angle) {
    return note (a, "manual %s %g", text (name), angle);
  };
}

static void
test_device_discover_init (NauvixDiscoverInterface *iface)
{
  // These two slots return nothing, so the TRUE from note is dropped.
  iface->start = [] (NauvixDiscover *d) { note (d, "discover_start"); };
  iface->stop = [] (NauvixDiscover *d) { note (d, "discover_stop"); };
  // A new list with one new entry on each call; the caller frees both the links and the entry.
  iface->list = [] (NauvixDiscover *d) {
    note (d, "list");
    return g_list_append (NULL, nauvix_discover_info_new ("entry", NULL, "test://", TRUE));
  };
  iface->config = [] (NauvixDiscover *d, const gchar *uri) {
    note (d, "config %s", text (uri));
    return param_schema (NULL);
  };
  iface->check_connect = [] (NauvixDiscover *d, const gchar *uri, NauvixParamList *p) {
    return note (d, "check_connect %s %s", text (uri), p != NULL ? "params" : "none");
  };
  // The line goes into the record of the discover object, while the device returned is a new one
  // with an empty record.
  iface->connect = [] (NauvixDiscover *d, const gchar *uri, NauvixParamList *p) {
    note (d, "connect %s %s", text (uri), p != NULL ? "params" : "none");
    return NAUVIX_DEVICE (test_device_new ());
  };
}
