#ifndef VARNEL_PROCESS_H
#define VARNEL_PROCESS_H

#include <stddef.h>

#include <glib.h>

#include "varnel-osc-enums.h"
#include "varnel-osc-export.h"

G_BEGIN_DECLS

/* What one channel of the oscilloscope computes.  The record is read in
 * place by other programs, so its layout is fixed (byte offsets in the
 * comments).  After the four common fields comes the part of the record's
 * type.  The strings belong to the record; records are copied, never
 * shared. */
typedef struct
{
  gint32 type;                  /*  0: VarnelProcessType */
  gint32 id;                    /*  4: process id, -1 while none */
  gint32 math;                  /*  8: VarnelMathFlags */
  gint32 unit;                  /* 12: y unit (VarnelYmeasureType; VarnelYmeasureExtType
                                 *     for spectra); the database channel of a log */
  union
  {
    /* real, amplitude, tvg, complex, signal */
    struct
    {
      gint32   source;          /* 16: source type */
      gint32   channel;         /* 20: channel index from 1 */
      gboolean noise;           /* 24: read the noise data */
      gboolean convolve;        /* 28: compress (amplitude, complex) */
    } acoustic;

    struct
    {
      gint32 channel;           /* 16: navigation channel index from 1 */
      gint32 sentence_kind;     /* 20: always 8 */
      gint32 sentence_field;    /* 24: always 13 */
    } depth;

    struct
    {
      gchar *file;              /* 16: path of the file */
    } import;

    struct
    {
      gchar   *source_key;      /* 16: "SCOPE/CHANNEL" of the source */
      gint32   source_id;       /* 24: process id of the source */
      gboolean heterodyne_change; /* 28 */
      gdouble  heterodyne;      /* 32: Hz */
    } spectrum;

    struct
    {
      gchar  *first_key;        /* 16 */
      gint32  first_id;         /* 24 */
      gchar  *second_key;       /* 32 */
      gint32  second_id;        /* 40 */
      gint32  operation;        /* 44: VarnelOperationType */
    } binary;
  };
} VarnelProcess;

/* Copies type, id, math and the fields of src's type into dst (the unit
 * of an import record is not copied).  Strings are copied; the strings dst
 * held in its own type's places are released first.  Nothing when either
 * is NULL.  Any thread. */
VARNEL_OSC_EXPORT void           varnel_process_copy     (VarnelProcess       *dst,
                                                          const VarnelProcess *src);

/* A new zero-filled record with src's fields copied as above; release it
 * with varnel_process_free.  NULL for NULL. */
VARNEL_OSC_EXPORT VarnelProcess *varnel_process_new_copy (const VarnelProcess *src);

/* Releases the strings of a record and zero-fills it (for records kept in
 * place, such as those inside other records). */
VARNEL_OSC_EXPORT void           varnel_process_clear    (VarnelProcess       *process);

/* Releases a record made by varnel_process_new_copy, strings included. */
VARNEL_OSC_EXPORT void           varnel_process_free     (VarnelProcess       *process);

G_END_DECLS

#endif /* VARNEL_PROCESS_H */
