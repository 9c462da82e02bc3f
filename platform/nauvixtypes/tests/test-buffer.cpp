/*
 * Tests the sample buffer: the point size of each data type, the difference between wrapping and
 * copying memory, the typed views, and the conversion of raw samples to floats. Each test runs one
 * buffer through a series of fillings, so a step often relies on the type, size or storage left by
 * the step before it. Expected values are written out as exact fractions of full scale.
 */
#include <gtest/gtest.h>

#include "nauvix-buffer.h"

#include <cstring>
#include <vector>

TEST (Buffer, PointSizes)
{
  // The casts of 14 and 31 stand for numbers that are no known type; like NAUVIX_DATA_TYPE_INVALID
  // they must report size 0.
  struct { NauvixDataType type; guint32 size; } cases[] = {
    { NAUVIX_DATA_TYPE_STRING, 1 },
    { NAUVIX_DATA_TYPE_ADC_24BIT, 4 },
    { NAUVIX_DATA_TYPE_FLOAT, 4 },
    { NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, 4 },
    { NAUVIX_DATA_TYPE_COMPLEX_FLOAT, 8 },
    { NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT, 4 },
    { NAUVIX_DATA_TYPE_ADC_16BIT, 2 },
    { NAUVIX_DATA_TYPE_INVALID, 0 },
    { (NauvixDataType) 14, 0 },
    { (NauvixDataType) 31, 0 },
  };
  for (const auto &c : cases)
    EXPECT_EQ (nauvix_data_get_point_size (c.type), c.size) << c.type;
}

TEST (Buffer, WrapSetGetAndTypedViews)
{
  NauvixBuffer *buffer = nauvix_buffer_new ();
  // Both start at 1 so that a getter which returns nullptr without resetting its count is noticed.
  guint32 size = 1, n = 1;
  EXPECT_EQ (nauvix_buffer_get (buffer, &size), nullptr);
  EXPECT_EQ (size, 0u);
  EXPECT_EQ (nauvix_buffer_get_data_type (buffer), NAUVIX_DATA_TYPE_INVALID);

  /* Wrapping keeps the caller's memory: changes show through. */
  guint32 words[3] = { 1, 2, 3 };
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_ADC_24BIT, words, sizeof words);
  EXPECT_EQ (nauvix_buffer_get (buffer, &size), (gpointer) words);
  EXPECT_EQ (size, 12u);
  EXPECT_EQ (nauvix_buffer_get_data_type (buffer), NAUVIX_DATA_TYPE_ADC_24BIT);
  EXPECT_EQ (nauvix_buffer_get_float (buffer, &n), nullptr); /* not floats */
  EXPECT_EQ (n, 0u);

  /* Setting copies. */
  const char text[] = "$QZRA,1.000*00\r\n";
  // sizeof includes the terminating zero, so the stored bytes can be read back as a C string
  // below.
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_STRING, text, sizeof text);
  gpointer data = nauvix_buffer_get (buffer, &size);
  EXPECT_NE (data, (gconstpointer) text);
  EXPECT_EQ (size, sizeof text);
  EXPECT_STREQ (static_cast<const char *> (data), text);

  const gfloat f[3] = { 1.5f, -2.0f, 0.25f };
  nauvix_buffer_set_float (buffer, f, 3);
  gfloat *got = nauvix_buffer_get_float (buffer, &n);
  ASSERT_NE (got, nullptr);
  EXPECT_EQ (n, 3u);
  EXPECT_EQ (got[2], 0.25f);
  EXPECT_EQ (nauvix_buffer_get_complex_float (buffer, &n), nullptr);

  /* Refilling a buffer with as many bytes keeps its storage. */
  nauvix_buffer_set_float (buffer, f + 1, 2);
  EXPECT_EQ (nauvix_buffer_get_float (buffer, &n), got);
  EXPECT_EQ (n, 2u);
  EXPECT_EQ (got[0], -2.0f);

  const NauvixComplexFloat c[2] = { { 1.0f, -1.0f }, { 0.5f, 2.0f } };
  nauvix_buffer_set_complex_float (buffer, c, 2);
  NauvixComplexFloat *gc = nauvix_buffer_get_complex_float (buffer, &n);
  ASSERT_NE (gc, nullptr);
  EXPECT_EQ (n, 2u);
  EXPECT_EQ (gc[1].re, 0.5f);
  EXPECT_EQ (gc[1].im, 2.0f);
  // Only the label changes here, not the 16 bytes: two complex samples become four floats, and
  // index 1 is the imaginary part of the first one.
  nauvix_buffer_set_data_type (buffer, NAUVIX_DATA_TYPE_FLOAT);
  EXPECT_EQ (nauvix_buffer_get_float (buffer, &n)[1], -1.0f);
  EXPECT_EQ (n, 4u);

  /* Floats wrapped at an odd address are handed out aligned. */
  alignas (8) guint8 raw[1 + sizeof f];
  memcpy (raw + 1, f, sizeof f);
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_FLOAT, raw + 1, sizeof f);
  got = nauvix_buffer_get_float (buffer, &n);
  ASSERT_NE (got, nullptr);
  EXPECT_EQ (reinterpret_cast<guintptr> (got) % alignof (gfloat), 0u);
  EXPECT_EQ (n, 3u);
  EXPECT_EQ (got[1], -2.0f);

  /* A copy owns its data and type. */
  NauvixBuffer *copy = nauvix_buffer_new ();
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_ADC_24BIT, words, sizeof words);
  nauvix_buffer_copy (copy, buffer);
  // The wrapped source sees this change, the copy must not: its first word stays 1.
  words[0] = 99;
  EXPECT_EQ (nauvix_buffer_get_data_type (copy), NAUVIX_DATA_TYPE_ADC_24BIT);
  EXPECT_EQ (static_cast<guint32 *> (nauvix_buffer_get (copy, &size))[0], 1u);
  EXPECT_EQ (size, 12u);
  // Copying a buffer onto itself must not lose the data by releasing it before reading it.
  nauvix_buffer_copy (copy, copy);
  EXPECT_EQ (static_cast<guint32 *> (nauvix_buffer_get (copy, &size))[2], 3u);

  g_object_unref (copy);
  g_object_unref (buffer);
}

TEST (Buffer, ImportConvertsToFullScaleFloats)
{
  // Samples are little-endian: the bytes 00 00 40 00 form 0x400000, which divided by 2^23 is 0.5.
  // Several rows end in an incomplete sample, which is dropped: 13 bytes of 24-bit data give three
  // values. Signed 16-bit samples are divided by 32768, while amplitudes are unsigned and reach
  // 1.0 at their largest value, so 51 of 255 is 0.2. The last row holds half a complex sample and
  // must succeed with an empty result.
  struct Case
  {
    NauvixDataType       type;
    std::vector<guint8>  bytes;
    NauvixDataType       result;
    std::vector<gfloat>  values;
  } cases[] = {
    /* 24-bit samples in 32-bit words; flag bits above bit 23 are not part of the sample. */
    { NAUVIX_DATA_TYPE_ADC_24BIT, { 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x40, 0xC0, 0xFF },
      NAUVIX_DATA_TYPE_FLOAT, { 0.5f, -0.5f, 0.5f } },
    /* The sonar's 14-bit I and Q in 16-bit halves, real part first: offset
     * binary with zero at 0x2000; the gain code bits 14-15 are not part of
     * the sample (0xE000 is zero, 0x4001 and its polarity mirror 0x7FFE). */
    { NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT,
      { 0x00, 0x20, 0x00, 0xE0, 0x00, 0x30, 0x00, 0x10, 0xFF, 0x3F, 0x00, 0x00, 0x01, 0x40, 0xFE, 0x7F },
      NAUVIX_DATA_TYPE_COMPLEX_FLOAT, { 0.0f, 0.0f, 0.5f, -0.5f, 8191.0f / 8192.0f, -1.0f, -8191.0f / 8192.0f,
                                        8190.0f / 8192.0f } },
    { NAUVIX_DATA_TYPE_ADC_16BIT, { 0x00, 0x80, 0xFF, 0x7F, 0x01 }, NAUVIX_DATA_TYPE_FLOAT,
      { -1.0f, 32767.0f / 32768.0f } },
    { NAUVIX_DATA_TYPE_AMPLITUDE_INT8, { 0, 255, 51 }, NAUVIX_DATA_TYPE_FLOAT, { 0.0f, 1.0f, 0.2f } },
    { NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT, { 0xFF, 0xFF, 0xFF, 0xC0 }, NAUVIX_DATA_TYPE_FLOAT, { 1.0f } },
    { NAUVIX_DATA_TYPE_COMPLEX_ADC_16BIT, { 0x00, 0x40, 0x00, 0xC0, 0x00 }, NAUVIX_DATA_TYPE_COMPLEX_FLOAT,
      { 0.5f, -0.5f } },
    { NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, { 0x00, 0x10 }, NAUVIX_DATA_TYPE_COMPLEX_FLOAT, {} },
  };

  NauvixBuffer *buffer = nauvix_buffer_new ();
  for (const auto &c : cases)
    {
      // The same buffer is reused for all rows, so nothing of a longer earlier result may remain
      // in a shorter later one.
      ASSERT_TRUE (nauvix_buffer_import (buffer, c.type, c.bytes.data (), c.bytes.size ())) << c.type;
      EXPECT_EQ (nauvix_buffer_get_data_type (buffer), c.result);
      guint32 size = 0;
      auto *out = static_cast<const gfloat *> (nauvix_buffer_get (buffer, &size));
      // This has to stop the test on a mismatch, because the loop below reads as many floats as
      // the row expects.
      ASSERT_EQ (size, c.values.size () * sizeof (gfloat)) << c.type;
      for (size_t i = 0; i < c.values.size (); i++)
        EXPECT_FLOAT_EQ (out[i], c.values[i]) << c.type << " [" << i << "]";
    }

  /* Importing the buffer's own samples works in place. */
  const guint8 own[] = { 0x00, 0x00, 0x40, 0x00 };
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_ADC_24BIT, own, sizeof own);
  guint32 size = 0;
  gpointer data = nauvix_buffer_get (buffer, &size);
  // Here source and destination are the same storage, so the import must not overwrite or release
  // samples it has yet to read.
  ASSERT_TRUE (nauvix_buffer_import (buffer, NAUVIX_DATA_TYPE_ADC_24BIT, data, size));
  guint32 n = 0;
  EXPECT_EQ (nauvix_buffer_get_float (buffer, &n)[0], 0.5f);

  /* Floats pass as they are; text and bytes are refused and change nothing. */
  const gfloat f[2] = { 3.0f, 4.0f };
  ASSERT_TRUE (nauvix_buffer_import (buffer, NAUVIX_DATA_TYPE_COMPLEX_FLOAT, f, sizeof f));
  EXPECT_EQ (nauvix_buffer_get_complex_float (buffer, &n)[0].im, 4.0f);
  EXPECT_FALSE (nauvix_buffer_import (buffer, NAUVIX_DATA_TYPE_STRING, "abc", 4));
  EXPECT_FALSE (nauvix_buffer_import (buffer, (NauvixDataType) 14, f, sizeof f));
  EXPECT_EQ (nauvix_buffer_get_data_type (buffer), NAUVIX_DATA_TYPE_COMPLEX_FLOAT);
  // The count comes from the complex view taken before the refusals: two floats make one complex
  // sample.
  EXPECT_EQ (n, 1u);
  g_object_unref (buffer);
}
