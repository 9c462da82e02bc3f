/* Feeds arbitrary datagrams of every packet type to the data collector
 * through a bus without a network.
 *
 * Input: byte 0 selects the channels to collect (one bit per channel, at most
 * seven), bytes 1-2 the points per string, byte 3 the receive buffer size;
 * then datagrams, each preceded by its length (u16, little-endian). */
#include "in-process-bus.h"
#include "delka-collector.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

static volatile guint8 string_sum;

static void
on_string (DelkaCollector *, gpointer record, gpointer)
{
  /* Touch every byte a handler may read or change. */
  auto *s = static_cast<DelkaGliString *> (record);
  guint8 sum = 0;
  for (guint32 i = 0; i < s->size; i++)
    sum += static_cast<guint8 *> (s->data)[i]++;
  string_sum = sum;
}

static void
on_record (DelkaCollector *, gpointer, gpointer)
{
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size < 4)
    return 0;

  static TestSonarBus *bus = test_sonar_bus_new ();
  guint buf_size = 32 + 16u * data[3];
  DelkaCollector *collector = DELKA_COLLECTOR (g_object_new (DELKA_TYPE_COLLECTOR, "bus", bus,
                                                             "buf-size", buf_size, NULL));
  g_signal_connect (collector, "gli-ready", G_CALLBACK (on_string), NULL);
  g_signal_connect (collector, "prm-ready", G_CALLBACK (on_record), NULL);
  g_signal_connect (collector, "state-ready", G_CALLBACK (on_record), NULL);

  std::vector<gint32> channels;
  std::vector<guint32> points;
  for (gint32 c = 0; c < 8 && channels.size () < 7; c++)
    if (data[0] & (1u << c))
      {
        channels.push_back (c);
        points.push_back ((data[1] | (data[2] << 8)) % 8192);
      }
  channels.push_back (-1);
  delka_collector_set_params (collector, channels.data (), points.data ());

  size_t at = 4;
  while (at + 2 <= size)
    {
      size_t length = data[at] | (data[at + 1] << 8);
      at += 2;
      if (length > size - at)
        length = size - at;
      test_sonar_bus_dispatch (bus, data + at, length);
      at += length;
    }

  /* Everything handed over must come back; a collector that never gives
   * its buffers back is hung. */
  if (!test_sonar_bus_wait_idle (bus, 5000))
    abort ();

  delka_collector_stop_prm_emit (collector);
  delka_collector_stop_gli_emit (collector);
  delka_collector_stop_state_emit (collector);
  g_object_unref (collector);
  return 0;
}
