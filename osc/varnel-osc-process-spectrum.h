#ifndef VARNEL_OSC_PROCESS_SPECTRUM_H
#define VARNEL_OSC_PROCESS_SPECTRUM_H

#include "varnel-osc-process.h"

G_BEGIN_DECLS

/* The magnitude spectrum of another process's samples over a range of
 * sample indices, points ordered by frequency around the signal's centre
 * frequency, in the scope's y unit. */

#define VARNEL_TYPE_OSC_PROCESS_SPECTRUM (varnel_osc_process_spectrum_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscProcessSpectrum, varnel_osc_process_spectrum, VARNEL, OSC_PROCESS_SPECTRUM, GObject)

/* Keeps a reference to source.  New object. */
VARNEL_OSC_EXPORT
VarnelOscProcess *varnel_osc_process_spectrum_new            (VarnelOscProcess *source);

/* The source (borrowed). */
VARNEL_OSC_EXPORT
VarnelOscProcess *varnel_osc_process_spectrum_get_source     (VarnelOscProcess *process);

/* Replaces the source when it is not NULL, and takes its buffer and data
 * description again. */
VARNEL_OSC_EXPORT
void              varnel_osc_process_spectrum_set_source     (VarnelOscProcess *process,
                                                              VarnelOscProcess *source);

/* Samples from .. to - 1 of the source; to 0 (or past the end) means up
 * to the end. */
VARNEL_OSC_EXPORT
void              varnel_osc_process_spectrum_set_range      (VarnelOscProcess *process,
                                                              gint64            from,
                                                              gint64            to);

/* With change set, frequency (Hz) is the heterodyne in place of the data's
 * own. */
VARNEL_OSC_EXPORT
void              varnel_osc_process_spectrum_set_heterodyne (VarnelOscProcess *process,
                                                              gboolean          change,
                                                              gdouble           frequency);

G_END_DECLS

#endif /* VARNEL_OSC_PROCESS_SPECTRUM_H */
