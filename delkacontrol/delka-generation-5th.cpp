/* Fifth-generation boards: the object and a signal set by hand. */
#include "delka-generation-5th-private.h"

// Declared ahead because the type definition below takes its address, while the body stands at the
// end, after the methods it installs.
static void delka_generation_5th_iface_init (DelkaGenerationInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (DelkaGeneration5th, delka_generation_5th, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (DELKA_TYPE_GENERATION, delka_generation_5th_iface_init))

static DelkaGenerationProps *
get_props (GObject *object)
{
  return &DELKA_GENERATION_5TH (object)->props;
}

// Runs before the construct-only properties are set, so the board count is still unknown and the
// containers start empty. They are held by pointer, as GObject hands out zeroed memory without
// running C++ constructors.
static void
delka_generation_5th_init (DelkaGeneration5th *self)
{
  self->current = new Gen5State ();
  self->pending = new Gen5State ();
  self->manual = new std::vector<gint> ();
}

// The properties are set by now, so the per-board lists can get one entry per board, zeroed where
// they hold plain values. The signal setter indexes these lists without resizing them.
static void
delka_generation_5th_constructed (GObject *object)
{
  auto *self = DELKA_GENERATION_5TH (object);
  const guint count = board_count (self);

  self->current->items.resize (count);
  self->current->last_counts.assign (count, 0);
  self->current->grown.assign (count, 0);
  self->manual->assign (count, 0);

  G_OBJECT_CLASS (delka_generation_5th_parent_class)->constructed (object);
}

// Frees the three objects made in init, then chains up last, while the instance itself still
// exists.
static void
delka_generation_5th_finalize (GObject *object)
{
  auto *self = DELKA_GENERATION_5TH (object);

  delete self->current;
  delete self->pending;
  delete self->manual;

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

/* ---- a signal set by hand ---- */

static gboolean
delka_generation_5th_set_signal_params (DelkaGeneration         *generation,
                                        gint                     board,
                                        const DelkaCodeBlock    *code_block,
                                        const DelkaManualSignal *manual)
{
  auto *self = DELKA_GENERATION_5TH (generation);

  // With 4 boards, 0 to 3 pass; with a count of 0, every board is refused.
  if (board < 0 || (guint) board >= board_count (self))
    return FALSE;
  // A NULL record drops the board's manual mark and returns FALSE; the signal stored earlier in
  // the items stays as it was.
  if (code_block == NULL || manual == NULL)
    {
      (*self->manual)[board] = 0;
      return FALSE;
    }

  const guint mode = delka_le_get_u8 (manual, offsetof (DelkaManualSignal, mode));
  // Checked before anything is stored, so a refused mode leaves both the mark and the items
  // unchanged.
  if (mode != 4)
    {
      g_warning ("DelkaGeneration5th: Invalid mode %d for manual set of signal params!", (gint) mode);
      return FALSE;
    }

  (*self->manual)[board] = 1;
  const auto fill = [&] (Gen5Item &item) {
    DelkaDdsBlock &b = item.block;
    b.sample_rate = delka_le_get_f64 (manual, offsetof (DelkaManualSignal, sample_rate));
    b.duration = delka_le_get_f64 (manual, offsetof (DelkaManualSignal, duration));
    b.time_r = delka_le_get_u16 (manual, offsetof (DelkaManualSignal, time_r));
    b.time_i = delka_le_get_u16 (manual, offsetof (DelkaManualSignal, time_i));
    b.sample_multiple = delka_le_get_u8 (manual, offsetof (DelkaManualSignal, sample_multiple));
    // Only bit 0 comes from the record, the other bits stay: flags 6 with a record value of 1 give
    // 7.
    b.flags = (guint8) ((b.flags & ~1u) | (delka_le_get_u8 (manual, offsetof (DelkaManualSignal, flags)) & 1u));
    b.code = delka_le_get_u16 (manual, offsetof (DelkaManualSignal, code));
    b.rpd = delka_le_get_u8 (manual, offsetof (DelkaManualSignal, min_rpd));
    b.mode = 4;
    // Copies all 17 bytes, so the caller's block is not needed after the return.
    item.raw.assign ((const guint8 *) code_block, (const guint8 *) code_block + DELKA_CODE_BLOCK_SIZE);
    item.data = item.raw;
    item.loaded = true;
  };
  // The pending state gets the same signal, but only while have_pending is set.
  fill (self->current->items[board]);
  if (self->have_pending)
    fill (self->pending->items[board]);
  return TRUE;
}

static void
delka_generation_5th_iface_init (DelkaGenerationInterface *iface)
{
  iface->calc_board_params = delka_generation_5th_calc_board_params;
  iface->set_board_params = delka_generation_5th_set_board_params;
  iface->set_signal_params = delka_generation_5th_set_signal_params;
}
