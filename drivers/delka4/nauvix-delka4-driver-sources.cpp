/* NauvixDelka4Driver: the sources, channels, presets, signals and NMEA
 * sensors made from the passport and the PGL constants. */
#include "nauvix-delka4-driver-keys.h"

#include <nauvix-signal-image.h>

#include <glib/gi18n-lib.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

/* The echo source whose depth the automatic-TVG workers use, for every
 * driver of the process. */
std::atomic<gint> depth_source { 0 };

// The order sets precedence: in delka4_build_sources a candidate can replace the current depth
// source only when it stands after it here. The leading 0 matches the initial value of
// depth_source, so the first driver of the process can choose from the whole list.
const guint kDepthCandidates[] = { 0, 18, 9, 8, 10 };

// The bytes are gathered from the highest index down and copied into the double, so the passport
// field needs no alignment. For example 00 00 00 00 00 00 F0 3F gives 0x3FF0000000000000, which is
// 1.0.
gdouble
le_f64 (const guint8 *bytes)
{
  guint64 bits = 0;
  for (int i = 7; i >= 0; i--)
    bits = (bits << 8) | bytes[i];
  gdouble v;
  memcpy (&v, &bits, sizeof v);
  return v;
}

guint16
le_u16 (const guint8 *bytes)
{
  return (guint16) (bytes[0] | (bytes[1] << 8));
}

guint8
board_type (const EP *ep, guint b)
{
  return ep->boards[b].type;
}

gboolean
board_feeds (const EP *ep, guint b, guint k)
{
  return ep->boards[b].receivers[k] != 0;
}

guint16
preset_code (const EP *ep, guint b, guint p)
{
  return le_u16 ((const guint8 *) &ep->presets[b][p]);
}

guint8
receiver_number (const EP *ep, guint k)
{
  return ((const guint8 *) ep)[DELKA_EP_RECEIVER_OFFSET + DELKA_EP_RECEIVER_SIZE * k];
}

/* Antenna value i (0 to 2) of a board. */
gdouble
antenna_value (const EP *ep, guint b, guint i)
{
  // The block of values repeats every 402 bytes per board: value 1 of board 2 is read at 29213 +
  // 804 = 30017. The caller keeps i below 3 and b below DELKA_EP_BOARDS.
  static const gsize offsets[3] = { 29181, 29213, 29221 };
  return le_f64 ((const guint8 *) ep + offsets[i] + 402 * b);
}

/* The source type a board offers, 0 for none. */
guint
source_of_board (guint type, guint model, gint64 resolution, gboolean swap, gboolean actuator)
{
  // The steps build on each other, so their order matters: swap, model, resolution, then actuator.
  // A type 1 board without swap starts at 5, resolution 0 makes it 6, and an actuator makes it 23.
  // With swap the same board goes 2, 3, 20.
  guint s;
  switch (type)
    {
    case 1: case 3: s = swap ? 2 : 5; break;
    case 2: case 4: s = swap ? 5 : 2; break;
    case 5: s = 8; break;
    case 6: s = swap ? 3 : 6; break;
    case 7: s = swap ? 6 : 3; break;
    case 8: s = swap ? 4 : 7; break;
    case 9: s = swap ? 7 : 4; break;
    case 10: case 12: s = 17; break;
    case 11: s = 25; break;
    case 13: s = 26; break;
    case 16: s = 27; break;
    case 17: case 18: case 19: s = 32; break;
    default: return 0;
    }
  // This has to come before the resolution step: 18 is not among the values tested there, so such
  // a board keeps its source at every resolution.
  if (model == 65 && s == 8)
    s = 18;
  // Resolution 1 leaves the source as it is. Board types 6 to 9 already gave 3, 4, 6 or 7 above,
  // so the setting does not move them.
  if (resolution == 0 && (s == 2 || s == 5 || s == 8))
    s += 1;
  else if (resolution == 2 && (s == 2 || s == 5 || s == 8))
    s += 2;
  if (actuator && s >= 2 && s <= 7)
    s += 17;
  return s;
}

// The second range is the first one moved by 17, the amount source_of_board adds when there is an
// actuator.
gboolean
is_side_scan (guint s)
{
  return (s >= 2 && s <= 7) || (s >= 19 && s <= 24);
}

gboolean
is_echo (guint s)
{
  return s == 8 || s == 9 || s == 10 || s == 18 || s == 26;
}

const gchar *
source_name (guint type)
{
  const gchar *name = nauvix_source_get_name_by_type ((NauvixSourceType) type);
  return name != NULL ? name : "";
}

// The label names a band, not the exact frequency, and the bands depend on the source: 450000
// gives "400" for source 8 but "700" for source 5. A frequency equal to a limit falls into the
// upper band.
const gchar *
frequency_label (guint s, gdouble f)
{
  if (s == 8 || s == 9 || s == 10 || s == 26)
    return f < 500000 ? "400" : f < 800000 ? "700" : "1000";
  if (s == 25)
    return "400";
  if (s == 17 || s == 18)
    return f < 200000 ? "150" : "300";
  return f < 200000 ? "100" : f < 400000 ? "300" : f < 800000 ? "700" : "1200";
}

// Working state of one delka4_build_sources call; the pointers are borrowed from the caller.
// board() creates a source and then lets channels() and presets() fill it. FALSE from any of them
// ends the whole build, while TRUE from board() may also mean that the board was skipped.
struct Build
{
  NauvixDelka4Driver      *self;
  const EP                *ep;
  const DelkaPglConst     *pgl;
  NauvixSonarSchema       *sonar;
  NauvixSensorSchema      *sensor;
  NauvixDataSchemaBuilder *device;
  guint                    model;
  // The counter runs on across the boards, so a preset id is unique within the driver and not just
  // within its source.
  guint                    next_preset = 1;

  // Joins the parts below the device node: "sources" and "x" give /system/<dev_id>/sources/x.
  // dev_id must be set by now, because a std::string cannot be made from NULL.
  std::string
  system_key (std::initializer_list<const gchar *> parts)
  {
    std::string key = "/system/" + std::string (self->dev_id);
    for (const gchar *p : parts)
      key += std::string ("/") + p;
    return key;
  }

  gboolean channels (Delka4Source *src, guint b);
  gboolean presets (Delka4Source *src, guint b);
  gboolean board (guint b);
};

/* The receive channels of the source's board and their gain tables. */
gboolean
Build::channels (Delka4Source *src, guint b)
{
  // The source's gain range is the overlap of its channels' ranges, so it starts fully open and
  // each usable table narrows it. Channels with 0 to 60 dB and 6 to 54 dB leave 6 to 54 dB.
  gfloat lowest = -FLT_MAX, highest = FLT_MAX;
  for (guint k = 0; k < DELKA_EP_RECEIVERS; k++)
    {
      guint ar = receiver_number (ep, k);
      gboolean fed = FALSE;
      // On model 67 one source collects the receivers of all boards of types 16 to 19; on other
      // models a receiver belongs to the source only if its own board b feeds it.
      if (model == 67)
        for (guint o = 0; o < DELKA_EP_BOARDS; o++)
          fed = fed || (board_type (ep, o) >= 16 && board_type (ep, o) <= 19 && board_feeds (ep, o, k));
      else
        fed = board_feeds (ep, b, k);
      // The AR number counts from 1 and indexes ep->channels as ar - 1, so this test also keeps
      // the lookup below within the table.
      if (ar < 1 || ar > 7 || !fed)
        continue;
      /* The driver's channel table owns each receive channel once: a
       * second source claiming it would free the first one's record. */
      if (self->tables->channels.count (k) != 0)
        {
          g_warning ("NauvixDelka4Driver: %s: receive channel %u already taken", delka4_source_id (src->type), k);
          continue;
        }

      auto ch = std::make_unique<Delka4Channel> ();
      const EPChannel *block = &ep->channels[ar - 1];
      gfloat passport_gains[DELKA4_GAIN_ENTRIES];
      memcpy (passport_gains, (const guint8 *) block + offsetof (EPChannel, gain_vals), sizeof passport_gains);
      gfloat min_db = FLT_MAX, max_db = -FLT_MAX;
      for (guint i = 0; i < DELKA4_GAIN_ENTRIES; i++)
        {
          // The table ends at the first value that is not a positive finite number; the negated
          // comparison also catches NaN, for which a logarithm would be useless. A repeated value
          // ends it too, but is still stored: gains 1, 10, 100, 100 become 0, 20, 40, 40 dB with
          // n_gains 4.
          gfloat g = passport_gains[i];
          if (!(g > 0.0f) || !std::isfinite (g))
            break;
          ch->gain[i] = g;
          ch->gain_db[i] = (gfloat) (20 * log10 (g));
          ch->n_gains = i + 1;
          min_db = MIN (min_db, ch->gain_db[i]);
          max_db = MAX (max_db, ch->gain_db[i]);
          if (i > 0 && g == passport_gains[i - 1])
            break;
        }
      if (ch->n_gains > 0)
        {
          lowest = MAX (lowest, min_db);
          highest = MIN (highest, max_db);
        }

      // The automatic TVG gets the gains as read from the passport, without the cut made in the
      // loop above.
      if (src->side_scan)
        nauvix_delka4_atvg_add_source (self->atvg, (NauvixSourceType) src->type, k, passport_gains, pgl->complex, b);

      ch->source = src->type;
      // Numbers follow the order of acceptance, not the receiver index: if receivers 2 and 5 are
      // taken, they become channels 1 and 2. The antenna choices below and the AR key path depend
      // on this number.
      ch->number = (guint32) src->channels.size () + 1;
      ch->receive_channel = k;
      ch->ar_number = ar;
      gdouble polarity = le_f64 ((const guint8 *) block + offsetof (EPChannel, polarity));
      ch->negative = polarity < 0;
      if (src->type == 25)
        {
          ch->antenna_group = 1;
          ch->antenna_a = antenna_value (ep, b, 0);
          if (ch->number == 2)
            {
              ch->antenna_group = 2;
              ch->antenna_b = antenna_value (ep, b, 1);
            }
        }
      else
        {
          ch->antenna_group = 1;
          // Boards of types 3 and 4 tell three channels apart: the first has only value 0 in group
          // 1, the second adds value 1 in group 0, and the third adds value 2 in group 2.
          if (board_type (ep, b) == 3 || board_type (ep, b) == 4)
            {
              ch->antenna_a = antenna_value (ep, b, 0);
              if (ch->number == 2)
                {
                  ch->antenna_group = 0;
                  ch->antenna_b = antenna_value (ep, b, 1);
                }
              else if (ch->number == 3)
                {
                  ch->antenna_group = 2;
                  ch->antenna_b = antenna_value (ep, b, 2);
                }
            }
        }

      if (self->tech_mode)
        {
          g_autofree gchar *channel = g_strdup_printf ("channel-%u", ch->number);
          g_autofree gchar *value = g_strdup_printf ("AR%u", ar);
          std::string key = system_key ({ "sources", delka4_source_id (src->type), channel, "ar" });
          if (!nauvix_data_schema_builder_key_string_create (device, key.c_str (), _("AR"), _("AR name"), value) ||
              !nauvix_data_schema_builder_key_set_access (device, key.c_str (), NAUVIX_DATA_SCHEMA_ACCESS_READ))
            return FALSE;
          self->tables->ar_keys.emplace_back (key, value);
        }
      // The source keeps a plain pointer while the driver's tables own the record, so the pointer
      // has to be taken before the move empties ch.
      src->channels[k] = ch.get ();
      self->tables->channels[k] = std::move (ch);
    }

  gboolean complex = pgl->complex == 2;
  if (!nauvix_sonar_schema_tvg_set_params (sonar, (NauvixSourceType) src->type, src->side_scan ? 15 : 14, lowest,
                                           highest, complex))
    {
      g_warning ("NauvixDelka4Driver: tvg set failed '%s'", delka4_source_id (src->type));
      return FALSE;
    }
  return TRUE;
}

/* The generator presets of the source's board. */
gboolean
Build::presets (Delka4Source *src, guint b)
{
  const gchar *id = delka4_source_id (src->type);
  guint count = self->tech_mode ? 32 : 24;
  for (guint p = 0; p < count; p++)
    {
      std::vector<Delka4Signal *> signals;
      if (model == 65)
        {
          /* Only the profiler and its echo sounder pair their presets. */
          if ((src->type != 17 && src->type != 18) || (src->type == 17 && p >= 16 && p <= 23) ||
              (src->type == 18 && p <= 15))
            continue;
          // The partner is the first board of the other kind: source 17 looks for a type 5 board,
          // source 18 for a type 12 board. Its signal comes from the same slot p and is placed
          // second, after the source's own.
          guint want = src->type == 17 ? 5 : 12;
          gint pair = -1;
          for (guint o = 0; o < DELKA_EP_BOARDS && pair < 0; o++)
            if (board_type (ep, o) == want)
              pair = (gint) o;
          if (pair < 0)
            {
              g_warning ("NauvixDelka4Driver: %s source preset %u error", id, p);
              continue;
            }
          guint16 code = preset_code (ep, (guint) pair, p);
          Delka4Signal *paired = code != 0 ? delka4_signal_get (self, code) : NULL;
          if (paired == NULL)
            continue;
          guint16 main = preset_code (ep, b, p);
          Delka4Signal *first = main != 0 ? delka4_signal_get (self, main) : NULL;
          if (first == NULL)
            continue;
          signals = { first, paired };
        }
      else
        {
          // Code 0 marks an empty slot. Such a slot, like one whose signal cannot be read, is
          // skipped and does not fail the source.
          guint16 main = preset_code (ep, b, p);
          Delka4Signal *first = main != 0 ? delka4_signal_get (self, main) : NULL;
          if (first == NULL)
            continue;
          signals = { first };
          if (model == 67)
            {
              // The further signals are placed by board type, not by board position, so boards of
              // types 16, 19, 17, 18 still give own, 17, 18, 19. The scan stops at the first board
              // without a usable signal in slot p, and a preset lacking one of the three is
              // dropped.
              Delka4Signal *further[3] = { NULL, NULL, NULL };
              for (guint o = 0; o < DELKA_EP_BOARDS; o++)
                {
                  guint16 code = preset_code (ep, o, p);
                  Delka4Signal *s = code != 0 ? delka4_signal_get (self, code) : NULL;
                  if (s == NULL)
                    break;
                  guint t = board_type (ep, o);
                  if (t >= 17 && t <= 19)
                    further[t - 17] = s;
                }
              if (further[0] == NULL || further[1] == NULL || further[2] == NULL)
                {
                  g_warning ("NauvixDelka4Driver: %s source preset %u error", id, p);
                  continue;
                }
              signals.insert (signals.end (), further, further + 3);
            }
        }

      auto preset = std::make_unique<Delka4Preset> ();
      preset->id = next_preset++;
      preset->source = src->type;
      preset->signals = signals;
      // The schema key is the slot number while the id comes from the running counter: on the
      // first board, filled slots 0 and 3 give keys "0" and "3" with ids 1 and 2.
      g_autofree gchar *key = g_strdup_printf ("%u", p);
      g_autofree gchar *name = delka4_utf16_text ((const guint8 *) &ep->presets[b][p] + offsetof (EPPreset, name), 8);
      if (!nauvix_sonar_schema_generator_add_preset (sonar, (NauvixSourceType) src->type, key, preset->id, name,
                                                     signals[0]->name.c_str ()))
        {
          g_warning ("NauvixDelka4Driver: generator preset failed '%s'", id);
          return FALSE;
        }
      // The first accepted preset becomes the default and its first signal decides the frequency
      // label. A source left without presets fails below, which ends the whole build.
      if (src->default_preset == NULL)
        src->default_preset = preset.get ();
      self->tables->presets[preset->id] = std::move (preset);
    }
  if (src->default_preset == NULL)
    {
      g_warning ("NauvixDelka4Driver: %s no presets", id);
      return FALSE;
    }
  src->frequency_label = frequency_label (src->type, src->default_preset->signals[0]->centre);
  return TRUE;
}

gboolean
Build::board (guint b)
{
  guint type = board_type (ep, b);
  guint s = source_of_board (type, model, self->resolution, self->swap_sb_port, self->actuator_name != NULL);
  if (s == 0)
    {
      if (type != 0)
        g_warning ("NauvixDelka4Driver: unknown source type '%u'", type);
      return TRUE;
    }
  const gchar *id = delka4_source_id (s);
  if (self->tables->sources.count (s) != 0)
    {
      g_warning ("NauvixDelka4Driver: duplicated source '%s'", id);
      return TRUE;
    }
  // Board types 17 to 19 give source 32 and leave here silently. They get no source of their own;
  // on model 67 the source of another board refers to them through its boards array.
  if (!((s >= 2 && s <= 10) || (s >= 17 && s <= 27)))
    return TRUE;

  // Dividing by 750, half of 1500, turns a distance into the time of travel there and back: 75
  // becomes 0.1.
  gdouble min_time = pgl->min_distance[b] / 750.0, max_time = pgl->max_distance[b] / 750.0;
  if (!nauvix_sonar_schema_source_add (sonar, (NauvixSourceType) s, self->dev_id, source_name (s), self->actuator_name))
    {
      g_warning ("NauvixDelka4Driver: source add failed '%s'", id);
      return FALSE;
    }
  if (!nauvix_sonar_schema_receiver_set_params (sonar, (NauvixSourceType) s, 1, min_time, max_time))
    {
      g_warning ("NauvixDelka4Driver: receiver set failed '%s'", id);
      return FALSE;
    }

  auto owned = std::make_unique<Delka4Source> ();
  Delka4Source *src = owned.get ();
  src->type = s;
  src->boards[0] = (gint32) b;
  if (model == 67)
    for (guint t = 17; t <= 19; t++)
      for (guint o = b + 1; o < DELKA_EP_BOARDS; o++)
        if (board_type (ep, o) == t)
          {
            src->boards[t - 16] = (gint32) o;
            break;
          }
  src->held_samples = pgl->held_samples[b];
  src->voltage_scale = model == 65 && s == 17 ? 3.0 : 2.5;
  src->min_time = min_time;
  src->max_time = self->tech_mode ? 65.534 : max_time;
  src->side_scan = is_side_scan (s);
  src->actuator = self->actuator_name != NULL ? self->actuator_name : "";
  // The table owns the source from here on. Moving the unique_ptr does not move the object, so src
  // stays valid for the calls below.
  self->tables->sources[s] = std::move (owned);

  if (self->tech_mode)
    {
      std::string sources = system_key ({ "sources" });
      std::string node = system_key ({ "sources", id });
      if (!nauvix_data_schema_builder_node_set_name (device, sources.c_str (), _("Sources"), NULL) ||
          !nauvix_data_schema_builder_node_set_name (device, node.c_str (), source_name (s), NULL))
        return FALSE;
    }

  if (!channels (src, b) || !presets (src, b))
    return FALSE;

  if (is_echo (s))
    {
      std::string name = std::string (id) + "-nmea";
      self->tables->nmea[s] = name;
      nauvix_delka4_nmea_echo_add_source (self->echo, (NauvixSourceType) s);
      if (!nauvix_sensor_schema_add_sensor (sensor, name.c_str (), self->dev_id, _("NMEA depth sensor")))
        return FALSE;
    }

  // A single board of these kinds switches the setting on for the whole driver; nothing in the
  // build switches it off again.
  if (pgl->board_kind[b] == 3 || pgl->board_kind[b] == 4)
    self->full_blanking = TRUE;

  if ((type == 3 || type == 4) && s >= 2 && s <= 7)
    {
      // The linked source is the main one plus 9, so 5 gets 14. It has no record of its own: the
      // linked table points to the main source's record. Both must be in the sonar schema before
      // they can be linked.
      guint linked = s + 9;
      const gchar *linked_id = delka4_source_id (linked);
      src->isss = TRUE;
      if (!nauvix_sonar_schema_source_add (sonar, (NauvixSourceType) linked, self->dev_id, source_name (s), NULL))
        {
          g_warning ("NauvixDelka4Driver: source add failed '%s'", linked_id);
          return FALSE;
        }
      if (!nauvix_sonar_schema_receiver_set_params (sonar, (NauvixSourceType) linked, 2, min_time, max_time))
        {
          g_warning ("NauvixDelka4Driver: receiver set failed '%s'", linked_id);
          return FALSE;
        }
      if (!nauvix_sonar_schema_source_link (sonar, (NauvixSourceType) s, (NauvixSourceType) linked))
        {
          g_warning ("NauvixDelka4Driver: source link failed '%s'", linked_id);
          return FALSE;
        }
      self->tables->linked[linked] = src;
    }
  return TRUE;
}

} // namespace

// Atomic because workers of any driver may read it while another driver is being built. 0 means
// that no echo source has been chosen yet.
gint
delka4_depth_source (void)
{
  return depth_source.load ();
}

// Stops at the first board that fails and leaves what was already added in the tables. self->atvg,
// self->echo and self->control must exist before the call, because the boards register with the
// first two and read their signals through the third.
gboolean
delka4_build_sources (NauvixDelka4Driver      *self,
                      const EP                *ep,
                      const DelkaPglConst     *pgl,
                      NauvixSonarSchema       *sonar,
                      NauvixSensorSchema      *sensor,
                      NauvixDataSchemaBuilder *device)
{
  Build build { self, ep, pgl, sonar, sensor, device, ep->model };
  for (guint b = 0; b < DELKA_EP_BOARDS; b++)
    if (!build.board (b))
      return FALSE;

  // Binding waits until all boards have handed their channels to the automatic TVG.
  nauvix_delka4_atvg_bind_sources (self->atvg);

  gint current = depth_source.load ();
  gboolean later = FALSE;
  for (guint candidate : kDepthCandidates)
    {
      // There is no break, so the last present candidate after the current one wins: starting from
      // 0 with sources 9 and 10, the result is 10. With 8 already chosen only 10 can replace it.
      if (later && self->tables->sources.count (candidate) != 0)
        depth_source.store ((gint) candidate);
      later = later || (gint) candidate == current;
    }
  return TRUE;
}

// Signals are read from the device once per code and then shared, so presets with the same code
// point to the same object. The tables own it and callers must not free it. A failed read is not
// remembered, so the next call asks the device again.
Delka4Signal *
delka4_signal_get (NauvixDelka4Driver *self,
                   guint32             code)
{
  auto it = self->tables->signals.find (code);
  if (it != self->tables->signals.end ())
    return it->second.get ();

  g_autofree NauvixPpiParams *info = delka_control_get_signal_info (self->control, code);
  if (info == NULL)
    {
      g_warning ("NauvixDelka4Driver: can't get signal info %u", code);
      return NULL;
    }
  const guint8 *bytes = (const guint8 *) info;
  auto sig = std::make_unique<Delka4Signal> ();
  sig->code = code;
  g_autofree gchar *name = delka4_utf16_text (bytes + offsetof (NauvixPpiParams, name), 20);
  sig->name = name;
  sig->type = info->signal_type;
  gdouble start = le_f64 (bytes + offsetof (NauvixPpiParams, freq_start));
  gdouble end = le_f64 (bytes + offsetof (NauvixPpiParams, freq_end));
  sig->duration = le_f64 (bytes + offsetof (NauvixPpiParams, duration));
  sig->rate = le_f64 (bytes + offsetof (NauvixPpiParams, sample_rate));
  // A sweep from 300000 to 340000 has centre 320000 and bandwidth 40000. A type 0 signal takes its
  // bandwidth from the duration instead: 0.0001 gives about 10000.
  sig->centre = (start + end) / 2;
  sig->bandwidth = sig->type == 0 ? 1 / sig->duration : end - start;
  guint32 flags;
  memcpy (&flags, bytes + offsetof (NauvixPpiParams, flags), sizeof flags);
  flags = GUINT32_FROM_LE (flags);
  gboolean shifted = (flags & 0x80000000u) != 0;
  sig->heterodyne = shifted ? sig->centre : 0.0;
  if (sig->type == 1)
    {
      // With the top flag bit set the image is built around zero: the sweep from 300000 to 340000
      // becomes -20000 to 20000, and heterodyne keeps the 320000 that was taken off.
      gdouble f1 = shifted ? start - sig->centre : start, f2 = shifted ? end - sig->centre : end;
      NauvixComplexFloat *image = nauvix_signal_image_lfm (sig->rate, f1, f2, sig->duration);
      if (image != NULL)
        {
          // The sample count is duration times rate, rounded down: 0.002 at 50000 gives 100.
          // Changing the sign of the imaginary parts conjugates the image, which mirrors its
          // spectrum about zero.
          guint32 n = (guint32) floor (sig->duration * sig->rate);
          if (self->negate_image)
            for (guint32 i = 0; i < n; i++)
              image[i].im = -image[i].im;
          sig->image = nauvix_buffer_new ();
          nauvix_buffer_set_complex_float (sig->image, image, n);
          g_free (image);
        }
    }
  // The pointer is taken before the move, after which sig is empty.
  Delka4Signal *out = sig.get ();
  self->tables->signals[code] = std::move (sig);
  return out;
}
