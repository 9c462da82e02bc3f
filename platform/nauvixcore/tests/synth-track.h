/* A synthetic track of every kind of record the track writer stores, made
 * from a seed: the tests' fixture and `nauvix-track synth`. */
#ifndef SYNTH_TRACK_H
#define SYNTH_TRACK_H

#include "nauvix-track-writer.h"

namespace synth {

constexpr guint32 kStrings = 20;        /* per acoustic channel */
constexpr gint64  kStart = 1000000;     /* time of string 0, µs */
constexpr gint64  kStep = 100000;       /* between strings */
constexpr guint32 kPoints = 1024;       /* per string */
constexpr guint32 kImage = 32;          /* points of the signal image */
constexpr guint32 kToneFrom = 10;       /* strings from here on have a tone */
constexpr guint32 kTvgEvery = 5;        /* a TVG curve with every 5th string */
constexpr gdouble kEcho = 0.5;          /* amplitude of the echo */

inline gint64 time_of (guint32 i) { return kStart + kStep * i; }
/* Point at which string i holds the echo of the signal image. */
inline guint32 echo_at (guint32 i) { return 200 + 10 * i; }
/* TVG value of curve c (made with string c x kTvgEvery) at point k. */
inline gfloat tvg_of (guint32 c, guint32 k) { return 1.0f + (gfloat) c + (gfloat) k / kPoints; }
/* Sample k of the real string i (data type 8), full scale 1.0. */
inline gdouble real_of (guint32 i, guint32 k) { return 0.5 * ((gint) ((i + k) % 200) - 100) / 100.0; }
/* Depth of sentence j. */
inline gdouble depth_of (guint32 j) { return 10.0 + 0.25 * j; }

/* The signal image: a unit sweep of kImage points. */
void image (NauvixComplexFloat *points);

/* Writes into the writer's track:
 * - side-scan starboard channel 1: complex 14-bit strings (type 11) of a
 *   little noise from the seed and the echo (image x kEcho at echo_at),
 *   their noise strings, TVG curves, the image until string kToneFrom and a
 *   tone after, source information (rate 100 kHz, scale 2.5 V);
 * - echo sounder channel 1: real 24-bit strings (type 8, real_of);
 * - profiler channel 1: amplitude strings (type 18);
 * - sensor "echosounder-nmea": per string a depth sentence (depth_of),
 *   with forward-range sentences and bad lines between them;
 * - log records.
 * FALSE when a record could not be stored. */
gboolean write_track (NauvixTrackWriter *writer, guint32 seed);

/* A sentence with its checksum and line end (new string). */
gchar *sentence (const gchar *body);

} // namespace synth

#endif /* SYNTH_TRACK_H */
