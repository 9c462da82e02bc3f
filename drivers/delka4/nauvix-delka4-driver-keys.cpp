/* NauvixDelka4Driver: the device key tree and the parameter interface. */
#include "nauvix-delka4-driver-keys.h"

#include "nauvix-delka4-numbers.h"

#include <glib/gi18n-lib.h>

#include <cstring>

namespace {

// The index in this table is the area number used throughout hash_get: it picks the size, the read
// call and the cache slot in tables->hash, so the order boot, api, pgl, ep must stay the same in
// all of them. The leading slash of "/hash/..." makes a suffix match start at a whole path
// component.
const gchar *const kHashNames[4] = { "/hash/boot", "/hash/api", "/hash/pgl", "/hash/ep" };

/* "/GROUP/DEV/PATH" (PATH may be NULL). */
std::string
device_key (NauvixDelka4Driver *self, const gchar *group, const gchar *path)
{
  // A key that does not fit in 1024 bytes, or that the constructor refuses for another reason,
  // gives an empty string. dev_id must be set before the first call, since it is part of the name.
  gchar buffer[1024];
  if (nauvix_param_name_constructor (buffer, sizeof buffer, group, self->dev_id, path, NULL) == NULL)
    return std::string ();
  return buffer;
}

/* A read-only key with its value bound. */
struct KeyBuilder
{
  // The builder calls are chained through ok: after the first failure the later schema calls are
  // skipped, and the function that made the KeyBuilder returns ok once at its end. The value
  // bindings do not depend on ok. They pass addresses of driver or table fields to the controller,
  // so those fields must stay in place while self->params is in use.
  NauvixDelka4Driver      *self;
  NauvixDataSchemaBuilder *b;
  const gchar             *group;
  gboolean                 ok = TRUE;

  std::string path (const gchar *p) { return device_key (self, group, p); }

  void
  node (const gchar *p, const gchar *name, const gchar *description)
  {
    ok = ok && nauvix_data_schema_builder_node_set_name (b, path (p).c_str (), name, description);
  }

  void
  read_only (const std::string &key)
  {
    ok = ok && nauvix_data_schema_builder_key_set_access (b, key.c_str (), NAUVIX_DATA_SCHEMA_ACCESS_READ);
  }

  void
  text (const gchar *p, const gchar *name, const gchar *description, const gchar *value)
  {
    // A NULL value still creates the key in the schema but binds nothing to it; add_info_keys uses
    // this for the API and PGL versions when the control has no data protocol.
    std::string key = path (p);
    ok = ok && nauvix_data_schema_builder_key_string_create (b, key.c_str (), name, description, value);
    read_only (key);
    gchar *copy = g_strdup (value);
    // The copy belongs to tables->info and the controller gets the address of its slot. That works
    // because push_back on a deque leaves references to earlier elements valid; with a vector, a
    // later growth would move the slots and leave the bound addresses dangling.
    self->tables->info.push_back (copy);
    if (value != NULL)
      nauvix_param_controller_add_string (self->params, key.c_str (), &self->tables->info.back ());
  }

  void
  status (const gchar *p, gint64 *value)
  {
    std::string key = path (p);
    ok = ok && nauvix_data_schema_builder_key_enum_create (b, key.c_str (), _("Status"), NULL, "status", 0);
    read_only (key);
    nauvix_param_controller_add_enum (self->params, key.c_str (), value);
  }

  void
  value (const gchar *p, const gchar *description, gdouble max, gdouble *v)
  {
    // The value is bounded from 0 to max with a step of 0.01 and a default of 0.0, the same figure
    // Guard::drop writes to psu_value when the link goes down.
    std::string key = path (p);
    ok = ok && nauvix_data_schema_builder_key_double_create (b, key.c_str (), _("Value"), description, 0.0) &&
         nauvix_data_schema_builder_key_double_range (b, key.c_str (), 0.0, max, 0.01);
    read_only (key);
    nauvix_param_controller_add_double (self->params, key.c_str (), v);
  }
};

/* The Unix time of 12:00 UTC on the passport's production day. */
gint64
production_date (const EP *ep)
{
  // The fields are copied into plain integers first, then checked as a whole date.
  // g_date_time_new_utc takes years 1 to 9999 only, hence the extra limit. For example 31.02.2019
  // fails g_date_valid_dmy and ends in the fallback below.
  guint8 day = ep->prod_day, month = ep->prod_month;
  guint16 year = ep->prod_year;
  GDateTime *date = NULL;
  if (g_date_valid_dmy (day, (GDateMonth) month, year) && year <= 9999)
    date = g_date_time_new_utc (year, month, day, 12, 0, 0);
  if (date == NULL)
    {
      // A bad passport date does not stop the build: the key gets the fixed date 7 November 1917,
      // so date is never NULL at the conversion below.
      g_warning ("NauvixDelka4Driver: incorrect production date");
      date = g_date_time_new_utc (1917, 11, 7, 12, 0, 0);
    }
  gint64 t = g_date_time_to_unix (date);
  g_date_time_unref (date);
  return t;
}

/* The hash of one firmware area, read once (an empty text when the read
 * failed, to be tried again).  Lock held. */
GVariant *
hash_get (const gchar *name,
          gpointer     data)
{
  // The area comes from the end of the key name, because the full name also holds the group and
  // the device id. While the link is down control is NULL and the answer is an empty text, even
  // for an area already in the cache.
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (data);
  int area = -1;
  for (int i = 0; i < 4; i++)
    if (g_str_has_suffix (name, kHashNames[i]))
      area = i;
  DelkaDataProtocol *protocol = self->control != NULL ? delka_control_get_data_protocol (self->control) : NULL;
  if (area < 0 || protocol == NULL)
    return g_variant_new_string ("");
  // This is a reference into tables->hash, so the assignment further down fills the cache itself.
  // An empty string means "not read yet", which is why a failed read must leave it untouched.
  std::string &cached = self->tables->hash[area];
  if (cached.empty ())
    {
      // Sizes are in bytes, in the order of kHashNames. The largest, 0x80000, is 512 KiB, and the
      // first request for an area reads it with the driver lock held, so the guard thread and
      // other parameter calls wait for it. Later requests use the cache.
      static const gint32 sizes[4] = { 0x10000, 0x20000, 0x80000, 0x8000 };
      std::vector<guint8> bytes (sizes[area]);
      gboolean ok = FALSE;
      switch (area)
        {
        case 0: ok = delka_data_protocol_read_boot (protocol, bytes.data (), sizes[0]); break;
        case 1: ok = delka_data_protocol_read_api (protocol, bytes.data (), sizes[1]); break;
        case 2: ok = delka_data_protocol_read_pgl (protocol, bytes.data (), sizes[2]); break;
        // Only area 3 can get here, as a negative area returned earlier.
        default: ok = delka_data_protocol_read_ep (protocol, bytes.data (), 0, sizes[3]); break;
        }
      if (!ok)
        return g_variant_new_string ("");
      // The MD5 text has 32 hex digits. Technological mode shows all of them; otherwise writing a
      // zero at index 8 cuts it to the first 8. The buffer itself keeps its size and is freed
      // whole.
      g_autofree gchar *digest = g_compute_checksum_for_data (G_CHECKSUM_MD5, bytes.data (), bytes.size ());
      if (!self->tech_mode)
        digest[8] = '\0';
      g_autofree gchar *upper = g_ascii_strup (digest, -1);
      cached = upper;
    }
  return g_variant_new_string (cached.c_str ());
}

// Reads the settings that live in the automatic-TVG and echo workers and not in driver fields, so
// there is no address to bind. Names are matched by suffix; NULL answers a name that is not one of
// the five.
GVariant *
worker_get (const gchar *name,
            gpointer     data)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (data);
  if (g_str_has_suffix (name, "/common/atvg-mode"))
    return g_variant_new_int64 (nauvix_delka4_atvg_get_mode (self->atvg));
  if (g_str_has_suffix (name, "/common/atvg-max-cpu"))
    return g_variant_new_int64 (nauvix_delka4_atvg_get_cpu_load (self->atvg));
  if (g_str_has_suffix (name, "/common/atvg-update-period"))
    return g_variant_new_double (nauvix_delka4_atvg_get_update_period (self->atvg));
  if (g_str_has_suffix (name, "/echo/period"))
    return g_variant_new_double (nauvix_delka4_nmea_echo_get_period (self->echo));
  if (g_str_has_suffix (name, "/echo/blank"))
    return g_variant_new_double (nauvix_delka4_nmea_echo_get_blank (self->echo));
  return NULL;
}

// The counterpart of worker_get. The value's type is part of the match: a double sent to
// "/common/atvg-mode" fits no branch and gives FALSE, without touching a worker.
gboolean
worker_set (const gchar *name,
            GVariant    *value,
            gpointer     data)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (data);
  gboolean integer = g_variant_is_of_type (value, G_VARIANT_TYPE_INT64);
  gboolean real = g_variant_is_of_type (value, G_VARIANT_TYPE_DOUBLE);
  // The clamp comes before the narrowing cast to gint. A value of 5000000000 becomes 2147483647; a
  // bare cast would keep the low 32 bits and pass 705032704.
  if (integer && g_str_has_suffix (name, "/common/atvg-mode"))
    nauvix_delka4_atvg_set_mode (self->atvg, (gint) CLAMP (g_variant_get_int64 (value), G_MININT, G_MAXINT));
  else if (integer && g_str_has_suffix (name, "/common/atvg-max-cpu"))
    nauvix_delka4_atvg_set_cpu_load (self->atvg, (gint) CLAMP (g_variant_get_int64 (value), G_MININT, G_MAXINT));
  else if (real && g_str_has_suffix (name, "/common/atvg-update-period"))
    nauvix_delka4_atvg_set_update_period (self->atvg, g_variant_get_double (value));
  else if (real && g_str_has_suffix (name, "/echo/period"))
    nauvix_delka4_nmea_echo_set_period (self->echo, g_variant_get_double (value));
  else if (real && g_str_has_suffix (name, "/echo/blank"))
    nauvix_delka4_nmea_echo_set_blank (self->echo, g_variant_get_double (value));
  else
    return FALSE;
  return TRUE;
}

// Fills the "info" group from the passport and the control. The control must be open and
// device_number already set. The values are fixed at build time and are not refreshed after a
// reconnect, which accepts only the same device number.
gboolean
add_info_keys (NauvixDelka4Driver *self, NauvixDataSchemaBuilder *b, const EP *ep, const gchar *node_name,
               const gchar *model_name)
{
  KeyBuilder k { self, b, "info" };
  g_autofree gchar *number = g_strdup_printf ("%u", self->device_number);
  k.node (NULL, node_name, number);
  g_autofree gchar *name = g_strdup_printf ("%s %s", _("Delka"), _(model_name));
  k.text ("name", _("Name"), _("Sonar name"), name);
  k.text ("model", _("Model"), _("Sonar model"), node_name);
  k.text ("serial", _("Serial"), _("Serial number"), number);

  // The date is stored in the tables first because the key uses it twice, as the schema default
  // and as the bound value. The view marks the integer as a date.
  std::string date = k.path ("production-date");
  self->tables->production_date = production_date (ep);
  k.ok = k.ok && nauvix_data_schema_builder_key_integer_create (b, date.c_str (), _("Production date"), NULL,
                                                                self->tables->production_date);
  k.ok = k.ok && nauvix_data_schema_builder_key_set_view (b, date.c_str (), NAUVIX_DATA_SCHEMA_VIEW_DATE);
  k.read_only (date);
  nauvix_param_controller_add_integer (self->params, date.c_str (), &self->tables->production_date);

  k.text ("drv", _("Driver"), NULL, "Delka4");
  k.text ("drv-version", _("Driver version"), NULL, "5.0");
  k.text ("drv-build-id", _("Driver build id"), NULL, "5DA9809E");

  DelkaDataProtocol *protocol = delka_control_get_data_protocol (self->control);
  g_autofree gchar *api = NULL, *pgl = NULL;
  if (protocol != NULL)
    {
      // The version is packed in hex digits: 0x123 gives "1.2.3", as 0x123 >> 8 is 1 and the next
      // two digits are 2 and 3. The PGL version keeps three hex digits, so 0x1A3 gives "1A.3".
      guint v = ep->api_version;
      api = g_strdup_printf ("%u.%u.%u", v >> 8, (v >> 4) & 0xF, v & 0xF);
      guint32 p = delka_data_protocol_get_pgl_verion (protocol);
      pgl = g_strdup_printf ("%02X.%01X", (p >> 4) & 0xFF, p & 0xF);
    }
  k.text ("api-version", _("API version"), NULL, api);
  k.text ("pgl-version", _("PGL version"), NULL, pgl);
  return k.ok;
}

// Binds the live state to the "state" group. The controller holds the addresses of the driver's
// own fields, so what the guard writes there needs no copying into the keys.
gboolean
add_state_keys (NauvixDelka4Driver *self, NauvixDataSchemaBuilder *b, const gchar *node_name)
{
  KeyBuilder k { self, b, "state" };
  g_autofree gchar *number = g_strdup_printf ("%u", self->device_number);
  k.node (NULL, node_name, number);
  k.status ("status", &self->status);

  k.node ("connect", _("Connect"), _("Connection state"));
  std::string value = k.path ("connect/value");
  // The numbers must match what the guard writes to connect_value: drop sets 0, while pass sets 1
  // when both records and data are fresh and 2 when a started sonar's data are older than the
  // timeout.
  k.ok = k.ok && nauvix_data_schema_builder_enum_create (b, "delka4-connect-state") &&
         nauvix_data_schema_builder_enum_value_create (b, "delka4-connect-state", 0, "disconnected", _("Disconncted"), NULL) &&
         nauvix_data_schema_builder_enum_value_create (b, "delka4-connect-state", 1, "connected", _("Connected"), NULL) &&
         nauvix_data_schema_builder_enum_value_create (b, "delka4-connect-state", 2, "stalled", _("Stalled"), NULL) &&
         nauvix_data_schema_builder_key_enum_create (b, value.c_str (), _("Value"), NULL, "delka4-connect-state", 0);
  k.read_only (value);
  nauvix_param_controller_add_enum (self->params, value.c_str (), &self->connect_value);
  k.status ("connect/status", &self->connect_status);

  k.node ("psu", _("Power"), _("Power supply"));
  k.value ("psu/value", "V", 999, &self->psu_value);
  k.status ("psu/status", &self->psu_status);
  k.node ("humidity", _("Humidity"), _("Controller humidity"));
  k.value ("humidity/value", "%", 100, &self->humidity_value);
  k.status ("humidity/status", &self->humidity_status);
  k.node ("temperature", _("Temperature"), _("Controller temperature"));
  k.value ("temperature/value", "C", 100, &self->temperature_value);
  k.status ("temperature/status", &self->temperature_status);
  k.node ("pressure", _("Pressure"), _("Controller pressure"));
  k.value ("pressure/value", "mm", 999, &self->pressure_value);
  k.status ("pressure/status", &self->pressure_status);
  return k.ok;
}

// Joins the connect schema under "/params" and ties its keys to driver fields or to the workers.
// The sources and NMEA sensors must be built first, because they decide which parts of the schema
// are asked for.
gboolean
add_params_keys (NauvixDelka4Driver *self, NauvixDataSchemaBuilder *b, const DelkaPglConst *pgl,
                 const gchar *node_name)
{
  gboolean atvg = FALSE, echo = !self->tables->nmea.empty ();
  // One side-scan source is enough to ask for the automatic-TVG keys; echo above is true when the
  // passport gave at least one NMEA sensor.
  for (const auto &it : self->tables->sources)
    atvg = atvg || it.second->side_scan;
  g_autoptr (NauvixDataSchema) schema = nauvix_delka4_driver_get_connect_schema (self->uri, FALSE, pgl->sync, atvg, echo);
  KeyBuilder k { self, b, "params" };
  g_autofree gchar *number = g_strdup_printf ("%u", self->device_number);
  std::string root = k.path (NULL);
  k.ok = k.ok && schema != NULL && nauvix_data_schema_builder_schema_join (b, root.c_str (), schema, "/");
  k.node (NULL, node_name, number);

  NauvixParamController *c = self->params;
  // These keys are plain fields of the driver. The guard reads reconnect_timeout under the lock on
  // each pass, so a new timeout works from its next tick.
  nauvix_param_controller_add_double (c, k.path ("common/reconnect-timeout").c_str (), &self->reconnect_timeout);
  nauvix_param_controller_add_double (c, k.path ("sync/duration").c_str (), &self->sync_duration);
  nauvix_param_controller_add_double (c, k.path ("sync/post-delay").c_str (), &self->sync_post_delay);
  nauvix_param_controller_add_enum (c, k.path ("sync/type").c_str (), &self->sync_type);
  nauvix_param_controller_add_enum (c, k.path ("sync/polarity").c_str (), &self->sync_polarity);
  for (const gchar *user : { "common/atvg-mode", "common/atvg-max-cpu", "common/atvg-update-period", "echo/period",
                             "echo/blank" })
    nauvix_param_controller_add_user (c, k.path (user).c_str (), worker_set, worker_get, self);

  k.node ("hash", _("Firmware"), NULL);
  // N_ only marks the texts for the translation catalogue; the lookup happens in the loop through
  // _(). The key paths must end like the entries of kHashNames, or hash_get answers with an empty
  // text.
  static const gchar *const hash[4][3] = { { "hash/boot", N_("BOOT hash"), N_("BOOT module hash") },
                                           { "hash/api", N_("API hash"), N_("API module hash") },
                                           { "hash/pgl", N_("PGL hash"), N_("PGL module hash") },
                                           { "hash/ep", N_("EP hash"), N_("EP module hash") } };
  for (const auto &h : hash)
    {
      std::string key = k.path (h[0]);
      k.ok = k.ok && nauvix_data_schema_builder_key_string_create (b, key.c_str (), _(h[1]), _(h[2]), "");
      k.read_only (key);
      // The setter is NULL because a hash can only be read; the getter runs on request, so
      // building the schema reads no firmware.
      nauvix_param_controller_add_user (c, key.c_str (), NULL, hash_get, self);
    }
  return k.ok;
}

// Puts the control's own schema under "/system" for the technological mode. Requests for these
// keys go to the control itself, not to self->params.
gboolean
add_system_keys (NauvixDelka4Driver *self, NauvixDataSchemaBuilder *b, const gchar *node_name)
{
  g_autoptr (NauvixDataSchema) schema = delka_control_get_schema (self->control);
  std::string root = device_key (self, "system", NULL);
  g_autofree gchar *number = g_strdup_printf ("%u", self->device_number);
  if (schema == NULL || !nauvix_data_schema_builder_schema_join (b, root.c_str (), schema, "/") ||
      !nauvix_data_schema_builder_node_set_name (b, root.c_str (), node_name, number))
    return FALSE;
  g_auto (GStrv) keys = nauvix_data_schema_list_keys (schema);
  // Records how a device key maps back to the control's key: with the control key "/a/b" the entry
  // is root + "/a/b" -> "/a/b". split_names and delka4_param_get translate through this map.
  for (gchar **key = keys; key != NULL && *key != NULL; key++)
    self->tables->tech_keys[root + *key] = *key;
  // The "ar" values are answered from memory by the parameter controller. Their copies go into
  // tables->info for the same stable addresses as the other texts.
  for (const auto &ar : self->tables->ar_keys)
    {
      self->tables->info.push_back (g_strdup (ar.second.c_str ()));
      nauvix_param_controller_add_string (self->params, ar.first.c_str (), &self->tables->info.back ());
    }
  return TRUE;
}

} // namespace

// Decodes little-endian units byte by byte, so bytes needs no alignment. It must hold 2 *
// max_units bytes unless a zero unit comes earlier. The result is UTF-8 and the caller frees it.
gchar *
delka4_utf16_text (const guint8 *bytes,
                   guint         max_units)
{
  GString *text = g_string_new (NULL);
  for (guint i = 0; i < max_units; i++)
    {
      gunichar u = bytes[2 * i] | (bytes[2 * i + 1] << 8);
      if (u == 0)
        break;
      // The test of i + 1 keeps the read of the second half inside the buffer. A high surrogate in
      // the last unit therefore falls to the branch below and becomes U+FFFD.
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < max_units)
        {
          gunichar low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
          if (low >= 0xDC00 && low < 0xE000)
            {
              // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra i++
              // skips the low half; when the pair is broken it is not skipped, so the following
              // unit is decoded on its own.
              u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
              i++;
            }
          else
            u = 0xFFFD;
        }
      else if (u >= 0xD800 && u < 0xE000)
        u = 0xFFFD;
      g_string_append_unichar (text, u);
    }
  return g_string_free (text, FALSE);
}

// The order here matters: the passport gives the device number and dev_id, which all key names
// need; then come the sources, which decide the parameter keys; then the key groups; and last the
// finished schema. self->control must be open. The builders and passport copies are released on
// every return.
gboolean
delka4_build_device_schema (NauvixDelka4Driver *self)
{
  g_autoptr (NauvixDataSchemaBuilder) device = nauvix_device_schema_new (NAUVIX_DEVICE_SCHEMA_VERSION);
  g_autoptr (NauvixSensorSchema) sensor = nauvix_sensor_schema_new (device);
  g_autoptr (NauvixSonarSchema) sonar = nauvix_sonar_schema_new (device);

  g_autofree EP *ep = delka_control_get_ep (self->control);
  if (ep == NULL)
    {
      g_warning ("NauvixDelka4Driver: can't get sonar configuration info");
      return FALSE;
    }
  g_autofree DelkaPglConst *pgl = delka_control_get_pgl_const (self->control);
  if (pgl == NULL)
    {
      g_warning ("NauvixDelka4Driver: can't get pgl constants");
      return FALSE;
    }

  self->model_code = pgl->model_code;
  // Kept for the life of the driver: Guard::reconnect compares a new control with it and refuses
  // another sonar.
  self->device_number = ep->device_number;
  // A dev_id given at construction wins; otherwise device 57 becomes "delka.57".
  if (self->dev_id == NULL)
    self->dev_id = g_strdup_printf ("delka.%u", self->device_number);
  // The limits count UTF-16 units, not bytes: 28 units are 56 bytes and 16 units are 32.
  g_autofree gchar *node_name = delka4_utf16_text ((const guint8 *) ep + offsetof (EP, node_name), 28);
  g_autofree gchar *model_name = delka4_utf16_text ((const guint8 *) ep + offsetof (EP, model_name), 16);

  guint16 generation = ep->generation;
  // The range is inclusive and covers every generation whose high byte is 4 (0x400 to 0x4FF).
  self->negate_image = generation >= 1024 && generation <= 1279;
  nauvix_delka4_atvg_set_init (self->atvg, ep->model, pgl->transient);

  // The loop condition on self->ahrs ends the search at the first matching sensor, so one AHRS is
  // made even if the passport lists several. Without a match ahrs stays NULL.
  for (guint i = 0; i < DELKA_EP_SENSORS && self->ahrs == NULL; i++)
    if (ep->sensors[i].kind == 200)
      {
        self->ahrs = nauvix_ahrs_mahony_new (200.0);
        self->ahrs_name = g_strdup_printf ("ahrs-%s-nmea", self->dev_id);
        if (!nauvix_sensor_schema_add_sensor (sensor, self->ahrs_name, self->dev_id, _("Internal AHRS sensor")))
          return FALSE;
      }

  if (!delka4_build_sources (self, ep, pgl, sonar, sensor, device))
    return FALSE;

  self->params = nauvix_param_controller_new ();
  self->scratch = nauvix_param_list_new ();
  if (!add_info_keys (self, device, ep, node_name, model_name) || !add_state_keys (self, device, node_name) ||
      !add_params_keys (self, device, pgl, node_name))
    {
      g_warning ("NauvixDelka4Driver: device schema failed");
      return FALSE;
    }

  // Brings the requested sync type within what the hardware reports. With pgl->sync 0, types above
  // 1 fall back to 0; with 1, type 3 becomes 2. Other values of pgl->sync leave the type as it is.
  // The "sync/type" key is bound to this same field.
  if (pgl->sync == 0 && self->sync_type > 1)
    self->sync_type = 0;
  else if (pgl->sync == 1 && self->sync_type > 2)
    self->sync_type = 2;

  if (self->tech_mode && !add_system_keys (self, device, node_name))
    {
      g_warning ("NauvixDelka4Driver: system keys failed");
      return FALSE;
    }

  // Taken only after the system keys were joined, so the schema given to the controller covers
  // them too.
  self->schema = nauvix_data_schema_builder_get_schema (device);
  nauvix_param_controller_set_schema (self->params, self->schema);
  return TRUE;
}

// Returns a new reference that the caller releases, or NULL before the schema is built.
NauvixDataSchema *
delka4_param_schema (NauvixParam *param)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (param);
  return self->schema != NULL ? NAUVIX_DATA_SCHEMA (g_object_ref (self->schema)) : NULL;
}

/* Splits the names of list into the technological ones (in scratch, under
 * the control's keys) and the others (in rest). */
static void
split_names (NauvixDelka4Driver *self,
             NauvixParamList    *list,
             NauvixParamList    *rest,
             gboolean            with_values)
{
  // scratch is one list shared by all parameter calls, so the driver lock must be held from here
  // until its last use. Clearing it drops the names of the previous call.
  nauvix_param_list_clear (self->scratch);
  const gchar *const *names = nauvix_param_list_params (list);
  for (const gchar *const *name = names; name != NULL && *name != NULL; name++)
    {
      auto it = self->tables->tech_keys.find (*name);
      NauvixParamList *to = it != self->tables->tech_keys.end () ? self->scratch : rest;
      // Technological names are stored under the control's own key, the others under the name they
      // came with.
      const gchar *as = it != self->tables->tech_keys.end () ? it->second.c_str () : *name;
      if (with_values)
        {
          g_autoptr (GVariant) value = nauvix_param_list_get (list, *name);
          nauvix_param_list_set (to, as, value);
        }
      else
        nauvix_param_list_add (to, as);
    }
}

static gboolean
has_names (NauvixParamList *list)
{
  const gchar *const *names = nauvix_param_list_params (list);
  return names != NULL && names[0] != NULL;
}

// Any write needs an open control, even when no technological name is in the list, so writes are
// refused while the link is down.
gboolean
delka4_param_set (NauvixParam     *param,
                  NauvixParamList *list)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (param);
  g_autoptr (NauvixParamList) rest = nauvix_param_list_new ();

  g_mutex_lock (&self->lock);
  gboolean ok = self->control != NULL && self->params != NULL;
  if (ok)
    {
      split_names (self, list, rest, TRUE);
      // The control's part goes first, and the driver's own part is skipped if it fails. An empty
      // part is not sent at all.
      if (has_names (self->scratch))
        ok = nauvix_param_set (NAUVIX_PARAM (self->control), self->scratch);
      if (ok && has_names (rest))
        ok = nauvix_param_set (NAUVIX_PARAM (self->params), rest);
    }
  g_mutex_unlock (&self->lock);
  return ok;
}

// Unlike a write, a read needs the control only for technological names; the driver's own keys,
// link state included, can still be read after the connection is lost.
gboolean
delka4_param_get (NauvixParam     *param,
                  NauvixParamList *list)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (param);
  g_autoptr (NauvixParamList) rest = nauvix_param_list_new ();

  g_mutex_lock (&self->lock);
  gboolean ok = self->params != NULL;
  if (ok)
    {
      split_names (self, list, rest, FALSE);
      if (has_names (self->scratch))
        ok = self->control != NULL && nauvix_param_get (NAUVIX_PARAM (self->control), self->scratch);
      // Runs even when the control's part failed. The result is then FALSE, but the values that
      // were read still reach the caller's list.
      if (has_names (rest) && !nauvix_param_get (NAUVIX_PARAM (self->params), rest))
        ok = FALSE;
      const gchar *const *names = nauvix_param_list_params (list);
      for (const gchar *const *name = names; name != NULL && *name != NULL; name++)
        {
          // Repeats the choice split_names made, to find each value in the list and under the name
          // where it was put, and stores it back under the caller's name. Names without a value
          // are left as they were.
          auto it = self->tables->tech_keys.find (*name);
          NauvixParamList *from = it != self->tables->tech_keys.end () ? self->scratch : rest;
          const gchar *as = it != self->tables->tech_keys.end () ? it->second.c_str () : *name;
          g_autoptr (GVariant) value = nauvix_param_list_get (from, as);
          if (value != NULL)
            nauvix_param_list_set (list, *name, value);
        }
    }
  g_mutex_unlock (&self->lock);
  return ok;
}
