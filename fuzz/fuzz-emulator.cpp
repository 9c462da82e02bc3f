/* Fuzz target: the emulator's handling of client commands.  An input is a
 * sequence of datagrams, each given as one length byte and that many bytes
 * (the last one cut to what is left); each datagram goes to the emulator in
 * a buffer of exactly its length, as the exchange thread would hand it.
 *
 * One emulator without senders serves every input, so that no thread starts
 * while an input runs (the leak check counts allocations per input); the
 * power-off command, which ends an emulator for good, is left out. */
#include "delka-sonar-bus-dummy-private.h"

#include <glib/gstdio.h>

#include <cstdint>
#include <vector>

namespace {

GLogWriterOutput
quiet (GLogLevelFlags, const GLogField *, gsize, gpointer)
{
  return G_LOG_WRITER_HANDLED;
}

/* An emulator without senders, on an ephemeral port, with a passport of two
 * boards made in a scratch directory. */
DelkaSonarBusDummy *
make_emulator ()
{
  std::vector<guint8> ep (32768);
  ep[0] = 1;
  ep[14] = 0x04;   /* generation word 1024 */
  ep[23885] = 3;
  ep[23885 + 106] = 4;

  gchar *dir = g_dir_make_tmp ("fuzz-emulator-XXXXXX", NULL);
  gchar *file = g_build_filename (dir, "EP_12047.epf", NULL);
  gchar *cwd = g_get_current_dir ();
  DelkaSonarBusDummy *dummy = NULL;
  if (g_file_set_contents (file, (const gchar *) ep.data (), (gssize) ep.size (), NULL) && g_chdir (dir) == 0)
    {
      dummy = delka_sonar_bus_dummy_new ("127.0.0.1:0", 1);
      if (g_chdir (cwd) != 0)
        g_error ("can't return to %s", cwd);
    }
  g_remove (file);
  g_rmdir (dir);
  g_free (cwd);
  g_free (file);
  g_free (dir);
  if (dummy == NULL)
    g_error ("no emulator");
  return dummy;
}

DelkaSonarBusDummy *dummy;

} // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  g_log_set_writer_func (quiet, NULL, NULL);
  dummy = make_emulator ();
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  while (size > 0)
    {
      size_t length = MIN ((size_t) data[0], size - 1);
      std::vector<guint8> datagram (data + 1, data + 1 + length);
      if (length < 4 || datagram[3] != 117)
        delka_sonar_bus_dummy_process (dummy, datagram.data (), datagram.size (), g_get_monotonic_time ());
      data += 1 + length;
      size -= 1 + length;
    }
  return 0;
}
