/* The sonar control: board start and stop, the board setters and gain. */
#include "delka-control-private.h"
#include "delka-debug.h"

namespace {

// Turns the control's per-board records into register writes, control words and the collector's
// channel list. The setters for times, signal and receive mode only change a record, and the next
// start carries the change to the sonar; beaming and gain are written at once. A start compares
// the wanted boards with the started flags, stops what must stop, writes the timing, prepares the
// collector and enables emission last. Stopping all boards switches emission off first, empties
// the collector last and sets resync, which makes the next start set the clock again.
enum
{
  STATE_UNCHANGED = 0,
  STATE_START     = 1,
  STATE_STOP      = 2
};

} // namespace

/* ---------------------------------------------------------------------------
 * Board writes
 * ------------------------------------------------------------------------- */

static gboolean
write_accumulation (DelkaControl *self, guint board, guint32 value)
{
  // The passport counts channels from 0 and the register keys from 1, so channel 4 is written to
  // /PGL/AR5/w_ModeAc.
  std::vector<gint32> channels = control_passport_channels (self->ep, board);
  guint8 type = delka_ep_get_board_type (self->ep, board);
  // Board types 3 and 4 use only their first channel while their ISSS value is 0: {4, 5, 6}
  // shrinks to {4}. The MIN keeps an empty list empty, where a plain resize to 1 would add channel
  // 0 and write to a register of another board.
  if ((type == 3 && self->isss3 == 0) || (type == 4 && self->isss4 == 0))
    channels.resize (MIN (channels.size (), (gsize) 1));

  // A failed channel makes the result FALSE but doesn't end the loop, so the remaining channels
  // still get the value. A board without channels gives TRUE.
  gboolean ok = TRUE;
  for (gint32 c : channels)
    if (!delka_data_protocol_write_pgl_key_for (self->protocol, &value, 4, "/PGL/AR%d/w_ModeAc", c + 1))
      {
        g_warning ("DelkaControl: Can't set param /PGL/AR%d/w_ModeAc to mode %d", c + 1, (gint) value);
        ok = FALSE;
      }
  return ok;
}

// A missing emission key counts as success with a warning, so that a board without one can still
// be started and stopped. Only a failed write to an existing key gives FALSE.
static gboolean
write_emission (DelkaControl *self, guint board, guint32 value)
{
  guint output = control_passport_output (self->ep, board);
  if (!delka_data_protocol_pgl_key_exist (self->protocol, "/PGL/SIN/w_EnaStZI%d", (gint) output))
    {
      g_warning ("DelkaControl: /PGL/SIN/w_EnaStZI%d doesn't exist", (gint) output);
      return TRUE;
    }
  if (!delka_data_protocol_write_pgl_key_for (self->protocol, &value, 4, "/PGL/SIN/w_EnaStZI%d", (gint) output))
    {
      g_warning ("DelkaControl: Can't set param /PGL/SIN/w_EnaStZI%d to mode %d", (gint) output, (gint) value);
      return FALSE;
    }
  return TRUE;
}

// Both writes are made even if the first fails, so emission is switched off whatever happens to
// the accumulation mode. The started flag is cleared only when both succeed; otherwise the board
// still counts as running and the next stop tries again.
static gboolean
stop_board (DelkaControl *self, DelkaBoardParams *record)
{
  if (!record->started)
    return TRUE;
  gboolean acc = write_accumulation (self, record->number, 0);
  gboolean emit = write_emission (self, record->number, 0);
  if (acc && emit)
    record->started = FALSE;
  return acc && emit;
}

/* The board period of a start (plus a margin) is bounded by the longest
 * period the period registers hold, so that no stop waits longer. */
static void
sleep_ms (gdouble ms)
{
  // Caps the wait at 65545 ms, also for an infinite period. Zero, negative and NaN values fail the
  // test below and don't sleep at all; 210 ms becomes 210000 microseconds.
  constexpr gdouble longest = 65535.0 + 10.0;
  if (ms > 0)
    g_usleep ((gulong) (MIN (ms, longest) * 1000.0));
}

// Adds the -1 end mark that the collector counts up to. With no channels the list is just {-1},
// which is the collector's stop request, and only in that case may points be NULL. The collector
// stores the values in its own slots, so the local list may go when this returns.
static gboolean
collector_channels (DelkaControl *self, const std::vector<gint32> &channels,
                    const std::vector<guint32> &points)
{
  std::vector<gint32> list (channels);
  list.push_back (-1);
  return delka_collector_set_params (self->collector, list.data (), points.empty () ? NULL : points.data ());
}

gboolean
control_stop_all_boards (DelkaControl *self)
{
  // The longest period has to be found before the boards are stopped, because stop_board clears
  // the started flags this loop goes by.
  gdouble longest = 0;
  for (guint i = 0; i < self->n_params; i++)
    if (self->params[i].started)
      longest = MAX (longest, self->params[i].board_period);

  gboolean ok = TRUE;
  // The call stands before ok in the expression, so one board's failure doesn't keep the others
  // from being stopped. The steps below follow the same pattern.
  for (guint i = 0; i < self->n_params; i++)
    ok = stop_board (self, &self->params[i]) && ok;
  ok = delka_data_protocol_control (self->protocol, 0, 1, 0, 0) && ok;
  // Set even when a write failed, so any later start sets the sonar clock and the collector's time
  // again.
  self->resync.store (TRUE);
  // Lets the last period run out before the collector is told to drop its data. Periods of 500 and
  // 1200 ms give one wait of 1210 ms; with no board started it is 10 ms.
  sleep_ms (longest + 10);
  ok = collector_channels (self, {}, {}) && ok;
  return ok;
}


/* ---------------------------------------------------------------------------
 * Boards
 * ------------------------------------------------------------------------- */

gboolean
delka_control_start_boards (DelkaControl *control,
                            const gint32 *boards_id)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  if (self == NULL)
    return FALSE;
  /* A list of boards is required */
  if (boards_id == NULL)
    {
      g_warning ("DelkaControl: Invalid board id's by start boards func.");
      return FALSE;
    }

  /* What becomes of each board: started, stopped or unchanged */
  std::vector<gint> wanted = control_wanted_states (self, boards_id);
  // Wanted {1, 0, 1} against started {1, 1, 0} gives unchanged, stop, start. The plan is fixed
  // before any board is touched, since the stops below alter the started flags it is made from.
  std::vector<gint> state (self->n_params, STATE_UNCHANGED);
  for (guint i = 0; i < self->n_params; i++)
    if (wanted[i] && !self->params[i].started)
      state[i] = STATE_START;
    else if (!wanted[i] && self->params[i].started)
      state[i] = STATE_STOP;

  /* Stop the boards to stop, then wait one period of the longest of them */
  gdouble longest = 0;
  gboolean stopped = FALSE, changed = FALSE;
  guint unchanged = 0;
  for (guint i = 0; i < self->n_params; i++)
    {
      DelkaBoardParams *record = &self->params[i];
      if (state[i] == STATE_STOP)
        {
          stop_board (self, record);
          // Collected over all stopped boards so that one wait serves them together: periods of
          // 300 and 800 ms cost 810 ms, not the sum.
          longest = MAX (longest, record->board_period);
          stopped = TRUE;
        }
      unchanged += state[i] == STATE_UNCHANGED;
      // A changed time or signal carries the call past the early return below even when no board
      // starts or stops, so a running board can get new timing.
      changed = changed || record->time_changed || record->signal_changed;
    }
  if (stopped && longest > 0)
    sleep_ms (longest + 10);

  /* Nothing to start or stop and no time or signal changed */
  if (unchanged == self->n_params && !changed)
    {
      delka_debug_detail ("Boards states and params don't changed");
      return TRUE;
    }

  /* Board timing calculated and written by the generation */
  const DelkaPglConst *pgl = control_pgl_const_of (self);
  // The calculation comes first because the following call writes its results to the sonar. If
  // either fails, the boards to start are not marked started and the change flags stay set, so the
  // next call takes them up again.
  if (!delka_generation_calc_board_params (self->generation, self->params, self->ep, wanted.data (), pgl))
    {
      g_warning ("DelkaControl: Unable calc boards params");
      return FALSE;
    }
  if (!delka_generation_set_board_params (self->generation, self->params, wanted.data (), self->protocol))
    {
      g_warning ("DelkaControl: Unable set boards params");
      return FALSE;
    }

  /* The sonar clock and the collector's time set again after the construction or a stop */
  if (self->resync.load ())
    {
      // The sonar gets the PC's monotonic time before the collector's lower limit is set back to
      // 0. The flag is cleared only after both succeed, so a failure here is made up for by the
      // next start.
      if (!control_set_sonar_clock (self, g_get_monotonic_time ()))
        {
          g_warning ("DelkaControl: Can't set time PC to sonar");
          return FALSE;
        }
      if (!delka_collector_set_time (self->collector, 0))
        {
          g_warning ("DelkaControl: Can't set time to data collector");
          return FALSE;
        }
      delka_debug_trace ("DelkaControl: Time set to data collector");
      self->resync.store (FALSE);
    }

  /* The channels and their points to the collector; the generator outputs in use */
  std::vector<gint32> channels;
  std::vector<guint32> points;
  guint32 beams = 0;
  for (guint i = 0; i < self->n_params; i++)
    {
      // Takes in every wanted board and not just those starting now, because the collector
      // replaces its whole list: a running board left out would no longer be collected.
      if (!wanted[i])
        continue;
      for (gint32 c : control_passport_channels (self->ep, self->params[i].number))
        {
          channels.push_back (c);
          // The points are repeated for each channel to keep the two lists parallel. A board with
          // channels 0 and 1 and 1000 samples adds 0, 1 to one list and 1000, 1000 to the other.
          points.push_back (self->params[i].sample_count);
        }
      guint output = control_passport_output (self->ep, self->params[i].number);
      // Output n takes bit n - 1, so outputs 1 and 3 give 5. Output 0 means that the board has
      // none; shifting for it would go below bit 0.
      if (output != 0)
        beams |= 1u << (output - 1);
    }
  // The collector must know the channels before the control word and the emission set the boards
  // going, or the first strings would meet an old list.
  if (!collector_channels (self, channels, points))
    {
      g_warning ("DelkaControl: Can't run data collector");
      return FALSE;
    }

  /* The control word with the beams */
  gint mode = beams != 0;
  // When no board is wanted, both mode and beams are 0, which is the same control word that
  // control_stop_all_boards sends.
  if (!delka_data_protocol_control (self->protocol, mode, 1, 0, beams))
    {
      g_warning ("DelkaControl: Unable set mode %d", mode);
      return FALSE;
    }

  /* The accumulation mode of each board to start */
  gboolean ok = TRUE;
  // Boards that keep running are skipped and retain the mode they were started with. All starting
  // boards are tried before a failure is reported.
  for (guint i = 0; i < self->n_params; i++)
    if (state[i] == STATE_START)
      ok = write_accumulation (self, self->params[i].number, (guint32) self->params[i].accumulation_mode) && ok;
  if (!ok)
    {
      g_warning ("DelkaControl: Unable setup accumulating mode");
      return FALSE;
    }

  /* The keep-alive thread */
  control_start_ask_thread (self);

  /* Emission of each board to start */
  ok = TRUE;
  // Emission comes after the timing, the collector, the accumulation mode and the keep-alive
  // thread, so everything is ready to receive when a board begins to send.
  for (guint i = 0; i < self->n_params; i++)
    if (state[i] == STATE_START)
      ok = write_emission (self, self->params[i].number, 1) && ok;

  /* Model A, with board 0 or 1 started: emission of board 0 and the control word again */
  gboolean first_two = (self->n_params > 0 && state[0] == STATE_START) ||
                       (self->n_params > 1 && state[1] == STATE_START);
  if (self->ep->model == kModelA && first_two)
    {
      // Board 0 is enabled even if only the board at index 1 starts, and the mode is fixed at 1
      // here instead of following from beams.
      if (!write_emission (self, 0, 1) || !delka_data_protocol_control (self->protocol, 1, 1, 0, beams))
        return FALSE;
    }
  else if (!ok)
    {
      g_warning ("DelkaControl: Unable setup enable beaming");
      return FALSE;
    }

  /* The records: started, and their changes taken */
  for (guint i = 0; i < self->n_params; i++)
    {
      // Reached only when every checked step succeeded. Any earlier return leaves a starting board
      // unmarked, so the next call plans its start again from the beginning.
      if (state[i] == STATE_START)
        self->params[i].started = TRUE;
      self->params[i].time_changed = FALSE;
      self->params[i].signal_changed = FALSE;
    }
  return TRUE;
}

// Blocks the caller for the longest period of the started boards plus 10 ms, and then for up to
// about 2 seconds more while the collector confirms that it dropped its data.
gboolean
delka_control_stop_boards (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  return self != NULL && control_stop_all_boards (self);
}

gboolean
delka_control_set_receive_time (DelkaControl *control,
                                guint         board,
                                gdouble       receive_time,
                                gdouble       wait_time)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  DelkaBoardParams *record = self != NULL ? control_board_record (self, board, TRUE) : NULL;
  if (record == NULL)
    return FALSE;
  /* A board's receive and wait time make its period, which the period
   * registers hold in 16 bits of milliseconds: a longer, negative or
   * non-finite time is refused before the collector sizes a string by it. */
  constexpr gdouble longest_ms = 65535.0;
  // The caller gives seconds and the record holds milliseconds: 0.5 s and 0.25 s become 500 and
  // 250.
  gdouble receive_ms = receive_time * 1000.0, wait_ms = wait_time * 1000.0;
  // Written as a negated condition so that NaN is refused too, since each comparison with it is
  // false. Times of 40 s and 30 s are each in range but add up to 70000 ms and are refused.
  if (!(receive_ms >= 0 && wait_ms >= 0 && receive_ms + wait_ms <= longest_ms))
    {
      g_warning ("DelkaControl: Receive time %g s and wait time %g s of board %u are out of range "
                 "(together 0 to %g s)", receive_time, wait_time, board, longest_ms / 1000.0);
      return FALSE;
    }
  // Setting the same times again leaves time_changed alone, so the next start isn't made to
  // rewrite the timing for nothing.
  if (record->receive_time == receive_ms && record->wait_time == wait_ms)
    return TRUE;
  record->receive_time = receive_ms;
  record->wait_time = wait_ms;
  record->time_changed = TRUE;
  return TRUE;
}

gboolean
delka_control_set_signal_code (DelkaControl *control,
                               guint         board,
                               guint         signal_code)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  // Signal codes are 16 bits wide, so 65535 is the highest accepted.
  if (self == NULL || signal_code > 0xFFFF)
    return FALSE;
  DelkaBoardParams *record = control_board_record (self, board, TRUE);
  if (record == NULL)
    return FALSE;
  if (record->signal_code == signal_code)
    return TRUE;
  /* The record is loaded into a new reader first: a code without a record
   * leaves the board's signal, its record and a manual signal as they were,
   * so that the next start still writes the signal the sonar has. */
  NauvixPpiReader *reader = nauvix_ppi_reader_new ();
  if (!nauvix_ppi_reader_load_from_resource (reader, signal_code))
    {
      g_object_unref (reader);
      return FALSE;
    }
  // Passing NULL for both blocks withdraws a manual signal of this board. It is done only after
  // the new record has loaded, when nothing more can be refused.
  delka_generation_set_signal_params (self->generation, control_board_index (self, board), NULL, NULL);
  nauvix_ppi_reader_reset (record->reader);
  // The record owns one reference to its reader. The old one is given up here, and the one from
  // nauvix_ppi_reader_new passes to the record without another ref.
  g_object_unref (record->reader);
  record->reader = reader;
  record->signal_code = signal_code;
  record->signal_changed = TRUE;
  return TRUE;
}

gboolean
delka_control_set_signal_code_manual (DelkaControl            *control,
                                      guint                    board,
                                      const DelkaCodeBlock    *code_block,
                                      const DelkaManualSignal *manual)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  if (self == NULL)
    return FALSE;
  // Manual signals are accepted for gen_number 5 only; other sonars are refused before the blocks
  // are looked at.
  if (self->gen_number != 5)
    {
      g_warning ("DelkaControl: This function is not supported by sonar!");
      return FALSE;
    }
  DelkaBoardParams *record = control_board_record (self, board, TRUE);
  if (record == NULL || code_block == NULL || manual == NULL)
    return FALSE;
  // Read by byte offset as little-endian, so neither the host's byte order nor the alignment of
  // the caller's block matters.
  guint16 code = delka_le_get_u16 (manual, offsetof (DelkaManualSignal, code));
  // The top bit must be set, which makes 32768 the lowest code: 0x7FFF is refused and 0x8000
  // taken. The upper bound follows from the 16-bit type.
  if ((code & 0x8000) == 0)
    {
      g_warning ("DelkaControl: Code ZI must be greater 32767 and less 65536");
      return FALSE;
    }
  if (delka_le_get_u16 (manual, offsetof (DelkaManualSignal, min_rpd)) >= 256)
    {
      g_warning ("DelkaControl: Min RPD must be from 0 to 255");
      return FALSE;
    }
  if (record->signal_code == code)
    return TRUE;
  /* Stored only once the generation took it: a refused signal leaves the
   * previous one in force. */
  if (!delka_generation_set_signal_params (self->generation, control_board_index (self, board), code_block, manual))
    return FALSE;
  record->signal_code = code;
  record->signal_changed = TRUE;
  return TRUE;
}

gboolean
delka_control_set_receive_mode (DelkaControl *control,
                                guint         board,
                                gint          mode)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  DelkaBoardParams *record = self != NULL ? control_board_record (self, board, FALSE) : NULL;
  // Mode 0 is not accepted because it is the value stop_board writes to switch accumulation off.
  if (record == NULL || mode < 1 || mode > 3)
    return FALSE;
  // No change flag is set, and a start writes the mode only for boards it starts. A running board
  // therefore keeps its old mode until it has been stopped and started again.
  record->accumulation_mode = mode;
  return TRUE;
}

gboolean
delka_control_set_isss_mode (DelkaControl *control,
                             guint         board,
                             guint32       value)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live_board (control, board);
  if (self == NULL)
    return FALSE;
  guint8 type = delka_ep_get_board_type (self->ep, board);
  // The value is held per board type, not per board, so it applies to all boards of that type.
  // Nothing is written here: write_accumulation reads it the next time, where 0 limits the board
  // to its first channel.
  if (type == 3)
    self->isss3 = value;
  else if (type == 4)
    self->isss4 = value;
  else
    {
      g_warning ("DelkaControl: You can manage ISSS mode only for ISSS board types, you have %d", type);
      return FALSE;
    }
  return TRUE;
}

gboolean
delka_control_set_beaming_mode (DelkaControl *control,
                                guint         board,
                                gboolean      enable)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  if (self == NULL || control_board_record (self, board, FALSE) == NULL)
    return FALSE;
  // Inverted because the keys are disable switches: enabling beaming writes 0.
  guint32 value = enable ? 0 : 1;

  // On this model all four outputs are switched together, and the board number serves only to
  // check that the board exists. The loop ends at the first failed write, leaving the later
  // outputs as they were.
  if (self->ep->model == kModelAt)
    {
      gboolean ok = TRUE;
      for (gint n = 1; ok && n <= 4; n++)
        ok = delka_data_protocol_write_pgl_key_for (self->protocol, &value, 4, "/PGL/IO/w_Fout%d_Disable", n);
      return ok;
    }

  guint output = control_passport_output (self->ep, board);
  // A board without an output has nothing to switch, which counts as success.
  if (output == 0)
    {
      delka_debug_trace ("DelkaControl: Used UM for board %d doesn't use", (gint) board + 1);
      return TRUE;
    }
  if (!delka_data_protocol_write_pgl_key_for (self->protocol, &value, 4, "/PGL/IO/w_Fout%d_Disable", (gint) output))
    {
      g_warning ("DelkaControl: Can't set beaming mode for board %d to mode %d", (gint) board + 1, enable);
      return FALSE;
    }
  return TRUE;
}

/* ---------------------------------------------------------------------------
 * Gain
 * ------------------------------------------------------------------------- */

gboolean
delka_control_set_gain (DelkaControl  *control,
                        guint          channel,
                        const guint32 *program,
                        guint          count)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  if (self == NULL)
    return FALSE;
  if (channel >= kChannels)
    {
      g_warning ("DelkaControl: Wrong channel id");
      return FALSE;
    }
  if (program == NULL || count == 0)
    return FALSE;
  // The caller counts channels from 0 and the load from 1, so channel 2 is passed as 3.
  return control_load_ram (self, (gint) channel + 1, 1, program, count, FALSE);
}

gboolean
delka_control_set_gain_mode (DelkaControl *control,
                             guint         board,
                             gint          mode)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live_board (control, board);
  if (self == NULL)
    return FALSE;
  std::vector<gint32> channels = control_passport_channels (self->ep, board);
  // A board without channels is refused here, because the loop below would otherwise write nothing
  // and still report success.
  if ((mode != 0 && mode != 1) || delka_ep_get_board_type (self->ep, board) == 0 || channels.empty ())
    return FALSE;
  // Each channel of the board is tried even after a failure, so FALSE can mean that some channels
  // already have the new mode. Channel 2 is written to /PGL/AR3/w_ModeRU.
  gboolean ok = TRUE;
  guint32 value = (guint32) mode;
  for (gint32 c : channels)
    if (!delka_data_protocol_write_pgl_key_for (self->protocol, &value, 4, "/PGL/AR%d/w_ModeRU", c + 1))
      {
        g_warning ("DelkaControl: Can't set param /PGL/AR%d/w_ModeRU to mode %d", c + 1, mode);
        ok = FALSE;
      }
  return ok;
}

