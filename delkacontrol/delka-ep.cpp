/*
 * Maps channel, board, preset and receiver indices to byte offsets in the passport and reads or
 * writes one field there. The offset helpers do plain arithmetic with no range check, so the
 * indexed accessors test their indices before calling them. The values then pass through the
 * delka_le_get and delka_le_set functions, which join a record pointer and an offset with at().
 * None of these functions tests the record pointer for NULL.
 */
#include "delka-ep.h"
#include "delka-le-private.h"

// Two overloads, chosen by the constness of the record: the getters get a read-only pointer and
// the setters a writable one.
static const guint8 *
at (gconstpointer record, gsize offset)
{
  return (const guint8 *) record + offset;
}

static guint8 *
at (gpointer record, gsize offset)
{
  return (guint8 *) record + offset;
}

// No bounds are checked in this group; the offset plus the width of the value must stay within the
// record.
guint8  delka_le_get_u8  (gconstpointer r, gsize o) { return *at (r, o); }
guint16 delka_le_get_u16 (gconstpointer r, gsize o) { return delka_le_read_u16 (at (r, o)); }
guint32 delka_le_get_u32 (gconstpointer r, gsize o) { return delka_le_read_u32 (at (r, o)); }
// The sign comes from reinterpreting the 32 bits: 0xFFFFFFFF reads as -1, and the setter casts the
// other way.
gint32  delka_le_get_i32 (gconstpointer r, gsize o) { return (gint32) delka_le_read_u32 (at (r, o)); }
gfloat  delka_le_get_f32 (gconstpointer r, gsize o) { return delka_le_read_f32 (at (r, o)); }
gdouble delka_le_get_f64 (gconstpointer r, gsize o) { return delka_le_read_f64 (at (r, o)); }
void delka_le_set_u8  (gpointer r, gsize o, guint8 v)  { *at (r, o) = v; }
void delka_le_set_u16 (gpointer r, gsize o, guint16 v) { delka_le_write_u16 (at (r, o), v); }
void delka_le_set_u32 (gpointer r, gsize o, guint32 v) { delka_le_write_u32 (at (r, o), v); }
void delka_le_set_i32 (gpointer r, gsize o, gint32 v)  { delka_le_write_u32 (at (r, o), (guint32) v); }
void delka_le_set_f32 (gpointer r, gsize o, gfloat v)  { delka_le_write_f32 (at (r, o), v); }
void delka_le_set_f64 (gpointer r, gsize o, gdouble v) { delka_le_write_f64 (at (r, o), v); }

// Channel 2 starts at 799 + 3136 * 2 = 7071.
static gsize
channel_offset (guint channel)
{
  return DELKA_EP_CHANNEL_OFFSET + (gsize) DELKA_EP_CHANNEL_SIZE * channel;
}

static gsize
board_offset (guint board)
{
  return DELKA_EP_BOARD_OFFSET + (gsize) DELKA_EP_BOARD_SIZE * board;
}

// Presets lie board after board, 32 to each: board 1, preset 2 is entry 34, at 24309 + 38 * 34 =
// 25601.
static gsize
preset_offset (guint board, guint preset)
{
  return DELKA_EP_PRESET_OFFSET + (gsize) DELKA_EP_PRESET_SIZE * (DELKA_EP_PRESETS * board + preset);
}

guint16
delka_ep_get_generation (const EP *ep)
{
  return delka_le_get_u16 (ep, offsetof (EP, generation));
}

// A result of 0 stands for an absent receiver and for k out of range alike. Record 6 is read at
// 22752 + 162 * 6 = 23724.
guint8
delka_ep_get_receiver_number (const EP *ep, guint k)
{
  return k < DELKA_EP_RECEIVERS ? delka_le_get_u8 (ep, DELKA_EP_RECEIVER_OFFSET + DELKA_EP_RECEIVER_SIZE * k) : 0;
}

void
delka_ep_set_receiver_number (EP *ep, guint k, guint8 number)
{
  if (k < DELKA_EP_RECEIVERS)
    delka_le_set_u8 (ep, DELKA_EP_RECEIVER_OFFSET + DELKA_EP_RECEIVER_SIZE * k, number);
}

// The type is the first byte of the slot, so the slot's offset is enough.
guint8
delka_ep_get_board_type (const EP *ep, guint board)
{
  return board < DELKA_EP_BOARDS ? delka_le_get_u8 (ep, board_offset (board)) : 0;
}

gboolean
delka_ep_get_board_feeds (const EP *ep, guint board, guint k)
{
  if (board >= DELKA_EP_BOARDS || k >= DELKA_EP_RECEIVERS)
    return FALSE;
  return delka_le_get_u8 (ep, board_offset (board) + offsetof (EPBoard, receivers) + k) != 0;
}

guint8
delka_ep_get_board_output (const EP *ep, guint board)
{
  return board < DELKA_EP_BOARDS ? delka_le_get_u8 (ep, board_offset (board) + offsetof (EPBoard, output)) : 0;
}

guint16
delka_ep_get_preset_code (const EP *ep, guint board, guint preset)
{
  if (board >= DELKA_EP_BOARDS || preset >= DELKA_EP_PRESETS)
    return 0;
  return delka_le_get_u16 (ep, preset_offset (board, preset) + offsetof (EPPreset, code));
}

guint16
delka_ep_get_preset_rpd (const EP *ep, guint board, guint preset)
{
  if (board >= DELKA_EP_BOARDS || preset >= DELKA_EP_PRESETS)
    return 0;
  return delka_le_get_u16 (ep, preset_offset (board, preset) + offsetof (EPPreset, min_rpd));
}

// Changes the code and the ratio only; the name and the reserved bytes of the preset stay as they
// were.
void
delka_ep_set_preset (EP *ep, guint board, guint preset, guint16 code, guint16 min_rpd)
{
  if (board >= DELKA_EP_BOARDS || preset >= DELKA_EP_PRESETS)
    return;
  delka_le_set_u16 (ep, preset_offset (board, preset) + offsetof (EPPreset, code), code);
  delka_le_set_u16 (ep, preset_offset (board, preset) + offsetof (EPPreset, min_rpd), min_rpd);
}

// Out of range gives 0.0, which is not below 0 and so does not read as an inverted channel.
gdouble
delka_ep_get_polarity (const EP *ep, guint channel)
{
  return channel < DELKA_EP_CHANNELS ? delka_le_get_f64 (ep, channel_offset (channel) + offsetof (EPChannel, polarity)) : 0.0;
}

// 512 is the length of rdac_codes, at 2 bytes a code. Index 511 sits at 64 + 1022 = 1086, right
// before the gain values at 1088.
guint16
delka_ep_get_rdac_code (const EP *ep, guint channel, guint index)
{
  if (channel >= DELKA_EP_CHANNELS || index >= 512)
    return 0;
  return delka_le_get_u16 (ep, channel_offset (channel) + offsetof (EPChannel, rdac_codes) + 2 * index);
}

void
delka_ep_set_rdac_code (EP *ep, guint channel, guint index, guint16 code)
{
  if (channel < DELKA_EP_CHANNELS && index < 512)
    delka_le_set_u16 (ep, channel_offset (channel) + offsetof (EPChannel, rdac_codes) + 2 * index, code);
}

// Four bytes a value: index 511 sits at 1088 + 2044 = 3132 and ends exactly at the channel size,
// 3136, so a larger index would reach into the next channel.
gfloat
delka_ep_get_gain_val (const EP *ep, guint channel, guint index)
{
  if (channel >= DELKA_EP_CHANNELS || index >= 512)
    return 0.0f;
  return delka_le_get_f32 (ep, channel_offset (channel) + offsetof (EPChannel, gain_vals) + 4 * index);
}

void
delka_ep_set_gain_val (EP *ep, guint channel, guint index, gfloat value)
{
  if (channel < DELKA_EP_CHANNELS && index < 512)
    delka_le_set_f32 (ep, channel_offset (channel) + offsetof (EPChannel, gain_vals) + 4 * index, value);
}
