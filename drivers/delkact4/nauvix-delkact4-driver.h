#ifndef NAUVIX_DELKACT4_DRIVER_H
#define NAUVIX_DELKACT4_DRIVER_H

#include <glib-object.h>

#include <nauvix-data-schema.h>
#include <nauvix-param-list.h>

G_BEGIN_DECLS

#ifndef NAUVIX_DELKACT4_API
#define NAUVIX_DELKACT4_API __attribute__ ((visibility ("default")))
#endif

/* The rotator on a serial port, as a device of the driver framework: it
 * implements NauvixParam, NauvixDevice, NauvixSensor, NauvixSonar and
 * NauvixActuator.  Its thread "delkact4-ctl" owns the port: it finds the
 * controller, calibrates it, parks, scans or holds a manual angle as
 * requested, polls the controller and sends the angle sentence "$QZRA" as
 * sensor data of the device id.  The slots may be called from any one
 * thread at a time; sync blocks until the thread has carried out the
 * request. */
#define NAUVIX_TYPE_DELKACT4_DRIVER (nauvix_delkact4_driver_get_type ())
NAUVIX_DELKACT4_API GType nauvix_delkact4_driver_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixDelkact4Driver, nauvix_delkact4_driver, NAUVIX, DELKACT4_DRIVER, GObject)

/* A new driver (always: the port is searched later by its thread).  uri and
 * params are borrowed; params may be NULL. */
NAUVIX_DELKACT4_API
NauvixDelkact4Driver *nauvix_delkact4_driver_new                (const gchar     *uri,
                                                                 NauvixParamList *params);

/* TRUE when every parameter passes the full connection schema's check (or
 * there is none); every parameter is tested.  Talks to no device. */
NAUVIX_DELKACT4_API
gboolean              nauvix_delkact4_driver_check_connect      (const gchar     *uri,
                                                                 NauvixParamList *params);

/* A new connection schema (id "params"): with `full`, "/dev-id" and
 * "/uart-port" (an enumeration of the serial ports listed now) before the
 * live settings "/sensor-rate", "/parking-angle", "/auto-parking" and
 * "/side-scan-mode". */
NAUVIX_DELKACT4_API
NauvixDataSchema     *nauvix_delkact4_driver_get_connect_schema (gboolean         full);

G_END_DECLS

#endif /* NAUVIX_DELKACT4_DRIVER_H */
