#ifndef DELKA_LE_PRIVATE_H
#define DELKA_LE_PRIVATE_H

/* Little-endian fields of packed wire and file records, read and written
 * through bytes so that no unaligned pointer into a buffer is dereferenced.
 * Each helper inlines to a single load or store on a little-endian host.
 * Internal to the library and its close users; not installed. */

#include <string.h>

#include <glib.h>

G_BEGIN_DECLS

static inline guint16
delka_le_read_u16 (const guint8 *p)
{
  guint16 v;
  memcpy (&v, p, sizeof v);
  return GUINT16_FROM_LE (v);
}

static inline guint32
delka_le_read_u32 (const guint8 *p)
{
  guint32 v;
  memcpy (&v, p, sizeof v);
  return GUINT32_FROM_LE (v);
}

static inline guint64
delka_le_read_u64 (const guint8 *p)
{
  guint64 v;
  memcpy (&v, p, sizeof v);
  return GUINT64_FROM_LE (v);
}

static inline gfloat
delka_le_read_f32 (const guint8 *p)
{
  guint32 bits = delka_le_read_u32 (p);
  gfloat v;
  memcpy (&v, &bits, sizeof v);
  return v;
}

static inline gdouble
delka_le_read_f64 (const guint8 *p)
{
  guint64 bits = delka_le_read_u64 (p);
  gdouble v;
  memcpy (&v, &bits, sizeof v);
  return v;
}

static inline void
delka_le_write_u16 (guint8 *p, guint16 v)
{
  v = GUINT16_TO_LE (v);
  memcpy (p, &v, sizeof v);
}

static inline void
delka_le_write_u32 (guint8 *p, guint32 v)
{
  v = GUINT32_TO_LE (v);
  memcpy (p, &v, sizeof v);
}

static inline void
delka_le_write_u64 (guint8 *p, guint64 v)
{
  v = GUINT64_TO_LE (v);
  memcpy (p, &v, sizeof v);
}

static inline void
delka_le_write_f32 (guint8 *p, gfloat v)
{
  guint32 bits;
  memcpy (&bits, &v, sizeof bits);
  delka_le_write_u32 (p, bits);
}

static inline void
delka_le_write_f64 (guint8 *p, gdouble v)
{
  guint64 bits;
  memcpy (&bits, &v, sizeof bits);
  delka_le_write_u64 (p, bits);
}

G_END_DECLS

#endif /* DELKA_LE_PRIVATE_H */
