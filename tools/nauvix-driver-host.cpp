/* nauvix-driver-host: loads the driver plug-ins of the given directories
 * as the driver framework does and drives one of them from the command
 * line, printing everything the driver sends.
 *
 *   nauvix-driver-host [-d DIR]... info
 *   nauvix-driver-host [-d DIR]... discover MODULE
 *   nauvix-driver-host [-d DIR]... config MODULE URI
 *   nauvix-driver-host [-d DIR]... check MODULE URI [-p KEY=VALUE]...
 *   nauvix-driver-host [-d DIR]... connect MODULE URI [-p KEY=VALUE]... [ACTION]...
 *
 * Actions, carried out in the order given once the device is connected:
 *   -g KEY          read a parameter of the device:  KEY = VALUE
 *   -s KEY=VALUE    write one:                        set KEY -> TRUE|FALSE
 *   -c CALL         call a slot (NAME or NAME:ARG:...): CALL -> TRUE|FALSE
 *   -w SECONDS      wait, printing what the driver sends
 * Calls: sync, disconnect, start, stop, receiver_set_time:SOURCE:T:WAIT,
 * receiver_set_auto:SOURCE, receiver_disable:SOURCE,
 * generator_set_preset:SOURCE:ID, generator_disable:SOURCE,
 * tvg_set_auto:SOURCE:LEVEL:SENSITIVITY, tvg_set_constant:SOURCE:DB,
 * tvg_set_linear_db:SOURCE:DB:STEP, tvg_set_logarithmic:SOURCE:DB:BETA:ALPHA,
 * tvg_disable:SOURCE, set_enable:SENSOR:0|1, disable:ACTUATOR,
 * scan:ACTUATOR:FROM:TO:SPEED, manual:ACTUATOR:ANGLE (SOURCE as a source id
 * such as "ss-starboard").
 *
 * What the driver sends is printed as it is collected (after the
 * connection, after each action and while waiting):
 *   log SOURCE LEVEL TEXT, state ID (then its state keys as KEY = VALUE),
 *   sensor NAME TEXT, source-info SOURCE CHANNEL DESCRIPTION,
 *   signal SOURCE CHANNEL POINTS|none, tvg SOURCE CHANNEL POINTS,
 * and once a second while waiting: acoustic SOURCE CHANNEL STRINGS POINTS
 * (strings in that second, points of the last one).
 *
 * The gettext domain "MODULE-drv" of every module found is bound to the
 * installed locale directory before the modules load.  Exit status: 0,
 * 1 for an unknown module, a refused or unread parameter or no device, 2
 * for a wrong command line (checked whole before any module loads) or a
 * call the device does not have. */

#include "nauvixdriver.h"

#include <nauvix-log-level.h>
#include <nauvix-param.h>

#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Action
{
  char        option;  /* 'g', 's', 'c', 'w' */
  // For 's' this is the whole KEY=VALUE text, which run_connected splits again; for the other
  // options it is the option's value as typed.
  std::string value;
};

struct CommandLine
{
  // Directories are kept in the order given. find_module takes the first module of a name, in
  // whatever order the loader returns them.
  std::vector<std::string>                         dirs;
  std::vector<std::string>                         words;   /* command and its arguments */
  std::vector<std::pair<std::string, std::string>> params;  /* -p KEY=VALUE */
  // The order of the command line is the order of execution, so -g before and after -s shows a
  // parameter's old and new value.
  std::vector<Action>                              actions;
};

void
usage ()
{
  fprintf (stderr, "usage: nauvix-driver-host [-d DIR]... info | discover MODULE | config MODULE URI |\n"
                   "         check MODULE URI | connect MODULE URI  [-p KEY=VALUE]... [-g KEY] [-s KEY=VALUE]\n"
                   "         [-c CALL] [-w SECONDS]...\n");
}

bool
split_key_value (const std::string &text, std::string &key, std::string &value)
{
  // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c". An empty value is
  // allowed, an empty key is not; on failure key and value are left untouched.
  size_t eq = text.find ('=');
  if (eq == std::string::npos || eq == 0)
    return false;
  key = text.substr (0, eq);
  value = text.substr (eq + 1);
  return true;
}

/* A finite number, the whole text. */
bool
number (const std::string &text, gdouble &out)
{
  gchar *end = NULL;
  out = g_ascii_strtod (text.c_str (), &end);
  // The empty text needs its own test, because there the parser stops at once on the terminator
  // and would seem to have read everything. Overflow gives infinity and is refused as well.
  return !text.empty () && *end == '\0' && std::isfinite (out);
}

/* Splits "NAME:ARG:..." */
std::vector<std::string>
call_parts (const std::string &call)
{
  std::vector<std::string> out;
  // Empty parts are kept, so "stop:" has two parts and fails the argument count. An empty call
  // gives no parts at all, which is why action_error tests for that before it looks at p[0].
  g_auto (GStrv) parts = g_strsplit (call.c_str (), ":", -1);
  for (gchar **p = parts; *p != NULL; p++)
    out.push_back (*p);
  return out;
}

/* The calls the host knows: arguments after the name, and whether the
 * first names a source (by its id) rather than a sensor or actuator. */
const struct
{
  const char *name;
  // The source, sensor or actuator counts as an argument: receiver_set_time takes SOURCE, T and
  // WAIT, hence 3. The table must agree with the chain in run_call, or a call passes here and is
  // then reported as one the device lacks.
  size_t      args;
  bool        source;
} kCalls[] = {
  { "sync", 0, false },                { "disconnect", 0, false },        { "start", 0, false },
  { "stop", 0, false },                { "receiver_set_time", 3, true },  { "receiver_set_auto", 1, true },
  { "receiver_disable", 1, true },     { "generator_set_preset", 2, true }, { "generator_disable", 1, true },
  { "tvg_set_auto", 3, true },         { "tvg_set_constant", 2, true },   { "tvg_set_linear_db", 3, true },
  { "tvg_set_logarithmic", 4, true },  { "tvg_disable", 1, true },        { "set_enable", 2, false },
  { "disable", 1, false },             { "scan", 4, false },              { "manual", 2, false },
};

/* Why an action cannot be carried out on any device, or "" when it can:
 * checked before a module is loaded, so that nothing is sent for a
 * command line that is refused later. */
std::string
action_error (const Action &a)
{
  if (a.option == 'w')
    {
      gdouble seconds;
      // The upper limit keeps the later conversion to microseconds far inside 64 bits.
      if (!number (a.value, seconds) || seconds < 0 || seconds > G_MAXINT32)
        return "wrong time " + a.value + ": give 0 or more seconds";
      return "";
    }
  // Parameter keys cannot be judged yet: the schema that knows them comes from the connected
  // device.
  if (a.option != 'c')
    return "";
  std::vector<std::string> p = call_parts (a.value);
  auto known = std::find_if (std::begin (kCalls), std::end (kCalls), [&] (const auto &c) {
    return !p.empty () && p[0] == c.name && p.size () == c.args + 1;
  });
  if (known == std::end (kCalls))
    return "unknown call " + a.value;
  // Only source ids can be checked in advance. Sensor and actuator names belong to the device, so
  // they are passed on to it as given.
  if (known->source && nauvix_source_get_type_by_id (p[1].c_str ()) == NAUVIX_SOURCE_INVALID)
    return "unknown source " + p[1] + " in " + a.value;
  // Arguments from index 2 on are numbers in every call of the table; p[1] is the source, sensor
  // or actuator.
  for (size_t i = 2; i < p.size (); i++)
    {
      gdouble d;
      if (!number (p[i], d))
        return "wrong number " + p[i] + " in " + a.value;
      // run_call casts the preset to guint, so a fraction, a negative or a too large number must
      // be stopped here.
      if (p[0] == "generator_set_preset" && (d < 0 || d > G_MAXUINT || d != std::floor (d)))
        return "wrong preset " + p[i] + " in " + a.value;
    }
  return "";
}

/* Reads the command line; false, after a message, when it is wrong. */
bool
parse (int argc, char **argv, CommandLine &cl)
{
  // Options and words may be mixed freely; the words are collected and counted only at the end.
  for (int i = 1; i < argc; i++)
    {
      std::string a = argv[i];
      // An option is exactly two characters with its value in the next argument, so "-w5" is an
      // unknown option.
      if (a.size () == 2 && a[0] == '-' && strchr ("dpgscw", a[1]) != NULL)
        {
          if (i + 1 >= argc)
            {
              fprintf (stderr, "nauvix-driver-host: %s needs a value\n", a.c_str ());
              return false;
            }
          // The next argument is taken whatever it looks like, so a value may begin with a minus
          // sign: "-w -1" is read as a time of -1 and refused by action_error, not mistaken for an
          // option.
          std::string v = argv[++i];
          std::string key, value;
          switch (a[1])
            {
            case 'd':
              if (!g_file_test (v.c_str (), G_FILE_TEST_IS_DIR))
                {
                  fprintf (stderr, "nauvix-driver-host: no directory %s\n", v.c_str ());
                  return false;
                }
              cl.dirs.push_back (v);
              break;
            case 'p':
            case 's':
              // The split only proves that the form is right. A parameter is stored in two halves,
              // while for an action the whole text is kept.
              if (!split_key_value (v, key, value))
                {
                  fprintf (stderr, "nauvix-driver-host: %s %s: give KEY=VALUE\n", a.c_str (), v.c_str ());
                  return false;
                }
              if (a[1] == 'p')
                cl.params.emplace_back (key, value);
              else
                cl.actions.push_back ({ 's', v });
              break;
            default:
              cl.actions.push_back ({ a[1], v });
              {
                std::string error = action_error (cl.actions.back ());
                if (!error.empty ())
                  {
                    fprintf (stderr, "nauvix-driver-host: %s\n", error.c_str ());
                    return false;
                  }
              }
              break;
            }
        }
      else if (!a.empty () && a[0] == '-')
        {
          fprintf (stderr, "nauvix-driver-host: unknown option %s\n", a.c_str ());
          return false;
        }
      else
        cl.words.push_back (a);
    }
  // A missing command, a wrong number of words and options that do not suit the command return
  // false without a message of their own; the usage text from main is the answer.
  if (cl.words.empty ())
    return false;
  const std::string &cmd = cl.words[0];
  // Counts the command word itself: "discover MODULE" is 2 and "connect MODULE URI" is 3. An
  // unknown command gives 0, which is refused on the next line.
  size_t want = cmd == "info" ? 1 : cmd == "discover" ? 2 : (cmd == "config" || cmd == "check" || cmd == "connect") ? 3 : 0;
  if (want == 0 || cl.words.size () != want)
    return false;
  /* Parameters go with check and connect, actions with connect only. */
  if ((!cl.params.empty () && cmd != "check" && cmd != "connect") || (!cl.actions.empty () && cmd != "connect"))
    return false;
  return true;
}

/* "MODULE-drv" of every "MODULE.drv" of the directories, bound to the
 * installed translations before any module loads. */
void
bind_domains (const std::vector<std::string> &dirs)
{
  for (const auto &d : dirs)
    {
      GDir *dir = g_dir_open (d.c_str (), 0, NULL);
      if (dir == NULL)
        continue;
      // "abc.drv" binds the domain "abc-drv". The length test leaves out a file called just
      // ".drv", which has no module name; a directory that cannot be opened is passed over.
      while (const gchar *f = g_dir_read_name (dir))
        if (g_str_has_suffix (f, ".drv") && strlen (f) > 4)
          {
            std::string domain = std::string (f, strlen (f) - 4) + "-drv";
            bindtextdomain (domain.c_str (), LOCALEDIR);
            bind_textdomain_codeset (domain.c_str (), "UTF-8");
          }
      g_dir_close (dir);
    }
}

std::string
value_text (GVariant *v)
{
  // Only reads the variant and leaves the reference with the caller. NULL is allowed and gives a
  // placeholder.
  if (v == NULL)
    return "(none)";
  if (g_variant_is_of_type (v, G_VARIANT_TYPE_BOOLEAN))
    return g_variant_get_boolean (v) ? "true" : "false";
  if (g_variant_is_of_type (v, G_VARIANT_TYPE_INT64))
    return std::to_string (g_variant_get_int64 (v));
  if (g_variant_is_of_type (v, G_VARIANT_TYPE_DOUBLE))
    {
      // Formatted with a decimal point in any locale, since main switches to the user's locale.
      // "%g" keeps six significant digits, so 0.1234567 prints as 0.123457.
      gchar buf[G_ASCII_DTOSTR_BUF_SIZE];
      return g_ascii_formatd (buf, sizeof buf, "%g", g_variant_get_double (v));
    }
  if (g_variant_is_of_type (v, G_VARIANT_TYPE_STRING))
    return g_variant_get_string (v, NULL);
  g_autofree gchar *printed = g_variant_print (v, FALSE);
  return printed;
}

/* Every key of the schema with its default. */
void
print_schema (NauvixDataSchema *schema)
{
  g_auto (GStrv) keys = nauvix_data_schema_list_keys (schema);
  for (gchar **k = keys; k != NULL && *k != NULL; k++)
    {
      // The default arrives with a reference that is released after printing; a key without a
      // default prints as "(none)".
      GVariant *v = nauvix_data_schema_key_get_default (schema, *k);
      printf ("%s = %s\n", *k, value_text (v).c_str ());
      if (v != NULL)
        g_variant_unref (v);
    }
}

/* The value of text for the key of the schema, or NULL when the key is
 * unknown or the text does not fit it. */
GVariant *
typed_value (NauvixDataSchema *schema, const std::string &key, const std::string &text)
{
  // A NULL schema is treated like an unknown key, so callers need not test for it before asking
  // for a value.
  if (schema == NULL || !nauvix_data_schema_has_key (schema, key.c_str ()))
    return NULL;
  const gchar *t = text.c_str ();
  gchar *end = NULL;
  GVariant *v = NULL;
  switch (nauvix_data_schema_key_get_value_type (schema, key.c_str ()))
    {
    case NAUVIX_DATA_SCHEMA_KEY_BOOLEAN:
      // Only these four lower-case spellings are taken. Any other leaves v at NULL and the
      // parameter is refused.
      if (text == "true" || text == "1")
        v = g_variant_new_boolean (TRUE);
      else if (text == "false" || text == "0")
        v = g_variant_new_boolean (FALSE);
      break;
    case NAUVIX_DATA_SCHEMA_KEY_INTEGER:
      {
        gint64 i = g_ascii_strtoll (t, &end, 10);
        // The whole text must be used up: "12" passes, while "12x" and the empty text do not.
        if (*t != '\0' && *end == '\0')
          v = g_variant_new_int64 (i);
        break;
      }
    case NAUVIX_DATA_SCHEMA_KEY_DOUBLE:
      {
        gdouble d = g_ascii_strtod (t, &end);
        if (*t != '\0' && *end == '\0')
          v = g_variant_new_double (d);
        break;
      }
    case NAUVIX_DATA_SCHEMA_KEY_STRING:
      v = g_variant_new_string (t);
      break;
    case NAUVIX_DATA_SCHEMA_KEY_ENUM:
      {
        const gchar *enum_id = nauvix_data_schema_key_get_enum_id (schema, key.c_str ());
        // The id of an enum value is tried first and a plain number second, so an id made of
        // digits wins over the number it spells.
        const NauvixDataSchemaEnumValue *e = nauvix_data_schema_enum_find_by_id (schema, enum_id, t);
        gint64 i = g_ascii_strtoll (t, &end, 10);
        if (e != NULL)
          v = g_variant_new_int64 (e->value);
        else if (*t != '\0' && *end == '\0')
          v = g_variant_new_int64 (i);
        break;
      }
    default:
      break;
    }
  if (v == NULL)
    return NULL;
  // New variants carry a floating reference. Sinking it gives this function a real one, which it
  // releases when the check fails and otherwise hands to the caller, who must unref it.
  g_variant_ref_sink (v);
  // The type already fits at this point; the schema has the last word on whether the value is
  // acceptable, and also judges an enum given by number.
  if (!nauvix_data_schema_key_check (schema, key.c_str (), v))
    {
      g_variant_unref (v);
      return NULL;
    }
  return v;
}

/* What the driver sends: drained from a recorder and printed in the order
 * it arrived; acoustic strings are counted per source and channel and
 * printed once a second. */
class Printer
{
public:
  // Recording starts with construction, so a Printer must exist before the connection is made if
  // its messages are to be shown.
  Printer () : recorder_ (nauvix_driver_recorder_new (4096))
  {
    nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (recorder_));
    second_ = g_get_monotonic_time ();
  }
  ~Printer ()
  {
    // The recorder is taken off the list of sinks before its reference is dropped, so that the
    // driver framework no longer sends to it.
    nauvix_driver_sink_remove (NAUVIX_DRIVER_SINK (recorder_));
    g_object_unref (recorder_);
  }

  void
  drain ()
  {
    // The recorder gives its records out by kind. They are gathered in one list and sorted by
    // sequence number, so a log with number 4 is printed before a state with number 5 although the
    // states may be taken first.
    std::vector<NauvixDriverRecord *> all;
    std::vector<GPtrArray *> taken;
    for (int k = 0; k < NAUVIX_DRIVER_RECORD_KINDS; k++)
      {
        GPtrArray *a = nauvix_driver_recorder_take (recorder_, (NauvixDriverRecordKind) k);
        for (guint i = 0; i < a->len; i++)
          all.push_back (static_cast<NauvixDriverRecord *> (g_ptr_array_index (a, i)));
        taken.push_back (a);
      }
    std::sort (all.begin (), all.end (), [] (auto *a, auto *b) { return a->sequence < b->sequence; });
    for (NauvixDriverRecord *r : all)
      print (r);
    // The arrays keep the records alive, and `all` holds bare pointers into them, so they may be
    // released only after printing.
    for (GPtrArray *a : taken)
      g_ptr_array_unref (a);
    fflush (stdout);
  }

  /* Waits, printing what comes, and the acoustic counts each second. */
  void
  wait (gdouble seconds)
  {
    gint64 end = g_get_monotonic_time () + (gint64) (seconds * G_TIME_SPAN_SECOND);
    // Restarts the one-second period for this wait. Strings counted by earlier drains are still in
    // acoustic_ and go into the first line printed.
    second_ = g_get_monotonic_time ();
    for (;;)
      {
        gint64 now = g_get_monotonic_time ();
        // The next report is due after a second or at the end of the wait, whichever comes first.
        // Waiting 2.5 seconds reports after about 1, 2 and 2.5 seconds, the last one covering half
        // a second; waiting 0 drains and reports once.
        gint64 next = std::min (end, second_ + G_TIME_SPAN_SECOND);
        if (now < next)
          {
            // Sleeps 50 ms at most, so messages appear soon after they arrive, and less when the
            // report is nearer than that.
            g_usleep (MIN (50000, next - now));
            drain ();
            continue;
          }
        drain ();
        print_acoustic ();
        // The new period starts from the actual time, not the planned one, so a late wake-up does
        // not lead to a burst of reports.
        second_ = now;
        if (now >= end)
          break;
      }
  }

private:
  struct Count
  {
    guint64 strings = 0;
    guint32 points = 0;
  };

  static const gchar *
  source_id (NauvixSourceType source)
  {
    // The id can be NULL, and the result goes straight to a "%s", so a fixed word stands in for
    // it.
    const gchar *id = nauvix_source_get_id_by_type (source);
    return id != NULL ? id : "unknown";
  }

  static guint32
  points (NauvixBuffer *data)
  {
    guint32 size = 0;
    nauvix_buffer_get (data, &size);
    guint32 point = nauvix_data_get_point_size (nauvix_buffer_get_data_type (data));
    // The size in bytes divided by the size of one point: 4096 bytes at 8 bytes a point make 512.
    // When the point size is 0 the byte count is given instead, which also avoids the division.
    return point != 0 ? size / point : size;
  }

  void
  print (NauvixDriverRecord *r)
  {
    switch (r->kind)
      {
      case NAUVIX_DRIVER_RECORD_STATE:
        printf ("state %s\n", r->name);
        // A state record may come without parameters, and then only its name is printed. Each
        // value read from the list is released after use.
        if (r->state != NULL)
          for (const gchar *const *n = nauvix_param_list_params (r->state); *n != NULL; n++)
            {
              GVariant *v = nauvix_param_list_get (r->state, *n);
              printf ("%s = %s\n", *n, value_text (v).c_str ());
              if (v != NULL)
                g_variant_unref (v);
            }
        break;
      case NAUVIX_DRIVER_RECORD_LOG:
        {
          const gchar *level = nauvix_log_level_get_id_by_type ((NauvixLogLevel) r->level);
          // A level without an id is printed as its number. The temporary string behind it lives
          // until the printf is done.
          printf ("log %s %s %s\n", r->name, level != NULL ? level : std::to_string (r->level).c_str (), r->text);
          break;
        }
      case NAUVIX_DRIVER_RECORD_SENSOR_DATA:
        {
          guint32 size = 0;
          auto *bytes = static_cast<const gchar *> (nauvix_buffer_get (r->data, &size));
          // The text is built from pointer and size, since the data need not end in a zero byte.
          // Trailing line ends and zeros are then removed so that each message fills one line.
          std::string text (bytes != NULL ? bytes : "", size);
          while (!text.empty () && (text.back () == '\0' || text.back () == '\n' || text.back () == '\r'))
            text.pop_back ();
          printf ("sensor %s %s\n", r->name, text.c_str ());
          break;
        }
      case NAUVIX_DRIVER_RECORD_SOURCE_INFO:
        printf ("source-info %s %u %s\n", source_id (r->source), r->channel, r->text != NULL ? r->text : "");
        break;
      case NAUVIX_DRIVER_RECORD_SIGNAL:
        if (r->data == NULL)
          printf ("signal %s %u none\n", source_id (r->source), r->channel);
        else
          printf ("signal %s %u %u\n", source_id (r->source), r->channel, points (r->data));
        break;
      case NAUVIX_DRIVER_RECORD_TVG:
        printf ("tvg %s %u %u\n", source_id (r->source), r->channel, points (r->data));
        break;
      case NAUVIX_DRIVER_RECORD_ACOUSTIC:
        {
          // The first string of a source and channel creates a zeroed entry. Nothing is printed
          // here; print_acoustic does that while waiting.
          Count &c = acoustic_[{ r->source, r->channel }];
          c.strings++;
          c.points = points (r->data);
          break;
        }
      default:
        break;
      }
  }

  void
  print_acoustic ()
  {
    for (const auto &a : acoustic_)
      printf ("acoustic %s %u %" G_GUINT64_FORMAT " %u\n", source_id ((NauvixSourceType) a.first.first),
              a.first.second, a.second.strings, a.second.points);
    // Clearing makes each report cover its own period. A source and channel that sent nothing
    // since the last one therefore has no line at all, not a line with 0.
    acoustic_.clear ();
    fflush (stdout);
  }

  NauvixDriverRecorder                           *recorder_;
  std::map<std::pair<int, guint>, Count>          acoustic_;
  // Monotonic time, in microseconds, at which the current acoustic period began.
  gint64                                          second_;
};

/* Carries out a call that `action_error` passed; false for one the device
 * does not have. */
bool
run_call (NauvixDevice *device, const std::string &call, gboolean &result)
{
  std::vector<std::string> p = call_parts (call);
  const std::string &name = p[0];
  std::vector<gdouble> n;
  // n starts at the second argument: "tvg_set_linear_db:ss-starboard:10:0.5" gives n[0] = 10 and
  // n[1] = 0.5, with the source in p[1].
  for (size_t i = 2; i < p.size (); i++)
    {
      gdouble d;
      if (!number (p[i], d))
        return false;
      n.push_back (d);
    }
  // Demands exactly `count` arguments, of which all but the first are in n. This is what makes the
  // indexing below valid: args (3) guarantees n[0] and n[1].
  auto args = [&] (size_t count) { return p.size () == count + 1 && n.size () + 1 >= count; };
  // The first argument is read both as a source and as a plain name, and each branch uses the one
  // it needs. For a sensor or actuator name the source may well be invalid, which does no harm
  // there.
  NauvixSourceType source = p.size () > 1 ? nauvix_source_get_type_by_id (p[1].c_str ()) : NAUVIX_SOURCE_INVALID;
  const gchar *target = p.size () > 1 ? p[1].c_str () : NULL;
  // Each interface the device lacks stays NULL, and its calls then fall through to the final else,
  // which reports them as missing.
  NauvixSonar *sonar = NAUVIX_IS_SONAR (device) ? NAUVIX_SONAR (device) : NULL;
  NauvixSensor *sensor = NAUVIX_IS_SENSOR (device) ? NAUVIX_SENSOR (device) : NULL;
  NauvixActuator *actuator = NAUVIX_IS_ACTUATOR (device) ? NAUVIX_ACTUATOR (device) : NULL;

  // `result` is what the device answered, while the return value says whether there was such a
  // call to make. A call that the device refuses therefore still returns true.
  if (name == "sync" && args (0))
    result = nauvix_device_sync (device);
  else if (name == "disconnect" && args (0))
    result = nauvix_device_disconnect (device);
  else if (name == "start" && args (0) && sonar)
    result = nauvix_sonar_start (sonar, NULL, NULL, 0, NULL);
  else if (name == "stop" && args (0) && sonar)
    result = nauvix_sonar_stop (sonar);
  else if (name == "receiver_set_time" && args (3) && sonar)
    result = nauvix_sonar_receiver_set_time (sonar, source, n[0], n[1]);
  else if (name == "receiver_set_auto" && args (1) && sonar)
    result = nauvix_sonar_receiver_set_auto (sonar, source);
  else if (name == "receiver_disable" && args (1) && sonar)
    result = nauvix_sonar_receiver_disable (sonar, source);
  else if (name == "generator_set_preset" && args (2) && sonar)
    result = nauvix_sonar_generator_set_preset (sonar, source, (guint) n[0]);
  else if (name == "generator_disable" && args (1) && sonar)
    result = nauvix_sonar_generator_disable (sonar, source);
  else if (name == "tvg_set_auto" && args (3) && sonar)
    result = nauvix_sonar_tvg_set_auto (sonar, source, n[0], n[1]);
  else if (name == "tvg_set_constant" && args (2) && sonar)
    result = nauvix_sonar_tvg_set_constant (sonar, source, n[0]);
  else if (name == "tvg_set_linear_db" && args (3) && sonar)
    result = nauvix_sonar_tvg_set_linear_db (sonar, source, n[0], n[1]);
  else if (name == "tvg_set_logarithmic" && args (4) && sonar)
    result = nauvix_sonar_tvg_set_logarithmic (sonar, source, n[0], n[1], n[2]);
  else if (name == "tvg_disable" && args (1) && sonar)
    result = nauvix_sonar_tvg_disable (sonar, source);
  else if (name == "set_enable" && args (2) && sensor)
    result = nauvix_sensor_set_enable (sensor, target, n[0] != 0);
  else if (name == "disable" && args (1) && actuator)
    result = nauvix_actuator_disable (actuator, target);
  else if (name == "scan" && args (4) && actuator)
    result = nauvix_actuator_scan (actuator, target, n[0], n[1], n[2]);
  else if (name == "manual" && args (2) && actuator)
    result = nauvix_actuator_manual (actuator, target, n[0]);
  else
    return false;
  return true;
}

int
run_connected (NauvixDevice *device, const CommandLine &cl, Printer &printer)
{
  // A failed get or set gives 1 and the run goes on; a missing interface or call ends the loop. A
  // call that answers FALSE is only printed and leaves the status as it is.
  int status = 0;
  bool disconnected = false;
  for (const Action &a : cl.actions)
    {
      if (a.option == 'g' || a.option == 's')
        {
          if (!NAUVIX_IS_PARAM (device))
            {
              fprintf (stderr, "nauvix-driver-host: the device has no parameters\n");
              status = 1;
              // Leaves the loop over the actions, not the function, so the device is still
              // disconnected and its last messages printed.
              break;
            }
          NauvixParam *param = NAUVIX_PARAM (device);
          NauvixDataSchema *schema = nauvix_param_schema (param);
          NauvixParamList *list = nauvix_param_list_new ();
          // For -g the value is the key itself; for -s the split replaces it with the part before
          // the "=" and fills `text` with the rest.
          std::string key = a.value, text;
          if (a.option == 's')
            split_key_value (a.value, key, text);
          if (a.option == 'g')
            {
              nauvix_param_list_add (list, key.c_str ());
              if (nauvix_param_get (param, list))
                {
                  GVariant *v = nauvix_param_list_get (list, key.c_str ());
                  printf ("%s = %s\n", key.c_str (), value_text (v).c_str ());
                  if (v != NULL)
                    g_variant_unref (v);
                }
              else
                {
                  printf ("get %s -> FALSE\n", key.c_str ());
                  status = 1;
                }
            }
          else if (GVariant *v = typed_value (schema, key, text))
            {
              nauvix_param_list_set (list, key.c_str (), v);
              // The list is filled first and then this function's own reference from typed_value
              // is dropped.
              g_variant_unref (v);
              gboolean done = nauvix_param_set (param, list);
              printf ("set %s -> %s\n", key.c_str (), done ? "TRUE" : "FALSE");
              if (!done)
                status = 1;
            }
          else
            {
              fprintf (stderr, "nauvix-driver-host: parameter %s refused\n", a.value.c_str ());
              status = 1;
            }
          g_object_unref (list);
          g_clear_object (&schema);
        }
      else if (a.option == 'c')
        {
          gboolean result = FALSE;
          if (!run_call (device, a.value, result))
            {
              fprintf (stderr, "nauvix-driver-host: the device has no call %s\n", a.value.c_str ());
              status = 2;
              break;
            }
          printf ("%s -> %s\n", a.value.c_str (), result ? "TRUE" : "FALSE");
          // Set whatever the call answered, so that no second disconnect is sent at the end.
          disconnected = disconnected || a.value == "disconnect";
        }
      else if (a.option == 'w')
        {
          gdouble seconds = 0;
          number (a.value, seconds);   /* checked by action_error */
          printer.wait (seconds);
        }
      // Printing after each action keeps what the driver sent meanwhile next to the action's own
      // result.
      printer.drain ();
    }
  if (!disconnected)
    nauvix_device_disconnect (device);
  // A last drain, since disconnecting can itself make the driver send something.
  printer.drain ();
  return status;
}

// The module returned still belongs to the array and must not be released by the caller; NULL
// means that no module has the name.
NauvixDriverModule *
find_module (GPtrArray *modules, const std::string &name)
{
  for (guint i = 0; i < modules->len; i++)
    {
      auto *m = NAUVIX_DRIVER_MODULE (g_ptr_array_index (modules, i));
      if (name == nauvix_driver_module_get_name (m))
        return m;
    }
  return NULL;
}

int
run (const CommandLine &cl)
{
  bind_domains (cl.dirs);
  std::vector<const gchar *> dirs;
  for (const auto &d : cl.dirs)
    dirs.push_back (d.c_str ());
  // The loader takes a NULL-terminated array. Its pointers lead into the strings of cl, which
  // outlives the call.
  dirs.push_back (NULL);
  std::unique_ptr<GPtrArray, decltype (&g_ptr_array_unref)> modules (nauvix_driver_module_load_dirs (dirs.data ()),
                                                                      g_ptr_array_unref);
  const std::string &cmd = cl.words[0];
  if (cmd == "info")
    {
      for (guint i = 0; i < modules->len; i++)
        {
          auto *m = NAUVIX_DRIVER_MODULE (g_ptr_array_index (modules.get (), i));
          printf ("module = %s\n", nauvix_driver_module_get_name (m));
          print_schema (nauvix_driver_module_get_info (m));
        }
      return 0;
    }

  NauvixDriverModule *module = find_module (modules.get (), cl.words[1]);
  if (module == NULL)
    {
      fprintf (stderr, "nauvix-driver-host: no module %s\n", cl.words[1].c_str ());
      return 1;
    }
  // Declared after `modules`, so it is destroyed first, while the module it came from is still
  // held by the array.
  std::unique_ptr<NauvixDiscover, decltype (&g_object_unref)> discover (nauvix_driver_module_discover (module),
                                                                        g_object_unref);
  if (!discover)
    {
      fprintf (stderr, "nauvix-driver-host: module %s gives no discover object\n", cl.words[1].c_str ());
      return 1;
    }

  if (cmd == "discover")
    {
      nauvix_discover_start (discover.get ());
      // The list is taken between start and stop, straight after starting, so it shows what the
      // driver has found by then. The entries belong to the caller and are freed with the list.
      GList *list = nauvix_discover_list (discover.get ());
      for (GList *l = list; l != NULL; l = l->next)
        {
          auto *entry = static_cast<NauvixDiscoverInfo *> (l->data);
          printf ("name = %s\nuri = %s\nfound = %s\n", entry->name, entry->uri, entry->found ? "true" : "false");
          if (entry->info_schema != NULL)
            print_schema (entry->info_schema);
        }
      g_list_free_full (list, (GDestroyNotify) nauvix_discover_info_free);
      nauvix_discover_stop (discover.get ());
      return 0;
    }

  const std::string &uri = cl.words[2];
  NauvixDataSchema *schema = nauvix_discover_config (discover.get (), uri.c_str ());
  if (cmd == "config")
    {
      // No schema means that the driver does not offer the URI. For config that is a valid answer,
      // so the status is still 0.
      if (schema == NULL)
        printf ("not offered\n");
      else
        print_schema (schema);
      g_clear_object (&schema);
      return 0;
    }

  NauvixParamList *params = nauvix_param_list_new ();
  for (const auto &p : cl.params)
    {
      // Every parameter is checked against the schema before the driver is asked to connect, and
      // the first one refused ends the run. When there is no schema, any -p is refused here.
      GVariant *v = typed_value (schema, p.first, p.second);
      if (v == NULL)
        {
          fprintf (stderr, "nauvix-driver-host: parameter %s=%s refused\n", p.first.c_str (), p.second.c_str ());
          g_object_unref (params);
          g_clear_object (&schema);
          return 1;
        }
      nauvix_param_list_set (params, p.first.c_str (), v);
      g_variant_unref (v);
    }
  g_clear_object (&schema);

  // For check the answer stands only in the output: the status is 0 for TRUE and FALSE alike.
  int status = 0;
  if (cmd == "check")
    printf ("check -> %s\n", nauvix_discover_check_connect (discover.get (), uri.c_str (), params) ? "TRUE" : "FALSE");
  else
    {
      // Created before connecting so that messages sent during the attempt are caught; the drain
      // that follows prints them even when no device results. Being local to this block, it
      // outlives the device but is gone before the discover object and the modules are released.
      Printer printer;
      NauvixDevice *device = nauvix_discover_connect (discover.get (), uri.c_str (), params);
      printer.drain ();
      if (device == NULL)
        {
          printf ("not offered\n");
          status = 1;
        }
      else
        {
          status = run_connected (device, cl, printer);
          g_object_unref (device);
        }
    }
  g_object_unref (params);
  return status;
}

} // namespace

int
main (int argc, char **argv)
{
  // Must come before the modules load and print, as gettext chooses the language of their texts
  // from this locale.
  setlocale (LC_ALL, "");
  g_set_prgname ("nauvix-driver-host");
  CommandLine cl;
  if (!parse (argc, argv, cl))
    {
      usage ();
      return 2;
    }
  return run (cl);
}
