/*
 * Turns a filter record, taken from a library resource or from the caller's memory, into up to
 * three parts: a heterodyne table, a filter table and a hardware filter. Both read functions first
 * release what an earlier read left, then walk_record() steps from header to header and hands the
 * known sub-records to read_part(), which checks and stores them. Tables are copied out, so the
 * getters lend memory that belongs to the reader and lasts until the next read,
 * delka_dfd_reader_free() or finalize. A read that fails part-way returns FALSE but keeps the
 * parts stored before the failure.
 */
#include "delka-dfd-reader.h"

#include <gio/gio.h>

#include "delka-records-private.h"
#include "nauvix-record-header.h"

/* A known sub-record: header, then a 64-byte parameter area, then its table. */
#define DFD_PART_SIZE        (NAUVIX_RECORD_HEADER_SIZE + 64)
// Byte offsets from the start of a sub-record, header included. Types reuse the same bytes: 16 is
// a count in a heterodyne part and a double in a hardware filter part.
#define DFD_HET_COUNT        16
#define DFD_CHECK_BYTE       18
#define DFD_FIR_COUNT        44
#define DFD_FIR_CODE_D       48
#define DFD_FIR_CODE_W       50
#define DFD_HW_FREQ1         16
#define DFD_HW_FREQ2         24

struct _DelkaDfdReader
{
  GObject parent_instance;

  /* The record and its parts: the thread that loads it, and its readers
   * after. */
  GBytes             *data;
  DelkaDfdHeterodine *heterodine;
  DelkaDfdFilter     *filter;
  DelkaDfdHwFilter   *hw_filter;
};

G_DEFINE_FINAL_TYPE (DelkaDfdReader, delka_dfd_reader, G_TYPE_OBJECT)

static gint32 *
copy_table (const guint8 *p,
            gsize         count)
{
  gint32 *table = g_new (gint32, count);
  for (gsize i = 0; i < count; i++)
    table[i] = (gint32) delka_records_u32 (p + 4 * i);
  return table;
}

static void
free_heterodine (DelkaDfdHeterodine *part)
{
  g_free (part->table);
  g_free (part);
}

static void
free_filter (DelkaDfdFilter *part)
{
  g_free (part->table);
  g_free (part);
}

static void
release_parts (DelkaDfdReader *self)
{
  g_clear_pointer (&self->heterodine, free_heterodine);
  g_clear_pointer (&self->filter, free_filter);
  g_clear_pointer (&self->hw_filter, g_free);
  g_clear_pointer (&self->data, g_bytes_unref);
}

/* Reads one known sub-record at `p` (`left` bytes to the record's end) into
 * the reader.  Returns the sub-record's size, or 0 when it is refused:
 * a failed condition, or a part or table that reaches beyond the record. */
static gsize
read_part (DelkaDfdReader *self,
           guint16                type,
           const guint8          *p,
           gsize                  left)
{
  // The fixed area must be present before a field is read; this also keeps `left - DFD_PART_SIZE`
  // below from wrapping.
  if (left < DFD_PART_SIZE)
    return 0;

  if (type == NAUVIX_RECORD_TYPE_HW_FILTER)
    {
      gdouble f1 = delka_records_f64 (p + DFD_HW_FREQ1);
      gdouble f2 = delka_records_f64 (p + DFD_HW_FREQ2);
      if (f1 == 0.0 || f2 == 0.0)
        return 0;
      // A repeated sub-record replaces the earlier one, and only after its own checks have passed.
      g_clear_pointer (&self->hw_filter, g_free);
      self->hw_filter = g_new (DelkaDfdHwFilter, 1);
      self->hw_filter->freq1 = f1;
      self->hw_filter->freq2 = f2;
      return DFD_PART_SIZE;
    }

  // Tested after the hardware filter branch, because there byte 18 lies inside the first
  // frequency.
  if (p[DFD_CHECK_BYTE] == 0)
    return 0;

  if (type == NAUVIX_RECORD_TYPE_HETERODYNE)
    {
      gsize n = delka_records_u16 (p + DFD_HET_COUNT);
      // Zero is refused, which also keeps n - 1 from wrapping. With n = 4 the table takes 32
      // bytes, holds 8 values and the code is 3.
      if (n == 0 || 8 * n > left - DFD_PART_SIZE)
        return 0;
      g_clear_pointer (&self->heterodine, free_heterodine);
      self->heterodine = g_new (DelkaDfdHeterodine, 1);
      self->heterodine->code = (guint16) (n - 1);
      self->heterodine->size = (guint32) (8 * n);
      self->heterodine->table = copy_table (p + DFD_PART_SIZE, 2 * n);
      return DFD_PART_SIZE + 8 * n;
    }

  // Only the filter type is left here, since walk_record() passes in just three types. Its values
  // take 4 bytes each, so n = 100 needs 400 bytes after the fixed area.
  gsize n = delka_records_u16 (p + DFD_FIR_COUNT);
  if (n == 0 || 4 * n > left - DFD_PART_SIZE)
    return 0;
  g_clear_pointer (&self->filter, free_filter);
  self->filter = g_new (DelkaDfdFilter, 1);
  self->filter->code_w = delka_records_u16 (p + DFD_FIR_CODE_W);
  self->filter->code_d = delka_records_u16 (p + DFD_FIR_CODE_D);
  self->filter->size = (guint32) (4 * n);
  self->filter->table = copy_table (p + DFD_PART_SIZE, n);
  return DFD_PART_SIZE + 4 * n;
}

/* Walks the sub-records of a filter record.  Headers of other types are
 * stepped over 16 bytes at a time; the walk ends with success right after a
 * known part that reaches the record's end.  A header or part that does not
 * fit in what is left of the record fails the read. */
static gboolean
walk_record (DelkaDfdReader *self,
             const guint8          *data,
             gsize                  size)
{
  gsize consumed = 0;

  for (;;)
    {
      NauvixRecordHeader header;
      if (!nauvix_record_header_parse (data + consumed, size - consumed, &header))
        return FALSE;

      if (header.type != NAUVIX_RECORD_TYPE_HETERODYNE
          && header.type != NAUVIX_RECORD_TYPE_FILTER
          && header.type != NAUVIX_RECORD_TYPE_HW_FILTER)
        {
          // Only the header is skipped, so the body of an unknown sub-record is tried as headers
          // too.
          consumed += NAUVIX_RECORD_HEADER_SIZE;
          continue;
        }

      gsize part = read_part (self, header.type, data + consumed, size - consumed);
      if (part == 0)
        return FALSE;
      // read_part() returns at most the bytes left, so `size - consumed` cannot wrap.
      consumed += part;
      if (size - consumed < 1)
        return TRUE;
    }
}

static void
delka_dfd_reader_finalize (GObject *object)
{
  delka_dfd_reader_free (DELKA_DFD_READER (object));

  G_OBJECT_CLASS (delka_dfd_reader_parent_class)->finalize (object);
}

static void
delka_dfd_reader_class_init (DelkaDfdReaderClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = delka_dfd_reader_finalize;
}

// Nothing to set: GObject hands out zero-filled instances, so the parts start as NULL, which
// g_clear_pointer() skips.
static void
delka_dfd_reader_init (DelkaDfdReader *self)
{
  (void) self;
}

DelkaDfdReader *
delka_dfd_reader_new (void)
{
  return DELKA_DFD_READER (g_object_new (DELKA_TYPE_DFD_READER, NULL));
}

gboolean
delka_dfd_reader_read_resource (DelkaDfdReader *self,
                                const gchar    *path)
{
  g_return_val_if_fail (DELKA_IS_DFD_READER (self), FALSE);

  // Done before the lookup, so a missing resource leaves the reader empty rather than holding the
  // previous record.
  release_parts (self);

  g_autoptr (GError) error = NULL;
  GBytes *bytes = g_resources_lookup_data (path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (bytes == NULL)
    {
      g_warning ("DelkaDfdReader: %s", error->message);
      return FALSE;
    }
  if (g_bytes_get_size (bytes) == 0)
    {
      g_warning ("DelkaDfdReader: invalid DFD data");
      g_bytes_unref (bytes);
      return FALSE;
    }

  // The reader takes over the reference that the lookup returned; release_parts() drops it.
  self->data = bytes;
  gsize size = 0;
  auto data = (const guint8 *) g_bytes_get_data (bytes, &size);
  return walk_record (self, data, size);
}

// Works on the caller's bytes without keeping them: self->data stays NULL, and the buffer may be
// freed once this returns.
gboolean
delka_dfd_reader_read_data (DelkaDfdReader *self,
                            const guint8   *data,
                            gsize           size)
{
  g_return_val_if_fail (DELKA_IS_DFD_READER (self), FALSE);

  release_parts (self);
  if (data == NULL || size == 0)
    {
      g_warning ("DelkaDfdReader: invalid DFD data");
      return FALSE;
    }
  return walk_record (self, data, size);
}

// NULL when no such part has been read. The same holds for the two getters below.
const DelkaDfdHeterodine *
delka_dfd_reader_get_heterodine (DelkaDfdReader *self)
{
  g_return_val_if_fail (DELKA_IS_DFD_READER (self), NULL);

  return self->heterodine;
}

const DelkaDfdFilter *
delka_dfd_reader_get_filter (DelkaDfdReader *self)
{
  g_return_val_if_fail (DELKA_IS_DFD_READER (self), NULL);

  return self->filter;
}

const DelkaDfdHwFilter *
delka_dfd_reader_get_hw_filter (DelkaDfdReader *self)
{
  g_return_val_if_fail (DELKA_IS_DFD_READER (self), NULL);

  return self->hw_filter;
}

// Empties the reader but does not drop a reference to the object, which can be used for another
// read. Finalize comes through here as well.
gboolean
delka_dfd_reader_free (DelkaDfdReader *self)
{
  g_return_val_if_fail (DELKA_IS_DFD_READER (self), FALSE);

  release_parts (self);
  return TRUE;
}
