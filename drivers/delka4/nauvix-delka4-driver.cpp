/* NauvixDelka4Driver: the object, its connection parameters, construction
 * and disconnect.  The device keys are in -keys.cpp, the sources in
 * -sources.cpp, the settings and their apply in -apply.cpp. */
#include "nauvix-delka4-driver-private.h"
#include "nauvix-delka4-driver-keys.h"

#include <delka-sonar-bus-eth.h>

#include <glib/gi18n-lib.h>

enum
{
  PROP_0,
  PROP_URI,
  PROP_PARAMS,
  N_PROPS
};

// Declared ahead because the type macro below names both functions, while their bodies stand at
// the end of the file.
static void nauvix_delka4_driver_param_init  (NauvixParamInterface  *iface);
static void nauvix_delka4_driver_device_init (NauvixDeviceInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (NauvixDelka4Driver, nauvix_delka4_driver, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_PARAM, nauvix_delka4_driver_param_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DEVICE, nauvix_delka4_driver_device_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_SONAR, delka4_sonar_iface_init)
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_SENSOR, delka4_sensor_iface_init))

/* ---------------------------------------------------------------------------
 * Connection schema
 * ------------------------------------------------------------------------- */

/* A key of the connection schema with its texts. */
static gboolean
connect_node (NauvixDataSchemaBuilder *b, const gchar *path, const gchar *name)
{
  // The text is translated here at run time, so callers pass it marked with N_ to have it
  // collected for translation. The other connect_ helpers work the same way.
  return nauvix_data_schema_builder_node_set_name (b, path, _(name), NULL);
}

static gboolean
connect_double (NauvixDataSchemaBuilder *b, const gchar *path, const gchar *name, const gchar *description,
                gdouble value, gdouble min, gdouble max, gdouble step)
{
  // The range can only be put on a key that exists, so it is set second and skipped when the
  // creation fails.
  return nauvix_data_schema_builder_key_double_create (b, path, _(name), _(description), value) &&
         nauvix_data_schema_builder_key_double_range (b, path, min, max, step);
}

static gboolean
connect_integer (NauvixDataSchemaBuilder *b, const gchar *path, const gchar *name, const gchar *description,
                 gint64 value, gint64 min, gint64 max, gint64 step)
{
  return nauvix_data_schema_builder_key_integer_create (b, path, _(name), _(description), value) &&
         nauvix_data_schema_builder_key_integer_range (b, path, min, max, step);
}

// Values and names are walked side by side, the first name going to the first value, so names
// needs at least as many entries as values. After a failure the remaining values are skipped.
static gboolean
connect_enum (NauvixDataSchemaBuilder *b, const gchar *id, std::initializer_list<std::pair<gint64, const gchar *>> values,
              std::initializer_list<const gchar *> names)
{
  gboolean ok = nauvix_data_schema_builder_enum_create (b, id);
  auto name = names.begin ();
  for (const auto &v : values)
    ok = ok && nauvix_data_schema_builder_enum_value_create (b, id, v.first, v.second, _(*name++), NULL);
  return ok;
}

// Builds the schema in one chain: after the first failed step ok stays FALSE, the later steps are
// skipped and the single test at the end returns NULL. An enumeration has to be created before the
// key that refers to it. The caller owns the returned schema.
NauvixDataSchema *
nauvix_delka4_driver_get_connect_schema (const gchar *uri,
                                         gboolean     full,
                                         guint        sync_capability,
                                         gboolean     atvg,
                                         gboolean     echo)
{
  (void) uri;
  // The builder is released on every return path; p is just another name for it and must not be
  // released.
  g_autoptr (NauvixDataSchemaBuilder) b = nauvix_data_schema_builder_new ("params");
  NauvixDataSchemaBuilder *p = b;

  gboolean ok = nauvix_data_schema_builder_enum_create (p, "delka4-sync-type");
  ok = ok && nauvix_data_schema_builder_enum_value_create (p, "delka4-sync-type", 0, "internal", _("Internal"), NULL);
  ok = ok && nauvix_data_schema_builder_enum_value_create (p, "delka4-sync-type", 1, "internal-out", _("Internal out"), NULL);
  // Capability 0 offers the two internal modes, 1 adds external, and 2 or more adds external-out
  // as well.
  if (sync_capability > 0)
    ok = ok && nauvix_data_schema_builder_enum_value_create (p, "delka4-sync-type", 2, "external", _("External"), NULL);
  if (sync_capability > 1)
    ok = ok && nauvix_data_schema_builder_enum_value_create (p, "delka4-sync-type", 3, "external-out", _("External out"), NULL);
  ok = ok && connect_enum (p, "delka4-sync-polarity", { { 1, "positive" }, { 0, "negative" } },
                           { N_("Positive"), N_("Negative") });
  if (atvg)
    ok = ok && connect_enum (p, "delka4-atvg-mode", { { 0, "auto" }, { 1, "echo" } }, { N_("Auto"), N_("Echosounder") });

  // These keys change how the sources are built or how the connection is opened. The defaults here
  // and in the groups below repeat the values of nauvix_delka4_driver_init, so a change has to be
  // made in both places.
  if (full)
    {
      ok = ok && nauvix_data_schema_builder_key_boolean_create (p, "/tech-mode", _("Technological mode"), NULL, FALSE);
      ok = ok && nauvix_data_schema_builder_key_set_access (p, "/tech-mode", 7);
      ok = ok && nauvix_data_schema_builder_key_string_create (p, "/dev-id", _("Device id"), NULL, NULL);
      ok = ok && connect_enum (p, "delka4-resolution", { { 0, "low" }, { 1, "normal" }, { 2, "high" } },
                               { N_("Low resolution"), N_("Normal resolution"), N_("High resolution") });
      ok = ok && nauvix_data_schema_builder_key_enum_create (p, "/resolution", _("Sonar resolution"),
                                                             _("\u0421hange the sonar sources to other resolution"),
                                                             "delka4-resolution", 1);
      ok = ok && nauvix_data_schema_builder_key_boolean_create (p, "/swap-sb-port", _("Swap starboard/port"),
                                                                _("Swap starboard/port"), FALSE);
      ok = ok && nauvix_data_schema_builder_key_string_create (p, "/actuator-name", _("Actuator"), NULL, NULL);
      ok = ok && connect_integer (p, "/n-buffers", N_("Receiver buffers"), N_("Number of receiver buffers"),
                                  2048, 1024, 16384, 1);
    }

  ok = ok && connect_node (p, "/common", N_("Common"));
  ok = ok && connect_double (p, "/common/reconnect-timeout", N_("Reconnect timeout"),
                             N_("The time interval between a receive error and reconnection to the device, s"),
                             10.0, 5, 60, 1);
  // The test matches the one that created delka4-atvg-mode above, so the key is never made without
  // its enumeration.
  if (atvg)
    {
      ok = ok && nauvix_data_schema_builder_key_enum_create (p, "/common/atvg-mode", _("ATVG mode"),
                                                             _("ATVG range estimation mode"), "delka4-atvg-mode", 0);
      ok = ok && connect_integer (p, "/common/atvg-max-cpu", N_("ATVG cpu utilization"),
                                  N_("Maximum cpu load for auto tvg mode, %"), 30, 10, 100, 10);
      ok = ok && connect_double (p, "/common/atvg-update-period", N_("ATVG update period"),
                                 N_("Maximum delay between ATVG updates, s"), 2.0, 1, 30, 1);
    }
  if (echo)
    {
      ok = ok && connect_node (p, "/echo", N_("Echosounder"));
      ok = ok && connect_double (p, "/echo/period", N_("Period"),
                                 N_("The minimum period of sending data by echo sensor, s"), 1.0, 0, 10, 0.5);
      ok = ok && connect_double (p, "/echo/blank", N_("Blanking distance"),
                                 N_("Distance up to which all sounder data is discarded, m"), 0.2, 0, 10, 0.1);
    }
  ok = ok && connect_node (p, "/sync", N_("Synchronization"));
  ok = ok && nauvix_data_schema_builder_key_enum_create (p, "/sync/type", _("Mode"), _("Synchronization mode"),
                                                         "delka4-sync-type", 0);
  ok = ok && connect_double (p, "/sync/duration", N_("Duration"), N_("Synchronization signal duration, ms"),
                             1.0, 0.1, 10, 0.1);
  ok = ok && connect_double (p, "/sync/post-delay", N_("Post delay"), N_("Post synchronization delay, ms"),
                             0.0, 0, 50, 0.1);
  ok = ok && nauvix_data_schema_builder_key_enum_create (p, "/sync/polarity", _("Polarity"),
                                                         _("Synchronization signal polarity"), "delka4-sync-polarity", 1);
  if (!ok)
    {
      g_warning ("NauvixDelka4Driver: connection schema failed");
      return NULL;
    }
  return nauvix_data_schema_builder_get_schema (p);
}

/* Opens the sonar at uri as a connection does; NULL when it does not
 * answer. */
DelkaControl *
delka4_open_control (const gchar *uri,
              guint        n_buffers)
{
  // The bus must exist before the control that works through it, and a failure to create it ends
  // the attempt without touching the control.
  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (uri, 2048, n_buffers);
  if (bus == NULL)
    return NULL;
  DelkaControl *control = delka_control_new (DELKA_SONAR_BUS (bus));
  // Gives up this function's own reference to the bus whether or not the control was created, so a
  // failed delka_control_new leaves no reference behind here.
  g_object_unref (bus);
  return control;
}

// Accepts NULL, so callers need no test of their own. The control is terminated before the
// reference is dropped, so it ends even if someone else still holds a reference.
void
delka4_release_control (DelkaControl *control)
{
  if (control == NULL)
    return;
  delka_control_terminate (control);
  g_object_unref (control);
}

// Really opens the sonar and closes it again before looking at the parameters. FALSE can therefore
// mean either no connection or a bad parameter, while a missing or empty list passes once the
// sonar has answered.
gboolean
nauvix_delka4_driver_check_connect (const gchar     *uri,
                                    NauvixParamList *params)
{
  g_return_val_if_fail (uri != NULL, FALSE);

  DelkaControl *control = delka4_open_control (uri, 2048);
  if (control == NULL)
    return FALSE;
  delka4_release_control (control);

  if (params == NULL)
    return TRUE;
  const gchar *const *names = nauvix_param_list_params (params);
  if (names == NULL || names[0] == NULL)
    return TRUE;

  // The fullest form of the schema is used, so that an optional key is not refused merely because
  // the caller's own schema would leave it out.
  g_autoptr (NauvixDataSchema) schema = nauvix_delka4_driver_get_connect_schema (uri, TRUE, 2, TRUE, TRUE);
  if (schema == NULL)
    return FALSE;
  gboolean ok = TRUE;
  for (const gchar *const *name = names; *name != NULL; name++)
    {
      g_autoptr (GVariant) value = nauvix_param_list_get (params, *name);
      // One missing or unacceptable value fails the whole list; the loop still goes through the
      // remaining names.
      if (value == NULL || !nauvix_data_schema_key_check (schema, *name, value))
        ok = FALSE;
    }
  return ok;
}

/* ---------------------------------------------------------------------------
 * Object
 * ------------------------------------------------------------------------- */

/* Takes the connection parameters of the list: each key of the full
 * connection schema is bound to its field. */
static void
take_connect_params (NauvixDelka4Driver *self,
                     NauvixParamList    *list)
{
  // An empty list returns here and leaves the defaults set by nauvix_delka4_driver_init in force.
  const gchar *const *names = nauvix_param_list_params (list);
  if (names == NULL || names[0] == NULL)
    return;

  g_autoptr (NauvixDataSchema) schema = nauvix_delka4_driver_get_connect_schema (self->uri, TRUE, 2, TRUE, TRUE);
  g_autoptr (NauvixParamController) c = nauvix_param_controller_new ();
  nauvix_param_controller_set_schema (c, schema);
  // The controller is given the addresses of the fields and writes through them during
  // nauvix_param_set below, so each field's type has to fit its add call. The controller is
  // released when this function returns.
  nauvix_param_controller_add_boolean (c, "/tech-mode", &self->tech_mode);
  nauvix_param_controller_add_string (c, "/dev-id", &self->dev_id);
  nauvix_param_controller_add_enum (c, "/resolution", &self->resolution);
  nauvix_param_controller_add_boolean (c, "/swap-sb-port", &self->swap_sb_port);
  nauvix_param_controller_add_string (c, "/actuator-name", &self->actuator_name);
  nauvix_param_controller_add_integer (c, "/n-buffers", &self->n_buffers);
  nauvix_param_controller_add_double (c, "/common/reconnect-timeout", &self->reconnect_timeout);
  nauvix_param_controller_add_enum (c, "/common/atvg-mode", &self->atvg_mode);
  nauvix_param_controller_add_integer (c, "/common/atvg-max-cpu", &self->atvg_max_cpu);
  nauvix_param_controller_add_double (c, "/common/atvg-update-period", &self->atvg_update_period);
  nauvix_param_controller_add_double (c, "/echo/period", &self->echo_period);
  nauvix_param_controller_add_double (c, "/echo/blank", &self->echo_blank);
  nauvix_param_controller_add_enum (c, "/sync/type", &self->sync_type);
  nauvix_param_controller_add_double (c, "/sync/duration", &self->sync_duration);
  nauvix_param_controller_add_double (c, "/sync/post-delay", &self->sync_post_delay);
  nauvix_param_controller_add_enum (c, "/sync/polarity", &self->sync_polarity);
  // A refused list causes a warning and no more: construction goes on with whatever the fields
  // hold.
  if (!nauvix_param_set (NAUVIX_PARAM (c), list))
    g_warning ("NauvixDelka4Driver: error in connect params");

  // Empty texts become NULL because other code tests only for NULL. An empty actuator name left in
  // place would count as an actuator and move side-scan sources up by 17 in source_of_board.
  if (self->dev_id != NULL && self->dev_id[0] == '\0')
    g_clear_pointer (&self->dev_id, g_free);
  if (self->actuator_name != NULL && self->actuator_name[0] == '\0')
    g_clear_pointer (&self->actuator_name, g_free);
}

static void
nauvix_delka4_driver_set_property (GObject      *object,
                                   guint         prop_id,
                                   const GValue *value,
                                   GParamSpec   *pspec)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (object);

  switch (prop_id)
    {
    case PROP_URI:
      g_free (self->uri);
      // The uri is stored in lower case, ASCII letters only, as the driver's own copy. NULL is
      // kept as NULL, and nauvix_delka4_driver_constructed then makes no connection.
      self->uri = g_value_get_string (value) != NULL ? g_ascii_strdown (g_value_get_string (value), -1) : NULL;
      break;
    case PROP_PARAMS:
      if (g_value_get_object (value) != NULL)
        take_connect_params (self, NAUVIX_PARAM_LIST (g_value_get_object (value)));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

// Runs before the construct properties are set, so these values are defaults that
// take_connect_params may overwrite. Fields not named here start as zero or NULL, because GObject
// clears the instance memory.
static void
nauvix_delka4_driver_init (NauvixDelka4Driver *self)
{
  self->n_buffers = 2048;
  self->resolution = 1;
  self->reconnect_timeout = 10.0;
  self->atvg_max_cpu = 30;
  self->atvg_update_period = 2.0;
  self->echo_period = 1.0;
  self->echo_blank = 0.2;
  self->sync_duration = 1.0;
  self->sync_polarity = 1;
  self->half_velocity = 750.0;
  self->atvg_level = 0.5;
  self->atvg_sensitivity = 0.5;
  self->longest_period = DELKA4_NO_PERIOD;
  // GObject allocates the instance without running C++ constructors, so the atomics are
  // constructed in place. The tables are C++ objects too and therefore live in a separate block
  // made with new.
  new (&self->started) std::atomic<guint32> (0);
  new (&self->ahrs_restart) std::atomic<guint32> (0);
  new (&self->ahrs_enable) std::atomic<guint32> (0);
  new (&self->shutdown) std::atomic<gint> (0);
  new (&self->disconnected) std::atomic<gint> (0);
  new (&self->last_data_time) std::atomic<gint64> (0);
  self->ahrs_timer = g_timer_new ();
  self->ahrs_sentence = nauvix_buffer_new ();
  self->data_buffer = nauvix_buffer_new ();
  self->tables = new Delka4Tables ();
  g_mutex_init (&self->lock);
  g_cond_init (&self->cond);
}

// GObject calls this after the construct properties are set, so the uri and the parameters are
// final here. It reports no error: a failed connection shows as control left NULL, which
// nauvix_delka4_driver_new turns into a NULL result.
static void
nauvix_delka4_driver_constructed (GObject *object)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (object);

  G_OBJECT_CLASS (nauvix_delka4_driver_parent_class)->constructed (object);

  // Both helpers are made before the connection because delka4_build_sources registers channels
  // and echo sources with them. Their settings are applied before the handlers are connected.
  self->atvg = nauvix_delka4_atvg_new ();
  nauvix_delka4_atvg_set_mode (self->atvg, (gint) self->atvg_mode);
  nauvix_delka4_atvg_set_cpu_load (self->atvg, (gint) self->atvg_max_cpu);
  nauvix_delka4_atvg_set_update_period (self->atvg, self->atvg_update_period);
  g_signal_connect_swapped (self->atvg, "noise-done", G_CALLBACK (delka4_on_atvg_noise_done), self);
  g_signal_connect_swapped (self->atvg, "tvg", G_CALLBACK (delka4_on_atvg_tvg), self);

  self->echo = nauvix_delka4_nmea_echo_new ();
  nauvix_delka4_nmea_echo_set_period (self->echo, self->echo_period);
  nauvix_delka4_nmea_echo_set_blank (self->echo, self->echo_blank);
  g_signal_connect_swapped (self->echo, "data", G_CALLBACK (delka4_on_echo_data), self);

  if (self->uri == NULL)
    return;
  // n_buffers is wider than the guint the bus takes, so it is limited first: 0 or a negative
  // number becomes 1 instead of wrapping to a huge count.
  DelkaControl *control = delka4_open_control (self->uri, (guint) CLAMP (self->n_buffers, 1, G_MAXUINT));
  if (control == NULL)
    return;
  // The field is set before the schema is built because delka4_signal_get reaches the device
  // through self->control.
  self->control = control;
  if (!delka4_build_device_schema (self))
    {
      // The field is cleared before the control is released, so that it never points to a released
      // object and the failure is visible to nauvix_delka4_driver_new.
      self->control = NULL;
      delka4_release_control (control);
      return;
    }
  // The time is set before the guard starts, so the thread does not find the zero of a fresh
  // object. Handlers and guard come last, when the schema is complete.
  self->last_state_time = g_get_monotonic_time ();
  delka4_connect_handlers (self, control);
  self->guard = g_thread_new ("delka4-guard", delka4_guard_thread, self);
}

/* Disconnect: ends the guard, takes the control out under the lock, stops
 * and terminates it outside the lock, then stops the workers. */
static gboolean
nauvix_delka4_driver_disconnect (NauvixDevice *device)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (device);

  // The exchange lets one caller through, and later calls return TRUE at once. This matters
  // because dispose calls this function again after an explicit disconnect.
  if (self->disconnected.exchange (1))
    return TRUE;

  // The flag is set under the lock so that a thread cannot miss the wake-up between testing it and
  // starting to wait. The lock is released before the join because a thread woken from the
  // condition has to take it again. The guard thread itself must not call this function, as it
  // would wait for its own end.
  g_mutex_lock (&self->lock);
  self->shutdown.store (1);
  g_cond_broadcast (&self->cond);
  g_mutex_unlock (&self->lock);
  if (self->guard != NULL)
    g_thread_join (g_steal_pointer (&self->guard));

  g_mutex_lock (&self->lock);
  // Once the pointer is stolen under the lock, code that reads the field under the same lock finds
  // NULL and not a control that is being ended.
  DelkaControl *control = g_steal_pointer (&self->control);
  self->started.store (0);
  g_mutex_unlock (&self->lock);
  if (control != NULL)
    {
      // The boards are stopped while the control can still pass commands, that is before it is
      // terminated. When construction failed there is no control and this part is skipped.
      delka_control_stop_boards (control);
      delka4_release_control (control);
    }

  if (self->echo != NULL)
    nauvix_delka4_nmea_echo_shutdown (self->echo);
  if (self->atvg != NULL)
    nauvix_delka4_atvg_shutdown (self->atvg);
  return TRUE;
}

// GObject may run dispose more than once, so each step here can be repeated. The threads are ended
// first, while the object is still whole.
static void
nauvix_delka4_driver_dispose (GObject *object)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (object);

  nauvix_delka4_driver_disconnect (NAUVIX_DEVICE (self));
  if (self->atvg != NULL)
    g_signal_handlers_disconnect_by_data (self->atvg, self);
  if (self->echo != NULL)
    g_signal_handlers_disconnect_by_data (self->echo, self);

  G_OBJECT_CLASS (nauvix_delka4_driver_parent_class)->dispose (object);
}

// Dispose has already ended the guard and shut the helpers down, so the fields can be released
// here without taking the lock.
static void
nauvix_delka4_driver_finalize (GObject *object)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (object);

  g_clear_object (&self->params);
  g_clear_object (&self->scratch);
  g_clear_object (&self->schema);
  g_clear_object (&self->ahrs);
  g_timer_destroy (self->ahrs_timer);
  g_clear_object (&self->ahrs_sentence);
  g_clear_object (&self->data_buffer);
  g_clear_object (&self->echo);
  g_clear_object (&self->atvg);
  // The info table holds plain C strings, which its destructor would not free, so they are freed
  // before the tables are deleted.
  for (gchar *text : self->tables->info)
    g_free (text);
  delete self->tables;
  g_mutex_clear (&self->lock);
  g_cond_clear (&self->cond);
  g_free (self->ahrs_name);
  g_free (self->actuator_name);
  g_free (self->dev_id);
  g_free (self->uri);

  // The parent call comes last because the instance must not be touched after it.
  G_OBJECT_CLASS (nauvix_delka4_driver_parent_class)->finalize (object);
}

static void
nauvix_delka4_driver_class_init (NauvixDelka4DriverClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->set_property = nauvix_delka4_driver_set_property;
  object_class->constructed = nauvix_delka4_driver_constructed;
  object_class->dispose = nauvix_delka4_driver_dispose;
  object_class->finalize = nauvix_delka4_driver_finalize;

  // Both properties can be given only at construction and cannot be read back, so the uri and the
  // parameters stay fixed for the life of the object. Either may be left out, and set_property
  // then receives NULL.
  g_object_class_install_property (object_class, PROP_URI,
    g_param_spec_string ("uri", "URI", "Sonar uri", NULL,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (object_class, PROP_PARAMS,
    g_param_spec_object ("params", "Params", "Connection parameters", NAUVIX_TYPE_PARAM_LIST,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

// g_object_new returns an object even when the sonar could not be reached, so success is judged by
// control. Dropping the reference runs dispose, where disconnect copes with the missing guard and
// control. On success the caller owns the one reference.
NauvixDelka4Driver *
nauvix_delka4_driver_new (const gchar     *uri,
                          NauvixParamList *params)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (g_object_new (NAUVIX_TYPE_DELKA4_DRIVER,
                                                                 "uri", uri, "params", params, NULL));
  if (self->control == NULL)
    {
      g_object_unref (self);
      return NULL;
    }
  return self;
}

/* ---------------------------------------------------------------------------
 * NauvixParam, NauvixDevice, NauvixSensor
 * ------------------------------------------------------------------------- */

static void
nauvix_delka4_driver_param_init (NauvixParamInterface *iface)
{
  iface->schema = delka4_param_schema;
  iface->set = delka4_param_set;
  iface->get = delka4_param_get;
}

// The disconnect entry is the function that dispose calls directly, so closing through the
// interface and dropping the last reference follow the same path.
static void
nauvix_delka4_driver_device_init (NauvixDeviceInterface *iface)
{
  iface->sync = delka4_device_sync;
  iface->set_sound_velocity = delka4_device_set_svp;
  iface->disconnect = nauvix_delka4_driver_disconnect;
}

