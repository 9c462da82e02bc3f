/* The connection guard of NauvixDelka4Driver, thread "delka4-guard": the
 * connection state from the ages of the last state record and the last
 * acoustic string, the drop of a sonar that stopped answering, the restart
 * of a started sonar whose data stopped, and the reconnect to the same
 * sonar. */
#include "nauvix-delka4-driver-private.h"

#include <nauvix-device-driver.h>
#include <nauvix-log-level.h>

#define DELKA4_GUARD_TICK_US      (100 * G_TIME_SPAN_MILLISECOND)
#define DELKA4_RECONNECT_PERIOD_S 5.0

namespace {

struct Guard
{
  NauvixDelka4Driver *self;
  GTimer             *reconnect_timer;
  gint64              last_restart = 0; /* monotonic us of the last stall restart; 0: none */

  void
  log (guint level, const gchar *text)
  {
    nauvix_device_driver_send_log (NAUVIX_DEVICE (self), self->dev_id, g_get_monotonic_time (), level, text);
  }

  void send_state () { nauvix_device_driver_send_state (NAUVIX_DEVICE (self), self->dev_id); }

  /* The link is down: statuses zeroed and the control taken out.  Lock
   * held. */
  DelkaControl *
  drop ()
  {
    self->connect_value = 0;
    self->connect_status = 0;
    self->psu_value = 0.0;
    self->psu_status = 0;
    self->status = 0;
    return g_steal_pointer (&self->control);
  }

  void reconnect ();
  void restart ();
  void pass ();
};

/* A new control at the same URI, accepted only with the device number of
 * the first connection; at most one attempt every 5 s. */
void
Guard::reconnect ()
{
  if (g_timer_elapsed (reconnect_timer, NULL) < DELKA4_RECONNECT_PERIOD_S || self->shutdown.load ())
    return;

  g_warning ("NauvixDelka4Driver: trying to reconnect...");
  log (NAUVIX_LOG_LEVEL_ERROR, "Trying to reconnect...");
  g_timer_start (reconnect_timer);

  DelkaControl *control = delka4_open_control (self->uri, (guint) CLAMP (self->n_buffers, 1, G_MAXUINT));
  if (control == NULL)
    return;
  g_autofree EP *ep = delka_control_get_ep (control);
  if (ep == NULL || ep->device_number != self->device_number)
    {
      g_warning ("NauvixDelka4Driver: can't get sonar configuration info or wrong device");
      log (NAUVIX_LOG_LEVEL_ERROR, "Can't get sonar configuration info or wrong device");
      delka4_release_control (control);
      return;
    }

  delka4_connect_handlers (self, control);
  g_mutex_lock (&self->lock);
  if (self->shutdown.load ())
    {
      /* Disconnect began meanwhile: it no longer looks for a control. */
      g_mutex_unlock (&self->lock);
      delka4_release_control (control);
      return;
    }
  self->control = control;
  if (self->started.load ())
    delka4_apply (self, TRUE);
  self->connect_value = 1;
  self->last_state_time = g_get_monotonic_time ();
  self->connect_status = 3;
  g_mutex_unlock (&self->lock);

  g_warning ("NauvixDelka4Driver: sonar connected");
  send_state ();
  log (NAUVIX_LOG_LEVEL_INFO, "Sonar connected");
}

/* A started sonar whose data stopped: its boards stopped and started
 * again, at most once per reconnect timeout while the data stay away; a
 * failed restart drops the control. */
void
Guard::restart ()
{
  gint64 now = g_get_monotonic_time ();
  if (last_restart != 0 && now - last_restart < (gint64) (self->reconnect_timeout * G_TIME_SPAN_SECOND))
    return;
  last_restart = now;

  g_warning ("NauvixDelka4Driver: connection stalled, restarting sonar");
  log (NAUVIX_LOG_LEVEL_CRITICAL, "Connection stalled, restarting sonar");

  DelkaControl *failed = NULL;
  g_mutex_lock (&self->lock);
  if (self->control != NULL && self->started.load ())
    {
      gboolean ok = delka_control_stop_boards (self->control) && delka4_apply (self, TRUE);
      if (!ok)
        failed = drop ();
    }
  g_mutex_unlock (&self->lock);
  if (failed == NULL)
    return;

  g_warning ("NauvixDelka4Driver: restart failed");
  log (NAUVIX_LOG_LEVEL_CRITICAL, "Restart failed");
  send_state ();
  delka4_release_control (failed);
}

void
Guard::pass ()
{
  gint64 now = g_get_monotonic_time ();
  gboolean started = self->started.load () != 0;
  gdouble timeout = self->reconnect_timeout;
  gdouble t_state = (now - self->last_state_time) / 1e6;
  gdouble t_data = started ? (now - self->last_data_time.load ()) / 1e6 : 0.0;
  gboolean changed = FALSE;
  DelkaControl *lost = NULL;

  if (self->control != NULL)
    {
      if (self->connect_value != 0 && t_state > timeout)
        {
          lost = drop ();
          changed = TRUE;
        }
      else if (self->connect_value != 2 && t_data > timeout && started)
        {
          self->connect_value = 2;
          self->connect_status = 1;
          changed = TRUE;
        }
      else if (self->connect_value != 1 && t_state < timeout && t_data < timeout)
        {
          self->connect_value = 1;
          self->connect_status = 3;
          last_restart = 0;
          changed = TRUE;
        }
    }
  gint64 overall = MIN (self->connect_status, self->psu_status);
  if (overall != self->status)
    {
      self->status = overall;
      changed = TRUE;
    }
  gboolean none = self->control == NULL;
  gboolean stalled = !none && self->connect_value == 2 && started;
  g_mutex_unlock (&self->lock);

  if (changed)
    send_state ();
  if (lost != NULL)
    {
      g_warning ("NauvixDelka4Driver: connection lost");
      log (NAUVIX_LOG_LEVEL_ERROR, "Connection lost");
      delka4_release_control (lost);
      reconnect ();
    }
  else if (none)
    reconnect ();
  else if (stalled)
    restart ();
}

} // namespace

gpointer
delka4_guard_thread (gpointer data)
{
  Guard guard { NAUVIX_DELKA4_DRIVER (data), g_timer_new () };
  NauvixDelka4Driver *self = guard.self;

  for (;;)
    {
      g_mutex_lock (&self->lock);
      if (!self->shutdown.load ())
        g_cond_wait_until (&self->cond, &self->lock, g_get_monotonic_time () + DELKA4_GUARD_TICK_US);
      if (self->shutdown.load ())
        {
          g_mutex_unlock (&self->lock);
          break;
        }
      guard.pass (); /* releases the lock */
    }

  g_timer_destroy (guard.reconnect_timer);
  return NULL;
}
