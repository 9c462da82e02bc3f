/* delkact4-emulator: a fake rotator controller on a pseudo-terminal, for work
 * without a rotator.
 *
 *   delkact4-emulator [--calibration-polls N] [--go-to-speed DEG_PER_S]
 *
 * It opens a pseudo-terminal pair, prints on one line of standard output
 * the value to export so that the rotator driver lists the slave as a
 * serial port:
 *
 *   NAUVIX_UART_EXTRA=delkact4-emulator=/dev/pts/N
 *
 * and answers the controller's protocol on the master side until it is
 * interrupted.  Calibration ends after N status polls (default 3; -1 never),
 * go-to moves run at DEG_PER_S (default 10). */

#include "fake-controller.h"

#include <glib-unix.h>

#include <cmath>
#include <cstdio>

namespace {

gboolean
on_signal (gpointer data)
{
  g_main_loop_quit ((GMainLoop *) data);
  return G_SOURCE_CONTINUE;
}

} // namespace

int
main (int argc, char **argv)
{
  gint polls = 3;
  gdouble speed = 10.0;
  GOptionEntry entries[] = {
    { "calibration-polls", 0, 0, G_OPTION_ARG_INT, &polls,
      "Status polls until calibrated (-1: never)", "N" },
    { "go-to-speed", 0, 0, G_OPTION_ARG_DOUBLE, &speed,
      "Degrees per second of go-to moves", "DEG_PER_S" },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL }
  };
  g_autoptr (GOptionContext) context = g_option_context_new ("- fake rotator controller on a pseudo-terminal");
  g_option_context_add_main_entries (context, entries, NULL);
  GError *error = NULL;
  if (!g_option_context_parse (context, &argc, &argv, &error))
    {
      fprintf (stderr, "delkact4-emulator: %s\n", error->message);
      g_clear_error (&error);
      return 2;
    }
  if (argc != 1)
    {
      fprintf (stderr, "delkact4-emulator: unexpected argument %s: it takes options only\n", argv[1]);
      return 2;
    }
  if (polls < -1)
    {
      fprintf (stderr, "delkact4-emulator: --calibration-polls %d is out of range: give -1 (never) or more\n", polls);
      return 2;
    }
  if (!std::isfinite (speed) || speed <= 0.0)
    {
      fprintf (stderr, "delkact4-emulator: --go-to-speed %g is out of range: give more than 0 degrees per second\n",
               speed);
      return 2;
    }

  delkact4_fake::FakeController controller;
  if (!controller.ok ())
    {
      fprintf (stderr, "delkact4-emulator: no pseudo-terminal\n");
      return 1;
    }
  controller.set_calibration_polls (polls);
  controller.set_go_to_speed (speed);
  printf ("NAUVIX_UART_EXTRA=delkact4-emulator=%s\n", controller.slave_path ().c_str ());
  fflush (stdout);

  GMainLoop *loop = g_main_loop_new (NULL, FALSE);
  g_unix_signal_add (SIGINT, on_signal, loop);
  g_unix_signal_add (SIGTERM, on_signal, loop);
  g_main_loop_run (loop);
  g_main_loop_unref (loop);
  return 0;
}
