#ifndef DELKA_CONTROL_H
#define DELKA_CONTROL_H

#include <glib-object.h>
#include <nauvix-param.h>

#include "delka-board-params.h"
#include "delka-collector.h"
#include "delka-data-protocol.h"
#include "delka-ep.h"
#include "delka-generation.h"
#include "delka-register-const.h"
#include "delka-sonar-bus.h"
#include "nauvix-ppi-reader.h"
#include "delka-export.h"

G_BEGIN_DECLS

/* The sonar as a whole, on one sonar bus.
 *
 * Construction talks to the sonar at once: command protocol, PGL version,
 * register map of that version, data collector, passport, init registers,
 * RDAC codes, sonar clock, board records, board generation and a stop of
 * all boards.  Any failure yields no object.
 *
 * Signals (run last, one pointer argument, emitted on the collector's
 * threads): "gli-ready" (DelkaGliString), "prm-ready" (DelkaPrmFrame),
 * "state-ready" (DelkaStateFrame).  Their times are microseconds of the
 * host's monotonic clock.  A handler may end the control or drop the last
 * reference to it: the collector is then stopped from another thread once
 * the emission has returned.
 *
 * Lists of integers are returned as new arrays ended by -1 (the gain values
 * end with the word DELKA_EP_GAIN_END); the caller frees them with g_free.
 * The control implements NauvixParam over the keys of its register map. */

#define DELKA_TYPE_CONTROL (delka_control_get_type ())
DELKA_EXPORT
G_DECLARE_FINAL_TYPE (DelkaControl, delka_control, DELKA, CONTROL, GObject)

/* 512 words played by a receive channel through each receive window: bits
 * 0-7 a hold count, bit 8 raises the gain code by one, bit 9 lowers it. */
#define DELKA_GAIN_PROGRAM_WORDS 512
typedef guint32 DelkaGainProgram[DELKA_GAIN_PROGRAM_WORDS];

#define DELKA_GAIN_PROGRAM_HOLD_MASK 0xFFu
#define DELKA_GAIN_PROGRAM_UP        0x100u
#define DELKA_GAIN_PROGRAM_DOWN      0x200u

/* Construction and end. */
DELKA_EXPORT
DelkaControl      *delka_control_new                     (DelkaSonarBus      *bus);

DELKA_EXPORT
DelkaControl      *delka_control_new_extended            (DelkaSonarBus      *bus,
                                                          gdouble             collect_time);

DELKA_EXPORT
void               delka_control_terminate               (DelkaControl       *control);

/* Getters.  They take no lock of their own and give their failure value
 * (NULL, FALSE or 0) for a control that is terminated or not constructed.
 * Call them on the thread that owns the control, or on any thread where the
 * line says so; none of them at the same time as delka_control_terminate().
 * Lists are new arrays that the caller frees with g_free. */

/* Borrowed: the control's command protocol, valid until
 * delka_control_terminate(). Its calls lock themselves, so any thread may
 * use it. */
DELKA_EXPORT
DelkaDataProtocol *delka_control_get_data_protocol       (DelkaControl       *control);

/* New copy (g_free) of the 32768-byte passport. */
DELKA_EXPORT
EP                *delka_control_get_ep                  (DelkaControl       *control);

/* New copy (g_free) of the 286-byte PGL constants of the sonar's version. */
DELKA_EXPORT
DelkaPglConst     *delka_control_get_pgl_const           (DelkaControl       *control);

/* Borrowed: the board records, valid until delka_control_terminate(), with
 * their number (1 to 4) in `count`. Board starts, signal setters and
 * delka_control_get_calc_times() rewrite them: read them on the thread that
 * calls those. */
DELKA_EXPORT
DelkaBoardParams  *delka_control_get_board_params        (DelkaControl       *control,
                                                          guint              *count);

/* New array (g_free) of the board numbers (0 to 3) of the passport,
 * ascending, ended by -1. */
DELKA_EXPORT
gint32            *delka_control_get_boards_id           (DelkaControl       *control);

/* New array (g_free) of the receive channels (0 to 6) of `board`, ended by
 * -1; NULL for a slot without a board. */
DELKA_EXPORT
gint32            *delka_control_get_channels            (DelkaControl       *control,
                                                          guint               board);

/* New array (g_free) of the non-zero signal codes of the first 24 presets of
 * `board` (32 with `flag`), in preset order, ended by -1; NULL for a slot
 * without a board. */
DELKA_EXPORT
gint32            *delka_control_get_signals_code        (DelkaControl       *control,
                                                          guint               board,
                                                          gboolean            flag);

/* New copy (g_free) of the 256-byte parameter block of the signal record
 * `signal_code`; NULL when there is none. Any thread. */
DELKA_EXPORT
NauvixPpiParams   *delka_control_get_signal_info         (DelkaControl       *control,
                                                          guint               signal_code);

/* New array (g_free) of the passport's gain values of receive channel
 * `channel` (0 to 6), as many as the PGL constants' gain count, ended by the
 * word DELKA_EP_GAIN_END. */
DELKA_EXPORT
gfloat            *delka_control_get_gain_vals           (DelkaControl       *control,
                                                          guint               channel);

/* Board period and wait time, in seconds, that `board` would have with the
 * boards of `boards_id` (ended by -1) started; the board records are
 * computed and put back, so call it on the thread of the board setters. */
DELKA_EXPORT
gboolean           delka_control_get_calc_times          (DelkaControl       *control,
                                                          guint               board,
                                                          const gint32       *boards_id,
                                                          gdouble            *board_period,
                                                          gdouble            *wait_time);

/* The host monotonic time, in microseconds, at which the sonar clock was
 * last set to zero. Any thread. */
DELKA_EXPORT
gint64             delka_control_get_time_diff           (DelkaControl       *control);

/* The collector's figures for receive channel `channel` (0 to 6): packets
 * lost in total, their share in percent of the packets expected, complete
 * and incomplete strings. Any thread. */
DELKA_EXPORT
gboolean           delka_control_get_statistic           (DelkaControl       *control,
                                                          guint               channel,
                                                          guint32            *lost,
                                                          gfloat             *lost_percent,
                                                          guint32            *complete,
                                                          guint32            *incomplete);

/* The figures of delka_control_get_statistic() summed over the seven
 * channels (the percentages added). Any thread. */
DELKA_EXPORT
gboolean           delka_control_get_statistic_all       (DelkaControl       *control,
                                                          guint32            *lost,
                                                          gfloat             *lost_percent,
                                                          guint32            *complete,
                                                          guint32            *incomplete);

/* New reference (g_object_unref) to the schema of the register keys. Any
 * thread. */
DELKA_EXPORT
NauvixDataSchema  *delka_control_get_schema              (DelkaControl       *control);

/* Boards. */
DELKA_EXPORT
gboolean           delka_control_start_boards            (DelkaControl       *control,
                                                          const gint32       *boards_id);

DELKA_EXPORT
gboolean           delka_control_stop_boards             (DelkaControl       *control);

/* Times in seconds, used at the next start: each finite and not negative
 * and together at most 65.535 s (a board period in 16 bits of
 * milliseconds); other times are refused with a warning and FALSE. */
DELKA_EXPORT
gboolean           delka_control_set_receive_time        (DelkaControl       *control,
                                                          guint               board,
                                                          gdouble             receive_time,
                                                          gdouble             wait_time);

DELKA_EXPORT
gboolean           delka_control_set_signal_code         (DelkaControl       *control,
                                                          guint               board,
                                                          guint               signal_code);

/* 5th generation only: a signal given by its generator code block and its
 * manual signal record (code 32768 to 65535, minimal RPD below 256). */
DELKA_EXPORT
gboolean           delka_control_set_signal_code_manual  (DelkaControl            *control,
                                                          guint                    board,
                                                          const DelkaCodeBlock    *code_block,
                                                          const DelkaManualSignal *manual);

DELKA_EXPORT
gboolean           delka_control_set_receive_mode        (DelkaControl       *control,
                                                          guint               board,
                                                          gint                mode);

DELKA_EXPORT
gboolean           delka_control_set_isss_mode           (DelkaControl       *control,
                                                          guint               board,
                                                          guint32             value);

DELKA_EXPORT
gboolean           delka_control_set_beaming_mode        (DelkaControl       *control,
                                                          guint               board,
                                                          gboolean            enable);

/* Gain. */
DELKA_EXPORT
gboolean           delka_control_set_gain                (DelkaControl       *control,
                                                          guint               channel,
                                                          const guint32      *program,
                                                          guint               count);

DELKA_EXPORT
gboolean           delka_control_set_gain_mode           (DelkaControl       *control,
                                                          guint               board,
                                                          gint                mode);

/* Synchronisation. */
DELKA_EXPORT
gboolean           delka_control_sync_internal_set       (DelkaControl       *control);

DELKA_EXPORT
gboolean           delka_control_sync_internal_out_set   (DelkaControl       *control,
                                                          gboolean            positive,
                                                          gdouble             duration,
                                                          gboolean            second);

DELKA_EXPORT
gboolean           delka_control_sync_external_set       (DelkaControl       *control,
                                                          gboolean            positive,
                                                          gdouble             duration,
                                                          gboolean            second);

DELKA_EXPORT
gboolean           delka_control_sync_external_out_set   (DelkaControl       *control,
                                                          gboolean            positive,
                                                          gdouble             duration,
                                                          gboolean            second);

DELKA_EXPORT
gboolean           delka_control_sync_external_blank_set (DelkaControl       *control,
                                                          gint                mode);

DELKA_EXPORT
gboolean           delka_control_sync_internal_blank_set (DelkaControl       *control,
                                                          gint                enable,
                                                          gint                period);

G_END_DECLS

#endif /* DELKA_CONTROL_H */
