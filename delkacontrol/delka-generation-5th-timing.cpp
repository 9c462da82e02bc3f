/* Fifth-generation boards: generator records, DFD codes and the board
 * timing of a calculation. */
#include "delka-generation-5th-private.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "delka-debug.h"

/* ---- generator records ---- */

static gboolean
read_item (Gen5Item    *item,
           guint32  code)
{
  // The record starts zeroed, so clearing it after a failed read meets only what that read left in
  // it.
  DelkaDdsItem record = {};
  if (!delka_dds_item_read_resource (&record, code))
    {
      delka_dds_item_clear (&record);
      return FALSE;
    }

  // The item takes its own copies of both byte ranges before the record is cleared, so nothing in
  // the state points into the record.
  item->block = record.block;
  item->raw.assign (record.raw, record.raw + record.raw_size);
  item->data.assign (record.data, record.data + record.data_size);
  item->loaded = true;
  delka_dds_item_clear (&record);

  /* Code blocks are read whole: one in mode 4, two in mode 6. */
  const gsize need = item->block.mode == 4 ? DELKA_CODE_BLOCK_SIZE
                   : item->block.mode == 6 ? 2 * DELKA_CODE_BLOCK_SIZE
                   : 0;
  // Shorter data would let the register writes read past its end. The item is emptied again, so
  // loaded is false and check_boards would refuse it.
  if (item->data.size () < need)
    {
      g_warning ("DelkaGeneration5th: Invalid data in dds file with code %d", (gint) code);
      *item = Gen5Item ();
      return FALSE;
    }
  return TRUE;
}

/* ---- DFD codes ---- */

static gdouble
ep_f64_or (const EP *ep,
           gsize     offset,
           gdouble   fallback)
{
  // Only an exact zero counts as an unset passport value; a negative number or NaN is passed on
  // and has to be caught by the caller.
  const gdouble value = delka_le_get_f64 (ep, offset);
  return value == 0.0 ? fallback : value;
}

// The code is the rounded-up quotient less 3, held to 0..255. With factor 0.024, clk 100 and
// frequency 9000 the quotient is 2400000 / 18000 = 133.3, rounded up to 134, which gives code 131.
static gboolean
clock_code (gdouble  factor,
            gdouble  clk,
            gdouble  frequency,
            guint32 *code)
{
  const gdouble value = std::ceil (factor * clk * 1e6 / (2.0 * frequency)) - 3.0;
  // A zero frequency gives infinity or NaN. This has to be tested before the clamp, which would
  // turn infinity into a plausible 255 and let NaN through to an undefined integer conversion.
  if (!std::isfinite (value))
    return FALSE;
  *code = (guint32) std::clamp (value, 0.0, 255.0);
  return TRUE;
}

// Turns the wanted power percentage into a step between the passport's low and high codes. With
// codes 0 and 63, amplitudes 23 and 45 and 50 percent, the amplitude is sqrt (2025 * 0.5) = 31.82,
// a step is 22 / 63 = 0.349, and floor (8.82 / 0.349) = 25 is the code.
static gboolean
power_code (Gen5State                  &s,
            const DelkaBoardParams *p0)
{
  const EP *ep = s.passport ();
  const guint low = delka_le_get_u8 (ep, EP_POWER_LOW);
  guint high = delka_le_get_u8 (ep, EP_POWER_HIGH);
  if (high == 0)
    high = 63;
  const gdouble amp_low = ep_f64_or (ep, EP_AMPLITUDE_LOW, 23.0);
  const gdouble amp_high = ep_f64_or (ep, EP_AMPLITUDE_HIGH, 45.0);

  // Power goes with the square of the amplitude, so this is the percentage reached at the low
  // amplitude, 26.1 for 23 and 45. It is the lower limit of u below, which keeps the step B from
  // going negative.
  gdouble u = amp_low * amp_low * 100.0 / (amp_high * amp_high);
  const NauvixPpiParams *block = p0->reader != NULL ? nauvix_ppi_reader_params (p0->reader) : NULL;
  if (block == NULL)
    return FALSE;
  // Zero asks for full power, just as values above 100 do; 1 to 100 are taken as percent but not
  // below the limit in u.
  const guint t = delka_le_get_u8 (block, offsetof (NauvixPpiParams, power_percent));
  if (t == 0)
    u = MAX (u, 100.0);
  else if (t > 100)
    u = 100.0;
  else
    u = MAX (u, (gdouble) t);

  /* Equal amplitudes leave no scale between them; with equal steps there
   * is only the one step (B = 0). */
  if (low > high || !(amp_low < amp_high))
    {
      g_warning ("DelkaGeneration5th: Invalid power limits in passport");
      return FALSE;
    }
  gdouble B = 0.0;
  if (low < high)
    {
      // The percentage becomes an amplitude v, and A is the amplitude of one code step. Rounding
      // down keeps the code from exceeding the wanted amplitude. Equal codes must not get here, as
      // they would divide by zero.
      const gdouble v = std::sqrt (amp_high * amp_high * u / 100.0);
      const gdouble A = (amp_high - amp_low) / (gdouble) (high - low);
      B = std::floor ((v - amp_low) / A);
    }
  guint32 P;
  if (!delka_generation_trunc_u32 ((gdouble) low + B, &P))
    {
      g_warning ("DelkaGeneration5th: Invalid power limits in passport");
      return FALSE;
    }
  s.power = P;
  delka_debug_trace ("DelkaGeneration5th: Code_P: %d", (gint) s.power);
  return TRUE;
}

/* Filter record, clock codes and power code of board record 0. */
static gboolean
dfd_step (Gen5State                  &s,
          const DelkaBoardParams *params,
          const gint             *in_state,
          guint                   count)
{
  // Board record 0 is read without a further check below, so an empty board list has to stop here.
  if (count == 0)
    return FALSE;
  // An unchanged board 0 keeps the reader and the codes that came with the copy of the current
  // state.
  if (!changed (params, in_state, count, 0))
    return TRUE;

  // The new reader replaces only this state's reference. The current state still holds the old
  // one, so a calculation that fails or is never written does not take its tables away.
  s.dfd = DfdReader (delka_dfd_reader_new (), g_object_unref);
  // The code is padded to five digits: 42 reads /org/nauvix/dfd/00042.dfd.
  g_autofree gchar *path = g_strdup_printf ("/org/nauvix/dfd/%05d.dfd", (gint) params[0].signal_code);
  if (!delka_dfd_reader_read_resource (s.dfd.get (), path))
    return FALSE;
  const DelkaDfdHwFilter *hw = delka_dfd_reader_get_hw_filter (s.dfd.get ());
  if (hw == NULL)
    return FALSE;

  const EP *ep = s.passport ();
  // The clock comes from the state's copy of the PGL constants, which calc fills before this step
  // runs.
  const gdouble clk = delka_le_get_f64 (&s.pgl, offsetof (DelkaPglConst, clock));
  if (!clock_code (ep_f64_or (ep, EP_CLOCK_FACTOR1, 0.024), clk, hw->freq1, &s.clk_f1))
    return FALSE;
  delka_debug_trace ("DelkaGeneration5th: Code_CLK_F1: %d", (gint) s.clk_f1);
  if (!clock_code (ep_f64_or (ep, EP_CLOCK_FACTOR2, 0.004112), clk, hw->freq2, &s.clk_f2))
    return FALSE;
  delka_debug_trace ("DelkaGeneration5th: Code_CLK_F2: %d", (gint) s.clk_f2);

  return power_code (s, &params[0]);
}

/* ---- timing ---- */

namespace {

/* What the variants compute per started board. */
struct Timing
{
  gdouble T = 0;        /* pulse duration, ms */
  gdouble Fs = 0;       /* sampling rate, Hz */
  gdouble d = 0;        /* time the board needs before its period, ms */
  gdouble offset = 0;   /* emission delay, ms */
  // The shortest board period, counted in pulse durations: board_period multiplies it by T.
  guint32 rpd = 0;
  guint32 full = 0;     /* full period, ms */
  // Block size of the sample counts. It is a divisor later, so check_boards refuses zero.
  guint32 granularity = 0;
  // The count that update_counts keeps for the sample registers; it is computed apart from the
  // sample_count that finish_boards reports.
  guint32 new_count = 0;
};

// The working set of one calculation. The vector t has one entry per board, with the same index as
// params, in_state and the items; entries of boards that are not started stay zero. The accessors
// read the PGL constants by byte offset as little-endian values.
struct Calc
{
  Gen5State            &s;
  DelkaBoardParams *params;
  const gint       *in_state;
  guint             count;
  const std::vector<gint> &manual;
  std::vector<Timing> t;

  const DelkaPglConst *pgl () const { return &s.pgl; }
  guint32 u32 (gsize offset) const { return delka_le_get_u32 (pgl (), offset); }
  gint32 min_samples () const { return delka_le_get_i32 (pgl (), offsetof (DelkaPglConst, min_samples)); }
  gdouble f32 (gsize offset) const { return (gdouble) delka_le_get_f32 (pgl (), offset); }
  // Boards beyond the end of the constants' array hold no samples, so they add no time.
  guint32 held (guint i) const
  {
    return i < G_N_ELEMENTS (s.pgl.held_samples) ? u32 (offsetof (DelkaPglConst, held_samples) + 4 * i) : 0;
  }
  bool started (guint i) const { return runs (in_state, count, i); }
};

} // namespace

// Returns FALSE, so that a caller can warn and leave in a single return statement.
static gboolean
invalid_times (const DelkaBoardParams &p)
{
  g_warning ("DelkaGeneration5th: Invalid receive or wait time for board %d", (gint) p.number);
  return FALSE;
}

/* The pulse duration and sampling rate of each started board's generator,
 * and the granularity its sample counts use. */
static gboolean
check_boards (Calc &c,
              bool  by_selector)
{
  for (guint i = 0; i < c.count; i++)
    {
      if (!c.started (i))
        continue;
      const DelkaBoardParams &p = c.params[i];
      const Gen5Item &item = c.s.items[i];
      if (!item.loaded)
        {
          g_warning ("DelkaGeneration5th: No generator params for board %d", (gint) p.number);
          return FALSE;
        }
      // The record gives seconds; the timing works in milliseconds. Fs is a divisor in both
      // variants, which is why zero and negative values are turned away here.
      c.t[i].T = item.block.duration * 1000.0;
      c.t[i].Fs = item.block.sample_rate;
      if (!delka_generation_positive (c.t[i].T) || !delka_generation_positive (c.t[i].Fs))
        {
          g_warning ("DelkaGeneration5th: Invalid signal params for board %d", (gint) p.number);
          return FALSE;
        }
      // Only the interleaved variant passes by_selector, so the standard variant uses the first
      // granularity even for records with a sample multiple.
      c.t[i].granularity = by_selector && item.block.sample_multiple != 0
                             ? c.u32 (offsetof (DelkaPglConst, second_granularity))
                             : c.u32 (offsetof (DelkaPglConst, sample_granularity));
      if (c.t[i].granularity == 0)
        {
          g_warning ("DelkaGeneration5th: Invalid sample granularity");
          return FALSE;
        }
    }
  return TRUE;
}

// A board set by hand takes the value of its own generator block. The others are looked up in the
// passport by board number and signal code, and a failed lookup ends the calculation. The result
// goes to the timing for board_period and to the caller's parameters.
static gboolean
board_rpd (Calc  &c,
           guint  i)
{
  DelkaBoardParams &p = c.params[i];
  guint32 rpd;
  if (c.manual[i])
    rpd = c.s.items[i].block.rpd;
  else if (!delka_generation_preset_rpd (c.s.passport (), p.number, p.signal_code, &rpd))
    {
      g_warning ("DelkaGeneration5th: Invalid Code_zi params for board %d", (gint) p.number);
      return FALSE;
    }
  c.t[i].rpd = rpd;
  p.rpd = rpd;
  return TRUE;
}

/* Board period and full period from the time the board needs. */
static gboolean
board_period (Calc  &c,
              guint  i)
{
  DelkaBoardParams &p = c.params[i];
  Timing &t = c.t[i];
  guint32 M;
  // M is the shortest period the pulse allows, rounded up to whole milliseconds.
  if (!delka_generation_ceil_u32 (t.rpd * t.T, &M) || !std::isfinite (t.d))
    return invalid_times (p);

  // With T = 2, rpd = 10, d = 50, wait 30 and receive time 40, M is 20 and 50 + 30 exceeds it. The
  // board period becomes 50, the wait shrinks by 50 - 40 to 20, and the full period is 70. With d
  // = 5 and wait 10, M decides and both periods are 20.
  gdouble W = p.wait_time;
  if (t.d + W > M)
    {
      p.board_period = t.d;
      // What the board needs beyond its receive time already passes as waiting, so it is taken off
      // the wait, down to zero at most.
      if (W > 0 && t.d > p.receive_time)
        W = MAX (0.0, W - (t.d - p.receive_time));
    }
  else
    {
      p.board_period = M;
      W = 0;
    }
  if (!delka_generation_trunc_u32 (W + p.board_period, &t.full))
    return invalid_times (p);
  return TRUE;
}

// The boards share one period, so the longest full period wins. With no board started the result
// is MIN_PERIOD.
static guint32
common_period (const Calc &c)
{
  guint32 common = 0;
  for (guint i = 0; i < c.count; i++)
    if (c.started (i))
      common = MAX (common, c.t[i].full);
  return CLAMP (common, MIN_PERIOD, MAX_PERIOD);
}

// Compares with the counts in the copied state before replacing them, so grown is relative to the
// state that was last made current. A stopped board counts as 0, hence a board that starts with
// samples has grown.
static void
update_counts (Calc &c)
{
  for (guint i = 0; i < c.count; i++)
    {
      const gint n = c.started (i) ? (gint) MIN (c.t[i].new_count, (guint32) G_MAXINT) : 0;
      c.s.grown[i] = n > c.s.last_counts[i] ? 1 : 0;
      c.s.last_counts[i] = n;
    }
}

/* Common period, receive window and sample count of every started board. */
static gboolean
finish_boards (Calc    &c,
               guint32  common,
               bool     with_offsets)
{
  const gint64 min = c.min_samples ();
  for (guint i = 0; i < c.count; i++)
    {
      if (!c.started (i))
        continue;
      DelkaBoardParams &p = c.params[i];
      const Timing &t = c.t[i];
      p.common_period = common;
      p.receive_window = 1.2 * t.T + p.receive_time;
      if (with_offsets)
        p.emission_delay = t.offset;
      guint32 n;
      if (!delka_generation_ceil_u32 (p.receive_window * t.Fs / 1000.0, &n))
        return invalid_times (p);
      // A last block with fewer than the minimum of samples is dropped, a longer one is kept. With
      // granularity 512 and minimum 64, 1050 leaves 26 and becomes 1024, while 1100 leaves 76 and
      // stays. A count of 40 drops to 0 and is then raised to 64.
      const guint32 r = n % t.granularity;
      if ((gint64) r < min)
        n -= r;
      p.sample_count = (guint32) MAX ((gint64) n, min);
    }
  return TRUE;
}

// Works in three passes: sample counts and pulse durations, then emission delays, which add up the
// pulses of the boards before, then the periods, which need those delays.
static gboolean
standard_variant (Calc &c)
{
  if (!check_boards (c, false))
    return FALSE;

  const gint64 min = c.min_samples ();
  const guint32 max = c.u32 (offsetof (DelkaPglConst, max_samples));
  for (guint i = 0; i < c.count; i++)
    {
      if (!c.started (i))
        continue;
      DelkaBoardParams &p = c.params[i];
      Timing &t = c.t[i];
      if (!board_rpd (c, i))
        return FALSE;
      p.pulse_duration = t.T;
      const gdouble nr = std::ceil (t.Fs * p.receive_time / 1000.0);
      // A pulse of 2 ms at 100000 Hz gives 240 samples with the factor 1.2. With a minimum of 64
      // and 40 ms of reception (4000 samples) the count is 4304, or 43.04 ms.
      if (!delka_generation_trunc_u32 (t.T / 1000.0 * t.Fs * 1.2 + (gdouble) min + nr, &t.new_count))
        return invalid_times (p);
      // The limit comes before the time is derived, so that d matches the count that is really
      // used.
      t.new_count = MIN (t.new_count, max);
      t.d = t.new_count * 1000.0 / t.Fs;
      // Half of the held samples are added, by integer division: 9 held samples add 4.
      if (c.s.items[i].block.flags & 1)
        t.d += (gdouble) (c.held (i) / 2) * 1000.0 / t.Fs;
    }

  const gdouble gap = c.f32 (offsetof (DelkaPglConst, pulse_gap));
  gdouble offset = 0;
  // Started boards emit one after another. Pulses of 2 and 3 ms with a gap of 0.5 get delays 0 and
  // 2.5, and a third board would get 6. Stopped boards take no slot.
  for (guint i = 0; i < c.count; i++)
    if (c.started (i))
      {
        c.t[i].offset = offset;
        offset += c.params[i].pulse_duration + gap;
      }

  const gdouble fixed = c.f32 (offsetof (DelkaPglConst, receive_delay));
  for (guint i = 0; i < c.count; i++)
    {
      if (!c.started (i))
        continue;
      c.t[i].d += fixed;
      // In DFD mode the delay does not lengthen the board's period, although finish_boards still
      // reports it as emission_delay.
      if (!c.s.dfd_mode)
        c.t[i].d += c.t[i].offset;
      if (!board_period (c, i))
        return FALSE;
    }

  const guint32 common = common_period (c);
  update_counts (c);
  return finish_boards (c, common, true);
}

// Needs one pass only, because no board's time depends on the pulses of the others; emission_delay
// is left as the caller had it.
static gboolean
interleaved_variant (Calc &c)
{
  if (!check_boards (c, true))
    return FALSE;

  const gint64 min = c.min_samples ();
  const guint model = delka_le_get_u16 (c.pgl (), offsetof (DelkaPglConst, model_code));
  const gdouble fixed = c.f32 (offsetof (DelkaPglConst, receive_delay));
  for (guint i = 0; i < c.count; i++)
    {
      if (!c.started (i))
        continue;
      DelkaBoardParams &p = c.params[i];
      Timing &t = c.t[i];
      const Gen5Item &item = c.s.items[i];
      p.pulse_duration = t.T;

      guint32 tn;
      if (!delka_generation_ceil_u32 ((1.2 * t.T + p.receive_time) * t.Fs / 1000.0, &tn))
        return invalid_times (p);
      const guint64 v = t.granularity;
      guint64 s = 0;
      switch (model)
        {
        case 1283: case 1284: case 1287:
          // Rounds up to whole blocks: 1050 samples with granularity 512 give 1536. Without a
          // sample multiple the register count doubles to 3072, but the time below still uses
          // 1536.
          s = v * ((tn + v - 1) / v);
          t.new_count = (guint32) MIN (item.block.sample_multiple != 0 ? s : 2 * s, (guint64) G_MAXUINT32);
          break;
        case 1286: case 1289: case 1302: case 1305: case 1350: case 1351: case 1353: case 1526:
          s = tn;
          // A last block that is too short is filled up to the minimum here, not dropped. With
          // granularity 512 and minimum 64, 1050 becomes 1024 + 64 = 1088 and 1100 stays.
          if ((gint64) (tn % v) < min)
            s = (guint64) MAX ((gint64) (tn - tn % v) + min, (gint64) 0);
          t.new_count = (guint32) MIN (s, (guint64) G_MAXUINT32);
          break;
        default:
          t.new_count = 0;
          break;
        }

      gdouble win = (gdouble) s * 1000.0 / t.Fs;
      // This variant adds the held samples in full, where the standard one adds half.
      if (item.block.flags & 1)
        win += (gdouble) c.held (i) * 1000.0 / t.Fs;
      guint32 d;
      // The added half millisecond leaves a margin before rounding up: 0.3 + 10.9 + 0.5 = 11.7
      // gives 12. The time is never below 10.
      if (!delka_generation_trunc_u32 (std::ceil (fixed + win + 0.5), &d))
        return invalid_times (p);
      t.d = MAX ((guint32) 10, d);

      if (!board_rpd (c, i) || !board_period (c, i))
        return FALSE;
    }

  const guint32 common = common_period (c);
  update_counts (c);
  return finish_boards (c, common, false);
}

// Models 1290 and 1306 are excluded first, whatever their boards are. For other models one board
// of kind 3 or 4 is enough.
static gboolean
interleaved (const DelkaPglConst *pgl)
{
  const guint model = delka_le_get_u16 (pgl, offsetof (DelkaPglConst, model_code));
  if (model == 1290 || model == 1306)
    return FALSE;
  for (guint k = 0; k < G_N_ELEMENTS (pgl->board_kind); k++)
    {
      const guint8 kind = delka_le_get_u8 (pgl, offsetof (DelkaPglConst, board_kind) + k);
      if (kind == 3 || kind == 4)
        return TRUE;
    }
  return FALSE;
}

// Fills the state from the arguments first, since the later steps read the passport and the
// constants from the state. Any failure ends it, and the caller then discards the state, while
// params may already be partly filled in.
static gboolean
calc (DelkaGeneration5th *self,
      Gen5State          &s,
      DelkaBoardParams          *params,
      const EP                  *ep,
      const gint                *in_state,
      const DelkaPglConst       *pgl)
{
  const guint count = board_count (self);

  s.ep.assign ((const guint8 *) ep, (const guint8 *) ep + DELKA_EP_SIZE);
  std::memcpy (&s.pgl, pgl, sizeof s.pgl);
  s.have_records = true;

  // The mode has to be settled before the record loop, because counts chooses the boards by it.
  const guint8 model = delka_le_get_u8 (ep, offsetof (EP, model));
  if (model == DFD_MODEL_AT || model == DFD_MODEL_A)
    {
      for (guint b = 0; b < count; b++)
        if (delka_ep_get_board_type (ep, b) == DFD_BOARD_TYPE)
          s.dfd_mode = 1;
    }
  else
    s.dfd_mode = 0;

  for (guint i = 0; i < count; i++)
    {
      // Skipped boards keep the record from the copied state. For a board set by hand this
      // protects its signal from being replaced by a resource.
      if ((*self->manual)[i] || !counts (s, in_state, count, i) || !changed (params, in_state, count, i))
        continue;
      if (!read_item (&s.items[i], params[i].signal_code))
        return FALSE;
    }

  if (s.dfd_mode && !dfd_step (s, params, in_state, count))
    return FALSE;

  Calc c { s, params, in_state, count, *self->manual, std::vector<Timing> (count) };
  return interleaved (pgl) ? interleaved_variant (c) : standard_variant (c);
}

/* The interface's calc_board_params: a calculation on a copy of the
 * current state, kept for the register writes that follow it. */
gboolean
delka_generation_5th_calc_board_params (DelkaGeneration *generation, DelkaBoardParams *params, const EP *ep,
                                        const gint *in_state, const DelkaPglConst *pgl)
{
  auto *self = DELKA_GENERATION_5TH (generation);
  g_return_val_if_fail (pgl != NULL, FALSE);

  *self->pending = *self->current;
  // A failed calculation is not left pending, so a later set_board_params works from the untouched
  // current state.
  self->have_pending = calc (self, *self->pending, params, ep, in_state, pgl);
  return self->have_pending;
}
