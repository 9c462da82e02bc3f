/*
 * Loads a signal record from a resource, a memory block or a file into a GObject that owns the
 * parsed result. Each load function first refuses an already loaded reader, then wraps its bytes
 * in a RecordSource and passes it to load_record. That runs parse_record, which checks the header,
 * copies the parameter block and converts the image to floats. A failed parse releases whatever
 * was stored, so the accessors see either a complete record or an empty reader. Another record can
 * be loaded only after a reset.
 */
#include "nauvix-ppi-reader.h"

#include <gio/gio.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "delka-records-private.h"
#include "nauvix-record-header.h"

// Parameter bytes are copied as they stand and later cast to NauvixPpiParams without swapping, so
// the host byte order must match the record's.
static_assert (G_BYTE_ORDER == G_LITTLE_ENDIAN, "the public record types mirror little-endian bytes");
// Size and offsets must match the record exactly because the struct is laid over raw bytes.
// Packing matters: without it the doubles at 92, 100 and 108 would be moved to aligned offsets.
static_assert (sizeof (NauvixPpiParams) == NAUVIX_PPI_PARAMS_SIZE, "parameter block is 256 bytes");
static_assert (offsetof (NauvixPpiParams, flags) == 2, "flags at 2");
static_assert (offsetof (NauvixPpiParams, field_6) == 6, "field at 6");
static_assert (offsetof (NauvixPpiParams, kind) == 10, "kind at 10");
static_assert (offsetof (NauvixPpiParams, signal_type) == 11, "signal type at 11");
static_assert (offsetof (NauvixPpiParams, national_name) == 12, "national name at 12");
static_assert (offsetof (NauvixPpiParams, name) == 52, "Latin name at 52");
static_assert (offsetof (NauvixPpiParams, constant_92) == 92, "constant at 92");
static_assert (offsetof (NauvixPpiParams, freq_start) == 100, "start frequency at 100");
static_assert (offsetof (NauvixPpiParams, freq_end) == 108, "end frequency at 108");
static_assert (offsetof (NauvixPpiParams, duration) == 116, "duration at 116");
static_assert (offsetof (NauvixPpiParams, constant_124) == 124, "constant at 124");
static_assert (offsetof (NauvixPpiParams, periods) == 132, "count at 132");
static_assert (offsetof (NauvixPpiParams, periods_2) == 136, "count at 136");
static_assert (offsetof (NauvixPpiParams, sample_rate) == 140, "sampling rate at 140");
static_assert (offsetof (NauvixPpiParams, second_rate) == 148, "second rate at 148");
static_assert (offsetof (NauvixPpiParams, field_156) == 156, "field at 156");
static_assert (offsetof (NauvixPpiParams, field_160) == 160, "field at 160");
static_assert (offsetof (NauvixPpiParams, power_percent) == 162, "power percentage at 162");
static_assert (offsetof (NauvixPpiParams, field_163) == 163, "field at 163");
// The short read ends where the extension begins, so a long block continues at this offset without
// a gap.
static_assert (offsetof (NauvixPpiParams, extension) == NAUVIX_PPI_PARAMS_SHORT_SIZE, "extension at 164");

#define PPI_KIND_LONG      2
// One less than the smallest accepted size, 16 + 164 - 1 = 179, because the file check refuses
// sizes up to and including it.
#define PPI_MIN_FILE_SIZE  (NAUVIX_RECORD_HEADER_SIZE + NAUVIX_PPI_PARAMS_SHORT_SIZE - 1)

// The reader owns all the pointers here, and release_record frees them together. The file and
// stream are set only by a load from a file and stay open until the record is released.
struct _NauvixPpiReader
{
  GObject parent_instance;

  /* The record: the thread that loads it, and its readers after. */
  gint              loaded;
  GFile            *file;
  GFileInputStream *stream;
  // Holds NAUVIX_PPI_PARAMS_SIZE bytes whatever the kind, so the cast to the public struct covers
  // allocated memory.
  guint8           *params;
  gfloat           *image;
  // Counts pairs, not floats: the image array holds twice this many elements.
  gint              image_length;
};

G_DEFINE_FINAL_TYPE (NauvixPpiReader, nauvix_ppi_reader, G_TYPE_OBJECT)

namespace {

/* Where the bytes of a record come from.  `remaining` is what the record
 * really holds after the bytes read so far; every read is bounded by it. */
class RecordSource
{
public:
  virtual ~RecordSource () = default;
  virtual gsize remaining () const = 0;
  /* Exactly n bytes; FALSE (with its message) on a stream error. */
  virtual bool read_bytes (guint8 *out, gsize n) = 0;

  /* Exactly n bytes, or FALSE with "invalid PPI data" when the record
   * holds fewer. */
  bool
  read (guint8 *out, gsize n)
  {
    // The check comes before any byte is consumed, so the offset can't pass the size and the
    // unsigned subtraction in remaining() can't wrap. Callers use read(), since read_bytes() does
    // not check the bound itself.
    if (n > remaining ())
      {
        g_warning ("NauvixPpiReader: invalid PPI data");
        return false;
      }
    return read_bytes (out, n);
  }
};

// Borrows the caller's bytes, which must stay valid while the source is in use.
class MemorySource : public RecordSource
{
public:
  MemorySource (const guint8 *data, gsize size) : data_ (data), size_ (size) {}

  gsize remaining () const override { return size_ - offset_; }

  bool
  read_bytes (guint8 *out, gsize n) override
  {
    memcpy (out, data_ + offset_, n);
    offset_ += n;
    return true;
  }

private:
  const guint8 *data_;
  gsize         size_;
  gsize         offset_ = 0;
};

// Borrows the stream, which the reader keeps referenced while parsing. The size is fixed at
// construction, so bytes appended to the file later are not read.
class StreamSource : public RecordSource
{
public:
  StreamSource (GInputStream *stream, gsize size) : stream_ (stream), size_ (size) {}

  gsize remaining () const override { return size_ - offset_; }

  bool
  read_bytes (guint8 *out, gsize n) override
  {
    gsize got = 0;
    g_autoptr (GError) error = NULL;
    // At end of stream this call succeeds with a short count, so the count needs its own test
    // after the error check.
    if (!g_input_stream_read_all (stream_, out, n, &got, NULL, &error))
      {
        g_warning ("NauvixPpiReader: stream read error %s", error->message);
        return false;
      }
    if (got != n)
      {
        /* The file became shorter than its size said. */
        g_warning ("NauvixPpiReader: invalid PPI data");
        return false;
      }
    offset_ += n;
    return true;
  }

private:
  GInputStream *stream_;
  gsize         size_;
  gsize         offset_ = 0;
};

// Maps an unsigned 16-bit sample to the range from -1 up to just under 1: 0 gives -1, 32768 gives
// 0 and 49152 gives 0.5.
gfloat
image_value (const guint8 *p)
{
  return (gfloat) delka_records_u16 (p) * (1.0f / 32768.0f) - 1.0f;
}

/* Reads header, parameter block and image into the reader.  The image is
 * bounded by what the record holds: a length field that counts the 16
 * header bytes as well is taken for what it means, any other length beyond
 * the record's end refuses the record. */
bool
parse_record (NauvixPpiReader *reader,
              RecordSource           &source)
{
  guint8 head[NAUVIX_RECORD_HEADER_SIZE];
  NauvixRecordHeader header;

  if (!source.read (head, sizeof head))
    return false;
  if (!nauvix_record_header_parse (head, sizeof head, &header))
    {
      g_warning ("NauvixPpiReader: invalid record header");
      return false;
    }
  // Generator and filter records share the same header and magic, so only the type tells them
  // apart from a signal record.
  if (header.type != NAUVIX_RECORD_TYPE_SIGNAL)
    {
      g_warning ("NauvixPpiReader: unexpected record type");
      return false;
    }

  // Stored in the reader at once so that release_record frees it on any later failure. The zero
  // fill is what leaves the extension empty for short blocks.
  reader->params = (guint8 *) g_malloc0 (NAUVIX_PPI_PARAMS_SIZE);
  if (!source.read (reader->params, NAUVIX_PPI_PARAMS_SHORT_SIZE))
    return false;
  gsize block_size = NAUVIX_PPI_PARAMS_SHORT_SIZE;
  // The kind byte lies inside the short block, so it is known before deciding whether to read the
  // other 92 bytes.
  if (reader->params[offsetof (NauvixPpiParams, kind)] == PPI_KIND_LONG)
    {
      block_size = NAUVIX_PPI_PARAMS_SIZE;
      if (!source.read (reader->params + NAUVIX_PPI_PARAMS_SHORT_SIZE,
                        NAUVIX_PPI_PARAMS_SIZE - NAUVIX_PPI_PARAMS_SHORT_SIZE))
        return false;
    }

  // Counts the bytes after the header, as the length field does. With a 164-byte block and 400
  // bytes left, present is 564; a length of 580 is 16 more and is reduced to 564.
  const gsize present = block_size + source.remaining ();
  gsize length = header.length;
  if (length == present + NAUVIX_RECORD_HEADER_SIZE)
    length = present;
  // Must precede the subtraction below, which is unsigned and would wrap to a huge image size.
  if (length < block_size)
    {
      g_warning ("NauvixPpiReader: image size is negative!");
      return false;
    }
  if (length > present)
    {
      g_warning ("NauvixPpiReader: invalid PPI data");
      return false;
    }

  // Each pair is two 16-bit samples. A length of 564 with a 164-byte block gives 100 pairs, hence
  // 200 floats; one to three leftover bytes are ignored.
  const gsize pairs = (length - block_size) / 4;
  if (pairs > (gsize) G_MAXINT)
    {
      g_warning ("NauvixPpiReader: invalid PPI data");
      return false;
    }
  // A record without an image is valid: the image stays NULL and its length 0.
  if (pairs == 0)
    return true;

  // The vector may throw when memory runs out; load_record catches that and empties the reader.
  std::vector<guint8> raw (pairs * 4);
  if (!source.read (raw.data (), raw.size ()))
    return false;
  reader->image = g_new (gfloat, pairs * 2);
  for (gsize i = 0; i < pairs * 2; i++)
    reader->image[i] = image_value (raw.data () + 2 * i);
  reader->image_length = (gint) pairs;
  return true;
}

// Works on a partly filled reader too, since the clear calls skip NULL pointers and set the others
// to NULL. Both failed loads and reset rely on this.
void
release_record (NauvixPpiReader *reader)
{
  g_clear_pointer (&reader->params, g_free);
  g_clear_pointer (&reader->image, g_free);
  reader->image_length = 0;
  g_clear_object (&reader->stream);
  g_clear_object (&reader->file);
  reader->loaded = FALSE;
}

/* Parses a record into the reader and marks it loaded; on a refusal or an
 * exception the reader is left empty. */
bool
load_record (NauvixPpiReader *reader,
             RecordSource           &source)
{
  bool ok = false;
  // Exceptions stop here so that they don't pass through the C interface to its callers.
  try
    {
      ok = parse_record (reader, source);
    }
  catch (...)
    {
      ok = false;
    }
  if (!ok)
    {
      release_record (reader);
      return false;
    }
  // Set only after parsing has succeeded, because nauvix_ppi_reader_params hands out the block on
  // the strength of this flag.
  reader->loaded = TRUE;
  return true;
}

bool
load_bytes (NauvixPpiReader *reader,
            const guint8           *data,
            gsize                   size)
{
  if (data == NULL || size == 0)
    {
      g_warning ("NauvixPpiReader: invalid PPI data");
      return false;
    }
  MemorySource source (data, size);
  return load_record (reader, source);
}

/* A loaded reader loads nothing more until it is reset. */
bool
refuse_second_load (const NauvixPpiReader *reader)
{
  // TRUE means the load must stop, the opposite sense to the load functions' own result.
  if (!reader->loaded)
    return false;
  g_warning ("NauvixPpiReader: already loaded");
  return true;
}

} // namespace

static gboolean nauvix_ppi_reader_file_open (NauvixPpiReader *reader,
                                             const gchar            *file_name,
                                             goffset                *size);

static void
nauvix_ppi_reader_constructed (GObject *object)
{
  NauvixPpiReader *reader = NAUVIX_PPI_READER (object);

  reader->loaded = FALSE;
  reader->file = NULL;
  reader->stream = NULL;
  reader->params = NULL;
  reader->image = NULL;
  reader->image_length = 0;

  G_OBJECT_CLASS (nauvix_ppi_reader_parent_class)->constructed (object);
}

// Reset releases only a loaded record. That is enough here because every failed load has already
// released what it stored.
static void
nauvix_ppi_reader_finalize (GObject *object)
{
  nauvix_ppi_reader_reset (NAUVIX_PPI_READER (object));

  G_OBJECT_CLASS (nauvix_ppi_reader_parent_class)->finalize (object);
}

static void
nauvix_ppi_reader_class_init (NauvixPpiReaderClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->constructed = nauvix_ppi_reader_constructed;
  object_class->finalize = nauvix_ppi_reader_finalize;
}

static void
nauvix_ppi_reader_init (NauvixPpiReader *reader)
{
  (void) reader;
}

NauvixPpiReader *
nauvix_ppi_reader_new (void)
{
  return NAUVIX_PPI_READER (g_object_new (NAUVIX_TYPE_PPI_READER, NULL));
}

// The code is padded to five digits, so signal 7 is looked up as /org/nauvix/ppi/00007.ppi. The
// looked-up bytes are held until the return and parsing copies from them.
gboolean
nauvix_ppi_reader_load_from_resource (NauvixPpiReader *reader,
                                      guint            signal_code)
{
  g_return_val_if_fail (NAUVIX_IS_PPI_READER (reader), FALSE);

  if (refuse_second_load (reader))
    return FALSE;

  g_autofree gchar *path = g_strdup_printf ("/org/nauvix/ppi/%05d.ppi", signal_code);
  g_autoptr (GError) error = NULL;
  g_autoptr (GBytes) bytes = g_resources_lookup_data (path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (bytes == NULL)
    {
      g_warning ("NauvixPpiReader: %s", error->message);
      return FALSE;
    }

  gsize size = 0;
  auto data = (const guint8 *) g_bytes_get_data (bytes, &size);
  return load_bytes (reader, data, size);
}

// The record is copied during the call, so the reader keeps no pointer to the caller's data
// afterwards.
gboolean
nauvix_ppi_reader_load_from_data (NauvixPpiReader *reader,
                                  const guint8    *data,
                                  gsize            size)
{
  g_return_val_if_fail (NAUVIX_IS_PPI_READER (reader), FALSE);

  if (refuse_second_load (reader))
    return FALSE;
  return load_bytes (reader, data, size);
}

// On failure the file and perhaps the stream remain set in the reader; the caller must release
// them.
static gboolean
nauvix_ppi_reader_file_open (NauvixPpiReader *reader,
                             const gchar            *file_name,
                             goffset                *size)
{
  g_return_val_if_fail (file_name != NULL, FALSE);

  g_autoptr (GError) error = NULL;
  reader->file = g_file_new_for_path (file_name);
  reader->stream = g_file_read (reader->file, NULL, &error);
  if (reader->stream == NULL)
    {
      g_warning ("NauvixPpiReader: %s", error->message);
      return FALSE;
    }

  // The size is asked of the open stream, not of the path, so it belongs to the file actually
  // being read.
  g_autoptr (GFileInfo) info = g_file_input_stream_query_info (reader->stream, G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                                               NULL, &error);
  if (info == NULL)
    {
      g_warning ("NauvixPpiReader: %s", error->message);
      return FALSE;
    }
  *size = g_file_info_get_size (info);
  if (*size <= PPI_MIN_FILE_SIZE)
    {
      g_warning ("NauvixPpiReader: incorrect PPI file size");
      return FALSE;
    }
  return TRUE;
}

gboolean
nauvix_ppi_reader_load (NauvixPpiReader *reader,
                        const gchar     *file_name)
{
  g_return_val_if_fail (NAUVIX_IS_PPI_READER (reader), FALSE);

  if (refuse_second_load (reader))
    return FALSE;
  // A NULL name passes this test and is refused in nauvix_ppi_reader_file_open.
  if (file_name != NULL && !g_file_test (file_name, G_FILE_TEST_IS_REGULAR))
    {
      g_warning ("NauvixPpiReader: incorrect file %s", file_name);
      return FALSE;
    }

  goffset size = 0;
  if (!nauvix_ppi_reader_file_open (reader, file_name, &size))
    {
      g_warning ("NauvixPpiReader: open file error");
      release_record (reader);
      return FALSE;
    }

  StreamSource source (G_INPUT_STREAM (reader->stream), (gsize) size);
  // On failure load_record has already dropped the stream and file, so no further release is
  // needed.
  if (!load_record (reader, source))
    {
      g_warning ("NauvixPpiReader: read params error");
      return FALSE;
    }
  return TRUE;
}

gboolean
nauvix_ppi_reader_is_loaded (NauvixPpiReader *reader)
{
  g_return_val_if_fail (NAUVIX_IS_PPI_READER (reader), FALSE);

  return reader->loaded;
}

const NauvixPpiParams *
nauvix_ppi_reader_params (NauvixPpiReader *reader)
{
  g_return_val_if_fail (NAUVIX_IS_PPI_READER (reader), NULL);

  return reader->loaded ? (const NauvixPpiParams *) reader->params : NULL;
}

// Needs no loaded check, because the image pointer is NULL whenever no record is held.
const gfloat *
nauvix_ppi_reader_signal_image (NauvixPpiReader *reader)
{
  g_return_val_if_fail (NAUVIX_IS_PPI_READER (reader), NULL);

  return reader->image;
}

gint
nauvix_ppi_reader_signal_image_length (NauvixPpiReader *reader)
{
  g_return_val_if_fail (NAUVIX_IS_PPI_READER (reader), -1);

  return reader->image_length;
}

// Does nothing on an empty reader. Otherwise pointers handed out earlier become invalid and the
// reader can load again.
void
nauvix_ppi_reader_reset (NauvixPpiReader *reader)
{
  g_return_if_fail (NAUVIX_IS_PPI_READER (reader));

  if (reader->loaded)
    release_record (reader);
}
