/* The sonar driver's own gain programs: 512 words that a receive channel
 * plays through each receive window (bits 0-7 a hold count, bit 8 one gain
 * step up). */
#ifndef NAUVIX_DELKA4_GAIN_PROGRAM_H
#define NAUVIX_DELKA4_GAIN_PROGRAM_H

#include <glib.h>

#define DELKA4_PROGRAM_WORDS 512
#define DELKA4_PROGRAM_UP    0x100u

/* What a program of one channel depends on. */
struct Delka4GainInput
{
  gdouble        rate;          /* sampling rate, Hz */
  gdouble        half_velocity; /* m/s */
  gdouble        pulse;         /* pulse duration, s */
  gdouble        receive_time;  /* s */
  guint32        held_samples;  /* samples at gain entry 0 */
  const gfloat  *gain_db;       /* the channel's gain table, dB */
  guint32        n_gains;       /* valid entries */
};

/* Each fills all 512 words of `program`, starting from zeros, and never
 * writes past them. */
void delka4_gain_program_zero        (guint32 *program);
void delka4_gain_program_constant    (const Delka4GainInput &in, gdouble gain, guint32 *program);
void delka4_gain_program_linear      (const Delka4GainInput &in, gdouble gain0, gdouble step,
                                      guint32 *program);
void delka4_gain_program_logarithmic (const Delka4GainInput &in, gdouble gain0, gdouble beta,
                                      gdouble alpha, guint32 *program);

#endif /* NAUVIX_DELKA4_GAIN_PROGRAM_H */
