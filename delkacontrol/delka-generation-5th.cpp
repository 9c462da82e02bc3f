#include "delka-generation-5th.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "delka-dds-item.h"
#include "delka-debug.h"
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

namespace {

/* A board's generator: the generator block, the raw data and the data as
 * the controller takes it. */
struct Item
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
struct State
{
  std::vector<Item>    items;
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

} // namespace

typedef struct
{
  DelkaGenerationProps props;
  State             *current;
  State             *pending;     /* the last calculation, until its writes */
  gboolean           have_pending;
  std::vector<gint> *manual;
} DelkaGeneration5thPrivate;

struct _DelkaGeneration5th
{
  GObject parent_instance;
};

static void delka_generation_5th_iface_init (DelkaGenerationInterface *iface);

G_DEFINE_TYPE_WITH_CODE (DelkaGeneration5th, delka_generation_5th, G_TYPE_OBJECT,
                         G_ADD_PRIVATE (DelkaGeneration5th)
                         G_IMPLEMENT_INTERFACE (DELKA_TYPE_GENERATION, delka_generation_5th_iface_init))

static DelkaGeneration5thPrivate *
get_priv (gpointer generation)
{
  return (DelkaGeneration5thPrivate *) delka_generation_5th_get_instance_private (DELKA_GENERATION_5TH (generation));
}

static guint
board_count (const DelkaGeneration5thPrivate *priv)
{
  return delka_generation_board_count (&priv->props);
}

static DelkaGenerationProps *
get_props (GObject *object)
{
  return &get_priv (object)->props;
}

static void
delka_generation_5th_init (DelkaGeneration5th *self)
{
  (void) self;
}

static void
delka_generation_5th_constructed (GObject *object)
{
  auto *priv = get_priv (object);
  const guint count = board_count (priv);

  priv->current = new State ();
  priv->current->items.resize (count);
  priv->current->last_counts.assign (count, 0);
  priv->current->grown.assign (count, 0);
  priv->pending = new State ();
  priv->manual = new std::vector<gint> (count, 0);

  G_OBJECT_CLASS (delka_generation_5th_parent_class)->constructed (object);
}

static void
delka_generation_5th_finalize (GObject *object)
{
  auto *priv = get_priv (object);

  delete priv->current;
  delete priv->pending;
  delete priv->manual;

  G_OBJECT_CLASS (delka_generation_5th_parent_class)->finalize (object);
}

static void
delka_generation_5th_class_init (DelkaGeneration5thClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->constructed = delka_generation_5th_constructed;
  object_class->finalize = delka_generation_5th_finalize;
  delka_generation_install_properties (object_class, get_props);
}

/* ---- board states ---- */

static bool
runs (const gint *in_state,
      guint       count,
      guint       i)
{
  return i < count && in_state[i] == 1;
}

/* The board's signal changed, or it is to be started or stopped. */
static bool
changed (const DelkaBoardParams *params,
         const gint             *in_state,
         guint                   count,
         guint                   i)
{
  return i < count && (params[i].signal_changed || (in_state[i] == 1) != (params[i].started != 0));
}

/* Boards whose generator counts: in DFD mode every board but board 1, and
 * board 1 when it is to run; otherwise the boards to run. */
static bool
counts (const State &s,
        const gint  *in_state,
        guint        count,
        guint        i)
{
  return s.dfd_mode ? (i != 1 || runs (in_state, count, i)) : runs (in_state, count, i);
}

/* ---- generator records ---- */

static gboolean
read_item (Item    *item,
           guint32  code)
{
  DelkaDdsItem record = {};
  if (!delka_dds_item_read_resource (&record, code))
    {
      delka_dds_item_clear (&record);
      return FALSE;
    }

  item->block = record.block;
  item->raw.assign (record.raw, record.raw + record.raw_size);
  item->data.assign (record.data, record.data + record.data_size);
  item->loaded = true;
  delka_dds_item_clear (&record);

  /* Code blocks are read whole: one in mode 4, two in mode 6. */
  const gsize need = item->block.mode == 4 ? DELKA_CODE_BLOCK_SIZE
                   : item->block.mode == 6 ? 2 * DELKA_CODE_BLOCK_SIZE
                   : 0;
  if (item->data.size () < need)
    {
      g_warning ("DelkaGeneration5th: Invalid data in dds file with code %d", (gint) code);
      *item = Item ();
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
  const gdouble value = delka_le_get_f64 (ep, offset);
  return value == 0.0 ? fallback : value;
}

static gboolean
clock_code (gdouble  factor,
            gdouble  clk,
            gdouble  frequency,
            guint32 *code)
{
  const gdouble value = std::ceil (factor * clk * 1e6 / (2.0 * frequency)) - 3.0;
  if (!std::isfinite (value))
    return FALSE;
  *code = (guint32) std::clamp (value, 0.0, 255.0);
  return TRUE;
}

static gboolean
power_code (State                  &s,
            const DelkaBoardParams *p0)
{
  const EP *ep = s.passport ();
  const guint low = delka_le_get_u8 (ep, EP_POWER_LOW);
  guint high = delka_le_get_u8 (ep, EP_POWER_HIGH);
  if (high == 0)
    high = 63;
  const gdouble amp_low = ep_f64_or (ep, EP_AMPLITUDE_LOW, 23.0);
  const gdouble amp_high = ep_f64_or (ep, EP_AMPLITUDE_HIGH, 45.0);

  gdouble u = amp_low * amp_low * 100.0 / (amp_high * amp_high);
  const NauvixPpiParams *block = p0->reader != NULL ? nauvix_ppi_reader_params (p0->reader) : NULL;
  if (block == NULL)
    return FALSE;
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
dfd_step (State                  &s,
          const DelkaBoardParams *params,
          const gint             *in_state,
          guint                   count)
{
  if (count == 0)
    return FALSE;
  if (!changed (params, in_state, count, 0))
    return TRUE;

  s.dfd = DfdReader (delka_dfd_reader_new (), g_object_unref);
  g_autofree gchar *path = g_strdup_printf ("/org/nauvix/dfd/%05d.dfd", (gint) params[0].signal_code);
  if (!delka_dfd_reader_read_resource (s.dfd.get (), path))
    return FALSE;
  const DelkaDfdHwFilter *hw = delka_dfd_reader_get_hw_filter (s.dfd.get ());
  if (hw == NULL)
    return FALSE;

  const EP *ep = s.passport ();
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
  guint32 rpd = 0;
  guint32 full = 0;     /* full period, ms */
  guint32 granularity = 0;
  guint32 new_count = 0;
};

struct Calc
{
  State            &s;
  DelkaBoardParams *params;
  const gint       *in_state;
  guint             count;
  const std::vector<gint> &manual;
  std::vector<Timing> t;

  const DelkaPglConst *pgl () const { return &s.pgl; }
  guint32 u32 (gsize offset) const { return delka_le_get_u32 (pgl (), offset); }
  gint32 min_samples () const { return delka_le_get_i32 (pgl (), offsetof (DelkaPglConst, min_samples)); }
  gdouble f32 (gsize offset) const { return (gdouble) delka_le_get_f32 (pgl (), offset); }
  guint32 held (guint i) const
  {
    return i < G_N_ELEMENTS (s.pgl.held_samples) ? u32 (offsetof (DelkaPglConst, held_samples) + 4 * i) : 0;
  }
  bool started (guint i) const { return runs (in_state, count, i); }
};

} // namespace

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
      const Item &item = c.s.items[i];
      if (!item.loaded)
        {
          g_warning ("DelkaGeneration5th: No generator params for board %d", (gint) p.number);
          return FALSE;
        }
      c.t[i].T = item.block.duration * 1000.0;
      c.t[i].Fs = item.block.sample_rate;
      if (!delka_generation_positive (c.t[i].T) || !delka_generation_positive (c.t[i].Fs))
        {
          g_warning ("DelkaGeneration5th: Invalid signal params for board %d", (gint) p.number);
          return FALSE;
        }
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
  if (!delka_generation_ceil_u32 (t.rpd * t.T, &M) || !std::isfinite (t.d))
    return invalid_times (p);

  gdouble W = p.wait_time;
  if (t.d + W > M)
    {
      p.board_period = t.d;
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

static guint32
common_period (const Calc &c)
{
  guint32 common = 0;
  for (guint i = 0; i < c.count; i++)
    if (c.started (i))
      common = MAX (common, c.t[i].full);
  return CLAMP (common, MIN_PERIOD, MAX_PERIOD);
}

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
      const guint32 r = n % t.granularity;
      if ((gint64) r < min)
        n -= r;
      p.sample_count = (guint32) MAX ((gint64) n, min);
    }
  return TRUE;
}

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
      if (!delka_generation_trunc_u32 (t.T / 1000.0 * t.Fs * 1.2 + (gdouble) min + nr, &t.new_count))
        return invalid_times (p);
      t.new_count = MIN (t.new_count, max);
      t.d = t.new_count * 1000.0 / t.Fs;
      if (c.s.items[i].block.flags & 1)
        t.d += (gdouble) (c.held (i) / 2) * 1000.0 / t.Fs;
    }

  const gdouble gap = c.f32 (offsetof (DelkaPglConst, pulse_gap));
  gdouble offset = 0;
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
      if (!c.s.dfd_mode)
        c.t[i].d += c.t[i].offset;
      if (!board_period (c, i))
        return FALSE;
    }

  const guint32 common = common_period (c);
  update_counts (c);
  return finish_boards (c, common, true);
}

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
      const Item &item = c.s.items[i];
      p.pulse_duration = t.T;

      guint32 tn;
      if (!delka_generation_ceil_u32 ((1.2 * t.T + p.receive_time) * t.Fs / 1000.0, &tn))
        return invalid_times (p);
      const guint64 v = t.granularity;
      guint64 s = 0;
      switch (model)
        {
        case 1283: case 1284: case 1287:
          s = v * ((tn + v - 1) / v);
          t.new_count = (guint32) MIN (item.block.sample_multiple != 0 ? s : 2 * s, (guint64) G_MAXUINT32);
          break;
        case 1286: case 1289: case 1302: case 1305: case 1350: case 1351: case 1353: case 1526:
          s = tn;
          if ((gint64) (tn % v) < min)
            s = (guint64) MAX ((gint64) (tn - tn % v) + min, (gint64) 0);
          t.new_count = (guint32) MIN (s, (guint64) G_MAXUINT32);
          break;
        default:
          t.new_count = 0;
          break;
        }

      gdouble win = (gdouble) s * 1000.0 / t.Fs;
      if (item.block.flags & 1)
        win += (gdouble) c.held (i) * 1000.0 / t.Fs;
      guint32 d;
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

static gboolean
calc (DelkaGeneration5thPrivate *priv,
      State                     &s,
      DelkaBoardParams          *params,
      const EP                  *ep,
      const gint                *in_state,
      const DelkaPglConst       *pgl)
{
  const guint count = board_count (priv);

  s.ep.assign ((const guint8 *) ep, (const guint8 *) ep + DELKA_EP_SIZE);
  std::memcpy (&s.pgl, pgl, sizeof s.pgl);
  s.have_records = true;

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
      if ((*priv->manual)[i] || !counts (s, in_state, count, i) || !changed (params, in_state, count, i))
        continue;
      if (!read_item (&s.items[i], params[i].signal_code))
        return FALSE;
    }

  if (s.dfd_mode && !dfd_step (s, params, in_state, count))
    return FALSE;

  Calc c { s, params, in_state, count, *priv->manual, std::vector<Timing> (count) };
  return interleaved (pgl) ? interleaved_variant (c) : standard_variant (c);
}

static gboolean
delka_generation_5th_calc_board_params (DelkaGeneration     *generation,
                                        DelkaBoardParams    *params,
                                        const EP            *ep,
                                        const gint          *in_state,
                                        const DelkaPglConst *pgl)
{
  auto *priv = get_priv (generation);
  g_return_val_if_fail (pgl != NULL, FALSE);

  *priv->pending = *priv->current;
  priv->have_pending = calc (priv, *priv->pending, params, ep, in_state, pgl);
  return priv->have_pending;
}

/* ---- register writes ---- */

namespace {

struct Writer
{
  const State       &s;
  DelkaBoardParams  *params;
  const gint        *in_state;
  guint              count;
  DelkaDataProtocol *protocol;

  const EP *ep () const { return s.passport (); }
  bool runs (guint i) const { return ::runs (in_state, count, i); }
  bool changed (guint i) const { return ::changed (params, in_state, count, i); }
  guint output (guint i) const { return delka_ep_get_board_output (ep (), params[i].number); }
  const DelkaDdsBlock &block (guint i) const { return s.items[i].block; }
  guint layout () const { return delka_le_get_u8 (&s.pgl, offsetof (DelkaPglConst, board_layout)); }

  gboolean period (guint b) const
  {
    guint32 value;
    return delka_generation_trunc_u32 (params[b].common_period - 1.0, &value)
           && delka_generation_write (protocol, value, "/PGL/SIN/w_PrdStZI");
  }

  gboolean num (guint b, guint receiver) const
  {
    return delka_generation_write (protocol, (guint32) (s.last_counts[b] - 1), "/PGL/AR%d/w_NumSample", receiver);
  }

  /* The period before the sample counts when the counts grew, else after. */
  static gboolean ordered (bool grown, const std::function<gboolean ()> &prd, const std::function<gboolean ()> &nums)
  {
    return grown ? prd () && nums () : nums () && prd ();
  }

  template <typename F>
  bool any_of (guint from, guint to, F f) const
  {
    for (guint i = from; i <= to && i < count; i++)
      if (f (i))
        return true;
    return false;
  }
};

} // namespace

static gboolean
write_counts (const Writer &w)
{
  const auto grown_run = [&w] (guint i) { return w.runs (i) && w.s.grown[i]; };

  switch (w.layout ())
    {
    case LAYOUT_GENERAL:
      {
        bool first = true;
        for (guint b = 0; b < w.count; b++)
          {
            if (!w.runs (b))
              continue;
            const auto nums = [&w, b] () -> gboolean {
              for (guint k = 0; k < DELKA_EP_RECEIVERS; k++)
                if (delka_ep_get_board_feeds (w.ep (), w.params[b].number, k)
                    && !w.num (b, delka_ep_get_receiver_number (w.ep (), k)))
                  return FALSE;
              return TRUE;
            };
            if (!(first ? Writer::ordered (w.s.grown[b], [&w, b] { return w.period (b); }, nums) : nums ()))
              return FALSE;
            first = false;
          }
        return TRUE;
      }
    case LAYOUT_ONE_RECEIVER:
      {
        if (!w.runs (0) && !w.runs (1))
          return FALSE;
        const guint b = w.runs (0) ? 0 : 1;
        return Writer::ordered (w.s.grown[b], [&w, b] { return w.period (b); }, [&w, b] { return w.num (b, 1); });
      }
    case LAYOUT_THREE_BOARDS:
    case LAYOUT_THREE_BOARDS_OWN_TIMES:
      {
        if (!w.any_of (0, 2, [&w] (guint i) { return w.runs (i); }))
          return FALSE;
        const guint first = w.runs (0) ? 0 : w.runs (1) ? 1 : 2;
        return Writer::ordered (w.any_of (0, 2, grown_run), [&w, first] { return w.period (first); },
                                [&w] () -> gboolean {
                                  for (guint b = 0; b < 3; b++)
                                    if (w.runs (b) && !w.num (b, b + 1))
                                      return FALSE;
                                  return TRUE;
                                });
      }
    case LAYOUT_TWO_BOARDS:
      {
        if (!w.runs (0) && !w.runs (1))
          return FALSE;
        const guint first = w.runs (0) ? 0 : 1;
        return Writer::ordered (w.any_of (0, 1, grown_run), [&w, first] { return w.period (first); },
                                [&w] () -> gboolean {
                                  return (!w.runs (0) || w.num (0, 1)) && (!w.runs (1) || w.num (1, 7));
                                });
      }
    default:
      return TRUE;
    }
}

/* Up to five tries of loading a table into a RAM from address 0. */
static gboolean
load_table (DelkaDataProtocol *protocol,
            const gchar       *block,
            const guint32     *words,
            gsize              count)
{
  g_autofree gchar *address = g_strdup_printf ("/PGL/%s/w_StartAddrRAM", block);
  g_autofree gchar *data = g_strdup_printf ("/PGL/%s/c_DataRAM_W", block);
  for (guint attempt = 0; attempt < TABLE_TRIES; attempt++)
    if (delka_generation_write (protocol, 0, "%s", address)
        && delka_generation_write_words (protocol, words, count, data))
      return TRUE;
  return FALSE;
}

static gboolean
write_dfd_tables (const Writer &w)
{
  if (!w.any_of (0, w.count, [&w] (guint i) { return w.runs (i); }) || !w.s.dfd)
    return FALSE;

  DelkaDfdReader *reader = w.s.dfd.get ();
  DelkaDataProtocol *protocol = w.protocol;
  if (delka_dfd_reader_get_hw_filter (reader) != NULL
      && !(delka_generation_write (protocol, w.s.power, "/PGL/IO/w_CodeDP")
           && delka_generation_write (protocol, w.s.clk_f1, "/PGL/IO/w_CodeCLKF1")
           && delka_generation_write (protocol, w.s.clk_f2, "/PGL/IO/w_CodeCLKF2")))
    return FALSE;

  const DelkaDfdHeterodine *het = delka_dfd_reader_get_heterodine (reader);
  if (het != NULL)
    {
      const gsize n = het->size / 8;
      const auto *table = (const guint32 *) het->table;
      if (!(delka_generation_write (protocol, 0, "/PGL/DFD1/w_SelRAM")
            && load_table (protocol, "DFD1", table + n, n)
            && delka_generation_write (protocol, 1, "/PGL/DFD1/w_SelRAM")
            && load_table (protocol, "DFD1", table, n)
            && delka_generation_write (protocol, het->code, "/PGL/DFD1/w_CodeH")))
        return FALSE;
    }

  const DelkaDfdFilter *filter = delka_dfd_reader_get_filter (reader);
  if (filter != NULL
      && !(delka_generation_write (protocol, 2, "/PGL/DFD1/w_SelRAM")
           && load_table (protocol, "DFD1", (const guint32 *) filter->table, filter->size / 4)
           && delka_generation_write (protocol, filter->code_d, "/PGL/DFD1/w_CodeD")
           && delka_generation_write (protocol, filter->code_w, "/PGL/DFD1/w_CodeW")))
    return FALSE;

  return het != NULL || filter != NULL;
}

/* A code block (17 bytes) to generator channel g. */
static gboolean
write_code_block (DelkaDataProtocol *protocol,
                  guint              g,
                  const guint8      *codes)
{
  return delka_generation_write (protocol, codes[16], "/PGL/GZI/w_Mode%d", g)
         && delka_generation_write (protocol, delka_le_get_u32 (codes, 0), "/PGL/GZI/w_CodeM%d", g)
         && delka_generation_write (protocol, delka_le_get_u32 (codes, 4), "/PGL/GZI/w_CodeN%d", g)
         && delka_generation_write (protocol, delka_le_get_u32 (codes, 8), "/PGL/GZI/w_CodeP%d", g)
         && delka_generation_write (protocol, delka_le_get_u32 (codes, 12), "/PGL/GZI/w_CodeZ%d", g);
}

static gboolean
write_sample_table (const Writer &w,
                    guint         g,
                    const Item   &item)
{
  if (delka_ep_get_generation (w.ep ()) != GENERATION_NO_SELRAM
      && !delka_generation_write (w.protocol, g - 1, "/PGL/GZI/w_SelRAM"))
    {
      g_warning ("DelkaGeneration5th: Error while write w_SelRam to RTU");
      return FALSE;
    }
  std::vector<guint32> words (item.data.size () / sizeof (guint32));
  if (!words.empty ())
    std::memcpy (words.data (), item.data.data (), words.size () * sizeof (guint32));
  if (!load_table (w.protocol, "GZI", words.data (), words.size ()))
    {
      g_warning ("DelkaGeneration5th: Error while write gzi gain koeffs");
      return FALSE;
    }
  return TRUE;
}

/* The generators of the boards that count and changed.  Every board is
 * tried; the result tells whether all writes succeeded. */
static gboolean
write_generators (const Writer &w)
{
  gboolean ok = TRUE;
  for (guint i = 0; i < w.count; i++)
    {
      const Item &item = w.s.items[i];
      if (!counts (w.s, w.in_state, w.count, i) || item.block.code == 0 || !w.changed (i))
        continue;

      if (item.block.mode == 6)
        {
          /* Both code blocks come from board record 0's generator. */
          const Item &first = w.s.items[0];
          if (first.data.size () < 2 * DELKA_CODE_BLOCK_SIZE)
            ok = FALSE;
          else
            for (guint r = 0; r < 2 && r < w.count; r++)
              if (w.output (r) != 0
                  && !write_code_block (w.protocol, w.output (r), first.data.data () + r * DELKA_CODE_BLOCK_SIZE))
                ok = FALSE;
          break;
        }

      /* A code block needs a generator channel; a sample table without
       * one is not loaded. */
      const guint g = w.output (i);
      if (item.block.mode == 4)
        {
          if (g == 0 || item.data.size () < DELKA_CODE_BLOCK_SIZE
              || !write_code_block (w.protocol, g, item.data.data ()))
            ok = FALSE;
        }
      else if (g != 0 && !write_sample_table (w, g, item))
        ok = FALSE;
    }
  return ok;
}

/* Delay codes, DFD bit, signal code and page change of one board on
 * receiver `ar` and generator channel `g`. */
static gboolean
write_receiver (const Writer &w,
                guint         b,
                guint         ar,
                guint         g,
                bool          times)
{
  const DelkaDdsBlock &block = w.block (b);
  DelkaDataProtocol *protocol = w.protocol;
  return (!times
          || (delka_generation_write (protocol, block.time_r, "/PGL/AR%d/w_TimeR", ar)
              && delka_generation_write (protocol, block.time_i, "/PGL/AR%d/w_TimeI", ar)))
         && delka_generation_write (protocol, block.flags & 1, "/PGL/AR%d/w_DFD", ar)
         && delka_generation_write (protocol, block.code, "/PGL/GZI/w_CodeZI%d", g)
         && delka_generation_write (protocol, 1, "/PGL/SIN/c_ChgActivePage%d", g);
}

static gboolean
write_receivers (const Writer &w)
{
  DelkaDataProtocol *protocol = w.protocol;
  const auto run = [&w] (guint i) { return w.runs (i); };
  const auto change = [&w] (guint i) { return w.changed (i); };

  switch (w.layout ())
    {
    case LAYOUT_GENERAL:
      for (guint b = 0; b < w.count; b++)
        {
          if (!counts (w.s, w.in_state, w.count, b) || !w.changed (b))
            continue;
          const DelkaDdsBlock &block = w.block (b);
          for (guint k = 0; k < DELKA_EP_RECEIVERS; k++)
            {
              if (!delka_ep_get_board_feeds (w.ep (), w.params[b].number, k))
                continue;
              const guint ar = delka_ep_get_receiver_number (w.ep (), k);
              if (!delka_generation_write (protocol, block.flags & 1, "/PGL/AR%d/w_DFD", ar)
                  || !delka_generation_write (protocol, block.time_r, "/PGL/AR%d/w_TimeR", ar)
                  || (delka_data_protocol_pgl_key_exist (protocol, "/PGL/AR%d/w_TimeI", ar)
                      && !delka_generation_write (protocol, block.time_i, "/PGL/AR%d/w_TimeI", ar)))
                return FALSE;
            }
          if (w.s.dfd_mode && w.params[b].number == 1
              && !delka_generation_write (protocol, block.code, "/PGL/GZI/w_CodeZI2"))
            return FALSE;
          const guint g = w.output (b);
          if (g != 0
              && !(delka_generation_write (protocol, block.code, "/PGL/GZI/w_CodeZI%d", g)
                   && delka_generation_write (protocol, 1, "/PGL/SIN/c_ChgActivePage%d", g)))
            return FALSE;
        }
      return TRUE;

    case LAYOUT_ONE_RECEIVER:
      {
        if (!w.runs (0) && !w.runs (1))
          return FALSE;
        if (!w.any_of (0, 1, change))
          return TRUE;
        const DelkaDdsBlock &block = w.block (w.runs (0) ? 0 : 1);
        return delka_generation_write (protocol, block.time_r, "/PGL/AR1/w_TimeR")
               && delka_generation_write (protocol, block.time_i, "/PGL/AR1/w_TimeI")
               && delka_generation_write (protocol, block.flags & 1, "/PGL/AR1/w_DFD")
               && delka_generation_write (protocol, block.code, "/PGL/GZI/w_CodeZI")
               && delka_generation_write (protocol, 1, "/PGL/SIN/c_ChgActivePage");
      }

    case LAYOUT_THREE_BOARDS:
    case LAYOUT_THREE_BOARDS_OWN_TIMES:
      {
        if (!w.any_of (0, 2, run))
          return FALSE;
        if (!w.any_of (0, 2, change))
          return TRUE;
        const bool own = w.layout () == LAYOUT_THREE_BOARDS_OWN_TIMES;
        if (!own && (w.runs (0) || w.runs (1)))
          {
            const DelkaDdsBlock &block = w.block (w.runs (0) ? 0 : 1);
            if (!delka_generation_write (protocol, block.time_r, "/PGL/AR1/w_TimeR")
                || !delka_generation_write (protocol, block.time_i, "/PGL/AR1/w_TimeI"))
              return FALSE;
          }
        return (!w.runs (0) || write_receiver (w, 0, 1, 1, own))
               && (!w.runs (1) || write_receiver (w, 1, 2, 2, own))
               && (!w.runs (2) || write_receiver (w, 2, 3, 3, true));
      }

    case LAYOUT_TWO_BOARDS:
      if (!w.runs (0) && !w.runs (1))
        return FALSE;
      if (!w.any_of (0, 1, change))
        return TRUE;
      return (!w.runs (0) || write_receiver (w, 0, 1, 1, true))
             && (!w.runs (1) || write_receiver (w, 1, 7, 2, true));

    default:
      return TRUE;
    }
}

static gboolean
delka_generation_5th_set_board_params (DelkaGeneration   *generation,
                                       DelkaBoardParams  *params,
                                       const gint        *in_state,
                                       DelkaDataProtocol *protocol)
{
  auto *priv = get_priv (generation);

  /* The writes follow the calculation before them. */
  if (priv->have_pending)
    {
      std::swap (priv->current, priv->pending);
      priv->have_pending = FALSE;
    }

  const Writer w { *priv->current, params, in_state, board_count (priv), protocol };

  if (!w.s.have_records || !write_counts (w))
    {
      g_warning ("DelkaGeneration5th: Unable to write period and num_sample to sonar");
      return FALSE;
    }

  if (w.s.dfd_mode && !write_dfd_tables (w))
    return FALSE;

  const gboolean generators = write_generators (w);
  if (!write_receivers (w) || !generators)
    {
      g_warning ("DelkaGeneration5th: Unable to write signal params to sonar");
      return FALSE;
    }
  return TRUE;
}

/* ---- a signal set by hand ---- */

static gboolean
delka_generation_5th_set_signal_params (DelkaGeneration         *generation,
                                        gint                     board,
                                        const DelkaCodeBlock    *code_block,
                                        const DelkaManualSignal *manual)
{
  auto *priv = get_priv (generation);

  if (board < 0 || (guint) board >= board_count (priv))
    return FALSE;
  if (code_block == NULL || manual == NULL)
    {
      (*priv->manual)[board] = 0;
      return FALSE;
    }

  const guint mode = delka_le_get_u8 (manual, offsetof (DelkaManualSignal, mode));
  if (mode != 4)
    {
      g_warning ("DelkaGeneration5th: Invalid mode %d for manual set of signal params!", (gint) mode);
      return FALSE;
    }

  (*priv->manual)[board] = 1;
  const auto fill = [&] (Item &item) {
    DelkaDdsBlock &b = item.block;
    b.sample_rate = delka_le_get_f64 (manual, offsetof (DelkaManualSignal, sample_rate));
    b.duration = delka_le_get_f64 (manual, offsetof (DelkaManualSignal, duration));
    b.time_r = delka_le_get_u16 (manual, offsetof (DelkaManualSignal, time_r));
    b.time_i = delka_le_get_u16 (manual, offsetof (DelkaManualSignal, time_i));
    b.sample_multiple = delka_le_get_u8 (manual, offsetof (DelkaManualSignal, sample_multiple));
    b.flags = (guint8) ((b.flags & ~1u) | (delka_le_get_u8 (manual, offsetof (DelkaManualSignal, flags)) & 1u));
    b.code = delka_le_get_u16 (manual, offsetof (DelkaManualSignal, code));
    b.rpd = delka_le_get_u8 (manual, offsetof (DelkaManualSignal, min_rpd));
    b.mode = 4;
    item.raw.assign ((const guint8 *) code_block, (const guint8 *) code_block + DELKA_CODE_BLOCK_SIZE);
    item.data = item.raw;
    item.loaded = true;
  };
  fill (priv->current->items[board]);
  if (priv->have_pending)
    fill (priv->pending->items[board]);
  return TRUE;
}

static void
delka_generation_5th_iface_init (DelkaGenerationInterface *iface)
{
  iface->calc_board_params = delka_generation_5th_calc_board_params;
  iface->set_board_params = delka_generation_5th_set_board_params;
  iface->set_signal_params = delka_generation_5th_set_signal_params;
}
