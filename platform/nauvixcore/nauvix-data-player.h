#ifndef NAUVIX_DATA_PLAYER_H
#define NAUVIX_DATA_PLAYER_H

#include "nauvix-core-export.h"

#include <nauvix-db.h>
#include <nauvix-source.h>

#include <glib-object.h>

G_BEGIN_DECLS

/* Plays the recorded channels of a track step by step.  The player runs
 * its own thread, "nauvix-player", and keeps the main context of the
 * thread that made it.
 *
 * Signals:
 *   "track-changed" (NauvixDB *db, gchar *project, gchar *track)
 *   "channels-opened" ()
 *   "process" (gint64 time)
 *        emitted on the player thread, one at a time;
 *   "range" (gint64 first, gint64 last)
 *   "ready" (gint64 time)
 *        emitted on the main context; the next "process" waits until the
 *        "ready" handlers of the step have run (or the player is shut
 *        down).
 *
 * A track change gives "track-changed", "channels-opened", "range" and a
 * step at the start of the range; "channels-opened" comes again whenever
 * a channel that was missing appears, "range" whenever it grows.  The
 * range spans the player's channels, and so do the steps to the next or
 * previous record.  Times are microseconds.
 *
 * Every function returns at once and may be called from any thread,
 * handlers of the player's own signals included: requests are queued,
 * and of the seeks the last wins.  After nauvix_data_player_shutdown
 * nothing is emitted. */

#define NAUVIX_TYPE_DATA_PLAYER (nauvix_data_player_get_type ())
NAUVIX_CORE_EXPORT
G_DECLARE_FINAL_TYPE (NauvixDataPlayer, nauvix_data_player, NAUVIX, DATA_PLAYER, GObject)

/* What a player channel reads of an acoustic channel.  A channel of the
 * log source is the track's log, one of the NMEA source the k-th sensor's
 * sentences ("nmea-<k>"), whatever the kind. */
typedef enum
{
  NAUVIX_DATA_PLAYER_DATA   = 1,
  NAUVIX_DATA_PLAYER_NOISE  = 2,
  NAUVIX_DATA_PLAYER_SIGNAL = 3,
  NAUVIX_DATA_PLAYER_TVG    = 4
} NauvixDataPlayerChannelKind;

/* New object; starts the player thread, paused, without a track. */
NAUVIX_CORE_EXPORT
NauvixDataPlayer *nauvix_data_player_new            (void);

/* Plays a track of db (a new reference is kept; NULL db: no track). */
NAUVIX_CORE_EXPORT
void              nauvix_data_player_set_track      (NauvixDataPlayer            *player,
                                                     NauvixDB                    *db,
                                                     const gchar                 *project,
                                                     const gchar                 *track);

/* Adds a channel (index from 1) to those the player spans: its id, above
 * 0, or -1 for an unknown source or kind. */
NAUVIX_CORE_EXPORT
gint32            nauvix_data_player_add_channel    (NauvixDataPlayer            *player,
                                                     NauvixSourceType             source,
                                                     guint                        channel,
                                                     NauvixDataPlayerChannelKind  kind);

NAUVIX_CORE_EXPORT
void              nauvix_data_player_remove_channel (NauvixDataPlayer            *player,
                                                     gint32                       id);

/* TRUE while the id names an added channel (opened or not yet). */
NAUVIX_CORE_EXPORT
gboolean          nauvix_data_player_channel_is_exist (NauvixDataPlayer          *player,
                                                     gint32                       id);

/* Plays from the current time at speed times wall time, at most 50 steps
 * a second, stepping whenever a channel passed a record. */
NAUVIX_CORE_EXPORT
void              nauvix_data_player_play           (NauvixDataPlayer            *player,
                                                     gdouble                      speed);
NAUVIX_CORE_EXPORT
void              nauvix_data_player_pause          (NauvixDataPlayer            *player);
/* Pauses and steps to the start of the range. */
NAUVIX_CORE_EXPORT
void              nauvix_data_player_stop           (NauvixDataPlayer            *player);
/* Follows the newest record of the channels. */
NAUVIX_CORE_EXPORT
void              nauvix_data_player_real_time      (NauvixDataPlayer            *player);
NAUVIX_CORE_EXPORT
void              nauvix_data_player_seek           (NauvixDataPlayer            *player,
                                                     gint64                       time);
/* Steps to the first record of any channel after (before) the current
 * time. */
NAUVIX_CORE_EXPORT
void              nauvix_data_player_seek_next      (NauvixDataPlayer            *player);
NAUVIX_CORE_EXPORT
void              nauvix_data_player_seek_prev      (NauvixDataPlayer            *player);

/* TRUE while playing or in real time. */
NAUVIX_CORE_EXPORT
gboolean          nauvix_data_player_is_played      (NauvixDataPlayer            *player);

/* Stops the player thread (joined, unless called from it) for good. */
NAUVIX_CORE_EXPORT
void              nauvix_data_player_shutdown       (NauvixDataPlayer            *player);

G_END_DECLS

#endif /* NAUVIX_DATA_PLAYER_H */
