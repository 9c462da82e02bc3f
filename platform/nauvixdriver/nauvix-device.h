#ifndef NAUVIX_DEVICE_H
#define NAUVIX_DEVICE_H

#include <glib-object.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* A connected device.  Its slots are called by the client on any one
 * thread at a time; each wrapper calls the slot and returns its result,
 * or FALSE when the object leaves the slot empty. */

#define NAUVIX_TYPE_DEVICE (nauvix_device_get_type ())
NAUVIX_DRIVER_API GType nauvix_device_get_type (void);
G_DECLARE_INTERFACE (NauvixDevice, nauvix_device, NAUVIX, DEVICE, GObject)

struct _NauvixDeviceInterface
{
  GTypeInterface g_iface;

  gboolean (*sync)               (NauvixDevice *device);
  gboolean (*set_sound_velocity) (NauvixDevice *device,
                                  GList        *svp);
  gboolean (*disconnect)         (NauvixDevice *device);
};

/* Applies the settings made since the last sync. */
NAUVIX_DRIVER_API
gboolean nauvix_device_sync               (NauvixDevice *device);

/* svp: a sound velocity profile (GList of NauvixSoundVelocity), borrowed
 * for the call. */
NAUVIX_DRIVER_API
gboolean nauvix_device_set_sound_velocity (NauvixDevice *device,
                                           GList        *svp);

/* Ends the connection; the client releases the device afterwards. */
NAUVIX_DRIVER_API
gboolean nauvix_device_disconnect         (NauvixDevice *device);

G_END_DECLS

#endif /* NAUVIX_DEVICE_H */
