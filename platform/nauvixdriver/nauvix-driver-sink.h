#ifndef NAUVIX_DRIVER_SINK_H
#define NAUVIX_DRIVER_SINK_H

#include <nauvix-acoustic-data-info.h>
#include <nauvix-buffer.h>
#include <nauvix-device.h>
#include <nauvix-source.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* Receives what the drivers of the process send (nauvix_device_driver_send_*,
 * nauvix_sonar_driver_send_*, nauvix_sensor_driver_send_data).  Sinks are
 * registered for the whole process, so sends made while a device is being
 * constructed reach them as well.  Each slot is called on the sending
 * thread, with no lock of the framework held, once per send for every sink
 * registered when the send began; the texts and buffers it is given are
 * the driver's and valid only during the call: a sink copies what it
 * keeps.  Empty slots are skipped. */

#define NAUVIX_TYPE_DRIVER_SINK (nauvix_driver_sink_get_type ())
NAUVIX_DRIVER_API GType nauvix_driver_sink_get_type (void);
G_DECLARE_INTERFACE (NauvixDriverSink, nauvix_driver_sink, NAUVIX, DRIVER_SINK, GObject)

struct _NauvixDriverSinkInterface
{
  GTypeInterface g_iface;

  void (*state)       (NauvixDriverSink *sink,
                       NauvixDevice     *device,
                       const gchar      *device_id);
  void (*log)         (NauvixDriverSink *sink,
                       NauvixDevice     *device,
                       const gchar      *source_name,
                       gint64            time,
                       guint             level,
                       const gchar      *text);
  void (*sensor_data) (NauvixDriverSink *sink,
                       NauvixDevice     *device,
                       const gchar      *sensor_name,
                       NauvixSourceType  source,
                       gint64            time,
                       NauvixBuffer     *data);
  void (*source_info) (NauvixDriverSink             *sink,
                       NauvixDevice                 *device,
                       NauvixSourceType              source,
                       guint                         channel,
                       const gchar                  *description,
                       const gchar                  *actuator,
                       const NauvixAcousticDataInfo *info);
  void (*signal)      (NauvixDriverSink *sink,
                       NauvixDevice     *device,
                       NauvixSourceType  source,
                       guint             channel,
                       gint64            time,
                       NauvixBuffer     *image);
  void (*tvg)         (NauvixDriverSink *sink,
                       NauvixDevice     *device,
                       NauvixSourceType  source,
                       guint             channel,
                       gint64            time,
                       NauvixBuffer     *gains);
  void (*acoustic)    (NauvixDriverSink *sink,
                       NauvixDevice     *device,
                       NauvixSourceType  source,
                       guint             channel,
                       gboolean          noise,
                       gint64            time,
                       NauvixBuffer     *data);
};

/* Registers the sink (taking a reference) for every send that begins
 * after this call; a sink registered already stays registered once.  Any
 * thread but one inside a call into a sink; waits for the sends in
 * progress. */
NAUVIX_DRIVER_API
void nauvix_driver_sink_add    (NauvixDriverSink *sink);

/* Unregisters the sink and returns once no call into it runs any more,
 * then drops the reference taken by nauvix_driver_sink_add.  Any thread
 * but one inside a call into a sink. */
NAUVIX_DRIVER_API
void nauvix_driver_sink_remove (NauvixDriverSink *sink);

G_END_DECLS

#endif /* NAUVIX_DRIVER_SINK_H */
