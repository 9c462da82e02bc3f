#ifndef DELKA_GENERATION_H
#define DELKA_GENERATION_H

#include <glib-object.h>
#include <stddef.h>

#include "delka-board-params.h"
#include "delka-data-protocol.h"
#include "delka-ep.h"
#include "delka-register-const.h"
#include "delka-export.h"

G_BEGIN_DECLS

/* Code block of a generator: four codes and a mode byte, 17 bytes, packed,
 * little-endian.  Read it through delka_le_get_* of delka-ep.h. */
#pragma pack(push, 1)
typedef struct
{
  guint32 m;
  guint32 n;
  guint32 p;
  guint32 z;
  guint8  mode;
} DelkaCodeBlock;

/* A signal set by hand (5th generation), 27 bytes, packed, little-endian. */
typedef struct
{
  guint16 code;              /*  0: 32768 to 65535 */
  gdouble sample_rate;       /*  2: Hz */
  gdouble duration;          /* 10: s */
  guint8  sample_multiple;   /* 18: sample-multiple selector */
  guint8  flags;             /* 19: bit 0 the board works through the DFD block */
  guint8  mode;              /* 20: generator mode, must be 4 */
  guint16 time_r;            /* 21: delay code TimeR */
  guint16 time_i;            /* 23: delay code TimeI */
  guint16 min_rpd;           /* 25: minimal RPD, below 256 (its low byte is used) */
} DelkaManualSignal;
#pragma pack(pop)

#define DELKA_CODE_BLOCK_SIZE    17
#define DELKA_MANUAL_SIGNAL_SIZE 27

G_STATIC_ASSERT (sizeof (DelkaCodeBlock) == DELKA_CODE_BLOCK_SIZE);
G_STATIC_ASSERT (offsetof (DelkaCodeBlock, mode) == 16);
G_STATIC_ASSERT (sizeof (DelkaManualSignal) == DELKA_MANUAL_SIGNAL_SIZE);
G_STATIC_ASSERT (offsetof (DelkaManualSignal, sample_rate) == 2);
G_STATIC_ASSERT (offsetof (DelkaManualSignal, duration) == 10);
G_STATIC_ASSERT (offsetof (DelkaManualSignal, sample_multiple) == 18);
G_STATIC_ASSERT (offsetof (DelkaManualSignal, flags) == 19);
G_STATIC_ASSERT (offsetof (DelkaManualSignal, mode) == 20);
G_STATIC_ASSERT (offsetof (DelkaManualSignal, time_r) == 21);
G_STATIC_ASSERT (offsetof (DelkaManualSignal, time_i) == 23);
G_STATIC_ASSERT (offsetof (DelkaManualSignal, min_rpd) == 25);

#define DELKA_TYPE_GENERATION (delka_generation_get_type ())
DELKA_EXPORT
G_DECLARE_INTERFACE (DelkaGeneration, delka_generation, DELKA, GENERATION, GObject)

/* A board generation: computes the timing of the boards into their records
 * and programs the board registers.  `params` is the control's array of
 * board records, as many as the generation's "board-count"; `in_state` has
 * one entry per record, 1 when the board is to run. */
struct _DelkaGenerationInterface
{
  GTypeInterface parent_iface;

  gboolean (*calc_board_params) (DelkaGeneration         *generation,
                                 DelkaBoardParams        *params,
                                 const EP                *ep,
                                 const gint              *in_state,
                                 const DelkaPglConst     *pgl_const);
  gboolean (*set_board_params)  (DelkaGeneration         *generation,
                                 DelkaBoardParams        *params,
                                 const gint              *in_state,
                                 DelkaDataProtocol       *protocol);
  gboolean (*set_signal_params) (DelkaGeneration         *generation,
                                 gint                     board,
                                 const DelkaCodeBlock    *code_block,
                                 const DelkaManualSignal *manual);
};

/* The functions below serve the library and its tests; the shared library
 * exports only delka_generation_get_type(). */

/* A new generation object for version 4 or 5, NULL for any other version. */
DelkaGeneration *delka_generation_new               (gint                     gen_version,
                                                     gint                     board_count);

gboolean         delka_generation_calc_board_params (DelkaGeneration         *generation,
                                                     DelkaBoardParams        *params,
                                                     const EP                *ep,
                                                     const gint              *in_state,
                                                     const DelkaPglConst     *pgl_const);

gboolean         delka_generation_set_board_params  (DelkaGeneration         *generation,
                                                     DelkaBoardParams        *params,
                                                     const gint              *in_state,
                                                     DelkaDataProtocol       *protocol);

gboolean         delka_generation_set_signal_params (DelkaGeneration         *generation,
                                                     gint                     board,
                                                     const DelkaCodeBlock    *code_block,
                                                     const DelkaManualSignal *manual);

G_END_DECLS

#endif /* DELKA_GENERATION_H */
