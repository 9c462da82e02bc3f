/* Generator records (.dds) from outside bytes. */
#include <cstddef>
#include <cstdint>

#include "delka-dds-item.h"
#include "fuzz-records-quiet.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_records_quiet ();
  DelkaDdsItem item = {};
  // The item is read back only when it was accepted.
  if (delka_dds_item_read_data (&item, data, size, 1))
    {
      // Being volatile, the sum forces each of the raw_size and data_size bytes to be really
      // loaded.
      volatile guint32 sum = 0;
      for (gsize i = 0; i < item.raw_size; i++)
        sum = sum + item.raw[i];
      for (gsize i = 0; i < item.data_size; i++)
        sum = sum + item.data[i];
    }
  // Runs after a refusal as well.
  delka_dds_item_clear (&item);
  return 0;
}
