#ifndef DELKA_RECORDS_PRIVATE_H
#define DELKA_RECORDS_PRIVATE_H

/* Internal entry points of the record readers: they parse a record held in
 * memory, exactly as the resource loaders do after the lookup.  Used by the
 * loaders themselves and by the fuzz targets; not installed. */

#include "delka-dfd-reader.h"
#include "delka-le-private.h"
#include "nauvix-ppi-reader.h"

G_BEGIN_DECLS

gboolean nauvix_ppi_reader_load_from_data (NauvixPpiReader *reader,
                                           const guint8    *data,
                                           gsize            size);

gboolean delka_dfd_reader_read_data       (DelkaDfdReader  *reader,
                                           const guint8    *data,
                                           gsize            size);

/* The record readers' names for the shared little-endian readers. */
static inline guint16
delka_records_u16 (const guint8 *p)
{
  return delka_le_read_u16 (p);
}

static inline guint32
delka_records_u32 (const guint8 *p)
{
  return delka_le_read_u32 (p);
}

static inline gdouble
delka_records_f64 (const guint8 *p)
{
  return delka_le_read_f64 (p);
}

G_END_DECLS

#endif /* DELKA_RECORDS_PRIVATE_H */
