#ifndef NAUVIX_BUFFER_H
#define NAUVIX_BUFFER_H

#include <glib-object.h>

#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* Types of data points.  Integer samples are little-endian; "ADC" types
 * hold signed samples in the low bits of their words (higher bits may
 * carry flags), two's complement except the complex 14-bit type, whose
 * samples are offset binary (0x2000 is zero); complex types hold the real
 * part first. */
typedef enum
{
  NAUVIX_DATA_TYPE_INVALID             = 0,
  NAUVIX_DATA_TYPE_BLOB                = 1,  /* bytes */
  NAUVIX_DATA_TYPE_STRING              = 2,  /* text with its terminating zero */
  NAUVIX_DATA_TYPE_ADC_12BIT           = 3,  /* 16-bit word */
  NAUVIX_DATA_TYPE_ADC_14BIT           = 4,  /* 16-bit word */
  NAUVIX_DATA_TYPE_ADC_16BIT           = 5,  /* 16-bit word */
  NAUVIX_DATA_TYPE_AMPLITUDE_INT8      = 6,  /* unsigned 8 bits */
  NAUVIX_DATA_TYPE_AMPLITUDE_INT16     = 7,  /* unsigned 16 bits */
  NAUVIX_DATA_TYPE_ADC_24BIT           = 8,  /* 32-bit word */
  NAUVIX_DATA_TYPE_AMPLITUDE_INT32     = 9,  /* unsigned 32 bits */
  NAUVIX_DATA_TYPE_FLOAT               = 10, /* 32-bit float */
  NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT   = 11, /* two 16-bit words */
  NAUVIX_DATA_TYPE_COMPLEX_ADC_12BIT   = 12, /* two 16-bit words */
  NAUVIX_DATA_TYPE_COMPLEX_ADC_16BIT   = 13, /* two 16-bit words */
  NAUVIX_DATA_TYPE_COMPLEX_FLOAT       = 15, /* two 32-bit floats */
  NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT = 18  /* unsigned, low 24 bits of a 32-bit word */
} NauvixDataType;

typedef struct
{
  gfloat re;
  gfloat im;
} NauvixComplexFloat;

/* Bytes of one point of the type; 0 for an unknown type. */
NAUVIX_TYPES_EXPORT
guint32 nauvix_data_get_point_size (NauvixDataType type);

/* A typed block of data points: its own copy, or memory of the caller
 * wrapped without a copy.  Its own storage only grows, so refilling a
 * buffer of the same size allocates nothing. */

#define NAUVIX_TYPE_BUFFER (nauvix_buffer_get_type ())
NAUVIX_TYPES_EXPORT
G_DECLARE_FINAL_TYPE (NauvixBuffer, nauvix_buffer, NAUVIX, BUFFER, GObject)

NAUVIX_TYPES_EXPORT
NauvixBuffer         *nauvix_buffer_new               (void);

/* Points the buffer at the caller's memory, which must stay valid (and is
 * written by in-place users) until the buffer is set again. */
NAUVIX_TYPES_EXPORT
void                  nauvix_buffer_wrap              (NauvixBuffer             *buffer,
                                                       NauvixDataType            type,
                                                       gconstpointer             data,
                                                       guint32                   size);

/* Copies size bytes into the buffer's own storage. */
NAUVIX_TYPES_EXPORT
void                  nauvix_buffer_set               (NauvixBuffer             *buffer,
                                                       NauvixDataType            type,
                                                       gconstpointer             data,
                                                       guint32                   size);

/* The data and their size in bytes (NULL when empty). */
NAUVIX_TYPES_EXPORT
gpointer              nauvix_buffer_get               (NauvixBuffer             *buffer,
                                                       guint32                  *size);

NAUVIX_TYPES_EXPORT
NauvixDataType        nauvix_buffer_get_data_type     (NauvixBuffer             *buffer);

/* Changes the type only; the bytes stay as they are. */
NAUVIX_TYPES_EXPORT
void                  nauvix_buffer_set_data_type     (NauvixBuffer             *buffer,
                                                       NauvixDataType            type);

NAUVIX_TYPES_EXPORT
void                  nauvix_buffer_set_float         (NauvixBuffer             *buffer,
                                                       const gfloat             *data,
                                                       guint32                   n_points);

/* The points of a float buffer, NULL for another type or no points. */
NAUVIX_TYPES_EXPORT
gfloat               *nauvix_buffer_get_float         (NauvixBuffer             *buffer,
                                                       guint32                  *n_points);

NAUVIX_TYPES_EXPORT
void                  nauvix_buffer_set_complex_float (NauvixBuffer             *buffer,
                                                       const NauvixComplexFloat *data,
                                                       guint32                   n_points);

NAUVIX_TYPES_EXPORT
NauvixComplexFloat   *nauvix_buffer_get_complex_float (NauvixBuffer             *buffer,
                                                       guint32                  *n_points);

/* Converts samples of a real type to floats and of a complex type to
 * complex floats, integer samples scaled to full scale 1.0 (signed ones
 * to -1.0 ... 1.0, amplitudes to 0.0 ... 1.0; complex 14-bit words
 * (w & 0x3FFF - 0x2000) / 0x2000); a trailing part of a point
 * is ignored.  FALSE (buffer unchanged) for text, bytes or an unknown
 * type. */
NAUVIX_TYPES_EXPORT
gboolean              nauvix_buffer_import            (NauvixBuffer             *buffer,
                                                       NauvixDataType            type,
                                                       gconstpointer             data,
                                                       guint32                   size);

/* Makes buffer its own copy of the data and type of src. */
NAUVIX_TYPES_EXPORT
void                  nauvix_buffer_copy              (NauvixBuffer             *buffer,
                                                       NauvixBuffer             *src);

G_END_DECLS

#endif /* NAUVIX_BUFFER_H */
