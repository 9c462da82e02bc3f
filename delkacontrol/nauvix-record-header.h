#ifndef NAUVIX_RECORD_HEADER_H
#define NAUVIX_RECORD_HEADER_H

#include <glib.h>

G_BEGIN_DECLS

/* The 16-byte header at the start of every signal (.ppi), generator (.dds)
 * and filter (.dfd) record, little-endian on disk. */

#define NAUVIX_RECORD_HEADER_SIZE     16

#define NAUVIX_RECORD_TYPE_SIGNAL     0x200
#define NAUVIX_RECORD_TYPE_GENERATOR  0x201
#define NAUVIX_RECORD_TYPE_HETERODYNE 0x208
#define NAUVIX_RECORD_TYPE_FILTER     0x209
#define NAUVIX_RECORD_TYPE_HW_FILTER  0x20A

#pragma pack(push, 1)
typedef struct
{
  guint8  magic[8];   /* 0F 0F AA 55 AC CA 00 FF */
  guint16 version;    /* 256 in every shipped record; not tested */
  guint16 type;       /* NAUVIX_RECORD_TYPE_* */
  guint32 length;     /* bytes after the header (some records count the header too) */
} NauvixRecordHeader;
#pragma pack(pop)

/* Reads the header at the start of `data` (host byte order in `header`).
 * FALSE when fewer than 16 bytes are given or the magic is wrong. */
gboolean nauvix_record_header_parse (const guint8       *data,
                                     gsize               size,
                                     NauvixRecordHeader *header);

G_END_DECLS

#endif /* NAUVIX_RECORD_HEADER_H */
