/*
 * Defines the interface type and the public calls through which the processor and the spectrum
 * reach an implementation. A call checks the instance, looks up the slot and passes its arguments
 * on; an empty slot yields a fixed neutral result. Implementations can thus fill just the slots
 * that suit them: the log process has no sample buffer, the spectrum no create_handler. The unit
 * conversion at the end uses no instance at all.
 */
#include "varnel-osc-process.h"

#include <cmath>

G_DEFINE_INTERFACE (VarnelOscProcess, varnel_osc_process, G_TYPE_OBJECT)

static void
varnel_osc_process_default_init (VarnelOscProcessInterface *)
{
}

/* Checks the instance and takes the slot; the failure result otherwise. */
#define VARNEL_PROCESS_SLOT(slot, fail)                                                                                \
  g_return_val_if_fail (VARNEL_IS_OSC_PROCESS (process), fail);                                                        \
  VarnelOscProcessInterface *iface = VARNEL_OSC_PROCESS_GET_IFACE (process);                                           \
  if (iface->slot == NULL)                                                                                             \
    return fail;

void
varnel_osc_process_edit (VarnelOscProcess    *process,
                         const VarnelProcess *record)
{
  // Written out because the slot macro returns a value and this function has none.
  g_return_if_fail (VARNEL_IS_OSC_PROCESS (process));
  VarnelOscProcessInterface *iface = VARNEL_OSC_PROCESS_GET_IFACE (process);
  if (iface->edit != NULL)
    iface->edit (process, record);
}

gboolean
varnel_osc_process_execute (VarnelOscProcess *process,
                            gint64            time)
{
  // The macro declares iface and may return early, so it can stand once per function, ahead of the
  // slot call, and needs a parameter named process.
  VARNEL_PROCESS_SLOT (execute, FALSE);
  return iface->execute (process, time);
}

gboolean
varnel_osc_process_create_handler (VarnelOscProcess *process,
                                   NauvixCache      *cache,
                                   NauvixDB         *db,
                                   const gchar      *project,
                                   const gchar      *track)
{
  VARNEL_PROCESS_SLOT (create_handler, FALSE);
  return iface->create_handler (process, cache, db, project, track);
}

VarnelProcessType
varnel_osc_process_type (VarnelOscProcess *process)
{
  VARNEL_PROCESS_SLOT (type, VARNEL_PROCESS_INVALID);
  return iface->type (process);
}

NauvixBuffer *
varnel_osc_process_get_data (VarnelOscProcess *process)
{
  VARNEL_PROCESS_SLOT (get_data, NULL);
  return iface->get_data (process);
}

gboolean
varnel_osc_process_handler_created (VarnelOscProcess *process)
{
  VARNEL_PROCESS_SLOT (handler_created, FALSE);
  return iface->handler_created (process);
}

gint
varnel_osc_process_get_source (VarnelOscProcess *process)
{
  VARNEL_PROCESS_SLOT (get_source, 0);
  return iface->get_source (process);
}

gint
varnel_osc_process_get_channel (VarnelOscProcess *process)
{
  VARNEL_PROCESS_SLOT (get_channel, 0);
  return iface->get_channel (process);
}

gboolean
varnel_osc_process_get_noise (VarnelOscProcess *process)
{
  VARNEL_PROCESS_SLOT (get_noise, FALSE);
  return iface->get_noise (process);
}

NauvixAcousticDataInfo
varnel_osc_process_get_data_info (VarnelOscProcess *process)
{
  // Has to exist before the macro, which returns it both for a wrong instance and for an empty
  // slot.
  NauvixAcousticDataInfo none = {};
  VARNEL_PROCESS_SLOT (get_data_info, none);
  return iface->get_data_info (process);
}

guint32
varnel_osc_process_get_n_values (VarnelOscProcess *process)
{
  VARNEL_PROCESS_SLOT (get_n_values, 0);
  return iface->get_n_values (process);
}

gboolean
varnel_osc_process_is_complex (VarnelOscProcess *process)
{
  VARNEL_PROCESS_SLOT (is_complex, FALSE);
  return iface->is_complex (process);
}

gdouble
varnel_osc_process_convert_value (VarnelOscProcess *,
                                  gint              unit,
                                  gdouble           scale,
                                  gdouble           value)
{
  // With scale 0.5 and value 0.2, unit 0 gives 0.1, unit 1 gives 100, unit 2 gives 0.2 and unit 3
  // gives -20. varnel_osc_convert_values does the same for arrays, so a change here belongs there
  // too.
  switch (unit)
    {
    case 0:
      return scale * value;
    case 1:
      return scale * value * 1000.0;
    case 2:
      return value;
    case 3:
      // A product of 0 gives minus infinity and a negative one NaN; callers must cope with both.
      return 20.0 * std::log10 (scale * value);
    default:
      return 0.0;
    }
}
