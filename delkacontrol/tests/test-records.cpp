/*
 * Checks the readers of three kinds of binary record (signal, filter and generator) against
 * shipped resources and against byte arrays built here. The builders start from record_header and
 * write fields at fixed offsets, so a test can bend one field and leave the rest valid. The bytes
 * then go to a reader, directly or through a temporary file, and the test compares the parsed
 * fields, the return value and the DelkaControl messages held by LogCapture. Small owner structs
 * release the C objects even when an ASSERT leaves a test early. Numbers are stored in host byte
 * order, and the expected words assume little-endian.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "delka-dds-item.h"
#include "delka-dfd-reader.h"
#include "delka-records-private.h"
#include "log-capture.h"
#include "nauvix-ppi-reader.h"
#include "nauvix-record-header.h"

using testing_support::LogCapture;

namespace {

using Bytes = std::vector<guint8>;

// Writes a value at a byte offset, growing the buffer with zeros when it is too short. Passing
// out.size () as the offset therefore appends. The width written is that of T, so callers name T
// explicitly; a bare literal would otherwise be stored as an int.
template <typename T>
void
put (Bytes &out, size_t offset, T value)
{
  if (out.size () < offset + sizeof value)
    out.resize (offset + sizeof value);
  // memcpy is used because the offset need not be aligned for T.
  memcpy (out.data () + offset, &value, sizeof value);
}

// Builds the 16-byte header shared by all record kinds: eight magic bytes, then 0x100 at 8, the
// type at 10 and the length at 12. The length is stored as given and not checked, which lets tests
// state a wrong one.
Bytes
record_header (guint16 type, guint32 length)
{
  Bytes out = { 0x0F, 0x0F, 0xAA, 0x55, 0xAC, 0xCA, 0x00, 0xFF };
  put<guint16> (out, 8, 0x100);
  put<guint16> (out, 10, type);
  put<guint32> (out, 12, length);
  return out;
}

/* A signal record: header, block of 164 (or 256 for kind 2) bytes with a
 * few fields set, then the given image values.  `length` < 0 writes the
 * real length after the header. */
Bytes
ppi_record (guint8 kind, const std::vector<guint16> &image, gint64 length = -1, guint16 type = 0x200)
{
  // The image follows the block directly, so this size also fixes where the image starts: 16 + 164
  // = 180 or 16 + 256 = 272 bytes into the record.
  const size_t block = kind == 2 ? 256 : 164;
  Bytes body (block, 0);
  put<guint16> (body, 0, 77);
  body[10] = kind;
  body[11] = 1;
  put<gdouble> (body, 116, 0.001);
  put<gdouble> (body, 140, 25000.0);
  // Marks the last byte of the long block, so a test can tell that all 256 bytes were taken over
  // and not just the first 164.
  if (kind == 2)
    body[block - 1] = 0xA5;
  for (guint16 v : image)
    put<guint16> (body, body.size (), v);
  Bytes out = record_header (type, length < 0 ? (guint32) body.size () : (guint32) length);
  out.insert (out.end (), body.begin (), body.end ());
  return out;
}

// Returns the first n bytes, used to cut records short. An n above the size would pad with zeros
// instead.
Bytes
head (Bytes data, size_t n)
{
  data.resize (n);
  return data;
}

// Puts the bytes in a file of its own for the loaders that take a path, and deletes that file when
// the object goes out of scope.
class TempFile
{
public:
  explicit TempFile (const Bytes &data)
  {
    gint fd = g_file_open_tmp ("records-XXXXXX.ppi", &path_, NULL);
    EXPECT_GE (fd, 0);
    // Only the unique name is needed. The descriptor is closed first because g_file_set_contents
    // writes by path.
    close (fd);
    EXPECT_TRUE (g_file_set_contents (path_, (const gchar *) data.data (), (gssize) data.size (), NULL));
  }
  ~TempFile ()
  {
    g_unlink (path_);
    g_free (path_);
  }
  const char *path () const { return path_; }

private:
  gchar *path_ = nullptr;
};

// Fetches the message GIO itself gives for a missing resource, so that tests compare with the real
// text and do not depend on its wording or translation. The path must not exist, otherwise the
// expectation here fails.
std::string
lookup_error (const char *path)
{
  g_autoptr (GError) error = NULL;
  g_autoptr (GBytes) bytes = g_resources_lookup_data (path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  EXPECT_EQ (bytes, nullptr);
  return error != NULL ? error->message : "";
}

// Reads the name from byte 52 of the block as up to 20 UTF-16 units; conversion stops earlier at a
// zero unit. Text that cannot be converted gives an empty string, which then fails the comparison
// in the test.
std::string
latin_name (const NauvixPpiParams *p)
{
  g_autofree gchar *text = g_utf16_to_utf8 ((const gunichar2 *) ((const guint8 *) p + 52), 20, NULL, NULL, NULL);
  return text != NULL ? text : "";
}

// Tells whether everything past the 164-byte short block is zero. A short record has no bytes for
// that part, so the reader must not leave image data or old contents there.
bool
tail_is_zero (const NauvixPpiParams *p)
{
  for (size_t i = 164; i < sizeof (NauvixPpiParams); i++)
    if (((const guint8 *) p)[i] != 0)
      return false;
  return true;
}

// Owns one reader reference for the length of a scope. The conversion operator lets the object be
// passed straight to the C functions.
struct PpiReader
{
  NauvixPpiReader *reader = nauvix_ppi_reader_new ();
  ~PpiReader () { g_object_unref (reader); }
  operator NauvixPpiReader * () const { return reader; }
};

} // namespace

TEST (PpiReader, ShippedRecordsGiveKindsAndImageLengths)
{
  struct Case { guint code; guint8 kind; guint8 type; const char *name; gint pairs; };
  // A pair is two image values, so the lengths count pairs and not floats. Kind 0 has no image,
  // and both kinds 1 and 2 have one.
  const Case cases[] = {
    { 101, 0, 0, "TONE_100_20_25000", 0 },
    { 111, 1, 0, "TONE_100_20_25000", 5 },
    { 112, 2, 0, "TONE_455_91_62500", 12 },
    { 201, 1, 1, "LFM_90_110_1000", 25 },
    { 211, 2, 1, "LFM_90_110_2000", 50 },
    { 221, 0, 1, "LFM_90_110_1000", 0 },
    { 231, 1, 1, "LFM_90_110_500", 12 },   /* length field counts the header */
    { 301, 0, 2, "FORM2_150_1000", 0 },
  };
  PpiReader reader;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.code);
      ASSERT_TRUE (nauvix_ppi_reader_load_from_resource (reader, c.code));
      EXPECT_TRUE (nauvix_ppi_reader_is_loaded (reader));
      const NauvixPpiParams *p = nauvix_ppi_reader_params (reader);
      ASSERT_NE (p, nullptr);
      // The unary plus makes a temporary copy, so the macro does not bind a reference to the
      // struct member. It also promotes 8-bit fields to int, which makes a mismatch print as a
      // number and not as a character.
      EXPECT_EQ (+p->code, c.code);
      EXPECT_EQ (+p->kind, c.kind);
      EXPECT_EQ (+p->signal_type, c.type);
      EXPECT_EQ (latin_name (p), c.name);
      EXPECT_EQ (nauvix_ppi_reader_signal_image_length (reader), c.pairs);
      // The image pointer must be null exactly when the length is 0, so callers may test either
      // one.
      EXPECT_EQ (nauvix_ppi_reader_signal_image (reader) == nullptr, c.pairs == 0);
      // In the shipped kind 2 records the extension begins with a double equal to the middle of
      // the frequency range. Other kinds must leave the whole extension zero.
      if (c.kind == 2)
        EXPECT_DOUBLE_EQ (delka_records_f64 (p->extension), (p->freq_start + p->freq_end) / 2);
      else
        EXPECT_TRUE (tail_is_zero (p));
      // One reader serves all cases, and a loaded reader refuses another load, so each round has
      // to end with a reset.
      nauvix_ppi_reader_reset (reader);
      EXPECT_FALSE (nauvix_ppi_reader_is_loaded (reader));
      EXPECT_EQ (nauvix_ppi_reader_params (reader), nullptr);
    }
}

TEST (PpiReader, ShippedRecordCarriesItsParameters)
{
  PpiReader reader;
  ASSERT_TRUE (nauvix_ppi_reader_load_from_resource (reader, 104));
  const NauvixPpiParams *p = nauvix_ppi_reader_params (reader);
  EXPECT_EQ (latin_name (p), "TONE_260_38_39589");
  EXPECT_EQ (+p->flags, 0x40000000u);
  EXPECT_DOUBLE_EQ (+p->freq_start, 260000.0);
  EXPECT_DOUBLE_EQ (+p->freq_end, 260000.0);
  EXPECT_DOUBLE_EQ (+p->duration, 146.15e-6);
  EXPECT_DOUBLE_EQ (+p->sample_rate, 39589.0);
  EXPECT_EQ (+p->periods, 38u);

  nauvix_ppi_reader_reset (reader);
  ASSERT_TRUE (nauvix_ppi_reader_load_from_resource (reader, 502));
  EXPECT_EQ (+nauvix_ppi_reader_params (reader)->power_percent, 50);
}

TEST (PpiReader, ImagePairsBecomeFloats)
{
  // Each 16-bit value v becomes v / 32768 - 1: 0 gives -1, 32768 gives 0, 65535 gives 32767 /
  // 32768 = 0.999969482421875 and 16384 gives -0.5. These results are exact in a float, so plain
  // equality is enough.
  const Bytes short_record = ppi_record (1, { 0, 32768, 65535, 16384 });
  const Bytes long_record = ppi_record (2, { 0, 32768, 65535, 16384 });
  ASSERT_EQ (long_record.size (), 272u + 8u);   /* the image starts 272 bytes in */

  for (const Bytes *record : { &short_record, &long_record })
    {
      TempFile file (*record);
      PpiReader from_data, from_file;
      ASSERT_TRUE (nauvix_ppi_reader_load_from_data (from_data, record->data (), record->size ()));
      ASSERT_TRUE (nauvix_ppi_reader_load (from_file, file.path ()));
      // Both entry points must give the same result for the same bytes.
      for (NauvixPpiReader *reader : { from_data.reader, from_file.reader })
        {
          // Four values make two pairs, yet the array is indexed up to 3.
          ASSERT_EQ (nauvix_ppi_reader_signal_image_length (reader), 2);
          const gfloat *image = nauvix_ppi_reader_signal_image (reader);
          EXPECT_EQ (image[0], -1.0f);
          EXPECT_EQ (image[1], 0.0f);
          EXPECT_EQ (image[2], 0.999969482421875f);
          EXPECT_EQ (image[3], -0.5f);
          const NauvixPpiParams *p = nauvix_ppi_reader_params (reader);
          EXPECT_EQ (+p->code, 77);
          // The extension starts at byte 164, so index 91 is byte 255, the one ppi_record marks
          // for kind 2. The short record must show zero there.
          EXPECT_EQ (+p->extension[91], record == &long_record ? 0xA5 : 0);
        }
    }
}

TEST (PpiReader, BlockOnlyRecordHasNoImage)
{
  const Bytes record = ppi_record (0, {});
  TempFile file (record);
  PpiReader reader;
  ASSERT_TRUE (nauvix_ppi_reader_load (reader, file.path ()));
  EXPECT_EQ (nauvix_ppi_reader_signal_image (reader), nullptr);
  EXPECT_EQ (nauvix_ppi_reader_signal_image_length (reader), 0);
  EXPECT_TRUE (tail_is_zero (nauvix_ppi_reader_params (reader)));
}

TEST (PpiReader, SecondLoadNeedsReset)
{
  PpiReader reader;
  ASSERT_TRUE (nauvix_ppi_reader_load_from_resource (reader, 101));
  {
    // The capture is limited to this block so that it holds only the two refusals.
    LogCapture log;
    EXPECT_FALSE (nauvix_ppi_reader_load_from_resource (reader, 201));
    // The file is valid, so the refusal can only come from the reader being loaded already.
    TempFile file (ppi_record (0, {}));
    EXPECT_FALSE (nauvix_ppi_reader_load (reader, file.path ()));
    EXPECT_EQ (log.messages ("DelkaControl"),
               std::vector<std::string> ({ "NauvixPpiReader: already loaded", "NauvixPpiReader: already loaded" }));
  }
  // A refused load must leave the earlier record in place.
  EXPECT_EQ (+nauvix_ppi_reader_params (reader)->code, 101);

  nauvix_ppi_reader_reset (reader);
  ASSERT_TRUE (nauvix_ppi_reader_load_from_resource (reader, 201));
  EXPECT_EQ (+nauvix_ppi_reader_params (reader)->code, 201);
}

TEST (PpiReader, MissingCodeGivesLookupError)
{
  PpiReader reader;
  LogCapture log;
  EXPECT_FALSE (nauvix_ppi_reader_load_from_resource (reader, 9999));
  // The code is padded to five digits in the resource path, so 9999 is looked up as 09999.ppi.
  EXPECT_EQ (log.messages ("DelkaControl"),
             std::vector<std::string> ({ "NauvixPpiReader: " + lookup_error ("/org/nauvix/ppi/09999.ppi") }));
  EXPECT_FALSE (nauvix_ppi_reader_is_loaded (reader));
  EXPECT_EQ (nauvix_ppi_reader_params (reader), nullptr);
  // A failed load does not count as loaded, so the same reader can try again without a reset.
  EXPECT_TRUE (nauvix_ppi_reader_load_from_resource (reader, 101));
}

TEST (PpiReader, FaultyRecordsAreRefused)
{
  Bytes bad_magic = ppi_record (0, {});
  bad_magic[3] = 0x56;
  // 200 bytes is more than the 180 of a header with a short block but less than the 272 that kind
  // 2 needs, so the fault only shows once the kind is known.
  const Bytes truncated_long = head (ppi_record (2, {}), 200);

  struct Case { const char *what; Bytes record; std::vector<std::string> data_log; std::vector<std::string> file_log; };
  // Loading from a file reports the parser's message and then its own, hence two entries. The last
  // case differs: 100 bytes is below the smallest record, so the file is refused by size before it
  // is parsed. A length of 100 is below the 164-byte block and would give an image of -64 bytes. A
  // length of 164 + 4 + 4 claims 4 bytes more than the record holds.
  const std::vector<Case> cases = {
    { "generator type", ppi_record (0, {}, -1, 0x201),
      { "NauvixPpiReader: unexpected record type" },
      { "NauvixPpiReader: unexpected record type", "NauvixPpiReader: read params error" } },
    { "magic", bad_magic,
      { "NauvixPpiReader: invalid record header" },
      { "NauvixPpiReader: invalid record header", "NauvixPpiReader: read params error" } },
    { "length below the block", ppi_record (1, { 1, 2 }, 100),
      { "NauvixPpiReader: image size is negative!" },
      { "NauvixPpiReader: image size is negative!", "NauvixPpiReader: read params error" } },
    { "length beyond the record", ppi_record (1, { 1, 2 }, 164 + 4 + 4),
      { "NauvixPpiReader: invalid PPI data" },
      { "NauvixPpiReader: invalid PPI data", "NauvixPpiReader: read params error" } },
    { "kind 2 without its whole block", truncated_long,
      { "NauvixPpiReader: invalid PPI data" },
      { "NauvixPpiReader: invalid PPI data", "NauvixPpiReader: read params error" } },
    { "shorter than a block", head (ppi_record (0, {}), 100),
      { "NauvixPpiReader: invalid PPI data" },
      { "NauvixPpiReader: incorrect PPI file size", "NauvixPpiReader: open file error" } },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      PpiReader reader;
      {
        LogCapture log;
        EXPECT_FALSE (nauvix_ppi_reader_load_from_data (reader, c.record.data (), c.record.size ()));
        EXPECT_EQ (log.messages ("DelkaControl"), c.data_log);
      }
      EXPECT_EQ (nauvix_ppi_reader_params (reader), nullptr);
      EXPECT_EQ (nauvix_ppi_reader_signal_image (reader), nullptr);

      TempFile file (c.record);
      {
        LogCapture log;
        EXPECT_FALSE (nauvix_ppi_reader_load (reader, file.path ()));
        EXPECT_EQ (log.messages ("DelkaControl"), c.file_log);
      }
      EXPECT_FALSE (nauvix_ppi_reader_is_loaded (reader));
      EXPECT_EQ (nauvix_ppi_reader_params (reader), nullptr);
    }
}

TEST (PpiReader, LengthCountingTheHeaderIsBoundedByTheRecord)
{
  /* 3 pairs after the block; the length field says 16 bytes more. */
  const Bytes record = ppi_record (1, { 0, 0, 32768, 32768, 65535, 65535 }, 164 + 12 + 16);
  TempFile file (record);
  PpiReader from_data, from_file;
  ASSERT_TRUE (nauvix_ppi_reader_load_from_data (from_data, record.data (), record.size ()));
  ASSERT_TRUE (nauvix_ppi_reader_load (from_file, file.path ()));
  EXPECT_EQ (nauvix_ppi_reader_signal_image_length (from_data), 3);
  EXPECT_EQ (nauvix_ppi_reader_signal_image_length (from_file), 3);
  // Index 5 is the second value of the third and last pair.
  EXPECT_EQ (nauvix_ppi_reader_signal_image (from_file)[5], 0.999969482421875f);
}

TEST (PpiReader, FileThatIsNotRegularIsRefused)
{
  // A directory exists and has a path but is not a regular file, so it reaches the check on the
  // file type.
  g_autofree gchar *dir = g_dir_make_tmp ("records-XXXXXX", NULL);
  PpiReader reader;
  LogCapture log;
  EXPECT_FALSE (nauvix_ppi_reader_load (reader, dir));
  EXPECT_EQ (log.messages ("DelkaControl"),
             std::vector<std::string> ({ std::string ("NauvixPpiReader: incorrect file ") + dir }));
  g_rmdir (dir);
}

/* -- filter records ------------------------------------------------------- */

namespace {

// Builds a filter part of type 0x208: header and block fill 80 bytes, then come 2 * n 32-bit
// entries. The halves differ so that a swapped or shifted table shows: n = 4 gives 0, -1, -2, -3
// and then 1004 to 1007. A check byte of 0 makes the reader refuse the part.
Bytes
het_part (guint16 n, guint8 check = 18)
{
  Bytes out = record_header (0x208, 64 + 8 * n);
  out.resize (80, 0);
  put<guint16> (out, 16, n);
  out[18] = check;
  for (gint32 i = 0; i < 2 * n; i++)
    put<gint32> (out, out.size (), i < n ? -i : 1000 + i);
  return out;
}

// Builds a part of type 0x209 with n 32-bit coefficients after byte 80. The header length stays 0
// and the reader still accepts the part, so its extent has to come from the count at byte 44.
Bytes
fir_part (guint16 n, guint16 code_d, guint16 code_w)
{
  Bytes out = record_header (0x209, 0);
  out.resize (80, 0);
  out[18] = 27;
  put<guint16> (out, 44, n);
  put<guint16> (out, 48, code_d);
  put<guint16> (out, 50, code_w);
  for (gint32 i = 0; i < n; i++)
    put<gint32> (out, out.size (), -131071 + i);
  return out;
}

// Builds a part of type 0x20A, which is 80 bytes with two doubles right after the header and no
// table.
Bytes
hw_part (gdouble f1, gdouble f2)
{
  Bytes out = record_header (0x20A, 0);
  out.resize (80, 0);
  put<gdouble> (out, 16, f1);
  put<gdouble> (out, 24, f2);
  return out;
}

// Joins parts back to back, each with its own header, which is how one filter record holds
// several.
Bytes
concat (std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const auto &p : parts)
    out.insert (out.end (), p.begin (), p.end ());
  return out;
}

struct DfdReader
{
  DelkaDfdReader *reader = delka_dfd_reader_new ();
  ~DfdReader () { g_object_unref (reader); }
  operator DelkaDfdReader * () const { return reader; }
};

} // namespace

TEST (DfdReader, ShippedRecordsGiveTheirParts)
{
  // Unlike the signal reader, this one may read again without a reset. The test relies on that by
  // using a single reader for three records.
  DfdReader reader;
  ASSERT_TRUE (delka_dfd_reader_read_resource (reader, "/org/nauvix/dfd/00531.dfd"));
  const DelkaDfdHeterodine *het = delka_dfd_reader_get_heterodine (reader);
  const DelkaDfdFilter *fir = delka_dfd_reader_get_filter (reader);
  const DelkaDfdHwFilter *hw = delka_dfd_reader_get_hw_filter (reader);
  ASSERT_TRUE (het != nullptr && fir != nullptr && hw != nullptr);
  // The code is the entry count of one table half minus one: 64 entries give 63, and two halves of
  // 64 four-byte entries give 512 bytes. The second half therefore starts at index 64.
  EXPECT_EQ (het->code, 63);
  EXPECT_EQ (het->size, 512u);
  EXPECT_EQ (het->table[0], 0);            /* sin 0 */
  EXPECT_EQ (het->table[64], 131071);      /* cos 0 */
  EXPECT_EQ (fir->size, 128u);
  EXPECT_EQ (fir->code_d, 8);
  EXPECT_EQ (fir->code_w, 32);
  EXPECT_DOUBLE_EQ (hw->freq1, 13500.0);
  EXPECT_DOUBLE_EQ (hw->freq2, 4500.0);

  /* A stepped-over header between the parts. */
  ASSERT_TRUE (delka_dfd_reader_read_resource (reader, "/org/nauvix/dfd/00533.dfd"));
  EXPECT_EQ (delka_dfd_reader_get_heterodine (reader)->code, 127);
  EXPECT_EQ (delka_dfd_reader_get_filter (reader)->size, 4u * 48u);

  /* Reading again releases what the reader held. */
  ASSERT_TRUE (delka_dfd_reader_read_resource (reader, "/org/nauvix/dfd/00532.dfd"));
  // The new record has only the hardware filter, so the parts of the previous record must be gone
  // and not linger.
  EXPECT_EQ (delka_dfd_reader_get_heterodine (reader), nullptr);
  EXPECT_EQ (delka_dfd_reader_get_filter (reader), nullptr);
  EXPECT_DOUBLE_EQ (delka_dfd_reader_get_hw_filter (reader)->freq1, 20000.0);

  EXPECT_TRUE (delka_dfd_reader_free (reader));
  // Freeing a reader that holds nothing must succeed as well.
  EXPECT_TRUE (delka_dfd_reader_free (reader));
  EXPECT_EQ (delka_dfd_reader_get_hw_filter (reader), nullptr);
}

TEST (DfdReader, MissingRecordGivesLookupError)
{
  DfdReader reader;
  LogCapture log;
  EXPECT_FALSE (delka_dfd_reader_read_resource (reader, "/org/nauvix/dfd/00101.dfd"));
  EXPECT_EQ (log.messages ("DelkaControl"),
             std::vector<std::string> ({ "DelkaDfdReader: " + lookup_error ("/org/nauvix/dfd/00101.dfd") }));
}

TEST (DfdReader, WalksAuthoredRecords)
{
  struct Case
  {
    const char *what;
    Bytes record;
    bool ok;
    bool het, fir, hw;   /* parts present afterwards */
  };
  // A bare 16-byte header of a type the reader does not know. It is skipped when a known part
  // follows.
  Bytes stray = record_header (0x20F, 0);
  // One byte short of the full 80 + 32, so the last table entry is incomplete.
  const Bytes short_table = head (het_part (4), het_part (4).size () - 1);
  // A failed read keeps the parts parsed before the fault, so callers must go by the return value
  // and not by which getters are non-null. A record that ends in an unknown header fails even when
  // a good part came before it.
  const std::vector<Case> cases = {
    { "hardware filter only", hw_part (13500, 4500), true, false, false, true },
    { "all three", concat ({ het_part (4), fir_part (3, 8, 32), hw_part (13500, 4500) }), true, true, true, true },
    { "stepped-over header", concat ({ stray, het_part (2), stray, hw_part (1, 2) }), true, true, false, true },
    { "zero frequency fails, earlier parts stay", concat ({ het_part (2), hw_part (13500, 0) }), false, true, false, false },
    { "zero count", het_part (0), false, false, false, false },
    { "zero check byte", het_part (2, 0), false, false, false, false },
    { "table beyond the record", short_table, false, false, false, false },
    { "part beyond the record", head (hw_part (1, 2), 79), false, false, false, false },
    { "no known part", concat ({ stray, stray }), false, false, false, false },
    { "trailing stray header", concat ({ hw_part (1, 2), stray }), false, false, false, true },
    { "wrong magic", Bytes (80, 0), false, false, false, false },
  };

  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      DfdReader reader;
      LogCapture log;
      EXPECT_EQ (delka_dfd_reader_read_data (reader, c.record.data (), c.record.size ()), c.ok);
      // Parsing faults are reported only through the return value; nothing is logged, unlike a
      // missing resource.
      EXPECT_TRUE (log.messages ("DelkaControl").empty ());
      EXPECT_EQ (delka_dfd_reader_get_heterodine (reader) != nullptr, c.het);
      EXPECT_EQ (delka_dfd_reader_get_filter (reader) != nullptr, c.fir);
      EXPECT_EQ (delka_dfd_reader_get_hw_filter (reader) != nullptr, c.hw);
    }

  DfdReader reader;
  const Bytes all = concat ({ het_part (4), fir_part (3, 8, 32), hw_part (13500, 4500) });
  ASSERT_TRUE (delka_dfd_reader_read_data (reader, all.data (), all.size ()));
  const DelkaDfdHeterodine *het = delka_dfd_reader_get_heterodine (reader);
  // With n = 4 the code is 4 - 1 = 3 and the size is 2 * 4 * 4 = 32 bytes.
  EXPECT_EQ (het->code, 3);
  EXPECT_EQ (het->size, 32u);
  EXPECT_EQ (std::vector<gint32> (het->table, het->table + 8),
             std::vector<gint32> ({ 0, -1, -2, -3, 1004, 1005, 1006, 1007 }));
  const DelkaDfdFilter *fir = delka_dfd_reader_get_filter (reader);
  EXPECT_EQ (fir->size, 12u);
  EXPECT_EQ (fir->code_d, 8);
  EXPECT_EQ (fir->code_w, 32);
  // The coefficients count up from -131071, so the third is -131069.
  EXPECT_EQ (fir->table[2], -131069);
}

/* -- generator records ---------------------------------------------------- */

namespace {

// Builds a generator record: a 16-byte header, a 144-byte block and the data from byte 160. The
// count and the number of data bytes are set separately so that tests can make them disagree. Data
// bytes run 1, 2, 3 and so on, wrapping after 255.
Bytes
dds_record (guint8 mode, guint16 count, size_t data_bytes, guint16 type = 0x201)
{
  Bytes out = record_header (type, 0);
  out.resize (160 + data_bytes, 0);
  put<guint16> (out, 16, 612);
  out[18] = mode;
  out[19] = 1;
  put<guint16> (out, 26, 32);
  put<guint16> (out, 28, 16);
  put<gdouble> (out, 16 + 122, 0.001);
  put<gdouble> (out, 16 + 130, 25000.0);
  put<guint16> (out, 16 + 140, count);
  for (size_t i = 0; i < data_bytes; i++)
    out[160 + i] = (guint8) (i + 1);
  // Written last because the length depends on the final size; it leaves out the 16 header bytes.
  put<guint32> (out, 12, (guint32) (out.size () - 16));
  return out;
}

// Starts the item zeroed and clears it at scope end, also after a refused read.
struct DdsItem
{
  DelkaDdsItem item = {};
  ~DdsItem () { delka_dds_item_clear (&item); }
};

} // namespace

TEST (DdsItem, ShippedRecordsGiveTheirData)
{
  struct Case { guint code; guint8 mode; guint16 count; gsize raw; gsize data; };
  // Modes 4 and 6 keep one byte per count, so raw and data sizes agree. Mode 0 stores 16-bit
  // samples and widens them to 32 bits: 952 samples are 1904 raw bytes and 3808 data bytes.
  const Case cases[] = {
    { 501, 4, 17, 17, 17 },
    { 511, 6, 34, 34, 34 },
    { 521, 0, 952, 1904, 4 * 952 },
    { 533, 0, 2000, 4000, 4 * 2000 },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.code);
      DdsItem item;
      ASSERT_TRUE (delka_dds_item_read_resource (&item.item, c.code));
      EXPECT_EQ (+item.item.block.code, c.code);
      EXPECT_EQ (+item.item.block.mode, c.mode);
      EXPECT_EQ (+item.item.block.count, c.count);
      EXPECT_EQ (item.item.raw_size, c.raw);
      EXPECT_EQ (item.item.data_size, c.data);
    }

  DdsItem item;
  ASSERT_TRUE (delka_dds_item_read_resource (&item.item, 531));
  EXPECT_EQ (+item.item.block.flags & 1, 1);
  EXPECT_DOUBLE_EQ (+item.item.block.duration, 0.001);
  EXPECT_DOUBLE_EQ (+item.item.block.sample_rate, 25000.0);
  EXPECT_EQ (+item.item.block.time_r, 32);
  EXPECT_EQ (+item.item.block.time_i, 16);
}

TEST (DdsItem, ReadsAuthoredRecords)
{
  {
    DdsItem item;
    const Bytes record = dds_record (4, 17, 17);
    ASSERT_TRUE (delka_dds_item_read_data (&item.item, record.data (), record.size (), 612));
    EXPECT_EQ (item.item.data_size, 17u);
    EXPECT_EQ (0, memcmp (item.item.data, record.data () + 160, 17));
    EXPECT_EQ (+item.item.block.time_r, 32);
  }
  {
    /* Mode 0: 952 samples in 2064 bytes give 952 widened words. */
    DdsItem item;
    Bytes record = dds_record (0, 952, 1904);
    // The top bit is set so that sign extension would show: the widened word must be 0x0000FFFE.
    put<guint16> (record, 160, 0xFFFE);
    ASSERT_EQ (record.size (), 2064u);
    ASSERT_TRUE (delka_dds_item_read_data (&item.item, record.data (), record.size (), 612));
    EXPECT_EQ (+item.item.block.count, 952);
    ASSERT_EQ (item.item.data_size, 952u * 4);
    guint32 words[2];
    memcpy (words, item.item.data, sizeof words);
    EXPECT_EQ (words[0], 0xFFFEu);
    // The second sample is the bytes 3 and 4, read as little-endian.
    EXPECT_EQ (words[1], 0x0403u);
  }
  {
    /* A record larger than its count takes what it holds. */
    DdsItem item;
    // 27 data bytes hold 13 whole samples, and the odd byte is dropped. The count in the block is
    // raised from 10 to 13 to match, giving 52 bytes of data.
    const Bytes record = dds_record (0, 10, 2 * 10 + 7);
    ASSERT_TRUE (delka_dds_item_read_data (&item.item, record.data (), record.size (), 612));
    EXPECT_EQ (+item.item.block.count, 13);
    EXPECT_EQ (item.item.data_size, 13u * 4);
  }
}

TEST (DdsItem, FaultyRecordsAreRefused)
{
  Bytes bad_magic = dds_record (4, 17, 17);
  bad_magic[0] = 0;
  struct Case { const char *what; Bytes record; std::vector<std::string> log; };
  // The limits meet at 160 + 16240 = 16400 bytes, or 8120 samples in mode 0. Sample count 8121 and
  // data size 16241 each pass that by one. Ten samples need 20 bytes, so 19 is one short, and 150
  // bytes cut into the 160 of header and block. A zero count is refused without a message.
  const std::vector<Case> cases = {
    { "signal record", dds_record (4, 17, 17, 0x200), { "DelkaGeneration5th: unexpected record type" } },
    { "magic", bad_magic, { "DelkaGeneration5th: invalid record header" } },
    { "zero count", dds_record (4, 0, 17), {} },
    { "smaller than its count", dds_record (0, 10, 19), { "DelkaGeneration5th: Invalid data in dds file with code 612" } },
    { "count beyond the largest record", dds_record (0, 8121, 16240),
      { "DelkaGeneration5th: Invalid size of dds file with code 612" } },
    { "record beyond the largest size", dds_record (4, 17, 16241),
      { "DelkaGeneration5th: Invalid size of dds file with code 612" } },
    { "no whole generator block", head (dds_record (4, 17, 0), 150),
      { "DelkaGeneration5th: Invalid data in dds file with code 612" } },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      DdsItem item;
      LogCapture log;
      EXPECT_FALSE (delka_dds_item_read_data (&item.item, c.record.data (), c.record.size (), 612));
      EXPECT_EQ (log.messages ("DelkaControl"), c.log);
      // A refusal must leave no buffers behind in the item.
      EXPECT_EQ (item.item.raw, nullptr);
      EXPECT_EQ (item.item.data, nullptr);
    }

  /* The largest valid record still reads. */
  DdsItem item;
  const Bytes largest = dds_record (0, 8120, 16240);
  EXPECT_TRUE (delka_dds_item_read_data (&item.item, largest.data (), largest.size (), 612));

  // Capture starts after the successful read, so only the failed lookup is recorded.
  LogCapture log;
  EXPECT_FALSE (delka_dds_item_read_resource (&item.item, 101));
  EXPECT_EQ (log.messages ("DelkaControl"),
             std::vector<std::string> ({ "DelkaGeneration5th: " + lookup_error ("/org/nauvix/dds/00101.dds") }));
}
