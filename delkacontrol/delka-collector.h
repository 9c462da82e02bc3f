#ifndef DELKA_COLLECTOR_H
#define DELKA_COLLECTOR_H

#include <glib-object.h>

#include "delka-sonar-bus.h"
#include "delka-export.h"

G_BEGIN_DECLS

/* One acoustic string, handed to the "gli-ready" handlers.  It lives on the
 * emitting thread and is valid only during the emission. */
typedef struct
{
  guint32  size;        /* bytes in data: 4 x points + 4 */
  guint32  channel;     /* receive channel 0..6 */
  gint64   time;        /* microseconds */
  guint32  complete;    /* 1 when every packet of the string arrived */
  guint32  noise;       /* 1 when the string's noise flag was set */
  guint16  signal_code;
  guint16  reserved0;
  guint32  data_type;   /* 8, 11 or 18 */
  guint8   reserved[8];
  gpointer data;        /* marker word, then the points; may be changed in place */
} DelkaGliString;

/* One parameter frame, handed to the "prm-ready" handlers. */
typedef struct
{
  guint32  length;      /* head byte 0 */
  guint32  kind;        /* head byte 1 */
  gint64   time;        /* microseconds */
  gpointer data;        /* the frame's data after its 8-byte head */
} DelkaPrmFrame;

/* One state record, handed to the "state-ready" handlers. */
#pragma pack(push, 4)
typedef struct
{
  gint64   time;        /* microseconds */
  guint16  word4;       /* datagram bytes 4-5 */
  guint16  word6;       /* datagram bytes 6-7 */
  guint32  status_bit31;
  guint32  status[4];   /* the 4-bit fields from bit 0 up */
  gfloat   voltage;     /* volts */
  guint32  power_state; /* 1 good, 2 low, 3 critical */
  gfloat   humidity;    /* -1.0 when not reported */
  gfloat   temperature; /* -1.0 when not reported */
  gfloat   pressure;    /* -1.0 when not reported */
} DelkaStateFrame;
#pragma pack(pop)

#if GLIB_SIZEOF_VOID_P == 8
G_STATIC_ASSERT (sizeof (DelkaGliString) == 48);
G_STATIC_ASSERT (G_STRUCT_OFFSET (DelkaGliString, signal_code) == 24);
G_STATIC_ASSERT (G_STRUCT_OFFSET (DelkaGliString, data_type) == 28);
G_STATIC_ASSERT (G_STRUCT_OFFSET (DelkaGliString, data) == 40);
G_STATIC_ASSERT (sizeof (DelkaPrmFrame) == 24);
#endif
G_STATIC_ASSERT (G_STRUCT_OFFSET (DelkaGliString, time) == 8);
G_STATIC_ASSERT (G_STRUCT_OFFSET (DelkaPrmFrame, time) == 8);
G_STATIC_ASSERT (sizeof (DelkaStateFrame) == 52);
G_STATIC_ASSERT (G_STRUCT_OFFSET (DelkaStateFrame, voltage) == 32);
G_STATIC_ASSERT (G_STRUCT_OFFSET (DelkaStateFrame, humidity) == 40);

#define DELKA_TYPE_COLLECTOR (delka_collector_get_type ())
DELKA_EXPORT
G_DECLARE_FINAL_TYPE (DelkaCollector, delka_collector, DELKA, COLLECTOR, GObject)

/* Channels to collect (ended by -1, at most seven) with the points of each
 * string; an empty list stops collection and returns once the queued data
 * and the strings in assembly are dropped. */
DELKA_EXPORT
gboolean delka_collector_set_params        (DelkaCollector *collector,
                                            const gint32   *channels,
                                            const guint32  *points);

DELKA_EXPORT
gboolean delka_collector_set_time          (DelkaCollector *collector,
                                            gint64          time);

DELKA_EXPORT
gboolean delka_collector_get_statistic     (DelkaCollector *collector,
                                            guint           channel,
                                            guint32        *lost,
                                            gfloat         *lost_percent,
                                            guint32        *complete,
                                            guint32        *incomplete);

DELKA_EXPORT
gboolean delka_collector_get_statistic_all (DelkaCollector *collector,
                                            guint32        *lost,
                                            gfloat         *lost_percent,
                                            guint32        *complete,
                                            guint32        *incomplete);

DELKA_EXPORT
void     delka_collector_start_prm_emit    (DelkaCollector *collector);

DELKA_EXPORT
void     delka_collector_stop_prm_emit     (DelkaCollector *collector);

/* Stop and join the assembly and state threads.  Signal handlers hold a
 * reference while they run, so stop the three threads from another thread
 * before the last reference is dropped. */
DELKA_EXPORT
void     delka_collector_stop_gli_emit     (DelkaCollector *collector);

DELKA_EXPORT
void     delka_collector_stop_state_emit   (DelkaCollector *collector);

G_END_DECLS

#endif /* DELKA_COLLECTOR_H */
