/* The data path of NauvixDelka4Driver: the handlers of the control's
 * "gli-ready", "prm-ready" and "state-ready" (on the collector's threads),
 * of the echo worker's "data" (on "delka4-echo") and the NauvixSensor
 * slots. */
#include "nauvix-delka4-decode.h"
#include "nauvix-delka4-driver-private.h"
#include "nauvix-delka4-sentence.h"

#include <nauvix-device-driver.h>
#include <nauvix-sensor-driver.h>
#include <nauvix-sonar-driver.h>

#include <cmath>
#include <cstring>

/* ---------------------------------------------------------------------------
 * Acoustic strings
 * ------------------------------------------------------------------------- */

/* The gain curve of a string from the gain codes of its samples; TRUE when
 * it differs from the last one sent (the channel then sends it ten more
 * times at most while it stays the same). */
static gboolean
decode_tvg (Delka4Channel      *ch,
            const Delka4Source *s,
            const guint8       *samples,
            guint32             n,
            guint32             data_type)
{
  // Caps the entries used at the table size, so a larger n_gains cannot make the decoder read past
  // ch->gain. With no gain entries or no samples there is no curve, and the counter stays as it
  // is.
  guint32 m = MIN (ch->n_gains, (guint32) DELKA4_GAIN_ENTRIES);
  if (m == 0 || n == 0)
    return FALSE;
  // The storage only grows. After a longer string it keeps old points at its end, which is why the
  // buffer below is given n points and not the vector's size.
  if (ch->tvg_points.size () < n)
    ch->tvg_points.resize (n);
  gfloat *curve = ch->tvg_points.data ();
  guint32 hash = delka4_tvg_decode (ch->gain, m, s->held_samples, samples, n, data_type, curve);
  nauvix_buffer_wrap (ch->tvg_buffer, NAUVIX_DATA_TYPE_FLOAT, curve, n * sizeof (gfloat));
  if (hash == ch->tvg_hash)
    {
      // An equal curve is not sent; it uses up one of the ten checks granted at the last change.
      // After ten equal strings in a row the counter is 0, and the caller's "> 0" test skips the
      // decoding altogether until the counter is raised again.
      ch->tvg_counter.fetch_sub (1);
      return FALSE;
    }
  ch->tvg_hash = hash;
  ch->tvg_counter.store (10);
  return TRUE;
}

static void
send_source_info (NauvixDelka4Driver *self,
                  Delka4Source       *s,
                  Delka4Channel      *ch,
                  const Delka4Signal *sig,
                  guint32             data_type)
{
  NauvixAcousticDataInfo info;
  // Fields not assigned below reach the framework as zero.
  memset (&info, 0, sizeof info);
  info.data_type = (NauvixDataType) data_type;
  info.data_rate = s->sampling_rate;
  info.signal.frequency = sig->centre;
  // Only the width is reported here; the echo worker gets the same bandwidth with its sign.
  info.signal.bandwidth = std::fabs (sig->bandwidth);
  info.signal.heterodyne = sig->heterodyne;
  info.antenna.value_b = ch->antenna_b;
  info.antenna.value_a = ch->antenna_a;
  info.antenna.group = ch->antenna_group;
  info.adc.voltage_scale = s->voltage_scale;
  /* No actuator is NULL to the framework, not an empty name. */
  nauvix_sonar_driver_send_source_info (NAUVIX_DEVICE (self), (NauvixSourceType) s->type, ch->number,
                                        s->frequency_label.c_str (),
                                        s->actuator.empty () ? NULL : s->actuator.c_str (), &info);
}

// Handles one acoustic string in a fixed order: checks and table look-ups, then whatever has
// changed about the channel (source info, gain curve, signal), then the samples, and last the two
// consumers atvg and echo. A string that fails a check is dropped before anything is sent for it.
void
delka4_on_gli_ready (NauvixDelka4Driver *self,
                     DelkaGliString     *string,
                     DelkaControl       *control)
{
  (void) control;
  if (!self->started.load () || string == NULL || string->data == NULL)
    return;

  guint32 type = string->data_type;
  if (type != NAUVIX_DATA_TYPE_ADC_24BIT && type != NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT &&
      type != NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT)
    {
      g_warning ("NauvixDelka4Driver: unsupported data type 0x%x from channel %d", type, (gint) string->channel);
      return;
    }
  // string->size is in bytes and n in points. The division comes after the type check, so the
  // point size is asked for the three accepted types only.
  guint32 n = string->size / nauvix_data_get_point_size ((NauvixDataType) type);

  auto ch_it = self->tables->channels.find (string->channel);
  if (ch_it == self->tables->channels.end ())
    {
      g_warning ("NauvixDelka4Driver: unknown channel id %d", (gint) string->channel);
      return;
    }
  Delka4Channel *ch = ch_it->second.get ();
  auto s_it = self->tables->sources.find (ch->source);
  if (s_it == self->tables->sources.end ())
    {
      g_warning ("NauvixDelka4Driver: unknown source for channel %d", (gint) string->channel);
      return;
    }
  Delka4Source *s = s_it->second.get ();
  /* Signal records are made at construction only: a look-up here never
   * changes the table. */
  auto sig_it = self->tables->signals.find (string->signal_code);
  // A string with an unknown code is dropped even while the generator is off, because the source
  // info and the echo calls below read sig in either case.
  if (sig_it == self->tables->signals.end ())
    {
      g_warning ("NauvixDelka4Driver: unknown signal id for %s", delka4_source_id (s->type));
      return;
    }
  const Delka4Signal *sig = sig_it->second.get ();

  // For source types 2 to 7, channels from 2 up pass only with a linked receiver: type 3 channel 2
  // is dropped without one, while type 3 channel 1 and type 8 channel 2 go on. Returning here
  // leaves send_info and the gain counter pending for a later string.
  if (s->type >= 2 && s->type <= 7 && ch->number >= 2 && !s->linked_receiver.load ())
    return;

  // Read once, so that the signal and noise decisions for this string agree even if the flag
  // changes meanwhile.
  gboolean generator = s->generator_on.load () != 0;
  NauvixDevice *device = NAUVIX_DEVICE (self);
  NauvixSourceType source = (NauvixSourceType) s->type;

  if (ch->send_info)
    {
      send_source_info (self, s, ch, sig, type);
      ch->send_info = 0;
    }

  // The counter is tested first to avoid decoding for nothing. This step must stay ahead of the
  // inversion below, so that the gain codes are read from the samples as they arrived.
  if (ch->tvg_counter.load () > 0 && decode_tvg (ch, s, (const guint8 *) string->data, n, type))
    nauvix_sonar_driver_send_tvg (device, source, ch->number, string->time, ch->tvg_buffer);

  // Signals are sent on change only, with 0 in last_signal meaning none. From 0, the codes 5, 5, 7
  // give two sends, for the first 5 and for the 7.
  if (generator && string->signal_code != ch->last_signal)
    {
      nauvix_sonar_driver_send_signal (device, source, ch->number, string->time, sig->image);
      nauvix_delka4_nmea_echo_set_signal (self->echo, source, string->time, sig->image, sig->bandwidth);
      ch->last_signal = string->signal_code;
    }
  else if (!generator && ch->last_signal != 0)
    {
      // A NULL image ends the signal, once. Clearing last_signal makes the same code count as new
      // when the generator comes back on.
      nauvix_sonar_driver_send_signal (device, source, ch->number, string->time, NULL);
      nauvix_delka4_nmea_echo_set_signal (self->echo, source, string->time, NULL, sig->bandwidth);
      ch->last_signal = 0;
    }

  // Rewrites the string's own memory, so it has to precede the wrap: the sonar driver, atvg and
  // echo all get the corrected samples through data_buffer.
  if (ch->negative && type == NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT)
    delka4_invert_14bit ((guint8 *) string->data, string->size);

  // With the generator off a string is never passed on as noise. The echo test further down uses
  // the raw string->noise, so a string so marked is still kept from the echo worker.
  gboolean noise = string->noise && generator;
  nauvix_buffer_wrap (self->data_buffer, (NauvixDataType) type, string->data, string->size);
  nauvix_sonar_driver_send_acoustic_data (device, source, ch->number, noise, string->time, self->data_buffer);

  gint64 now = g_get_monotonic_time ();
  gint64 last = self->last_data_time.load ();
  // A failed exchange reloads last with the current value, and the later time is worked out again
  // from it. A time stored by another thread is thus taken into account, not overwritten.
  while (!self->last_data_time.compare_exchange_weak (last, delka4_later_time (last, string->time, now)))
    ;

  if (type == NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT && string->complete)
    {
      if (ch->number == 1)
        nauvix_delka4_atvg_add_data (self->atvg, source, string->time, noise, string->signal_code,
                                     self->data_buffer);
      if (!string->noise)
        nauvix_delka4_nmea_echo_add_data (self->echo, source, string->time, self->data_buffer, sig->rate);
    }
}

/* ---------------------------------------------------------------------------
 * Attitude frames
 * ------------------------------------------------------------------------- */

#define DELKA4_GYRO_SCALE  0.00026632423657862016 /* rad/s per count */
// A raw 16384 becomes 1024 after the shift by 4, and 1024 * 0.0009765625 is 1 g.
#define DELKA4_ACCEL_SCALE 0.0009765625           /* g per count after the shift */
// Three gyro samples start at bytes 16, 18 and 20 and three accelerometer samples at 22, 24 and
// 26, so the last byte read is 27.
#define DELKA4_IMU_BYTES   28                     /* the six samples end here */

// Builds the value byte by byte, low byte first, so neither host byte order nor alignment matters:
// FF FF gives -1.
static gint16
le_s16 (const guint8 *p)
{
  return (gint16) (guint16) (p[0] | p[1] << 8);
}

void
delka4_on_prm_ready (NauvixDelka4Driver *self,
                     DelkaPrmFrame      *frame,
                     DelkaControl       *control)
{
  (void) control;
  if (self->ahrs == NULL || frame == NULL || frame->data == NULL || frame->length < DELKA4_IMU_BYTES)
    return;

  const guint8 *d = (const guint8 *) frame->data;
  gfloat g[3], a[3];
  for (guint i = 0; i < 3; i++)
    {
      g[i] = (gfloat) (le_s16 (d + 16 + 2 * i) * DELKA4_GYRO_SCALE);
      a[i] = (gfloat) ((le_s16 (d + 22 + 2 * i) >> 4) * DELKA4_ACCEL_SCALE);
    }
  // This model needs its axes permuted and negated, alike for both sensors: (1, 0, 0) becomes (0,
  // 0, -1). The temporaries are needed because each result reads an element that another one
  // replaces.
  if (self->model_code == 1350)
    {
      gfloat t[3] = { -g[1], -g[2], -g[0] };
      gfloat u[3] = { -a[1], -a[2], -a[0] };
      memcpy (g, t, sizeof g);
      memcpy (a, u, sizeof a);
    }
  // The filter takes in every valid frame, including those that produce no sentence and those that
  // arrive while output is disabled.
  nauvix_ahrs_update_imu (self->ahrs, g[0], g[1], g[2], a[0], a[1], a[2]);

  // Lets one frame in twenty through: frame 1 finds 0 and goes on, frames 2 to 20 return, and the
  // twentieth resets the count so that frame 21 goes on.
  if (self->ahrs_frames++ != 0)
    {
      if (self->ahrs_frames >= 20)
        self->ahrs_frames = 0;
      return;
    }
  // The exchange consumes a restart request exactly once. It is noticed only on a frame that
  // passes the divider above.
  guint32 restart = 1;
  if (self->ahrs_restart.compare_exchange_strong (restart, 0))
    g_timer_start (self->ahrs_timer);
  // Holds sentences back until more than three seconds after the restart, while the filter keeps
  // updating.
  if (g_timer_elapsed (self->ahrs_timer, NULL) <= 3.0 || !self->ahrs_enable.load ())
    return;

  gdouble yaw = 0.0, roll = 0.0, pitch = 0.0;
  nauvix_ahrs_get_angles (self->ahrs, &yaw, &roll, &pitch);
  // The sentence carries pitch first, then roll, both converted from radians to degrees; yaw is
  // not used.
  const gdouble degrees[2] = { pitch * 57.29577951308232, roll * 57.29577951308232 };
  gchar text[DELKA4_SENTENCE_SIZE];
  gsize length = delka4_sentence_build (text, "$QZHPR,", 2, degrees);
  if (length == 0)
    return;
  nauvix_buffer_set (self->ahrs_sentence, NAUVIX_DATA_TYPE_STRING, text, (guint32) length);
  nauvix_sensor_driver_send_data (NAUVIX_DEVICE (self), self->ahrs_name, NAUVIX_SOURCE_NMEA, frame->time,
                                  self->ahrs_sentence);
}

/* ---------------------------------------------------------------------------
 * State frames
 * ------------------------------------------------------------------------- */

void
delka4_on_state_ready (NauvixDelka4Driver *self,
                       DelkaStateFrame    *frame,
                       DelkaControl       *control)
{
  (void) control;
  if (frame == NULL)
    return;

  gint64 supply = frame->power_state == 1 ? 3 : frame->power_state == 2 ? 2 : frame->power_state == 3 ? 1 : 0;
  // Humidity 40 gives 3, 43 gives 2 and 46 gives 1.
  gint64 humidity = frame->humidity > 40 ? (frame->humidity <= 45 ? 2 : 1) : 3;
  gboolean changed;
  gdouble voltage;

  g_mutex_lock (&self->lock);
  self->last_state_time = delka4_later_time (self->last_state_time, frame->time, g_get_monotonic_time ());
  self->psu_value = voltage = frame->voltage;
  // Must be worked out before the two statuses are overwritten, and under the same lock.
  changed = self->psu_status != supply || self->humidity_status != humidity;
  self->psu_status = supply;
  self->humidity_status = humidity;
  self->humidity_value = frame->humidity > 0 ? frame->humidity : 0;
  self->temperature_value = frame->temperature > 0 ? frame->temperature : 0;
  self->pressure_value = frame->pressure > 0 ? frame->pressure : 0;
  self->temperature_status = 3;
  self->pressure_status = 3;
  g_mutex_unlock (&self->lock);

  // Values are stored for every frame, but a log line is sent only when the supply or humidity
  // status differs from the previous frame's. It goes out after the unlock, using the local copy
  // of the voltage.
  if (!changed)
    return;
  guint level;
  // The returned text is used as a printf format with a single double argument, so each supply
  // text has to match that.
  const gchar *format = delka4_supply_text (supply, &level);
  g_autofree gchar *text = g_strdup_printf (format, voltage);
  nauvix_device_driver_send_log (NAUVIX_DEVICE (self), self->dev_id, frame->time, level, text);
}

void
delka4_connect_handlers (NauvixDelka4Driver *self,
                         DelkaControl       *control)
{
  // The swapped form passes self first and the control last, as the handlers declare them. It
  // takes no reference to self, so the connections must not outlive it.
  g_signal_connect_swapped (control, "gli-ready", G_CALLBACK (delka4_on_gli_ready), self);
  g_signal_connect_swapped (control, "prm-ready", G_CALLBACK (delka4_on_prm_ready), self);
  g_signal_connect_swapped (control, "state-ready", G_CALLBACK (delka4_on_state_ready), self);
}

/* ---------------------------------------------------------------------------
 * Depth sentences of the echo worker, on "delka4-echo"
 * ------------------------------------------------------------------------- */

void
delka4_on_echo_data (NauvixDelka4Driver   *self,
                     gint                  source,
                     gint64                time,
                     gdouble               distance,
                     NauvixBuffer         *sentence,
                     NauvixDelka4NmeaEcho *echo)
{
  (void) echo;
  // Closes a loop: strings fed to the echo worker come back as a distance, which atvg receives for
  // the depth source only. This happens even if that source has no sensor name below.
  if (source == delka4_depth_source ())
    nauvix_delka4_atvg_set_depth (self->atvg, distance);
  auto it = self->tables->nmea.find ((guint) source);
  if (it != self->tables->nmea.end ())
    nauvix_sensor_driver_send_data (NAUVIX_DEVICE (self), it->second.c_str (), NAUVIX_SOURCE_NMEA, time, sentence);
}

/* ---------------------------------------------------------------------------
 * NauvixSensor
 * ------------------------------------------------------------------------- */

/* The echo source of an NMEA sensor name (the last one met), or 0. */
static guint
nmea_source (NauvixDelka4Driver *self,
             const gchar        *name)
{
  guint found = 0;
  if (name == NULL)
    return 0;
  // The table is keyed by source, so finding a name means a scan. As 0 means not found, callers
  // treat it as no NMEA sensor.
  for (const auto &it : self->tables->nmea)
    if (it.second == name)
      found = it.first;
  return found;
}

static gboolean
sensor_antenna_set_offset (NauvixSensor              *sensor,
                           const gchar               *name,
                           const NauvixAntennaOffset *offset)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (sensor);
  guint source = nmea_source (self, name);
  if (source == 0 || offset == NULL)
    return FALSE;
  // Only the vertical part of the offset is used.
  return nauvix_delka4_nmea_echo_set_voffset (self->echo, (NauvixSourceType) source, offset->z);
}

static gboolean
sensor_set_enable (NauvixSensor *sensor,
                   const gchar  *name,
                   gboolean      enable)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (sensor);
  guint source = nmea_source (self, name);
  if (source != 0)
    return nauvix_delka4_nmea_echo_set_enable (self->echo, (NauvixSourceType) source, enable);
  if (name != NULL && self->ahrs_name != NULL && g_str_equal (name, self->ahrs_name))
    {
      // Affects only the sending of attitude sentences; delka4_on_prm_ready reads the flag after
      // it has updated the filter, so enabling again needs no new settling time.
      self->ahrs_enable.store (enable ? 1 : 0);
      return TRUE;
    }
  return FALSE;
}

void
delka4_sensor_iface_init (NauvixSensorInterface *iface)
{
  iface->antenna_set_offset = sensor_antenna_set_offset;
  iface->set_enable = sensor_set_enable;
}
