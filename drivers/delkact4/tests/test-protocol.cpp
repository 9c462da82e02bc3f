/* Frames, codes and status decoding of the rotator protocol. */
#include "nauvix-delkact4-protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Takes two digits and skips one separator per step, so the last pair needs no space after it.
// Empty text gives an empty vector.
std::vector<guint8>
hex (const std::string &text)
{
  std::vector<guint8> out;
  for (size_t i = 0; i + 1 < text.size (); i += 3)
    out.push_back ((guint8) std::stoul (text.substr (i, 2), nullptr, 16));
  return out;
}

// The command starts uninitialised on the stack, so the zero bytes expected in the tests hold only
// if the builder fills the whole record.
std::vector<guint8>
frame_of (const std::function<void (NauvixDelkact4Command *)> &build)
{
  NauvixDelkact4Command command;
  build (&command);
  std::vector<guint8> frame (NAUVIX_DELKACT4_COMMAND_FRAME_SIZE);
  nauvix_delkact4_command_frame (frame.data (), &command);
  return frame;
}

TEST (Delkact4Protocol, StatusRequestBytes)
{
  // The last byte is the sum of the others without the leading AA: 40 + 04 = 44.
  std::vector<guint8> frame (NAUVIX_DELKACT4_STATUS_REQUEST_SIZE);
  nauvix_delkact4_status_request (frame.data ());
  EXPECT_EQ (frame, hex ("AA 00 00 00 40 00 04 44"));
}

TEST (Delkact4Protocol, CommandFrameBytes)
{
  // Angles and speeds go out low byte first. Go to 0: code 5760 is 0x1680, sent as 80 16, and C0 +
  // 02 + 02 + 80 + 16 = 15A leaves 5A as checksum. Scan -5 5 at 10: 85 * 64 = 0x1540, 95 * 64 =
  // 0x17C0 and 10 * 64 = 0x0280.
  struct Case
  {
    const char                                    *what;
    std::function<void (NauvixDelkact4Command *)>  build;
    const char                                    *bytes;
  } cases[] = {
    { "reset", nauvix_delkact4_command_reset,
      "AA 00 00 00 C0 00 02 00 00 00 00 00 00 00 00 00 00 00 00 C2" },
    { "calibrate", nauvix_delkact4_command_calibrate,
      "AA 00 00 00 C0 00 02 01 00 00 00 00 00 00 00 00 00 00 00 C3" },
    { "go to 0", [] (NauvixDelkact4Command *c) { nauvix_delkact4_command_go_to (c, 0.0); },
      "AA 00 00 00 C0 00 02 02 00 80 16 00 00 00 00 00 00 00 00 5A" },
    { "go to -90", [] (NauvixDelkact4Command *c) { nauvix_delkact4_command_go_to (c, -90.0); },
      "AA 00 00 00 C0 00 02 02 00 00 00 00 00 00 00 00 00 00 00 C4" },
    { "go to 90", [] (NauvixDelkact4Command *c) { nauvix_delkact4_command_go_to (c, 90.0); },
      "AA 00 00 00 C0 00 02 02 00 00 2D 00 00 00 00 00 00 00 00 F1" },
    { "timer reset", nauvix_delkact4_command_timer_reset,
      "AA 00 00 00 C0 00 02 0A 00 00 00 00 00 00 00 00 00 00 00 CC" },
    { "scan -5 5 at 10", [] (NauvixDelkact4Command *c) { nauvix_delkact4_command_scan (c, -5, 5, 10); },
      "AA 00 00 00 C0 00 02 03 00 40 15 C0 17 80 02 00 00 00 00 73" },
    { "scan 80 90 at 1", [] (NauvixDelkact4Command *c) { nauvix_delkact4_command_scan (c, 80, 90, 1); },
      "AA 00 00 00 C0 00 02 03 00 80 2A 00 2D 40 00 00 00 00 00 DC" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (frame_of (c.build), hex (c.bytes)) << c.what;
}

TEST (Delkact4Protocol, Codes)
{
  // An angle code is (degrees + 90) * 64, rounded to nearest: 0.0078 * 64 = 0.4992 stays at 5760,
  // 0.0079 * 64 = 0.5056 goes up to 5761.
  struct { double degrees; guint16 code; } angles[] = {
    { 0.0, 5760 }, { -90.0, 0 }, { 90.0, 11520 }, { -87.75, 144 }, { 0.0078, 5760 }, { 0.0079, 5761 },
  };
  for (const auto &a : angles)
    EXPECT_EQ (nauvix_delkact4_angle_code (a.degrees), a.code) << a.degrees;

  // Speed has no offset: 0.1 * 64 = 6.4 becomes 6.
  struct { double speed; guint16 code; } speeds[] = {
    { 0.1, 6 }, { 10.0, 640 }, { 1.0, 64 },
  };
  for (const auto &s : speeds)
    EXPECT_EQ (nauvix_delkact4_speed_code (s.speed), s.code) << s.speed;
}

TEST (Delkact4Protocol, AngleDecoding)
{
  // The raw value is code / 64 - 90. Wrapping takes off one turn above 180, and 180 itself stays:
  // 17344 gives 181, then -179. Only a single turn comes off, so 65535 goes from 933.984375 to
  // 573.984375, still above 180.
  struct { guint16 code; double raw; double wrapped; } cases[] = {
    { 5760, 0.0, 0.0 }, { 0, -90.0, -90.0 }, { 144, -87.75, -87.75 },
    { 17280, 180.0, 180.0 }, { 17344, 181.0, -179.0 }, { 65535, 933.984375, 573.984375 },
  };
  for (const auto &c : cases)
    {
      EXPECT_DOUBLE_EQ (nauvix_delkact4_angle_from_code (c.code), c.raw) << c.code;
      EXPECT_DOUBLE_EQ (nauvix_delkact4_angle_wrapped (c.code), c.wrapped) << c.code;
    }
}

/* A status frame: header, record fields at their offsets, checksum. */
std::vector<guint8>
status_frame (guint8 state, guint8 calibrated, guint16 angle, guint16 reset, guint32 timer)
{
  std::vector<guint8> f (NAUVIX_DELKACT4_STATUS_FRAME_SIZE, 0);
  f[0] = 0x55;                      /* the header is not interpreted */
  f[1] = 0x7F;
  // The 20-byte record lies between a 4-byte header and the checksum: 4 + 20 + 1 = 25.
  guint8 *r = f.data () + 4;
  r[2] = state;
  r[3] = calibrated;
  nauvix_delkact4_write_u16 (r + 4, angle);
  nauvix_delkact4_write_u16 (r + 6, reset);
  // Offset 15 isn't aligned for 32 bits, so the value goes in through the helper, not a pointer
  // cast.
  nauvix_delkact4_write_u32 (r + 15, timer);
  f[24] = nauvix_delkact4_checksum (f.data (), f.size ());
  return f;
}

TEST (Delkact4Protocol, StatusParsing)
{
  auto f = status_frame (5, 1, 17280, 0xFFFF, 0x12345678);
  NauvixDelkact4Status status;
  ASSERT_TRUE (nauvix_delkact4_status_parse (f.data (), f.size (), &status));
  EXPECT_EQ (nauvix_delkact4_status_state (&status), 5u);
  EXPECT_TRUE (nauvix_delkact4_status_calibrated (&status));
  EXPECT_EQ (nauvix_delkact4_status_angle_code (&status), 17280);
  EXPECT_EQ (nauvix_delkact4_status_reset_word (&status), 0xFFFF);
  EXPECT_EQ (nauvix_delkact4_status_timer (&status), 0x12345678u);
  EXPECT_EQ (memcmp (status.bytes, f.data () + 4, 20), 0);

  /* Refused frames leave the record as it was. */
  NauvixDelkact4Status before = status;
  auto off_by_one = f;
  off_by_one[24]++;
  auto changed = f;
  // Frame byte 10 is record byte 6, part of the reset word: FF becomes FE while the checksum
  // stays.
  changed[10] ^= 0x01;
  struct { const char *what; std::vector<guint8> bytes; size_t size; } bad[] = {
    { "last byte off by one", off_by_one, 25 },
    { "a byte changed", changed, 25 },
    { "short", f, 24 },
    { "empty", f, 0 },
  };
  for (const auto &b : bad)
    {
      EXPECT_FALSE (nauvix_delkact4_status_parse (b.bytes.data (), b.size, &status)) << b.what;
      EXPECT_EQ (memcmp (status.bytes, before.bytes, 20), 0) << b.what;
    }
  auto longer = f;
  // The first 25 bytes are still valid; the extra one alone gets the frame refused, so the size
  // must match exactly.
  longer.push_back (0);
  EXPECT_FALSE (nauvix_delkact4_status_parse (longer.data (), longer.size (), &status));
}

TEST (Delkact4Protocol, AckCheck)
{
  // In the second row 03 + 04 + 0A = 11. In the last, FF + FF + 03 = 201, of which 01 is kept.
  struct { const char *bytes; size_t size; gboolean ok; } cases[] = {
    { "AA 00 00 C0 C0", 5, TRUE },
    { "AA 03 04 0A 11", 5, TRUE },   /* byte 0 is not summed */
    { "00 03 04 0A 11", 5, TRUE },
    { "AA 00 00 C0 C1", 5, FALSE },
    { "AA 00 00 C0 C0", 4, FALSE },
    { "AA FF FF 03 01", 5, TRUE },   /* modulo 256 */
  };
  for (const auto &c : cases)
    EXPECT_EQ (nauvix_delkact4_ack_check (hex (c.bytes).data (), c.size), c.ok) << c.bytes;
}

} // namespace
