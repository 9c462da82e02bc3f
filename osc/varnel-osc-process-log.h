#ifndef VARNEL_OSC_PROCESS_LOG_H
#define VARNEL_OSC_PROCESS_LOG_H

#include "varnel-osc-process.h"

G_BEGIN_DECLS

/* One text record of a track's log channel.  The strings are valid UTF-8
 * and belong to the record. */
typedef struct
{
  guint32  index;     /* the record's index in the channel */
  gchar   *source;    /* first TAB-separated field */
  gchar   *level;     /* second field */
  gdouble  time;      /* seconds from the channel's first record */
  gchar   *message;   /* the rest */
} VarnelOscLogRecord;

/* Collects the records of the track's log channel as they arrive. */

#define VARNEL_TYPE_OSC_PROCESS_LOG (varnel_osc_process_log_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscProcessLog, varnel_osc_process_log, VARNEL, OSC_PROCESS_LOG, GObject)

/* New object. */
VARNEL_OSC_EXPORT
VarnelOscProcess          *varnel_osc_process_log_new (gint              channel);

/* The records in index order with their number in count (borrowed, valid
 * until the next execute or create_handler). */
VARNEL_OSC_EXPORT
VarnelOscLogRecord *const *varnel_osc_process_log_get (VarnelOscProcess *process,
                                                       guint32          *count);

/* A new copy of a record; free it with varnel_osc_log_record_free. */
VARNEL_OSC_EXPORT
VarnelOscLogRecord        *varnel_osc_log_record_copy (const VarnelOscLogRecord *record);
VARNEL_OSC_EXPORT
void                       varnel_osc_log_record_free (VarnelOscLogRecord       *record);

G_END_DECLS

#endif /* VARNEL_OSC_PROCESS_LOG_H */
