/* Status frames and acknowledgements of the rotator controller from outside
 * bytes.  The whole input is offered as a status frame and as an
 * acknowledgement; a frame that parses must have the size and checksum the
 * protocol gives, and its fields are read back. */
#include "nauvix-delkact4-protocol.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  NauvixDelkact4Status status;
  memset (&status, 0x5A, sizeof status);
  if (nauvix_delkact4_status_parse (data, size, &status))
    {
      if (size != NAUVIX_DELKACT4_STATUS_FRAME_SIZE || !nauvix_delkact4_checksum_ok (data, size)
          || memcmp (status.bytes, data + NAUVIX_DELKACT4_STATUS_OFFSET, NAUVIX_DELKACT4_STATUS_SIZE) != 0)
        abort ();
      double angle = nauvix_delkact4_angle_wrapped (nauvix_delkact4_status_angle_code (&status));
      if (!std::isfinite (angle) || angle < -180.0 || angle > 65535 / 64.0 - 450.0)
        abort ();
      (void) nauvix_delkact4_status_state (&status);
      (void) nauvix_delkact4_status_calibrated (&status);
      (void) nauvix_delkact4_status_reset_word (&status);
      (void) nauvix_delkact4_status_timer (&status);
    }
  else
    {
      /* A refused frame leaves the record untouched. */
      for (guint8 b : status.bytes)
        if (b != 0x5A)
          abort ();
    }

  if (nauvix_delkact4_ack_check (data, size)
      && (size != NAUVIX_DELKACT4_ACK_SIZE || data[4] != (guint8) (data[1] + data[2] + data[3])))
    abort ();
  return 0;
}
