#ifndef NAUVIX_DELKA4_NMEA_ECHO_H
#define NAUVIX_DELKA4_NMEA_ECHO_H

#include <glib-object.h>

#include <nauvix-buffer.h>
#include <nauvix-source.h>

G_BEGIN_DECLS

#ifndef NAUVIX_DELKA4_API
#define NAUVIX_DELKA4_API __attribute__ ((visibility ("default")))
#endif

/* The echo-sounder worker of the sonar driver: the thread "delka4-echo"
 * finds the bottom in strings of echo sources and turns it into depth
 * sentences.
 *
 * Signal "data" (int source type, int64 time us, double distance m,
 * NauvixBuffer with the sentence and its terminating zero), emitted on
 * "delka4-echo".  The setters may be called from any thread. */
#define NAUVIX_TYPE_DELKA4_NMEA_ECHO (nauvix_delka4_nmea_echo_get_type ())
NAUVIX_DELKA4_API GType nauvix_delka4_nmea_echo_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixDelka4NmeaEcho, nauvix_delka4_nmea_echo, NAUVIX, DELKA4_NMEA_ECHO, GObject)

/* A new worker (caller owns it) with its thread running: period 1 ms,
 * blanking 0. */
NAUVIX_DELKA4_API
NauvixDelka4NmeaEcho *nauvix_delka4_nmea_echo_new          (void);

/* A new disabled source unless it is there already.  Construction only. */
NAUVIX_DELKA4_API
void                  nauvix_delka4_nmea_echo_add_source   (NauvixDelka4NmeaEcho *echo,
                                                            NauvixSourceType      source);

/* TRUE when the source is registered. */
NAUVIX_DELKA4_API
gboolean              nauvix_delka4_nmea_echo_set_enable   (NauvixDelka4NmeaEcho *echo,
                                                            NauvixSourceType      source,
                                                            gboolean              enable);

/* A string of a registered, enabled source: only complex 14-bit data,
 * taken (copied) when the source's slot is free and its period has passed
 * since the last string taken; otherwise dropped.  rate: sampling rate,
 * Hz. */
NAUVIX_DELKA4_API
void                  nauvix_delka4_nmea_echo_add_data     (NauvixDelka4NmeaEcho *echo,
                                                            NauvixSourceType      source,
                                                            gint64                time,
                                                            NauvixBuffer         *data,
                                                            gdouble               rate);

/* The signal of a source from `time` on: its matched-filter image
 * (complex floats, copied) or NULL for none, and its bandwidth, Hz.
 * Strings older than the signal are dropped once it is taken. */
NAUVIX_DELKA4_API
void                  nauvix_delka4_nmea_echo_set_signal   (NauvixDelka4NmeaEcho *echo,
                                                            NauvixSourceType      source,
                                                            gint64                time,
                                                            NauvixBuffer         *image,
                                                            gdouble               bandwidth);

/* svp: a sound velocity profile (GList of NauvixSoundVelocity), copied. */
NAUVIX_DELKA4_API
void                  nauvix_delka4_nmea_echo_set_svp      (NauvixDelka4NmeaEcho *echo,
                                                            GList                *svp);

/* Vertical offset, m, clamped to [-1000, 1000], kept in millimetres.
 * TRUE when the source is registered and the offset is not NaN. */
NAUVIX_DELKA4_API
gboolean              nauvix_delka4_nmea_echo_set_voffset  (NauvixDelka4NmeaEcho *echo,
                                                            NauvixSourceType      source,
                                                            gdouble               offset);

/* Shortest period between two strings of a source, s: clamped to [0, 10],
 * kept in whole milliseconds; NaN refused. */
NAUVIX_DELKA4_API
void                  nauvix_delka4_nmea_echo_set_period   (NauvixDelka4NmeaEcho *echo,
                                                            gdouble               period);
NAUVIX_DELKA4_API
gdouble               nauvix_delka4_nmea_echo_get_period   (NauvixDelka4NmeaEcho *echo);

/* Blanking distance, m: clamped to [0, 10], kept in whole millimetres;
 * NaN refused. */
NAUVIX_DELKA4_API
void                  nauvix_delka4_nmea_echo_set_blank    (NauvixDelka4NmeaEcho *echo,
                                                            gdouble               blank);
NAUVIX_DELKA4_API
gdouble               nauvix_delka4_nmea_echo_get_blank    (NauvixDelka4NmeaEcho *echo);

/* Stops and joins the thread; later calls do nothing.  Not from the
 * worker's own thread. */
NAUVIX_DELKA4_API
void                  nauvix_delka4_nmea_echo_shutdown     (NauvixDelka4NmeaEcho *echo);

G_END_DECLS

#endif /* NAUVIX_DELKA4_NMEA_ECHO_H */
