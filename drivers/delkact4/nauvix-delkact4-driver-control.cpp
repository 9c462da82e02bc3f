/* Thread delkact4-ctl of the rotator driver: the only user of the serial
 * port.  It finds the controller, carries out the requests that sync hands
 * over through the request flag, polls the controller's state and sends the
 * angle sentence. */
#include "nauvix-delkact4-driver-private.h"
#include "nauvix-delkact4-port.h"

#include <nauvix-device-driver.h>
#include <nauvix-sensor-driver.h>

#include <glib/gi18n-lib.h>

#include <string.h>

namespace {

/* Local state of the controller as the thread sees it. */
enum
{
  // ADL_READY, ADL_SCANNING and ADL_MANUAL must keep the values 1, 2 and 3 of DELKACT4_MODE_PARK,
  // DELKACT4_MODE_SCAN and DELKACT4_MODE_MANUAL: request compares d with the requested mode, and
  // mode_step stores that mode straight into d.
  ADL_NOT_CALIBRATED = 0,
  ADL_READY = 1,
  ADL_SCANNING = 2,
  ADL_MANUAL = 3,
  ADL_COMMAND_FAILED = 4,
  ADL_PARK_RETRY = 5,
  ADL_LOST = 6,
};

/* Longest wait of one sleep, so that a request or shutdown is seen soon. */
const gint64 SLEEP_STEP = 10000;

// Lives on the control thread's stack, so its own fields need no lock; only what is reached
// through self is shared. self, device and dev are borrowed, while port, frame and sentence are
// released when the thread function ends.
struct Control
{
  NauvixDelkact4Driver *self;
  NauvixDevice         *device;
  const gchar          *dev;
  NauvixUart           *port = NULL;
  NauvixBuffer         *frame = NULL;
  NauvixBuffer         *sentence = NULL;
  NauvixDelkact4Status  status;

  gint    d = ADL_NOT_CALIBRATED;
  gdouble e = -1.0;           /* angle last parked at */
  gint64  c = 0;              /* next poll delay, us */
  gint64  P = 0;              /* sentence period, us */
  gint64  B = 0;              /* host time of controller timer 0, us */
  gint64  last_poll = 0;
  gint64  last_state;

  // A port object without a path counts as closed, which makes run release it and search again.
  bool open () const { return port != NULL && nauvix_uart_get_path (port) != NULL; }

  void
  log (guint level, const gchar *text)
  {
    nauvix_device_driver_send_log (device, dev, g_get_monotonic_time (), level, text);
  }

  void
  send_state ()
  {
    nauvix_device_driver_send_state (device, dev);
  }

  // Copies the wanted settings under one hold of param_lock, so they belong together and no serial
  // transfer runs with the lock held. A NULL pointer skips that value.
  void
  settings (gboolean *auto_parking, gdouble *parking, gint64 *rate)
  {
    g_mutex_lock (&self->param_lock);
    if (auto_parking != NULL)
      *auto_parking = self->auto_parking;
    if (parking != NULL)
      *parking = self->parking_angle;
    if (rate != NULL)
      *rate = self->sensor_rate;
    g_mutex_unlock (&self->param_lock);
  }

  bool reset () { return nauvix_delkact4_port_reset (port, frame); }

  /* Sleeps up to `us`, ending early on a request or shutdown. */
  void
  nap (gint64 us)
  {
    // The deadline is fixed once, so late wake-ups of the single sleeps do not add up.
    gint64 end = g_get_monotonic_time () + us;
    for (;;)
      {
        if (g_atomic_int_get (&self->shutdown) || g_atomic_int_get (&self->request))
          return;
        gint64 left = end - g_get_monotonic_time ();
        if (left <= 0)
          return;
        g_usleep (MIN (left, SLEEP_STEP));
      }
  }

  // Publishes state 1, "calibration" in the schema's enumeration, before the long call so that
  // clients can see it. On failure d becomes ADL_LOST, and poll then reports the I/O state without
  // asking the controller until a request changes d.
  bool
  calibrate ()
  {
    self->status.store (DELKACT4_STATUS_WARN);
    self->state.store (1);
    send_state ();
    log (2, _("Calibration in progress"));
    if (nauvix_delkact4_port_calibrate (port, frame, &self->shutdown))
      {
        self->state.store (0);
        self->status.store (DELKACT4_STATUS_OK);
        send_state ();
        log (2, _("Calibration done"));
        d = ADL_READY;
        return true;
      }
    d = ADL_LOST;
    self->state.store (DELKACT4_STATE_IO);
    self->status.store (DELKACT4_STATUS_FAILED);
    send_state ();
    log (32, _("Calibration error"));
    g_warning ("NauvixDelkact4Driver: can't calibrate adl");
    return false;
  }

  /* Reset, then with auto-parking the move to the parking angle. */
  bool
  park ()
  {
    gboolean auto_parking;
    gdouble parking;
    settings (&auto_parking, &parking, NULL);
    if (!reset ())
      {
        g_warning ("NauvixDelkact4Driver: can't reset adl");
        return false;
      }
    if (auto_parking && !nauvix_delkact4_port_go_to (port, frame, parking))
      {
        g_warning ("NauvixDelkact4Driver: can't set parking mode");
        return false;
      }
    // Lets poll start another move only once the parking setting differs from this angle.
    e = parking;
    return true;
  }

  /* The requested mode m, once the controller is ready for it. */
  bool
  mode_step (gint m)
  {
    bool ok = false;
    if (m == DELKACT4_MODE_PARK)
      {
        // The failure state is set first and overwritten on success. ADL_PARK_RETRY makes wait try
        // the parking again, whereas ADL_COMMAND_FAILED stays until the next request.
        d = ADL_PARK_RETRY;
        ok = park ();
      }
    else if (m == DELKACT4_MODE_SCAN)
      {
        d = ADL_COMMAND_FAILED;
        NauvixDelkact4Command command;
        nauvix_delkact4_command_scan (&command, self->scan_from, self->scan_to, self->scan_speed);
        ok = nauvix_delkact4_port_command (port, frame, &command);
        if (!ok)
          g_warning ("NauvixDelkact4Driver: can't start scannig");
      }
    else if (m == DELKACT4_MODE_MANUAL)
      {
        d = ADL_COMMAND_FAILED;
        ok = nauvix_delkact4_port_go_to (port, frame, self->manual_angle);
        if (!ok)
          g_warning ("NauvixDelkact4Driver: can't set angle");
      }
    else
      g_warning ("NauvixDelkact4Driver: unsupported mode");

    if (ok)
      {
        gint64 rate;
        settings (NULL, NULL, &rate);
        // From here d equals the mode just entered. The rate is read only at this point, so a
        // changed sensor-rate counts from the next mode request; rate 10 gives P = 100000 us.
        d = m;
        /* The rate keys refuse values outside 1 to 20; never divide by one. */
        P = G_USEC_PER_SEC / CLAMP (rate, 1, 20);
      }
    return ok;
  }

  /* One request: its result, 1 or 0. */
  gint
  request ()
  {
    if (!open ())
      return 0;
    // A sync without a new mode since the last one succeeds without touching the controller.
    if (!self->new_mode)
      return 1;

    gint m = self->mode;
    // A repeated mode, such as a scan with new limits while scanning, skips the reset and goes
    // straight to mode_step.
    if (d != m)
      {
        if (!reset ())
          {
            g_warning ("NauvixDelkact4Driver: can't reset adl");
            return 0;
          }
        // An uncalibrated controller is not moved for parking. Leaving ADL_LOST also lets poll
        // read the status again.
        if (m == DELKACT4_MODE_PARK && (d == ADL_NOT_CALIBRATED || d == ADL_LOST))
          {
            d = ADL_NOT_CALIBRATED;
            return 1;
          }
        if ((m == DELKACT4_MODE_SCAN || m == DELKACT4_MODE_MANUAL)
            && (d == ADL_NOT_CALIBRATED || d == ADL_LOST) && !calibrate ())
          return 0;
        // Only the step out of ADL_READY restarts the controller timer; a change between scanning
        // and manual keeps B.
        if (d == ADL_READY)
          {
            gint64 before = g_get_monotonic_time ();
            NauvixDelkact4Command command;
            nauvix_delkact4_command_timer_reset (&command);
            if (!nauvix_delkact4_port_command (port, frame, &command)
                || !nauvix_delkact4_port_status (port, frame, &status))
              {
                g_warning ("NauvixDelkact4Driver: can't set adl timer");
                return 0;
              }
            B = before + (gint64) nauvix_delkact4_status_timer (&status) * 1000;
          }
      }
    return mode_step (m) ? 1 : 0;
  }

  /* Sends the angle sentence of the status just read, at sentence time t. */
  void
  sentence_send (gint64 t)
  {
    gchar number[G_ASCII_DTOSTR_BUF_SIZE];
    // g_ascii_formatd writes a decimal point in every locale, which g_snprintf would not.
    g_ascii_formatd (number, sizeof number, "%.3f",
                     nauvix_delkact4_angle_wrapped (nauvix_delkact4_status_angle_code (&status)));
    gchar text[64];
    gint n = g_snprintf (text, sizeof text, "$QZRA,%s", number);
    guint8 sum = 0;
    // The checksum is the XOR of the characters between "$" and "*", hence the start at 1. Angle
    // text 0.000 gives "$QZRA,0.000*1A".
    for (gint i = 1; i < n; i++)
      sum ^= (guint8) text[i];
    n += g_snprintf (text + n, sizeof text - n, "*%02X\r\n", sum);
    nauvix_buffer_set (sentence, NAUVIX_DATA_TYPE_STRING, text, (guint32) n + 1);
    // The length includes the closing NUL. The time is rounded to whole milliseconds: 1234567 us
    // becomes 1235000.
    nauvix_sensor_driver_send_data (device, dev, NAUVIX_SOURCE_NMEA, ((t + 500) / 1000) * 1000, sentence);
  }

  void
  poll ()
  {
    gboolean auto_parking;
    gdouble parking;
    settings (&auto_parking, &parking, NULL);
    // Picks up a parking angle or auto-parking switch changed while the actuator is idle.
    if (d == ADL_READY && auto_parking && e != parking && open ())
      park ();

    last_poll = g_get_monotonic_time ();
    gint64 g;
    if (d == ADL_COMMAND_FAILED || d == ADL_PARK_RETRY || d == ADL_LOST || !open ()
        || !nauvix_delkact4_port_status (port, frame, &status))
      g = DELKACT4_STATE_IO;
    else
      {
        g = nauvix_delkact4_status_state (&status);
        // The reset word is expected before calibration, so it means an unexpected reset only
        // afterwards. State 8 is then reported by this poll, and the next ones report 7 because d
        // is ADL_LOST.
        if (nauvix_delkact4_status_reset_word (&status) == NAUVIX_DELKACT4_RESET_WORD
            && d != ADL_NOT_CALIBRATED)
          {
            g = DELKACT4_STATE_RESET;
            d = ADL_LOST;
          }
      }

    self->state.store (g);
    self->status.store (g == 0 ? DELKACT4_STATUS_OK : DELKACT4_STATUS_FAILED);
    // Clients are told of changes only, not of every poll.
    if (g != last_state)
      {
        last_state = g;
        send_state ();
        log (32, g == 0 ? _("The actuator is fully operational.")
               : g == DELKACT4_STATE_IO ? _("Unexpected io error has occurred.")
               : g == DELKACT4_STATE_RESET ? _("Unexpected controller reset has occurred.")
               : _("ADL controller error."));
      }

    if (g == 0 && (d == ADL_SCANNING || d == ADL_MANUAL) && P > 0)
      {
        if (g_atomic_int_get (&self->sentence_enable))
          {
            gint64 t = B + (gint64) nauvix_delkact4_status_timer (&status) * 1000;
            sentence_send (t);
            // Aims the next poll at a multiple of P in sentence time. With P = 100000, t = 1230000
            // gives 70000; t = 1280000 gives 20000, under half a period, so it becomes 120000.
            c = P - (t % P);
            if (c < P / 2)
              c += P;
          }
        else
          c = G_USEC_PER_SEC;
      }
    else
      c = 0;
  }

  /* Waits for the next poll; false when the pass is to start over. */
  bool
  wait ()
  {
    // Runs on each pass, so a failed parking is repeated until it succeeds or a request changes d.
    if (d == ADL_PARK_RETRY && open () && park ())
      d = ADL_READY;

    if ((d == ADL_SCANNING || d == ADL_MANUAL) && c != 0 && P != 0)
      {
        gint64 due = last_poll + c;
        for (;;)
          {
            // Only shutdown ends this wait early; a request is taken up on the next pass.
            if (g_atomic_int_get (&self->shutdown))
              return false;
            gint64 left = due - g_get_monotonic_time ();
            // The last 20 ms are slept in one call, to hit the due time more closely than
            // SLEEP_STEP would.
            if (left <= 20000)
              {
                if (left > 0)
                  g_usleep (left);
                return true;
              }
            g_usleep (SLEEP_STEP);
          }
      }
    // Outside scanning and manual mode the status is polled once a second, while run looks for
    // requests every 100 ms.
    if (g_get_monotonic_time () - last_poll < G_USEC_PER_SEC)
      {
        g_usleep (100000);
        return false;
      }
    return true;
  }

  void
  run ()
  {
    while (!g_atomic_int_get (&self->shutdown))
      {
        bool searched_in_vain = false;
        if (!open ())
          {
            g_clear_object (&port);
            port = nauvix_delkact4_port_search (self->port, frame);
            searched_in_vain = port == NULL;
          }

        if (g_atomic_int_get (&self->request))
          {
            /* With no port the request ends at once with FALSE. */
            g_atomic_int_set (&self->result, request ());
            // new_mode and result must be written before the request flag is cleared: that
            // releases sync, which reads result and lets the actuator slots write the mode fields
            // again.
            self->new_mode = 0;
            g_atomic_int_set (&self->request, 0);
          }

        if (!searched_in_vain && !wait ())
          continue;
        // Also runs after a vain search, so that the missing port is reported as an I/O error.
        poll ();
        if (searched_in_vain)
          nap (5 * G_USEC_PER_SEC);
      }
  }
};

} // namespace

gpointer
nauvix_delkact4_driver_control (gpointer data)
{
  Control control;
  control.self = NAUVIX_DELKACT4_DRIVER (data);
  control.device = NAUVIX_DEVICE (data);
  control.dev = control.self->dev_id;
  control.frame = nauvix_buffer_new ();
  control.sentence = nauvix_buffer_new ();
  // Starts from the value set at construction, so the first poll that finds another state
  // announces it.
  control.last_state = control.self->state.load ();
  control.run ();
  if (control.port != NULL)
    nauvix_uart_close (control.port);
  g_clear_object (&control.port);
  g_object_unref (control.frame);
  g_object_unref (control.sentence);
  return NULL;
}
