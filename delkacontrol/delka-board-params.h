#ifndef DELKA_BOARD_PARAMS_H
#define DELKA_BOARD_PARAMS_H

#include <glib.h>

#include "nauvix-ppi-reader.h"

G_BEGIN_DECLS

/* The record of one receiver board: identity and requested timing filled by
 * the sonar control, computed timing written by the board generation. */
typedef struct
{
  guint32          number;             /* board number, 0 to 3 (registers use number + 1) */
  guint32          signal_code;        /* 0 until a signal is set */
  gdouble          receive_time;       /* ms */
  gdouble          wait_time;          /* ms */
  gdouble          board_period;       /* ms, written by the generation */
  gdouble          pulse_duration;     /* ms, written by the generation */
  guint32          rpd;                /* minimal period-to-duration ratio, written by the generation */
  gdouble          receive_window;     /* ms, written by the generation */
  gdouble          common_period;      /* ms, written by the generation */
  gdouble          emission_delay;     /* ms, written by the generation */
  guint32          sample_count;       /* points per string, written by the generation */
  NauvixPpiReader *reader;             /* the board's signal record, owned by the record */
  gint32           accumulation_mode;  /* 1; 3 for board 0 of model letter "A" */
  guint8           started;
  guint8           time_changed;       /* set by a new receive or wait time */
  guint8           signal_changed;     /* set by a new signal code */
} DelkaBoardParams;

G_END_DECLS

#endif /* DELKA_BOARD_PARAMS_H */
