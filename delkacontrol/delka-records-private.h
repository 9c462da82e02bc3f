#ifndef DELKA_RECORDS_PRIVATE_H
#define DELKA_RECORDS_PRIVATE_H

/* Internal entry points of the record readers: they parse a record held in
 * memory, exactly as the resource loaders do after the lookup.  Used by the
 * loaders themselves and by the fuzz targets; not installed. */

#include <string.h>

#include "delka-dfd-reader.h"
#include "nauvix-ppi-reader.h"

G_BEGIN_DECLS

gboolean nauvix_ppi_reader_load_from_data (NauvixPpiReader *reader,
                                           const guint8    *data,
                                           gsize            size);

gboolean delka_dfd_reader_read_data       (DelkaDfdReader  *reader,
                                           const guint8    *data,
                                           gsize            size);

static inline guint16
delka_records_u16 (const guint8 *p)
{
  guint16 v;
  memcpy (&v, p, sizeof v);
  return GUINT16_FROM_LE (v);
}

static inline guint32
delka_records_u32 (const guint8 *p)
{
  guint32 v;
  memcpy (&v, p, sizeof v);
  return GUINT32_FROM_LE (v);
}

static inline gdouble
delka_records_f64 (const guint8 *p)
{
  guint64 bits;
  gdouble v;
  memcpy (&bits, p, sizeof bits);
  bits = GUINT64_FROM_LE (bits);
  memcpy (&v, &bits, sizeof v);
  return v;
}

G_END_DECLS

#endif /* DELKA_RECORDS_PRIVATE_H */
