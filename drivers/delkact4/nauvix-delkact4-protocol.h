#ifndef NAUVIX_DELKACT4_PROTOCOL_H
#define NAUVIX_DELKACT4_PROTOCOL_H

/* Serial protocol of the rotator controller ("ADL").
 *
 * The host sends two kinds of frames, both starting with 0xAA: an 8-byte
 * status request, answered by a 25-byte status frame, and a 20-byte command
 * frame carrying a 12-byte command record, answered by a 5-byte
 * acknowledgement.  The last byte of every frame is the sum, modulo 256, of
 * all bytes from byte 1 up to the byte before it.  Multi-byte fields are
 * little-endian.
 *
 * The frame functions here work on bytes only; the exchanges over an open
 * port are in nauvix-delkact4-port.h.  Internal to the plug-in. */

#include <glib.h>

G_BEGIN_DECLS

#define NAUVIX_DELKACT4_STATUS_REQUEST_SIZE 8
#define NAUVIX_DELKACT4_COMMAND_FRAME_SIZE  20
#define NAUVIX_DELKACT4_COMMAND_SIZE        12
#define NAUVIX_DELKACT4_ACK_SIZE            5
#define NAUVIX_DELKACT4_STATUS_FRAME_SIZE   25
#define NAUVIX_DELKACT4_STATUS_SIZE         20

/* Frame type byte (byte 4) of the two requests. */
#define NAUVIX_DELKACT4_FRAME_STATUS  0x40
#define NAUVIX_DELKACT4_FRAME_COMMAND 0xC0

/* Command codes (byte 0 of a command record). */
#define NAUVIX_DELKACT4_CMD_RESET       0
#define NAUVIX_DELKACT4_CMD_CALIBRATE   1
#define NAUVIX_DELKACT4_CMD_GO_TO       2
#define NAUVIX_DELKACT4_CMD_SCAN        3
#define NAUVIX_DELKACT4_CMD_TIMER_RESET 10

/* Value of the reset word after a controller reset. */
#define NAUVIX_DELKACT4_RESET_WORD 0xFFFF

/* Offsets in the 20-byte status record. */
#define NAUVIX_DELKACT4_STATUS_STATE      2
#define NAUVIX_DELKACT4_STATUS_CALIBRATED 3
#define NAUVIX_DELKACT4_STATUS_ANGLE      4
#define NAUVIX_DELKACT4_STATUS_RESET      6
#define NAUVIX_DELKACT4_STATUS_TIMER      15

/* Offset of the status record in the status frame. */
#define NAUVIX_DELKACT4_STATUS_OFFSET 4

/* A 12-byte command record. */
typedef struct
{
  guint8 bytes[NAUVIX_DELKACT4_COMMAND_SIZE];
} NauvixDelkact4Command;

/* The 20-byte status record, as copied out of a status frame. */
typedef struct
{
  guint8 bytes[NAUVIX_DELKACT4_STATUS_SIZE];
} NauvixDelkact4Status;

/* Sum modulo 256 of bytes 1 to `size` - 2 of a `size`-byte frame (0 for a
 * frame shorter than 2 bytes). */
guint8   nauvix_delkact4_checksum             (const guint8 *frame,
                                               gsize         size);

/* TRUE when the last byte of the `size`-byte frame is its checksum. */
gboolean nauvix_delkact4_checksum_ok          (const guint8 *frame,
                                               gsize         size);

/* Angle code of an angle in degrees: (int) ((degrees + 90) * 64 + 0.5) in
 * 16 bits; speed code of a speed in degrees per second: (int) (speed * 64 +
 * 0.5) in 16 bits.  The values must be finite and not below -90 (angles) or
 * 0 (speeds): the driver clamps them first. */
guint16  nauvix_delkact4_angle_code           (gdouble       degrees);
guint16  nauvix_delkact4_speed_code           (gdouble       degrees_per_second);

/* Angle in degrees of an angle code: code / 64 - 90. */
gdouble  nauvix_delkact4_angle_from_code      (guint16       code);

/* The same angle brought into [-180, 180] (plus 360 below -180, minus 360
 * above 180), as the angle sentence reports it. */
gdouble  nauvix_delkact4_angle_wrapped        (guint16       code);

/* Command records. */
void     nauvix_delkact4_command_reset        (NauvixDelkact4Command *command);
void     nauvix_delkact4_command_calibrate    (NauvixDelkact4Command *command);
void     nauvix_delkact4_command_go_to        (NauvixDelkact4Command *command,
                                               gdouble                degrees);
void     nauvix_delkact4_command_scan         (NauvixDelkact4Command *command,
                                               gdouble                from,
                                               gdouble                to,
                                               gdouble                speed);
void     nauvix_delkact4_command_timer_reset  (NauvixDelkact4Command *command);

/* Writes the 8-byte status request into `frame`. */
void     nauvix_delkact4_status_request       (guint8       *frame);

/* Writes the 20-byte command frame of `command` into `frame`. */
void     nauvix_delkact4_command_frame        (guint8                      *frame,
                                               const NauvixDelkact4Command *command);

/* Checks a status frame of `size` bytes (exactly 25, checksum right) and
 * copies its status record into `status`; FALSE leaves `status` as it was. */
gboolean nauvix_delkact4_status_parse         (const guint8         *frame,
                                               gsize                 size,
                                               NauvixDelkact4Status *status);

/* TRUE for an acknowledgement of exactly 5 bytes with the right checksum. */
gboolean nauvix_delkact4_ack_check            (const guint8 *frame,
                                               gsize         size);

/* Fields of a status record. */
guint    nauvix_delkact4_status_state         (const NauvixDelkact4Status *status);
gboolean nauvix_delkact4_status_calibrated    (const NauvixDelkact4Status *status);
guint16  nauvix_delkact4_status_angle_code    (const NauvixDelkact4Status *status);
guint16  nauvix_delkact4_status_reset_word    (const NauvixDelkact4Status *status);
guint32  nauvix_delkact4_status_timer         (const NauvixDelkact4Status *status);

/* Little-endian fields of frames and records. */
static inline guint16
nauvix_delkact4_read_u16 (const guint8 *p)
{
  return (guint16) (p[0] | (p[1] << 8));
}

static inline guint32
nauvix_delkact4_read_u32 (const guint8 *p)
{
  return (guint32) p[0] | ((guint32) p[1] << 8) | ((guint32) p[2] << 16) | ((guint32) p[3] << 24);
}

static inline void
nauvix_delkact4_write_u16 (guint8 *p, guint16 v)
{
  p[0] = (guint8) (v & 0xFF);
  p[1] = (guint8) (v >> 8);
}

static inline void
nauvix_delkact4_write_u32 (guint8 *p, guint32 v)
{
  for (int i = 0; i < 4; i++)
    p[i] = (guint8) (v >> (8 * i));
}

G_END_DECLS

#endif /* NAUVIX_DELKACT4_PROTOCOL_H */
