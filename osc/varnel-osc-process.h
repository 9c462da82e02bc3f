#ifndef VARNEL_OSC_PROCESS_H
#define VARNEL_OSC_PROCESS_H

#include <nauvix-acoustic-data-info.h>
#include <nauvix-buffer.h>
#include <nauvix-cache.h>
#include <nauvix-db.h>

#include <glib-object.h>

#include "varnel-osc-export.h"
#include "varnel-process.h"

G_BEGIN_DECLS

/* What computes one channel of the oscilloscope.  A process is used by one
 * thread at a time: the processor calls it from the data player's steps.
 * Buffers a process lends stay its own and are valid until its next
 * execute or create_handler. */

#define VARNEL_TYPE_OSC_PROCESS (varnel_osc_process_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_INTERFACE (VarnelOscProcess, varnel_osc_process, VARNEL, OSC_PROCESS, GObject)

struct _VarnelOscProcessInterface
{
  GTypeInterface parent_iface;

  void                   (*edit)            (VarnelOscProcess *process, const VarnelProcess *record);
  gboolean               (*execute)         (VarnelOscProcess *process, gint64 time);
  gboolean               (*create_handler)  (VarnelOscProcess *process, NauvixCache *cache, NauvixDB *db,
                                             const gchar *project, const gchar *track);
  VarnelProcessType      (*type)            (VarnelOscProcess *process);
  NauvixBuffer          *(*get_data)        (VarnelOscProcess *process);
  gboolean               (*handler_created) (VarnelOscProcess *process);
  gint                   (*get_source)      (VarnelOscProcess *process);
  gint                   (*get_channel)     (VarnelOscProcess *process);
  gboolean               (*get_noise)       (VarnelOscProcess *process);
  NauvixAcousticDataInfo (*get_data_info)   (VarnelOscProcess *process);
  guint32                (*get_n_values)    (VarnelOscProcess *process);
  gboolean               (*is_complex)      (VarnelOscProcess *process);
};

/* Each calls the slot; a missing slot gives 0, FALSE, NULL or a
 * zero-filled description (edit: nothing). */

/* Takes the settings of a record (copied as needed). */
VARNEL_OSC_EXPORT void                   varnel_osc_process_edit            (VarnelOscProcess    *process,
                                                                             const VarnelProcess *record);
/* Computes the result for a time (microseconds); FALSE leaves the previous
 * result. */
VARNEL_OSC_EXPORT gboolean               varnel_osc_process_execute         (VarnelOscProcess    *process,
                                                                             gint64               time);
/* Opens the reader of the track. */
VARNEL_OSC_EXPORT gboolean               varnel_osc_process_create_handler  (VarnelOscProcess    *process,
                                                                             NauvixCache         *cache,
                                                                             NauvixDB            *db,
                                                                             const gchar         *project,
                                                                             const gchar         *track);
VARNEL_OSC_EXPORT VarnelProcessType      varnel_osc_process_type            (VarnelOscProcess    *process);
/* The result (borrowed). */
VARNEL_OSC_EXPORT NauvixBuffer          *varnel_osc_process_get_data        (VarnelOscProcess    *process);
VARNEL_OSC_EXPORT gboolean               varnel_osc_process_handler_created (VarnelOscProcess    *process);
VARNEL_OSC_EXPORT gint                   varnel_osc_process_get_source      (VarnelOscProcess    *process);
VARNEL_OSC_EXPORT gint                   varnel_osc_process_get_channel     (VarnelOscProcess    *process);
VARNEL_OSC_EXPORT gboolean               varnel_osc_process_get_noise       (VarnelOscProcess    *process);
VARNEL_OSC_EXPORT NauvixAcousticDataInfo varnel_osc_process_get_data_info   (VarnelOscProcess    *process);
/* Number of values of the result. */
VARNEL_OSC_EXPORT guint32                varnel_osc_process_get_n_values    (VarnelOscProcess    *process);
VARNEL_OSC_EXPORT gboolean               varnel_osc_process_is_complex      (VarnelOscProcess    *process);

/* A sample in a y unit: V scale x value, mV 1000 x scale x value, Norm
 * the value, dBV 20 log10 (scale x value), any other unit 0.  process is
 * not used.  Any thread. */
VARNEL_OSC_EXPORT gdouble                varnel_osc_process_convert_value   (VarnelOscProcess    *process,
                                                                             gint                 unit,
                                                                             gdouble              scale,
                                                                             gdouble              value);

G_END_DECLS

#endif /* VARNEL_OSC_PROCESS_H */
