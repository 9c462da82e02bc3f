/* The sonar control: synchronisation and blanking. */
#include "delka-control-private.h"

#include <cmath>

namespace {

/* Pulse times of the maps with "/PGL/IO/w_SYN_DirMode", microseconds. */
constexpr gint64  kPulseMin      = 200;
constexpr gint64  kPulseMax      = 10000;
// Half the width of the accepted input window. The shortest pulse is 200, so the lower edge is at
// least 100 and the unsigned subtraction cannot wrap.
constexpr gint64  kPulseWindow   = 100;
// The second pulse is this much longer than the first.
constexpr gint64  kSecondPulse   = 250;
// With external sync passed on, the output pulse is this much longer than the input pulse it
// belongs to.
constexpr gint64  kPassedPulse   = 500;
constexpr guint32 kSynSelOut     = 13;

} // namespace

/* ---------------------------------------------------------------------------
 * Synchronisation
 * ------------------------------------------------------------------------- */

static gboolean
has_dir_mode (DelkaControl *self)
{
  // The presence of this key decides in sync_set which of the two register schemes is used, and
  // the external blanking setter works only where it exists.
  return control_key_exists (self, "/PGL/IO/w_SYN_DirMode");
}

/* A pulse time of the maps with "/PGL/IO/w_SYN_DirMode", microseconds:
 * above the longest pulse FALSE, below the shortest raised to it.  Compared
 * before any conversion, so that a duration too long for an integer (or
 * not a number) is refused as too long. */
static gboolean
pulse_time (gdouble t, guint32 *out)
{
  if (!(t <= (gdouble) kPulseMax))
    return FALSE;
  *out = t < (gdouble) kPulseMin ? (guint32) kPulseMin : (guint32) t;
  return TRUE;
}

// The first part of the name tells where the sync comes from, and OUT that a pulse is also sent
// out. Older maps have no counterpart for SYNC_EXTERNAL_OUT.
enum SyncKind
{
  SYNC_INTERNAL,
  SYNC_INTERNAL_OUT,
  SYNC_EXTERNAL,
  SYNC_EXTERNAL_OUT
};

/* The synchronisation writes of the maps with "/PGL/IO/w_SYN_DirMode". */
static gboolean
sync_dir_mode (DelkaControl *self, SyncKind kind, gboolean positive, gdouble duration, gboolean second)
{
  // No pulse is used here, so the duration, polarity and second pulse arguments are ignored.
  if (kind == SYNC_INTERNAL)
    return control_write_all (self, { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Dir", 0 }, { "/PGL/IO/w_SYN_DirMode", 0 } });

  guint32 t = 0, t2 = 0, o = 0, o2 = 0;
  // The duration comes in seconds. For 0.001 s, t is 1000, t2 is 1250, o is 1500 and o2 is 1750.
  // All times are worked out before the first write, so a refused duration leaves the registers as
  // they were.
  if (!pulse_time (std::floor (duration * 1e6), &t))
    return FALSE;
  if (second && !pulse_time ((gdouble) t + kSecondPulse, &t2))
    return FALSE;
  // The upper limit of 10000 holds for derived times too, so it shortens the longest duration
  // allowed: 9750 with a second pulse, 9500 when passing external sync on, and 9250 with both.
  if (kind == SYNC_EXTERNAL_OUT &&
      (!pulse_time ((gdouble) t + kPassedPulse, &o) || (second && !pulse_time ((gdouble) t2 + kPassedPulse, &o2))))
    return FALSE;
  guint32 inv = positive ? 0 : 1;

  Writes writes;
  switch (kind)
    {
    case SYNC_INTERNAL_OUT:
      writes = { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Inv", inv }, { "/PGL/IO/w_SYN_SelOut", kSynSelOut },
                 { "/PGL/IO/w_SYN_DirMode", 1 }, { "/PGL/IO/w_TimeSynOut", t } };
      if (second)
        writes.push_back ({ "/PGL/IO/w_TimeSynOutN", t2 });
      break;
    case SYNC_EXTERNAL:
      // The input is matched against a window around the pulse: t of 1000 gives 900 to 1100. Only
      // t itself is limited, so the upper edge can reach 10100.
      writes = { { "/PGL/SIN/w_SelSyn", 1 }, { "/PGL/IO/w_SYN_Inv", inv }, { "/PGL/IO/w_SYN_DirMode", 1 },
                 { "/PGL/IO/w_TimeSynInL", t - kPulseWindow }, { "/PGL/IO/w_TimeSynInH", t + kPulseWindow },
                 { "/PGL/IO/w_DetectSynMode", 1 } };
      if (second)
        writes.insert (writes.end (), { { "/PGL/IO/w_TimeSynInNL", t2 - kPulseWindow },
                                        { "/PGL/IO/w_TimeSynInNH", t2 + kPulseWindow } });
      break;
    // This is SYNC_EXTERNAL_OUT, as SYNC_INTERNAL has already returned. It joins the input window
    // of the external case with the longer output pulse: an input of 1000 is sent out as 1500, and
    // a second one of 1250 as 1750.
    default:
      writes = { { "/PGL/SIN/w_SelSyn", 1 }, { "/PGL/IO/w_SYN_Inv", inv }, { "/PGL/IO/w_SYN_SelOut", kSynSelOut },
                 { "/PGL/IO/w_SYN_DirMode", 1 }, { "/PGL/IO/w_TimeSynInL", t - kPulseWindow },
                 { "/PGL/IO/w_TimeSynInH", t + kPulseWindow }, { "/PGL/IO/w_TimeSynOut", o },
                 { "/PGL/IO/w_DetectSynMode", 1 } };
      if (second)
        writes.insert (writes.end (), { { "/PGL/IO/w_TimeSynInNL", t2 - kPulseWindow },
                                        { "/PGL/IO/w_TimeSynInNH", t2 + kPulseWindow },
                                        { "/PGL/IO/w_TimeSynOutN", o2 } });
      break;
    }
  return control_write_all (self, writes);
}

/* Older maps: the sync mode step. */
static gboolean
sync_mode (DelkaControl *self, guint32 mode)
{
  if (mode >= 2)
    {
      g_warning ("DelkaControl: Unknown sync mode for sonar");
      return FALSE;
    }
  // The constant acts as the highest mode the sonar supports: with sync at 0, only mode 0 passes.
  if (control_pgl_const_of (self)->sync < mode)
    {
      g_warning ("DelkaControl: Sonar doesn't support this sync mode");
      return FALSE;
    }
  if (!control_write_value (self, "/PGL/SIN/w_SelSyn", mode))
    {
      g_warning ("DelkaControl: Unable write to /PGL/SIN/w_SelSyn mode %d", (gint) mode);
      return FALSE;
    }
  // Each mode change puts the plug direction back to 0. For internal sync with output,
  // sync_direction raises it to 1 afterwards, so that step has to come after this one.
  if (!control_write_value (self, "/PGL/IO/w_SYN_Dir", 0))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_Dir to %d", 0);
      return FALSE;
    }
  return TRUE;
}

/* Older maps: the direction of the sync plug. */
static gboolean
sync_direction (DelkaControl *self, gboolean out)
{
  // Without a plug there is nothing to write: asking for output fails, while asking for input
  // counts as already done.
  if (control_pgl_const_of (self)->sync == 0)
    {
      if (out)
        {
          g_warning ("DelkaControl: Unable set SYN to out, there is no SYN plug!");
          return FALSE;
        }
      g_info ("DelkaControl: SYN plug direction don't manage!");
      return TRUE;
    }
  // The mode is read back from the sonar because output is refused while external sync (mode 1) is
  // selected. In sync_set, sync_mode has just written 0 before output is asked for.
  guint32 current = 0;
  if (!delka_data_protocol_read_pgl_key (self->protocol, &current, "/PGL/SIN/w_SelSyn", 4))
    {
      g_warning ("DelkaControl: Unable read current sync mode");
      return FALSE;
    }
  if (out && current == 1)
    {
      g_warning ("DelkaControl: You can't set sync signal to out, cause sync mode is external");
      return FALSE;
    }
  guint32 dir = out ? 1 : 0;
  if (!control_write_value (self, "/PGL/IO/w_SYN_Dir", dir))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_Dir to %d", (gint) dir);
      return FALSE;
    }
  if (!out)
    return TRUE;
  // Generation 4 uses another output selector value and also needs its output delay set to 0
  // below; input returns before either.
  guint32 sel = self->gen_number == 4 ? 30 : 15;
  if (!control_write_value (self, "/PGL/IO/w_SYN_SelOut", sel))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_SelOut to %d", (gint) sel);
      return FALSE;
    }
  if (self->gen_number == 4 && !control_write_value (self, "/PGL/IO/w_SYN_Out_TimeDel", 0))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_Out_TimeDel to %d", 0);
      return FALSE;
    }
  return TRUE;
}

/* Older maps: the pulse parameters. */
static gboolean
sync_pulse (DelkaControl *self, gdouble duration, gboolean positive)
{
  // Generation 4 keeps the pulse length in a different register field; the calculation below is
  // the same for both.
  const gchar *key = self->gen_number == 4 ? "/PGL/IO/w_SYN_Out_TimeForm" : "/PGL/IO/w_TimeSyn";
  const DelkaPglConst *pgl = control_pgl_const_of (self);
  if (pgl->sync == 0)
    {
      g_warning ("DelkaControl: unable set sync signal params, cause sonar doesn't support external sync mode");
      return FALSE;
    }
  // The length of one clock tick in seconds, with the clock given in MHz: a clock of 50 makes a
  // tick of 20 ns.
  gdouble tick = 1.0 / (1e6 * pgl->clock);
  // The number of set bits in the field's mask is its width, and a field of that width can express
  // up to 2 to the power of width ticks. A 4-bit field allows 16 ticks.
  guint width = (guint) __builtin_popcount (delka_register_get_bit_mask (control_register_of (self), key));
  gdouble longest = std::ldexp (tick, (gint) width);
  // Written as a negated range check so that a duration that is not a number is refused as well.
  if (!(duration >= tick && duration <= longest))
    {
      g_warning ("DelkaControl: Time must be in [%f;%f] range", tick, longest);
      return FALSE;
    }
  // The field holds the number of ticks less one, with fractions dropped: one tick is stored as 0,
  // 2.5 ticks as 1, and the longest duration as the field's highest value.
  guint32 value = (guint32) std::trunc (duration / tick - 1.0);
  if (!control_write_value (self, key, value))
    {
      g_warning ("DelkaControl: Unable write to %s to %d", key, (gint) value);
      return FALSE;
    }
  guint32 inv = positive ? 0 : 1;
  if (!control_write_value (self, "/PGL/IO/w_SYN_Inv", inv))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_Inv to %d", (gint) inv);
      return FALSE;
    }
  return TRUE;
}

// The one path behind the four public sync setters. Maps with the direction mode key get a single
// list of writes; older maps run up to three steps, stopping at the first that fails. Writes made
// by earlier steps are not undone, so a FALSE result can leave the sonar partly changed.
static gboolean
sync_set (DelkaControl *control, SyncKind kind, gboolean positive, gdouble duration, gboolean second)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  if (self == NULL)
    return FALSE;
  if (has_dir_mode (self))
    return sync_dir_mode (self, kind, positive, duration, second);
  // From here on the second pulse argument is not used, as the older steps set just one pulse
  // length.
  switch (kind)
    {
    case SYNC_INTERNAL:
      return sync_mode (self, 0);
    case SYNC_INTERNAL_OUT:
      // The mode must come first, because sync_direction reads it back and refuses output in
      // external mode.
      return sync_mode (self, 0) && sync_direction (self, TRUE) && sync_pulse (self, duration, positive);
    case SYNC_EXTERNAL:
      return sync_mode (self, 1) && sync_direction (self, FALSE) && sync_pulse (self, duration, positive);
    // Older maps cannot pass external sync on, so this is refused without a write or a message.
    default:
      return FALSE;
    }
}

gboolean
delka_control_sync_internal_set (DelkaControl *control)
{
  // The polarity and duration are fillers, since neither register scheme reads them for this kind.
  return sync_set (control, SYNC_INTERNAL, TRUE, 0, FALSE);
}

gboolean
delka_control_sync_internal_out_set (DelkaControl *control,
                                     gboolean      positive,
                                     gdouble       duration,
                                     gboolean      second)
{
  return sync_set (control, SYNC_INTERNAL_OUT, positive, duration, second);
}

gboolean
delka_control_sync_external_set (DelkaControl *control,
                                 gboolean      positive,
                                 gdouble       duration,
                                 gboolean      second)
{
  return sync_set (control, SYNC_EXTERNAL, positive, duration, second);
}

gboolean
delka_control_sync_external_out_set (DelkaControl *control,
                                     gboolean      positive,
                                     gdouble       duration,
                                     gboolean      second)
{
  return sync_set (control, SYNC_EXTERNAL_OUT, positive, duration, second);
}

gboolean
delka_control_sync_external_blank_set (DelkaControl *control,
                                       gint          mode)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  // Only a mode of exactly 1 writes 1; any other value writes 0. Older maps give FALSE with
  // nothing written.
  return self != NULL && has_dir_mode (self) && control_write_value (self, "/PGL/SIN/w_ExtBlankMode", mode == 1);
}

gboolean
delka_control_sync_internal_blank_set (DelkaControl *control,
                                       gint          enable,
                                       gint          period)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControl *self = control_live (control);
  if (self == NULL)
    return FALSE;
  // A negative period would become a huge number in the unsigned cast below, so it is refused
  // before anything is written.
  if (period < 0)
    {
      g_warning ("DelkaControl: incorrect 'period' param. It must be greater 0.");
      return FALSE;
    }
  // Both keys are looked up before the first write, so a map that lacks one of them is not left
  // half set.
  if (!control_key_exists (self, "/PGL/GZI/w_EnaDisableZI"))
    {
      g_warning ("DelkaControl: Disable beaming not supported (no w_EnaDisableZI)");
      return FALSE;
    }
  if (!control_key_exists (self, "/PGL/GZI/w_PrdDisableZI"))
    {
      g_warning ("DelkaControl: Disable beaming not supported (no w_PrdDisableZI)");
      return FALSE;
    }
  // Only an enable of exactly 1 turns the function on. The period is written afterwards in either
  // case, also when turning it off, and if that write fails the enable value already written
  // stays.
  if (!control_write_value (self, "/PGL/GZI/w_EnaDisableZI", enable == 1))
    {
      g_warning ("DelkaControl: Can't set w_EnaDisableZI");
      return FALSE;
    }
  if (!control_write_value (self, "/PGL/GZI/w_PrdDisableZI", (guint32) period))
    {
      g_warning ("DelkaControl: Can't set w_PrdDisableZI");
      return FALSE;
    }
  return TRUE;
}
