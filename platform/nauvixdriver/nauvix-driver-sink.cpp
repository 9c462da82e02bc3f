#include "nauvix-driver-sink.h"
#include "nauvix-device-driver.h"
#include "nauvix-sensor-driver.h"
#include "nauvix-sonar-driver.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

G_DEFINE_INTERFACE (NauvixDriverSink, nauvix_driver_sink, G_TYPE_OBJECT)

static void
nauvix_driver_sink_default_init (NauvixDriverSinkInterface *iface)
{
  (void) iface;
}

namespace {

struct Entry
{
  NauvixDriverSink *sink;
  /* Written under the registry lock. */
  guint             busy = 0;     /* sends calling into the sink now */
  bool              removed = false;
};

/* The process-wide list of sinks.  `entries`, the entries' fields and
 * `idle` are guarded by `lock`, which no call into a sink holds; `count`
 * mirrors the number of entries so that sends skip the lock when there is
 * no sink.  (Standard mutexes, so that thread checkers see them.) */
struct Registry
{
  std::mutex              lock;
  std::condition_variable idle;
  std::vector<Entry *> entries;
  std::atomic<size_t>  count { 0 };
};

Registry &
registry ()
{
  static Registry r;
  return r;
}

/* Calls `call (sink, iface)` for every sink registered now.  Each entry is
 * marked busy for the call, so that removing its sink waits for it. */
template <typename Call>
void
dispatch (Call &&call)
{
  Registry &r = registry ();
  if (r.count.load (std::memory_order_acquire) == 0)
    return;

  constexpr size_t kLocal = 8;
  Entry *local[kLocal];
  std::vector<Entry *> more;
  size_t n = 0;

  {
    std::lock_guard<std::mutex> hold (r.lock);
    for (Entry *e : r.entries)
      {
        e->busy++;
        if (n < kLocal)
          local[n++] = e;
        else
          more.push_back (e);
      }
  }

  auto each = [&] (Entry *e) { call (e->sink, NAUVIX_DRIVER_SINK_GET_IFACE (e->sink)); };
  std::for_each (local, local + n, each);
  std::for_each (more.begin (), more.end (), each);

  std::lock_guard<std::mutex> hold (r.lock);
  bool wake = false;
  auto release = [&] (Entry *e) { wake |= --e->busy == 0 && e->removed; };
  std::for_each (local, local + n, release);
  std::for_each (more.begin (), more.end (), release);
  if (wake)
    r.idle.notify_all ();
}

} // namespace

void
nauvix_driver_sink_add (NauvixDriverSink *sink)
{
  g_return_if_fail (NAUVIX_IS_DRIVER_SINK (sink));

  Registry &r = registry ();
  std::lock_guard<std::mutex> hold (r.lock);
  bool known = std::any_of (r.entries.begin (), r.entries.end (), [&] (Entry *e) { return e->sink == sink; });
  if (!known)
    {
      Entry *e = new Entry ();
      e->sink = NAUVIX_DRIVER_SINK (g_object_ref (sink));
      r.entries.push_back (e);
      r.count.store (r.entries.size (), std::memory_order_release);
    }
}

void
nauvix_driver_sink_remove (NauvixDriverSink *sink)
{
  g_return_if_fail (NAUVIX_IS_DRIVER_SINK (sink));

  Registry &r = registry ();
  Entry *e = NULL;
  {
    std::unique_lock<std::mutex> hold (r.lock);
    auto it = std::find_if (r.entries.begin (), r.entries.end (), [&] (Entry *x) { return x->sink == sink; });
    if (it == r.entries.end ())
      return;
    e = *it;
    r.entries.erase (it);
    r.count.store (r.entries.size (), std::memory_order_release);
    e->removed = true;
    r.idle.wait (hold, [&] { return e->busy == 0; });
  }

  g_object_unref (e->sink);
  delete e;
}

void
nauvix_device_driver_send_state (NauvixDevice *device,
                                 const gchar  *device_id)
{
  g_return_if_fail (NAUVIX_IS_DEVICE (device));
  g_return_if_fail (device_id != NULL);

  dispatch ([&] (NauvixDriverSink *sink, NauvixDriverSinkInterface *iface) {
    if (iface->state != NULL)
      iface->state (sink, device, device_id);
  });
}

void
nauvix_device_driver_send_log (NauvixDevice *device,
                               const gchar  *source_name,
                               gint64        time,
                               guint         level,
                               const gchar  *text)
{
  g_return_if_fail (NAUVIX_IS_DEVICE (device));
  g_return_if_fail (source_name != NULL && text != NULL);

  dispatch ([&] (NauvixDriverSink *sink, NauvixDriverSinkInterface *iface) {
    if (iface->log != NULL)
      iface->log (sink, device, source_name, time, level, text);
  });
}

void
nauvix_sensor_driver_send_data (NauvixDevice     *device,
                                const gchar      *sensor_name,
                                NauvixSourceType  source,
                                gint64            time,
                                NauvixBuffer     *data)
{
  g_return_if_fail (NAUVIX_IS_DEVICE (device));
  g_return_if_fail (sensor_name != NULL);
  g_return_if_fail (NAUVIX_IS_BUFFER (data));

  dispatch ([&] (NauvixDriverSink *sink, NauvixDriverSinkInterface *iface) {
    if (iface->sensor_data != NULL)
      iface->sensor_data (sink, device, sensor_name, source, time, data);
  });
}

void
nauvix_sonar_driver_send_source_info (NauvixDevice                 *device,
                                      NauvixSourceType              source,
                                      guint                         channel,
                                      const gchar                  *description,
                                      const gchar                  *actuator,
                                      const NauvixAcousticDataInfo *info)
{
  g_return_if_fail (NAUVIX_IS_DEVICE (device));
  g_return_if_fail (info != NULL);

  dispatch ([&] (NauvixDriverSink *sink, NauvixDriverSinkInterface *iface) {
    if (iface->source_info != NULL)
      iface->source_info (sink, device, source, channel, description, actuator, info);
  });
}

void
nauvix_sonar_driver_send_signal (NauvixDevice     *device,
                                 NauvixSourceType  source,
                                 guint             channel,
                                 gint64            time,
                                 NauvixBuffer     *image)
{
  g_return_if_fail (NAUVIX_IS_DEVICE (device));
  g_return_if_fail (image == NULL || NAUVIX_IS_BUFFER (image));

  dispatch ([&] (NauvixDriverSink *sink, NauvixDriverSinkInterface *iface) {
    if (iface->signal != NULL)
      iface->signal (sink, device, source, channel, time, image);
  });
}

void
nauvix_sonar_driver_send_tvg (NauvixDevice     *device,
                              NauvixSourceType  source,
                              guint             channel,
                              gint64            time,
                              NauvixBuffer     *gains)
{
  g_return_if_fail (NAUVIX_IS_DEVICE (device));
  g_return_if_fail (NAUVIX_IS_BUFFER (gains));

  dispatch ([&] (NauvixDriverSink *sink, NauvixDriverSinkInterface *iface) {
    if (iface->tvg != NULL)
      iface->tvg (sink, device, source, channel, time, gains);
  });
}

void
nauvix_sonar_driver_send_acoustic_data (NauvixDevice     *device,
                                        NauvixSourceType  source,
                                        guint             channel,
                                        gboolean          noise,
                                        gint64            time,
                                        NauvixBuffer     *data)
{
  g_return_if_fail (NAUVIX_IS_DEVICE (device));
  g_return_if_fail (NAUVIX_IS_BUFFER (data));

  dispatch ([&] (NauvixDriverSink *sink, NauvixDriverSinkInterface *iface) {
    if (iface->acoustic != NULL)
      iface->acoustic (sink, device, source, channel, noise, time, data);
  });
}
