/*
 * Checks the version constants and the passport accessors against raw byte offsets, so that a
 * shifted field fails even when getter and setter still agree with each other. The constant tests
 * take each struct by value from one helper, which calls the library on memory filled beforehand.
 * The passport test works on a zeroed buffer that the accessors and the byte checks share.
 */
#include <gtest/gtest.h>

#include "delka-ep.h"
#include "delka-register-const.h"

#include <cstring>
#include <vector>

namespace {

// The 0xAA fill exposes bytes that the library call leaves unset: the whole-struct comparison
// below would meet 0xAA where it expects a default or zero.
DelkaPglConst
constants (guint32 version)
{
  DelkaPglConst c;
  std::memset (&c, 0xAA, sizeof c);
  delka_register_const_get_PGL_by_version (version, &c);
  return c;
}

// The offset counts bytes from the start of the struct and need not be a multiple of 4, as 254
// shows.
guint32
u32_at (const DelkaPglConst &c, gsize offset)
{
  return delka_le_get_u32 (&c, offset);
}

} // namespace

TEST (PglConst, VersionsGiveTheirValues)
{
  DelkaPglConst c = constants (0x553);
  EXPECT_EQ (delka_le_get_u16 (&c, 0), 0x553);
  EXPECT_EQ (delka_le_get_f64 (&c, 2), 125.0);
  EXPECT_EQ (delka_le_get_u8 (&c, 10), 2);
  EXPECT_EQ (delka_le_get_u8 (&c, 11), 2);
  EXPECT_EQ (u32_at (c, 64), 0u);
  EXPECT_EQ ((std::vector<guint32> { u32_at (c, 254), u32_at (c, 258), u32_at (c, 262), u32_at (c, 266) }),
             (std::vector<guint32> { 1500, 300, 500, 0 }));
  EXPECT_EQ (u32_at (c, 56), 16777216u);
  EXPECT_EQ (delka_le_get_f32 (&c, 60), 1.2f);

  c = constants (0x463);
  EXPECT_EQ (delka_le_get_f64 (&c, 2), 100.0);
  EXPECT_EQ (delka_le_get_u8 (&c, 80), 1);
  EXPECT_EQ (delka_le_get_u8 (&c, 20), 10);
  EXPECT_EQ (delka_le_get_f32 (&c, 12), 4.0f);

  c = constants (0x11);
  EXPECT_EQ (delka_le_get_u8 (&c, 11), 3);
  EXPECT_EQ (delka_le_get_f32 (&c, 86), 0.0f);
  EXPECT_EQ (u32_at (c, 40), 17u);

  c = constants (0x503);
  EXPECT_EQ ((std::vector<guint32> { u32_at (c, 28), u32_at (c, 32), u32_at (c, 36) }),
             (std::vector<guint32> { 1024, 2048, 1024 }));
  EXPECT_EQ (delka_le_get_u8 (&c, 19), 1);
}

TEST (PglConst, UnknownVersionKeepsDefaults)
{
  DelkaPglConst c = constants (0x520);
  EXPECT_EQ (c.model_code, DELKA_PGL_CONST_NO_MODEL);

  /* Every default as bytes: an unlisted version differs from a listed one
   * only in its model code and the values of its row. */
  guint8 expected[DELKA_PGL_CONST_SIZE] = { 0 };
  // Bytes not set from here on are expected to be zero, so a new nonzero default needs a line
  // here.
  delka_le_set_u16 (expected, 0, 0xFFFF);
  delka_le_set_f64 (expected, 2, 125.0);
  delka_le_set_i32 (expected, 36, 16);
  delka_le_set_u32 (expected, 56, 16777216);
  delka_le_set_u32 (expected, 64, 512);
  delka_le_set_u32 (expected, 68, 256);
  expected[72] = 16;
  delka_le_set_u32 (expected, 73, 512);
  expected[77] = 10; expected[78] = 2; expected[79] = 2;
  expected[80] = 2;
  delka_le_set_f32 (expected, 86, 0.1f);
  // Four-element arrays with strides of 8, 8, 4, 1 and 4 bytes. The first ends at 90 + 32 = 122,
  // where the second begins.
  for (int i = 0; i < 4; i++)
    {
      delka_le_set_f64 (expected, 90 + 8 * i, -1.0);
      delka_le_set_f64 (expected, 122 + 8 * i, -1.0);
      delka_le_set_u32 (expected, 154 + 4 * i, 0xFFFFFFFF);
      expected[186 + i] = 38;
      delka_le_set_i32 (expected, 270 + 4 * i, 255);
    }
  delka_le_set_u32 (expected, 238, 10);
  delka_le_set_u32 (expected, 242, 10);
  EXPECT_EQ (std::memcmp (&c, expected, sizeof expected), 0);
}

TEST (PglConst, TableHoldsFortySevenVersions)
{
  // An unlisted version gets model code 0xFFFF, which no v below 0x1000 equals, so just the listed
  // ones count. Adding a version means raising the total.
  int found = 0;
  for (guint32 v = 0; v < 0x1000; v++)
    if (constants (v).model_code == v)
      found++;
  EXPECT_EQ (found, 47);
}

TEST (Passport, AccessorsReadTheirOffsets)
{
  std::vector<guint8> bytes (DELKA_EP_SIZE, 0);
  EP *ep = (EP *) bytes.data ();

  delka_ep_set_gain_val (ep, 2, 0, 1.5f);
  EXPECT_EQ (delka_le_get_f32 (bytes.data (), 799 + 2 * 3136 + 1088), 1.5f);
  delka_ep_set_rdac_code (ep, 6, 511, 0x1234);
  // The 512 codes of a channel fill its bytes 64 to 1087, low byte first, and the gains follow at
  // 1088.
  EXPECT_EQ (bytes[799 + 6 * 3136 + 64 + 1022], 0x34);
  EXPECT_EQ (bytes[799 + 6 * 3136 + 64 + 1023], 0x12);
  EXPECT_EQ (delka_ep_get_rdac_code (ep, 6, 511), 0x1234);

  bytes[13] = 0x00;
  bytes[14] = 0x04;
  EXPECT_EQ (delka_ep_get_generation (ep), 1024);
  bytes[23885 + 106 * 2] = 12;
  bytes[23885 + 106 * 2 + 3] = 1;
  bytes[23885 + 106 * 2 + 8] = 2;
  EXPECT_EQ (delka_ep_get_board_type (ep, 2), 12);
  EXPECT_TRUE (delka_ep_get_board_feeds (ep, 2, 2));
  EXPECT_FALSE (delka_ep_get_board_feeds (ep, 2, 1));
  EXPECT_EQ (delka_ep_get_board_output (ep, 2), 2);

  delka_ep_set_preset (ep, 3, 31, 0xBEEF, 7);
  // 38 * 32 = 1216, so entry 31 is the last of its group and entry 32 would fall into the next
  // one.
  EXPECT_EQ (delka_le_get_u16 (bytes.data (), 24309 + 1216 * 3 + 38 * 31), 0xBEEF);
  EXPECT_EQ (delka_le_get_u16 (bytes.data (), 24309 + 1216 * 3 + 38 * 31 + 2), 7);
  delka_ep_set_receiver_number (ep, 6, 7);
  EXPECT_EQ (bytes[22752 + 162 * 6], 7);

  /* Indices out of range read 0 and write nothing. */
  EXPECT_EQ (delka_ep_get_board_type (ep, 4), 0);
  EXPECT_EQ (delka_ep_get_gain_val (ep, 7, 0), 0.0f);
  // A copy of the whole passport catches a stray write anywhere, not just at the refused index.
  std::vector<guint8> before = bytes;
  delka_ep_set_rdac_code (ep, 7, 0, 1);
  delka_ep_set_preset (ep, 0, 32, 1, 1);
  EXPECT_EQ (bytes, before);
}
