#include "nauvix-delka4-gain-program.h"

#include "nauvix-delka4-numbers.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

/* The samples before the first gain step: the held samples or the pulse,
 * whichever is longer, and one more. */
guint32
first_samples (const Delka4GainInput &in)
{
  gdouble pulse = in.rate * in.pulse;
  if (!std::isfinite (pulse))
    pulse = 0.0;
  gdouble n = MAX ((gdouble) in.held_samples, pulse) + 1;
  return delka4_to_uint (n);
}

/* Writes the start delay of n samples from word 0: 255 and a zero word
 * while 256 or more remain, then the rest.  Returns the next word. */
guint
start_delay (guint32 n, guint32 *program)
{
  guint pos = 0;
  while (n >= 256 && pos < DELKA4_PROGRAM_WORDS)
    {
      program[pos] = 255;
      pos += 2;
      n -= 255;
    }
  if (pos < DELKA4_PROGRAM_WORDS)
    program[pos++] = n;
  return MIN (pos, (guint) DELKA4_PROGRAM_WORDS);
}

/* Walks the gain table from entry 1: `target` gives the distance at which
 * entry j is due. */
void
walk (const Delka4GainInput &in, guint32 *program, const std::function<gdouble (guint32, gdouble, gdouble)> &target)
{
  const guint32 n0 = first_samples (in);
  guint pos = start_delay (n0, program);
  const gdouble fs = in.rate, v = in.half_velocity;
  if (!(fs > 0.0) || !std::isfinite (fs) || !(v > 0.0) || !std::isfinite (v))
    return;
  const gdouble dmax = (n0 / fs + in.receive_time) * v;
  gdouble h = v / fs * n0;
  guint32 j = 1;
  while (pos < DELKA4_PROGRAM_WORDS && j < in.n_gains && h <= dmax)
    {
      gdouble l = target (j, h, dmax);
      gdouble o = 0.0;
      if (h >= l)
        {
          program[pos++] = DELKA4_PROGRAM_UP;
          j++;
        }
      else
        {
          o = (l - h) * fs / v;
          if (!(o <= 255.0))
            {
              program[pos++] = 255;
              o = 255.0;
            }
          else
            {
              program[pos++] = (guint32) o | DELKA4_PROGRAM_UP;
              j++;
            }
        }
      h += (o + 1) * v / fs;
    }
}

} // namespace

void
delka4_gain_program_zero (guint32 *program)
{
  memset (program, 0, DELKA4_PROGRAM_WORDS * sizeof (guint32));
}

void
delka4_gain_program_constant (const Delka4GainInput &in, gdouble gain, guint32 *program)
{
  delka4_gain_program_zero (program);
  guint pos = start_delay (first_samples (in), program);
  guint32 k = 0;
  gdouble best = G_MAXDOUBLE;
  for (guint32 i = 0; i < in.n_gains; i++)
    {
      gdouble d = std::fabs (in.gain_db[i] - gain);
      if (d < best)
        {
          best = d;
          k = i;
        }
    }
  for (guint32 i = 0; i < k && pos < DELKA4_PROGRAM_WORDS; i++)
    program[pos++] = DELKA4_PROGRAM_UP;
}

void
delka4_gain_program_linear (const Delka4GainInput &in, gdouble gain0, gdouble step, guint32 *program)
{
  delka4_gain_program_zero (program);
  walk (in, program, [&] (guint32 j, gdouble, gdouble) {
    gdouble rise = in.gain_db[j] - gain0;
    /* A flat program reaches the entries at or below gain0 at once and
     * never one above it. */
    if (step == 0.0)
      return rise > 0.0 ? G_MAXDOUBLE : -G_MAXDOUBLE;
    return rise / step * 100;
  });
}

void
delka4_gain_program_logarithmic (const Delka4GainInput &in, gdouble gain0, gdouble beta, gdouble alpha,
                                 guint32 *program)
{
  auto g = [&] (gdouble r) { return r <= 0.0 ? -G_MAXDOUBLE : gain0 + beta * log10 (r) + alpha * r; };
  delka4_gain_program_zero (program);
  walk (in, program, [&] (guint32 j, gdouble h, gdouble dmax) {
    const gdouble want = in.gain_db[j];
    if (h > dmax)
      return G_MAXDOUBLE;
    if (g (h) - want >= 0)
      return h;
    if (g (dmax) - want < 0)
      return dmax;
    gdouble lo = h, hi = dmax, m = h;
    for (int i = 0; i < 26; i++)
      {
        m = lo + (hi - lo) / 2;
        gdouble d = g (m) - want;
        if (std::fabs (d) <= 0.1)
          break;
        if (d > 0)
          hi = m;
        else
          lo = m;
      }
    return m;
  });
}
