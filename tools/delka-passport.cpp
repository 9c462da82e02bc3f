/* delka-passport: writes 32768-byte sonar passports from key-file
 * descriptions.
 *
 *   delka-passport NAME.ini...           writes NAME.epf beside each
 *   delka-passport --check NAME.ini...   fails when a NAME.epf differs
 *  The description (see tools/passports/) has a [passport] group with
 * the head fields, one [channel N] group per receive channel (receiver
 * number N), one [board B] group per board slot (0 to 3) and one
 * [sensor S] group per sensor slot (0 to 7).  Preset signal
 * codes below 32768 must have a signal record in the library; gains must
 * be positive and rise strictly; numbers must be finite and in range.  A
 * fault is reported with the file and line it stands on. */

#include "delka-ep.h"
#include "nauvix-ppi-reader.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

/* A fault of the description, with the group and key it is about (either
 * may be empty) so that its line can be named. */
struct Fault : std::runtime_error
{
  // The pair decides how make reports the fault. With an empty group, as for a file that cannot be
  // loaded, no line is looked up; with a group but no key, the line of the group header is named.
  std::string group, key;
  explicit Fault (const std::string &what, std::string g = "", std::string k = "")
    : std::runtime_error (what), group (std::move (g)), key (std::move (k))
  {
  }
};

// Throws a Fault and never returns, so callers may use a value straight after the check that
// guards it. The group goes in without brackets, because line_of adds them when it searches for
// the header.
[[noreturn]] void
fail (const std::string &group, const char *key, const std::string &what)
{
  throw Fault ("[" + group + "] " + key + ": " + what, group, key);
}

/* The 1-based line of `text` that holds the group header, or the key
 * within that group; 0 when neither is found. */
guint
line_of (const std::string &text, const std::string &group, const std::string &key)
{
  g_auto (GStrv) lines = g_strsplit (text.c_str (), "\n", -1);
  bool inside = false;
  guint header = 0;
  for (guint i = 0; lines[i] != NULL; i++)
    {
      // Works on a stripped copy, so indented headers and keys match too. A commented-out key does
      // not match, since its name would still begin with the comment sign.
      g_autofree gchar *line = g_strstrip (g_strdup (lines[i]));
      if (line[0] == '[')
        {
          // Every header line switches `inside` on or off, so a key of the same name in another
          // group is passed over. Only the first matching header is remembered.
          inside = g_strcmp0 (line, ("[" + group + "]").c_str ()) == 0;
          if (inside && header == 0)
            header = i + 1;
          if (inside && key.empty ())
            return i + 1;
          continue;
        }
      const gchar *eq = strchr (line, '=');
      if (inside && eq != NULL)
        {
          g_autofree gchar *name = g_strstrip (g_strndup (line, (gsize) (eq - line)));
          if (key == name)
            return i + 1;
        }
    }
  // The key is not in the group, which happens when a required key such as model is left out. The
  // fault is then placed on the group header, or on 0 when that was not found either.
  return header;
}

// The fallback is returned unchecked when the key is absent; a key that is present must be a whole
// decimal number from min to max. The text is stripped first because the GLib parser refuses
// surrounding blanks. Callers cast the result to 8 or 16 bits and rely on min and max to make that
// lossless.
gint64
get_int (GKeyFile *kf, const std::string &group, const char *key, gint64 min, gint64 max, gint64 fallback)
{
  if (!g_key_file_has_key (kf, group.c_str (), key, NULL))
    return fallback;
  g_autofree gchar *text = g_key_file_get_string (kf, group.c_str (), key, NULL);
  gint64 value;
  if (text == NULL || !g_ascii_string_to_signed (g_strstrip (text), 10, min, max, &value, NULL))
    fail (group, key, "expected an integer from " + std::to_string (min) + " to " + std::to_string (max));
  return value;
}

// An absent key gives the fallback, while a present but unreadable one is a fault. GLib accepts
// spellings of infinity and NaN as numbers, hence the separate finite check.
gdouble
get_double (GKeyFile *kf, const std::string &group, const char *key, gdouble fallback)
{
  if (!g_key_file_has_key (kf, group.c_str (), key, NULL))
    return fallback;
  GError *error = NULL;
  gdouble value = g_key_file_get_double (kf, group.c_str (), key, &error);
  if (error != NULL)
    {
      g_error_free (error);
      fail (group, key, "expected a number");
    }
  if (!std::isfinite (value))
    fail (group, key, "expected a finite number");
  return value;
}

// Splits at semicolons and drops blank items, so a trailing ";" does no harm. Later items close
// up: "1;;3" gives two items, with "3" at index 1. An absent key gives an empty list, and it is
// for the caller to decide whether that is a fault.
std::vector<std::string>
get_list (GKeyFile *kf, const std::string &group, const char *key)
{
  std::vector<std::string> out;
  g_auto (GStrv) items = g_key_file_get_string_list (kf, group.c_str (), key, NULL, NULL);
  for (gchar **item = items; item != NULL && *item != NULL; item++)
    {
      g_strstrip (*item);
      if (**item != '\0')
        out.push_back (*item);
    }
  return out;
}

/* Writes `text` as UTF-16 into a field of `units` code units, zero-ended
 * unless `zero_ended` is false. */
void
put_utf16 (EP *ep, gsize offset, gsize units, const std::string &text, const std::string &group, const char *key,
           bool zero_ended = true)
{
  // n counts UTF-16 code units without the terminator, and a character outside the basic plane
  // takes two. A zero-ended field of 16 units thus holds at most 15, while one of 8 units that is
  // not zero-ended may be full.
  glong n = 0;
  g_autofree gunichar2 *utf16 = g_utf8_to_utf16 (text.c_str (), -1, NULL, &n, NULL);
  if (utf16 == NULL || (gsize) n + (zero_ended ? 1 : 0) > units)
    fail (group, key, "text too long or not UTF-8");
  // Only the n units are written. The rest of the field, terminator included, keeps the zeros with
  // which build creates the image.
  for (glong i = 0; i < n; i++)
    delka_le_set_u16 (ep, offset + 2 * (gsize) i, utf16[i]);
}

bool
signal_record_exists (guint code)
{
  // A fresh reader is made for each lookup and dropped again; only whether the record loaded
  // matters here, not its content.
  NauvixPpiReader *reader = nauvix_ppi_reader_new ();
  bool found = nauvix_ppi_reader_load_from_resource (reader, code);
  g_object_unref (reader);
  return found;
}

void
put_head (GKeyFile *kf, EP *ep)
{
  const std::string g = "passport";
  if (!g_key_file_has_group (kf, g.c_str ()))
    throw Fault ("no [passport] group");

  delka_le_set_u16 (ep, offsetof (EP, filled), (guint16) get_int (kf, g, "filled", 0, 65535, 1));
  g_autofree gchar *model = g_key_file_get_string (kf, g.c_str (), "model", NULL);
  // The length is in bytes, so a letter outside ASCII, which takes two or more in UTF-8, is
  // refused. There is no default: a missing model is a fault.
  if (model == NULL || strlen (model) != 1)
    fail (g, "model", "expected one letter");
  delka_le_set_u8 (ep, offsetof (EP, model), (guint8) model[0]);
  delka_le_set_u16 (ep, offsetof (EP, generation), (guint16) get_int (kf, g, "generation", 0, 65535, 0));
  delka_le_set_u16 (ep, offsetof (EP, version), (guint16) get_int (kf, g, "version", 0, 65535, 0));
  delka_le_set_u8 (ep, offsetof (EP, prod_day), (guint8) get_int (kf, g, "day", 1, 31, 1));
  delka_le_set_u8 (ep, offsetof (EP, prod_month), (guint8) get_int (kf, g, "month", 1, 12, 1));
  delka_le_set_u16 (ep, offsetof (EP, prod_year), (guint16) get_int (kf, g, "year", 0, 65535, 2000));
  g_autofree gchar *model_name = g_key_file_get_string (kf, g.c_str (), "model-name", NULL);
  g_autofree gchar *node_name = g_key_file_get_string (kf, g.c_str (), "node-name", NULL);
  put_utf16 (ep, offsetof (EP, model_name), 16, model_name != NULL ? model_name : "", g, "model-name");
  put_utf16 (ep, offsetof (EP, node_name), 28, node_name != NULL ? node_name : "", g, "node-name");
  delka_le_set_u16 (ep, offsetof (EP, device_number), (guint16) get_int (kf, g, "device-number", 0, 65535, 0));

  std::vector<std::string> api = get_list (kf, g, "api-version");
  if (api.size () != 3)
    fail (g, "api-version", "expected major;minor;patch");
  // Minor and patch are limited to 15 because each gets four bits in the packed value, below the
  // major number. For example "1;2;3" becomes 256 + 32 + 3 = 291, or 0x0123.
  guint64 major, minor, patch;
  if (!g_ascii_string_to_unsigned (api[0].c_str (), 10, 0, 255, &major, NULL)
      || !g_ascii_string_to_unsigned (api[1].c_str (), 10, 0, 15, &minor, NULL)
      || !g_ascii_string_to_unsigned (api[2].c_str (), 10, 0, 15, &patch, NULL))
    fail (g, "api-version", "major 0-255, minor and patch 0-15");
  delka_le_set_u16 (ep, offsetof (EP, api_version), (guint16) ((major << 8) | (minor << 4) | patch));

  /* Receiver records in order: their receiver numbers. */
  std::vector<std::string> receivers = get_list (kf, g, "receivers");
  if (receivers.size () > DELKA_EP_RECEIVERS)
    fail (g, "receivers", "at most 7 receivers");
  // The position in the list picks the record and the item is the number stored there: "3;1" puts
  // receiver 3 in record 0 and receiver 1 in record 1.
  for (gsize k = 0; k < receivers.size (); k++)
    {
      guint64 number;
      if (!g_ascii_string_to_unsigned (receivers[k].c_str (), 10, 1, 7, &number, NULL))
        fail (g, "receivers", "receiver numbers are 1 to 7");
      delka_ep_set_receiver_number (ep, (guint) k, (guint8) number);
    }
}

/* A linear table "first;step;count" for the RDAC codes and gains. */
struct Linear
{
  // Entry i of the table is first + step * i, for i from 0 to count - 1. The defaults describe an
  // empty table, for which the loops in put_channel write nothing.
  gdouble first = 0, step = 0;
  guint   count = 0;
};

// An absent or empty key gives the empty table; otherwise exactly three items are needed. The
// values are parsed by the ASCII functions, so the decimal sign is a point in every locale.
Linear
get_linear (GKeyFile *kf, const std::string &group, const char *key)
{
  Linear l;
  std::vector<std::string> parts = get_list (kf, group, key);
  if (parts.empty ())
    return l;
  guint64 count;
  if (parts.size () != 3 || !g_ascii_string_to_unsigned (parts[2].c_str (), 10, 0, 512, &count, NULL))
    fail (group, key, "expected first;step;count with a count up to 512");
  gchar *end;
  l.first = g_ascii_strtod (parts[0].c_str (), &end);
  // get_list never returns blank items, so checking that the parser reached the end is enough to
  // refuse both trailing text and an item that is no number at all.
  if (*end != '\0' || !std::isfinite (l.first))
    fail (group, key, "first value is not a finite number");
  l.step = g_ascii_strtod (parts[1].c_str (), &end);
  if (*end != '\0' || !std::isfinite (l.step))
    fail (group, key, "step is not a finite number");
  l.count = (guint) count;
  return l;
}

void
put_channel (GKeyFile *kf, EP *ep, guint channel)
{
  const std::string g = "channel " + std::to_string (channel + 1);
  if (!g_key_file_has_group (kf, g.c_str ()))
    return;

  delka_le_set_f64 (ep, DELKA_EP_CHANNEL_OFFSET + DELKA_EP_CHANNEL_SIZE * channel + offsetof (EPChannel, polarity),
                    get_double (kf, g, "polarity", 1.0));

  Linear rdac = get_linear (kf, g, "rdac");
  for (guint i = 0; i < rdac.count; i++)
    {
      // Each code is computed from its index instead of by repeated adding, so rounding errors do
      // not build up. The cast then drops the fraction: "0;2.5;4" stores 0, 2, 5 and 7.
      gdouble code = rdac.first + rdac.step * i;
      if (code < 0 || code > 65535)
        fail (g, "rdac", "codes are 0 to 65535");
      delka_ep_set_rdac_code (ep, channel, i, (guint16) code);
    }

  /* Gain factors: positive, finite as 32-bit floats and strictly rising
   * as stored, so that every one has a level in dB. */
  Linear gains = get_linear (kf, g, "gains");
  gfloat previous = 0;
  for (guint i = 0; i < gains.count; i++)
    {
      gdouble value = gains.first + gains.step * i;
      // The order is tested on the value narrowed to 32 bits, because two different doubles can
      // become the same float. With "1;0.000000001;2" both gains are stored as 1, so the second is
      // refused.
      gfloat stored = (gfloat) value;
      if (!(value > 0) || !std::isfinite (stored))
        {
          g_autofree gchar *text = g_strdup_printf ("gain %u is %g: gains must be positive and finite as 32-bit floats",
                                                    i, value);
          fail (g, "gains", text);
        }
      if (i > 0 && !(stored > previous))
        fail (g, "gains", "gain " + std::to_string (i) + " does not rise above the one before: gains must rise strictly");
      delka_ep_set_gain_val (ep, channel, i, stored);
      previous = stored;
    }
}

// `board` counts from 0 and so do the group names. A board without its group is left all zero.
void
put_board (GKeyFile *kf, EP *ep, guint board)
{
  const std::string g = "board " + std::to_string (board);
  if (!g_key_file_has_group (kf, g.c_str ()))
    return;

  gsize at = DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * board;
  delka_le_set_u8 (ep, at + offsetof (EPBoard, type), (guint8) get_int (kf, g, "type", 0, 255, 0));
  delka_le_set_u8 (ep, at + offsetof (EPBoard, output), (guint8) get_int (kf, g, "output", 0, 255, 0));
  for (const std::string &item : get_list (kf, g, "feeds"))
    {
      guint64 k;
      if (!g_ascii_string_to_unsigned (item.c_str (), 10, 1, 7, &k, NULL))
        fail (g, "feeds", "receiver records are 1 to 7");
      // Each feed sets one flag byte, so "1;3" sets bytes 0 and 2 and leaves the others at 0.
      // Naming a receiver twice changes nothing.
      delka_le_set_u8 (ep, at + offsetof (EPBoard, receivers) + (k - 1), 1);
    }

  /* Presets "code,min-rpd,name". */
  std::vector<std::string> presets = get_list (kf, g, "presets");
  if (presets.size () > DELKA_EP_PRESETS)
    fail (g, "presets", "at most 32 presets");
  for (gsize p = 0; p < presets.size (); p++)
    {
      // Splitting stops after three fields, so a preset name may itself contain commas. A
      // semicolon separates presets and would have to be escaped in the key file.
      g_auto (GStrv) fields = g_strsplit (presets[p].c_str (), ",", 3);
      guint64 code, rpd;
      if (g_strv_length (fields) != 3
          || !g_ascii_string_to_unsigned (g_strstrip (fields[0]), 10, 1, 65535, &code, NULL)
          || !g_ascii_string_to_unsigned (g_strstrip (fields[1]), 10, 0, 65535, &rpd, NULL))
        fail (g, "presets", "expected code,min-rpd,name in \"" + presets[p] + "\"");
      // Codes from 32768 up skip the lookup, so 40000 is accepted without a signal record. Code 0
      // has already been refused by the range above.
      if (code < 32768 && !signal_record_exists ((guint) code))
        fail (g, "presets", "no signal record for code " + std::to_string (code));
      delka_ep_set_preset (ep, board, (guint) p, (guint16) code, (guint16) rpd);
      // All boards share one flat preset table. With 32 presets to a board, preset 3 of board 2 is
      // record 32 * 2 + 3 = 67.
      gsize name = DELKA_EP_PRESET_OFFSET + DELKA_EP_PRESET_SIZE * (DELKA_EP_PRESETS * board + p)
                   + offsetof (EPPreset, name);
      put_utf16 (ep, name, 8, g_strstrip (fields[2]), g, "presets", false);
    }
}

/* Sensor slot `slot`: its kind byte (200: the internal attitude sensor). */
void
put_sensor (GKeyFile *kf, EP *ep, guint slot)
{
  const std::string g = "sensor " + std::to_string (slot);
  if (!g_key_file_has_group (kf, g.c_str ()))
    return;
  // The kind is demanded here, so the fallback of 0 passed to get_int below, which lies outside
  // its range, is never used.
  if (!g_key_file_has_key (kf, g.c_str (), "kind", NULL))
    fail (g, "kind", "a sensor slot needs its kind");
  delka_le_set_u8 (ep, DELKA_EP_SENSOR_OFFSET + DELKA_EP_SENSOR_SIZE * slot + offsetof (EPSensor, kind),
                   (guint8) get_int (kf, g, "kind", 1, 255, 0));
}

// Returns the complete image or throws Fault; a half-filled image never leaves this function.
std::vector<guint8>
build (const char *description)
{
  g_autoptr (GKeyFile) kf = g_key_file_new ();
  GError *error = NULL;
  if (!g_key_file_load_from_file (kf, description, G_KEY_FILE_NONE, &error))
    {
      std::string what = error->message;
      g_error_free (error);
      throw Fault (what);
    }

  /* Only the groups the passport has tables for. */
  g_auto (GStrv) groups = g_key_file_get_groups (kf, NULL);
  // Group names are compared as text, so a misspelt group, or one numbered "01", stops the run
  // instead of being silently ignored.
  for (gchar **group = groups; *group != NULL; group++)
    {
      bool known = g_strcmp0 (*group, "passport") == 0;
      for (guint c = 0; c < DELKA_EP_CHANNELS && !known; c++)
        known = ("channel " + std::to_string (c + 1)) == *group;
      for (guint b = 0; b < DELKA_EP_BOARDS && !known; b++)
        known = ("board " + std::to_string (b)) == *group;
      for (guint i = 0; i < DELKA_EP_SENSORS && !known; i++)
        known = ("sensor " + std::to_string (i)) == *group;
      if (!known)
        throw Fault (std::string ("[") + *group + "]: unknown group: the passport has [passport], [channel 1] to [channel "
                       + std::to_string (DELKA_EP_CHANNELS) + "], [board 0] to [board "
                       + std::to_string (DELKA_EP_BOARDS - 1) + "] and [sensor 0] to [sensor "
                       + std::to_string (DELKA_EP_SENSORS - 1) + "]",
                     *group);
    }

  // The vector starts as zeros, and the put functions depend on it: whatever a description leaves
  // out stays 0. It also makes the image the same on every run, which --check needs.
  std::vector<guint8> image (DELKA_EP_SIZE);
  EP *ep = (EP *) image.data ();
  put_head (kf, ep);
  for (guint c = 0; c < DELKA_EP_CHANNELS; c++)
    put_channel (kf, ep, c);
  for (guint b = 0; b < DELKA_EP_BOARDS; b++)
    put_board (kf, ep, b);
  for (guint i = 0; i < DELKA_EP_SENSORS; i++)
    put_sensor (kf, ep, i);
  return image;
}

} // namespace

/* Writes (or, with `check`, compares) the passport of one description. */
static bool
make (const char *description, bool check)
{
  std::string output = description;
  // "a.ini" gives "a.epf"; a name without that suffix keeps all of its text, so "a.txt" gives
  // "a.txt.epf".
  if (g_str_has_suffix (description, ".ini"))
    output.resize (output.size () - 4);
  output += ".epf";

  std::vector<guint8> image;
  try
    {
      image = build (description);
    }
  catch (const Fault &fault)
    {
      gchar *text = NULL;
      guint line = 0;
      // The description is read a second time as plain text, because the key-file parser keeps no
      // line numbers. If that fails, the message goes out without a line.
      if (!fault.group.empty () && g_file_get_contents (description, &text, NULL, NULL))
        line = line_of (text, fault.group, fault.key);
      g_free (text);
      if (line > 0)
        fprintf (stderr, "%s:%u: %s\n", description, line, fault.what ());
      else
        fprintf (stderr, "%s: %s\n", description, fault.what ());
      return false;
    }

  GError *error = NULL;
  if (check)
    {
      gchar *contents = NULL;
      gsize length = 0;
      if (!g_file_get_contents (output.c_str (), &contents, &length, &error))
        {
          fprintf (stderr, "%s\n", error->message);
          g_error_free (error);
          return false;
        }
      // The lengths are compared first, so memcmp never reads past the end of the shorter buffer.
      bool same = length == image.size () && memcmp (contents, image.data (), length) == 0;
      g_free (contents);
      if (!same)
        fprintf (stderr, "%s differs from %s: run delka-passport to rewrite it\n", output.c_str (), description);
      return same;
    }

  // GLib writes a temporary file and renames it over the target, so a failed write does not leave
  // a truncated passport.
  if (!g_file_set_contents (output.c_str (), (const gchar *) image.data (), (gssize) image.size (), &error))
    {
      fprintf (stderr, "%s\n", error->message);
      g_error_free (error);
      return false;
    }
  return true;
}

int
main (int argc, char **argv)
{
  // --check counts only as the first argument; anywhere else it is taken as a file name.
  int first = argc > 1 && strcmp (argv[1], "--check") == 0 ? 2 : 1;
  if (first >= argc)
    {
      fprintf (stderr, "usage: %s [--check] NAME.ini...\n", argv[0]);
      return 2;
    }

  bool ok = true;
  // make stands on the left of && so that it runs for every file even after an earlier one failed.
  // One failure is enough for exit status 1.
  for (int i = first; i < argc; i++)
    ok = make (argv[i], first == 2) && ok;
  return ok ? 0 : 1;
}
