/* The sonar control: the getters. */
#include "delka-control-private.h"

#include <algorithm>
#include <cstring>

/* ---------------------------------------------------------------------------
 * Getters
 * ------------------------------------------------------------------------- */

/* The control when it is constructed, else NULL. */
DelkaControl *
control_live (DelkaControl *control)
{
  // This reads the instance directly, so every public getter runs its DELKA_IS_CONTROL check
  // before calling here.
  return control->constructed ? control : NULL;
}

// Returns the control's own pointer with no reference added, so it must not outlive the control's
// hold on the protocol.
DelkaDataProtocol *
delka_control_get_data_protocol (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControl *self = control_live (control);
  return self != NULL ? self->protocol : NULL;
}

EP *
delka_control_get_ep (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControl *self = control_live (control);
  // The caller gets a byte copy that it owns and frees with g_free; changing it does not touch the
  // control's passport.
  return self != NULL && self->ep != NULL ? (EP *) g_memdup2 (self->ep, sizeof (EP)) : NULL;
}

DelkaPglConst *
delka_control_get_pgl_const (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControl *self = control_live (control);
  const DelkaPglConst *pgl = self != NULL ? control_pgl_const_of (self) : NULL;
  return pgl != NULL ? (DelkaPglConst *) g_memdup2 (pgl, sizeof (DelkaPglConst)) : NULL;
}

// Unlike the two getters above, this returns the live record array, not a copy. The caller must
// not free it, and it is the same memory that delka_control_get_calc_times rewrites for a moment.
DelkaBoardParams *
delka_control_get_board_params (DelkaControl *control,
                                guint        *count)
{
  // Cleared before the first check, so each early return leaves a count of 0 beside the NULL.
  if (count != NULL)
    *count = 0;
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControl *self = control_live (control);
  if (self == NULL)
    return NULL;
  if (count != NULL)
    *count = self->n_params;
  return self->params;
}

gint32 *
delka_control_get_boards_id (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControl *self = control_live (control);
  return self != NULL ? control_to_list (control_passport_boards (self->ep)) : NULL;
}

/* A constructed control for an operation on a board
 * number, which must be 0 to 3 ("Wrong board id"). */
DelkaControl *
control_live_board (DelkaControl *control, guint board)
{
  DelkaControl *self = control_live (control);
  // The number is checked only once the control is known to be constructed, so an unconstructed
  // control gives NULL whatever the board is.
  return self != NULL && control_board_id_ok (board) ? self : NULL;
}

/* The passport slot of a board for the list getters: NULL (with a message)
 * for a number above 3, NULL for a slot without a board. */
static DelkaControl *
board_slot (DelkaControl *control, guint board)
{
  DelkaControl *self = control_live_board (control, board);
  return self != NULL && delka_ep_get_board_type (self->ep, board) != 0 ? self : NULL;
}

gint32 *
delka_control_get_channels (DelkaControl *control,
                            guint         board)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControl *self = board_slot (control, board);
  return self != NULL ? control_to_list (control_passport_channels (self->ep, board)) : NULL;
}

gint32 *
delka_control_get_signals_code (DelkaControl *control,
                                guint         board,
                                gboolean      flag)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControl *self = board_slot (control, board);
  if (self == NULL)
    return NULL;
  std::vector<gint32> codes;
  // The flag widens the scan from presets 0 to 23 to presets 0 to 31. Empty presets (code 0) are
  // dropped, so a position in the result is not a preset number: codes 5, 0, 7 come out as 5, 7.
  for (guint p = 0; p < (flag ? 32u : 24u); p++)
    {
      guint16 code = delka_ep_get_preset_code (self->ep, board, p);
      if (code != 0)
        codes.push_back (code);
    }
  return control_to_list (codes);
}

NauvixPpiParams *
delka_control_get_signal_info (DelkaControl *control,
                               guint         signal_code)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  // Preset codes are 16-bit, as delka_control_get_signals_code reads them, so a larger number is
  // refused before a reader is created.
  if (signal_code > 0xFFFF || control_live (control) == NULL)
    return NULL;
  NauvixPpiReader *reader = nauvix_ppi_reader_new ();
  NauvixPpiParams *info = NULL;
  // The parameters are copied while the reader still holds them, because the reader is reset and
  // released just below. When the load fails, info stays NULL and the same release path runs.
  if (nauvix_ppi_reader_load_from_resource (reader, signal_code))
    info = (NauvixPpiParams *) g_memdup2 (nauvix_ppi_reader_params (reader), sizeof (NauvixPpiParams));
  nauvix_ppi_reader_reset (reader);
  g_object_unref (reader);
  return info;
}

gfloat *
delka_control_get_gain_vals (DelkaControl *control,
                             guint         channel)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControl *self = control_live (control);
  if (self == NULL || !control_passport_holds_data (self->ep))
    {
      g_warning ("DelkaControl: EP not readed!");
      return NULL;
    }
  if (channel >= kChannels)
    {
      g_warning ("DelkaControl: Wrong channel id");
      return NULL;
    }
  // The count is capped at the 512 values a passport channel holds, and one more element is
  // allocated for the end mark. A gain_count of 600 thus gives 512 values in an array of 513.
  guint count = MIN (control_pgl_const_of (self)->gain_count, kTableWords);
  gfloat *values = g_new (gfloat, count + 1);
  for (guint i = 0; i < count; i++)
    values[i] = delka_ep_get_gain_val (self->ep, channel, i);
  // The end mark is a 32-bit pattern copied byte for byte into the last float. A plain assignment
  // would convert it to a float of that numeric value, so a caller has to look for the end by
  // comparing bits.
  guint32 end = DELKA_EP_GAIN_END;
  memcpy (&values[count], &end, sizeof end);
  return values;
}

// Turns a list of board numbers ended by -1 into one 0 or 1 per board record, in record order and
// not by board number. With records for boards 0 and 2, the list 2, -1 gives 0, 1. Numbers without
// a record are ignored and duplicates change nothing. The list must not be NULL.
std::vector<gint>
control_wanted_states (DelkaControl *self, const gint32 *boards_id)
{
  std::vector<gint> wanted (self->n_params, 0);
  for (guint i = 0; i < self->n_params; i++)
    for (const gint32 *id = boards_id; *id != -1; id++)
      if (*id >= 0 && (guint32) *id == self->params[i].number)
        wanted[i] = 1;
  return wanted;
}

// Calculates the timing for a set of boards as a trial: the calculation works on the control's
// live records, the two results are picked out, and the records are put back. The board asked
// about need not be in boards_id; its wanted state is then 0. Either output may be NULL.
gboolean
delka_control_get_calc_times (DelkaControl *control,
                              guint         board,
                              const gint32 *boards_id,
                              gdouble      *board_period,
                              gdouble      *wait_time)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live_board (control, board);
  if (self == NULL)
    return FALSE;
  if (boards_id == NULL)
    {
      g_warning ("DelkaControl: NULL boards_id");
      return FALSE;
    }
  const DelkaBoardParams *record = control_board_record (self, board, FALSE);
  if (record == NULL)
    return FALSE;
  // The record points into self->params, so the difference is its index there, which is needed to
  // find the result after the calculation.
  gsize index = (gsize) (record - self->params);

  std::vector<DelkaBoardParams> saved (self->params, self->params + self->n_params);
  std::vector<gint> wanted = control_wanted_states (self, boards_id);
  gboolean ok = delka_generation_calc_board_params (self->generation, self->params, self->ep,
                                                    wanted.data (), control_pgl_const_of (self));
  if (ok)
    {
      // Read before the restore below, which overwrites the calculated values. The division scales
      // by a thousand: a stored 250 is returned as 0.25.
      if (board_period != NULL)
        *board_period = self->params[index].board_period / 1000.0;
      if (wait_time != NULL)
        *wait_time = self->params[index].wait_time / 1000.0;
    }
  else
    g_warning ("DelkaControl: Unable calc boards params");
  // Done on success and on failure alike, so neither a finished nor a partly finished trial stays
  // in the records.
  std::copy (saved.begin (), saved.end (), self->params);
  return ok;
}

gint64
delka_control_get_time_diff (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), 0);
  DelkaControl *self = control_live (control);
  // A control that is not constructed also gives 0, so the result alone cannot tell that case from
  // a difference of 0.
  return self != NULL ? self->time_diff.load () : 0;
}

gboolean
delka_control_get_statistic (DelkaControl *control,
                             guint         channel,
                             guint32      *lost,
                             gfloat       *lost_percent,
                             guint32      *complete,
                             guint32      *incomplete)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  // The collector is used only when the control is constructed. Otherwise the outputs are not
  // written, so the caller must check the result before reading them.
  return self != NULL &&
         delka_collector_get_statistic (self->collector, channel, lost, lost_percent, complete, incomplete);
}

gboolean
delka_control_get_statistic_all (DelkaControl *control,
                                 guint32      *lost,
                                 gfloat       *lost_percent,
                                 guint32      *complete,
                                 guint32      *incomplete)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  return self != NULL &&
         delka_collector_get_statistic_all (self->collector, lost, lost_percent, complete, incomplete);
}

