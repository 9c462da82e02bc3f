/* Inside the library only: the instance of DelkaGeneration5th and what its
 * facets share (delka-generation-5th.cpp: the object and a signal set by
 * hand; delka-generation-5th-timing.cpp: generator records, DFD codes and
 * the board timing; delka-generation-5th-writes.cpp: the register writes). */
#ifndef DELKA_GENERATION_5TH_PRIVATE_H
#define DELKA_GENERATION_5TH_PRIVATE_H

#include "delka-generation-5th.h"

#include <memory>
#include <type_traits>
#include <vector>

#include "delka-dds-item.h"
#include "delka-dfd-reader.h"
#include "delka-generation-private.h"

#define MIN_PERIOD 10u
#define MAX_PERIOD 65535u

/* Passport: the model letters and board type of the DFD mode, the
 * generation word that selects no generator RAM, and the DFD constants. */
#define DFD_MODEL_AT         64
#define DFD_MODEL_A          65
#define DFD_BOARD_TYPE       12
#define GENERATION_NO_SELRAM 1280
#define EP_POWER_LOW         31830
#define EP_POWER_HIGH        31831
#define EP_AMPLITUDE_LOW     31832
#define EP_AMPLITUDE_HIGH    31840
#define EP_CLOCK_FACTOR1     31848
#define EP_CLOCK_FACTOR2     31856

/* Tries of a table load. */
#define TABLE_TRIES 5

/* Board layouts of the PGL constants. */
enum
{
  LAYOUT_GENERAL = 0,
  LAYOUT_ONE_RECEIVER = 1,
  LAYOUT_THREE_BOARDS = 2,
  LAYOUT_THREE_BOARDS_OWN_TIMES = 4,
  LAYOUT_TWO_BOARDS = 5,
};

/* A board's generator: the generator block, the raw data and the data as
 * the controller takes it. */
struct Gen5Item
{
  DelkaDdsBlock        block {};
  std::vector<guint8>  raw;
  std::vector<guint8>  data;
  bool                 loaded = false;
};

using DfdReader = std::shared_ptr<DelkaDfdReader>;

/* Everything a calculation computes for the following register writes.  A
 * calculation works on a copy; the register writes that follow it make the
 * copy current, so a calculation that is only asked for leaves the state of
 * the next start as it was. */
struct Gen5State
{
  std::vector<Gen5Item>    items;
  DfdReader            dfd;
  guint32              clk_f1 = 0;
  guint32              clk_f2 = 0;
  guint32              power = 0;
  std::vector<gint>    last_counts;
  std::vector<gint>    grown;
  std::vector<guint8>  ep;          /* the passport given to the calculation */
  DelkaPglConst        pgl {};
  bool                 have_records = false;
  gint                 dfd_mode = 0;

  const EP *passport () const { return (const EP *) ep.data (); }
};

struct _DelkaGeneration5th
{
  GObject parent_instance;

  /* Construct-only properties. */
  DelkaGenerationProps props;

  /* The caller's thread only (the control's start and its setters).  The
   * states and the manual flags are created by init and sized by the
   * construction. */
  Gen5State         *current;
  Gen5State         *pending;     /* the last calculation, until its writes */
  gboolean           have_pending;
  std::vector<gint> *manual;
};

static inline guint
board_count (const DelkaGeneration5th *self)
{
  return delka_generation_board_count (&self->props);
}

static inline bool
runs (const gint *in_state,
      guint       count,
      guint       i)
{
  return i < count && in_state[i] == 1;
}

/* The board's signal changed, or it is to be started or stopped. */
static inline bool
changed (const DelkaBoardParams *params,
         const gint             *in_state,
         guint                   count,
         guint                   i)
{
  return i < count && (params[i].signal_changed || (in_state[i] == 1) != (params[i].started != 0));
}

/* Boards whose generator counts: in DFD mode every board but board 1, and
 * board 1 when it is to run; otherwise the boards to run. */
static inline bool
counts (const Gen5State &s,
        const gint  *in_state,
        guint        count,
        guint        i)
{
  return s.dfd_mode ? (i != 1 || runs (in_state, count, i)) : runs (in_state, count, i);
}

/* The interface's calc_board_params (delka-generation-5th-timing.cpp) and
 * set_board_params (delka-generation-5th-writes.cpp), with its types. */
std::remove_pointer_t<decltype (DelkaGenerationInterface::calc_board_params)> delka_generation_5th_calc_board_params;
std::remove_pointer_t<decltype (DelkaGenerationInterface::set_board_params)> delka_generation_5th_set_board_params;

#endif /* DELKA_GENERATION_5TH_PRIVATE_H */
