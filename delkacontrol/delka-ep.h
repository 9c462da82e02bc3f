#ifndef DELKA_EP_H
#define DELKA_EP_H

#include <glib.h>
#include <stddef.h>

G_BEGIN_DECLS

/* The sonar passport: a 32768-byte record kept in the controller's passport
 * memory.  All multi-byte fields are little-endian and packed without gaps;
 * read and write them through the accessors below (they never dereference
 * an unaligned pointer), or copy the bytes.  Bytes not named are carried
 * unread. */

#define DELKA_EP_SIZE            32768
#define DELKA_EP_CHANNELS        7
#define DELKA_EP_RECEIVERS       7
#define DELKA_EP_BOARDS          4
#define DELKA_EP_PRESETS         32
#define DELKA_EP_SENSORS         8

#define DELKA_EP_CHANNEL_OFFSET  799
#define DELKA_EP_CHANNEL_SIZE    3136
#define DELKA_EP_RECEIVER_OFFSET 22752
#define DELKA_EP_RECEIVER_SIZE   162
#define DELKA_EP_BOARD_OFFSET    23885
#define DELKA_EP_BOARD_SIZE      106
#define DELKA_EP_PRESET_OFFSET   24309
#define DELKA_EP_PRESET_SIZE     38
#define DELKA_EP_SENSOR_OFFSET   30802
#define DELKA_EP_SENSOR_SIZE     128

/* The end of the gain values (delka_control_get_gain_vals). */
#define DELKA_EP_GAIN_END        0x00800000u

#pragma pack(push, 1)

/* Receive channel c (0 to 6, the receiver number minus one). */
typedef struct
{
  guint8  reserved_0[18];
  gdouble polarity;              /* +18: below 0: inverted channel */
  guint8  reserved_26[38];
  guint16 rdac_codes[512];       /* +64: as many as the RDAC code count */
  gfloat  gain_vals[512];        /* +1088: as many as the gain count */
} EPChannel;

/* Board slot b (0 to 3). */
typedef struct
{
  guint8  type;                  /* 0: no board */
  guint8  receivers[7];          /* non-zero: the board feeds receiver record k */
  guint8  output;                /* generator output, 1-based; 0: none */
  guint8  reserved_9[97];
} EPBoard;

/* Signal preset p (0 to 31) of a board. */
typedef struct
{
  guint16 code;                  /* 0: empty */
  guint16 min_rpd;               /* minimal period-to-duration ratio */
  guint8  reserved_4[18];
  guint16 name[8];               /* +22: UTF-16 */
} EPPreset;

/* Sensor slot i (0 to 7). */
typedef struct
{
  guint8  kind;                  /* 200: the internal attitude sensor */
  guint8  reserved_1[127];
} EPSensor;

typedef struct
{
  guint16   filled;              /*     0: non-zero when the passport holds data */
  guint8    reserved_2[10];
  guint8    model;               /*    12: model letter */
  guint16   generation;          /*    13: 1024-1028 4th, 1280-1283 5th generation */
  guint16   version;             /*    15: passport version */
  guint8    prod_day;            /*    17 */
  guint8    prod_month;          /*    18 */
  guint16   prod_year;           /*    19 */
  guint8    reserved_21[328];
  guint16   model_name[16];      /*   349: UTF-16, zero-ended */
  guint16   node_name[28];       /*   381: UTF-16, zero-ended */
  guint16   device_number;       /*   437 */
  guint16   api_version;         /*   439: major 15-8, minor 7-4, patch 3-0 */
  guint8    reserved_441[358];
  EPChannel channels[DELKA_EP_CHANNELS];          /*   799 */
  guint8    reserved_22751;
  /* Receiver records k (0 to 6) of 162 bytes from 22752; byte 0 is the
   * receiver number (1 to 7, 0: absent).  The last record's final byte is
   * the first byte of the board slots, so the records are reached by offset
   * (delka_ep_get_receiver_number) rather than as an array. */
  guint8    receivers[DELKA_EP_BOARD_OFFSET - DELKA_EP_RECEIVER_OFFSET];
  EPBoard   boards[DELKA_EP_BOARDS];              /* 23885 */
  EPPreset  presets[DELKA_EP_BOARDS][DELKA_EP_PRESETS]; /* 24309 */
  guint8    reserved_29173[8];
  guint8    antenna[1621];       /* 29181: doubles at 29181, 29213, 29221 (+ 402 x board) */
  EPSensor  sensors[DELKA_EP_SENSORS];            /* 30802 */
  guint8    reserved_31826[4];
  guint8    power_low;           /* 31830: lowest power step */
  guint8    power_high;          /* 31831: highest power step, 0 meaning 63 */
  gdouble   amplitude_low;       /* 31832: 0 meaning 23 */
  gdouble   amplitude_high;      /* 31840: 0 meaning 45 */
  gdouble   clock_factor1;       /* 31848: 0 meaning 0.024 */
  gdouble   clock_factor2;       /* 31856: 0 meaning 0.004112 */
  guint8    reserved_31864[904];
} EP;

#pragma pack(pop)

G_STATIC_ASSERT (sizeof (EPChannel) == DELKA_EP_CHANNEL_SIZE);
G_STATIC_ASSERT (offsetof (EPChannel, polarity) == 18);
G_STATIC_ASSERT (offsetof (EPChannel, rdac_codes) == 64);
G_STATIC_ASSERT (offsetof (EPChannel, gain_vals) == 1088);
G_STATIC_ASSERT (sizeof (EPBoard) == DELKA_EP_BOARD_SIZE);
G_STATIC_ASSERT (offsetof (EPBoard, output) == 8);
G_STATIC_ASSERT (sizeof (EPPreset) == DELKA_EP_PRESET_SIZE);
G_STATIC_ASSERT (offsetof (EPPreset, name) == 22);
G_STATIC_ASSERT (sizeof (EPSensor) == DELKA_EP_SENSOR_SIZE);
G_STATIC_ASSERT (sizeof (EP) == DELKA_EP_SIZE);
G_STATIC_ASSERT (offsetof (EP, model) == 12);
G_STATIC_ASSERT (offsetof (EP, generation) == 13);
G_STATIC_ASSERT (offsetof (EP, version) == 15);
G_STATIC_ASSERT (offsetof (EP, prod_day) == 17);
G_STATIC_ASSERT (offsetof (EP, prod_month) == 18);
G_STATIC_ASSERT (offsetof (EP, prod_year) == 19);
G_STATIC_ASSERT (offsetof (EP, model_name) == 349);
G_STATIC_ASSERT (offsetof (EP, node_name) == 381);
G_STATIC_ASSERT (offsetof (EP, device_number) == 437);
G_STATIC_ASSERT (offsetof (EP, api_version) == 439);
G_STATIC_ASSERT (offsetof (EP, channels) == DELKA_EP_CHANNEL_OFFSET);
G_STATIC_ASSERT (offsetof (EP, receivers) == DELKA_EP_RECEIVER_OFFSET);
G_STATIC_ASSERT (offsetof (EP, boards) == DELKA_EP_BOARD_OFFSET);
G_STATIC_ASSERT (offsetof (EP, presets) == DELKA_EP_PRESET_OFFSET);
G_STATIC_ASSERT (offsetof (EP, antenna) == 29181);
G_STATIC_ASSERT (offsetof (EP, sensors) == DELKA_EP_SENSOR_OFFSET);
G_STATIC_ASSERT (offsetof (EP, power_low) == 31830);
G_STATIC_ASSERT (offsetof (EP, power_high) == 31831);
G_STATIC_ASSERT (offsetof (EP, amplitude_low) == 31832);
G_STATIC_ASSERT (offsetof (EP, amplitude_high) == 31840);
G_STATIC_ASSERT (offsetof (EP, clock_factor1) == 31848);
G_STATIC_ASSERT (offsetof (EP, clock_factor2) == 31856);

/* The functions below serve the library, its tests and its tools; the
 * shared library does not export them. */

/* Little-endian access to a field of a packed record at a byte offset
 * within the record's fixed layout, e.g.
 *   delka_le_get_u16 (ep, offsetof (EP, generation)). */
guint8   delka_le_get_u8   (gconstpointer record, gsize offset);
guint16  delka_le_get_u16  (gconstpointer record, gsize offset);
guint32  delka_le_get_u32  (gconstpointer record, gsize offset);
gint32   delka_le_get_i32  (gconstpointer record, gsize offset);
gfloat   delka_le_get_f32  (gconstpointer record, gsize offset);
gdouble  delka_le_get_f64  (gconstpointer record, gsize offset);
void     delka_le_set_u8   (gpointer record, gsize offset, guint8  value);
void     delka_le_set_u16  (gpointer record, gsize offset, guint16 value);
void     delka_le_set_u32  (gpointer record, gsize offset, guint32 value);
void     delka_le_set_i32  (gpointer record, gsize offset, gint32  value);
void     delka_le_set_f32  (gpointer record, gsize offset, gfloat  value);
void     delka_le_set_f64  (gpointer record, gsize offset, gdouble value);

/* Passport fields by index; indices out of range give 0 (and set nothing). */
guint16  delka_ep_get_generation      (const EP *ep);
guint8   delka_ep_get_receiver_number (const EP *ep, guint k);
guint8   delka_ep_get_board_type      (const EP *ep, guint board);
gboolean delka_ep_get_board_feeds     (const EP *ep, guint board, guint k);
guint8   delka_ep_get_board_output    (const EP *ep, guint board);
guint16  delka_ep_get_preset_code     (const EP *ep, guint board, guint preset);
guint16  delka_ep_get_preset_rpd      (const EP *ep, guint board, guint preset);
gdouble  delka_ep_get_polarity        (const EP *ep, guint channel);
guint16  delka_ep_get_rdac_code       (const EP *ep, guint channel, guint index);
gfloat   delka_ep_get_gain_val        (const EP *ep, guint channel, guint index);

void     delka_ep_set_receiver_number (EP *ep, guint k, guint8 number);
void     delka_ep_set_preset          (EP *ep, guint board, guint preset,
                                       guint16 code, guint16 min_rpd);
void     delka_ep_set_rdac_code       (EP *ep, guint channel, guint index, guint16 code);
void     delka_ep_set_gain_val        (EP *ep, guint channel, guint index, gfloat value);

G_END_DECLS

#endif /* DELKA_EP_H */
