/* NauvixDelka4Driver: the sonar settings, their apply to the control, the
 * gain programs, the log lines of applied settings and the handlers of the
 * automatic-TVG worker. */
#include "nauvix-delka4-driver-private.h"

#include "nauvix-delka4-numbers.h"

#include <cmath>
#include <cstring>

namespace {

using LogList = std::vector<Delka4LogEntry>;

// Holds the driver's lock for a scope, so that every early return releases it. A copy would unlock
// twice, so pass none around. The helpers that need the lock do not take it themselves: a GMutex
// must not be locked again by the thread that already holds it.
struct Locked
{
  GMutex *mutex;
  explicit Locked (NauvixDelka4Driver *self) : mutex (&self->lock) { g_mutex_lock (mutex); }
  ~Locked () { g_mutex_unlock (mutex); }
};

// The returned pointer is borrowed from the driver's table; an unknown type gives null.
Delka4Source *
find_source (NauvixDelka4Driver *self, guint type)
{
  auto it = self->tables->sources.find (type);
  return it == self->tables->sources.end () ? nullptr : it->second.get ();
}

// Looks up by the type of the linked source but returns the main source, the one whose
// linked_receiver flag stands for it. A type that is not linked gives null.
Delka4Source *
find_linked (NauvixDelka4Driver *self, guint type)
{
  auto it = self->tables->linked.find (type);
  return it == self->tables->linked.end () ? nullptr : it->second;
}

void
add_line (LogList &log, gint64 &time, const gchar *source, guint level, const gchar *format, ...) G_GNUC_PRINTF (5, 6);

void
add_line (LogList &log, gint64 &time, const gchar *source, guint level, const gchar *format, ...)
{
  Delka4LogEntry e;
  // The caller's time moves on by one microsecond per line, so the lines of one batch have
  // distinct, rising stamps: a batch begun at 1000 gets 1000, 1001, 1002. Source and text are cut
  // to the size of their arrays.
  e.time = time++;
  e.level = level;
  g_strlcpy (e.source, source, sizeof e.source);
  va_list args;
  va_start (args, format);
  g_vsnprintf (e.text, sizeof e.text, format, args);
  va_end (args);
  log.push_back (e);
}

/* The lines of the settings: all of them at a start, the pending ones at a
 * sync.  Lock held. */
LogList
collect_log (NauvixDelka4Driver *self, gboolean start)
{
  LogList log;
  gint64 time = g_get_monotonic_time ();
  if (start)
    {
      guint level;
      const gchar *text = delka4_supply_text (self->psu_status, &level);
      add_line (log, time, self->dev_id, level, text, self->psu_value);
    }
  // The pending flags are only read here and are cleared by delka4_apply, so the lines must be
  // collected before the apply; afterwards a sync would find nothing to report.
  for (const auto &it : self->tables->sources)
    {
      Delka4Source *s = it.second.get ();
      const gchar *id = delka4_source_id (s->type);
      // A disabled receiver hides the generator and TVG lines of its source, and is itself
      // mentioned only at a sync that carries the change, not in the full list of a start.
      if (s->receiver_mode == 0)
        {
          if (!start && s->receiver_pending.load ())
            add_line (log, time, id, 4, "Receiver disabled");
          continue;
        }
      if (start || s->receiver_pending.load ())
        {
          if (s->receiver_mode == 1)
            add_line (log, time, id, 4, "Receiver time set to %ums", delka4_to_uint (s->receive_time * 1000));
          else if (s->receiver_mode == 2)
            add_line (log, time, id, 4, "Receiver time set to auto");
        }
      if (start || s->generator_pending)
        {
          // Only the first signal of the preset is described, even when other boards send other
          // signals. For a sweep the band edges are worked out from the centre: 100000 Hz with a
          // bandwidth of 20000 Hz prints as 90-110kHz.
          Delka4Signal *main = s->preset != nullptr ? s->preset->signals[0] : nullptr;
          if (main == nullptr)
            add_line (log, time, id, 4, "Generator disabled");
          else if (main->type == 1)
            add_line (log, time, id, 4, "LFM signal selected (%.0f-%.0fkHz, %.0fms)",
                      (main->centre - main->bandwidth / 2) / 1000, (main->centre + main->bandwidth / 2) / 1000,
                      main->duration * 1000);
          else if (main->type == 0)
            add_line (log, time, id, 4, "Tone signal selected (%.0fkHz, %.0fus)", main->centre / 1000,
                      main->duration * 1000000);
        }
      if (start || s->tvg_pending)
        switch (s->tvg_mode)
          {
          case 0: add_line (log, time, id, 4, "TVG disabled"); break;
          case 1:
            add_line (log, time, id, 4, "TVG auto level = %.1f, sensitivity = %.1f", self->atvg_level,
                      self->atvg_sensitivity);
            break;
          case 2: add_line (log, time, id, 4, "TVG constant gain = %.1fdB", s->constant_gain); break;
          case 4:
            add_line (log, time, id, 4, "TVG linear gain0 = %.1fdB, step = %.1fdB", s->linear_gain0, s->linear_step);
            break;
          case 8:
            add_line (log, time, id, 4, "TVG logarithmic gain0 = %.1fdB, beta = %.1fdB, alpha = %.1fdB", s->log_gain0,
                      s->log_beta, s->log_alpha);
            break;
          default: break;
          }
    }
  return log;
}

/* Sends the lines; the lock must not be held. */
void
send_log (NauvixDelka4Driver *self, const LogList &log)
{
  for (const auto &e : log)
    nauvix_device_driver_send_log (NAUVIX_DEVICE (self), e.source, e.time, e.level, e.text);
}

/* Loads the program of the source's TVG mode into each of its channels;
 * FALSE when a load failed (the others are still written). */
gboolean
load_programs (NauvixDelka4Driver *self, Delka4Source *s)
{
  gboolean ok = TRUE;
  for (const auto &it : s->channels)
    {
      const Delka4Channel *ch = it.second;
      // The sampling rate and pulse duration are those left by apply_generator, which is why the
      // generator is applied before the TVG. The gain table belongs to the channel, so the same
      // settings can give a different program on each channel.
      Delka4GainInput in { s->sampling_rate, self->half_velocity, s->pulse_duration, s->receive_time,
                           s->held_samples, ch->gain_db, ch->n_gains };
      DelkaGainProgram program;
      switch (s->tvg_mode)
        {
        case 2: delka4_gain_program_constant (in, s->constant_gain, program); break;
        // Automatic mode shares the linear program: apply_tvg puts its starting ramp into the
        // linear fields before loading.
        case 1:
        case 4: delka4_gain_program_linear (in, s->linear_gain0, s->linear_step, program); break;
        case 8: delka4_gain_program_logarithmic (in, s->log_gain0, s->log_beta, s->log_alpha, program); break;
        default: delka4_gain_program_zero (program); break;
        }
      if (!delka_control_set_gain (self->control, ch->receive_channel, program, DELKA_GAIN_PROGRAM_WORDS))
        ok = FALSE;
    }
  return ok;
}

/* Blanking periods per second for a receive period, halved unless every
 * period is blanked. */
guint
blanking_count (NauvixDelka4Driver *self, gdouble per_second)
{
  guint n = delka4_to_uint (per_second);
  n = CLAMP (n, 4u, 254u);
  if (!self->full_blanking)
    n = (n + (n & 1)) / 2;
  return n;
}

// Sends a signal code and the beaming switch to each board of the source. Without a chosen preset
// the default one is sent with beaming off, so the boards still have a signal code and the source
// still gets a rate and a pulse duration.
gboolean
apply_generator (NauvixDelka4Driver *self, Delka4Source *s, gboolean &restart)
{
  gboolean on = s->preset != nullptr;
  Delka4Preset *preset = on ? s->preset : s->default_preset;
  gboolean beaming = on;
  if (s->type == 18)
    {
      // Source 18 cannot be set without source 17. While the receiver of 17 is off, the first
      // board of 17 is given the second signal of this preset. While it is on, beaming for 18
      // follows whether 17 has a preset, whatever 18 itself has chosen.
      Delka4Source *profiler = find_source (self, 17);
      if (profiler == nullptr)
        {
          g_warning ("NauvixDelka4Driver: %s ppf configuration error", delka4_source_id (18));
          return FALSE;
        }
      if (profiler->receiver_mode == 0)
        {
          if (preset->signals.size () < 2 ||
              !delka_control_set_signal_code (self->control, profiler->boards[0], preset->signals[1]->code) ||
              !delka_control_set_beaming_mode (self->control, profiler->boards[0], beaming))
            return FALSE;
        }
      else
        beaming = profiler->preset != nullptr;
    }
  Delka4Signal *last = nullptr;
  // The board list ends at -1 or after four entries, and board j takes signal j. With two boards
  // and three signals, signals 0 and 1 are sent and signal 1 supplies the rate and duration stored
  // below.
  for (guint j = 0; j < 4 && s->boards[j] != -1 && j < preset->signals.size (); j++)
    {
      last = preset->signals[j];
      if (!delka_control_set_signal_code (self->control, s->boards[j], last->code) ||
          !delka_control_set_beaming_mode (self->control, s->boards[j], beaming))
        return FALSE;
    }
  s->generator_on.store (on ? 1 : 0);
  // With no board or no signal nothing was sent, and the earlier rate and duration stay.
  if (last != nullptr)
    {
      s->pulse_duration = last->duration;
      s->sampling_rate = last->rate;
    }
  if (s->tvg_mode == 1)
    nauvix_delka4_atvg_set_start_delay (self->atvg, (NauvixSourceType) s->type, s->pulse_duration);
  s->generator_pending = 0;
  // The gain program is computed from the rate and duration just stored, so it has to be loaded
  // again; delka4_apply tests this flag right after the call, in the same pass.
  s->tvg_pending = 1;
  restart = TRUE;
  return TRUE;
}

// Brings the boards' gain mode, the worker and the gain programs in line with the source's TVG
// mode. The three reference flags are shared by the whole apply: a source may raise them but does
// not lower them, so one source in automatic mode is enough to ask for noise handling.
gboolean
apply_tvg (NauvixDelka4Driver *self, Delka4Source *s, gboolean force, gboolean &blank_update, gboolean &noise,
           gboolean &levels_given)
{
  /* Applied in full, as after a mode change: a new control after a
   * reconnect knows neither the boards' gain mode nor the blanking. */
  gboolean changed = s->tvg_mode_changed || force;
  if (changed)
    {
      for (guint j = 0; j < 4 && s->boards[j] != -1; j++)
        if (!delka_control_set_gain_mode (self->control, s->boards[j], s->tvg_mode != 0))
          return FALSE;
      nauvix_delka4_atvg_set_enable (self->atvg, (NauvixSourceType) s->type, s->tvg_mode == 1);
    }
  switch (s->tvg_mode)
    {
    case 0:
    case 2:
    case 4:
    case 8:
      if (!load_programs (self, s))
        return FALSE;
      break;
    case 1:
      // Only a change loads the starting ramp. When just the levels are new, the programs sent by
      // the worker stay in place instead of being overwritten. The ramp replaces the source's
      // stored linear settings.
      if (changed)
        {
          s->linear_gain0 = 5.0;
          s->linear_step = 60.0;
          if (!load_programs (self, s))
            return FALSE;
        }
      // The levels belong to the driver and not to the source, so one hand-over per apply is
      // enough.
      if (!levels_given)
        {
          nauvix_delka4_atvg_set_levels (self->atvg, self->atvg_level, self->atvg_sensitivity);
          levels_given = TRUE;
        }
      noise = TRUE;
      break;
    default:
      g_warning ("NauvixDelka4Driver: %s unsupported tvg mode", delka4_source_id (s->type));
      return FALSE;
    }
  if (changed)
    blank_update = TRUE;
  // Both ways of loading a gain program, this one and delka4_on_atvg_tvg, set the channel's
  // counter back to 10.
  for (const auto &it : s->channels)
    it.second->tvg_counter.store (10);
  // Reached only after success: a failure above returns with the flags still set, so a later apply
  // tries again.
  s->tvg_mode_changed = 0;
  s->tvg_pending = 0;
  return TRUE;
}

gboolean
set_sync (NauvixDelka4Driver *self)
{
  gboolean positive = self->sync_polarity == 1;
  // The configured duration is divided by 1000 for the control, so 5 becomes 0.005.
  gdouble pulse = self->sync_duration / 1000;
  switch (self->sync_type)
    {
    case 0: return delka_control_sync_internal_set (self->control);
    case 1: return delka_control_sync_internal_out_set (self->control, positive, pulse, TRUE);
    // The external types set their blanking here, and only once the synchronisation itself was
    // accepted. The internal types get theirs from delka4_apply, which computes a count from the
    // receive period.
    case 2:
      return delka_control_sync_external_set (self->control, positive, pulse, TRUE) &&
             delka_control_sync_external_blank_set (self->control, 1);
    case 3:
      return delka_control_sync_external_out_set (self->control, positive, pulse, TRUE) &&
             delka_control_sync_external_blank_set (self->control, 1);
    default: return FALSE;
    }
}

} // namespace

// Returns a printf format, not finished text: collect_log passes it on with the supply voltage as
// its only argument. The default text has no conversion, and C ignores the surplus argument. A new
// text may use at most one conversion, for a double.
const gchar *
delka4_supply_text (gint64  status,
                    guint  *level)
{
  switch (status)
    {
    case 3: *level = 4; return "Power good, %.1fV";
    case 2: *level = 8; return "Low power, %.1fV";
    case 1: *level = 16; return "Critical power level, %.1fV";
    default: *level = 32; return "Power failed";
    }
}

// Sends the stored settings to the control; the callers hold the driver's lock. Each source goes
// through receiver, generator and TVG in that order, because each step marks the later ones as
// pending. With force, settings that are not pending are sent too. The first refusal ends the pass
// with FALSE, and what was already sent is not taken back. Synchronisation and board start come
// last, once for all sources.
gboolean
delka4_apply (NauvixDelka4Driver *self,
              gboolean            force)
{
  if (self->control == NULL)
    return FALSE;

  std::vector<gint32> boards;
  gboolean restart = FALSE, blank_update = FALSE, noise = FALSE, levels_given = FALSE;
  gdouble longest = 0.0;
  for (const auto &it : self->tables->sources)
    {
      Delka4Source *s = it.second.get ();
      if (s->receiver_mode == 0)
        {
          nauvix_delka4_atvg_set_enable (self->atvg, (NauvixSourceType) s->type, FALSE);
          // The source is left out of the board list built below, so turning a receiver off needs
          // a restart of the others.
          if (s->receiver_pending.load () || force)
            restart = TRUE;
          s->receiver_pending.store (0);
          s->generator_pending = 0;
          s->tvg_pending = 0;
          continue;
        }
      // The longest period decides the blanking count: sources with 0.2 + 0.05 s and 0.1 s give
      // 0.25 s, that is 4 periods per second.
      if (s->receiver_mode == 1)
        longest = MAX (longest, s->receive_time + s->wait_time);

      if (s->receiver_pending.load () || force)
        {
          if (s->receiver_mode != 1)
            {
              g_warning ("NauvixDelka4Driver: %s unsupported receiver mode", delka4_source_id (s->type));
              return FALSE;
            }
          for (guint j = 0; j < 4 && s->boards[j] != -1; j++)
            {
              if (!delka_control_set_receive_time (self->control, s->boards[j], s->receive_time, s->wait_time))
                return FALSE;
              // The linked receiver has no receive time of its own here; it travels as a switch on
              // the boards of its main source.
              if (s->isss && !delka_control_set_isss_mode (self->control, s->boards[j], s->linked_receiver.load ()))
                return FALSE;
            }
          s->receiver_pending.store (0);
          // New receive times reach into the gain programs as well, so both later steps are forced
          // to run in this same pass.
          s->generator_pending = 1;
          s->tvg_pending = 1;
          restart = TRUE;
          if (s->tvg_mode == 1)
            blank_update = TRUE;
        }
      if ((s->generator_pending || force) && !apply_generator (self, s, restart))
        return FALSE;
      if ((s->tvg_pending || force) && !apply_tvg (self, s, force, blank_update, noise, levels_given))
        return FALSE;

      for (guint j = 0; j < 4 && s->boards[j] != -1 && boards.size () < 4; j++)
        boards.push_back (s->boards[j]);
      if (boards.size () >= 4)
        break;
    }

  // With every receiver off the boards are stopped, as there is no list to start them with, and
  // the stored period is replaced by its no-period value.
  if (boards.empty ())
    {
      self->longest_period = DELKA4_NO_PERIOD;
      return delka_control_stop_boards (self->control);
    }

  // New levels in an unchanged automatic mode raise noise but not blank_update, so they start no
  // new noise estimation.
  if (blank_update)
    {
      if (noise)
        nauvix_delka4_atvg_set_est_noise (self->atvg);
      // Until the estimation ends the count comes from one second's worth of periods;
      // delka4_on_atvg_noise_done then replaces it by one from thirty. A longest period of 0.25 s
      // gives 4 here, or 2 after halving.
      guint n = blanking_count (self, 1 / longest);
      if (self->sync_type < 2 && !delka_control_sync_internal_blank_set (self->control, noise, (gint) n))
        return FALSE;
    }

  gboolean result = TRUE;
  if (restart)
    {
      // The control reads the board list up to the -1. The synchronisation is set first, and if it
      // is refused the boards are not started.
      boards.push_back (-1);
      result = set_sync (self) && delka_control_start_boards (self->control, boards.data ());
      nauvix_delka4_atvg_reset_load_delay (self->atvg);
    }
  else if (blank_update)
    nauvix_delka4_atvg_reset_load_delay (self->atvg);

  // Both values are stored before the caller releases the lock. The noise-done handler takes the
  // same lock, so it cannot see the values of an earlier apply while this one is still running.
  self->longest_period = longest;
  self->noise_flag = noise;
  return result;
}

/* ---------------------------------------------------------------------------
 * NauvixSonar slots
 * ------------------------------------------------------------------------- */

static gboolean
sonar_antenna_set_offset (NauvixSonar               *sonar,
                          NauvixSourceType           source,
                          const NauvixAntennaOffset *offset)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (sonar);
  if (offset == NULL)
    return FALSE;
  return nauvix_delka4_nmea_echo_set_voffset (self->echo, source, offset->z);
}

/* Runs change on the source under the lock; FALSE for an unknown source. */
template <typename Change>
static gboolean
with_source (NauvixSonar *sonar, guint type, Change &&change)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (sonar);
  Locked lock (self);
  Delka4Source *s = find_source (self, type);
  return s != nullptr && change (self, s);
}

/* Stores a TVG mode; lock held. */
static gboolean
set_tvg_mode (Delka4Source *s, guint32 mode)
{
  // The flag is raised but not lowered here: going from mode 1 to 4 and back to 1 before a sync
  // still counts as a change and reloads the starting ramp.
  if (s->tvg_mode != mode)
    s->tvg_mode_changed = 1;
  s->tvg_mode = mode;
  s->tvg_pending = 1;
  return TRUE;
}

static gboolean
sonar_receiver_set_time (NauvixSonar      *sonar,
                         NauvixSourceType  source,
                         gdouble           receive_time,
                         gdouble           wait_time)
{
  // CLAMP lets a NaN through, since its comparisons are false, so it has to be refused first.
  if (!std::isfinite (receive_time) || !std::isfinite (wait_time))
    return FALSE;
  return with_source (sonar, source, [&] (NauvixDelka4Driver *self, Delka4Source *s) -> gboolean {
    gdouble t = CLAMP (receive_time, 0.001, s->max_time);
    gdouble w = MAX (wait_time, 0.0);
    // The receive time has priority and the wait time is bent to fit. With limits of 0.1 and 1 s,
    // 0.06 + 0 becomes 0.06 + 0.04, and 0.8 + 0.5 becomes 0.8 + 0.2.
    if (t + w < s->min_time)
      w = s->min_time - t;
    else if (t + w > s->max_time)
      w = s->max_time - t;
    s->receiver_mode = 1;
    s->receive_time = t;
    // The delay after the sync is added once the limits have been applied, and is divided by 1000
    // first: 20 adds 0.02 s to the wait time.
    s->wait_time = self->sync_post_delay / 1000 + w;
    s->receiver_pending.store (1);
    return TRUE;
  });
}

// Only a linked source can be automatic: it follows the receiver of its main source. Other sources
// are refused.
static gboolean
sonar_receiver_set_auto (NauvixSonar      *sonar,
                         NauvixSourceType  source)
{
  Delka4Source *main = find_linked (NAUVIX_DELKA4_DRIVER (sonar), source);
  if (main == nullptr)
    return FALSE;
  // The switch is stored before the pending flag, so an apply that sees the flag also sees the new
  // switch.
  main->linked_receiver.store (1);
  main->receiver_pending.store (1);
  return TRUE;
}

static gboolean
sonar_receiver_disable (NauvixSonar      *sonar,
                        NauvixSourceType  source)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (sonar);
  Delka4Source *main = find_linked (self, source);
  if (main != nullptr)
    {
      // Turning off a linked source leaves the main receiver running; the main source is only
      // marked so that its boards are told of the switch.
      main->linked_receiver.store (0);
      Locked lock (self);
      main->receiver_pending.store (1);
      return TRUE;
    }
  return with_source (sonar, source, [] (NauvixDelka4Driver *, Delka4Source *s) -> gboolean {
    s->receiver_mode = 0;
    s->receive_time = 0.0;
    s->wait_time = 0.0;
    s->receiver_pending.store (1);
    return TRUE;
  });
}

static gboolean
sonar_generator_set_preset (NauvixSonar      *sonar,
                            NauvixSourceType  source,
                            guint             preset_id)
{
  return with_source (sonar, source, [&] (NauvixDelka4Driver *self, Delka4Source *s) -> gboolean {
    auto it = self->tables->presets.find (preset_id);
    if (it == self->tables->presets.end () || it->second->source != s->type)
      {
        g_warning ("NauvixDelka4Driver: %s: unknown generator preset", delka4_source_id (source));
        return FALSE;
      }
    Delka4Preset *preset = it->second.get ();
    // The sampling rate is fixed while the sonar runs. At 50000 Hz a signal of 50000.5 Hz is
    // accepted and one of 50002 Hz refuses the whole preset. After a stop the rate is 0 and the
    // choice is free again.
    if (self->started.load () && s->sampling_rate > 0)
      for (const Delka4Signal *signal : preset->signals)
        if (std::fabs (signal->rate - s->sampling_rate) > 1.0)
          {
            g_warning ("NauvixDelka4Driver: %s: signal sampling frequency mismatch", delka4_source_id (source));
            return FALSE;
          }
    s->preset = preset;
    s->generator_pending = 1;
    return TRUE;
  });
}

static gboolean
sonar_generator_disable (NauvixSonar      *sonar,
                         NauvixSourceType  source)
{
  return with_source (sonar, source, [] (NauvixDelka4Driver *, Delka4Source *s) -> gboolean {
    // No preset means the default preset without beaming at the next apply, not boards without a
    // signal.
    s->preset = nullptr;
    s->generator_pending = 1;
    return TRUE;
  });
}

static gboolean
sonar_tvg_set_auto (NauvixSonar      *sonar,
                    NauvixSourceType  source,
                    gdouble           level,
                    gdouble           sensitivity)
{
  if (std::isnan (level) || std::isnan (sensitivity))
    return FALSE;
  return with_source (sonar, source, [&] (NauvixDelka4Driver *self, Delka4Source *s) -> gboolean {
    if (!s->side_scan)
      return FALSE;
    // A negative value asks for the middle, 0.5; others are limited to 0 to 1. The levels are
    // shared, so this call changes them for every source in automatic mode. A source that is not
    // side-scan has already been refused and leaves them alone.
    self->atvg_level = level < 0 ? 0.5 : CLAMP (level, 0.0, 1.0);
    self->atvg_sensitivity = sensitivity < 0 ? 0.5 : CLAMP (sensitivity, 0.0, 1.0);
    return set_tvg_mode (s, 1);
  });
}

static gboolean
sonar_tvg_set_constant (NauvixSonar      *sonar,
                        NauvixSourceType  source,
                        gdouble           gain)
{
  if (!std::isfinite (gain))
    return FALSE;
  return with_source (sonar, source, [&] (NauvixDelka4Driver *, Delka4Source *s) -> gboolean {
    s->constant_gain = gain;
    return set_tvg_mode (s, 2);
  });
}

static gboolean
sonar_tvg_set_linear_db (NauvixSonar      *sonar,
                         NauvixSourceType  source,
                         gdouble           gain0,
                         gdouble           step)
{
  // Infinities are allowed because the clamp brings them to a limit: an infinite gain0 becomes
  // 1000. The constant gain has no clamp and therefore demands a finite value.
  if (std::isnan (gain0) || std::isnan (step))
    return FALSE;
  return with_source (sonar, source, [&] (NauvixDelka4Driver *, Delka4Source *s) -> gboolean {
    s->linear_gain0 = CLAMP (gain0, -1000.0, 1000.0);
    s->linear_step = CLAMP (step, 0.0, 1000.0);
    return set_tvg_mode (s, 4);
  });
}

static gboolean
sonar_tvg_set_logarithmic (NauvixSonar      *sonar,
                           NauvixSourceType  source,
                           gdouble           gain0,
                           gdouble           beta,
                           gdouble           alpha)
{
  if (std::isnan (gain0) || std::isnan (beta) || std::isnan (alpha))
    return FALSE;
  return with_source (sonar, source, [&] (NauvixDelka4Driver *, Delka4Source *s) -> gboolean {
    s->log_gain0 = CLAMP (gain0, -1000.0, 1000.0);
    s->log_beta = CLAMP (beta, 0.0, 1000.0);
    s->log_alpha = CLAMP (alpha, 0.0, 1000.0);
    return set_tvg_mode (s, 8);
  });
}

static gboolean
sonar_tvg_disable (NauvixSonar      *sonar,
                   NauvixSourceType  source)
{
  return with_source (sonar, source, [] (NauvixDelka4Driver *, Delka4Source *s) -> gboolean { return set_tvg_mode (s, 0); });
}

static gboolean
sonar_start (NauvixSonar   *sonar,
             const gchar   *project_name,
             const gchar   *track_name,
             gint           track_type,
             gconstpointer  track_plan)
{
  (void) project_name;
  (void) track_name;
  (void) track_type;
  (void) track_plan;
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (sonar);
  LogList log;
  gboolean ok;
  {
    Locked lock (self);
    gboolean was_started = self->started.load ();
    if (!was_started)
      self->ahrs_restart.store (1);
    log = collect_log (self, TRUE);
    // A first start sends everything; a start while running sends only what is pending. A failed
    // start clears started, so the next attempt is again a full one.
    ok = delka4_apply (self, !was_started);
    self->started.store (ok ? 1 : 0);
    if (ok)
      self->last_data_time = g_get_monotonic_time ();
  }
  // Sent after the block above has released the lock, and also when the apply failed.
  send_log (self, log);
  return ok;
}

static gboolean
sonar_stop (NauvixSonar *sonar)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (sonar);
  Locked lock (self);
  self->started.store (0);
  // Without a control there is nothing to stop, which counts as success. The settings below are
  // cleared even when the stop fails.
  gboolean ok = self->control != NULL ? delka_control_stop_boards (self->control) : TRUE;
  for (const auto &it : self->tables->sources)
    {
      Delka4Source *s = it.second.get ();
      // A stop forgets the settings, so receivers, presets and TVG modes must be given again
      // before the next start; otherwise that start finds every receiver off and no board to run.
      s->receiver_mode = 0;
      s->receiver_pending.store (0);
      s->receive_time = s->wait_time = 0.0;
      s->generator_pending = 0;
      s->generator_on.store (0);
      s->preset = nullptr;
      s->tvg_mode = s->tvg_mode_changed = s->tvg_pending = 0;
      s->constant_gain = s->linear_gain0 = s->linear_step = 0.0;
      s->log_gain0 = s->log_beta = s->log_alpha = 0.0;
      s->sampling_rate = s->pulse_duration = 0.0;
      s->linked_receiver.store (0);
    }
  for (const auto &it : self->tables->channels)
    {
      // The channels drop what they remember of the last signal and gain codes, so nothing of the
      // ended run carries over into the next.
      it.second->send_info = 1;
      it.second->last_signal = 0;
      it.second->tvg_hash = 0;
    }
  return ok;
}

void
delka4_sonar_iface_init (NauvixSonarInterface *iface)
{
  // The receiver, generator and TVG setters only store values and mark them pending. Nothing
  // reaches the control until start or the device's sync runs delka4_apply, so several settings
  // can be changed together.
  iface->antenna_set_offset = sonar_antenna_set_offset;
  iface->receiver_set_time = sonar_receiver_set_time;
  iface->receiver_set_auto = sonar_receiver_set_auto;
  iface->receiver_disable = sonar_receiver_disable;
  iface->generator_set_preset = sonar_generator_set_preset;
  iface->generator_disable = sonar_generator_disable;
  iface->tvg_set_auto = sonar_tvg_set_auto;
  iface->tvg_set_constant = sonar_tvg_set_constant;
  iface->tvg_set_linear_db = sonar_tvg_set_linear_db;
  iface->tvg_set_logarithmic = sonar_tvg_set_logarithmic;
  iface->tvg_disable = sonar_tvg_disable;
  iface->start = sonar_start;
  iface->stop = sonar_stop;
}

/* ---------------------------------------------------------------------------
 * NauvixDevice slots
 * ------------------------------------------------------------------------- */

gboolean
delka4_device_sync (NauvixDevice *device)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (device);
  LogList log;
  gboolean ok = FALSE;
  {
    Locked lock (self);
    log = collect_log (self, FALSE);
    // Before a start the sync logs the pending settings but returns FALSE and leaves them pending;
    // the start sends them.
    if (self->started.load () && self->control != NULL)
      {
        ok = delka4_apply (self, FALSE);
        if (ok)
          self->last_data_time = g_get_monotonic_time ();
      }
  }
  send_log (self, log);
  return ok;
}

gboolean
delka4_device_set_svp (NauvixDevice *device,
                       GList        *svp)
{
  NauvixDelka4Driver *self = NAUVIX_DELKA4_DRIVER (device);
  gdouble sum = 0.0;
  guint n = 0;
  for (GList *l = svp; l != NULL; l = l->next, n++)
    {
      const NauvixSoundVelocity *point = (const NauvixSoundVelocity *) l->data;
      // The negated comparisons also catch NaN. One bad point refuses the whole profile before
      // anything has been changed.
      if (point == NULL || !(point->depth >= 0.0) || !std::isfinite (point->depth) ||
          !(point->velocity > 0.0) || !std::isfinite (point->velocity))
        {
          g_warning ("NauvixDelka4Driver: sound velocity profile error");
          return FALSE;
        }
      sum += point->velocity / 2;
    }
  Locked lock (self);
  // A plain mean over the points, without regard to their depths: 1480 and 1520 m/s give (740 +
  // 760) / 2 = 750, and the worker gets the full 1500. An empty list gives 750 too. Gain programs
  // already loaded are not recomputed here.
  self->half_velocity = n > 0 ? sum / n : 750.0;
  nauvix_delka4_nmea_echo_set_svp (self->echo, svp);
  nauvix_delka4_atvg_set_svm (self->atvg, 2 * self->half_velocity);
  return TRUE;
}

/* ---------------------------------------------------------------------------
 * Handlers of the automatic-TVG worker, on "delka4-atvg"
 * ------------------------------------------------------------------------- */

void
delka4_on_atvg_tvg (NauvixDelka4Driver *self,
                    gint                source,
                    gint                channel,
                    gpointer            program,
                    NauvixDelka4ATVG   *atvg)
{
  (void) atvg;
  Locked lock (self);
  Delka4Source *s = find_source (self, (guint) source);
  auto ch = self->tables->channels.find ((guint) channel);
  // The mode may have changed between the computation and this call, so a late program must not
  // overwrite one loaded for another mode. A program for an unknown source or channel is dropped
  // as well.
  if (self->control == NULL || s == nullptr || ch == self->tables->channels.end () || s->tvg_mode != 1)
    return;
  delka_control_set_gain (self->control, (guint) channel, (const guint32 *) program, DELKA_GAIN_PROGRAM_WORDS);
  ch->second->tvg_counter.store (10);
}

void
delka4_on_atvg_noise_done (NauvixDelka4Driver *self,
                           NauvixDelka4ATVG   *atvg)
{
  (void) atvg;
  Locked lock (self);
  // External synchronisation keeps the fixed blanking given in set_sync.
  if (self->control == NULL || self->sync_type > 1)
    return;
  // With a longest period of 0.25 s this gives 120, or 60 when not every period is blanked, in
  // place of the smaller count used during the estimation.
  guint n = blanking_count (self, 30 / self->longest_period);
  delka_control_sync_internal_blank_set (self->control, self->noise_flag, (gint) n);
}
