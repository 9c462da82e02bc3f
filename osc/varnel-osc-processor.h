#ifndef VARNEL_OSC_PROCESSOR_H
#define VARNEL_OSC_PROCESSOR_H

#include <nauvix-cache.h>
#include <nauvix-data-player.h>

#include "varnel-osc-process-log.h"
#include "varnel-osc-process.h"

G_BEGIN_DECLS

/* The processes of one oscilloscope, run on the track of a data player.
 *
 * The processes are registered, then the processor is bound; from then on
 * it follows the player: its "track-changed", "channels-opened" and
 * "process" handlers run on the player thread and open and execute the
 * processes in an order where every process comes after those it reads.
 * Edits and math ranges are queued under a lock and take effect at the
 * next step.  In its own "ready" handler, on the main context and before
 * any handler connected after the processor was made, the processor
 * publishes copies of the results; the getters return those copies, which
 * are valid until the next "ready".
 *
 * Registration, bind, edits and math ranges may be called from any thread;
 * the getters from the player's main context.  Signal "handler-changed"
 * (no arguments), on the player thread: a process opened its reader.
 * Shut the player down before the processor is released: its handlers
 * run on the player thread. */

#define VARNEL_TYPE_OSC_PROCESSOR (varnel_osc_processor_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscProcessor, varnel_osc_processor, VARNEL, OSC_PROCESSOR, GObject)

/* New object on player (required) and cache (may be NULL); NULL, with a
 * warning, without a player. */
VARNEL_OSC_EXPORT
VarnelOscProcessor       *varnel_osc_processor_new              (NauvixDataPlayer    *player,
                                                                 NauvixCache         *cache);

/* Registration, before bind: each gives the new process id, or -1 once
 * bound or for an unknown source id.  source is a source type, channel an
 * index from 1, math the VarnelMathFlags of the entry. */
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_real         (VarnelOscProcessor *processor,
                                                                 gint                source,
                                                                 gint                channel,
                                                                 gboolean            noise,
                                                                 gint                math);
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_amplitude    (VarnelOscProcessor *processor,
                                                                 gint                source,
                                                                 gint                channel,
                                                                 gboolean            noise,
                                                                 gboolean            convolve,
                                                                 gint                math);
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_tvg          (VarnelOscProcessor *processor,
                                                                 gint                source,
                                                                 gint                channel,
                                                                 gboolean            noise,
                                                                 gint                math);
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_complex      (VarnelOscProcessor *processor,
                                                                 gint                source,
                                                                 gint                channel,
                                                                 gboolean            noise,
                                                                 gboolean            convolve,
                                                                 gint                math);
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_signal       (VarnelOscProcessor *processor,
                                                                 gint                source,
                                                                 gint                channel,
                                                                 gboolean            noise,
                                                                 gint                math);
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_depth        (VarnelOscProcessor *processor,
                                                                 gint                channel);
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_import       (VarnelOscProcessor *processor,
                                                                 const gchar        *path);
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_log          (VarnelOscProcessor *processor,
                                                                 gint                channel);
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_spectrum     (VarnelOscProcessor *processor,
                                                                 gint32              source_id,
                                                                 gint                math);
VARNEL_OSC_EXPORT gint32  varnel_osc_processor_add_binary       (VarnelOscProcessor *processor,
                                                                 gint                operation,
                                                                 gint32              first_id,
                                                                 gint32              second_id,
                                                                 gint                math);

/* Closes registration; FALSE when already bound. */
VARNEL_OSC_EXPORT gboolean varnel_osc_processor_bind            (VarnelOscProcessor *processor);

/* Queues a copy of record for the process of its id (unknown ids are
 * dropped). */
VARNEL_OSC_EXPORT void    varnel_osc_processor_edit             (VarnelOscProcessor  *processor,
                                                                 const VarnelProcess *record);

/* The sample range of the statistics of a process that has some. */
VARNEL_OSC_EXPORT void    varnel_osc_processor_set_math_range   (VarnelOscProcessor *processor,
                                                                 gint32              id,
                                                                 gint64              from,
                                                                 gint64              to);

/* The statistic flag of a process (not a depth process) and its range
 * (from and to may be NULL); FALSE, all zero, when it has none. */
VARNEL_OSC_EXPORT gboolean varnel_osc_processor_get_math        (VarnelOscProcessor *processor,
                                                                 gint32              id,
                                                                 gint                flag,
                                                                 gint64             *from,
                                                                 gint64             *to,
                                                                 NauvixComplexFloat *value);

/* Published results (borrowed, valid until the next "ready"), with their
 * number of points in count; NULL for an unknown id or another kind. */
VARNEL_OSC_EXPORT const gfloat             *varnel_osc_processor_get_real         (VarnelOscProcessor *processor,
                                                                                   gint32              id,
                                                                                   guint32            *count);
VARNEL_OSC_EXPORT const NauvixComplexFloat *varnel_osc_processor_get_complex      (VarnelOscProcessor *processor,
                                                                                   gint32              id,
                                                                                   guint32            *count);
/* Real parts (re TRUE) or imaginary parts of a complex, signal or binary
 * result. */
VARNEL_OSC_EXPORT const gfloat             *varnel_osc_processor_get_complex_part (VarnelOscProcessor *processor,
                                                                                   gint32              id,
                                                                                   gboolean            re,
                                                                                   guint32            *count);
/* Zero-filled for an unknown id. */
VARNEL_OSC_EXPORT NauvixAcousticDataInfo    varnel_osc_processor_get_data_info    (VarnelOscProcessor *processor,
                                                                                   gint32              id);
/* The last depth of a depth process, 0 for others. */
VARNEL_OSC_EXPORT gdouble                   varnel_osc_processor_get_depth        (VarnelOscProcessor *processor,
                                                                                   gint32              id);
VARNEL_OSC_EXPORT VarnelOscLogRecord *const *varnel_osc_processor_get_log         (VarnelOscProcessor *processor,
                                                                                   gint32              id,
                                                                                   guint32            *count);
/* 0 for an unknown id. */
VARNEL_OSC_EXPORT VarnelProcessType         varnel_osc_processor_get_process_type (VarnelOscProcessor *processor,
                                                                                   gint32              id);
VARNEL_OSC_EXPORT gboolean                  varnel_osc_processor_is_noise         (VarnelOscProcessor *processor,
                                                                                   gint32              id);

G_END_DECLS

#endif /* VARNEL_OSC_PROCESSOR_H */
