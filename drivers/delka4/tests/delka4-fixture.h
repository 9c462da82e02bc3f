/* Test helpers of the sonar plug-in: the plug-in loaded as the framework
 * loads it, a recorder of everything it sends, test passports, sonars to
 * connect to (the emulator behind a recording relay, or a scripted sonar)
 * and readers of the register writes on the wire.  Header-only. */
#ifndef DELKA4_TESTS_FIXTURE_H
#define DELKA4_TESTS_FIXTURE_H

#include "control-peers.h"
#include "delka-ep.h"
#include "delka-register.h"
#include "nauvix-param.h"
#include "log-capture.h"
#include "nauvixdriver.h"
#include "wait-until.h"

#include <gmodule.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace delka4_test {

using control_test::Datagram;
using control_test::EmulatorRelay;
using control_test::ScriptedSonar;
using control_test::get16;
using control_test::get32;
using control_test::is_command;
using control_test::put16;
using control_test::put32;

/* The PGL version words the tests talk: map 476x (4th generation, no
 * external synchronisation, maximum distances 0) and 553x (synchronisation
 * capability 2, 10 to 1500 m on board 0). */
constexpr guint32 kVersion476 = 0x44604760;
constexpr guint32 kVersion553 = 0x5534;

const std::vector<std::string> kThreads = { "delka4-atvg", "delka4-echo", "delka4-guard", "dctl-ask",
                                            "dctl-gli-emmit", "dctl-st-emmit", "delka-prm-emmiter",
                                            "dctl-eth-read" };

struct ObjectDeleter
{
  void operator() (gpointer object) const { g_object_unref (object); }
};
template <typename T> using Ptr = std::unique_ptr<T, ObjectDeleter>;

/* The plug-in, loaded once for the process, and a recorder registered for
 * every send. */
struct Plugin
{
  GPtrArray            *modules = nullptr;
  NauvixDriverModule   *module = nullptr;
  GModule              *gmodule = nullptr;
  NauvixDriverRecorder *recorder = nullptr;

  static Plugin &
  get ()
  {
    static Plugin p = [] {
      Plugin p;
      const gchar *dirs[] = { DELKA4_DRV_DIR, NULL };
      p.modules = nauvix_driver_module_load_dirs (dirs);
      for (guint i = 0; i < p.modules->len; i++)
        {
          auto *m = NAUVIX_DRIVER_MODULE (g_ptr_array_index (p.modules, i));
          if (g_str_equal (nauvix_driver_module_get_name (m), "nauvix-delka4"))
            p.module = m;
        }
      if (p.module != nullptr)
        p.gmodule = g_module_open (nauvix_driver_module_get_path (p.module), G_MODULE_BIND_LAZY);
      p.recorder = nauvix_driver_recorder_new (4096);
      nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (p.recorder));
      return p;
    }();
    return p;
  }

  /* A function exported by the plug-in. */
  template <typename F>
  static F
  symbol (const char *name)
  {
    gpointer address = nullptr;
    if (get ().gmodule == nullptr || !g_module_symbol (get ().gmodule, name, &address))
      return nullptr;
    return (F) address;
  }
};

inline NauvixDiscover *
discover ()
{
  return nauvix_driver_module_discover (Plugin::get ().module);
}

/* Connects as the framework does; NULL when the plug-in gave no device. */
inline Ptr<GObject>
connect (const std::string &uri, NauvixParamList *params = nullptr)
{
  Ptr<NauvixDiscover> d (discover ());
  return Ptr<GObject> (G_OBJECT (nauvix_discover_connect (d.get (), uri.c_str (), params)));
}

/* The recorder's log records of one device received from `from` on. */
struct LogLine
{
  std::string source;
  guint       level;
  std::string text;
  gint64      time;

  bool operator== (const LogLine &o) const { return source == o.source && level == o.level && text == o.text; }
};

inline std::ostream &
operator<< (std::ostream &os, const LogLine &l)
{
  return os << "{" << l.source << ", " << l.level << ", \"" << l.text << "\"}";
}

inline std::vector<LogLine>
log_lines (gconstpointer device, guint64 from = 0)
{
  GPtrArray *records = nauvix_driver_recorder_get (Plugin::get ().recorder, NAUVIX_DRIVER_RECORD_LOG);
  std::vector<LogLine> out;
  for (guint i = 0; i < records->len; i++)
    {
      auto *r = (NauvixDriverRecord *) g_ptr_array_index (records, i);
      if (r->device == device && r->sequence > from)
        out.push_back ({ r->name, r->level, r->text, r->time });
    }
  g_ptr_array_unref (records);
  return out;
}

/* The sequence number of the newest record of any kind. */
inline guint64
last_sequence ()
{
  guint64 last = 0;
  for (int k = 0; k < NAUVIX_DRIVER_RECORD_KINDS; k++)
    {
      GPtrArray *records = nauvix_driver_recorder_get (Plugin::get ().recorder, (NauvixDriverRecordKind) k);
      if (records->len > 0)
        last = MAX (last, ((NauvixDriverRecord *) g_ptr_array_index (records, records->len - 1))->sequence);
      g_ptr_array_unref (records);
    }
  return last;
}

inline Datagram
passport (const char *name = "EP_12047.epf")
{
  g_autofree gchar *path = g_build_filename (TEST_SRCDIR, "..", "..", "..", "tools", "passports", name, NULL);
  return control_test::file_bytes (path);
}

/* Passport edits. */
inline void
set_board (Datagram &ep, guint b, guint8 type, std::initializer_list<guint> feeds = {})
{
  size_t at = DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * b;
  ep[at] = type;
  for (guint k = 0; k < 7; k++)
    ep[at + 1 + k] = 0;
  for (guint k : feeds)
    ep[at + 1 + k] = 1;
}

inline void
set_preset (Datagram &ep, guint b, guint p, guint16 code, const char *name = "P")
{
  size_t at = DELKA_EP_PRESET_OFFSET + DELKA_EP_PRESET_SIZE * (DELKA_EP_PRESETS * b + p);
  put16 (ep, at, code);
  size_t length = strlen (name);
  for (guint i = 0; i < 8; i++)
    put16 (ep, at + 22 + 2 * i, i < length ? (guint16) name[i] : 0);
}

inline void
set_gain (Datagram &ep, guint channel, guint index, gfloat value)
{
  size_t at = DELKA_EP_CHANNEL_OFFSET + DELKA_EP_CHANNEL_SIZE * channel + 1088 + 4 * index;
  memcpy (&ep[at], &value, sizeof value);
}

inline void
set_receiver (Datagram &ep, guint k, guint8 number)
{
  ep[DELKA_EP_RECEIVER_OFFSET + DELKA_EP_RECEIVER_SIZE * k] = number;
}

/* Parameters from a list of name/value pairs. */
inline Ptr<NauvixParamList>
params (std::initializer_list<std::pair<const char *, GVariant *>> values)
{
  Ptr<NauvixParamList> list (nauvix_param_list_new ());
  for (const auto &v : values)
    nauvix_param_list_set (list.get (), v.first, v.second);
  return list;
}

/* One value read through the device's parameter interface (NULL when the
 * read failed). */
inline GVariant *
get_key (GObject *device, const std::string &key)
{
  Ptr<NauvixParamList> list (nauvix_param_list_new ());
  nauvix_param_list_add (list.get (), key.c_str ());
  if (!nauvix_param_get (NAUVIX_PARAM (device), list.get ()))
    return nullptr;
  return nauvix_param_list_get (list.get (), key.c_str ());
}

inline std::string
get_text (GObject *device, const std::string &key)
{
  GVariant *v = get_key (device, key);
  std::string text = v != nullptr && g_variant_is_of_type (v, G_VARIANT_TYPE_STRING) ? g_variant_get_string (v, NULL)
                                                                                     : "(none)";
  if (v != nullptr)
    g_variant_unref (v);
  return text;
}

/* The register writes of a map read back from the datagrams. */
class Wire
{
public:
  explicit Wire (const char *map) : reg_ (delka_register_new (map)) {}
  ~Wire () { g_clear_object (&reg_); }

  guint32 address (const std::string &key) const
  {
    return delka_xml_reader_get_address (DELKA_XML_READER (reg_), key.c_str ());
  }

  /* Values of the single-word writes to the key. */
  std::vector<guint32>
  values (const std::vector<Datagram> &sent, const std::string &key) const
  {
    guint32 at = address (key), mask = delka_register_get_bit_mask (reg_, key.c_str ()),
            shift = delka_register_get_offset (reg_, key.c_str ());
    std::vector<guint32> out;
    for (const auto &d : sent)
      if (is_command (d, control_test::kRegisterWrite) && d.size () >= 11 && get16 (d, 4) == 4 && d[6] == at)
        out.push_back ((get32 (d, 7) & mask) >> shift);
    return out;
  }

  /* What the writes left in every word field of the map ("w_" keys): the
   * field of the last single-word write to its address; fields never
   * written are absent. */
  std::map<std::string, guint32>
  fields (const std::vector<Datagram> &sent) const
  {
    std::map<std::string, guint32> out;
    g_auto (GStrv) keys = delka_xml_reader_get_list_params (DELKA_XML_READER (reg_));
    for (guint i = 0; keys != NULL && keys[i] != NULL; i++)
      {
        const gchar *name = strrchr (keys[i], '/');
        std::vector<guint32> v = name != NULL && g_str_has_prefix (name, "/w_") ? values (sent, keys[i])
                                                                                : std::vector<guint32> ();
        if (!v.empty ())
          out[keys[i]] = v.back ();
      }
    return out;
  }

  /* The gain programs loaded into receive channel k (0 to 6), in order:
   * the words of the memory writes that follow each selection of the gain
   * memory. */
  std::vector<std::vector<guint32>>
  programs (const std::vector<Datagram> &sent, guint k) const
  {
    std::string ar = "/PGL/AR" + std::to_string (k + 1);
    guint32 select = address (ar + "/w_SelRAM"), data = address (ar + "/c_DataRAM_W");
    guint32 mask = delka_register_get_bit_mask (reg_, (ar + "/w_SelRAM").c_str ()),
            shift = delka_register_get_offset (reg_, (ar + "/w_SelRAM").c_str ());
    std::vector<std::vector<guint32>> out;
    bool gain = false;
    for (const auto &d : sent)
      {
        if (!is_command (d, control_test::kRegisterWrite) || d.size () < 11)
          continue;
        if (d[6] == select && get16 (d, 4) == 4)
          {
            gain = ((get32 (d, 7) & mask) >> shift) == 1;
            if (gain)
              out.emplace_back ();
          }
        else if (d[6] == data && gain)
          for (size_t i = 0; i + 4 <= get16 (d, 4) && 7 + i + 4 <= d.size (); i += 4)
            out.back ().push_back (get32 (d, 7 + i));
      }
    /* Whole programs only: w_SelRAM shares its word with other fields, so
     * some selections no memory write follows, and the last program may
     * still be on its way. */
    out.erase (std::remove_if (out.begin (), out.end (),
                               [] (const std::vector<guint32> &p) { return p.size () < DELKA_GAIN_PROGRAM_WORDS; }),
               out.end ());
    return out;
  }

private:
  DelkaRegister *reg_;
};

inline size_t
control_word_count (const std::vector<Datagram> &sent)
{
  return control_test::control_words (sent).size ();
}

} // namespace delka4_test

#endif /* DELKA4_TESTS_FIXTURE_H */
