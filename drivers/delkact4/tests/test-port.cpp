/* Exchanges and the port search over pseudo-terminal pairs, against the
 * fake controller. */
#include "fake-controller.h"
#include "nauvix-delkact4-port.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <string>
#include <vector>

namespace {

using delkact4_fake::FakeController;

/* Descriptors of this process open on `path`. */
int
open_count (const std::string &path)
{
  // Each entry in /proc/self/fd is a symbolic link for one descriptor, so the links that lead to
  // `path` are its opens. If the directory can't be read, the count is 0.
  int n = 0;
  GDir *dir = g_dir_open ("/proc/self/fd", 0, NULL);
  for (const gchar *name; dir != NULL && (name = g_dir_read_name (dir)) != NULL;)
    {
      g_autofree gchar *link = g_build_filename ("/proc/self/fd", name, NULL);
      g_autofree gchar *target = g_file_read_link (link, NULL);
      if (target != NULL && path == target)
        n++;
    }
  if (dir != NULL)
    g_dir_close (dir);
  return n;
}

class Delkact4Port : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    ASSERT_TRUE (fake.ok ());
    frame = nauvix_buffer_new ();
    port = nauvix_uart_new ();
    ASSERT_TRUE (nauvix_uart_open (port, fake.slave_path ().c_str (), NAUVIX_UART_SPEED_115200));
    nauvix_uart_timeout (port, 0.2, 0.2);
  }

  void
  TearDown () override
  {
    g_object_unref (port);
    g_object_unref (frame);
  }

  // Tells requests from commands by length alone: a status request has 8 bytes, a command frame
  // 20.
  size_t
  status_requests () const
  {
    size_t n = 0;
    for (const auto &f : fake.frames ())
      n += f.size () == NAUVIX_DELKACT4_STATUS_REQUEST_SIZE;
    return n;
  }

  FakeController fake;
  NauvixBuffer *frame = nullptr;
  NauvixUart *port = nullptr;
};

// A status call makes at most five tries. With 4 corrupt answers the fifth try succeeds, with 5
// the call fails, so both rows cost five requests. Bad checksums leave the port open, unlike a
// peer that is gone.
TEST_F (Delkact4Port, BadChecksumIsRetriedFiveTimesAndKeepsThePort)
{
  struct { int corrupt; gboolean ok; } cases[] = { { 4, TRUE }, { 5, FALSE } };
  for (const auto &c : cases)
    {
      // Both rows share one fake; without this the second would count 10 requests.
      fake.clear_seen ();
      fake.corrupt_status (c.corrupt);
      NauvixDelkact4Status status;
      EXPECT_EQ (nauvix_delkact4_port_status (port, frame, &status), c.ok) << c.corrupt;
      EXPECT_EQ (status_requests (), 5u) << c.corrupt;
      EXPECT_NE (nauvix_uart_get_path (port), nullptr) << c.corrupt;
    }
}

TEST_F (Delkact4Port, StrayBytesAreDroppedBeforeTheNextTry)
{
  /* One stray byte ahead of an answer shifts everything after it: the
   * exchange throws away what is left before it tries again. */
  for (int stray : { 1, 30 })
    {
      // A status frame has 25 bytes, so 30 stray bytes fill more than a whole frame before the
      // real answer starts.
      fake.stray_bytes (stray);
      NauvixDelkact4Status status;
      EXPECT_TRUE (nauvix_delkact4_port_status (port, frame, &status)) << stray;
      // Counting starts after the recovery: two frames for the next two exchanges mean that
      // neither needed a second try.
      fake.clear_seen ();
      EXPECT_TRUE (nauvix_delkact4_port_status (port, frame, &status)) << stray;
      EXPECT_TRUE (nauvix_delkact4_port_reset (port, frame)) << stray;
      EXPECT_EQ (fake.frames ().size (), 2u) << stray;
    }
}

TEST_F (Delkact4Port, ControlCharactersPassUnchanged)
{
  // A terminal outside raw mode may act on such bytes: turn carriage return into newline, take
  // 0x11 and 0x13 as flow control, or 0x03 and 0x04 as interrupt and end of file.
  fake.send_control_bytes (true);
  NauvixDelkact4Status status;
  EXPECT_TRUE (nauvix_delkact4_port_status (port, frame, &status));
  EXPECT_EQ (status.bytes[0], 0x0D);   /* the fake's filler reached the record */
  EXPECT_TRUE (nauvix_delkact4_port_reset (port, frame));

  /* Angle codes 0x0D0A, 0x1311 and 0x0304 on the way out. */
  for (guint16 code : { 0x0D0A, 0x1311, 0x0304 })
    {
      fake.clear_seen ();
      // 0x0D0A is 3338, and 3338 / 64 - 90 is -37.84375 degrees, which must be coded as 3338
      // again. Dividing by 64 is exact in a double.
      ASSERT_TRUE (nauvix_delkact4_port_go_to (port, frame, code / 64.0 - 90.0));
      auto commands = fake.commands ();
      ASSERT_EQ (commands.size (), 1u);
      EXPECT_EQ (nauvix_delkact4_read_u16 (commands[0].data () + 2), code);
    }
  EXPECT_EQ (fake.bad_bytes (), 0u);
}

TEST_F (Delkact4Port, PeerGoneClosesThePort)
{
  fake.unplug ();
  NauvixDelkact4Status status;
  EXPECT_FALSE (nauvix_delkact4_port_status (port, frame, &status));
  EXPECT_EQ (nauvix_uart_get_path (port), nullptr);
  EXPECT_FALSE (nauvix_delkact4_port_reset (port, frame));
}

TEST_F (Delkact4Port, CalibrationWaitsForTheFlag)
{
  fake.set_calibration_polls (3);
  EXPECT_TRUE (nauvix_delkact4_port_calibrate (port, frame, NULL));
  EXPECT_TRUE (fake.calibrated ());
  EXPECT_EQ (status_requests (), 3u);

  /* A cancel ends a calibration that never finishes. */
  fake.set_calibration_polls (-1);
  // Set before the call, so no second thread is needed to end the wait.
  gint cancel = 1;
  EXPECT_FALSE (nauvix_delkact4_port_calibrate (port, frame, &cancel));
}

class Delkact4PortSearch : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    ASSERT_TRUE (first.ok () && second.ok ());
    // Items are name=path, joined by colons, such as one=/dev/pts/3:two=/dev/pts/4.
    std::string extra = "one=" + first.slave_path () + ":two=" + second.slave_path ();
    g_setenv ("NAUVIX_UART_EXTRA", extra.c_str (), TRUE);
    frame = nauvix_buffer_new ();
  }

  void
  TearDown () override
  {
    g_unsetenv ("NAUVIX_UART_EXTRA");
    g_object_unref (frame);
  }

  FakeController first, second;
  NauvixBuffer *frame = nullptr;
};

TEST_F (Delkact4PortSearch, ListHoldsOnlyTheExtraItems)
{
  GList *ports = nauvix_delkact4_port_list ();
  ASSERT_EQ (g_list_length (ports), 2u);
  EXPECT_STREQ (((NauvixUartDevice *) ports->data)->name, "one");
  EXPECT_STREQ (((NauvixUartDevice *) ports->next->data)->path, second.slave_path ().c_str ());
  g_list_free_full (ports, (GDestroyNotify) nauvix_uart_device_free);
}

TEST_F (Delkact4PortSearch, ConfiguredHashPicksItsPort)
{
  // The configured value is g_str_hash of the device path. Only the matching port is talked to;
  // the first fake sees no frame.
  NauvixUart *port = nauvix_delkact4_port_search (g_str_hash (second.slave_path ().c_str ()), frame);
  ASSERT_NE (port, nullptr);
  EXPECT_EQ (second.slave_path (), nauvix_uart_get_path (port));
  EXPECT_EQ (second.commands ().size (), 1u);
  EXPECT_TRUE (first.frames ().empty ());
  g_object_unref (port);

  EXPECT_EQ (nauvix_delkact4_port_search (12345, frame), nullptr);
}

// Hash 0 means automatic choice: both ports get one command, and the earlier in the list wins when
// both answer.
TEST_F (Delkact4PortSearch, AutoTakesTheFirstThatAnswersAndClosesTheOther)
{
  /* Each fake holds its own slave open once. */
  NauvixUart *port = nauvix_delkact4_port_search (0, frame);
  ASSERT_NE (port, nullptr);
  EXPECT_EQ (first.slave_path (), nauvix_uart_get_path (port));
  EXPECT_EQ (first.commands ().size (), 1u);
  EXPECT_EQ (second.commands ().size (), 1u);
  // The fake's own descriptor plus the returned port make 2; the 1 below shows that the search
  // closed the port it did not choose.
  EXPECT_EQ (open_count (first.slave_path ()), 2);
  EXPECT_EQ (open_count (second.slave_path ()), 1);
  g_object_unref (port);

  /* A port that does not answer is passed over. */
  first.unplug ();
  port = nauvix_delkact4_port_search (0, frame);
  ASSERT_NE (port, nullptr);
  EXPECT_EQ (second.slave_path (), nauvix_uart_get_path (port));
  g_object_unref (port);
}

} // namespace
