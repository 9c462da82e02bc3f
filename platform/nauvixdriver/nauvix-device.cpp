/*
 * Registers a GObject interface and dispatches its three operations to the implementing object's
 * slots, keeping no state of its own. A FALSE may come from the slot itself or from an empty slot;
 * callers can't tell which.
 */
#include "nauvix-device.h"
#include "nauvix-slot-call.h"

G_DEFINE_INTERFACE (NauvixDevice, nauvix_device, G_TYPE_OBJECT)

static void
nauvix_device_default_init (NauvixDeviceInterface *iface)
{
  (void) iface;
}

gboolean
nauvix_device_sync (NauvixDevice *device)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_DEVICE, NAUVIX_DEVICE_GET_IFACE, device, sync, FALSE);
}

gboolean
nauvix_device_set_sound_velocity (NauvixDevice *device,
                                  GList        *svp)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_DEVICE, NAUVIX_DEVICE_GET_IFACE, device, set_sound_velocity, FALSE, svp);
}

gboolean
nauvix_device_disconnect (NauvixDevice *device)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_DEVICE, NAUVIX_DEVICE_GET_IFACE, device, disconnect, FALSE);
}
