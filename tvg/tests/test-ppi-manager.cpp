/*
 * Checks the parameter block that PpiManager::ppiHeader returns by value for a signal code. It is
 * compared byte by byte with the record a separate reader loads from the same resource, so a
 * change in which fields are copied shows at its offset. A code without a record gives a fixed
 * block and a line on stdout, and calls from several threads must each get the block of their own
 * code.
 */
#include <gtest/gtest.h>

#include "log-capture.h"
#include "ppi-manager.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

TEST (PpiManager, CodeWithoutARecordGivesTheDefaultBlock)
{
  testing_support::LogCapture logs;
  testing::internal::CaptureStdout ();
  NauvixPpiParams block = PpiManager::ppiHeader (9998);
  EXPECT_EQ (testing::internal::GetCapturedStdout (),
             "Error: ppiHeader: nauvix_ppi_reader_load_from_resource\n");

  const unsigned char *bytes = reinterpret_cast<const unsigned char *> (&block);
  for (size_t i = 0; i < sizeof block; i++)
    EXPECT_EQ (bytes[i], i == 10 || i == 11 ? 0x30 : 0) << i;

  /* The reader is usable again afterwards. */
  testing::internal::CaptureStdout ();
  // The field is copied first because EXPECT_EQ takes its arguments by reference, which a packed
  // field does not allow.
  guint code = PpiManager::ppiHeader (101).code;
  EXPECT_EQ (code, 101u);
  EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
}

TEST (PpiManager, CopiesTheFieldsTheLibraryUses)
{
  /* Bytes taken over from the record's block; every other byte is 0. */
  auto copied = [] (size_t i) {
    // Byte 10 is not taken over and must be 0 here, although the default block holds 0x30 there;
    // byte 161 is left out as well.
    return i < 10 || i == 11 || (i >= 92 && i < 160) || i == 160 || i == 162;
  };
  for (guint code : { 101u, 112u, 201u, 212u })
    {
      g_autoptr (NauvixPpiReader) reader = nauvix_ppi_reader_new ();
      ASSERT_TRUE (nauvix_ppi_reader_load_from_resource (reader, code));
      const unsigned char *record
          = reinterpret_cast<const unsigned char *> (nauvix_ppi_reader_params (reader));

      NauvixPpiParams h = PpiManager::ppiHeader (code);
      const unsigned char *bytes = reinterpret_cast<const unsigned char *> (&h);
      for (size_t i = 0; i < sizeof h; i++)
        EXPECT_EQ (bytes[i], copied (i) ? record[i] : 0) << code << " byte " << i;
      /* Packed fields: compared as copies. */
      guint code_copy = h.code;
      double rate = h.sample_rate, duration = h.duration;
      EXPECT_EQ (code_copy, code);
      EXPECT_GT (rate, 0.0);
      EXPECT_GT (duration, 0.0);
    }
}

TEST (PpiManager, ThreadsShareTheReader)
{
  const guint codes[] = { 101, 112, 201, 212 };
  double rates[4];
  // Reference values, read before any thread starts.
  for (int i = 0; i < 4; i++)
    rates[i] = PpiManager::ppiHeader (codes[i]).sample_rate;

  std::vector<std::thread> threads;
  std::atomic<int> wrong (0);
  for (int t = 0; t < 4; t++)
    threads.emplace_back ([&, t] {
      for (int i = 0; i < 200; i++)
        {
          // At the same step the four threads ask for four different codes, so a block mixed up
          // between calls shows as a wrong code or rate.
          int which = (t + i) % 4;
          NauvixPpiParams h = PpiManager::ppiHeader (codes[which]);
          if (h.code != codes[which] || h.sample_rate != rates[which])
            wrong++;
        }
    });
  for (std::thread &t : threads)
    t.join ();
  EXPECT_EQ (wrong.load (), 0);
}
