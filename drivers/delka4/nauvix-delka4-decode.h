/* The pure computations of the sonar driver's data path: the gain curve
 * of a string from the gain codes of its samples, the samples of an
 * inverted channel, and the bottom echo of a compressed echo-sounder
 * string. */
#ifndef NAUVIX_DELKA4_DECODE_H
#define NAUVIX_DELKA4_DECODE_H

#include <nauvix-buffer.h>

#include <vector>

/* A time stamp moved forward to `time`, but never past `now`: a sonar
 * clock running ahead cannot hide later silence. */
static inline gint64
delka4_later_time (gint64 last, gint64 time, gint64 now)
{
  return MAX (last, MIN (time, now));
}

/* Fills curve[0..n-1] from the m gain factors: the first `held` points
 * (at most n) take gains[0], then the 2-bit code of sample k (top bits of
 * byte 3 of each 4-byte sample, byte 1 for complex 14-bit data) moves the
 * gain index for point held + k by 0, +1, -1 or +3, kept in [0, m - 1].
 * samples holds at least 4 x n bytes.  Returns the hash of the codes read;
 * m = 0 leaves the curve alone and gives the hash of no code. */
guint32  delka4_tvg_decode (const gfloat *gains,
                            guint32       m,
                            guint32       held,
                            const guint8 *samples,
                            guint32       n,
                            guint32       data_type,
                            gfloat       *curve);

/* Inverts in place every 16-bit little-endian word v of size bytes (an odd
 * last byte is left alone) to (v & 0xC000) | (0x3FFF - (v & 0x3FFF)): the
 * 14-bit value mirrored, the gain code kept. */
void     delka4_invert_14bit (guint8 *bytes,
                              gsize   size);

/* The leading edge of the strongest echo of n compressed points sampled
 * at rate Hz, past the blanking distance blank (m): TRUE with its time
 * (s) in *time.  FALSE for fewer than 8 points, a rate that is not a
 * positive number, a blanking that covers the string, or no echo.  a and
 * s are working storage (grown to n). */
gboolean delka4_echo_find  (const NauvixComplexFloat *points,
                            guint32                   n,
                            gdouble                   rate,
                            gdouble                   blank,
                            std::vector<gdouble>     &a,
                            std::vector<gdouble>     &s,
                            gdouble                  *time);

#endif /* NAUVIX_DELKA4_DECODE_H */
