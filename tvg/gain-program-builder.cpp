/*
 * Turns a wanted gain curve into a stepwise gain program. ShapeGainStart and QuantiseGain prepare
 * the curve and its codes; BuildGainProgram run-length encodes the codes, has CompactGainSteps
 * merge brief excursions, packs the first 512 pairs into words and rebuilds Z and P from the
 * pairs. Z is therefore both input and output, and may differ afterwards from the codes passed in.
 * A pair holds its code for count + 1 samples before stepping, and the count arithmetic rests on
 * that.
 */
#include "gain-program-builder.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxCount = 255;
constexpr int kComplexLimit = 10;
constexpr int kRealLimit = 240;

/* Writes pair number `used` over the initial pairs, or appends it beyond. */
void
Append (GainStepList &pairs, int &used, gint32 step, gint32 count)
{
  GainStep pair = { step, count };
  if (used < pairs.Size ())
    pairs[used] = pair;
  else
    pairs.PushBack (pair);
  used++;
}

int
ClampIndex (int i, int size)
{
  return std::min (std::max (i, 0), size - 1);
}

} // namespace

void
ShapeGainStart (int a, int b, const CPooledArray<double> &thresholds,
                const CPooledArray<double> &in, CPooledArray<double> &out)
{
  if (&out != &in)
    out = in;
  const int n = out.Size ();
  if (n == 0 || thresholds.Empty ())
    return;

  const int last = thresholds.Size () - 1;
  a = std::min (std::max (a, 0), n - 1);
  b = std::min (std::max (b, 0), n);
  // Keeps a + b a valid index for the target: n = 100, a = 30, b = 90 reduces b to 69.
  if (a + b >= n)
    b = n - a - 1;

  const double target = out[a + b];
  for (int i = 0; i < a; i++)
    out[i] = thresholds[0];

  int k = 0;
  while (k < last && thresholds[k] < target)
    k++;
  // The search stops at the first threshold not below the target, so the one before may be nearer.
  // With 0, 10, 20 and target 14 it stops at 20 and steps back to 10; a tie keeps the upper one.
  if (k > 0 && std::fabs (thresholds[k - 1] - target) < std::fabs (thresholds[k] - target))
    k--;

  // Code steps per sample: k = 4 over b = 8 gives 0.5, and rounding yields codes 0, 1, 1, 2, 2, 3,
  // 3, 4.
  const double step = (double) k / (b == 0 ? 1 : b);
  for (int i = a; i < a + b; i++)
    out[i] = thresholds[std::min ((int) ((i - a) * step + 0.5), last)];
}

void
QuantiseGain (const CPooledArray<double> &K, const CPooledArray<double> &thresholds,
              const CPooledArray<double> &values, int step_hold,
              CPooledArray<double> &gain_out, CPooledArray<int> &code_out)
{
  const int n = values.Size ();
  gain_out.Resize (n);
  code_out.Resize (n);
  if (n == 0 || K.Empty ())
    return;

  const int last = std::min (K.Size (), thresholds.Size ()) - 1;
  int code = 0;
  while (code < last && thresholds[code] < values[0])
    code++;
  code_out[0] = code;
  gain_out[0] = K[code];

  int changed = 0;
  for (int i = 1; i < n; i++)
    {
      /* i - changed cannot overflow, where changed + step_hold could. */
      if (i - changed >= step_hold)
        {
          // With thresholds 0, 10, 20 and code 1, a value of 5 holds, 12 raises the code to 2 and
          // -1 lowers it to 0. Only one step is taken however far the value jumped.
          if (values[i] > thresholds[code] && code < last)
            {
              code++;
              changed = i;
            }
          else if (code >= 1 && values[i] < thresholds[code - 1])
            {
              code--;
              changed = i;
            }
        }
      code_out[i] = code;
      gain_out[i] = K[code];
    }
}

void
CompactGainSteps (int m, int limit, GainStepList &pairs)
{
  m = std::min (m, pairs.Size ());
  if (m < 2)
    return;

  const int last = m - 1;
  int shift = 0;
  int i = 1;
  while (i < last)
    {
      // Copies, because the writes below can land on position i. The write position i + shift
      // never passes i, as shift is never positive.
      const GainStep p = pairs[i];
      const GainStep q = pairs[i + 1];
      if (p.count < limit && p.step != 0 && q.step == -p.step)
        {
          GainStep &kept = pairs[i + shift - 1];
          const int sum = kept.count + p.count + q.count;
          if (sum > 2 * kMaxCount - 1)
            {
              pairs[i + shift] = p;
              i += 1;
            }
          else if (sum < kMaxCount - 1)
            {
              // Three pairs cover sum + 3 samples, hence one count of sum + 2: counts 3, 4, 5
              // become 14, which is 15 samples. The two opposite steps cancel, so the code after
              // the merge is unchanged, and the kept pair can absorb the next excursion too.
              kept.count = sum + 2;
              shift -= 2;
              i += 2;
            }
          else
            {
              // One pair cannot hold them all, so it takes 256 samples and a stepless pair takes
              // the rest: sum 254 leaves count 0, and the largest accepted sum, 509, leaves 255.
              kept.count = kMaxCount;
              pairs[i + shift] = GainStep { 0, sum - (kMaxCount - 1) };
              shift -= 1;
              i += 2;
            }
        }
      else
        {
          pairs[i + shift] = p;
          i += 1;
        }
    }

  /* i is last + 1 when the last pair went into a merge. */
  if (i == last)
    pairs[last + shift] = pairs[last];
  for (int j = last + shift + 1; j <= last; j++)
    pairs[j] = GainStep { 0, kMaxCount };
}

bool
BuildGainProgram (const CPooledArray<double> &K, bool complex,
                  CPooledArray<int> &Z, CPooledArray<double> &P, GainStepList &pairs,
                  guint32 program[kGainProgramWords], gint32 &start_code)
{
  const int n = Z.Size ();
  if (n == 0 || K.Empty ())
    return false;

  /* Encoding into run-length pairs over 512 initial pairs (0, 0). */
  pairs.Resize (kGainProgramWords);
  int used = 0;
  int prev = Z[0];
  int count = 0;
  int last_step = 0;
  for (int i = 1; i < n; i++)
    {
      if (Z[i] == prev)
        {
          // A run of 300 equal codes becomes (0, 255) for 256 samples, and the remaining 44 leave
          // count at 43.
          if (count + 1 > kMaxCount)
            {
              Append (pairs, used, 0, count);
              last_step = 0;
              count = 0;
            }
          else
            count++;
        }
      else
        {
          // Only the direction is kept, so neighbouring codes must differ by at most one, as
          // QuantiseGain makes them.
          const int step = Z[i] > prev ? 1 : -1;
          Append (pairs, used, step, count);
          last_step = step;
          prev = Z[i];
          count = 0;
        }
    }
  /* The closing pair covers the samples after the last change; its step
   * (that of the pair before it) would act only after the string's end. */
  Append (pairs, used, last_step, count);

  CompactGainSteps (used, complex ? kComplexLimit : kRealLimit, pairs);

  // Must follow the compaction, which finds excursions by their opposite steps.
  if (!complex)
    for (int j = 0; j < pairs.Size (); j++)
      if (pairs[j].step < 0)
        pairs[j].step = 0;

  if (pairs.Size () > kGainProgramWords)
    {
      int j = 0;
      // Finds the last pair that still changes the code; only if it lies beyond the program's 512
      // words are the pairs before it compacted again.
      for (int k = pairs.Size () - 1; k > 0; k--)
        if (pairs[k].step != 0)
          {
            j = k;
            break;
          }
      if (j >= kGainProgramWords)
        CompactGainSteps (j, complex ? kComplexLimit : kRealLimit, pairs);
    }

  for (int w = 0; w < kGainProgramWords; w++)
    {
      const GainStep &pair = pairs[w];
      // A count of 20 with a rising step gives 0x114, with a falling one 0x214.
      guint32 word = (guint32) pair.count & kGainWordCountMask;
      if (pair.step > 0)
        word |= kGainWordUp;
      else if (pair.step < 0)
        word |= kGainWordDown;
      program[w] = word;
    }
  start_code = Z[0];

  /* The codes and gains the pairs produce. */
  Z.Resize (n);
  int code = start_code;
  int sample = 0;
  for (int j = 0; j < pairs.Size () && sample < n; j++)
    {
      for (int c = 0; c <= pairs[j].count && sample < n; c++)
        Z[sample++] = code;
      code += pairs[j].step;
    }
  P.Resize (n);
  // Without falling steps the rebuilt code can climb past the last gain, so the index is limited
  // here while Z keeps the raw code.
  for (int i = 0; i < n; i++)
    P[i] = K[ClampIndex (Z[i], K.Size ())];
  return true;
}
