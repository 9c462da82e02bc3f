/*
 * Turns a generator record into a board's item: the block in host byte order, the raw samples and
 * the form the controller takes. The resource reader finds the record by signal code and hands its
 * bytes to the memory reader, which checks header, type and size before it copies a sample. The
 * item owns both arrays; the memory reader clears them first, so an item must be zeroed before its
 * first use.
 */
#include "delka-dds-item.h"

#include <gio/gio.h>

#include <cstddef>
#include <cstring>

#include "delka-records-private.h"
#include "nauvix-record-header.h"

// The block is filled by one memcpy from the record, so the struct must match the record's layout
// byte for byte; a shifted field stops the build here.
static_assert (sizeof (DelkaDdsBlock) == DELKA_DDS_BLOCK_SIZE, "generator block is 144 bytes");
static_assert (offsetof (DelkaDdsBlock, mode) == 2, "mode at 2");
static_assert (offsetof (DelkaDdsBlock, flags) == 3, "flags at 3");
static_assert (offsetof (DelkaDdsBlock, time_r) == 10, "TimeR at 10");
static_assert (offsetof (DelkaDdsBlock, time_i) == 12, "TimeI at 12");
static_assert (offsetof (DelkaDdsBlock, duration) == 122, "duration at 122");
static_assert (offsetof (DelkaDdsBlock, sample_rate) == 130, "sampling rate at 130");
static_assert (offsetof (DelkaDdsBlock, sample_multiple) == 138, "selector at 138");
static_assert (offsetof (DelkaDdsBlock, rpd) == 139, "RPD at 139");
static_assert (offsetof (DelkaDdsBlock, count) == 140, "count at 140");
static_assert (NAUVIX_RECORD_HEADER_SIZE + DELKA_DDS_BLOCK_SIZE == DELKA_DDS_DATA_OFFSET, "data at 160");

void
delka_dds_item_clear (DelkaDdsItem *item)
{
  g_return_if_fail (item != NULL);

  g_clear_pointer (&item->raw, g_free);
  g_clear_pointer (&item->data, g_free);
  item->raw_size = 0;
  item->data_size = 0;
}

static guint8 *
copy_bytes (const guint8 *p,
            gsize         size)
{
  auto out = (guint8 *) g_malloc (size);
  memcpy (out, p, size);
  return out;
}

static gboolean
is_code_mode (guint8 mode)
{
  return mode == 4 || mode == 6;
}

gboolean
delka_dds_item_read_data (DelkaDdsItem *item,
                          const guint8 *data,
                          gsize         size,
                          guint         signal_code)
{
  g_return_val_if_fail (item != NULL, FALSE);

  // Clearing comes before the checks, so a refused record leaves the item without data instead of
  // with the previous signal's samples.
  delka_dds_item_clear (item);
  if (data == NULL || size == 0)
    {
      g_warning ("DelkaGeneration5th: invalid DDS data");
      return FALSE;
    }

  NauvixRecordHeader header;
  if (!nauvix_record_header_parse (data, size, &header))
    {
      g_warning ("DelkaGeneration5th: invalid record header");
      return FALSE;
    }
  if (header.type != NAUVIX_RECORD_TYPE_GENERATOR)
    {
      g_warning ("DelkaGeneration5th: unexpected record type");
      return FALSE;
    }
  if (size < DELKA_DDS_DATA_OFFSET)
    {
      /* Not even a whole generator block. */
      g_warning ("DelkaGeneration5th: Invalid data in dds file with code %d", (gint) signal_code);
      return FALSE;
    }

  // From here on a refusal leaves the new block in the item, with NULL arrays and both sizes 0.
  memcpy (&item->block, data + NAUVIX_RECORD_HEADER_SIZE, DELKA_DDS_BLOCK_SIZE);
  item->block.code = GUINT16_FROM_LE (item->block.code);
  item->block.time_r = GUINT16_FROM_LE (item->block.time_r);
  item->block.time_i = GUINT16_FROM_LE (item->block.time_i);
  // The doubles lie at unaligned offsets and GLib has no swap macro for them, so they are decoded
  // from the record's bytes, not in place.
  item->block.duration = delka_records_f64 (data + NAUVIX_RECORD_HEADER_SIZE + offsetof (DelkaDdsBlock, duration));
  item->block.sample_rate = delka_records_f64 (data + NAUVIX_RECORD_HEADER_SIZE + offsetof (DelkaDdsBlock, sample_rate));
  item->block.count = GUINT16_FROM_LE (item->block.count);

  gsize count = item->block.count;
  // A count of 0 is refused without a warning, even when sample bytes follow the block.
  if (count == 0)
    return FALSE;

  const gsize width = is_code_mode (item->block.mode) ? 1 : 2;
  // With a count of 100, mode 4 needs 160 + 100 = 260 bytes and a sample table 160 + 200 = 360.
  const gsize expected = DELKA_DDS_DATA_OFFSET + count * width;
  /* A record above the largest valid size is refused even when its count
   * is small: the count it would grow to does not fit the block. */
  if (expected > DELKA_DDS_MAX_SIZE || size > DELKA_DDS_MAX_SIZE)
    {
      g_warning ("DelkaGeneration5th: Invalid size of dds file with code %d", (gint) signal_code);
      return FALSE;
    }
  if (size < expected)
    {
      g_warning ("DelkaGeneration5th: Invalid data in dds file with code %d", (gint) signal_code);
      return FALSE;
    }
  if (size > expected)
    {
      // Extra bytes override the stored count: a sample table of 171 bytes with count 3 (166
      // expected) gets count 11 / 2 = 5, the odd last byte dropped. The size limit keeps the count
      // at 16240 or less, so the cast loses nothing.
      count = (size - DELKA_DDS_DATA_OFFSET) / width;
      item->block.count = (guint16) count;
    }

  item->raw_size = count * width;
  item->raw = copy_bytes (data + DELKA_DDS_DATA_OFFSET, item->raw_size);
  if (width == 1)
    {
      item->data_size = item->raw_size;
      item->data = copy_bytes (item->raw, item->raw_size);
    }
  else
    {
      item->data_size = count * sizeof (guint32);
      auto words = g_new (guint32, count);
      for (gsize i = 0; i < count; i++)
        words[i] = delka_records_u16 (item->raw + 2 * i);
      item->data = (guint8 *) words;
    }
  return TRUE;
}

gboolean
delka_dds_item_read_resource (DelkaDdsItem *item,
                              guint         signal_code)
{
  g_return_val_if_fail (item != NULL, FALSE);

  g_autofree gchar *path = g_strdup_printf ("/org/nauvix/dds/%05d.dds", signal_code);
  g_autoptr (GError) error = NULL;
  // The reference keeps the resource bytes alive until return; the item takes copies, so it never
  // points into them.
  g_autoptr (GBytes) bytes = g_resources_lookup_data (path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (bytes == NULL)
    {
      g_warning ("DelkaGeneration5th: %s", error->message);
      return FALSE;
    }

  gsize size = 0;
  auto data = (const guint8 *) g_bytes_get_data (bytes, &size);
  return delka_dds_item_read_data (item, data, size, signal_code);
}
