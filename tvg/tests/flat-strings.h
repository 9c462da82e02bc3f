#ifndef TVG_TESTS_FLAT_STRINGS_H
#define TVG_TESTS_FLAT_STRINGS_H

/* The synthetic acoustic strings of synthetic-strings.h for C tests of the
 * flat interface. */

#include "nauvix-varu-records.h"

G_BEGIN_DECLS

typedef struct
{
  guint16  code;             /* signal record: pulse, sampling and second rate */
  double   sound_speed;      /* m/s */
  double   max_range;        /* m: the string's length */
  double   bottom;           /* m; 0: no bottom echo */
  double   second_echo;      /* relative amplitude of the echo at 2 x bottom; 0: none */
  double   bottom_amplitude; /* echo amplitude at 10 m */
  double   bottom_tail;      /* m: 1/e length of the backscatter after the echo */
  double   reverberation;    /* at 1 m */
  int      start_code;
  double   tvg_db_per_decade;
  gboolean noise_string;
  guint8   skip;
  double   time;             /* s of the day */
} FlatScene;

typedef struct
{
  guint16   *words;
  guint32    count;
  StringInfo info;
  double     bottom;         /* m; NaN without a bottom echo */
  double     second_echo;    /* m; NaN without one */
} FlatString;

/* A scene of 100 m with a strong bottom at 30 m, signal 101, time 43200 s. */
void        flat_scene_init   (FlatScene *scene);
/* One string of the scene from the generator of `seed`. */
FlatString *flat_string_new   (const FlatScene *scene, guint64 seed);
void        flat_string_free  (FlatString *string);
/* 512 gains of 0.15 dB steps from -20 dB. */
void        flat_default_gains (gfloat gains[512]);

G_END_DECLS

#endif /* TVG_TESTS_FLAT_STRINGS_H */
