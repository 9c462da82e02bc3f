#ifndef NAUVIX_PPI_READER_H
#define NAUVIX_PPI_READER_H

#include <glib-object.h>

#include "delka-export.h"

G_BEGIN_DECLS

/* Parameter block of a signal record: 164 bytes in records of kinds 0 and 1,
 * 256 in records of kind 2.  The reader always hands out 256 bytes, the
 * extension zero-filled for kinds 0 and 1.  Little-endian, packed. */
#pragma pack(push, 1)
typedef struct
{
  guint16   code;               /*   0: signal code */
  guint32   flags;              /*   2: bit 31 shifted spectrum; bit 14 minimum of 90 samples */
  guint32   field_6;            /*   6: carried */
  guint8    kind;               /*  10: 0, 1 or 2 (2: 256-byte block) */
  guint8    signal_type;        /*  11: 0 tone, 1 LFM, 2 third form */
  gunichar2 national_name[20];  /*  12: UTF-16LE, zero-filled */
  gunichar2 name[20];           /*  52: UTF-16LE Latin name, zero-filled */
  gdouble   constant_92;        /*  92: record constant, carried */
  gdouble   freq_start;         /* 100: Hz */
  gdouble   freq_end;           /* 108: Hz */
  gdouble   duration;           /* 116: pulse duration, s */
  gdouble   constant_124;       /* 124: record constant, carried */
  guint32   periods;            /* 132: carrier periods in the pulse, carried */
  guint32   periods_2;          /* 136: carried */
  gdouble   sample_rate;        /* 140: sampling rate of the received signal, Hz */
  gdouble   second_rate;        /* 148: Hz */
  guint32   field_156;          /* 156: carried */
  guint8    field_160;          /* 160: carried */
  guint8    field_161;          /* 161: carried */
  guint8    power_percent;      /* 162: 5th-generation power percentage, 0: not given */
  guint8    field_163;          /* 163: carried */
  guint8    extension[92];      /* 164: kind 2 only, carried */
} NauvixPpiParams;
#pragma pack(pop)

#define NAUVIX_PPI_PARAMS_SIZE       256
#define NAUVIX_PPI_PARAMS_SHORT_SIZE 164

#define NAUVIX_TYPE_PPI_READER (nauvix_ppi_reader_get_type ())
DELKA_EXPORT
G_DECLARE_FINAL_TYPE (NauvixPpiReader, nauvix_ppi_reader, NAUVIX, PPI_READER, GObject)

DELKA_EXPORT
NauvixPpiReader       *nauvix_ppi_reader_new                 (void);

/* Loads "/org/nauvix/ppi/%05d.ppi" from the library's resources. */
DELKA_EXPORT
gboolean               nauvix_ppi_reader_load_from_resource  (NauvixPpiReader *reader,
                                                              guint            signal_code);

/* Loads a record of the same format from a file. */
DELKA_EXPORT
gboolean               nauvix_ppi_reader_load                (NauvixPpiReader *reader,
                                                              const gchar     *file_name);

DELKA_EXPORT
gboolean               nauvix_ppi_reader_is_loaded           (NauvixPpiReader *reader);

/* The reader's own block, valid until reset, the next load or finalisation. */
DELKA_EXPORT
const NauvixPpiParams *nauvix_ppi_reader_params              (NauvixPpiReader *reader);

/* Interleaved float pairs, NULL when the record had no image. */
DELKA_EXPORT
const gfloat          *nauvix_ppi_reader_signal_image        (NauvixPpiReader *reader);

/* Number of pairs (0 without an image), -1 for a non-reader. */
DELKA_EXPORT
gint                   nauvix_ppi_reader_signal_image_length (NauvixPpiReader *reader);

DELKA_EXPORT
void                   nauvix_ppi_reader_reset               (NauvixPpiReader *reader);

G_END_DECLS

#endif /* NAUVIX_PPI_READER_H */
