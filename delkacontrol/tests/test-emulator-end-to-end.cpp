#include <gtest/gtest.h>

#include "delka-control.h"
#include "delka-data-protocol.h"
#include "control-fixture.h"
#include "delka-sonar-bus-eth.h"
#include "emulator-fixture.h"

#include <condition_variable>
#include <mutex>
#include <string>

using namespace delka_test;

namespace {

Bytes
committed_passport ()
{
  g_autofree gchar *path = g_build_filename (TEST_SRCDIR, "..", "..", "tools", "passports", "EP_12047.epf", NULL);
  gchar *contents = NULL;
  gsize length = 0;
  if (!g_file_get_contents (path, &contents, &length, NULL))
    return {};
  Bytes bytes (contents, contents + length);
  g_free (contents);
  return bytes;
}

/* Answers the bus delivers, kept until a test takes them. */
struct Answers
{
  std::mutex              lock;
  std::condition_variable cond;
  std::vector<Bytes>      got;

  static void
  receive (DelkaSonarBus *bus, guint8 *datagram, gsize length, gpointer data)
  {
    Answers *answers = (Answers *) data;
    {
      std::lock_guard<std::mutex> guard (answers->lock);
      answers->got.emplace_back (datagram, datagram + length);
      answers->cond.notify_all ();
    }
    delka_sonar_bus_free_buffer (bus, datagram);
  }

  Bytes
  next ()
  {
    std::unique_lock<std::mutex> guard (lock);
    if (!cond.wait_for (guard, std::chrono::seconds (3), [this] { return !got.empty (); }))
      return {};
    Bytes first = got.front ();
    got.erase (got.begin ());
    return first;
  }
};

struct BusDeleter
{
  void operator() (DelkaSonarBusEth *bus) const { g_object_unref (bus); }
};

void
keep_progress (DelkaDataProtocol *, guint percent, gpointer data)
{
  ((std::vector<guint> *) data)->push_back (percent);
}

} // namespace

/* The UDP bus against a running emulator with the committed passport: the
 * bus's master-address announcement is answered, commands sent through the
 * bus are answered to its answer receiver. */
TEST (EmulatorEndToEnd, BusTalksToTheEmulator)
{
  Bytes ep = committed_passport ();
  ASSERT_EQ (ep.size (), EP_SIZE);
  DummyPtr dummy = make_emulator (ep);
  ASSERT_NE (dummy, nullptr);

  std::string uri = "eth://127.0.0.1:" + std::to_string (emulator_port (dummy.get ()));
  std::unique_ptr<DelkaSonarBusEth, BusDeleter> bus (delka_sonar_bus_eth_new (uri.c_str (), 0, 16));
  ASSERT_NE (bus, nullptr);
  DelkaSonarBus *link = DELKA_SONAR_BUS (bus.get ());
  Answers answers;
  ASSERT_EQ (delka_sonar_bus_set_ac_callback (link, Answers::receive, &answers), 0);

  Bytes version = register_read (5, 0x00);
  ASSERT_EQ (delka_sonar_bus_send_command (link, version.data (), (guint32) version.size ()), 7);
  EXPECT_EQ (answers.next (), joined_answer (answer_head (5, 0, 4), { 0x60, 0x47, 0x60, 0x44 }));

  Bytes piece = memory_read (6, 138, 1460, 1460);
  ASSERT_EQ (delka_sonar_bus_send_command (link, piece.data (), (guint32) piece.size ()), 10);
  EXPECT_EQ (answers.next (), joined_answer (answer_head (6, 0, 1460), Bytes (ep.begin () + 1460, ep.begin () + 2920)));

  delka_sonar_bus_set_ac_callback (link, NULL, NULL);
}

/* The command protocol over that bus: the PGL version register, the whole
 * passport in 23 pieces, byte for byte, and power-off ending the emulator. */
TEST (EmulatorEndToEnd, ProtocolReadsVersionAndPassport)
{
  Bytes ep = committed_passport ();
  ASSERT_EQ (ep.size (), EP_SIZE);
  DummyPtr dummy = make_emulator (ep);
  ASSERT_NE (dummy, nullptr);

  std::string uri = "eth://127.0.0.1:" + std::to_string (emulator_port (dummy.get ()));
  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (uri.c_str (), 0, 64);
  ASSERT_NE (bus, nullptr);
  DelkaDataProtocol *protocol = delka_data_protocol_new (DELKA_SONAR_BUS (bus));
  g_object_unref (bus);
  ASSERT_NE (protocol, nullptr);

  EXPECT_EQ (delka_data_protocol_get_pgl_verion (protocol), 0x44604760u);

  std::vector<guint> progress;
  g_signal_connect (protocol, "progress", G_CALLBACK (keep_progress), &progress);
  Bytes read (EP_SIZE);
  EXPECT_TRUE (delka_data_protocol_read_ep (protocol, read.data (), 0, (gint32) EP_SIZE));
  EXPECT_EQ (read, ep);
  EXPECT_EQ (progress.size (), 24u);
  EXPECT_EQ (progress.back (), 100u);

  EXPECT_FALSE (delka_sonar_bus_dummy_is_exit (dummy.get ()));
  /* Power-off ends the emulator as soon as it has answered.  On a loaded
   * machine that answer can come after the protocol's 100 ms, and the retry
   * then finds the emulator gone, so only the end is checked here. */
  delka_data_protocol_write_rtu_off (protocol);
  EXPECT_TRUE (delka_sonar_bus_dummy_is_exit (dummy.get ()));

  g_object_unref (protocol);
}

namespace {

using control_test::ControlPtr;

ControlPtr
open_control (DelkaSonarBusDummy *dummy)
{
  return control_test::open_control ("eth://127.0.0.1:" + std::to_string (emulator_port (dummy)), 256);
}

/* Channels of the strings a control delivers, with their host times. */
struct Strings
{
  std::mutex              lock;
  std::condition_variable cond;
  std::vector<std::pair<guint32, gint64>> got;

  static void
  on_gli (DelkaControl *, gpointer record, gpointer data)
  {
    auto *self = (Strings *) data;
    auto *s = (DelkaGliString *) record;
    std::lock_guard<std::mutex> guard (self->lock);
    self->got.emplace_back (s->channel, s->time);
    self->cond.notify_all ();
  }

  bool
  wait_both (size_t each)
  {
    std::unique_lock<std::mutex> guard (lock);
    return cond.wait_for (guard, std::chrono::seconds (5), [&] {
      size_t n[2] = {};
      for (const auto &s : got)
        if (s.first < 2)
          n[s.first]++;
      return n[0] >= each && n[1] >= each;
    });
  }
};

} // namespace

/* As a driver does: one control checks the sonar and goes, a second one
 * connects to the same emulator, starts both boards and gets the strings
 * of both channels, stamped with host times. */
TEST (EmulatorEndToEnd, SecondControlAfterACheckGetsBothBoards)
{
  Bytes ep = committed_passport ();
  ASSERT_EQ (ep.size (), EP_SIZE);
  DummyPtr dummy = make_emulator (ep);
  ASSERT_NE (dummy, nullptr);

  ControlPtr check = open_control (dummy.get ());
  ASSERT_NE (check, nullptr);
  check.reset ();

  ControlPtr control = open_control (dummy.get ());
  ASSERT_NE (control, nullptr);
  Strings strings;
  g_signal_connect (control.get (), "gli-ready", G_CALLBACK (Strings::on_gli), &strings);
  for (guint b = 0; b < 2; b++)
    {
      ASSERT_TRUE (delka_control_set_receive_time (control.get (), b, 0.02, 0));
      ASSERT_TRUE (delka_control_set_signal_code (control.get (), b, 103));
    }
  const gint32 boards[] = { 0, 1, -1 };
  ASSERT_TRUE (delka_control_start_boards (control.get (), boards));
  EXPECT_TRUE (strings.wait_both (3));
  ASSERT_TRUE (delka_control_stop_boards (control.get ()));

  std::lock_guard<std::mutex> guard (strings.lock);
  for (const auto &s : strings.got)
    {
      EXPECT_GE (s.second, delka_control_get_time_diff (control.get ()) - 1000);
      EXPECT_LE (s.second, g_get_monotonic_time ());
    }
}
