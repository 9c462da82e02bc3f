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
  NauvixDriverSink          *sink;   /* a reference */
  NauvixDriverSinkInterface *iface;
};

/* The sinks registered at one moment; never changed once published. */
using Snapshot = std::vector<Entry>;

/* The process-wide list of sinks, read without a lock: a send announces
 * itself in the reader count of the current epoch, reads the published
 * snapshot and calls its sinks.  A change (add, remove; one at a time under
 * `writer`) publishes a new snapshot, moves the epoch on and waits until
 * the sends of the old epoch, which may still call into the old
 * snapshot's sinks, have all left; only then is the old snapshot freed
 * and a removed sink released.  `idle_condition ()` wakes that wait.
 * (Standard mutexes and atomics, so that thread checkers see them.)  Every
 * member has a constant initializer, so the registry is ready before any
 * code runs and a send reads it without a guard. */
struct Registry
{
  std::mutex              writer;
  std::atomic<Snapshot *> current { nullptr };
  std::atomic<guint>      epoch { 0 };
  std::atomic<long>       readers[2] = { { 0 }, { 0 } };
  std::atomic<bool>       waiting { false };
  std::mutex              idle_lock;
};

Registry registry;

std::condition_variable &
idle_condition ()
{
  static std::condition_variable idle;
  return idle;
}

/* The type of the last instance that passed GLib's full check at a send,
 * so that the next send from a device (or with a buffer) of the same type
 * skips the lookup of its interfaces and ancestors: a type that passed
 * once passes for ever, as types are never unregistered.  The instance is
 * read as GLib's check reads it. */
class KnownType
{
public:
  bool
  holds (gconstpointer instance) const
  {
    auto *i = static_cast<const GTypeInstance *> (instance);
    return i != NULL && i->g_class != NULL && i->g_class->g_type == type_.load (std::memory_order_relaxed);
  }

  void
  remember (gconstpointer instance)
  {
    type_.store (G_TYPE_FROM_INSTANCE (instance), std::memory_order_relaxed);
  }

private:
  std::atomic<GType> type_ { 0 };
};

KnownType known_device;
KnownType known_buffer;

} // namespace

/* g_return_if_fail (is (instance)), GLib's warning and all, where the
 * instance is not of the type that passed last. */
#define return_if_fail_instance(known, is, instance) \
  G_STMT_START                                      \
  {                                                 \
    if (G_UNLIKELY (!(known).holds (instance)))     \
      {                                             \
        g_return_if_fail (is (instance));           \
        (known).remember (instance);                \
      }                                             \
  }                                                 \
  G_STMT_END

namespace {

/* Calls `call (sink, iface)` for every sink registered when it begins. */
template <typename Call>
void
dispatch (Call &&call)
{
  Registry &r = registry;
  if (r.current.load () == nullptr)
    return;

  guint e;
  for (;;)
    {
      e = r.epoch.load ();
      r.readers[e & 1].fetch_add (1);
      if (r.epoch.load () == e)
        break;
      r.readers[e & 1].fetch_sub (1);
    }
  if (const Snapshot *snapshot = r.current.load ())
    for (const Entry &entry : *snapshot)
      call (entry.sink, entry.iface);
  if (r.readers[e & 1].fetch_sub (1) == 1 && r.waiting.load ())
    {
      std::lock_guard<std::mutex> hold (r.idle_lock);
      idle_condition ().notify_all ();
    }
}

/* Publishes next (NULL for no sink) and returns once no send can still
 * use the snapshot it replaces, which it frees.  Called under `writer`. */
void
publish (Registry &r, Snapshot *next)
{
  Snapshot *old = r.current.exchange (next);
  guint e = r.epoch.fetch_add (1);
  r.waiting.store (true);
  {
    std::unique_lock<std::mutex> hold (r.idle_lock);
    idle_condition ().wait (hold, [&] { return r.readers[e & 1].load () == 0; });
  }
  r.waiting.store (false);
  delete old;
}

} // namespace

void
nauvix_driver_sink_add (NauvixDriverSink *sink)
{
  g_return_if_fail (NAUVIX_IS_DRIVER_SINK (sink));

  Registry &r = registry;
  std::lock_guard<std::mutex> hold (r.writer);
  const Snapshot *now = r.current.load ();
  Snapshot *next = now != nullptr ? new Snapshot (*now) : new Snapshot ();
  if (std::any_of (next->begin (), next->end (), [&] (const Entry &e) { return e.sink == sink; }))
    {
      delete next;
      return;
    }
  next->push_back ({ NAUVIX_DRIVER_SINK (g_object_ref (sink)), NAUVIX_DRIVER_SINK_GET_IFACE (sink) });
  publish (r, next);
}

void
nauvix_driver_sink_remove (NauvixDriverSink *sink)
{
  g_return_if_fail (NAUVIX_IS_DRIVER_SINK (sink));

  Registry &r = registry;
  std::lock_guard<std::mutex> hold (r.writer);
  const Snapshot *now = r.current.load ();
  if (now == nullptr || std::none_of (now->begin (), now->end (), [&] (const Entry &e) { return e.sink == sink; }))
    return;
  Snapshot *next = new Snapshot ();
  for (const Entry &e : *now)
    if (e.sink != sink)
      next->push_back (e);
  if (next->empty ())
    {
      delete next;
      next = nullptr;
    }
  publish (r, next);
  g_object_unref (sink);
}

void
nauvix_device_driver_send_state (NauvixDevice *device,
                                 const gchar  *device_id)
{
  return_if_fail_instance (known_device, NAUVIX_IS_DEVICE, device);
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
  return_if_fail_instance (known_device, NAUVIX_IS_DEVICE, device);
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
  return_if_fail_instance (known_device, NAUVIX_IS_DEVICE, device);
  g_return_if_fail (sensor_name != NULL);
  return_if_fail_instance (known_buffer, NAUVIX_IS_BUFFER, data);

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
  return_if_fail_instance (known_device, NAUVIX_IS_DEVICE, device);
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
  return_if_fail_instance (known_device, NAUVIX_IS_DEVICE, device);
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
  return_if_fail_instance (known_device, NAUVIX_IS_DEVICE, device);
  return_if_fail_instance (known_buffer, NAUVIX_IS_BUFFER, gains);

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
  return_if_fail_instance (known_device, NAUVIX_IS_DEVICE, device);
  return_if_fail_instance (known_buffer, NAUVIX_IS_BUFFER, data);

  dispatch ([&] (NauvixDriverSink *sink, NauvixDriverSinkInterface *iface) {
    if (iface->acoustic != NULL)
      iface->acoustic (sink, device, source, channel, noise, time, data);
  });
}
