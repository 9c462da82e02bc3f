#ifndef NAUVIX_DRIVER_RECORDER_H
#define NAUVIX_DRIVER_RECORDER_H

#include <nauvix-acoustic-data-info.h>
#include <nauvix-buffer.h>
#include <nauvix-param-list.h>
#include <nauvix-source.h>
#include <nauvix-driver-sink.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

typedef enum
{
  NAUVIX_DRIVER_RECORD_STATE,
  NAUVIX_DRIVER_RECORD_LOG,
  NAUVIX_DRIVER_RECORD_SENSOR_DATA,
  NAUVIX_DRIVER_RECORD_SOURCE_INFO,
  NAUVIX_DRIVER_RECORD_SIGNAL,
  NAUVIX_DRIVER_RECORD_TVG,
  NAUVIX_DRIVER_RECORD_ACOUSTIC,
  NAUVIX_DRIVER_RECORD_KINDS
} NauvixDriverRecordKind;

/* One send as a recorder saw it: deep copies of everything the send
 * carried, read-only for the holder of a reference.  Fields that the kind
 * does not carry are 0 or NULL. */
typedef struct
{
  NauvixDriverRecordKind  kind;
  guint64                 sequence;        /* from 1 over all kinds, in order of arrival */
  gint64                  monotonic_time;  /* g_get_monotonic_time () at arrival, us */
  gchar                   thread_name[16]; /* name of the sending thread */
  gconstpointer           device;          /* the sending device: its address, not a reference */
  gchar                  *name;            /* device id (state), source name (log), sensor name */
  NauvixSourceType        source;
  guint                   channel;
  gint64                  time;
  guint                   level;           /* log */
  gchar                  *text;            /* log text, source-info description */
  gchar                  *actuator;        /* source info: the actuator, or NULL */
  gboolean                noise;           /* acoustic */
  NauvixBuffer           *data;            /* own copy of the buffer sent; NULL for a signal sent as NULL */
  NauvixParamList        *state;           /* state: the keys under "/state/ID" with the values the
                                              device gave during the send, or NULL */
  NauvixAcousticDataInfo  info;            /* source info */
} NauvixDriverRecord;

#define NAUVIX_TYPE_DRIVER_RECORD (nauvix_driver_record_get_type ())
NAUVIX_DRIVER_API
GType               nauvix_driver_record_get_type (void);

NAUVIX_DRIVER_API
NauvixDriverRecord *nauvix_driver_record_ref      (NauvixDriverRecord *record);

NAUVIX_DRIVER_API
void                nauvix_driver_record_unref    (NauvixDriverRecord *record);

/* A sink that keeps copies of what it receives, for tests and developer
 * tools: per kind the newest `capacity` records (older ones are dropped,
 * their storage reused when nobody holds them), and per kind the count of
 * all sends received.  Its functions may be called from any thread.  Add it
 * with nauvix_driver_sink_add. */

#define NAUVIX_TYPE_DRIVER_RECORDER (nauvix_driver_recorder_get_type ())
NAUVIX_DRIVER_API GType nauvix_driver_recorder_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixDriverRecorder, nauvix_driver_recorder, NAUVIX, DRIVER_RECORDER, GObject)

/* capacity: records kept per kind, at least 1. */
NAUVIX_DRIVER_API
NauvixDriverRecorder *nauvix_driver_recorder_new       (guint                   capacity);

/* Sends of the kind received so far. */
NAUVIX_DRIVER_API
guint64               nauvix_driver_recorder_get_count (NauvixDriverRecorder   *recorder,
                                                        NauvixDriverRecordKind  kind);

/* Waits until at least count sends of the kind were received or timeout
 * seconds passed; TRUE in the first case. */
NAUVIX_DRIVER_API
gboolean              nauvix_driver_recorder_wait      (NauvixDriverRecorder   *recorder,
                                                        NauvixDriverRecordKind  kind,
                                                        guint64                 count,
                                                        gdouble                 timeout);

/* The records of the kind kept now, oldest first: a new array of new
 * references (the array frees them). */
NAUVIX_DRIVER_API
GPtrArray            *nauvix_driver_recorder_get       (NauvixDriverRecorder   *recorder,
                                                        NauvixDriverRecordKind  kind);

/* As nauvix_driver_recorder_get, and the recorder forgets them. */
NAUVIX_DRIVER_API
GPtrArray            *nauvix_driver_recorder_take      (NauvixDriverRecorder   *recorder,
                                                        NauvixDriverRecordKind  kind);

G_END_DECLS

#endif /* NAUVIX_DRIVER_RECORDER_H */
