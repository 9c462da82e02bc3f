#ifndef DELKA_DFD_READER_H
#define DELKA_DFD_READER_H

#include <glib-object.h>

G_BEGIN_DECLS

/* Heterodyne table of a filter record: n sine values, then n cosine values. */
typedef struct
{
  guint16  code;      /* n - 1 */
  guint32  size;      /* 8 × n bytes */
  gint32  *table;     /* 2 × n values, owned by the reader */
} DelkaDfdHeterodine;

/* Filter table of a filter record: n coefficients. */
typedef struct
{
  guint16  code_w;    /* written to "/PGL/DFD1/w_CodeW" */
  guint16  code_d;    /* written to "/PGL/DFD1/w_CodeD" */
  guint32  size;      /* 4 × n bytes */
  gint32  *table;     /* n values, owned by the reader */
} DelkaDfdFilter;

/* Hardware filter of a filter record. */
typedef struct
{
  gdouble freq1;      /* first filter frequency, Hz */
  gdouble freq2;      /* second filter frequency, Hz */
} DelkaDfdHwFilter;

#define DELKA_TYPE_DFD_READER (delka_dfd_reader_get_type ())
G_DECLARE_FINAL_TYPE (DelkaDfdReader, delka_dfd_reader, DELKA, DFD_READER, GObject)

DelkaDfdReader           *delka_dfd_reader_new            (void);

/* Releases what the reader held, then reads the filter record at `path`
 * ("/org/nauvix/dfd/%05d.dfd") from the library's resources. */
gboolean                  delka_dfd_reader_read_resource  (DelkaDfdReader *reader,
                                                           const gchar    *path);

const DelkaDfdHeterodine *delka_dfd_reader_get_heterodine (DelkaDfdReader *reader);
const DelkaDfdFilter     *delka_dfd_reader_get_filter     (DelkaDfdReader *reader);
const DelkaDfdHwFilter   *delka_dfd_reader_get_hw_filter  (DelkaDfdReader *reader);

/* Releases the three parts and the resource data; TRUE. */
gboolean                  delka_dfd_reader_free           (DelkaDfdReader *reader);

G_END_DECLS

#endif /* DELKA_DFD_READER_H */
