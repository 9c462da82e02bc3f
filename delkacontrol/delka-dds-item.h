#ifndef DELKA_DDS_ITEM_H
#define DELKA_DDS_ITEM_H

#include <glib.h>

G_BEGIN_DECLS

/* Generator block of a generator record (.dds), record bytes 16 to 159;
 * little-endian, packed. */
#pragma pack(push, 1)
typedef struct
{
  guint16 code;              /*   0: signal code */
  guint8  mode;              /*   2: 4 one code block, 6 two code blocks, else a sample table */
  guint8  flags;             /*   3: bit 0 the board works through the DFD block */
  guint8  field_4[6];        /*   4: carried */
  guint16 time_r;            /*  10: delay code TimeR */
  guint16 time_i;            /*  12: delay code TimeI */
  guint8  field_14[108];     /*  14: carried */
  gdouble duration;          /* 122: pulse duration, s */
  gdouble sample_rate;       /* 130: Hz */
  guint8  sample_multiple;   /* 138: sample-multiple selector */
  guint8  rpd;               /* 139: minimal period-to-duration ratio of a signal set by hand */
  guint16 count;             /* 140: data samples */
  guint8  field_142[2];      /* 142: carried */
} DelkaDdsBlock;
#pragma pack(pop)

#define DELKA_DDS_BLOCK_SIZE      144
#define DELKA_DDS_DATA_OFFSET     160
#define DELKA_DDS_MAX_SIZE        16400
#define DELKA_DDS_CODE_BLOCK_SIZE 17

/* A board's generator item: the block, the raw data (count samples of 1 byte
 * in modes 4 and 6, of 2 bytes otherwise) and the data as the controller
 * takes it (a copy of the raw bytes in modes 4 and 6, otherwise count 32-bit
 * words, each sample widened). */
typedef struct
{
  DelkaDdsBlock block;
  guint8       *raw;
  gsize         raw_size;    /* bytes */
  guint8       *data;
  gsize         data_size;   /* bytes */
} DelkaDdsItem;

/* Reads "/org/nauvix/dds/%05d.dds" into the item (warnings in the
 * "DelkaGeneration5th: " form).  The item's previous data is freed first. */
gboolean delka_dds_item_read_resource (DelkaDdsItem *item,
                                       guint         signal_code);

/* The same from a record held in memory; `signal_code` only names the
 * record in the messages. */
gboolean delka_dds_item_read_data     (DelkaDdsItem *item,
                                       const guint8 *data,
                                       gsize         size,
                                       guint         signal_code);

/* Frees the item's data; the block stays. */
void     delka_dds_item_clear         (DelkaDdsItem *item);

G_END_DECLS

#endif /* DELKA_DDS_ITEM_H */
