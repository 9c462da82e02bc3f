/* The sonar driver's settings and their apply, read back from what reaches
 * the sonar, and its own gain programs. */
#include <gtest/gtest.h>

#include "delka4-fixture.h"
#include "nauvix-delka4-gain-program.h"
#include "nauvix-ppi-reader.h"
#include "nauvix-sound-velocity.h"

#include <algorithm>
#include <cmath>
#include <thread>

using namespace delka4_test;
using testing_support::LogCapture;
using testing_support::wait_until;

namespace {

const NauvixSourceType kPort = NAUVIX_SOURCE_SIDE_SCAN_PORT;
const NauvixSourceType kStarboard = NAUVIX_SOURCE_SIDE_SCAN_STARBOARD;

/* Rate and duration of a signal record. */
struct SignalValues
{
  gdouble rate, duration, start, end;
  guint   type;
};

SignalValues
signal_values (guint code)
{
  Ptr<NauvixPpiReader> reader (nauvix_ppi_reader_new ());
  EXPECT_TRUE (nauvix_ppi_reader_load_from_resource (reader.get (), code)) << code;
  const NauvixPpiParams *p = nauvix_ppi_reader_params (reader.get ());
  return { p->sample_rate, p->duration, p->freq_start, p->freq_end, p->signal_type };
}

/* The emulator's passport on a scripted sonar of map 476x, connected in
 * technological mode (receive times up to 65.534 s). */
struct Connected
{
  ScriptedSonar sonar;
  Ptr<GObject>  device;
  Wire          wire { "pgl476x.xml" };

  explicit Connected (const Datagram &ep = passport (), guint32 version = kVersion476,
                      std::initializer_list<std::pair<const char *, GVariant *>> more = {})
    : sonar (ep, version)
  {
    Ptr<NauvixParamList> list = params ({ { "/tech-mode", g_variant_new_boolean (TRUE) } });
    for (const auto &m : more)
      nauvix_param_list_set (list.get (), m.first, m.second);
    device = connect (sonar.uri (), list.get ());
  }

  ~Connected ()
  {
    if (device != nullptr)
      nauvix_device_disconnect (NAUVIX_DEVICE (device.get ()));
  }

  NauvixSonar *sonar_iface () { return NAUVIX_SONAR (device.get ()); }
  gboolean start () { return nauvix_sonar_start (sonar_iface (), "p", "t", 0, NULL); }
  gboolean sync () { return nauvix_device_sync (NAUVIX_DEVICE (device.get ())); }
};

std::vector<guint32>
program_of (std::initializer_list<std::pair<guint32, guint>> runs)
{
  std::vector<guint32> p;
  for (const auto &r : runs)
    p.insert (p.end (), r.second, r.first);
  p.resize (512, 0);
  return p;
}

/* How many outputs the writes left with beaming off (w_FoutN_Disable 1). */
size_t
outputs_off (const Wire &wire, const std::vector<Datagram> &sent)
{
  size_t n = 0;
  for (const auto &f : wire.fields (sent))
    if (g_str_has_prefix (f.first.c_str (), "/PGL/IO/w_Fout") && f.second == 1)
      n++;
  return n;
}

} // namespace

/* ---------------------------------------------------------------------------
 * Gain programs
 * ------------------------------------------------------------------------- */

TEST (Delka4GainProgram, Programs)
{
  /* Gains 0, 6, 12 ... dB; 1 MHz sampling and 750 m/s: a sample is
   * 0.75 mm, so 100 m take 133333 samples. */
  std::vector<gfloat> db (512);
  for (guint i = 0; i < 512; i++)
    db[i] = 6.0f * i;
  const Delka4GainInput base { 100000.0, 750.0, 0.0, 1.0, 99, db.data (), 4 };
  struct Case
  {
    const char            *name;
    Delka4GainInput        in;
    std::function<void (const Delka4GainInput &, guint32 *)> make;
    std::vector<guint32>   want;
  };
  Delka4GainInput delay600 = base;
  delay600.held_samples = 599;
  Delka4GainInput delay_long = base;
  delay_long.held_samples = 300000;
  Delka4GainInput flat = base;
  flat.n_gains = 4;
  const std::vector<Case> cases = {
    { "zero", base, [] (const Delka4GainInput &, guint32 *p) { delka4_gain_program_zero (p); }, program_of ({}) },
    { "constant 7 dB: nearest entry 6 dB", base,
      [] (const Delka4GainInput &in, guint32 *p) { delka4_gain_program_constant (in, 7.0, p); },
      program_of ({ { 100, 1 }, { 0x100, 1 } }) },
    { "constant 9 dB: a tie takes the lower entry", base,
      [] (const Delka4GainInput &in, guint32 *p) { delka4_gain_program_constant (in, 9.0, p); },
      program_of ({ { 100, 1 }, { 0x100, 1 } }) },
    { "constant beyond the table", base,
      [] (const Delka4GainInput &in, guint32 *p) { delka4_gain_program_constant (in, 1000.0, p); },
      program_of ({ { 100, 1 }, { 0x100, 3 } }) },
    /* A sample is 7.5 mm, the start 100 samples (0.75 m); 6 dB per
     * 0.75 m: entry 1 is due at once, the next ones 99 samples apart. */
    { "linear", base,
      [] (const Delka4GainInput &in, guint32 *p) { delka4_gain_program_linear (in, 0.0, 800.0, p); },
      program_of ({ { 100, 1 }, { 0x100, 1 }, { 0x100 | 99, 2 } }) },
    { "logarithmic reaching every entry at once", base,
      [] (const Delka4GainInput &in, guint32 *p) { delka4_gain_program_logarithmic (in, 100.0, 0.0, 0.0, p); },
      program_of ({ { 100, 1 }, { 0x100, 3 } }) },
    { "600-sample start delay", delay600,
      [] (const Delka4GainInput &in, guint32 *p) { delka4_gain_program_constant (in, 0.0, p); },
      program_of ({ { 255, 1 }, { 0, 1 }, { 255, 1 }, { 0, 1 }, { 90, 1 } }) },
    { "start delay beyond 512 words", delay_long,
      [] (const Delka4GainInput &in, guint32 *p) { delka4_gain_program_constant (in, 18.0, p); },
      [] {
        std::vector<guint32> p (512, 0);
        for (size_t i = 0; i < 512; i += 2)
          p[i] = 255;
        return p;
      }() },
  };
  /* A flat program reaches entry 1 (6 dB = gain0) and then only waits,
   * 256 samples (1.92 m) a word, until the end of the receive window. */
  {
    guint32 p[512];
    delka4_gain_program_linear (flat, 6.0, 0.0, p);
    EXPECT_EQ (std::count_if (p, p + 512, [] (guint32 w) { return (w & 0x100) != 0; }), 1);
    EXPECT_EQ (p[1], 0x100u);
    EXPECT_EQ (std::count (p + 2, p + 512, 255u), (long) std::ceil ((750.75 - 0.7575) / 1.92));
  }
  for (const auto &c : cases)
    {
      std::vector<guint32> got (512 + 8, 0xDEAD);
      c.make (c.in, got.data ());
      EXPECT_EQ (std::vector<guint32> (got.begin (), got.begin () + 512), c.want) << c.name;
      EXPECT_EQ (std::vector<guint32> (got.begin () + 512, got.end ()), std::vector<guint32> (8, 0xDEAD)) << c.name;
    }
}

/* A logarithmic program waits where the curve needs it: gain0 0, beta 0,
 * alpha 2 dB per metre reaches entry j (6 j dB) at 3 j metres. */
TEST (Delka4GainProgram, LogarithmicWaitsForTheCurve)
{
  std::vector<gfloat> db (512);
  for (guint i = 0; i < 512; i++)
    db[i] = 6.0f * i;
  const Delka4GainInput in { 1000.0, 750.0, 0.0, 1.0, 0, db.data (), 3 };
  guint32 program[512];
  delka4_gain_program_logarithmic (in, 0.0, 0.0, 2.0, program);
  /* 1 start sample (0.75 m); entry 1 due at 3 m: a wait of 3 samples
   * (the distance is found within 0.1 dB, so 2 or 3), then entry 2 at 6 m
   * likewise. */
  EXPECT_EQ (program[0], 1u);
  for (int i : { 1, 2 })
    EXPECT_TRUE (program[i] == 0x102u || program[i] == 0x103u) << i << ": " << program[i];
  EXPECT_EQ (program[3], 0u);
}

/* ---------------------------------------------------------------------------
 * Apply on the wire
 * ------------------------------------------------------------------------- */

/* A first start applies everything: receive times, signals, gain modes and
 * programs of both channels, then starts the boards; the log lines follow
 * with their texts and levels. */
TEST (Delka4Apply, StartAppliesEverything)
{
  Connected c;
  ASSERT_NE (c.device, nullptr);
  NauvixSonar *s = c.sonar_iface ();
  const SignalValues tone = signal_values (103), lfm = signal_values (201);
  ASSERT_TRUE (nauvix_sonar_receiver_set_time (s, kPort, 0.05, 0));
  ASSERT_TRUE (nauvix_sonar_generator_set_preset (s, kPort, 1));
  ASSERT_TRUE (nauvix_sonar_tvg_set_constant (s, kPort, 0.0));
  ASSERT_TRUE (nauvix_sonar_receiver_set_time (s, kStarboard, 0.05, 0));
  ASSERT_TRUE (nauvix_sonar_generator_set_preset (s, kStarboard, 8));
  ASSERT_TRUE (nauvix_sonar_tvg_set_linear_db (s, kStarboard, 5.0, 2000.0));
  EXPECT_FALSE (nauvix_sonar_generator_set_preset (s, kStarboard, 1));

  size_t mark = c.sonar.mark ();
  guint64 seq = last_sequence ();
  ASSERT_TRUE (c.start ());
  auto sent = c.sonar.commands (mark);

  EXPECT_EQ (c.wire.values (sent, "/PGL/AR1/w_ModeRU").back (), 1u);
  EXPECT_EQ (c.wire.values (sent, "/PGL/AR2/w_ModeRU").back (), 1u);
  /* Port: the tone's samples, then 7 steps to gain 1.0 (0 dB). */
  guint32 n0 = (guint32) (tone.rate * tone.duration + 1);
  auto port = c.wire.programs (sent, 0);
  ASSERT_EQ (port.size (), 1u);
  std::vector<guint32> want (512, 0);
  guint at = 0;
  guint32 n = n0;
  for (; n >= 256; n -= 255, at += 2)
    want[at] = 255;
  want[at++] = n;
  for (guint i = 0; i < 7; i++)
    want[at++] = 0x100;
  EXPECT_EQ (port[0], want);
  ASSERT_EQ (c.wire.programs (sent, 1).size (), 1u);
  EXPECT_EQ (c.wire.values (sent, "/PGL/GZI/w_CodeZI1").back (), 103u);
  EXPECT_EQ (c.wire.values (sent, "/PGL/GZI/w_CodeZI2").back (), 201u);
  EXPECT_GT (control_word_count (sent), 0u);
  EXPECT_EQ (outputs_off (c.wire, sent), 0u);

  gchar tone_text[64], lfm_text[80];
  g_snprintf (tone_text, sizeof tone_text, "Tone signal selected (%.0fkHz, %.0fus)",
              (tone.start + tone.end) / 2 / 1000, tone.duration * 1000000);
  g_snprintf (lfm_text, sizeof lfm_text, "LFM signal selected (%.0f-%.0fkHz, %.0fms)", lfm.start / 1000,
              lfm.end / 1000, lfm.duration * 1000);
  EXPECT_EQ (log_lines (c.device.get (), seq),
             (std::vector<LogLine> { { "delka.12047", 32, "Power failed", 0 },
                                     { "ss-starboard", 4, "Receiver time set to 50ms", 0 },
                                     { "ss-starboard", 4, lfm_text, 0 },
                                     { "ss-starboard", 4, "TVG linear gain0 = 5.0dB, step = 1000.0dB", 0 },
                                     { "ss-port", 4, "Receiver time set to 50ms", 0 },
                                     { "ss-port", 4, tone_text, 0 },
                                     { "ss-port", 4, "TVG constant gain = 0.0dB", 0 } }));
  auto lines = log_lines (c.device.get (), seq);
  for (size_t i = 1; i < lines.size (); i++)
    EXPECT_EQ (lines[i].time, lines[0].time + (gint64) i);
}

/* After a start: a TVG change writes programs only; a receiver change
 * restarts; every receiver disabled stops the boards; stop resets. */
TEST (Delka4Apply, SyncAppliesWhatIsPending)
{
  Connected c;
  ASSERT_NE (c.device, nullptr);
  NauvixSonar *s = c.sonar_iface ();
  ASSERT_TRUE (nauvix_sonar_receiver_set_time (s, kPort, 0.05, 0));
  ASSERT_TRUE (nauvix_sonar_tvg_set_constant (s, kPort, 0.0));
  guint64 seq = last_sequence ();
  EXPECT_FALSE (c.sync ()); /* stopped: nothing applied, the lines still sent */
  EXPECT_EQ (log_lines (c.device.get (), seq),
             (std::vector<LogLine> { { "ss-port", 4, "Receiver time set to 50ms", 0 },
                                     { "ss-port", 4, "TVG constant gain = 0.0dB", 0 } }));
  size_t mark = c.sonar.mark ();
  ASSERT_TRUE (c.start ());
  /* No preset chosen: the default preset's signal, with beaming off. */
  EXPECT_EQ (c.wire.values (c.sonar.commands (mark), "/PGL/GZI/w_CodeZI1").back (), 103u);
  EXPECT_EQ (outputs_off (c.wire, c.sonar.commands (mark)), 1u);

  mark = c.sonar.mark ();
  ASSERT_TRUE (nauvix_sonar_tvg_set_constant (s, kPort, 6.0));
  seq = last_sequence ();
  ASSERT_TRUE (c.sync ());
  auto sent = c.sonar.commands (mark);
  EXPECT_EQ (c.wire.programs (sent, 0).size (), 1u);
  EXPECT_EQ (control_word_count (sent), 0u);
  EXPECT_EQ (log_lines (c.device.get (), seq),
             (std::vector<LogLine> { { "ss-port", 4, "TVG constant gain = 6.0dB", 0 } }));

  mark = c.sonar.mark ();
  ASSERT_TRUE (nauvix_sonar_receiver_set_time (s, kPort, 0.06, 0));
  ASSERT_TRUE (c.sync ());
  EXPECT_GT (control_word_count (c.sonar.commands (mark)), 0u);

  /* Disabled: the boards stop and the sonar stays started. */
  mark = c.sonar.mark ();
  ASSERT_TRUE (nauvix_sonar_receiver_disable (s, kPort));
  ASSERT_TRUE (c.sync ());
  EXPECT_GT (control_word_count (c.sonar.commands (mark)), 0u);
  EXPECT_TRUE (c.sync ());

  /* Stop forgets every setting: the next start has nothing to apply. */
  ASSERT_TRUE (nauvix_sonar_receiver_set_time (s, kPort, 0.05, 0));
  ASSERT_TRUE (nauvix_sonar_stop (s));
  seq = last_sequence ();
  ASSERT_TRUE (c.start ());
  EXPECT_EQ (log_lines (c.device.get (), seq), (std::vector<LogLine> { { "delka.12047", 32, "Power failed", 0 } }));
  EXPECT_TRUE (c.sync ()); /* that start, with every receiver off, left the sonar started */
}

/* A refused write fails the apply at once; what was not applied stays
 * pending for the next one. */
TEST (Delka4Apply, RefusedWriteLeavesTheRestPending)
{
  Connected c;
  ASSERT_NE (c.device, nullptr);
  NauvixSonar *s = c.sonar_iface ();
  ASSERT_TRUE (nauvix_sonar_receiver_set_time (s, kPort, 0.05, 0));
  ASSERT_TRUE (nauvix_sonar_tvg_set_constant (s, kPort, 0.0));
  ASSERT_TRUE (c.start ());

  ASSERT_TRUE (nauvix_sonar_tvg_set_constant (s, kPort, 6.0));
  guint32 mode = c.wire.address ("/PGL/AR1/w_SelRAM");
  c.sonar.set_refuse ([mode] (const Datagram &d) { return is_command (d, control_test::kRegisterWrite) && d[6] == mode; });
  LogCapture log;
  EXPECT_FALSE (c.sync ());
  c.sonar.set_refuse ({});
  size_t mark = c.sonar.mark ();
  guint64 seq = last_sequence ();
  EXPECT_TRUE (c.sync ());
  EXPECT_EQ (log_lines (c.device.get (), seq),
             (std::vector<LogLine> { { "ss-port", 4, "TVG constant gain = 6.0dB", 0 } }));
  EXPECT_EQ (c.wire.programs (c.sonar.commands (mark), 0).size (), 1u);
}

/* The synchronisation of each type, on a map that offers all four. */
TEST (Delka4Apply, SynchronisationTypes)
{
  Datagram ep = passport ("EP_20001.epf");
  ASSERT_EQ (ep.size (), control_test::kEpSize);
  ep[offsetof (EP, model)] = 'B';
  const struct
  {
    gint64  type;
    guint32 sel, dir_mode;
    bool    out;
  } cases[] = { { 0, 0, 0, false }, { 1, 0, 1, true }, { 2, 1, 1, false }, { 3, 1, 1, true } };
  for (const auto &t : cases)
    {
      SCOPED_TRACE (t.type);
      Connected c (ep, kVersion553, { { "/sync/type", g_variant_new_int64 (t.type) } });
      ASSERT_NE (c.device, nullptr);
      Wire wire ("pgl553x.xml");
      ASSERT_TRUE (nauvix_sonar_receiver_set_time (c.sonar_iface (), kPort, 0.05, 0));
      size_t mark = c.sonar.mark ();
      ASSERT_TRUE (c.start ());
      auto sent = c.sonar.commands (mark);
      auto sel = wire.values (sent, "/PGL/SIN/w_SelSyn");
      ASSERT_FALSE (sel.empty ());
      EXPECT_EQ (sel.back (), t.sel);
      EXPECT_EQ (wire.values (sent, "/PGL/IO/w_SYN_DirMode").back (), t.dir_mode);
      EXPECT_EQ (!wire.values (sent, "/PGL/IO/w_TimeSynOut").empty (), t.out);
      EXPECT_GT (control_word_count (sent), 0u);
    }
}

/* Setters: limits, refusals of values that are not numbers, sources that
 * are not there or do not allow a setting. */
TEST (Delka4Apply, SettersRefuseAndClamp)
{
  Datagram ep = passport ();
  set_board (ep, 1, 5, { 1 }); /* an echo sounder instead of the starboard board */
  Connected c (ep);
  ASSERT_NE (c.device, nullptr);
  NauvixSonar *s = c.sonar_iface ();
  const gdouble nan = NAN, inf = INFINITY;
  const struct
  {
    const char             *name;
    std::function<gboolean ()> call;
    gboolean                 result;
  } cases[] = {
    { "time not a number", [&] { return nauvix_sonar_receiver_set_time (s, kPort, nan, 0); }, FALSE },
    { "wait infinite", [&] { return nauvix_sonar_receiver_set_time (s, kPort, 0.1, inf); }, FALSE },
    { "absent source", [&] { return nauvix_sonar_receiver_set_time (s, kStarboard, 0.1, 0); }, FALSE },
    { "linked source time", [&] { return nauvix_sonar_receiver_set_time (s, NAUVIX_SOURCE_BATHYMETRY_PORT, 0.1, 0); },
      FALSE },
    { "linked source auto", [&] { return nauvix_sonar_receiver_set_auto (s, NAUVIX_SOURCE_BATHYMETRY_PORT); }, TRUE },
    { "main source auto", [&] { return nauvix_sonar_receiver_set_auto (s, kPort); }, FALSE },
    { "linked source disable", [&] { return nauvix_sonar_receiver_disable (s, NAUVIX_SOURCE_BATHYMETRY_PORT); },
      TRUE },
    { "auto TVG of an echo sounder", [&] { return nauvix_sonar_tvg_set_auto (s, NAUVIX_SOURCE_ECHOSOUNDER, 0.5, 0.5); },
      FALSE },
    { "constant infinite", [&] { return nauvix_sonar_tvg_set_constant (s, kPort, inf); }, FALSE },
    { "linear not a number", [&] { return nauvix_sonar_tvg_set_linear_db (s, kPort, nan, 1); }, FALSE },
    { "logarithmic not a number", [&] { return nauvix_sonar_tvg_set_logarithmic (s, kPort, 0, 0, nan); }, FALSE },
    { "linear huge, clamped", [&] { return nauvix_sonar_tvg_set_linear_db (s, kPort, 1e300, -5); }, TRUE },
    { "unknown preset", [&] { return nauvix_sonar_generator_set_preset (s, kPort, 999); }, FALSE },
    { "short time, clamped", [&] { return nauvix_sonar_receiver_set_time (s, kPort, 0.0005, 0); }, TRUE },
  };
  for (const auto &t : cases)
    EXPECT_EQ (t.call (), t.result) << t.name;

  guint64 seq = last_sequence ();
  ASSERT_TRUE (c.start ());
  auto lines = log_lines (c.device.get (), seq);
  ASSERT_GE (lines.size (), 4u);
  EXPECT_EQ (lines[1], (LogLine { "ss-port", 4, "Receiver time set to 1ms", 0 }));
  EXPECT_EQ (lines[3], (LogLine { "ss-port", 4, "TVG linear gain0 = 1000.0dB, step = 0.0dB", 0 }));

  /* Sound velocity profiles: a negative depth or a velocity that is not a
   * positive number is refused. */
  NauvixSoundVelocity good[2] = { { 0.0, 1500.0 }, { 10.0, 1480.0 } }, deep = { -1.0, 1500.0 },
                      slow = { 1.0, 0.0 }, odd = { 1.0, nan };
  for (auto *point : { &deep, &slow, &odd })
    {
      GList *svp = g_list_append (NULL, point);
      LogCapture log;
      EXPECT_FALSE (nauvix_device_set_sound_velocity (NAUVIX_DEVICE (c.device.get ()), svp));
      EXPECT_TRUE (log.contains ("NauvixDelka4Driver: sound velocity profile error"));
      g_list_free (svp);
    }
  GList *svp = g_list_append (g_list_append (NULL, &good[0]), &good[1]);
  EXPECT_TRUE (nauvix_device_set_sound_velocity (NAUVIX_DEVICE (c.device.get ()), svp));
  EXPECT_TRUE (nauvix_device_set_sound_velocity (NAUVIX_DEVICE (c.device.get ()), NULL));
  g_list_free (svp);
}

/* ---------------------------------------------------------------------------
 * Log lines leave after the lock; disconnect beside a start
 * ------------------------------------------------------------------------- */

namespace {

/* A sink that reads a device key from inside each log send. */
struct _KeyReadingSink
{
  GObject            parent_instance;
  std::atomic<int>  *reads;
};

G_DECLARE_FINAL_TYPE (KeyReadingSink, key_reading_sink, KEY, READING_SINK, GObject)

void key_reading_sink_iface_init (NauvixDriverSinkInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (KeyReadingSink, key_reading_sink, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DRIVER_SINK, key_reading_sink_iface_init))

void key_reading_sink_class_init (KeyReadingSinkClass *) {}
void key_reading_sink_init (KeyReadingSink *) {}

void
key_reading_sink_log (NauvixDriverSink *sink, NauvixDevice *device, const gchar *, gint64, guint, const gchar *)
{
  if (!NAUVIX_IS_PARAM (device))
    return;
  GVariant *v = get_key (G_OBJECT (device), "/params/delka.12047/sync/duration");
  if (v != nullptr)
    {
      (*KEY_READING_SINK (sink)->reads)++;
      g_variant_unref (v);
    }
}

void
key_reading_sink_iface_init (NauvixDriverSinkInterface *iface)
{
  iface->log = key_reading_sink_log;
}

} // namespace

TEST (Delka4Apply, LogSinksMayReadTheDevice)
{
  Connected c;
  ASSERT_NE (c.device, nullptr);
  ASSERT_TRUE (nauvix_sonar_receiver_set_time (c.sonar_iface (), kPort, 0.05, 0));
  std::atomic<int> reads { 0 };
  Ptr<KeyReadingSink> sink ((KeyReadingSink *) g_object_new (key_reading_sink_get_type (), NULL));
  sink->reads = &reads;
  nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (sink.get ()));
  std::atomic<bool> done { false };
  std::thread t ([&] {
    c.start ();
    c.sync ();
    done = true;
  });
  bool finished = wait_until ([&] { return done.load (); }, g_get_monotonic_time () + 20 * G_TIME_SPAN_SECOND);
  nauvix_driver_sink_remove (NAUVIX_DRIVER_SINK (sink.get ()));
  if (!finished)
    {
      t.detach ();
      FAIL () << "a log send blocked the device";
    }
  t.join ();
  EXPECT_EQ (reads.load (), 4); /* power, receiver, generator, TVG */
}

/* Disconnect on another thread while a start waits for a sonar that
 * stopped answering its control words: both return, no thread is left. */
TEST (Delka4Apply, DisconnectDuringStart)
{
  {
    Connected c;
    ASSERT_NE (c.device, nullptr);
    ASSERT_TRUE (nauvix_sonar_receiver_set_time (c.sonar_iface (), kPort, 0.05, 0));
    c.sonar.set_drop ([] (const Datagram &d) { return is_command (d, control_test::kControlWord); });
    std::atomic<bool> started { false }, disconnected { false };
    std::thread starter ([&] {
      c.start ();
      started = true;
    });
    std::thread stopper ([&] {
      wait_until ([&] { return !control_test::control_words (c.sonar.commands ()).empty (); },
                  g_get_monotonic_time () + 5 * G_TIME_SPAN_SECOND);
      nauvix_device_disconnect (NAUVIX_DEVICE (c.device.get ()));
      disconnected = true;
    });
    EXPECT_TRUE (wait_until ([&] { return started.load () && disconnected.load (); },
                             g_get_monotonic_time () + 60 * G_TIME_SPAN_SECOND));
    starter.join ();
    stopper.join ();
    c.device.reset ();
  }
  EXPECT_TRUE (control_test::no_threads_left (kThreads));
}
