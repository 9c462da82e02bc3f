/* The fake sonar of testing/ as a DelkaControl sees it: construction,
 * started boards and their strings, state and attitude frames, the
 * scripts that pause, delay and change it, a second client. */
#include <gtest/gtest.h>

#include "control-fixture.h"
#include "delka-ep.h"
#include "log-capture.h"

#include <algorithm>
#include <cmath>

using namespace control_test;
using testing_support::FakeSonar;
using testing_support::LogCapture;

namespace {

const gint64 kSecond = G_USEC_PER_SEC;

struct SonarCase
{
  const char *passport;
  guint32     version;
  guint16     device;
  std::vector<gint32> boards;
  std::vector<guint>  channels;
  guint16     code;
};

class FakeSonarBoards : public ::testing::TestWithParam<SonarCase>
{
};

/* Each passport made for the driver's data path opens, starts all its
 * boards and gets complete strings of the started channels, with the
 * board's signal code and the points the control expects; state and
 * attitude frames arrive with host times. */
TEST_P (FakeSonarBoards, StartedBoardsSendStringsStateAndAttitude)
{
  const SonarCase &c = GetParam ();
  Datagram ep = passport_file (c.passport);
  ASSERT_EQ (ep.size (), kEpSize);
  FakeSonar sonar (ep, c.version);
  sonar.set_supply (23500, 2);
  sonar.set_climate (41.0f, 12.5f, 3.25f);
  sonar.set_imu ({ 10, -20, 30 }, { 16, 32, 16384 });
  /* Gain codes 1, 1, 2, 3 on the first channel's first points. */
  sonar.set_words (c.channels[0], FakeSonar::gain_code_words ({ 1, 1, 2, 3 }));

  Arrivals arrivals;   /* outlives the control, whose threads feed it */
  ControlPtr control = open_control (sonar.uri ());
  ASSERT_NE (control, nullptr);
  EXPECT_EQ (sonar.clients (), 1u);
  g_autofree EP *passport = (EP *) delka_control_get_ep (control.get ());
  EXPECT_EQ (delka_le_get_u16 (passport, offsetof (EP, device_number)), c.device);
  EXPECT_EQ (delka_le_get_u8 (passport, DELKA_EP_SENSOR_OFFSET), 200);
  EXPECT_GT (sonar.clock_set_time (), 0);

  arrivals.connect (control.get ());
  for (gint32 b : c.boards)
    {
      ASSERT_TRUE (delka_control_set_receive_time (control.get (), (guint) b, 0.02, 0));
      ASSERT_TRUE (delka_control_set_signal_code (control.get (), (guint) b, c.code));
    }
  std::vector<gint32> list = c.boards;
  list.push_back (-1);
  ASSERT_TRUE (delka_control_start_boards (control.get (), list.data ()));
  EXPECT_EQ (sonar.running_channels (), c.channels);

  guint count = 0;
  DelkaBoardParams *params = delka_control_get_board_params (control.get (), &count);
  ASSERT_EQ (count, c.boards.size ());
  /* The sonar sends the samples it was told ("/PGL/AR%d/w_NumSample" + 1);
   * the control keeps what its strings hold. */
  for (guint ch : c.channels)
    {
      EXPECT_GE (sonar.points (ch), params[0].sample_count) << ch;
      EXPECT_EQ (sonar.signal_code (ch), c.code) << ch;
    }

  ASSERT_TRUE (arrivals.wait ([&] (Arrivals &a) {
    for (guint ch : c.channels)
      if (std::count_if (a.gli.begin (), a.gli.end (), [ch] (const Arrivals::Gli &g) { return g.channel == ch; }) < 2)
        return false;
    return !a.states.empty () && a.prm.size () >= 20;
  }));

  std::lock_guard<std::mutex> g (arrivals.lock);
  for (const auto &s : arrivals.gli)
    {
      SCOPED_TRACE (s.channel);
      EXPECT_TRUE (s.complete);
      EXPECT_FALSE (s.noise);
      EXPECT_EQ (s.signal, c.code);
      EXPECT_EQ (s.data_type, 11u);
      EXPECT_EQ (s.size, 4 * params[0].sample_count + 4);
      /* Sonar times from the clock write, turned into host times. */
      EXPECT_LE (s.time, s.arrived);
      EXPECT_GT (s.time, s.arrived - 200 * 1000);
    }
  const Arrivals::Gli &first = *std::find_if (arrivals.gli.begin (), arrivals.gli.end (),
                                              [&] (const Arrivals::Gli &s) { return s.channel == c.channels[0]; });
  ASSERT_GE (first.points.size (), 5u);
  EXPECT_EQ (std::vector<guint32> (first.points.begin (), first.points.begin () + 5),
             (std::vector<guint32> { 0x20006000, 0x20006000, 0x2000A000, 0x2000E000, 0x20002000 }));

  const DelkaStateFrame &state = arrivals.states.front ();
  EXPECT_FLOAT_EQ (state.voltage, 23.5f);
  EXPECT_EQ (state.power_state, 2u);
  EXPECT_FLOAT_EQ (state.humidity, 41.0f);
  EXPECT_FLOAT_EQ (state.temperature, 12.5f);
  EXPECT_FLOAT_EQ (state.pressure, 3.25f);
  EXPECT_LE (state.time, g_get_monotonic_time ());

  /* 200 frames a second, 5 ms apart in sonar time, six samples each. */
  const Arrivals::Prm &frame = arrivals.prm.back ();
  EXPECT_EQ (frame.length, 28u);
  ASSERT_EQ (frame.data.size (), 28u);
  const gint16 expected[] = { 10, -20, 30, 16, 32, 16384 };
  for (size_t i = 0; i < 6; i++)
    EXPECT_EQ ((gint16) get16 (frame.data, 16 + 2 * i), expected[i]) << i;
  const gint64 span = arrivals.prm.back ().time - arrivals.prm[arrivals.prm.size () - 11].time;
  EXPECT_GE (span, 45 * 1000);
  EXPECT_LE (span, 200 * 1000);

  /* Stopped: the accumulation mode written back to 0 ends the strings. */
  ASSERT_TRUE (delka_control_stop_boards (control.get ()));
  EXPECT_EQ (sonar.running_channels (), std::vector<guint> ());
  guint32 mode = 1;
  EXPECT_TRUE (sonar.written ("/PGL/AR1/w_ModeAc", &mode));
  EXPECT_EQ (mode, 0u);
}

INSTANTIATE_TEST_SUITE_P (
  Passports, FakeSonarBoards,
  ::testing::Values (
    /* Echo board (type 5) and a side-scan board with an inverted channel. */
    SonarCase { "EP_20003.epf", 0x5534, 20003, { 0, 1 }, { 0, 1 }, 504 },
    /* PGL 0x546 (model 1350), two interleaved boards: the second board
     * collects on its first channel only while ISSS is off. */
    SonarCase { "EP_20004.epf", 0x5460, 20004, { 0, 1 }, { 0, 1 }, 501 }),
  [] (const ::testing::TestParamInfo<SonarCase> &info) {
    std::string name = info.param.passport;
    return name.substr (0, name.find ('.'));
  });

class FakeSonarScripts : public ::testing::Test
{
protected:
  Arrivals                   arrivals;   /* outlives the control */
  std::unique_ptr<FakeSonar> sonar;
  ControlPtr                 control;

  void
  SetUp () override
  {
    sonar = std::make_unique<FakeSonar> (passport_file ("EP_20003.epf"), 0x5534);
    control = open_control (sonar->uri ());
    ASSERT_NE (control, nullptr);
    arrivals.connect (control.get ());
  }

  void
  TearDown () override
  {
    control.reset ();
    sonar.reset ();
  }

  void
  start_echo_board ()
  {
    ASSERT_TRUE (delka_control_set_receive_time (control.get (), 0, 0.02, 0));
    ASSERT_TRUE (delka_control_set_signal_code (control.get (), 0, 504));
    ASSERT_TRUE (delka_control_start_boards (control.get (), ids ({ 0 }).data ()));
  }

  size_t
  strings ()
  {
    std::lock_guard<std::mutex> g (arrivals.lock);
    return arrivals.gli.size ();
  }
};

/* With the state paused the strings go on and no state frame arrives for
 * more than a state period; resumed, the next one comes within a second. */
TEST_F (FakeSonarScripts, PausedStateLetsStringsThrough)
{
  start_echo_board ();
  ASSERT_TRUE (arrivals.wait ([] (Arrivals &a) { return !a.states.empty () && !a.gli.empty (); }));
  sonar->pause_state (true);
  const guint64 states = sonar->states_sent ();
  const size_t before = strings ();
  ASSERT_TRUE (arrivals.wait ([&] (Arrivals &a) { return a.gli.size () >= before + 10; }));
  const gint64 paused_at = g_get_monotonic_time ();
  EXPECT_FALSE (arrivals.wait ([&] (Arrivals &) { return sonar->states_sent () != states; }, 1500 * 1000));
  EXPECT_LT (sonar->last_state_time (), paused_at);
  EXPECT_GT (sonar->last_string_time (), paused_at);

  sonar->pause_state (false);
  size_t frames = 0;
  {
    std::lock_guard<std::mutex> g (arrivals.lock);
    frames = arrivals.states.size ();
    for (const auto &s : arrivals.states)
      EXPECT_LT (s.time, paused_at);
  }
  EXPECT_TRUE (arrivals.wait ([&] (Arrivals &a) { return a.states.size () > frames; }, 1500 * 1000));

  /* Data paused: no strings, the state goes on. */
  sonar->pause_data (true);
  const size_t sent = strings ();
  frames = arrivals.states.size ();
  EXPECT_TRUE (arrivals.wait ([&] (Arrivals &a) { return a.states.size () > frames; }, 1500 * 1000));
  EXPECT_LE (strings (), sent + 1);
}

/* Scripted words: an echo burst and the noise flag reach the string as
 * set; a writer sees each string's number. */
TEST_F (FakeSonarScripts, ScriptedWordsAndNoise)
{
  start_echo_board ();
  guint count = 0;
  const guint32 points = delka_control_get_board_params (control.get (), &count)[0].sample_count;
  ASSERT_GT (points, 100u);
  sonar->set_words (0, FakeSonar::echo_words (points, 50, 4, 0.5));
  sonar->set_noise (0, true);
  const size_t from = strings ();
  ASSERT_TRUE (arrivals.wait ([&] (Arrivals &a) {
    return a.gli.size () > from + 1 && a.gli.back ().noise;
  }));
  {
    std::lock_guard<std::mutex> g (arrivals.lock);
    const auto &s = arrivals.gli.back ();
    ASSERT_EQ (s.points.size (), points);
    EXPECT_EQ (s.points[49], FakeSonar::word (0));
    EXPECT_EQ (s.points[50], FakeSonar::word (0.5));
    EXPECT_EQ (s.points[51], FakeSonar::word (-0.5));
    EXPECT_EQ (s.points[54], FakeSonar::word (0));
    EXPECT_EQ (FakeSonar::word (0.5) & 0x3FFF, 0x2000u + 4096u);
  }

  sonar->set_writer ([] (guint, guint64 number, guint32 *words, size_t, bool *noise) {
    words[0] = (guint32) number;
    *noise = false;
  });
  guint64 sent = sonar->strings_sent (0);
  ASSERT_TRUE (arrivals.wait ([&] (Arrivals &a) { return !a.gli.back ().noise && a.gli.back ().points[0] > sent; }));
}

/* A delayed answer is answered late: the command log shows the next
 * command only after the delay; a refused one fails the call. */
TEST_F (FakeSonarScripts, DelayedAndRefusedCommands)
{
  DelkaDataProtocol *protocol = delka_control_get_data_protocol (control.get ());
  sonar->set_delay ([] (const Datagram &d) { return is_command (d, kRegisterRead); }, 60 * 1000);
  const size_t from = sonar->received ().size ();
  EXPECT_EQ (delka_data_protocol_get_pgl_verion (protocol), 0x5534u);
  EXPECT_EQ (delka_data_protocol_get_pgl_verion (protocol), 0x5534u);
  std::vector<FakeSonar::Received> log = sonar->received ();
  ASSERT_EQ (log.size (), from + 2);
  EXPECT_GE (log[from + 1].time - log[from].time, 60 * 1000);

  sonar->set_delay ({}, 0);
  sonar->set_refuse ([] (const Datagram &d) { return is_command (d, kRegisterRead); });
  size_t mark = sonar->mark ();
  EXPECT_EQ (delka_data_protocol_get_pgl_verion (protocol), 0u);
  EXPECT_EQ (sonar->mark (), mark + 1);

  /* A register write refused by its key: the start fails and no channel
   * runs; the other fields of the register are still written. */
  sonar->set_refuse (sonar->write_of ("/PGL/AR1/w_ModeAc", 1));
  {
    LogCapture capture;
    ASSERT_TRUE (delka_control_set_receive_time (control.get (), 0, 0.02, 0));
    ASSERT_TRUE (delka_control_set_signal_code (control.get (), 0, 504));
    EXPECT_FALSE (delka_control_start_boards (control.get (), ids ({ 0 }).data ()));
    EXPECT_TRUE (capture.contains ("DelkaControl: Unable setup accumulating mode"));
    EXPECT_EQ (sonar->running_channels (), std::vector<guint> ());
  }

  /* Dropped: five tries, no answer. */
  LogCapture quiet;
  sonar->set_refuse ({});
  sonar->set_drop ([] (const Datagram &d) { return is_command (d, kRegisterRead); });
  mark = sonar->mark ();
  EXPECT_EQ (delka_data_protocol_get_pgl_verion (protocol), 0u);
  EXPECT_EQ (sonar->mark (), mark + 5);
}

/* A second client is accepted and gets the state; the passport it reads
 * carries the device number set meanwhile, which a reconnecting driver
 * refuses. */
TEST_F (FakeSonarScripts, SecondClientReadsTheChangedDeviceNumber)
{
  ASSERT_TRUE (arrivals.wait ([] (Arrivals &a) { return !a.states.empty (); }));
  sonar->set_device_number (777);
  Arrivals again;
  ControlPtr second = open_control (sonar->uri ());
  ASSERT_NE (second, nullptr);
  EXPECT_EQ (sonar->clients (), 2u);
  g_autofree EP *first_ep = (EP *) delka_control_get_ep (control.get ());
  g_autofree EP *second_ep = (EP *) delka_control_get_ep (second.get ());
  EXPECT_EQ (delka_le_get_u16 (first_ep, offsetof (EP, device_number)), 20003);
  EXPECT_EQ (delka_le_get_u16 (second_ep, offsetof (EP, device_number)), 777);

  /* The state now goes to the second client only. */
  again.connect (second.get ());
  ASSERT_TRUE (again.wait ([] (Arrivals &a) { return !a.states.empty (); }, 2 * kSecond));
  size_t first_states = 0;
  {
    std::lock_guard<std::mutex> g (arrivals.lock);
    first_states = arrivals.states.size ();
  }
  EXPECT_TRUE (again.wait ([] (Arrivals &a) { return a.states.size () >= 2; }, 2 * kSecond));
  std::lock_guard<std::mutex> g (arrivals.lock);
  EXPECT_EQ (arrivals.states.size (), first_states);
}

/* A silent sonar answers nothing, announcements included: no bus. */
TEST_F (FakeSonarScripts, SilentSonarTakesNoNewClient)
{
  sonar->set_silent (true);
  LogCapture capture;
  EXPECT_EQ (delka_sonar_bus_eth_new (sonar->uri ().c_str (), 0, 16), nullptr);
  EXPECT_TRUE (capture.contains ("DelkaSonarBusEth: Can't set leading ip"));
  EXPECT_EQ (sonar->clients (), 1u);
  sonar->set_silent (false);
  ControlPtr again = open_control (sonar->uri ());
  EXPECT_NE (again, nullptr);
}

} // namespace
