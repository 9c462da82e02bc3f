/*
 * Works out emission and receive timing for the started boards (state 1) and writes it to the
 * controller. The calculation takes pulse length and sampling rate from each board's signal record
 * and the period-to-duration ratio from the passport, staggers the emissions, and then gives the
 * started boards one common period. It leaves its results in the caller's board params and the
 * second generator's code in the object. Writing the registers reads both, so it must follow a
 * successful calculation made with the same params and states.
 */
#include "delka-generation-4th.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "delka-generation-private.h"

/* Samples below which a receive window is refused. */
#define MIN_SAMPLES 16

/* The longest common period, ms. */
#define MAX_PERIOD 65535u

/* Board type of a board with a second generator. */
#define DUAL_GENERATOR_BOARD_TYPE 10

struct _DelkaGeneration4th
{
  GObject parent_instance;

  /* Construct-only properties. */
  DelkaGenerationProps props;

  /* The caller's thread only (the control's start). */
  gint dual_generator;
  gint second_code;     /* -1 when none */
};

static void delka_generation_4th_iface_init (DelkaGenerationInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (DelkaGeneration4th, delka_generation_4th, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (DELKA_TYPE_GENERATION, delka_generation_4th_iface_init))

static DelkaGenerationProps *
get_props (GObject *object)
{
  return &DELKA_GENERATION_4TH (object)->props;
}

static void
delka_generation_4th_init (DelkaGeneration4th *self)
{
  // Zero-filled memory would read as code 0, so "none" has to be set explicitly.
  self->second_code = -1;
}

static void
delka_generation_4th_class_init (DelkaGeneration4thClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  // The properties live in the props struct inside the instance; get_props is how the shared
  // property code reaches it.
  delka_generation_install_properties (object_class, get_props);
}

static guint
board_count (DelkaGeneration4th *self)
{
  return delka_generation_board_count (&self->props);
}

/* Held samples of board record i (four in the constants). */
static guint32
held_samples (const DelkaPglConst *pgl,
              guint                i)
{
  return i < G_N_ELEMENTS (pgl->held_samples)
           ? delka_le_get_u32 (pgl, offsetof (DelkaPglConst, held_samples) + 4 * i)
           : 0;
}

/* The dual-generator flag and the code of the second generator: the board-1
 * preset at the index of the board-0 preset of the first board's signal. */
static void
setup_generators (DelkaGeneration4th *self,
                  const DelkaBoardParams    *params,
                  const EP                  *ep)
{
  const guint count = board_count (self);

  // Looks at the type of each configured board, started or not.
  self->dual_generator = 0;
  for (guint b = 0; b < count; b++)
    if (delka_ep_get_board_type (ep, b) == DUAL_GENERATOR_BOARD_TYPE)
      self->dual_generator = 1;

  self->second_code = -1;
  // params[0] is read below, so an empty board list has to leave here.
  if (count == 0)
    return;
  for (guint j = 0; j < DELKA_EP_PRESETS; j++)
    if (delka_ep_get_preset_code (ep, 0, j) == params[0].signal_code)
      {
        self->second_code = delka_ep_get_preset_code (ep, 1, j);
        return;
      }
}

typedef struct
{
  gdouble duration;     /* T, ms */
  gdouble sample_rate;  /* Fs, Hz */
} BoardSignal;

/* The board's pulse duration and sampling rate from its signal record. */
static gboolean
board_signal (const DelkaBoardParams *p,
              BoardSignal            *signal)
{
  const NauvixPpiParams *block = p->reader != NULL ? nauvix_ppi_reader_params (p->reader) : NULL;
  if (block == NULL)
    {
      g_warning ("DelkaGeneration4th: No signal record for board %d", (gint) p->number);
      return FALSE;
    }

  // The record holds seconds: 0.005 becomes 5 ms.
  signal->duration = delka_le_get_f64 (block, offsetof (NauvixPpiParams, duration)) * 1000.0;
  signal->sample_rate = delka_le_get_f64 (block, offsetof (NauvixPpiParams, sample_rate));
  // Both values must be positive; calc_board() divides by the sampling rate.
  if (!delka_generation_positive (signal->duration) || !delka_generation_positive (signal->sample_rate))
    {
      g_warning ("DelkaGeneration4th: Invalid signal params for board %d", (gint) p->number);
      return FALSE;
    }
  return TRUE;
}

// Logs and returns FALSE, so that callers can fail in one statement.
static gboolean
invalid_times (const DelkaBoardParams *p)
{
  g_warning ("DelkaGeneration4th: Invalid receive or wait time for board %d", (gint) p->number);
  return FALSE;
}

/* Step 1 for one started board: pulse, RPD, delay and board period; the
 * board's full period into `full`. */
static gboolean
calc_board (DelkaBoardParams    *p,
            guint                index,
            const BoardSignal   &signal,
            const EP            *ep,
            const DelkaPglConst *pgl,
            guint64             *acc,
            guint32             *full)
{
  const gdouble T = signal.duration;
  const gdouble receive = p->receive_time;

  p->pulse_duration = T;

  guint32 rpd;
  if (!delka_generation_preset_rpd (ep, p->number, p->signal_code, &rpd))
    {
      g_warning ("DelkaGeneration4th: Invalid Code_zi params for board %d", (gint) p->number);
      return FALSE;
    }
  p->rpd = rpd;

  // `acc` counts tenths of a millisecond over the boards started so far, so the first started
  // board has no delay. With a factor of 1.5 and T = 5 ms the step is 75, and the next board emits
  // 7.5 ms later.
  const gdouble delay = (gdouble) *acc / 10.0;
  p->emission_delay = delay;
  guint32 step;
  if (!delka_generation_ceil_u32 ((gdouble) delka_le_get_f32 (pgl, offsetof (DelkaPglConst, delay_factor)) * T * 10.0, &step))
    return invalid_times (p);
  *acc += step;

  guint32 L;
  // Time needed to receive, in whole ms rounded up. 100 held samples at 50000 Hz give 2 ms; with a
  // receive delay of 0.5, a receive time of 100 and T = 5 the sum is 2 + 0.5 + 100 + 6 = 108.5, so
  // L = 109. After a delay of 7.5 ms, L1 = 116.5.
  if (!delka_generation_ceil_u32 ((gdouble) held_samples (pgl, index) * 1000.0 / signal.sample_rate
                                    + (gdouble) delka_le_get_f32 (pgl, offsetof (DelkaPglConst, receive_delay))
                                    + receive + 1.2 * T,
                                  &L))
    return invalid_times (p);
  const gdouble L1 = (gdouble) L + delay;

  guint32 M;
  // The period that the preset's ratio asks for: a ratio of 20 with T = 5 ms gives 100 ms.
  if (!delka_generation_ceil_u32 (rpd * T, &M))
    return invalid_times (p);
  // Results up to 10 become 10 ms; 11 and above stay.
  if (M < 11)
    M = 10;

  gdouble W = p->wait_time;
  // Receiving plus waiting outlasts the ratio's period, so reception sets the board period. The
  // part of L1 beyond the receive time is then taken out of the wait, down to 0. With L1 = 116.5,
  // a receive time of 100 and a wait of 50, the wait becomes 33.5 and the full period 150.
  if (L1 + W > M)
    {
      p->board_period = L1;
      if (W > 0 && L1 + W > receive + W)
        W = MAX (0.0, W - (L1 - receive));
    }
  else
    {
      // The ratio's period already covers reception and the wait, so no wait is added. With M =
      // 200, L1 = 116.5 and a wait of 50, the full period is 200.
      p->board_period = M;
      W = 0;
    }

  if (!delka_generation_trunc_u32 (W + p->board_period, full))
    return invalid_times (p);
  return TRUE;
}

static gboolean
delka_generation_4th_calc_board_params (DelkaGeneration     *generation,
                                        DelkaBoardParams    *params,
                                        const EP            *ep,
                                        const gint          *in_state,
                                        const DelkaPglConst *pgl)
{
  auto *self = DELKA_GENERATION_4TH (generation);
  g_return_val_if_fail (pgl != NULL, FALSE);

  const guint count = board_count (self);
  // Runs before the checks below and refreshes the two fields that the register writes use later.
  setup_generators (self, params, ep);

  const guint32 granularity = delka_le_get_u32 (pgl, offsetof (DelkaPglConst, sample_granularity));
  // The second pass takes a remainder by the granularity, so zero would divide by zero. With no
  // board started it is never used, and the call succeeds.
  if (granularity == 0 && std::any_of (in_state, in_state + count, [] (gint s) { return s == 1; }))
    {
      g_warning ("DelkaGeneration4th: Invalid sample granularity");
      return FALSE;
    }

  // Kept from the first pass for the second, under the same board index; entries of boards that
  // are not started stay unused.
  std::vector<BoardSignal> signals (count);
  guint64 acc = 0;
  guint32 common = 0;
  for (guint i = 0; i < count; i++)
    {
      if (in_state[i] != 1)
        continue;
      guint32 full;
      if (!board_signal (&params[i], &signals[i])
          || !calc_board (&params[i], i, signals[i], ep, pgl, &acc, &full))
        return FALSE;
      common = MAX (common, full);
    }
  // The longest full period among the started boards, capped at MAX_PERIOD. A second pass is
  // needed because it is known only after the last board.
  common = MIN (common, MAX_PERIOD);

  for (guint i = 0; i < count; i++)
    {
      if (in_state[i] != 1)
        continue;
      DelkaBoardParams *p = &params[i];
      p->common_period = common;
      p->receive_window = 1.2 * signals[i].duration + p->receive_time;
      guint32 n;
      if (!delka_generation_ceil_u32 (p->receive_window * signals[i].sample_rate / 1000.0, &n))
        return invalid_times (p);
      // A short tail beyond a multiple of the granularity is dropped, a longer one kept. At a
      // granularity of 1024, 5130 samples leave 10 and become 5120, while 5300 leave 180 and stay.
      const guint32 r = n % granularity;
      if (r < MIN_SAMPLES)
        n -= r;
      p->sample_count = n;
      // Dropping the tail can leave nothing: 10 samples at a granularity of 1024 become 0 and are
      // refused here.
      if (n < MIN_SAMPLES)
        {
          g_warning ("DelkaGeneration4th: Please increase receive time for board %d\n"
                     "Unable to start emitting with time receive %f ms",
                     (gint) p->number, p->receive_time);
          return FALSE;
        }
    }
  return TRUE;
}

// Writes board by board and stops at the first failure; registers written before it keep their new
// values.
static gboolean
delka_generation_4th_set_board_params (DelkaGeneration   *generation,
                                       DelkaBoardParams  *params,
                                       const gint        *in_state,
                                       DelkaDataProtocol *protocol)
{
  auto *self = DELKA_GENERATION_4TH (generation);
  const guint count = board_count (self);
  gboolean first = TRUE;

  for (guint i = 0; i < count; i++)
    {
      if (in_state[i] != 1)
        continue;
      const DelkaBoardParams *p = &params[i];
      guint32 delay, period;
      // Back to tenths of a millisecond, so 7.5 ms is written as 75. Board numbers start at 0 and
      // the register names at 1.
      if (!delka_generation_trunc_u32 (p->emission_delay * 10.0, &delay)
          || !delka_generation_write (protocol, delay, "/PGL/GZI/w_DelZI%d", p->number + 1))
        return FALSE;
      // The common period is the same for the started boards, so it is written once, with the
      // first of them, and less one: 150 ms goes out as 149.
      if (first)
        {
          if (!delka_generation_trunc_u32 (p->common_period - 1.0, &period)
              || !delka_generation_write (protocol, period, "/PGL/SIN/w_PrdStZI"))
            return FALSE;
          first = FALSE;
        }
      if (!delka_generation_write (protocol, p->signal_code, "/PGL/GZI/w_CodeZI%d", p->number + 1))
        return FALSE;
      // Comes after the board's own code, so when both go to w_CodeZI2 the second generator's code
      // is the one that stays.
      if (self->dual_generator && self->second_code != -1
          && !delka_generation_write (protocol, (guint32) self->second_code, "/PGL/GZI/w_CodeZI%d", 2))
        return FALSE;
    }

  // Written last, and also when no board is started; its outcome is the result of the call.
  return delka_generation_write (protocol, 1, "/PGL/GZI/c_ResErrPrmZI");
}

static void
delka_generation_4th_iface_init (DelkaGenerationInterface *iface)
{
  iface->calc_board_params = delka_generation_4th_calc_board_params;
  iface->set_board_params = delka_generation_4th_set_board_params;
}
