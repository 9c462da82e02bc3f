/*
 * Decodes the common record header field by field from raw bytes and accepts it by its magic
 * alone, leaving type and length for the caller to judge.
 */
#include "nauvix-record-header.h"

#include <cstddef>
#include <cstring>

#include "delka-records-private.h"

static_assert (sizeof (NauvixRecordHeader) == NAUVIX_RECORD_HEADER_SIZE, "record header is 16 bytes");
static_assert (offsetof (NauvixRecordHeader, version) == 8, "version at 8");
static_assert (offsetof (NauvixRecordHeader, type) == 10, "type at 10");
static_assert (offsetof (NauvixRecordHeader, length) == 12, "length at 12");

static const guint8 record_magic[8] = { 0x0F, 0x0F, 0xAA, 0x55, 0xAC, 0xCA, 0x00, 0xFF };

gboolean
nauvix_record_header_parse (const guint8       *data,
                            gsize               size,
                            NauvixRecordHeader *header)
{
  if (data == NULL || header == NULL || size < NAUVIX_RECORD_HEADER_SIZE)
    return FALSE;
  // The fields are filled before the magic is compared, so a FALSE result can still leave values
  // in the header that must not be used.
  memcpy (header->magic, data, sizeof header->magic);
  header->version = delka_records_u16 (data + 8);
  header->type = delka_records_u16 (data + 10);
  header->length = delka_records_u32 (data + 12);
  return memcmp (header->magic, record_magic, sizeof record_magic) == 0;
}
