/*
 * Stateless arithmetic for received strings: it walks a gain table by the codes packed in the
 * samples, mirrors 14-bit values in place, and times an echo by tracing a running sum back from
 * its peak. No function depends on another. The echo search works in the caller's vectors, which
 * only grow, so repeated calls on strings of similar length do not allocate.
 */
#include "nauvix-delka4-decode.h"

#include <cmath>
#include <cstring>

guint32
delka4_tvg_decode (const gfloat *gains,
                   guint32       m,
                   guint32       held,
                   const guint8 *samples,
                   guint32       n,
                   guint32       data_type,
                   gfloat       *curve)
{
  guint32 hash = 5381;
  if (m == 0)
    return hash;
  guint32 c = MIN (held, n);
  for (guint32 p = 0; p < c; p++)
    curve[p] = gains[0];

  const guint byte = data_type == NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT ? 1 : 3;
  static const gint step[4] = { 0, 1, -1, 3 };
  gint index = 0;
  // The index carries over from sample to sample: with ten gains, the codes 1, 3, 2 take it from 0
  // to 1, 4, 3.
  for (guint32 p = c, k = 0; p < n; p++, k++)
    {
      guint q = samples[4 * k + byte] >> 6;
      hash = hash * 33 + q + 65;
      index = CLAMP (index + step[q], 0, (gint) m - 1);
      curve[p] = gains[index];
    }
  return hash;
}

/* 0x3FFF - x equals x ^ 0x3FFF for x in [0, 0x3FFF]: one exclusive or
 * per word, 32 and then eight bytes at a time (the mask in memory order, so that the
 * host's byte order does not matter). */
void
delka4_invert_14bit (guint8 *bytes,
                     gsize   size)
{
  static const guint8 pattern[8] = { 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F };
  guint64 mask;
  memcpy (&mask, pattern, sizeof mask);
  gsize i = 0;
  for (; i + 32 <= size; i += 32)
    {
      guint64 w[4];
      memcpy (w, bytes + i, sizeof w);
      for (guint64 &x : w)
        x ^= mask;
      memcpy (bytes + i, w, sizeof w);
    }
  for (; i + 8 <= size; i += 8)
    {
      guint64 w;
      memcpy (&w, bytes + i, sizeof w);
      w ^= mask;
      memcpy (bytes + i, &w, sizeof w);
    }
  for (; i + 2 <= size; i += 2)
    {
      bytes[i] ^= 0xFF;
      bytes[i + 1] ^= 0x3F;
    }
}

gboolean
delka4_echo_find (const NauvixComplexFloat *points,
                  guint32                   n,
                  gdouble                   rate,
                  gdouble                   blank,
                  std::vector<gdouble>     &a,
                  std::vector<gdouble>     &s,
                  gdouble                  *time)
{
  if (n < 8 || !std::isfinite (rate) || rate <= 0 || !std::isfinite (blank))
    return FALSE;
  gdouble samples = blank * rate / 750;
  // Written as a negation and placed before the integer cast, so an overflowed, infinite product
  // is refused here and not converted.
  if (!(samples < n))
    return FALSE;
  guint32 b = MAX ((guint32) MAX (samples, 0.0), 3u);
  if (n < b)
    return FALSE;

  if (a.size () < n)
    {
      a.resize (n);
      s.resize (n);
    }
  for (guint32 i = 0; i < n; i++)
    {
      gdouble v = i <= b ? 0.0 : std::sqrt ((gdouble) points[i].re * points[i].re + (gdouble) points[i].im * points[i].im);
      a[i] = std::isfinite (v) ? CLAMP (v, 0.0, 1.0) : 0.0;
    }
  s[3] = 0.0;
  guint32 peak_at = 4;
  gdouble peak = 0.0;
  for (guint32 i = 4; i + 4 <= n; i++)
    {
      // The sum gains the point three ahead and loses the one four behind; the loop bound keeps i
      // + 3 inside the string.
      s[i] = s[i - 1] - a[i - 4] + a[i + 3];
      if (s[i] > peak)
        {
          peak = s[i];
          peak_at = i;
        }
    }
  guint32 c = peak_at;
  // Walks back from the peak to the first sum below a tenth of it. With no positive sum the walk
  // ends at the blanking edge and gives no echo.
  while (c > b)
    {
      gboolean held = s[c] >= peak / 10;
      c--;
      if (!held)
        break;
    }
  /* A leading edge at or before the blanking end is no echo. */
  if (c <= b)
    return FALSE;
  *time = (c - 3) / rate;
  return TRUE;
}

