/*
 * Checks how DelkaRegister turns named fields into datagrams, how it keeps a local image of the
 * registers, and when it refuses. Each fixture test gets a new register, so its image starts
 * afresh, but the writes within a test build on one another and their order matters. The helpers
 * turn the C results into byte vectors, check the end markers and free the memory, while
 * write_gram and local_value build the expected bytes.
 */
#include <gtest/gtest.h>

#include "delka-ep.h"
#include "delka-register.h"
#include "log-capture.h"

#include <set>
#include <string>
#include <vector>

using testing_support::LogCapture;

namespace {

using Bytes = std::vector<guint8>;

struct RegisterFixture : ::testing::Test
{
  DelkaRegister *reg = nullptr;

  void SetUp () override
  {
    // A failed assertion in SetUp keeps the test body from running with a null register; TearDown
    // still runs and accepts null.
    reg = delka_register_new ("test/pgl553x.xml");
    ASSERT_NE (reg, nullptr);
  }
  void TearDown () override { g_clear_object (&reg); }

  /* The datagrams of one write, or an empty list when refused. */
  std::vector<Bytes> write (const char *key, std::vector<guint32> values)
  {
    // The lengths run parallel to the datagrams and are needed because a datagram may contain zero
    // bytes, so it can't be measured as a string.
    gint32 *lengths = nullptr;
    guint8 **grams = delka_register_set_param (reg, key, values.data (), (guint32) values.size (), &lengths);
    std::vector<Bytes> out;
    for (guint i = 0; grams != nullptr && grams[i] != nullptr; i++)
      out.emplace_back (grams[i], grams[i] + lengths[i]);
    if (grams != nullptr)
      {
        // One entry more than there are datagrams: -1 closes the list of lengths as the null
        // pointer closes the datagrams.
        EXPECT_EQ (lengths[out.size ()], -1);
      }
    g_strfreev ((gchar **) grams);
    g_free (lengths);
    return out;
  }

  // The result is either a request datagram to send or, for fields kept locally, the value itself
  // behind a leading 0x0A. A refusal gives null and length -1, returned here as an empty vector.
  Bytes read (const char *key, guint32 words = 1)
  {
    gint32 length = 0;
    guint8 *request = delka_register_get_param (reg, key, words, &length);
    if (request == nullptr)
      {
        EXPECT_EQ (length, -1);
        return {};
      }
    Bytes out (request, request + length);
    g_free (request);
    return out;
  }

  void merge (const char *key, guint32 word)
  {
    // The word is copied to the heap because the call takes it over and frees it, even for an
    // unknown key; the address of a local variable must not be passed.
    delka_register_update_image (reg, key, (guint32 *) g_memdup2 (&word, sizeof word));
  }
};

// The payload length in bytes stands low byte first before the address, and each word follows low
// byte first. 363 words make 1452 bytes, 0x05AC, written as AC 05.
Bytes
write_gram (guint8 address, std::vector<guint32> words)
{
  Bytes b = { 0x01, 0x10, 0x00, 0x01, (guint8) (4 * words.size ()), (guint8) ((4 * words.size ()) >> 8), address };
  for (guint32 w : words)
    for (int i = 0; i < 4; i++)
      b.push_back ((guint8) (w >> (8 * i)));
  return b;
}

Bytes
local_value (guint32 value)
{
  return { 0x0A, (guint8) value, (guint8) (value >> 8), (guint8) (value >> 16), (guint8) (value >> 24) };
}

} // namespace

TEST_F (RegisterFixture, FieldWritesMergeIntoTheImage)
{
  // Each step adds its field to what the earlier ones left: 0x0F, then 0x30 more gives 0x3F, then
  // 0xC0 more gives 0xFF.
  EXPECT_EQ (write ("/PGL/T/w_Low", { 0xF }), std::vector<Bytes> { write_gram (0x10, { 0x0F }) });
  EXPECT_EQ (write ("/PGL/T/w_Two", { 3 }), std::vector<Bytes> { write_gram (0x10, { 0x3F }) });
  EXPECT_EQ (write ("/PGL/T/w_High", { 3 }), std::vector<Bytes> { write_gram (0x10, { 0xFF }) });
  /* A 2-bit field at 5-4 of a w register whose image is 0xFF. */
  EXPECT_EQ (write ("/PGL/T/w_Two", { 2 }), std::vector<Bytes> { write_gram (0x10, { 0xEF }) });
  EXPECT_EQ (read ("/PGL/T/w_Low"), local_value (0xF));
  EXPECT_EQ (read ("/PGL/T/w_Two"), local_value (2));

  LogCapture log;
  // Two bits hold at most 3, so 4 is refused before the image changes, and the read still gives 2.
  EXPECT_TRUE (write ("/PGL/T/w_Two", { 4 }).empty ());
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaRegister: Value 4 is more than max(3) at field /PGL/T/w_Two." });
  EXPECT_EQ (read ("/PGL/T/w_Two"), local_value (2));

  /* A refused value anywhere refuses the whole write and leaves the image. */
  log.clear ();
  EXPECT_TRUE (write ("/PGL/T/w_Low", { 1, 2, 16 }).empty ());
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaRegister: Value 16 is more than max(15) at field /PGL/T/w_Low." });
  EXPECT_EQ (read ("/PGL/T/w_Low"), local_value (0xF));

  EXPECT_EQ (write ("/PGL/T/w_Wide", { 0xFFFFFFFF }), std::vector<Bytes> { write_gram (0xF3, { 0xFFFFFFFF }) });
  EXPECT_EQ (write ("/PGL/T/rw_Word", { 0x12345678 }), std::vector<Bytes> { write_gram (0x11, { 0x12345678 }) });
}

TEST_F (RegisterFixture, StrobesAreNotKeptInTheImage)
{
  // The field occupies the upper four bits of the byte, so 0xA becomes 0xA0. The strobes use bits
  // 0 and 1 of the same register, and a kept first strobe would turn the later 0xA2 into 0xA3.
  EXPECT_EQ (write ("/PGL/T/w_Beside", { 0xA }), std::vector<Bytes> { write_gram (0x13, { 0xA0 }) });
  EXPECT_EQ (write ("/PGL/T/c_Strobe1", { 1 }), std::vector<Bytes> { write_gram (0x13, { 0xA1 }) });
  /* The strobe bit of the first write is not repeated. */
  EXPECT_EQ (write ("/PGL/T/c_Strobe2", { 1 }), std::vector<Bytes> { write_gram (0x13, { 0xA2 }) });
  EXPECT_EQ (read ("/PGL/T/w_Beside"), local_value (0xA));

  /* A read of a register beside its set strobe leaves the image; another
   * read merges (OR) into it. */
  merge ("/PGL/T/r_Strobe1", 0xFFFFFFFF);
  EXPECT_EQ (read ("/PGL/T/w_Beside"), local_value (0xA));
  merge ("/PGL/T/r_Status", 0x5);
  EXPECT_EQ (read ("/PGL/T/w_Nibble"), local_value (5));
  // 5 OR 2 is 7; a merge that replaced the image would give 2.
  merge ("/PGL/T/r_Status", 0x2);
  EXPECT_EQ (read ("/PGL/T/w_Nibble"), local_value (7));
  merge ("/PGL/T/nope", 1);   /* freed, nothing changes */
}

TEST_F (RegisterFixture, ReadRequestsAndRefusals)
{
  // The readable keys produce a request that carries the number of bytes wanted, 4 for one word
  // and 8 for two. The c_ key is answered locally with 0 instead.
  EXPECT_EQ (read ("/PGL/T/rw_Word"), (Bytes { 0x01, 0x10, 0x00, 0x02, 0x04, 0x00, 0x11 }));
  EXPECT_EQ (read ("/PGL/T/r_Word", 2), (Bytes { 0x01, 0x10, 0x00, 0x02, 0x08, 0x00, 0x12 }));
  EXPECT_EQ (read ("/PGL/T/c_Data"), local_value (0));

  LogCapture log;
  EXPECT_TRUE (write ("/PGL/T/r_Word", { 1 }).empty ());
  EXPECT_EQ (log.messages (), std::vector<std::string> { "DelkaRegister: Key /PGL/T/r_Word is readonly. You can't write it." });
  log.clear ();
  EXPECT_TRUE (write ("/PGL/T/w_Broken", { 0 }).empty ());
  EXPECT_TRUE (read ("/PGL/T/w_Broken").empty ());
  // This key is refused in both directions without a message, unlike the unknown key below, which
  // logs once for the write and once for the read.
  EXPECT_TRUE (log.messages ().empty ());
  EXPECT_TRUE (write ("/PGL/T/nope", { 0 }).empty ());
  EXPECT_TRUE (read ("/PGL/T/nope").empty ());
  EXPECT_EQ (log.count ("DelkaXmlReader: can't find param: /PGL/T/nope"), 2u);

  // The offset is the position of the lowest bit of the mask: 0x30 starts at bit 4.
  EXPECT_EQ (delka_register_get_bit_mask (reg, "/PGL/T/w_Two"), 0x30u);
  EXPECT_EQ (delka_register_get_offset (reg, "/PGL/T/w_Two"), 4u);
  EXPECT_EQ (delka_register_get_offset (reg, "/PGL/T/w_Wide"), 0u);
}

TEST_F (RegisterFixture, LongWritesSplitAt363Words)
{
  struct Case { guint32 count; std::vector<size_t> lengths; };
  // A datagram is 7 bytes of header plus 4 per word, so 363 words give 1459. 512 words leave 149
  // for the second, 7 + 596 = 603, and 726 fill two exactly with no empty third.
  const Case cases[] = {
    { 1, { 11 } }, { 363, { 1459 } }, { 364, { 1459, 11 } }, { 512, { 1459, 603 } }, { 726, { 1459, 1459 } },
  };
  for (const auto &c : cases)
    {
      std::vector<guint32> values (c.count);
      // Distinct values reveal a word that is lost, repeated or out of order where the datagrams
      // join, because next runs on across them.
      for (guint32 i = 0; i < c.count; i++)
        values[i] = 0xC0000000u + i;
      auto grams = write ("/PGL/T/c_Data", values);
      ASSERT_EQ (grams.size (), c.lengths.size ()) << c.count;
      guint32 next = 0;
      for (size_t g = 0; g < grams.size (); g++)
        {
          ASSERT_EQ (grams[g].size (), c.lengths[g]);
          EXPECT_EQ (delka_le_get_u16 (grams[g].data (), 4), c.lengths[g] - 7);
          // The second datagram repeats the address of the first instead of moving on by the words
          // already sent.
          EXPECT_EQ (grams[g][6], 0x15);
          for (size_t w = 7; w < grams[g].size (); w += 4)
            EXPECT_EQ (delka_le_get_u32 (grams[g].data (), w), 0xC0000000u + next++);
        }
      EXPECT_EQ (next, c.count);
    }
}

TEST_F (RegisterFixture, InitDatagrams)
{
  LogCapture log;
  gint32 *lengths = nullptr;
  guint8 **grams = delka_register_set_param_init (reg, &lengths);
  ASSERT_NE (grams, nullptr);
  ASSERT_EQ (g_strv_length ((gchar **) grams), 4u);
  EXPECT_EQ (Bytes (grams[0], grams[0] + lengths[0]), write_gram (0x10, { 5 }));
  // A placeholder text keeps the position of an entry that gave no datagram. Its length of 0 is
  // what tells a sender to skip it.
  EXPECT_STREQ ((const char *) grams[1], "KEY_NOT_FIND");
  EXPECT_EQ (lengths[1], 0);
  EXPECT_STREQ ((const char *) grams[2], "KEY_NOT_FIND");
  EXPECT_EQ (Bytes (grams[3], grams[3] + lengths[3]), write_gram (0xF3, { 0x0FFFFFFF }));
  EXPECT_EQ (lengths[4], -1);
  g_strfreev ((gchar **) grams);
  g_free (lengths);
}

// Creates its own registers instead of using the fixture, because most of these attempts must
// return null.
TEST (Register, ConstructionFailures)
{
  struct Case { const char *name; std::vector<std::string> warnings; };
  const Case cases[] = {
    { "test/pgl520x.xml", { "DelkaRegister: Can't set pgl const!" } },
    { "test/pgl553.xml", { "DelkaRegister: Can't find according *init.xml for pgl 0" } },
    { "test/pgl554x.xml", { "DelkaRegister: Unable to parse xml test/pgl554x_init.xml" } },
  };
  for (const auto &c : cases)
    {
      LogCapture log;
      EXPECT_EQ (delka_register_new (c.name), nullptr) << c.name;
      auto messages = log.messages (nullptr, G_LOG_LEVEL_WARNING);
      ASSERT_FALSE (messages.empty ());
      // The last warning names the step that failed; warnings before it are not compared.
      EXPECT_EQ (messages.back (), c.warnings.back ()) << c.name;
    }

  LogCapture log;
  EXPECT_EQ (delka_register_new ("pgl999x.xml"), nullptr);
  EXPECT_EQ (log.messages ().back (), "DelkaRegister: Unable to parse xml pgl999x.xml");

  DelkaRegister *reg = delka_register_new ("pgl11x.xml");
  ASSERT_NE (reg, nullptr);
  EXPECT_EQ (delka_register_get_const (reg)->model_code, 0x11);
  g_autofree gchar *name = NULL;
  // Reading a string property returns a new copy, which g_autofree releases independently of the
  // register.
  g_object_get (reg, "name", &name, NULL);
  EXPECT_STREQ (name, "pgl11x.xml");
  g_object_unref (reg);
}
