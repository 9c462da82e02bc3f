/* Fifth-generation boards: the register writes that follow a calculation. */
#include "delka-generation-5th-private.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "delka-debug.h"

/* ---- register writes ---- */

namespace {

// A view of the current state and the call's arguments. It owns nothing and must not outlive the
// call to set_board_params that builds it.
struct Writer
{
  const Gen5State       &s;
  DelkaBoardParams  *params;
  const gint        *in_state;
  guint              count;
  DelkaDataProtocol *protocol;

  const EP *ep () const { return s.passport (); }
  // The leading colons reach the shared helpers of the same name; without them the name would find
  // this member, which does not take these arguments.
  bool runs (guint i) const { return ::runs (in_state, count, i); }
  bool changed (guint i) const { return ::changed (params, in_state, count, i); }
  // Goes by the board's number, not its index. The callers take 0 as a board without a generator
  // channel.
  guint output (guint i) const { return delka_ep_get_board_output (ep (), params[i].number); }
  const DelkaDdsBlock &block (guint i) const { return s.items[i].block; }
  guint layout () const { return delka_le_get_u8 (&s.pgl, offsetof (DelkaPglConst, board_layout)); }

  gboolean period (guint b) const
  {
    // The register takes the period less one, so a common period of 70 is written as 69. The
    // calculation gives the started boards the same value, so any running board can supply it.
    guint32 value;
    return delka_generation_trunc_u32 (params[b].common_period - 1.0, &value)
           && delka_generation_write (protocol, value, "/PGL/SIN/w_PrdStZI");
  }

  gboolean num (guint b, guint receiver) const
  {
    // Also written less one: 4304 samples go out as 4303. The count is the state's, not the
    // caller's sample_count.
    return delka_generation_write (protocol, (guint32) (s.last_counts[b] - 1), "/PGL/AR%d/w_NumSample", receiver);
  }

  /* The period before the sample counts when the counts grew, else after. */
  static gboolean ordered (bool grown, const std::function<gboolean ()> &prd, const std::function<gboolean ()> &nums)
  {
    // The second write is not tried when the first fails.
    return grown ? prd () && nums () : nums () && prd ();
  }

  // The upper bound is included, but the board count also limits the loop, so fixed ranges such as
  // 0 to 2 are fine with fewer boards.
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

// Writes the one period register and the sample count of each receiver in use. The layouts with
// fixed receivers fail when none of their boards runs.
static gboolean
write_counts (const Writer &w)
{
  // Only running boards matter here: their growth decides whether the period is written first.
  const auto grown_run = [&w] (guint i) { return w.runs (i) && w.s.grown[i]; };

  switch (w.layout ())
    {
    case LAYOUT_GENERAL:
      {
        // The period is shared, so it is written once, together with the first running board, and
        // that board's growth alone sets the order. Later boards write just their counts. With no
        // running board nothing is written and the result is TRUE.
        bool first = true;
        for (guint b = 0; b < w.count; b++)
          {
            if (!w.runs (b))
              continue;
            // A board may feed several receivers and all of them get its count. The index k
            // selects in the passport, while the register name uses the receiver's number.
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
        // Both boards use receiver 1, and board 0 goes first when both run.
        const guint b = w.runs (0) ? 0 : 1;
        return Writer::ordered (w.s.grown[b], [&w, b] { return w.period (b); }, [&w, b] { return w.num (b, 1); });
      }
    case LAYOUT_THREE_BOARDS:
    case LAYOUT_THREE_BOARDS_OWN_TIMES:
      {
        if (!w.any_of (0, 2, [&w] (guint i) { return w.runs (i); }))
          return FALSE;
        const guint first = w.runs (0) ? 0 : w.runs (1) ? 1 : 2;
        // One grown board among the three is enough to put the period before all the counts.
        return Writer::ordered (w.any_of (0, 2, grown_run), [&w, first] { return w.period (first); },
                                [&w] () -> gboolean {
                                  // Board index b belongs to receiver b + 1.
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
                                  // The second board sits on receiver 7, not 2; write_receivers
                                  // uses the same pairing.
                                  return (!w.runs (0) || w.num (0, 1)) && (!w.runs (1) || w.num (1, 7));
                                });
      }
    default:
      // A layout that is not listed writes nothing and does not hold up the rest of the writes.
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
  // Each try sets the start address again, so a load that broke off is repeated from the beginning
  // and not continued.
  for (guint attempt = 0; attempt < TABLE_TRIES; attempt++)
    if (delka_generation_write (protocol, 0, "%s", address)
        && delka_generation_write_words (protocol, words, count, data))
      return TRUE;
  return FALSE;
}

// Loads the filter record's codes and tables on every call in DFD mode, even if board 0 is
// unchanged; the reader kept in the state supplies them then.
static gboolean
write_dfd_tables (const Writer &w)
{
  // The upper bound may be the count itself, as any_of stops before it. The reader is missing if
  // no calculation has loaded a filter record.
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
      // The table holds two halves of 32-bit words, so size / 8 is the word count of one half:
      // 4096 bytes give 512. The second half goes to RAM 0 and the first to RAM 1, and w_SelRAM
      // must be set before each load.
      const gsize n = het->size / 8;
      const auto *table = (const guint32 *) het->table;
      if (!(delka_generation_write (protocol, 0, "/PGL/DFD1/w_SelRAM")
            && load_table (protocol, "DFD1", table + n, n)
            && delka_generation_write (protocol, 1, "/PGL/DFD1/w_SelRAM")
            && load_table (protocol, "DFD1", table, n)
            && delka_generation_write (protocol, het->code, "/PGL/DFD1/w_CodeH")))
        return FALSE;
    }

  // The filter is a single table of size / 4 words and goes to RAM 2.
  const DelkaDfdFilter *filter = delka_dfd_reader_get_filter (reader);
  if (filter != NULL
      && !(delka_generation_write (protocol, 2, "/PGL/DFD1/w_SelRAM")
           && load_table (protocol, "DFD1", (const guint32 *) filter->table, filter->size / 4)
           && delka_generation_write (protocol, filter->code_d, "/PGL/DFD1/w_CodeD")
           && delka_generation_write (protocol, filter->code_w, "/PGL/DFD1/w_CodeW")))
    return FALSE;

  // A record with neither table counts as a failure, even if the codes above were written.
  return het != NULL || filter != NULL;
}

/* A code block (17 bytes) to generator channel g. */
static gboolean
write_code_block (DelkaDataProtocol *protocol,
                  guint              g,
                  const guint8      *codes)
{
  // Byte 16 holds the mode and is written first; the four little-endian words before it follow.
  // The first failed write ends the sequence.
  return delka_generation_write (protocol, codes[16], "/PGL/GZI/w_Mode%d", g)
         && delka_generation_write (protocol, delka_le_get_u32 (codes, 0), "/PGL/GZI/w_CodeM%d", g)
         && delka_generation_write (protocol, delka_le_get_u32 (codes, 4), "/PGL/GZI/w_CodeN%d", g)
         && delka_generation_write (protocol, delka_le_get_u32 (codes, 8), "/PGL/GZI/w_CodeP%d", g)
         && delka_generation_write (protocol, delka_le_get_u32 (codes, 12), "/PGL/GZI/w_CodeZ%d", g);
}

// Expects a channel of at least 1, which write_generators checks: the RAM number is g - 1, so
// channel 2 loads RAM 1 and channel 0 would wrap around.
static gboolean
write_sample_table (const Writer &w,
                    guint         g,
                    const Gen5Item   &item)
{
  if (delka_ep_get_generation (w.ep ()) != GENERATION_NO_SELRAM
      && !delka_generation_write (w.protocol, g - 1, "/PGL/GZI/w_SelRAM"))
    {
      g_warning ("DelkaGeneration5th: Error while write w_SelRam to RTU");
      return FALSE;
    }
  // Only whole words are loaded: 10 bytes give 2 words and the last 2 bytes are left out. Copying
  // also spares the byte buffer from being read as words directly.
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
      const Gen5Item &item = w.s.items[i];
      // A block with code 0, as in an item that was never filled, has no generator data to write.
      // In DFD mode a stopped board can still pass, since counts includes it.
      if (!counts (w.s, w.in_state, w.count, i) || item.block.code == 0 || !w.changed (i))
        continue;

      if (item.block.mode == 6)
        {
          /* Both code blocks come from board record 0's generator. */
          const Gen5Item &first = w.s.items[0];
          // The blocks lie one after the other, board 0's at byte 0 and board 1's at byte 17, so
          // both must be present before either is written.
          if (first.data.size () < 2 * DELKA_CODE_BLOCK_SIZE)
            ok = FALSE;
          else
            for (guint r = 0; r < 2 && r < w.count; r++)
              if (w.output (r) != 0
                  && !write_code_block (w.protocol, w.output (r), first.data.data () + r * DELKA_CODE_BLOCK_SIZE))
                ok = FALSE;
          // Both channels are done at this point, so the remaining boards are not visited.
          break;
        }

      /* A code block needs a generator channel; a sample table without
       * one is not loaded. */
      const guint g = w.output (i);
      // Here a missing channel is an error, while for a sample table below it merely means there
      // is nothing to load.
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
  // With times false the caller has already written the delays for a shared receiver. The page
  // change stands last, so it is not sent if one of the codes before it failed.
  return (!times
          || (delka_generation_write (protocol, block.time_r, "/PGL/AR%d/w_TimeR", ar)
              && delka_generation_write (protocol, block.time_i, "/PGL/AR%d/w_TimeI", ar)))
         && delka_generation_write (protocol, block.flags & 1, "/PGL/AR%d/w_DFD", ar)
         && delka_generation_write (protocol, block.code, "/PGL/GZI/w_CodeZI%d", g)
         && delka_generation_write (protocol, 1, "/PGL/SIN/c_ChgActivePage%d", g);
}

// Writes what depends on each board's signal and then requests the page change. In the fixed
// layouts one changed board causes the writes for every running board of the layout; the general
// layout handles just the changed ones.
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
          // In DFD mode this lets stopped boards other than board 1 through, so their receivers
          // are updated as well.
          if (!counts (w.s, w.in_state, w.count, b) || !w.changed (b))
            continue;
          const DelkaDdsBlock &block = w.block (b);
          for (guint k = 0; k < DELKA_EP_RECEIVERS; k++)
            {
              if (!delka_ep_get_board_feeds (w.ep (), w.params[b].number, k))
                continue;
              const guint ar = delka_ep_get_receiver_number (w.ep (), k);
              // The second delay register does not exist for every receiver, so it is looked up
              // first; its absence is not an error.
              if (!delka_generation_write (protocol, block.flags & 1, "/PGL/AR%d/w_DFD", ar)
                  || !delka_generation_write (protocol, block.time_r, "/PGL/AR%d/w_TimeR", ar)
                  || (delka_data_protocol_pgl_key_exist (protocol, "/PGL/AR%d/w_TimeI", ar)
                      && !delka_generation_write (protocol, block.time_i, "/PGL/AR%d/w_TimeI", ar)))
                return FALSE;
            }
          // In DFD mode board number 1 puts its code into channel 2's register, independent of the
          // channel the passport gives it.
          if (w.s.dfd_mode && w.params[b].number == 1
              && !delka_generation_write (protocol, block.code, "/PGL/GZI/w_CodeZI2"))
            return FALSE;
          // A board without a channel has its receivers set up but writes no numbered signal code
          // and no page change.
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
        // Nothing to renew is a success, unlike no running board at all, which fails.
        if (!w.any_of (0, 1, change))
          return TRUE;
        // The running board's values are written even if the change was on the other one. Board 0
        // is preferred, as in write_counts.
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
        // Boards 0 and 1 share the delays of receiver 1 in this layout, taken from board 0 if it
        // runs. They are written before the page changes that write_receiver sends.
        if (!own && (w.runs (0) || w.runs (1)))
          {
            const DelkaDdsBlock &block = w.block (w.runs (0) ? 0 : 1);
            if (!delka_generation_write (protocol, block.time_r, "/PGL/AR1/w_TimeR")
                || !delka_generation_write (protocol, block.time_i, "/PGL/AR1/w_TimeI"))
              return FALSE;
          }
        // Board 2 writes its own delays in both layouts; the first two do so only where each has
        // its own times.
        return (!w.runs (0) || write_receiver (w, 0, 1, 1, own))
               && (!w.runs (1) || write_receiver (w, 1, 2, 2, own))
               && (!w.runs (2) || write_receiver (w, 2, 3, 3, true));
      }

    case LAYOUT_TWO_BOARDS:
      if (!w.runs (0) && !w.runs (1))
        return FALSE;
      if (!w.any_of (0, 1, change))
        return TRUE;
      // Board 1 uses receiver 7 but generator channel 2, so the two numbers differ here.
      return (!w.runs (0) || write_receiver (w, 0, 1, 1, true))
             && (!w.runs (1) || write_receiver (w, 1, 7, 2, true));

    default:
      return TRUE;
    }
}

// Expects params as the calculation filled them, since the period is read from there. Counts and
// period go first, then the DFD tables, the generators, and last the receivers with their page
// changes.
gboolean
delka_generation_5th_set_board_params (DelkaGeneration   *generation,
                                       DelkaBoardParams  *params,
                                       const gint        *in_state,
                                       DelkaDataProtocol *protocol)
{
  auto *self = DELKA_GENERATION_5TH (generation);

  /* The writes follow the calculation before them. */
  if (self->have_pending)
    {
      // Swapping the pointers avoids a copy; the old state is overwritten by the next calculation.
      // Clearing the flag matters, because a second call would otherwise swap the old state back.
      // As it is, that call works from the same state again.
      std::swap (self->current, self->pending);
      self->have_pending = FALSE;
    }

  const Writer w { *self->current, params, in_state, board_count (self), protocol };

  // Before the first successful calculation the state has no passport or constants to read, so
  // have_records is tested ahead of any write.
  if (!w.s.have_records || !write_counts (w))
    {
      g_warning ("DelkaGeneration5th: Unable to write period and num_sample to sonar");
      return FALSE;
    }

  if (w.s.dfd_mode && !write_dfd_tables (w))
    return FALSE;

  const gboolean generators = write_generators (w);
  // The receivers are written even after a generator failed, so boards whose generators are in
  // order still get their codes; the failure is reported afterwards.
  if (!write_receivers (w) || !generators)
    {
      g_warning ("DelkaGeneration5th: Unable to write signal params to sonar");
      return FALSE;
    }
  return TRUE;
}
