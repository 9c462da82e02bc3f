/* The emulator: the emulated registers and what a write to them does. */
#include "delka-sonar-bus-dummy-private.h"

#include "delka-debug.h"
#include "delka-records-private.h"

#include <cstring>

/* ---- emulated registers ---- */

guint32 *
delka_sonar_bus_dummy_register (DelkaSonarBusDummyPrivate *priv,
                                guint8                     address)
{
  // Both arrays share one index: address 0x21 is entry 4 of the table and its word is
  // registers[4]. The pointer leads into the private data, so the caller can write through it.
  for (gsize i = 0; i < REGISTER_ADDRESSES.size (); i++)
    if (REGISTER_ADDRESSES[i] == address)
      return &priv->registers[i];
  return NULL;
}

// Returns NULL for a board the passport does not have, for instance board 1 of a one-board sonar,
// so callers must test the result.
static BoardItem *
delka_sonar_bus_dummy_item (DelkaSonarBusDummyPrivate *priv,
                            guint                      board)
{
  for (guint i = 0; i < priv->n_items; i++)
    if (priv->items[i].board == board)
      return &priv->items[i];
  return NULL;
}

static void
delka_sonar_bus_dummy_clear_control_bit (DelkaSonarBusDummyPrivate *priv,
                                         guint                      bit)
{
  // One atomic step, because the state sender loads the word meanwhile. Clearing bit 1 turns
  // 0x80000013 into 0x80000011.
  priv->control.fetch_and (~(1u << bit));
}

static void
delka_sonar_bus_dummy_set_code (DelkaSonarBusDummyPrivate *priv,
                                guint                      board,
                                guint32                    value)
{
  BoardItem *item = delka_sonar_bus_dummy_item (priv, board);
  guint16 code = (guint16) value;
  if (item == NULL)
    return;

  // An unchanged code skips the reload and leaves the changed flag alone. After a failed load the
  // stored code is 0, so the same request tries to load again.
  if (item->code == code)
    {
      delka_debug_trace ("DelkaSonarBusDummy: Same CodeZI%u", board + 1);
      return;
    }

  nauvix_ppi_reader_reset (item->reader);
  const guint8 *params = NULL;
  if (code != 0 && nauvix_ppi_reader_load_from_resource (item->reader, code))
    params = (const guint8 *) nauvix_ppi_reader_params (item->reader);

  if (params != NULL)
    {
      item->code = code;
      item->duration = delka_records_f64 (params + PPI_DURATION);
      item->rate = delka_records_f64 (params + PPI_RATE);
    }
  else
    {
      // A code of 0 and a failed load end alike: the zero rate and code keep
      // delka_sonar_bus_dummy_start_sender from picking this board.
      item->code = 0;
      item->duration = 0.0;
      item->rate = 0.0;
      delka_sonar_bus_dummy_clear_control_bit (priv, board);
    }
  item->changed = TRUE;
}

void
delka_sonar_bus_dummy_side_effect (DelkaSonarBusDummyPrivate *priv,
                                   guint8                     address,
                                   guint32                    value)
{
  // An address without a case here just keeps the stored word.
  switch (address)
    {
    case 0x20:
      {
        gboolean enable = (value >> 31) & 1;
        if (enable == priv->common_enable)
          {
            delka_debug_trace ("DelkaSonarBusDummy: Same common enable");
            break;
          }
        priv->common_enable = enable;
        priv->changed = TRUE;
        // Drops the top bit and the bits of boards 0 and 1: 0x80000013 becomes 0x10, so the host
        // must write the control word again before sending restarts.
        if (!enable)
          priv->control.fetch_and (0x7FFFFFFCu);
        break;
      }

    case 0x21:
    case 0x23:
      {
        /* The 4th-generation maps write one common period, to 0x21: a
         * second board whose own length in 0x23 is 0 takes it. */
        guint board = address == 0x21 ? 0 : 1;
        // The low 16 bits are the string length in milliseconds, bit 30 the board's enable.
        guint32 length = value & 0xFFFF;
        gboolean enable = (value >> 30) & 1;
        // The write command has stored the word already, so on a write to 0x21 this is the new
        // period.
        guint32 common = *delka_sonar_bus_dummy_register (priv, 0x21) & 0xFFFF;
        if (board == 1 && length == 0)
          length = common;
        BoardItem *item = delka_sonar_bus_dummy_item (priv, board);
        if (item != NULL)
          {
            if (item->string_ms != length)
              item->changed = TRUE, item->string_ms = length;
            if (item->enable != enable)
              item->changed = TRUE, item->enable = enable;
          }
        // Comes after the fallback to the common period, so a second board that takes it keeps its
        // control bit.
        if (length == 0 || !enable)
          delka_sonar_bus_dummy_clear_control_bit (priv, board);

        BoardItem *second = delka_sonar_bus_dummy_item (priv, 1);
        // The last test avoids marking the board, and so restarting the sender, when the period
        // stays the same.
        if (board == 0 && second != NULL && (*delka_sonar_bus_dummy_register (priv, 0x23) & 0xFFFF) == 0
            && second->string_ms != common)
          second->changed = TRUE, second->string_ms = common;
        break;
      }

    case 0x10:
      delka_sonar_bus_dummy_set_clock (priv, value);
      break;

    case 0x30:
    case 0x32:
      delka_sonar_bus_dummy_set_code (priv, address == 0x30 ? 0 : 1, value);
      break;

    case 0x60:
    case 0x70:
      {
        guint board = address == 0x60 ? 0 : 1;
        gboolean accumulation = (value >> 4) & 1;
        BoardItem *item = delka_sonar_bus_dummy_item (priv, board);
        if (item == NULL)
          break;
        if (item->accumulation == accumulation)
          {
            delka_debug_trace ("DelkaSonarBusDummy: Same ModeAC%u", board + 1);
            break;
          }
        item->accumulation = accumulation;
        item->changed = TRUE;
        if (!accumulation)
          delka_sonar_bus_dummy_clear_control_bit (priv, board);
        break;
      }

    default:
      break;
    }
}
