#ifndef NAUVIX_DELKA4_ATVG_H
#define NAUVIX_DELKA4_ATVG_H

#include <glib-object.h>

#include <nauvix-buffer.h>
#include <nauvix-source.h>

G_BEGIN_DECLS

#ifndef NAUVIX_DELKA4_API
#define NAUVIX_DELKA4_API __attribute__ ((visibility ("default")))
#endif

/* The automatic-TVG worker of the sonar driver: one TVG handle and the
 * thread "delka4-atvg" that turns strings of side-scan sources into gain
 * programs.
 *
 * Signals, emitted on "delka4-atvg":
 *   "tvg" (int source type, int receive channel, pointer to the 512 words
 *     of a gain program, valid during the emission);
 *   "noise-done" (): the noise estimation asked for has ended.
 *
 * Every call on the TVG handle is made under the worker's handle lock, so
 * the setters may be called from any thread. */
#define NAUVIX_TYPE_DELKA4_ATVG (nauvix_delka4_atvg_get_type ())
NAUVIX_DELKA4_API GType nauvix_delka4_atvg_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixDelka4ATVG, nauvix_delka4_atvg, NAUVIX, DELKA4_ATVG, GObject)

/* range modes ("delka4-atvg-mode") */
#define NAUVIX_DELKA4_ATVG_MODE_AUTO 0
#define NAUVIX_DELKA4_ATVG_MODE_ECHO 1

/* A new worker (caller owns it): mode 0, CPU share 30 %, update period
 * 2 s, its TVG handle made and its thread running. */
NAUVIX_DELKA4_API
NauvixDelka4ATVG *nauvix_delka4_atvg_new               (void);

/* Registers a source by its first channel: receive channel (0 to 6), the
 * receiver board (0 to 3) that feeds it and its 512 passport gains
 * (copied).  A source met again is left as it is.  Construction only. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_add_source        (NauvixDelka4ATVG *atvg,
                                                        NauvixSourceType  source,
                                                        guint             channel,
                                                        const gfloat     *gains,
                                                        gboolean          complex,
                                                        guint             board);

/* Gives the TVG handle the map receive channel -> receiver board of the
 * registered sources.  Construction only. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_bind_sources      (NauvixDelka4ATVG *atvg);

/* TRUE when the source is registered. */
NAUVIX_DELKA4_API
gboolean          nauvix_delka4_atvg_set_enable        (NauvixDelka4ATVG *atvg,
                                                        NauvixSourceType  source,
                                                        gboolean          enable);

/* A string of a registered, enabled source for the worker: only complex
 * 14-bit data, copied into the source's noise or data slot when that slot
 * is free (else the string is dropped). */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_add_data          (NauvixDelka4ATVG *atvg,
                                                        NauvixSourceType  source,
                                                        gint64            time,
                                                        gboolean          noise,
                                                        guint32           code,
                                                        NauvixBuffer     *data);

/* The passport's model byte and the PGL constants' transient byte. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_set_init          (NauvixDelka4ATVG *atvg,
                                                        guint             model,
                                                        guint             transient);

/* Target level and sensitivity, 0 to 1 (clamped); non-finite values are
 * refused. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_set_levels        (NauvixDelka4ATVG *atvg,
                                                        gdouble           level,
                                                        gdouble           sensitivity);

/* The pulse duration, s, of a registered source; a value that is not
 * finite is refused. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_set_start_delay   (NauvixDelka4ATVG *atvg,
                                                        NauvixSourceType  source,
                                                        gdouble           duration);

/* The sound speed, m/s, of every TVG handle of the process; refused when
 * not finite and positive. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_set_svm           (NauvixDelka4ATVG *atvg,
                                                        gdouble           speed);

/* The depth, m, used in echo-sounder range mode, shared by every worker of
 * the process: clamped to [0.1, 1000], kept in centimetres; NaN refused. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_set_depth         (NauvixDelka4ATVG *atvg,
                                                        gdouble           depth);

/* The shared depth in centimetres. */
NAUVIX_DELKA4_API
gint              nauvix_delka4_atvg_get_depth_cm      (void);

NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_set_mode          (NauvixDelka4ATVG *atvg,
                                                        gint              mode);
NAUVIX_DELKA4_API
gint              nauvix_delka4_atvg_get_mode          (NauvixDelka4ATVG *atvg);

/* Percent of one processor, stored as given. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_set_cpu_load      (NauvixDelka4ATVG *atvg,
                                                        gint              share);
NAUVIX_DELKA4_API
gint              nauvix_delka4_atvg_get_cpu_load      (NauvixDelka4ATVG *atvg);

/* Seconds, kept in whole milliseconds (truncated, clamped to what an int
 * holds); a value that is not finite is refused. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_set_update_period (NauvixDelka4ATVG *atvg,
                                                        gdouble           period);
NAUVIX_DELKA4_API
gdouble           nauvix_delka4_atvg_get_update_period (NauvixDelka4ATVG *atvg);

/* Every source's program delay starts again (first program about 1 s after
 * the next string). */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_reset_load_delay  (NauvixDelka4ATVG *atvg);

/* Asks for a noise estimation: waiting noise strings are dropped, every
 * source waits for a new one, and "noise-done" follows once each enabled
 * source has had one. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_set_est_noise     (NauvixDelka4ATVG *atvg);

/* Stops and joins the thread; later calls do nothing.  Not from the
 * worker's own thread. */
NAUVIX_DELKA4_API
void              nauvix_delka4_atvg_shutdown          (NauvixDelka4ATVG *atvg);

G_END_DECLS

#endif /* NAUVIX_DELKA4_ATVG_H */
