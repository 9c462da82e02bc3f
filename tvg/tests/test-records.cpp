/*
 * Pins the byte-level form of the records: the widening of byte strings, the copy of a packed
 * range into its aligned flat form, and the offsets of the work-board structures. The range test
 * builds its input from raw offsets, not through the members, so a change in packing shows up as
 * wrong values.
 */
#include <gtest/gtest.h>

#include "tvg-records.h"

#include <cstring>

// Sign extension fills the upper byte from bit 7: 0x7F stays 0x007F, but 0x80 becomes 0xFF80. The
// closing zero ends the text and is not counted, and a null pointer gives an empty string just as
// "" does.
TEST (TvgRecords, WideningTakesEachByteAsASignedCharacter)
{
  const char bytes[] = { 'A', 0x7F, (char) 0x80, (char) 0xC0, (char) 0xFF, 0 };
  WideString wide = WidenBytes (bytes);
  ASSERT_EQ (wide.size (), 5u);
  EXPECT_EQ (wide[0], u'A');
  EXPECT_EQ (wide[1], 0x007F);
  EXPECT_EQ (wide[2], 0xFF80);
  EXPECT_EQ (wide[3], 0xFFC0);
  EXPECT_EQ (wide[4], 0xFFFF);
  EXPECT_TRUE (WidenBytes (nullptr).empty ());
  EXPECT_TRUE (WidenBytes ("").empty ());
}

TEST (TvgRecords, PackedRangeBecomesTheAlignedFlatRange)
{
  /* The class form as bytes: 40 bytes with doubles at 12, 20 and 32. */
  unsigned char bytes[sizeof (RangeForVaru)];
  // The values all differ, so two swapped fields cannot pass, and the doubles are exact in binary,
  // so they can be compared with EXPECT_EQ.
  gint32 state = 2, time = 1234, channel = 5, quality = 1;
  double minimum = 10.5, maximum = 99.75, last = 17.25;
  std::memcpy (bytes + 0, &state, 4);
  std::memcpy (bytes + 4, &time, 4);
  std::memcpy (bytes + 8, &channel, 4);
  std::memcpy (bytes + 12, &minimum, 8);
  std::memcpy (bytes + 20, &maximum, 8);
  std::memcpy (bytes + 28, &quality, 4);
  std::memcpy (bytes + 32, &last, 8);
  RangeForVaru range;
  std::memcpy (&range, bytes, sizeof range);

  NauvixVaruRangeForVaru flat = ToFlatRange (range);
  EXPECT_EQ (flat.state, 2);
  EXPECT_EQ (flat.time, 1234);
  EXPECT_EQ (flat.channel, 5);
  EXPECT_EQ (flat.range_min, 10.5);
  EXPECT_EQ (flat.range_max, 99.75);
  EXPECT_EQ (flat.quality, 1);
  EXPECT_EQ (flat.last, 17.25);

  const unsigned char *f = reinterpret_cast<const unsigned char *> (&flat);
  // The gaps before the aligned doubles have no member names, so they are read as raw bytes; they
  // must be zero, not leftover memory.
  for (size_t padding : { (size_t) 12, (size_t) 36 })
    for (size_t i = padding; i < padding + 4; i++)
      EXPECT_EQ (f[i], 0) << i;
}

// Code that reads these structures by offset depends on this layout, so moving or resizing a
// member must fail here.
TEST (TvgRecords, WorkBoardsClassForm)
{
  EXPECT_EQ (offsetof (WorkBoardsInfo, work_distance), 8u);
  EXPECT_EQ (offsetof (WorkBoardsInfo, boards), 16u);
  EXPECT_EQ (sizeof (WorkBoardGroup), 32u);
  EXPECT_EQ (offsetof (WorkBoardGroup, in_use), 4u);
  EXPECT_EQ (offsetof (WorkBoardGroup, value1), 8u);
  EXPECT_EQ (offsetof (WorkBoardGroup, count), 16u);
  EXPECT_EQ (offsetof (WorkBoardGroup, value2), 24u);
}
