#include <gtest/gtest.h>

#include "delka-debug.h"
#include "delka-sonar-bus-dummy.h"
#include "emulator-fixture.h"
#include "log-capture.h"
#include "wait-until.h"

#include <map>
#include <set>

using namespace delka_test;
using testing_support::LogCapture;

namespace {

/* The emulator's one client: a socket on 127.0.0.1 that keeps the
 * unsolicited packets it meets while waiting for answers. */
struct Client
{
  UdpSocket          socket{ "127.0.0.1", 0 };
  guint16            port;
  std::vector<Bytes> unsolicited;

  explicit Client (DelkaSonarBusDummy *dummy) : port (emulator_port (dummy)) {}

  void send (const Bytes &d) { socket.send_to ("127.0.0.1", port, d); }

  Bytes
  next_answer (gint timeout_ms = 2000)
  {
    gint64 deadline = g_get_monotonic_time () + (gint64) timeout_ms * 1000;
    for (;;)
      {
        gint64 left = (deadline - g_get_monotonic_time ()) / 1000;
        Bytes d = left > 0 ? socket.receive ((gint) left) : Bytes ();
        if (d.empty () || (d.size () > 2 && d[2] == 2))
          return d;
        unsolicited.push_back (d);
      }
  }

  Bytes
  call (const Bytes &d)
  {
    send (d);
    return next_answer ();
  }
};

bool
logged_within (const LogCapture &log, const std::string &text, gint64 timeout_us = 2 * G_USEC_PER_SEC)
{
  return testing_support::wait_until ([&] { return log.contains (text); }, g_get_monotonic_time () + timeout_us);
}

void
debug_level (const char *level)
{
  if (level != nullptr)
    g_setenv ("dctl_debug", level, TRUE);
  else
    g_unsetenv ("dctl_debug");
  delka_debug_init ();
}

} // namespace

TEST (SonarBusDummy, RegisterCommands)
{
  DummyPtr dummy = make_emulator (test_passport ());
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());

  /* Address 0 holds the PGL version word. */
  EXPECT_EQ (client.call (register_read (7, 0x00)), joined_answer (answer_head (7, 0, 4), { 0x60, 0x47, 0x60, 0x44 }));

  /* A write of a known address is stored and read back. */
  EXPECT_EQ (client.call (register_write (8, 0x10, 0xA1B2C3D4)), answer_head (8, 0, 0));
  EXPECT_EQ (client.call (register_read (9, 0x10)), joined_answer (answer_head (9, 0, 4), { 0xD4, 0xC3, 0xB2, 0xA1 }));

  struct Case { Bytes command; Bytes answer; const char *warning; };
  const Case refused[] = {
    { register_write (10, 0x11, 1), answer_head (10, 1, 0),
      "DelkaSonarBusDummy: Unknown address for write pgl register 11" },
    { register_read (11, 0x11), answer_head (11, 1, 0),
      "DelkaSonarBusDummy: There is no image in table for address 11h" },
    { register_read (12, 0x10, 8), answer_head (12, 1, 0),
      "DelkaSonarBusDummy: Data size for read Register must be equal 4 only, you want 8" },
    /* Write and read codes that the emulator does not serve. */
    { word_command (13, 209, 0x00010002), answer_head (13, 1, 0), nullptr },
    { memory_read (14, 140, 16, 0), answer_head (14, 1, 0), nullptr },
    /* A register write whose length reaches beyond the datagram. */
    { Bytes{ 0x01, 0x10, 15, 0x01, 0x08, 0x00, 0x10, 1, 2, 3, 4 }, answer_head (15, 1, 0), nullptr },
    /* A control word cut short. */
    { Bytes{ 0x01, 0x10, 16, 119, 0x11 }, answer_head (16, 1, 0), nullptr },
  };
  for (const Case &c : refused)
    {
      LogCapture log;
      EXPECT_EQ (client.call (c.command), c.answer) << (int) c.command[2];
      std::vector<std::string> expected;
      if (c.warning != nullptr)
        expected.push_back (c.warning);
      EXPECT_EQ (log.messages ("DelkaControl", G_LOG_LEVEL_WARNING), expected) << (int) c.command[2];
    }
  /* The refused long write left the register as it was. */
  EXPECT_EQ (client.call (register_read (17, 0x10)), joined_answer (answer_head (17, 0, 4), { 0xD4, 0xC3, 0xB2, 0xA1 }));

  /* Reads of length 0 and unknown codes get no answer: the next answer is
   * that of the command sent after them. */
  {
    LogCapture log;
    client.send (register_read (20, 0x00, 0));
    client.send (memory_read (21, 138, 0, 0x1234));
    client.send (word_command (22, 0x05, 0));
    EXPECT_EQ (client.call (register_read (23, 0x00)), joined_answer (answer_head (23, 0, 4), { 0x60, 0x47, 0x60, 0x44 }));
    EXPECT_EQ (log.messages ("DelkaControl", G_LOG_LEVEL_WARNING),
               (std::vector<std::string>{ "DelkaSonarBusDummy: unable to read 0 bytes for address 0",
                                          "DelkaSonarBusDummy: unable to read 0 bytes for address 1234" }));
  }
  EXPECT_FALSE (delka_sonar_bus_dummy_is_exit (dummy.get ()));
}

TEST (SonarBusDummy, PassportReadsAndWrites)
{
  Bytes ep = test_passport ();
  DummyPtr dummy = make_emulator (ep);
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());

  auto image = [&ep] (size_t from, size_t n) { return Bytes (ep.begin () + from, ep.begin () + from + n); };

  EXPECT_EQ (client.call (memory_read (1, 138, 1460, 0)), joined_answer (answer_head (1, 0, 1460), image (0, 1460)));
  EXPECT_EQ (client.call (memory_read (2, 138, 100, 30000)), joined_answer (answer_head (2, 0, 100), image (30000, 100)));
  EXPECT_EQ (client.call (memory_read (3, 138, 10, 32758)), joined_answer (answer_head (3, 0, 10), image (32758, 10)));

  /* Longer reads come in pieces of 1460 bytes, each from the address. */
  client.send (memory_read (4, 138, 3000, 16));
  for (int piece = 0; piece < 3; piece++)
    EXPECT_EQ (client.next_answer (), joined_answer (answer_head (4, 0, 1460), image (16, 1460))) << piece;

  /* Nothing is read or written outside the 32768-byte image or beyond the
   * received datagram. */
  const Bytes refused[] = {
    memory_read (5, 138, 11, 32758),
    memory_read (6, 138, 1460, 0xFFFFFFF0),
    memory_write (7, 139, 32760, Bytes (9, 0xEE)),
    memory_write (8, 139, 0xFFFFFFFF, Bytes (2, 0xEE)),
    Bytes{ 0x01, 0x10, 9, 139, 0x10, 0x00, 0, 0, 0, 0, 0xEE },
    Bytes{ 0x01, 0x10, 10, 138, 0x04, 0x00, 0 },
  };
  for (const Bytes &command : refused)
    EXPECT_EQ (client.call (command), answer_head (command[2], 1, 0)) << (int) command[2];

  /* Writes go to a buffer of their own; reads keep showing the image. */
  EXPECT_EQ (client.call (memory_write (11, 139, 32760, Bytes (8, 0xEE))), answer_head (11, 0, 0));
  EXPECT_EQ (client.call (memory_read (12, 138, 8, 32760)), joined_answer (answer_head (12, 0, 8), image (32760, 8)));
}

TEST (SonarBusDummy, SameValuesAreTraced)
{
  debug_level ("2");
  DummyPtr dummy = make_emulator (test_passport (), 1);
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());

  struct Case { guint8 address; guint32 value; const char *same; };
  const Case cases[] = {
    { 0x30, 107, "DelkaSonarBusDummy: Same CodeZI1" },
    { 0x32, 102, "DelkaSonarBusDummy: Same CodeZI2" },
    { 0x20, 0x80000000u, "DelkaSonarBusDummy: Same common enable" },
    { 0x60, 0x10, "DelkaSonarBusDummy: Same ModeAC1" },
    { 0x70, 0x10, "DelkaSonarBusDummy: Same ModeAC2" },
  };
  guint8 counter = 0;
  for (const Case &c : cases)
    {
      LogCapture log;
      for (int repeat = 0; repeat < 2; repeat++)
        {
          counter++;
          EXPECT_EQ (client.call (register_write (counter, c.address, c.value)), answer_head (counter, 0, 0));
          EXPECT_EQ (log.count (c.same), (size_t) repeat) << c.same;
        }
    }

  /* The traces of an answer follow its send. */
  LogCapture log;
  client.call (register_read (++counter, 0x00));
  EXPECT_TRUE (logged_within (log, "DelkaSonarBusDummy: Received bytes 7 message: 01100b02\n "));
  EXPECT_TRUE (logged_within (log, "DelkaSonarBusDummy: Answer message: 00000210\n "));
  debug_level (nullptr);
}

namespace {

/* Board settings that start the senders: signal 107 (100 kHz sampling)
 * for 10 ms on board 0, 1000 samples; signal 102 (12.5 kHz) for 59 ms on
 * board 1, 737 samples. */
const std::vector<Bytes> START_BOARDS = {
  word_command (1, 113, 0x0100007F),
  register_write (2, 0x30, 107),
  register_write (3, 0x21, (1u << 30) | 10),
  register_write (4, 0x60, 0x10),
  register_write (5, 0x32, 102),
  register_write (6, 0x23, (1u << 30) | 59),
  register_write (7, 0x70, 0x10),
  register_write (8, 0x20, 0x80000000u),
  word_command (9, 119, 0x80000013u),
};

void
configure (Client &client, const std::vector<Bytes> &commands)
{
  for (const Bytes &c : commands)
    ASSERT_EQ (client.call (c), answer_head (c[2], 0, 0)) << (int) c[3];
}

struct Piece
{
  guint board, counter, index, count;
  bool operator< (const Piece &o) const
  {
    return std::tie (board, counter, index) < std::tie (o.board, o.counter, o.index);
  }
};

/* Checks one acoustic packet byte for byte and says which piece it is. */
Piece
check_gli_packet (const Bytes &d, guint16 code)
{
  Piece p{};
  EXPECT_EQ (d.size (), 1470u);
  if (d.size () != 1470)
    return p;
  EXPECT_EQ (Bytes (d.begin (), d.begin () + 4), (Bytes{ 0, 0, 0, 0x10 }));
  EXPECT_EQ (get16 (d, 4), code);
  guint16 count = get16 (d, 14);
  EXPECT_EQ (count & 0xFE00, 0x800);
  p.count = count & 0x1FF;
  p.index = get16 (d, 12);
  p.board = (get16 (d, 16) >> 9) & 7;
  p.counter = get16 (d, 16) >> 12;
  EXPECT_EQ (get16 (d, 16) & 0x01FF, 0);

  for (guint k = 0; k < p.count; k++)
    {
      guint sample = 363 * p.index + k;
      guint16 low = (guint16) ((p.board << 15) | sample);
      guint16 high = (guint16) ((p.board << 15) | (sample + 1));
      if (get32 (d, 18 + 4 * k) != (low | ((guint32) high << 16)))
        {
          ADD_FAILURE () << "sample " << sample << " of board " << p.board;
          break;
        }
    }
  for (size_t i = 18 + 4 * p.count; i < d.size (); i++)
    if (d[i] != 0)
      {
        ADD_FAILURE () << "byte " << i << " after the samples is not zero";
        break;
      }
  return p;
}

/* Data packets received within `timeout_ms` (state packets are kept). */
std::vector<Bytes>
data_packets (Client &client, size_t wanted, gint timeout_ms, std::vector<Bytes> *states = nullptr)
{
  std::vector<Bytes> data;
  gint64 deadline = g_get_monotonic_time () + (gint64) timeout_ms * 1000;
  while (data.size () < wanted)
    {
      gint64 left = (deadline - g_get_monotonic_time ()) / 1000;
      Bytes d = left > 0 ? client.socket.receive ((gint) left) : Bytes ();
      if (d.empty ())
        break;
      if (d.size () > 2 && d[2] == 0)
        data.push_back (d);
      else if (d.size () > 2 && d[2] == 3 && states != nullptr)
        states->push_back (d);
    }
  return data;
}

} // namespace

TEST (SonarBusDummy, AcousticStringsInPieces)
{
  DummyPtr dummy = make_emulator (test_passport ());
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());
  configure (client, START_BOARDS);

  /* Board 0: 1000 samples in 363, 363 and 274; board 1: 737 samples in two
   * pieces of 363, the remainder of 11 is not sent.  Each string starts
   * again at piece 0 with the next counter. */
  std::map<Piece, Bytes> seen;
  gint64 deadline = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
  while (seen.size () < 7 && g_get_monotonic_time () < deadline)
    for (const Bytes &d : data_packets (client, 1, 1000))
      {
        guint16 code = ((get16 (d, 16) >> 9) & 7) == 0 ? 107 : 102;
        Piece p = check_gli_packet (d, code);
        if (p.counter < 2)
          seen.emplace (p, d);
      }

  std::vector<std::tuple<guint, guint, guint, guint>> pieces;
  for (const auto &entry : seen)
    pieces.emplace_back (entry.first.board, entry.first.counter, entry.first.index, entry.first.count);
  const std::vector<std::tuple<guint, guint, guint, guint>> expected = {
    { 0, 0, 0, 363 }, { 0, 0, 1, 363 }, { 0, 0, 2, 274 }, { 0, 1, 0, 363 },
    { 1, 0, 0, 363 }, { 1, 0, 1, 363 }, { 1, 1, 0, 363 },
  };
  EXPECT_EQ (pieces, expected);

  /* All pieces of one string carry its start time. */
  Bytes time0 (seen[Piece{ 0, 0, 0, 0 }].begin () + 6, seen[Piece{ 0, 0, 0, 0 }].begin () + 12);
  Bytes time2 (seen[Piece{ 0, 0, 2, 0 }].begin () + 6, seen[Piece{ 0, 0, 2, 0 }].begin () + 12);
  EXPECT_EQ (time0, time2);
}

TEST (SonarBusDummy, RegisterSideEffectsRestartTheSender)
{
  DummyPtr dummy = make_emulator (test_passport ());
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());
  configure (client, START_BOARDS);

  auto boards_after = [&client] (const Bytes &command) {
    configure (client, { command });
    client.call (register_read (command[2] + 1, 0x00));
    std::set<guint> boards;
    for (const Bytes &d : data_packets (client, 12, 500))
      boards.insert ((get16 (d, 16) >> 9) & 7);
    return boards;
  };

  /* Board 1 disabled: its control bit goes, board 0 goes on alone. */
  EXPECT_EQ (boards_after (register_write (20, 0x23, 59)), std::set<guint>{ 0 });
  /* Board 1 enabled again, but the control word lost its bit 1: the sender
   * restarts with both boards, as the control word 0x80000011 still counts. */
  EXPECT_EQ (boards_after (register_write (22, 0x23, (1u << 30) | 59)), (std::set<guint>{ 0, 1 }));
  /* A code without a signal record clears board 0's code and control bit:
   * not ready any more, nothing is sent. */
  EXPECT_TRUE (boards_after (register_write (24, 0x30, 9999)).empty ());
}

TEST (SonarBusDummy, StatePacketsAndStop)
{
  DummyPtr dummy = make_emulator (test_passport ());
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());

  /* A master address alone starts the state packets. */
  configure (client, { word_command (1, 113, 0x0100007F), word_command (2, 119, 0x80000013u) });
  Bytes state = client.socket.receive (3000);
  ASSERT_EQ (state.size (), 54u);
  EXPECT_EQ (Bytes (state.begin (), state.begin () + 4), (Bytes{ 0, 0, 3, 0x10 }));
  EXPECT_EQ (get16 (state, 4), 'A');
  EXPECT_EQ (get16 (state, 6), 0x0203);
  EXPECT_EQ (get32 (state, 8), 0x80000011u);
  /* A supply voltage in the middle of the passport's default amplitude
   * range (23 to 45 V) and a good power state; the rest is zero. */
  EXPECT_EQ (get16 (state, 22), 34000);
  EXPECT_EQ (get16 (state, 40), 1);
  Bytes rest (state.begin () + 24, state.end ());
  rest[40 - 24] = 0;
  EXPECT_EQ (rest, Bytes (30, 0));

  /* Started boards send; a control word that stops them ends the strings. */
  configure (client, START_BOARDS);
  EXPECT_FALSE (data_packets (client, 1, 3000).empty ());
  configure (client, { word_command (30, 119, 0x00000010u) });
  EXPECT_EQ (client.call (register_read (31, 0x00)).size (), 12u);
  std::vector<Bytes> states;
  EXPECT_TRUE (data_packets (client, 1, 300, &states).empty ());

  /* Command 115 clears the master address: the state packets end too. */
  configure (client, { Bytes{ 0x01, 0x10, 40, 115 } });
  EXPECT_EQ (client.call (register_read (41, 0x00)).size (), 12u);
  states.clear ();
  data_packets (client, 1, 1300, &states);
  EXPECT_TRUE (states.empty ());
}

TEST (SonarBusDummy, SideEffectsClearControlBits)
{
  DummyPtr dummy = make_emulator (test_passport ());
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());
  configure (client, { register_write (1, 0x60, 0x10), register_write (2, 0x70, 0x10),
                       register_write (3, 0x20, 0x80000000u), register_write (4, 0x30, 107),
                       register_write (5, 0x32, 102) });

  /* Each write follows the control word 0x80000013; the state sender,
   * started again by the master address, shows the word in its first
   * packet: bit 31, and 0x11 / 0x1 / 0 for low bits 3 / 1 / 2 or 0. */
  struct Case { Bytes write; guint32 status; };
  const Case cases[] = {
    { register_write (10, 0x10, 0), 0x80000011u },
    { register_write (11, 0x70, 0), 0x80000001u },               /* accumulation off, board 1 */
    { register_write (12, 0x60, 0), 0x80000000u },               /* accumulation off, board 0 */
    { register_write (13, 0x32, 9999), 0x80000001u },            /* code without a record, board 1 */
    { register_write (14, 0x21, 1u << 30), 0x80000000u },        /* enabled, no string length, board 0 */
    { register_write (15, 0x20, 0), 0x00000000u },               /* common enable off: bits 31, 1, 0 */
  };
  for (const Case &c : cases)
    {
      configure (client, { Bytes{ 0x01, 0x10, 20, 115 }, word_command (21, 119, 0x80000013u), c.write,
                           word_command (22, 113, 0x0100007F) });
      Bytes state = client.socket.receive (3000);
      ASSERT_EQ (state.size (), 54u) << (int) c.write[6];
      EXPECT_EQ (get32 (state, 8), c.status) << (int) c.write[6];
    }
}

TEST (SonarBusDummy, WoemitSendsNothing)
{
  DummyPtr dummy = make_emulator (test_passport (), 1);
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());
  configure (client, START_BOARDS);

  std::vector<Bytes> states;
  EXPECT_TRUE (data_packets (client, 1, 1300, &states).empty ());
  EXPECT_TRUE (states.empty ());
  EXPECT_TRUE (client.unsolicited.empty ());
}

TEST (SonarBusDummy, PowerOffEndsTheEmulator)
{
  DummyPtr dummy = make_emulator (test_passport ());
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());
  configure (client, START_BOARDS);
  ASSERT_FALSE (data_packets (client, 1, 3000).empty ());

  EXPECT_EQ (client.call (Bytes{ 0x01, 0x10, 50, 117 }), answer_head (50, 0, 0));
  EXPECT_TRUE (delka_sonar_bus_dummy_is_exit (dummy.get ()));
  EXPECT_EQ (emulator_port (dummy.get ()), 65535);

  /* Nothing more: no answers, no packets. */
  client.unsolicited.clear ();
  client.send (register_read (51, 0x00));
  EXPECT_TRUE (client.next_answer (300).empty ());
  for (const Bytes &d : client.unsolicited)
    EXPECT_NE (d[2], 0);
  EXPECT_TRUE (data_packets (client, 1, 200).empty ());
}

TEST (SonarBusDummy, OneClientAndConstruction)
{
  {
    DummyPtr dummy = make_emulator (test_passport ());
    ASSERT_NE (dummy, nullptr);
    Client first (dummy.get ());
    Client second (dummy.get ());
    EXPECT_EQ (first.call (register_read (1, 0x00)).size (), 12u);
    second.send (register_read (2, 0x00));
    EXPECT_TRUE (second.next_answer (300).empty ());
    EXPECT_EQ (first.call (register_read (3, 0x00)).size (), 12u);
  }

  /* Finalisation joins an exchange thread that waits for its first client
   * at once. */
  {
    gint64 start = g_get_monotonic_time ();
    DummyPtr idle = make_emulator (test_passport ());
    ASSERT_NE (idle, nullptr);
    idle.reset ();
    EXPECT_LT (g_get_monotonic_time () - start, 500000);
  }

  struct Case { const char *text; std::vector<std::string> warnings; };
  const Case texts[] = {
    { "127.0.0.1", { "DelkaSonarBusDummy: can't bind to 127.0.0.1" } },
    { "127.0.0.1:65536", { "DelkaSonarBusDummy: can't bind to 127.0.0.1:65536" } },
    { "127.0.0.1:x", { "DelkaSonarBusDummy: can't bind to 127.0.0.1:x" } },
    { "localhost:0", { "DelkaSonarBusDummy: can't bind to localhost" } },
  };
  for (const Case &c : texts)
    {
      LogCapture log;
      DummyPtr dummy (delka_sonar_bus_dummy_new (c.text, 0));
      EXPECT_EQ (dummy, nullptr) << c.text;
      EXPECT_EQ (log.messages ("DelkaControl", G_LOG_LEVEL_WARNING), c.warnings) << c.text;
    }

  LogCapture log;
  EXPECT_EQ (make_emulator (Bytes ()), nullptr);
  auto warnings = log.messages ("DelkaControl", G_LOG_LEVEL_WARNING);
  ASSERT_EQ (warnings.size (), 2u);
  EXPECT_EQ (warnings[0].rfind ("DelkaSonarBusDummy: ", 0), 0u);
  EXPECT_EQ (warnings[1], "DelkaSonarBusDummy: Can't read ep for dummy!");
}

namespace {

/* The sonar time of a packet's clock fields at `at`, in milliseconds. */
gint64
clock_ms (const Bytes &d, size_t at)
{
  return get16 (d, at) + (gint64) d[at + 2] * 1000 + (gint64) d[at + 3] * 60000 + (gint64) get16 (d, at + 4) * 3600000;
}

} // namespace

/* A host that announces itself with the master-address command becomes the
 * client: answers, strings and state go to it alone, and the one before
 * gets nothing more; others that do not announce themselves are ignored. */
TEST (SonarBusDummy, LatestAnnouncedClientTakesOver)
{
  DummyPtr dummy = make_emulator (test_passport ());
  ASSERT_NE (dummy, nullptr);
  Client first (dummy.get ());
  configure (first, START_BOARDS);
  ASSERT_FALSE (data_packets (first, 1, 3000).empty ());

  Client second (dummy.get ());
  second.send (register_read (60, 0x00));
  EXPECT_TRUE (second.next_answer (300).empty ());
  debug_level ("2");
  {
    LogCapture log;
    EXPECT_EQ (second.call (word_command (61, 113, 0x0100007F)), answer_head (61, 0, 0));
    EXPECT_EQ (log.count ("DelkaSonarBusDummy: Connected to 127.0.0.1 port " + std::to_string (second.socket.port ())),
               1u);
  }
  debug_level (nullptr);

  /* Packets already queued for the first client drain; then nothing. */
  while (!first.socket.receive (100).empty ())
    ;
  std::vector<Bytes> states;
  EXPECT_FALSE (data_packets (second, 5, 3000, &states).empty ());
  data_packets (second, 1000, 1200, &states);
  EXPECT_FALSE (states.empty ());
  EXPECT_EQ (second.call (register_read (62, 0x00)).size (), 12u);
  EXPECT_TRUE (first.socket.receive (300).empty ());
  first.send (register_read (63, 0x00));
  EXPECT_TRUE (first.next_answer (300).empty ());

  /* The first one comes back by announcing itself again. */
  EXPECT_EQ (first.call (word_command (64, 113, 0x0100007F)), answer_head (64, 0, 0));
  EXPECT_FALSE (data_packets (first, 1, 3000).empty ());
}

/* The clock counts from the last write of the clock register: the time
 * written plus the time since, in the strings and the state packets. */
TEST (SonarBusDummy, ClockCountsFromTheClockWrite)
{
  DummyPtr dummy = make_emulator (test_passport ());
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());
  configure (client, START_BOARDS);

  struct Case { guint32 word; gint64 ms; };
  const Case cases[] = {
    { 10u << 10, 10000 },                                          /* 10 s */
    { (1u << 22) | (2u << 16) | (3u << 10) | 4u, 3723004 },        /* 1 h 2 min 3 s 4 ms */
  };
  for (const Case &c : cases)
    {
      /* A write of the clock and a restart of the strings, so that their
       * start times follow it. */
      gint64 written = g_get_monotonic_time ();
      configure (client, { register_write (70, 0x10, c.word), word_command (71, 119, 0x80000011u),
                           word_command (72, 119, 0x80000013u) });
      std::vector<Bytes> states;
      std::vector<Bytes> data;
      gint64 deadline = g_get_monotonic_time () + 3 * G_USEC_PER_SEC;
      while ((data.empty () || states.empty ()) && g_get_monotonic_time () < deadline)
        for (Bytes &d : data_packets (client, 1, 200, &states))
          data.push_back (d);
      ASSERT_FALSE (data.empty ()) << c.ms;
      ASSERT_FALSE (states.empty ()) << c.ms;
      gint64 elapsed = (g_get_monotonic_time () - written) / 1000;
      for (const Bytes &d : data)
        {
          EXPECT_GE (clock_ms (d, 6), c.ms - 50) << c.ms;
          EXPECT_LE (clock_ms (d, 6), c.ms + elapsed + 50) << c.ms;
        }
      for (const Bytes &d : states)
        {
          EXPECT_GE (clock_ms (d, 16), c.ms - 50) << c.ms;
          EXPECT_LE (clock_ms (d, 16), c.ms + elapsed + 50) << c.ms;
        }
    }
}

/* Without a length of its own in 0x23, the second board takes the common
 * period written to 0x21: 10 ms of signal 102 (12.5 kHz) is one piece of
 * 125 samples. */
TEST (SonarBusDummy, SecondBoardTakesTheCommonPeriod)
{
  DummyPtr dummy = make_emulator (test_passport ());
  ASSERT_NE (dummy, nullptr);
  Client client (dummy.get ());
  std::vector<Bytes> commands = START_BOARDS;
  commands[5] = register_write (6, 0x23, 1u << 30);
  configure (client, commands);

  std::map<guint, Piece> last;
  gint64 deadline = g_get_monotonic_time () + 3 * G_USEC_PER_SEC;
  while (last.size () < 2 && g_get_monotonic_time () < deadline)
    for (const Bytes &d : data_packets (client, 1, 500))
      {
        guint board = (get16 (d, 16) >> 9) & 7;
        last[board] = check_gli_packet (d, board == 0 ? 107 : 102);
      }
  ASSERT_EQ (last.size (), 2u);
  EXPECT_EQ (last[1].index, 0u);
  EXPECT_EQ (last[1].count, 125u);
}

/* A passport the emulator cannot be is refused: not 32768 bytes, or a
 * generation word of neither the 4th nor the 5th generation. */
TEST (SonarBusDummy, PassportOfTheWrongSizeOrGenerationIsRefused)
{
  auto with_generation = [] (guint16 word) {
    Bytes ep = test_passport ();
    put16 (ep, 13, word);
    return ep;
  };
  struct Case { const char *name; Bytes ep; const char *warning; };
  const Case cases[] = {
    { "empty", Bytes (), "DelkaSonarBusDummy: The passport has 0 bytes, not 32768" },
    { "100 bytes", Bytes (100, 1), "DelkaSonarBusDummy: The passport has 100 bytes, not 32768" },
    { "one byte short", Bytes (32767, 1), "DelkaSonarBusDummy: The passport has 32767 bytes, not 32768" },
    { "1 MB", Bytes (1 << 20, 1), "DelkaSonarBusDummy: The passport has 1048576 bytes, not 32768" },
    { "generation 0", with_generation (0), "DelkaSonarBusDummy: Unknown generation word 0 in the passport" },
    { "generation 1100", with_generation (1100), "DelkaSonarBusDummy: Unknown generation word 1100 in the passport" },
    { "generation 1284", with_generation (1284), "DelkaSonarBusDummy: Unknown generation word 1284 in the passport" },
  };
  for (const Case &c : cases)
    {
      LogCapture log;
      EXPECT_EQ (make_emulator_from (&c.ep, 0, "127.0.0.1:0"), nullptr) << c.name;
      EXPECT_EQ (log.messages ("DelkaControl", G_LOG_LEVEL_WARNING),
                 (std::vector<std::string>{ c.warning, "DelkaSonarBusDummy: Can't read ep for dummy!" }))
        << c.name;
    }
  for (guint16 word : { 1024, 1028, 1280, 1283 })
    EXPECT_NE (make_emulator (with_generation (word)), nullptr) << word;
}

/* A port that another emulator holds is refused, not shared. */
TEST (SonarBusDummy, PortInUseIsRefused)
{
  DummyPtr first = make_emulator (test_passport ());
  ASSERT_NE (first, nullptr);
  std::string address = "127.0.0.1:" + std::to_string (emulator_port (first.get ()));
  LogCapture log;
  EXPECT_EQ (make_emulator (test_passport (), 0, address.c_str ()), nullptr);
  EXPECT_EQ (log.messages ("DelkaControl", G_LOG_LEVEL_WARNING),
             (std::vector<std::string>{ "DelkaSonarBusDummy: Error binding to address " + address + ": Address already in use",
                                        "DelkaSonarBusDummy: can't bind to 127.0.0.1" }));
}
