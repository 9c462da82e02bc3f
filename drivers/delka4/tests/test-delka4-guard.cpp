/* The connection guard against a fake sonar that falls silent, stops its
 * data, refuses or changes its device number; reconnect timeout 5 s.
 * Slow: each test runs as its own test program run. */
#include <gtest/gtest.h>

#include "delka4-live.h"

using namespace delka4_test;
using testing_support::FakeSonar;
using testing_support::wait_until;

namespace {

const NauvixSourceType kPort = NAUVIX_SOURCE_SIDE_SCAN_PORT;
const gdouble kTimeout = 5.0;
const gint64 kTimeoutUs = 5 * G_TIME_SPAN_SECOND;
/* The clock of the sonar's records against the host's: a millisecond
 * step and the datagram's way. */
const gint64 kSlackUs = 20 * G_TIME_SPAN_MILLISECOND;
/* How late a thread may run on a loaded machine under the sanitizers
 * (an ASan run in CI saw the guard's pass 42 ms after its 0.15 s). */
const gint64 kLateUs = 100 * G_TIME_SPAN_MILLISECOND;

struct Guarded : Live
{
  Guarded () : Live ("EP_20003.epf", kVersion553, { { "/common/reconnect-timeout", g_variant_new_double (kTimeout) } })
  {
  }

  /* The monotonic time of the first state send from `from` on whose
   * values satisfy `pick`; 0 when none came within `seconds`. */
  gint64
  wait_state (guint64 from, gint64 value, gint64 status, gdouble seconds)
  {
    gint64 at = 0;
    wait_until (
      [&] {
        Records states (NAUVIX_DRIVER_RECORD_STATE, device.get (), from);
        for (auto *r : states.list ())
          {
            if (state_of (r, "connect/value") == value && (status < 0 || state_of (r, "connect/status") == status))
              {
                at = r->monotonic_time;
                return true;
              }
          }
        return false;
      },
      g_get_monotonic_time () + (gint64) (seconds * G_TIME_SPAN_SECOND));
    return at;
  }

  static gint64
  state_of (NauvixDriverRecord *r, const std::string &key)
  {
    const gchar *const *names = r->state != nullptr ? nauvix_param_list_params (r->state) : nullptr;
    for (; names != nullptr && *names != nullptr; names++)
      if (g_str_has_suffix (*names, ("/" + key).c_str ()))
        {
          GVariant *v = nauvix_param_list_get (r->state, *names);
          gint64 out = v != nullptr && g_variant_is_of_type (v, G_VARIANT_TYPE_INT64) ? g_variant_get_int64 (v) : -1;
          if (v != nullptr)
            g_variant_unref (v);
          return out;
        }
    return -1;
  }

  /* Times of the device's log lines with the text from `from` on. */
  std::vector<gint64>
  times_of (const std::string &text, guint64 from, guint level)
  {
    std::vector<gint64> out;
    for (const auto &l : log_lines (device.get (), from))
      if (l.text == text)
        {
          EXPECT_EQ (l.level, level) << text;
          out.push_back (l.time);
        }
    return out;
  }

  bool
  wait_lines (const std::string &text, size_t n, guint64 from, gdouble seconds)
  {
    return wait_until ([&] { return log_lines_with (text, from) >= n; },
                       g_get_monotonic_time () + (gint64) (seconds * G_TIME_SPAN_SECOND));
  }

  size_t
  log_lines_with (const std::string &text, guint64 from)
  {
    size_t n = 0;
    for (const auto &l : log_lines (device.get (), from))
      n += l.text == text;
    return n;
  }

  /* Silent until the link is lost, then answering until it is connected
   * again; *lost: the datagrams received when it was lost. */
  bool
  lose_and_reconnect (guint64 seq, size_t *lost)
  {
    sonar.set_silent (true);
    if (!wait_lines ("Connection lost", 1, seq, kTimeout + 2))
      return false;
    *lost = sonar.received ().size ();
    sonar.set_silent (false);
    return wait_lines ("Sonar connected", 1, seq, kTimeout + 3);
  }

  /* Starts the port source and waits for its data and the connected
   * state. */
  bool
  start_port ()
  {
    sonar.set_string_period (20000);
    return set_source (kPort) && start () && wait_count (NAUVIX_DRIVER_RECORD_ACOUSTIC, 5, 0, 5) &&
           wait_state (0, 1, 3, 3) != 0;
  }
};

bool
control_word (const Datagram &d)
{
  return testing_support::is_command (d, testing_support::kCommandControlWord);
}

/* `again` leaves every field that `first` wrote as `first` left it and
 * loads the same gain programs (some). */
void
expect_written_again (const Wire &wire, const std::vector<Datagram> &first, const std::vector<Datagram> &again)
{
  auto fields = wire.fields (again);
  for (const auto &f : wire.fields (first))
    EXPECT_EQ (fields.count (f.first) != 0 ? (gint64) fields[f.first] : -1, (gint64) f.second) << f.first;
  size_t programs = 0;
  for (guint k = 0; k < 7; k++)
    {
      programs += wire.programs (first, k).size ();
      EXPECT_EQ (wire.programs (again, k), wire.programs (first, k)) << "channel " << k;
    }
  EXPECT_GT (programs, 0u);
}

} // namespace

/* Silence: lost within 0.15 s after the timeout, reconnect attempts 5 s
 * apart while silent, another device refused, the same one accepted. */
TEST (Delka4Guard, LostReconnectsToTheSameDevice)
{
  Guarded g;
  ASSERT_NE (g.device, nullptr);
  ASSERT_NE (g.wait_state (0, 1, 3, 3), 0);

  guint64 seq = last_sequence ();
  g.sonar.set_silent (true);
  gint64 t = g.sonar.last_state_time ();
  gint64 lost = g.wait_state (seq, 0, 0, kTimeout + 2);
  ASSERT_NE (lost, 0);
  EXPECT_GT (lost, t + kTimeoutUs - kSlackUs);
  EXPECT_LE (lost, t + kTimeoutUs + 150 * G_TIME_SPAN_MILLISECOND + kLateUs);
  EXPECT_EQ (Guarded::state_of (Records (NAUVIX_DRIVER_RECORD_STATE, g.device.get (), seq).list ().back (), "status"),
             0);
  ASSERT_TRUE (g.wait_lines ("Connection lost", 1, seq, 1));
  EXPECT_EQ (g.times_of ("Connection lost", seq, 32).size (), 1u);

  /* The guard has run for more than 5 s: the first attempt follows at once. */
  ASSERT_TRUE (g.wait_lines ("Trying to reconnect...", 1, seq, 1));
  ASSERT_TRUE (g.wait_lines ("Trying to reconnect...", 2, seq, 6));
  auto tries = g.times_of ("Trying to reconnect...", seq, 32);
  gdouble gap = (tries[1] - tries[0]) / 1e6;
  EXPECT_GE (gap, 5.0);
  EXPECT_LE (gap, 5.3);

  /* Another device answers: refused on each try, still disconnected. */
  g.sonar.set_device_number (20099);
  g.sonar.set_silent (false);
  gint64 answering = g_get_monotonic_time ();
  ASSERT_TRUE (g.wait_lines ("Can't get sonar configuration info or wrong device", 1, seq, 6));
  EXPECT_EQ (g.wait_state (seq, 1, -1, 0.5), 0);

  g.sonar.set_device_number (20003);
  ASSERT_TRUE (g.wait_lines ("Sonar connected", 1, seq, 6));
  EXPECT_EQ (g.times_of ("Sonar connected", seq, 4).size (), 1u);
  size_t later = 0;
  for (gint64 at : g.times_of ("Trying to reconnect...", seq, 32))
    later += at > answering;
  /* every try since but the last (and one under way when it answered) */
  EXPECT_GE (g.times_of ("Can't get sonar configuration info or wrong device", seq, 32).size (), later - 1);
  EXPECT_NE (g.wait_state (seq, 1, 3, 1), 0);
}

/* Data stop while started: stalled by T + 0.15 s, a restart (stop and
 * start on the wire), the next one no sooner than T later, connected
 * again when data come. */
TEST (Delka4Guard, StalledRestartsOncePerTimeout)
{
  Guarded g;
  ASSERT_NE (g.device, nullptr);
  ASSERT_TRUE (g.start_port ());

  guint64 seq = last_sequence ();
  g.sonar.pause_data (true);
  gint64 t = g.sonar.last_string_time ();
  size_t mark = g.sonar.mark ();
  gint64 stalled = g.wait_state (seq, 2, 1, kTimeout + 2);
  ASSERT_NE (stalled, 0);
  EXPECT_LE (stalled, t + kTimeoutUs + 150 * G_TIME_SPAN_MILLISECOND + kLateUs);
  ASSERT_TRUE (g.wait_lines ("Connection stalled, restarting sonar", 1, seq, 1));
  EXPECT_TRUE (wait_until ([&] { return control_word_count (g.sonar.commands (mark)) >= 2; },
                           g_get_monotonic_time () + G_TIME_SPAN_SECOND));

  ASSERT_TRUE (g.wait_lines ("Connection stalled, restarting sonar", 2, seq, kTimeout + 1));
  auto restarts = g.times_of ("Connection stalled, restarting sonar", seq, 16);
  EXPECT_GE (restarts[1] - restarts[0], kTimeoutUs);
  EXPECT_EQ (g.log_lines_with ("Restart failed", seq), 0u);

  guint64 back = last_sequence ();
  g.sonar.pause_data (false);
  EXPECT_NE (g.wait_state (back, 1, 3, 2), 0);
}

/* A started sonar that falls silent and answers again: the reconnect
 * writes its settings again in full (every field and gain program the
 * start left), and its strings resume. */
TEST (Delka4Guard, ReconnectAppliesAgain)
{
  Guarded g;
  ASSERT_NE (g.device, nullptr);
  Wire wire ("pgl553x.xml");
  auto commands = [&] (size_t from, gint64 until) {
    std::vector<Datagram> out;
    auto all = g.sonar.received ();
    for (size_t i = from; i < all.size () && all[i].time <= until; i++)
      if (!all[i].announcement)
        out.push_back (all[i].bytes);
    return out;
  };
  size_t before = g.sonar.received ().size ();
  ASSERT_TRUE (g.start_port ());
  auto start = commands (before, G_MAXINT64);
  ASSERT_FALSE (wire.fields (start).empty ());

  guint64 seq = last_sequence ();
  size_t lost = 0;
  ASSERT_TRUE (g.lose_and_reconnect (seq, &lost));
  expect_written_again (wire, start, commands (lost, g.times_of ("Sonar connected", seq, 4).front ()));

  guint64 back = last_sequence ();
  EXPECT_TRUE (g.wait_count (NAUVIX_DRIVER_RECORD_ACOUSTIC, 5, back, 3));
}

/* A stopped sonar that falls silent and answers again: the reconnect
 * writes what a new control writes and nothing of the settings (no gain
 * program, no board start; a sync still answers FALSE); the next start
 * writes them to the new link in full, as the first start did on the old
 * one. */
TEST (Delka4Guard, ReconnectWhileStoppedAppliesNothing)
{
  Guarded g;
  ASSERT_NE (g.device, nullptr);
  const size_t made = g.sonar.received ().size ();
  ASSERT_NE (g.wait_state (0, 1, 3, 3), 0);
  Wire wire ("pgl553x.xml");
  auto since = [&] (size_t from, size_t to = G_MAXSIZE) {
    std::vector<Datagram> out;
    auto all = g.sonar.received ();
    for (size_t i = from; i < all.size () && i < to; i++)
      if (!all[i].announcement)
        out.push_back (all[i].bytes);
    return out;
  };
  const auto construction = wire.fields (since (0, made));
  const auto construction_words = control_test::control_words (since (0, made));

  /* What a start writes in full, on the first link; then stopped with
   * the same settings made again. */
  g.sonar.set_string_period (20000);
  ASSERT_TRUE (g.set_source (kPort));
  size_t before = g.sonar.received ().size ();
  ASSERT_TRUE (g.start ());
  auto first = since (before);
  ASSERT_TRUE (nauvix_sonar_stop (g.sonar_iface ()));
  ASSERT_TRUE (g.set_source (kPort));

  guint64 seq = last_sequence ();
  size_t lost = 0;
  ASSERT_TRUE (g.lose_and_reconnect (seq, &lost));
  EXPECT_NE (g.wait_state (seq, 1, 3, 1), 0);
  EXPECT_FALSE (nauvix_device_sync (NAUVIX_DEVICE (g.device.get ())));

  /* From the new link's first command to a second after "Sonar
   * connected": only the fields and control words a new control writes,
   * with its values; no gain program. */
  auto settings_written = [&] {
    auto after = since (lost);
    size_t programs = 0;
    for (guint k = 0; k < 7; k++)
      programs += wire.programs (after, k).size ();
    bool other = false;
    for (const auto &f : wire.fields (after))
      other = other || construction.count (f.first) == 0 || construction.at (f.first) != f.second;
    return other || programs != 0 || control_test::control_words (after) != construction_words;
  };
  EXPECT_FALSE (wait_until (settings_written, g_get_monotonic_time () + G_TIME_SPAN_SECOND));
  for (const auto &f : wire.fields (since (lost)))
    EXPECT_EQ (construction.count (f.first) != 0 ? (gint64) construction.at (f.first) : -1, (gint64) f.second)
      << f.first;

  /* The next start writes everything again. */
  size_t restart = g.sonar.received ().size ();
  ASSERT_TRUE (g.start ());
  expect_written_again (wire, first, since (restart));
  EXPECT_TRUE (g.wait_count (NAUVIX_DRIVER_RECORD_ACOUSTIC, 5, last_sequence (), 3));
}

/* A refused restart drops the control as a lost link does; the guard
 * reconnects. */
TEST (Delka4Guard, RefusedRestartReconnects)
{
  Guarded g;
  ASSERT_NE (g.device, nullptr);
  ASSERT_TRUE (g.start_port ());

  guint64 seq = last_sequence ();
  g.sonar.pause_data (true);
  g.sonar.set_refuse (control_word);
  ASSERT_TRUE (g.wait_lines ("Restart failed", 1, seq, kTimeout + 2));
  EXPECT_EQ (g.times_of ("Restart failed", seq, 16).size (), 1u);
  EXPECT_NE (g.wait_state (seq, 0, 0, 1), 0);
  g.sonar.set_refuse (nullptr);
  g.sonar.pause_data (false);
  ASSERT_TRUE (g.wait_lines ("Sonar connected", 1, seq, 7));
  EXPECT_NE (g.wait_state (seq, 1, 3, 1), 0);
}

/* Stopped, missing data never stall the link; the overall status follows a
 * failed supply while connected. */
TEST (Delka4Guard, StoppedNeverStalls)
{
  Guarded g;
  ASSERT_NE (g.device, nullptr);
  ASSERT_NE (g.wait_state (0, 1, 3, 3), 0);
  guint64 seq = last_sequence ();
  g.sonar.set_supply (24000, 0);
  EXPECT_FALSE (wait_until ([&] { return g.wait_state (seq, 2, -1, 0) != 0 || g.wait_state (seq, 0, -1, 0) != 0; },
                            g_get_monotonic_time () + 2 * kTimeoutUs));
  EXPECT_EQ (state_value (g.device.get (), "status"), 0);
  EXPECT_EQ (state_value (g.device.get (), "connect/value"), 1);
}

/* Disconnect at awkward moments comes back within 10 s and leaves no
 * thread of the driver or its controls. */
TEST (Delka4Guard, DisconnectAnyTime)
{
  const struct
  {
    const char                       *name;
    std::function<bool (Guarded &)>   prepare;
  } cases[] = {
    { "just after connect", [] (Guarded &) { return true; } },
    { "while reconnecting to a silent sonar",
      [] (Guarded &g) {
        g.sonar.set_silent (true);
        return g.wait_lines ("Trying to reconnect...", 1, 0, kTimeout + 7);
      } },
    { "while restarting",
      [] (Guarded &g) {
        if (!g.start_port ())
          return false;
        g.sonar.pause_data (true);
        g.sonar.set_delay (control_word, 300 * G_TIME_SPAN_MILLISECOND);
        return g.wait_lines ("Connection stalled, restarting sonar", 1, 0, kTimeout + 2);
      } },
    { "while a \"tvg\" program loads",
      [] (Guarded &g) {
        g.sonar.set_string_period (20000);
        if (!nauvix_sonar_receiver_set_time (g.sonar_iface (), kPort, 0.02, 0) || g.first_preset (kPort) == 0 ||
            !nauvix_sonar_tvg_set_auto (g.sonar_iface (), kPort, 0.5, 0.5) || !g.start ())
          return false;
        Wire wire ("pgl553x.xml");
        std::vector<guint32> memory;
        for (guint k = 1; k <= 7; k++)
          memory.push_back (wire.address ("/PGL/AR" + std::to_string (k) + "/c_DataRAM_W"));
        auto load = [memory] (const Datagram &d) {
          return testing_support::is_command (d, testing_support::kCommandRegisterWrite) && d.size () > 6 &&
                 std::find (memory.begin (), memory.end (), d[6]) != memory.end ();
        };
        size_t from = g.sonar.received ().size ();
        g.sonar.set_delay (load, 300 * G_TIME_SPAN_MILLISECOND);
        return g.sonar.wait_received (from, load, 3 * G_TIME_SPAN_SECOND);
      } },
    { "while the state is awaited",
      [] (Guarded &g) {
        if (g.wait_state (0, 1, 3, 3) == 0)
          return false;
        g.sonar.pause_state (true);
        /* a state period missed: still connected, the guard waits */
        auto missed = [&] { return g_get_monotonic_time () - g.sonar.last_state_time () > 1200 * G_TIME_SPAN_MILLISECOND; };
        return wait_until (missed, g_get_monotonic_time () + 3 * G_TIME_SPAN_SECOND) &&
               state_value (g.device.get (), "connect/value") == 1;
      } },
  };
  for (const auto &c : cases)
    {
      {
        Guarded g;
        ASSERT_NE (g.device, nullptr) << c.name;
        ASSERT_TRUE (c.prepare (g)) << c.name;
        gint64 begin = g_get_monotonic_time ();
        EXPECT_TRUE (nauvix_device_disconnect (NAUVIX_DEVICE (g.device.get ()))) << c.name;
        EXPECT_LT (g_get_monotonic_time () - begin, 10 * G_TIME_SPAN_SECOND) << c.name;
        guint64 after = last_sequence ();
        EXPECT_TRUE (control_test::no_threads_left (kThreads)) << c.name;
        EXPECT_FALSE (wait_until ([&] { return last_sequence () != after; },
                                  g_get_monotonic_time () + 200 * G_TIME_SPAN_MILLISECOND))
          << c.name;
      }
    }
}
