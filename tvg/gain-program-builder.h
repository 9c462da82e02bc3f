#ifndef TVG_GAIN_PROGRAM_BUILDER_H
#define TVG_GAIN_PROGRAM_BUILDER_H

/* From a desired gain per sample to the 512-word gain program of a receive
 * channel: shaping of the start of the string, quantising into one gain
 * code per sample, and the program words with the codes and gains that the
 * program really produces.
 *
 * A program word holds a hold count in bits 0 to 7 (the current code stays
 * for count + 1 samples), then bit 8 raises the code by one or bit 9 lowers
 * it by one; bits 10 to 31 are 0. */

#include "pooled-array.h"

#include <glib.h>

constexpr int     kGainProgramWords = 512;
constexpr guint32 kGainWordCountMask = 0xFF;
constexpr guint32 kGainWordUp = 0x100;
constexpr guint32 kGainWordDown = 0x200;

/* Run-length pair: hold the current code for count + 1 samples (count 0 to
 * 255), then change it by step (+1, -1 or 0). */
struct GainStep
{
  gint32 step;
  gint32 count;
};

typedef CPooledArray<GainStep> GainStepList;

/* Shaping of the start: the output (which may be the input) becomes a copy
 * of the input whose first `a` samples take the lowest threshold and whose
 * next `b` samples climb in equal code steps to the threshold nearest to
 * input[a + b].  Negative counts count as 0. */
void ShapeGainStart (int a, int b, const CPooledArray<double> &thresholds,
                     const CPooledArray<double> &in, CPooledArray<double> &out);

/* One code per sample with a hysteresis band of one threshold: the code
 * moves by at most one per sample, two moves are at least `step_hold`
 * samples apart, and a value between thresholds[code - 1] and
 * thresholds[code] keeps the code.  The thresholds are in the domain of the
 * values and have one entry per gain of K. */
void QuantiseGain (const CPooledArray<double> &K, const CPooledArray<double> &thresholds,
                   const CPooledArray<double> &values, int step_hold,
                   CPooledArray<double> &gain_out, CPooledArray<int> &code_out);

/* Merges short excursions (a step of count below `limit` followed by the
 * opposite step) of the first m pairs into the pair kept before them, in
 * place; pair 0 is never examined, and the positions freed up to m - 1
 * become (0, 255).  The merged pairs cover as many samples as the pairs
 * they replace. */
void CompactGainSteps (int m, int limit, GainStepList &pairs);

/* The program of the code row Z: run-length pairs, compaction (limit 10
 * with the complex flag, 240 without), falling steps turned into waits
 * without the complex flag, the 512 words and the start code Z[0]; then Z
 * and P are rebuilt from the pairs (P[i] = K[Z[i]], the code limited to K).
 * `pairs` is the caller's work list.  A row without samples, or an empty K,
 * leaves everything unchanged and answers false. */
bool BuildGainProgram (const CPooledArray<double> &K, bool complex,
                       CPooledArray<int> &Z, CPooledArray<double> &P, GainStepList &pairs,
                       guint32 program[kGainProgramWords], gint32 &start_code);

#endif /* TVG_GAIN_PROGRAM_BUILDER_H */
