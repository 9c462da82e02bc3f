#ifndef NAUVIX_DELKACT4_DRIVER_PRIVATE_H
#define NAUVIX_DELKACT4_DRIVER_PRIVATE_H

/* Fields of NauvixDelkact4Driver shared by its construction and slots
 * (nauvix-delkact4-driver.cpp) and its control thread
 * (nauvix-delkact4-driver-control.cpp). */

#include "nauvix-delkact4-driver.h"

#include <nauvix-param-controller.h>

#include <atomic>

/* Requested modes. */
enum
{
  DELKACT4_MODE_PARK = 1,
  DELKACT4_MODE_SCAN = 2,
  DELKACT4_MODE_MANUAL = 3,
};

/* Controller state after an unexpected controller reset. */
#define DELKACT4_STATE_RESET   8
#define DELKACT4_STATE_IO      7
#define DELKACT4_STATUS_OK     3
#define DELKACT4_STATUS_WARN   2
#define DELKACT4_STATUS_FAILED 0

struct _NauvixDelkact4Driver
{
  GObject parent_instance;

  /* Set at construction, read-only afterwards. */
  gchar                 *uri;
  gchar                 *dev_id;
  gint64                 port;

  /* Live settings: written and read under param_lock. */
  gint64                 sensor_rate;
  gdouble                parking_angle;
  gboolean               auto_parking;
  gboolean               side_scan_mode;
  GMutex                 param_lock;

  /* The parameter object; its calls come from the client's one thread. */
  NauvixParamController *param;

  /* Atomic flags. */
  gint                   sentence_enable;
  gint                   started;
  gint                   shutdown;

  /* Written by thread delkact4-ctl, read by anyone. */
  std::atomic<gint64>    status;
  std::atomic<gint64>    state;

  GThread               *thread;

  /* The request: mode fields written under request_lock by the actuator
   * slots; while sync holds request_lock and the request flag is set, the
   * thread reads them and writes result, then clears new_mode and the
   * request flag. */
  gint                   result;
  gint                   mode;
  gint                   new_mode;
  gint                   request;
  gdouble                scan_from;
  gdouble                scan_to;
  gdouble                scan_speed;
  gdouble                manual_angle;
  GMutex                 request_lock;
};

/* The body of thread delkact4-ctl; runs until the shutdown flag is set. */
gpointer nauvix_delkact4_driver_control (gpointer data);

#endif /* NAUVIX_DELKACT4_DRIVER_PRIVATE_H */
