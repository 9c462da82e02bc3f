/* Construction, keys and slots of the rotator driver; its control thread is
 * in nauvix-delkact4-driver-control.cpp. */
#include "nauvix-delkact4-driver-private.h"
#include "nauvix-delkact4-port.h"

#include <nauvix-actuator-schema.h>
#include <nauvix-actuator.h>
#include <nauvix-device.h>
#include <nauvix-driver-schema.h>
#include <nauvix-param.h>
#include <nauvix-sensor-schema.h>
#include <nauvix-sensor.h>
#include <nauvix-sonar.h>
#include <nauvix-uart.h>

#include <glib/gi18n-lib.h>

#include <cmath>
#include <initializer_list>
#include <memory>

// Serves both as the default of the "/dev-id" key and as the id that construction falls back to
// when none is given.
#define DELKACT4_DEFAULT_DEV_ID "delkact"
#define DELKACT4_DESCRIPTION    N_("Delka Actuator")

enum
{
  PROP_0,
  PROP_URI,
  PROP_PARAMS,
};

static void nauvix_delkact4_driver_param_init    (NauvixParamInterface    *iface);
static void nauvix_delkact4_driver_device_init   (NauvixDeviceInterface   *iface);
static void nauvix_delkact4_driver_sensor_init   (NauvixSensorInterface   *iface);
static void nauvix_delkact4_driver_sonar_init    (NauvixSonarInterface    *iface);
static void nauvix_delkact4_driver_actuator_init (NauvixActuatorInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (NauvixDelkact4Driver, nauvix_delkact4_driver, G_TYPE_OBJECT,
  G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_PARAM, nauvix_delkact4_driver_param_init)
  G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DEVICE, nauvix_delkact4_driver_device_init)
  G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_SENSOR, nauvix_delkact4_driver_sensor_init)
  G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_SONAR, nauvix_delkact4_driver_sonar_init)
  G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_ACTUATOR, nauvix_delkact4_driver_actuator_init))

namespace {

// Holds a GMutex for a scope, so that the early returns in the slots and key callbacks release it
// too. GMutex is not recursive: a slot must not call another one that takes the same lock while a
// guard is alive.
struct MutexGuard
{
  explicit MutexGuard (GMutex *m) : mutex (m) { g_mutex_lock (mutex); }
  ~MutexGuard () { g_mutex_unlock (mutex); }
  MutexGuard (const MutexGuard &) = delete;
  MutexGuard &operator= (const MutexGuard &) = delete;
  GMutex *mutex;
};

// Lets unique_ptr drop the builder's reference on each return path; unique_ptr does not call it
// for a NULL builder.
struct BuilderUnref
{
  void operator() (NauvixDataSchemaBuilder *b) const { g_object_unref (b); }
};
using Builder = std::unique_ptr<NauvixDataSchemaBuilder, BuilderUnref>;

/* "/GROUP/DEV/KEY" (KEY may hold slashes) into a static-size buffer. */
struct KeyPath
{
  KeyPath (const gchar *group, const gchar *dev, const gchar *key = NULL)
  {
    nauvix_param_name_constructor (text, sizeof text, group, dev, key, NULL);
  }
  // The text lives inside the object. A temporary KeyPath passed as an argument stays valid until
  // the end of the full expression, which covers the call, but the pointer must not be kept
  // longer.
  operator const gchar * () const { return text; }
  gchar text[256];
};

/* Texts of a schema.  The connection schema carries the gettext domain and
 * its texts untranslated; the device schema (whose builder the framework
 * makes without a domain) gets them translated as it is built. */
struct Texts
{
  bool now;
  const gchar *operator() (const gchar *msgid) const
  {
    return now && msgid != NULL ? g_dgettext (GETTEXT_PACKAGE, msgid) : msgid;
  }
};

/* The enumeration "uart-port": "auto", then one value per serial port. */
gboolean
add_uart_ports (NauvixDataSchemaBuilder *b, Texts t)
{
  if (!nauvix_data_schema_builder_enum_create (b, "uart-port")
      || !nauvix_data_schema_builder_enum_value_create (b, "uart-port", 0, "auto", t (N_("Auto select")), NULL))
    return FALSE;
  // The list and its devices belong to this function and are freed below. Value 0 stays reserved
  // for "auto", and each port is known by the 32-bit hash of its path, widened to gint64.
  GList *ports = nauvix_delkact4_port_list ();
  for (GList *l = ports; l != NULL; l = l->next)
    {
      const NauvixUartDevice *device = (const NauvixUartDevice *) l->data;
      /* A port whose name or hash another port has already is left out. */
      nauvix_data_schema_builder_enum_value_create (b, "uart-port", (gint64) g_str_hash (device->path),
                                                    device->name, device->name, NULL);
    }
  g_list_free_full (ports, (GDestroyNotify) nauvix_uart_device_free);
  return TRUE;
}

// Describes the settings for two users: the connection schema, and with full FALSE the "params"
// branch of the device schema. The device id and port are in the full form only, because they are
// fixed at construction. The "uart-port" enumeration has to be created before the key that refers
// to it, which the order of the && chain ensures.
gboolean
build_connect_schema (NauvixDataSchemaBuilder *b, gboolean full, Texts t)
{
  if (full
      && !(nauvix_data_schema_builder_key_string_create (b, "/dev-id", t (N_("Device id")), NULL,
                                                         DELKACT4_DEFAULT_DEV_ID)
           && add_uart_ports (b, t)
           && nauvix_data_schema_builder_key_enum_create (b, "/uart-port", t (N_("Port")), NULL, "uart-port", 0)))
    return FALSE;

  // The defaults 10, 90.0, FALSE and FALSE repeat those set in nauvix_delkact4_driver_init, and
  // the range 1 to 20 is checked again in set_live and clamped in mode_step. Change them together.
  return nauvix_data_schema_builder_key_integer_create (b, "/sensor-rate", t (N_("Sensor rate")),
                                                        t (N_("Sensor rate")), 10)
      && nauvix_data_schema_builder_key_integer_range (b, "/sensor-rate", 1, 20, 1)
      && nauvix_data_schema_builder_key_double_create (b, "/parking-angle", t (N_("Parking angle")),
                                                       t (N_("Parking angle")), 90.0)
      && nauvix_data_schema_builder_key_double_range (b, "/parking-angle", -90.0, 90.0, 1.0)
      && nauvix_data_schema_builder_key_boolean_create (b, "/auto-parking", t (N_("Auto parking")),
                                                        t (N_("Auto parking")), FALSE)
      && nauvix_data_schema_builder_key_boolean_create (b, "/side-scan-mode", t (N_("Side scan mode")),
                                                        t (N_("Side scan mode")), FALSE);
}

gboolean
read_only_string (NauvixDataSchemaBuilder *b, const gchar *path, const gchar *name,
                  const gchar *description, const gchar *value)
{
  return nauvix_data_schema_builder_key_string_create (b, path, name, description, value)
      && nauvix_data_schema_builder_key_set_access (b, path, NAUVIX_DATA_SCHEMA_ACCESS_READ);
}

gboolean
read_only_enum (NauvixDataSchemaBuilder *b, const gchar *path, const gchar *name,
                const gchar *description, const gchar *enum_id, gint64 value)
{
  return nauvix_data_schema_builder_key_enum_create (b, path, name, description, enum_id, value)
      && nauvix_data_schema_builder_key_set_access (b, path, NAUVIX_DATA_SCHEMA_ACCESS_READ);
}

// The array index is the numeric state, so the order is fixed: calibrate stores 1 while it runs,
// DELKACT4_STATE_IO is 7 and DELKACT4_STATE_RESET is 8. A new state can only go at the end. The
// names are marked with N_ in the static table and translated with _ when the schema is built.
gboolean
add_adl_states (NauvixDataSchemaBuilder *b)
{
  static const struct { const gchar *id; const gchar *name; } states[] = {
    { "ok", N_("Ok") },
    { "calibration", N_("Calibration") },
    { "timeout", N_("Scan timeout") },
    { "range error", N_("Range error") },
    { "speed error", N_("Speed error") },
    { "overcurrent", N_("Overcurrent") },
    { "invalid mode", N_("Invalid mode") },
    { "io-error", N_("Input/output error") },
    { "reset", N_("Controller reset") },
  };
  if (!nauvix_data_schema_builder_enum_create (b, "delkact4-adl-state"))
    return FALSE;
  for (gsize i = 0; i < G_N_ELEMENTS (states); i++)
    if (!nauvix_data_schema_builder_enum_value_create (b, "delkact4-adl-state", (gint64) i,
                                                       states[i].id, _(states[i].name), NULL))
      return FALSE;
  return TRUE;
}

/* The device schema and its key tree under the device id. */
NauvixDataSchema *
build_device_schema (const gchar *dev)
{
  Builder b (nauvix_device_schema_new (NAUVIX_DEVICE_SCHEMA_VERSION));
  if (!b)
    return NULL;
  g_autoptr (NauvixSensorSchema) sensors = nauvix_sensor_schema_new (b.get ());
  g_autoptr (NauvixActuatorSchema) actuators = nauvix_actuator_schema_new (b.get ());
  Builder live (nauvix_data_schema_builder_new ("params"));
  // The live settings are built in a builder of their own, with texts translated at once, and
  // joined below under "/params/DEV". A failure leaves connect NULL, which the chain below turns
  // into a failed schema.
  g_autoptr (NauvixDataSchema) connect = build_connect_schema (live.get (), FALSE, Texts { true })
                                       ? nauvix_data_schema_builder_get_schema (live.get ()) : NULL;
  // The chain stops at the first failure, and its order matters: add_adl_states has to run before
  // the "state/value" key that uses its enumeration.
  gboolean ok =
       nauvix_sensor_schema_add_sensor (sensors, dev, dev, _(DELKACT4_DESCRIPTION))
    && nauvix_actuator_schema_add_actuator (actuators, dev, dev, _(DELKACT4_DESCRIPTION),
                                            NAUVIX_ACTUATOR_CAPABILITY_SCAN | NAUVIX_ACTUATOR_CAPABILITY_MANUAL)
    && nauvix_actuator_schema_set_params (actuators, dev, -90.0, 90.0, 0.1, 10.0)
    && nauvix_data_schema_builder_node_set_name (b.get (), KeyPath ("info", dev), dev, _(DELKACT4_DESCRIPTION))
    && read_only_string (b.get (), KeyPath ("info", dev, "model"), _("Model"), _("Actuator model"), "RQM117")
    && read_only_string (b.get (), KeyPath ("info", dev, "drv"), _("Driver"), NULL, "Delkact4")
    && read_only_string (b.get (), KeyPath ("info", dev, "drv-version"), _("Driver version"), NULL, "5.0")
    && nauvix_data_schema_builder_node_set_name (b.get (), KeyPath ("state", dev), dev, _(DELKACT4_DESCRIPTION))
    && read_only_enum (b.get (), KeyPath ("state", dev, "status"), _("Status"), NULL, "status", 0)
    && add_adl_states (b.get ())
    && nauvix_data_schema_builder_node_set_name (b.get (), KeyPath ("state", dev, "state"), _("State"),
                                                 _("ADL state"))
    && read_only_enum (b.get (), KeyPath ("state", dev, "state/status"), _("Status"), NULL, "status", 0)
    && read_only_enum (b.get (), KeyPath ("state", dev, "state/value"), _("Value"), NULL,
                       "delkact4-adl-state", 6)
    && nauvix_data_schema_builder_node_set_name (b.get (), KeyPath ("params", dev), dev, _(DELKACT4_DESCRIPTION))
    && connect != NULL
    && nauvix_data_schema_builder_schema_join (b.get (), KeyPath ("params", dev), connect, "/");
  // The builders and the partial schemas are released automatically on this path, and build_param
  // then goes on without a schema.
  if (!ok)
    {
      g_warning ("NauvixDelkact4Driver: can't build the device schema");
      return NULL;
    }
  return nauvix_data_schema_builder_get_schema (b.get ());
}

/* -- user keys -- */

GVariant *
get_info (const gchar *name, gpointer data)
{
  (void) name;
  // data is the string literal registered in build_param, so nothing has to be freed.
  return g_variant_new_string ((const gchar *) data);
}

GVariant *
get_status (const gchar *name, gpointer data)
{
  (void) name;
  // status is atomic because the control thread writes it while a client reads it; no lock is
  // taken.
  return g_variant_new_int64 (NAUVIX_DELKACT4_DRIVER (data)->status.load ());
}

GVariant *
get_state (const gchar *name, gpointer data)
{
  (void) name;
  return g_variant_new_int64 (NAUVIX_DELKACT4_DRIVER (data)->state.load ());
}

/* The live setting that a "/params/DEV/KEY" name ends with. */
const gchar *
live_key (const gchar *name)
{
  // Only the part after the last slash counts, so "/params/delkact/sensor-rate" becomes
  // "sensor-rate" whatever the device id is. The result points into name and needs no freeing.
  const gchar *slash = strrchr (name, '/');
  return slash != NULL ? slash + 1 : name;
}

// Write callback of the four live settings. The type is tested before the value is taken out,
// since the g_variant_get functions require the matching type. A wrong type, a refused value or an
// unknown key returns FALSE and leaves the settings as they were.
gboolean
set_live (const gchar *name, GVariant *value, gpointer data)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (data);
  const gchar *key = live_key (name);
  MutexGuard guard (&self->param_lock);
  if (g_str_equal (key, "sensor-rate") && g_variant_is_of_type (value, G_VARIANT_TYPE_INT64))
    {
      gint64 rate = g_variant_get_int64 (value);
      if (rate < 1 || rate > 20)
        return FALSE;
      self->sensor_rate = rate;
    }
  else if (g_str_equal (key, "parking-angle") && g_variant_is_of_type (value, G_VARIANT_TYPE_DOUBLE))
    {
      gdouble angle = g_variant_get_double (value);
      // NaN must not get through: it compares unequal even to itself, so poll would see a changed
      // parking angle each time and start the move over and over.
      if (!std::isfinite (angle))
        return FALSE;
      self->parking_angle = angle;
    }
  else if (g_str_equal (key, "auto-parking") && g_variant_is_of_type (value, G_VARIANT_TYPE_BOOLEAN))
    self->auto_parking = g_variant_get_boolean (value);
  else if (g_str_equal (key, "side-scan-mode") && g_variant_is_of_type (value, G_VARIANT_TYPE_BOOLEAN))
    self->side_scan_mode = g_variant_get_boolean (value);
  else
    return FALSE;
  return TRUE;
}

// Read callback matching set_live, under the same lock. An unknown key gives NULL.
GVariant *
get_live (const gchar *name, gpointer data)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (data);
  const gchar *key = live_key (name);
  MutexGuard guard (&self->param_lock);
  if (g_str_equal (key, "sensor-rate"))
    return g_variant_new_int64 (self->sensor_rate);
  if (g_str_equal (key, "parking-angle"))
    return g_variant_new_double (self->parking_angle);
  if (g_str_equal (key, "auto-parking"))
    return g_variant_new_boolean (self->auto_parking);
  if (g_str_equal (key, "side-scan-mode"))
    return g_variant_new_boolean (self->side_scan_mode);
  return NULL;
}

/* The parameter object over the device schema. */
void
build_param (NauvixDelkact4Driver *self)
{
  const gchar *dev = self->dev_id;
  // The controller is created even if the schema cannot be built, so that driver_schema,
  // driver_set and driver_get have an object to pass their calls to.
  self->param = nauvix_param_controller_new ();
  g_autoptr (NauvixDataSchema) schema = build_device_schema (dev);
  if (schema != NULL)
    nauvix_param_controller_set_schema (self->param, schema);

  NauvixParamController *p = self->param;
  // Read-only keys pass NULL as the write callback.
  nauvix_param_controller_add_user (p, KeyPath ("info", dev, "model"), NULL, get_info, (gpointer) "RQM117");
  nauvix_param_controller_add_user (p, KeyPath ("info", dev, "drv"), NULL, get_info, (gpointer) "Delkact4");
  nauvix_param_controller_add_user (p, KeyPath ("info", dev, "drv-version"), NULL, get_info, (gpointer) "5.0");
  nauvix_param_controller_add_user (p, KeyPath ("state", dev, "status"), NULL, get_status, self);
  nauvix_param_controller_add_user (p, KeyPath ("state", dev, "state/status"), NULL, get_status, self);
  nauvix_param_controller_add_user (p, KeyPath ("state", dev, "state/value"), NULL, get_state, self);
  // The callbacks get self as a bare pointer without a reference. This holds because the driver
  // owns param and drops it in finalize.
  for (const gchar *key : { "sensor-rate", "parking-angle", "auto-parking", "side-scan-mode" })
    nauvix_param_controller_add_user (p, KeyPath ("params", dev, key), set_live, get_live, self);
}

/* The connection parameters, checked by the full connection schema. */
void
apply_params (NauvixDelkact4Driver *self, NauvixParamList *params)
{
  // The full schema is needed here because the list may carry the device id and port besides the
  // live settings.
  g_autoptr (NauvixDataSchema) schema = nauvix_delkact4_driver_get_connect_schema (TRUE);
  g_autoptr (NauvixParamController) controller = nauvix_param_controller_new ();
  if (schema != NULL)
    nauvix_param_controller_set_schema (controller, schema);
  // The temporary controller is bound to the driver's own fields, so nauvix_param_set writes
  // straight into them. No lock is taken: this runs from a construct-only property, before the
  // control thread exists.
  nauvix_param_controller_add_string (controller, "/dev-id", &self->dev_id);
  nauvix_param_controller_add_enum (controller, "/uart-port", &self->port);
  nauvix_param_controller_add_integer (controller, "/sensor-rate", &self->sensor_rate);
  nauvix_param_controller_add_double (controller, "/parking-angle", &self->parking_angle);
  nauvix_param_controller_add_boolean (controller, "/auto-parking", &self->auto_parking);
  nauvix_param_controller_add_boolean (controller, "/side-scan-mode", &self->side_scan_mode);
  // A failure is only logged. Construction goes on with the values the fields hold at that point,
  // and an empty device id is replaced in constructed.
  if (schema == NULL || !nauvix_param_set (NAUVIX_PARAM (controller), params))
    g_warning ("NauvixDelkact4Driver: error in connect params");
}

} // namespace

/* -- object -- */

static void
nauvix_delkact4_driver_set_property (GObject      *object,
                                     guint         prop_id,
                                     const GValue *value,
                                     GParamSpec   *pspec)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (object);
  switch (prop_id)
    {
    case PROP_URI:
      g_free (self->uri);
      // A missing uri becomes an empty string, as g_ascii_strdown does not accept NULL.
      self->uri = g_ascii_strdown (g_value_get_string (value) != NULL ? g_value_get_string (value) : "", -1);
      break;
    case PROP_PARAMS:
      if (g_value_get_object (value) != NULL)
        apply_params (self, NAUVIX_PARAM_LIST (g_value_get_object (value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

// GObject calls this once the construct-only properties are set, so the connection parameters are
// already in place. The order is fixed: build_param needs the final device id for its key paths,
// and the thread starts last because it reads the id, the port and the settings without waiting
// for anything.
static void
nauvix_delkact4_driver_constructed (GObject *object)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (object);
  G_OBJECT_CLASS (nauvix_delkact4_driver_parent_class)->constructed (object);

  if (self->dev_id == NULL || self->dev_id[0] == '\0')
    {
      g_free (self->dev_id);
      self->dev_id = g_strdup (DELKACT4_DEFAULT_DEV_ID);
    }
  build_param (self);
  self->thread = g_thread_new ("delkact4-ctl", nauvix_delkact4_driver_control, self);
}

static void
nauvix_delkact4_driver_stop_thread (NauvixDelkact4Driver *self)
{
  // The flag has to be set before the join, since run leaves its loop only when it sees it.
  // Clearing thread afterwards makes a second call harmless, as when finalize follows a
  // disconnect.
  g_atomic_int_set (&self->shutdown, 1);
  if (self->thread != NULL)
    g_thread_join (self->thread);
  self->thread = NULL;
}

// The thread holds no reference to the driver, so it must have ended before the fields are freed.
// After a disconnect thread is already NULL and this part is skipped.
static void
nauvix_delkact4_driver_finalize (GObject *object)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (object);
  if (self->thread != NULL)
    {
      // The parking request has to go out while the thread still runs: it is the one that serves
      // sync. Once shutdown is set, driver_sync refuses at once.
      nauvix_actuator_disable (NAUVIX_ACTUATOR (self), self->dev_id);
      nauvix_device_sync (NAUVIX_DEVICE (self));
      nauvix_delkact4_driver_stop_thread (self);
    }
  g_clear_object (&self->param);
  g_mutex_clear (&self->param_lock);
  g_mutex_clear (&self->request_lock);
  g_free (self->dev_id);
  g_free (self->uri);
  G_OBJECT_CLASS (nauvix_delkact4_driver_parent_class)->finalize (object);
}

static void
nauvix_delkact4_driver_class_init (NauvixDelkact4DriverClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = nauvix_delkact4_driver_set_property;
  object_class->constructed = nauvix_delkact4_driver_constructed;
  object_class->finalize = nauvix_delkact4_driver_finalize;

  // Both properties are construct-only, so they are set within g_object_new and cannot change
  // under the running thread.
  g_object_class_install_property (object_class, PROP_URI,
    g_param_spec_string ("uri", "URI", "Actuator uri", NULL,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (object_class, PROP_PARAMS,
    g_param_spec_object ("params", "Params", "Connection parameters", NAUVIX_TYPE_PARAM_LIST,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

// Runs before the properties are set, so these values hold for whatever the connection parameters
// leave out. GObject clears the instance memory first, so the flags, mode and pointers start at 0
// and NULL.
static void
nauvix_delkact4_driver_init (NauvixDelkact4Driver *self)
{
  self->sensor_rate = 10;
  self->parking_angle = 90.0;
  self->auto_parking = FALSE;
  self->side_scan_mode = FALSE;
  self->status.store (DELKACT4_STATUS_FAILED);
  // The same start value as the default of the "state/value" key in the device schema. It stays
  // visible until the control thread stores its first state.
  self->state.store (6);
  g_mutex_init (&self->param_lock);
  g_mutex_init (&self->request_lock);
}

/* -- NauvixParam -- */

static NauvixDataSchema *
driver_schema (NauvixParam *param)
{
  return nauvix_param_schema (NAUVIX_PARAM (NAUVIX_DELKACT4_DRIVER (param)->param));
}

// Hands the list to the inner controller, where set_live was registered for the writable keys.
static gboolean
driver_set (NauvixParam *param, NauvixParamList *list)
{
  return nauvix_param_set (NAUVIX_PARAM (NAUVIX_DELKACT4_DRIVER (param)->param), list);
}

static gboolean
driver_get (NauvixParam *param, NauvixParamList *list)
{
  return nauvix_param_get (NAUVIX_PARAM (NAUVIX_DELKACT4_DRIVER (param)->param), list);
}

static void
nauvix_delkact4_driver_param_init (NauvixParamInterface *iface)
{
  iface->schema = driver_schema;
  iface->set = driver_set;
  iface->get = driver_get;
}

/* -- NauvixDevice -- */

static gboolean
driver_sync (NauvixDevice *device)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (device);
  MutexGuard guard (&self->request_lock);
  if (g_atomic_int_get (&self->shutdown))
    return FALSE;
  // Before start a scan or manual mode is only kept: new_mode stays set, and the sync in
  // sonar_start delivers it. Parking passes at any time, which sonar_stop and finalize depend on.
  if (!g_atomic_int_get (&self->started) && self->mode != DELKACT4_MODE_PARK)
    return TRUE;
  // Setting the flag is the last step of the handover: the thread looks at the mode fields only
  // after it sees 1.
  if (!g_atomic_int_compare_and_exchange (&self->request, 0, 1))
    return FALSE;
  // The thread resets the flag when it is done. Shutdown is tested as well, because a thread that
  // has left its loop would never answer and the caller would wait for ever.
  while (g_atomic_int_get (&self->request) != 0)
    {
      if (g_atomic_int_get (&self->shutdown))
        return FALSE;
      g_usleep (10000);
    }
  // Valid only now that the flag is 0, as the thread writes result before clearing it.
  return g_atomic_int_get (&self->result) != 0;
}

// Parks first and joins the thread second, since the stop needs the thread to carry out its
// request. The return value is that of the stop; the thread is ended either way.
static gboolean
driver_disconnect (NauvixDevice *device)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (device);
  gboolean stopped = nauvix_sonar_stop (NAUVIX_SONAR (self));
  nauvix_delkact4_driver_stop_thread (self);
  return stopped;
}

static void
nauvix_delkact4_driver_device_init (NauvixDeviceInterface *iface)
{
  iface->sync = driver_sync;
  iface->disconnect = driver_disconnect;
}

/* -- NauvixSensor -- */

static gboolean
is_device (NauvixDelkact4Driver *self, const gchar *name)
{
  // g_strcmp0 accepts NULL, and a NULL name matches no device because dev_id is set by the time
  // construction ends.
  return g_strcmp0 (name, self->dev_id) == 0;
}

static gboolean
sensor_antenna_set_offset (NauvixSensor *sensor, const gchar *name, const NauvixAntennaOffset *offset)
{
  (void) offset;
  return is_device (NAUVIX_DELKACT4_DRIVER (sensor), name);
}

static gboolean
sensor_set_enable (NauvixSensor *sensor, const gchar *name, gboolean enable)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (sensor);
  if (!is_device (self, name))
    return FALSE;
  // Read by poll, so the change shows at the next poll. While sentences are off in scanning or
  // manual mode, that can be up to about a second away.
  g_atomic_int_set (&self->sentence_enable, enable ? 1 : 0);
  return TRUE;
}

static void
nauvix_delkact4_driver_sensor_init (NauvixSensorInterface *iface)
{
  iface->antenna_set_offset = sensor_antenna_set_offset;
  iface->set_enable = sensor_set_enable;
}

/* -- NauvixSonar -- */

static gboolean
sonar_start (NauvixSonar *sonar, const gchar *project_name, const gchar *track_name,
             gint track_type, gconstpointer track_plan)
{
  (void) project_name;
  (void) track_name;
  (void) track_type;
  (void) track_plan;
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (sonar);
  gboolean side_scan;
  gdouble parking;
  {
    // The two settings are copied in one short scope, so param_lock is free again before the
    // actuator call takes request_lock.
    MutexGuard guard (&self->param_lock);
    side_scan = self->side_scan_mode;
    parking = self->parking_angle;
  }
  // In side scan mode the antenna is held at the parking angle, which replaces a mode recorded
  // earlier. Otherwise the last recorded mode is used.
  if (side_scan)
    nauvix_actuator_manual (NAUVIX_ACTUATOR (self), self->dev_id, parking);
  // Has to be set before the sync, which would otherwise return TRUE without handing over a scan
  // or manual mode.
  g_atomic_int_set (&self->started, 1);
  return nauvix_device_sync (NAUVIX_DEVICE (self));
}

// The sync still reaches the thread with started at 0 because the mode is parking by then. If that
// request fails, the driver counts as stopped all the same and the caller gets FALSE.
static gboolean
sonar_stop (NauvixSonar *sonar)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (sonar);
  g_atomic_int_set (&self->started, 0);
  nauvix_actuator_disable (NAUVIX_ACTUATOR (self), self->dev_id);
  return nauvix_device_sync (NAUVIX_DEVICE (self));
}

static void
nauvix_delkact4_driver_sonar_init (NauvixSonarInterface *iface)
{
  iface->start = sonar_start;
  iface->stop = sonar_stop;
}

/* -- NauvixActuator -- */

static gboolean
actuator_disable (NauvixActuator *actuator, const gchar *name)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (actuator);
  if (!is_device (self, name))
    return FALSE;
  MutexGuard guard (&self->request_lock);
  self->mode = DELKACT4_MODE_PARK;
  self->new_mode = 1;
  return TRUE;
}

// Brings the sector into the form the controller command is built from: from below to, both within
// -90 to 90, and at least 10 degrees wide.
static gboolean
actuator_scan (NauvixActuator *actuator, const gchar *name, gdouble from, gdouble to, gdouble speed)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (actuator);
  // NaN has to be refused first, since it fails both comparisons in CLAMP and would pass through
  // unchanged.
  if (!is_device (self, name) || !std::isfinite (from) || !std::isfinite (to) || !std::isfinite (speed))
    return FALSE;
  from = CLAMP (from, -90.0, 90.0);
  to = CLAMP (to, -90.0, 90.0);
  speed = CLAMP (speed, 0.1, 10.0);
  if (from > to)
    std::swap (from, to);
  if (to - from < 10.0)
    {
      // A narrow sector is widened to 10 degrees around its middle: 0 to 4 becomes -3 to 7.
      // Clamping the middle to 85 keeps the ends inside the limits, so 88 to 90 has its middle
      // moved from 89 to 85 and becomes 80 to 90.
      gdouble centre = CLAMP ((from + to) / 2.0, -85.0, 85.0);
      from = centre - 5.0;
      to = centre + 5.0;
    }
  // The lock is taken only after the values are worked out, and the mode and its limits are
  // written under one hold, so the thread cannot see a new mode with old limits.
  MutexGuard guard (&self->request_lock);
  self->mode = DELKACT4_MODE_SCAN;
  self->scan_from = from;
  self->scan_to = to;
  self->scan_speed = speed;
  self->new_mode = 1;
  return TRUE;
}

static gboolean
actuator_manual (NauvixActuator *actuator, const gchar *name, gdouble angle)
{
  NauvixDelkact4Driver *self = NAUVIX_DELKACT4_DRIVER (actuator);
  if (!is_device (self, name) || !std::isfinite (angle))
    return FALSE;
  MutexGuard guard (&self->request_lock);
  self->mode = DELKACT4_MODE_MANUAL;
  // An angle out of range is moved to the nearest limit, not refused: 120 becomes 90.
  self->manual_angle = CLAMP (angle, -90.0, 90.0);
  self->new_mode = 1;
  return TRUE;
}

static void
nauvix_delkact4_driver_actuator_init (NauvixActuatorInterface *iface)
{
  iface->disable = actuator_disable;
  iface->scan = actuator_scan;
  iface->manual = actuator_manual;
}

/* -- exported functions -- */

NauvixDelkact4Driver *
nauvix_delkact4_driver_new (const gchar     *uri,
                            NauvixParamList *params)
{
  // The control thread is already running when this returns. A missing or unplugged controller
  // does not make it fail; that shows later in the state keys.
  return NAUVIX_DELKACT4_DRIVER (g_object_new (NAUVIX_TYPE_DELKACT4_DRIVER,
                                               "uri", uri, "params", params, NULL));
}

// Checks the parameters against the connection schema only; no port is opened. NULL is accepted,
// as the driver has a default for each setting.
gboolean
nauvix_delkact4_driver_check_connect (const gchar     *uri,
                                      NauvixParamList *params)
{
  (void) uri;
  if (params == NULL)
    return TRUE;
  g_autoptr (NauvixDataSchema) schema = nauvix_delkact4_driver_get_connect_schema (TRUE);
  if (schema == NULL)
    return FALSE;
  gboolean ok = TRUE;
  for (const gchar *const *name = nauvix_param_list_params (params); name != NULL && *name != NULL; name++)
    {
      g_autoptr (GVariant) value = nauvix_param_list_get (params, *name);
      // A name without a value fails the check as well.
      if (value == NULL || !nauvix_data_schema_key_check (schema, *name, value))
        ok = FALSE;
    }
  return ok;
}

// Builds a new schema on each call, so the port list reflects the ports present at that moment.
// The texts stay untranslated because the builder carries the gettext domain. Callers have to
// handle NULL.
NauvixDataSchema *
nauvix_delkact4_driver_get_connect_schema (gboolean full)
{
  Builder b (nauvix_data_schema_builder_new_with_gettext ("params", GETTEXT_PACKAGE));
  if (!build_connect_schema (b.get (), full, Texts { false }))
    {
      g_warning ("NauvixDelkact4Driver: can't build the connection schema");
      return NULL;
    }
  return nauvix_data_schema_builder_get_schema (b.get ());
}
