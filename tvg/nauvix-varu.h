#ifndef NAUVIX_VARU_H
#define NAUVIX_VARU_H

#include <glib.h>

#include "delka-ep.h"
#include "nauvix-varu-records.h"
#include "nauvix-varu-export.h"

G_BEGIN_DECLS

/* Flat interface of the automatic TVG library.
 *
 * A handle is one signal parameter controller: seven automatic gain
 * channels (receive channels 0 to 6), four board processors with their
 * bottom trackers (receiver boards 0 to 3) and the working-mode control.
 * No function reports an error; a channel outside 0 to 6 makes a channel
 * function do nothing.  The calls on one handle are serialised by a lock
 * of the handle, so a worker thread and an apply path may share it; no
 * exception leaves a function. */

typedef struct _NauvixVaru NauvixVaru;

/* A new handle; NULL only when memory ran out. */
NAUVIX_VARU_EXPORT
NauvixVaru *nauvix_varu_new (void);
/* Deletes the handle; NULL does nothing. */
NAUVIX_VARU_EXPORT
void nauvix_varu_destroy (NauvixVaru *varu);
/* Resets every gain channel. */
NAUVIX_VARU_EXPORT
void nauvix_varu_init_varu (NauvixVaru *varu);

/* The gain of each of the 512 gain codes of a channel (copied). */
NAUVIX_VARU_EXPORT
void nauvix_varu_set_ku (NauvixVaru *varu, guint32 channel, const gfloat *gains,
                         gboolean complex);
/* Receive channel (0 to 6) to receiver board (0 to 3), key and value being
 * integers stored in the pointers (GINT_TO_POINTER); entries outside those
 * ranges are ignored.  The table is copied.  The board of channel 6 follows
 * the strongest echo unless the complex type is 34 to 38. */
NAUVIX_VARU_EXPORT
void nauvix_varu_set_channel_to_board_map (NauvixVaru *varu, GHashTable *map,
                                           gboolean flag);
NAUVIX_VARU_EXPORT
void nauvix_varu_set_complex_type (NauvixVaru *varu, guint32 type);
/* Milliseconds and samples. */
NAUVIX_VARU_EXPORT
void nauvix_varu_set_varu_transient_parameters (NauvixVaru *varu,
                                                gdouble minimal_gain_time,
                                                gdouble transient_time,
                                                gint32 hold_samples);
/* Target level: index 0 to 13 (clamped) of 8 to 2048. */
NAUVIX_VARU_EXPORT
void nauvix_varu_setA0 (NauvixVaru *varu, gint32 index);
/* Promptitude and hysteresis: index 0 to 4 (clamped). */
NAUVIX_VARU_EXPORT
void nauvix_varu_set_promptitude (NauvixVaru *varu, gint32 index);
NAUVIX_VARU_EXPORT
void nauvix_varu_set_minimal_KU_time (NauvixVaru *varu, gint32 channel, gdouble time,
                                      gint32 flag);
/* 0 ranges from outside, 1 the library's bottom detection, any other value
 * 2 (ranges from outside, the channels' range modes kept). */
NAUVIX_VARU_EXPORT
void nauvix_varu_set_range_source (NauvixVaru *varu, guint32 source);
/* Metres; ignored while the range source is 1. */
NAUVIX_VARU_EXPORT
void nauvix_varu_set_range (NauvixVaru *varu, guint32 channel, gdouble minimum,
                            gdouble maximum);

/* One received string of a channel: `count` interleaved I/Q words.  Writes
 * the channel's current 512-word gain program and start code, the bottom
 * range found for the string's board and the mode data of the string;
 * range and mode data fields the string did not fill are 0 (all of them for
 * a channel outside 0 to 6, which leaves program and start code as they
 * are). */
NAUVIX_VARU_EXPORT
void nauvix_varu_process_data (NauvixVaru *varu, guint32 channel, const guint16 *words,
                               guint32 count, const StringInfo *info, gint32 mode,
                               guint32 *program, guint32 *start_code,
                               NauvixVaruRangeForVaru *range,
                               AutoModeChannelData *mode_data);

/* Working-mode recommendation. */
NAUVIX_VARU_EXPORT
gdouble nauvix_varu_get_max_explotable_factor_quota (NauvixVaru *varu, gint32 channel);
NAUVIX_VARU_EXPORT
NeedChangeModesResult nauvix_varu_is_need_change_modes (NauvixVaru *varu, gint32 distance,
                                                        const guint32 *modes,
                                                        guint32 count);
NAUVIX_VARU_EXPORT
void nauvix_varu_set_auto_mode_performance_criterion (NauvixVaru *varu, gint32 criterion);
NAUVIX_VARU_EXPORT
void nauvix_varu_set_depth (NauvixVaru *varu, gdouble a, gdouble b);
/* The distance list, the boards with their modes (only the first 4 boards
 * are taken) and the passport; traces to standard output. */
NAUVIX_VARU_EXPORT
void nauvix_varu_set_modes_info (NauvixVaru *varu,
                                 const NauvixVaruDistListNode *distances,
                                 gint32 distance_count,
                                 const NauvixVaruBoardInfoTech *boards,
                                 gint32 board_count, const EP *passport, gboolean flag);
NAUVIX_VARU_EXPORT
void nauvix_varu_set_work_boards_info (NauvixVaru *varu,
                                       const NauvixVaruWorkBoardsInfo *info);

/* Sets the process-wide sound speed (m/s) of every handle; it reaches a
 * board at its next signal change.  A value that is not a finite positive
 * number is refused with a warning and the speed stays. */
NAUVIX_VARU_EXPORT
void nauvix_varu_set_sound_speed (gdouble speed);

G_END_DECLS

#endif /* NAUVIX_VARU_H */
