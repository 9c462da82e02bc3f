/* The flat records as a C caller builds them: every field lands at the
 * offset the sonar driver reads or writes. */
#include "nauvix-varu-records.h"

#include <stdio.h>
#include <string.h>

/* Fills an instance of each record through its field names and compares the raw bytes at literal
   offsets with the values written, so that a field that moved is noticed. EXPECT_FIELD gives the
   expected value its type and passes it to expect_bytes, which reports a mismatch and adds to
   failures without stopping. main takes the records in turn, then compares total sizes and turns
   the count into the exit status. */
static int failures = 0;

static void
expect_bytes (const char *what, const void *record, size_t offset,
              const void *value, size_t size)
{
  if (memcmp ((const unsigned char *) record + offset, value, size) != 0)
    {
      fprintf (stderr, "%s: wrong bytes at offset %u\n", what, (unsigned) offset);
      failures++;
    }
}

/* The typed local gives the value an address and makes its sizeof the width compared: as guint16,
   0x1234 is checked as two bytes in the machine's own order. */
#define EXPECT_FIELD(record, offset, type, value)                       \
  do {                                                                  \
    type expected_ = (value);                                           \
    expect_bytes (#record " " #value, &(record), (offset), &expected_,  \
                  sizeof expected_);                                    \
  } while (0)

int
main (void)
{
  StringInfo info;
  NauvixVaruRangeForVaru range;
  AutoModeChannelData mode;
  NauvixVaruWorkBoardsInfo boards;
  NauvixVaruDistListNode dist;
  NauvixVaruBortModeInf bort;
  NauvixVaruBoardInfoTech board;
  static const char name[] = "mode";

  /* Bytes that no assignment reaches become zero, padding included, so the nonzero values expected
     below cannot match leftover stack contents. */
  memset (&info, 0, sizeof info);
  info.signal_code = 0x1234;
  info.milliseconds = 999;
  info.seconds = 59;
  info.minutes = 58;
  info.hours = 23;
  info.skip = 200;
  info.reserved1 = 9;
  info.reserved2 = 10;
  info.start_code = 511;
  info.noise = 1;
  info.flags = 13;
  EXPECT_FIELD (info, 0, guint16, 0x1234);
  EXPECT_FIELD (info, 2, guint16, 999);
  EXPECT_FIELD (info, 4, guint8, 59);
  EXPECT_FIELD (info, 5, guint8, 58);
  EXPECT_FIELD (info, 6, guint16, 23);
  EXPECT_FIELD (info, 8, guint8, 200);
  EXPECT_FIELD (info, 9, guint8, 9);
  EXPECT_FIELD (info, 10, guint8, 10);
  EXPECT_FIELD (info, 12, guint16, 511);
  EXPECT_FIELD (info, 14, guint8, 1);
  EXPECT_FIELD (info, 16, guint16, 13);

  memset (&range, 0, sizeof range);
  range.state = 2;
  range.time = 86399999;
  range.channel = 6;
  range.range_min = 12.5;
  range.range_max = 250.25;
  range.quality = 1;
  range.last = 20.0;
  EXPECT_FIELD (range, 0, gint32, 2);
  EXPECT_FIELD (range, 4, gint32, 86399999);
  EXPECT_FIELD (range, 8, gint32, 6);
  EXPECT_FIELD (range, 16, gdouble, 12.5);
  EXPECT_FIELD (range, 24, gdouble, 250.25);
  EXPECT_FIELD (range, 32, gint32, 1);
  EXPECT_FIELD (range, 40, gdouble, 20.0);

  memset (&mode, 0, sizeof mode);
  mode.state = -1;
  mode.channel = 3;
  mode.near_distance = 1.5f;
  mode.noise_level = -2.0f;
  mode.recommendation = 7;
  mode.far_slope = 0.25f;
  mode.noise_known = 1;
  mode.recommended_distance = 300.0f;
  mode.line_distances[0] = 4.0f;
  mode.line_levels[2] = 5.0f;
  mode.line_count = 42;
  EXPECT_FIELD (mode, 0, gint32, -1);
  EXPECT_FIELD (mode, 4, gint32, 3);
  EXPECT_FIELD (mode, 8, gfloat, 1.5f);
  EXPECT_FIELD (mode, 32, gfloat, -2.0f);
  EXPECT_FIELD (mode, 36, gint32, 7);
  EXPECT_FIELD (mode, 44, gfloat, 0.25f);
  EXPECT_FIELD (mode, 48, gint32, 1);
  EXPECT_FIELD (mode, 52, gfloat, 300.0f);
  EXPECT_FIELD (mode, 56, gfloat, 4.0f);
  EXPECT_FIELD (mode, 76, gfloat, 5.0f);
  EXPECT_FIELD (mode, 80, gint32, 42);

  memset (&boards, 0, sizeof boards);
  boards.channel_flags[6] = 1;
  boards.work_distance = 150;
  /* Later entries make the offsets depend on the entry size too: with 32-byte entries from offset
     32, boards[1] starts at 64 and boards[3] at 128, and value2, 24 bytes in, lands on 152. */
  boards.boards[1].mode = 4;
  boards.boards[1].in_use = 1;
  boards.boards[1].value1 = 0.5;
  boards.boards[1].count = 8;
  boards.boards[3].value2 = 2.5;
  EXPECT_FIELD (boards, 24, gint32, 1);
  EXPECT_FIELD (boards, 28, gint32, 150);
  EXPECT_FIELD (boards, 64, gint32, 4);
  EXPECT_FIELD (boards, 68, gint32, 1);
  EXPECT_FIELD (boards, 72, gdouble, 0.5);
  EXPECT_FIELD (boards, 80, gint32, 8);
  EXPECT_FIELD (boards, 152, gdouble, 2.5);

  memset (&dist, 0, sizeof dist);
  dist.name = name;
  dist.distance = 75;
  /* Compares the stored address, not the text. The next field at offset 8 needs 8-byte pointers. */
  EXPECT_FIELD (dist, 0, const char *, name);
  EXPECT_FIELD (dist, 8, gint32, 75);

  memset (&bort, 0, sizeof bort);
  bort.name_Ru = name;
  bort.id = 5;
  EXPECT_FIELD (bort, 8, const char *, name);
  EXPECT_FIELD (bort, 16, gint32, 5);

  memset (&board, 0, sizeof board);
  board.modes = &bort;
  board.nmodes = 1;
  EXPECT_FIELD (board, 16, const NauvixVaruBortModeInf *, &bort);
  EXPECT_FIELD (board, 24, gint32, 1);

  /* The field checks cannot see padding at the end, which sets the stride in an array: the last
     field of dist checked ends at byte 12, yet the record must fill 16. */
  if (sizeof (StringInfo) != 18 || sizeof range != 48 || sizeof mode != 84
      || sizeof boards != 160 || sizeof dist != 16 || sizeof bort != 24
      || sizeof board != 32)
    {
      fprintf (stderr, "record sizes differ\n");
      failures++;
    }

  /* A POSIX exit status keeps only eight bits, so a plain count of 256 would read as success. */
  return failures == 0 ? 0 : 1;
}
