/*
 * Builds the request frames and command records and takes apart the answers, working on bytes in
 * memory with no port access. A command starts as a zeroed 12-byte record, gets its code and any
 * angle or speed codes, and is then wrapped in a frame whose checksum is computed last. In the
 * other direction a status frame is checked and its record copied out, and the field readers work
 * on that copy.
 */
#include "nauvix-delkact4-protocol.h"

#include <string.h>

/* Bytes 0 to 6 of the two requests; byte 4 is the frame type. */
static void
request_head (guint8 *frame, guint8 type, guint8 sub)
{
  frame[0] = 0xAA;
  frame[1] = 0x00;
  frame[2] = 0x00;
  frame[3] = 0x00;
  frame[4] = type;
  frame[5] = 0x00;
  frame[6] = sub;
}

guint8
nauvix_delkact4_checksum (const guint8 *frame,
                          gsize         size)
{
  guint8 sum = 0;
  // Byte 0 and the checksum byte itself are left out. Writing i + 1 < size instead of i < size - 1
  // keeps size 0 from wrapping round. A status request sums 0x40 + 0x04 to 0x44.
  for (gsize i = 1; i + 1 < size; i++)
    sum = (guint8) (sum + frame[i]);
  return sum;
}

gboolean
nauvix_delkact4_checksum_ok (const guint8 *frame,
                             gsize         size)
{
  return size >= 2 && frame[size - 1] == nauvix_delkact4_checksum (frame, size);
}

guint16
nauvix_delkact4_angle_code (gdouble degrees)
{
  // The offset of 90 makes the lowest angle code 0, and adding 0.5 turns the truncating cast into
  // rounding to the nearest 1/64 degree. For 45 degrees, 135 * 64 gives 8640, or 0x21C0.
  return (guint16) (gint) ((degrees + 90.0) * 64.0 + 0.5);
}

guint16
nauvix_delkact4_speed_code (gdouble degrees_per_second)
{
  return (guint16) (gint) (degrees_per_second * 64.0 + 0.5);
}

gdouble
nauvix_delkact4_angle_from_code (guint16 code)
{
  // Dividing by a double keeps the fraction: code 5761 gives 0.015625 degrees, where an integer
  // division would give 0.
  return code / 64.0 - 90.0;
}

gdouble
nauvix_delkact4_angle_wrapped (guint16 code)
{
  // Code 23040 is 270 degrees and comes out as -90; exactly 180 stays 180.
  gdouble a = nauvix_delkact4_angle_from_code (code);
  if (a < -180.0)
    a += 360.0;
  else if (a > 180.0)
    a -= 360.0;
  return a;
}

static void
command_init (NauvixDelkact4Command *command, guint8 code)
{
  // Callers pass uninitialised records, and all 12 bytes are sent and summed, so the unused ones
  // must be zeroed.
  memset (command->bytes, 0, sizeof command->bytes);
  command->bytes[0] = code;
}

void
nauvix_delkact4_command_reset (NauvixDelkact4Command *command)
{
  command_init (command, NAUVIX_DELKACT4_CMD_RESET);
}

void
nauvix_delkact4_command_calibrate (NauvixDelkact4Command *command)
{
  command_init (command, NAUVIX_DELKACT4_CMD_CALIBRATE);
}

void
nauvix_delkact4_command_go_to (NauvixDelkact4Command *command,
                               gdouble                degrees)
{
  command_init (command, NAUVIX_DELKACT4_CMD_GO_TO);
  // Going to 45 degrees gives the record 02 00 C0 21 followed by zeros; its frame ends in checksum
  // 0xA5.
  nauvix_delkact4_write_u16 (command->bytes + 2, nauvix_delkact4_angle_code (degrees));
}

void
nauvix_delkact4_command_scan (NauvixDelkact4Command *command,
                              gdouble                from,
                              gdouble                to,
                              gdouble                speed)
{
  command_init (command, NAUVIX_DELKACT4_CMD_SCAN);
  // Both limits and the speed take two bytes each: -30 to 30 degrees at 10 degrees per second
  // become the codes 0x0F00, 0x1E00 and 0x0280.
  nauvix_delkact4_write_u16 (command->bytes + 2, nauvix_delkact4_angle_code (from));
  nauvix_delkact4_write_u16 (command->bytes + 4, nauvix_delkact4_angle_code (to));
  nauvix_delkact4_write_u16 (command->bytes + 6, nauvix_delkact4_speed_code (speed));
}

void
nauvix_delkact4_command_timer_reset (NauvixDelkact4Command *command)
{
  command_init (command, NAUVIX_DELKACT4_CMD_TIMER_RESET);
}

void
nauvix_delkact4_status_request (guint8 *frame)
{
  request_head (frame, NAUVIX_DELKACT4_FRAME_STATUS, 0x04);
  frame[NAUVIX_DELKACT4_STATUS_REQUEST_SIZE - 1] =
    nauvix_delkact4_checksum (frame, NAUVIX_DELKACT4_STATUS_REQUEST_SIZE);
}

void
nauvix_delkact4_command_frame (guint8                      *frame,
                               const NauvixDelkact4Command *command)
{
  request_head (frame, NAUVIX_DELKACT4_FRAME_COMMAND, 0x02);
  memcpy (frame + 7, command->bytes, NAUVIX_DELKACT4_COMMAND_SIZE);
  // Has to come after the record is copied in, since the sum covers it: 7 head bytes, 12 record
  // bytes and this one make 20.
  frame[NAUVIX_DELKACT4_COMMAND_FRAME_SIZE - 1] =
    nauvix_delkact4_checksum (frame, NAUVIX_DELKACT4_COMMAND_FRAME_SIZE);
}

gboolean
nauvix_delkact4_status_parse (const guint8         *frame,
                              gsize                 size,
                              NauvixDelkact4Status *status)
{
  // The exact size is tested before the copy, so the 20 bytes from offset 4 lie inside the frame,
  // just ahead of its checksum.
  if (frame == NULL || size != NAUVIX_DELKACT4_STATUS_FRAME_SIZE
      || !nauvix_delkact4_checksum_ok (frame, size))
    return FALSE;
  memcpy (status->bytes, frame + NAUVIX_DELKACT4_STATUS_OFFSET, NAUVIX_DELKACT4_STATUS_SIZE);
  return TRUE;
}

gboolean
nauvix_delkact4_ack_check (const guint8 *frame,
                           gsize         size)
{
  return frame != NULL && size == NAUVIX_DELKACT4_ACK_SIZE && nauvix_delkact4_checksum_ok (frame, size);
}

guint
nauvix_delkact4_status_state (const NauvixDelkact4Status *status)
{
  return status->bytes[NAUVIX_DELKACT4_STATUS_STATE];
}

gboolean
nauvix_delkact4_status_calibrated (const NauvixDelkact4Status *status)
{
  return status->bytes[NAUVIX_DELKACT4_STATUS_CALIBRATED] != 0;
}

guint16
nauvix_delkact4_status_angle_code (const NauvixDelkact4Status *status)
{
  // This is the raw code; the angle functions above turn it into degrees.
  return nauvix_delkact4_read_u16 (status->bytes + NAUVIX_DELKACT4_STATUS_ANGLE);
}

guint16
nauvix_delkact4_status_reset_word (const NauvixDelkact4Status *status)
{
  return nauvix_delkact4_read_u16 (status->bytes + NAUVIX_DELKACT4_STATUS_RESET);
}

guint32
nauvix_delkact4_status_timer (const NauvixDelkact4Status *status)
{
  // Bytes 15 to 18 of the record are joined one at a time, so the odd offset needs no aligned
  // access.
  return nauvix_delkact4_read_u32 (status->bytes + NAUVIX_DELKACT4_STATUS_TIMER);
}
