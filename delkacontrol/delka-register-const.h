#ifndef DELKA_REGISTER_CONST_H
#define DELKA_REGISTER_CONST_H

#include <glib.h>
#include <stddef.h>

#include "delka-export.h"

G_BEGIN_DECLS

/* Properties of one PGL version of the sonar controller: a 286-byte packed
 * little-endian record that crosses libraries unchanged (read by offset, or
 * through delka_le_get_* of delka-ep.h).  Fields named unk_* are not read by
 * this library. */

#define DELKA_PGL_CONST_SIZE     286
#define DELKA_PGL_CONST_NO_MODEL 0xFFFF

#pragma pack(push, 1)

typedef struct
{
  guint16 model_code;            /*   0: the PGL version; 0xFFFF: no constants */
  gdouble clock;                 /*   2: controller clock, MHz */
  guint8  sync;                  /*  10: 0 no external sync, 1 external, 2 external and passed on */
  guint8  time_format;           /*  11: 3 plain milliseconds, else packed h/m/s/ms */
  gfloat  receive_delay;         /*  12: fixed receive delay, ms */
  guint8  unk_16[3];             /*  16 */
  guint8  board_layout;          /*  19 */
  guint8  board_kind[4];         /*  20: 3 and 4 interleaved kinds, 255 none */
  guint8  unk_24[4];             /*  24 */
  guint32 sample_granularity;    /*  28 */
  guint32 second_granularity;    /*  32 */
  gint32  min_samples;           /*  36 */
  guint32 held_samples[4];       /*  40: samples at gain entry 0, per board */
  guint32 max_samples;           /*  56 */
  gfloat  delay_factor;          /*  60 */
  guint32 rdac_count;            /*  64: RDAC codes per channel, 0 none */
  guint32 unk_68;                /*  68 */
  guint8  unk_72;                /*  72 */
  guint32 gain_count;            /*  73: gain values per channel */
  guint8  unk_77[3];             /*  77 */
  guint8  complex;               /*  80: 2 complex (I/Q) samples */
  guint8  unk_81;                /*  81 */
  guint16 unk_82;                /*  82 */
  guint8  transient;             /*  84: transient parameter of automatic TVG */
  guint8  unk_85;                /*  85 */
  gfloat  pulse_gap;             /*  86: gap between boards' pulses, ms */
  gdouble unk_90[4];             /*  90 */
  gdouble unk_122[4];            /* 122 */
  guint32 unk_154[4];            /* 154 */
  gfloat  unk_170[4];            /* 170 */
  guint8  unk_186[4];            /* 186 */
  guint32 unk_190[4];            /* 190 */
  guint32 unk_206[4];            /* 206 */
  guint32 unk_222[4];            /* 222 */
  guint32 min_distance[4];       /* 238: m, per board */
  guint32 max_distance[4];       /* 254: m, per board */
  gint32  unk_270[4];            /* 270 */
} DelkaPglConst;

#pragma pack(pop)

G_STATIC_ASSERT (sizeof (DelkaPglConst) == DELKA_PGL_CONST_SIZE);
G_STATIC_ASSERT (offsetof (DelkaPglConst, clock) == 2);
G_STATIC_ASSERT (offsetof (DelkaPglConst, sync) == 10);
G_STATIC_ASSERT (offsetof (DelkaPglConst, time_format) == 11);
G_STATIC_ASSERT (offsetof (DelkaPglConst, receive_delay) == 12);
G_STATIC_ASSERT (offsetof (DelkaPglConst, board_layout) == 19);
G_STATIC_ASSERT (offsetof (DelkaPglConst, board_kind) == 20);
G_STATIC_ASSERT (offsetof (DelkaPglConst, sample_granularity) == 28);
G_STATIC_ASSERT (offsetof (DelkaPglConst, second_granularity) == 32);
G_STATIC_ASSERT (offsetof (DelkaPglConst, min_samples) == 36);
G_STATIC_ASSERT (offsetof (DelkaPglConst, held_samples) == 40);
G_STATIC_ASSERT (offsetof (DelkaPglConst, max_samples) == 56);
G_STATIC_ASSERT (offsetof (DelkaPglConst, delay_factor) == 60);
G_STATIC_ASSERT (offsetof (DelkaPglConst, rdac_count) == 64);
G_STATIC_ASSERT (offsetof (DelkaPglConst, unk_72) == 72);
G_STATIC_ASSERT (offsetof (DelkaPglConst, gain_count) == 73);
G_STATIC_ASSERT (offsetof (DelkaPglConst, complex) == 80);
G_STATIC_ASSERT (offsetof (DelkaPglConst, transient) == 84);
G_STATIC_ASSERT (offsetof (DelkaPglConst, pulse_gap) == 86);
G_STATIC_ASSERT (offsetof (DelkaPglConst, unk_90) == 90);
G_STATIC_ASSERT (offsetof (DelkaPglConst, unk_154) == 154);
G_STATIC_ASSERT (offsetof (DelkaPglConst, unk_186) == 186);
G_STATIC_ASSERT (offsetof (DelkaPglConst, min_distance) == 238);
G_STATIC_ASSERT (offsetof (DelkaPglConst, max_distance) == 254);
G_STATIC_ASSERT (offsetof (DelkaPglConst, unk_270) == 270);

/* Fills `record` (286 bytes) with the defaults and then the constants of
 * `version` (bits 4 to 15 of the PGL version word).  A version without
 * constants keeps the defaults with the model code 0xFFFF. */
DELKA_EXPORT
void delka_register_const_get_PGL_by_version (guint32        version,
                                              DelkaPglConst *record);

G_END_DECLS

#endif /* DELKA_REGISTER_CONST_H */
