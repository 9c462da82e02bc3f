/* Signal records (.ppi) from outside bytes. */
#include <cstddef>
#include <cstdint>

#include "delka-records-private.h"
#include "fuzz-records-quiet.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_records_quiet ();
  NauvixPpiReader *reader = nauvix_ppi_reader_new ();
  // Parameters and image are fetched only after a successful load.
  if (nauvix_ppi_reader_load_from_data (reader, data, size))
    {
      const NauvixPpiParams *params = nauvix_ppi_reader_params (reader);
      const gfloat *image = nauvix_ppi_reader_signal_image (reader);
      volatile gfloat sum = params->kind;
      // The bound is twice the reported length, so a length of 3 reads image[0] to image[5]; the
      // volatile sum keeps these loads from being dropped.
      for (gint i = 0; i < 2 * nauvix_ppi_reader_signal_image_length (reader); i++)
        sum = sum + image[i];
    }
  g_object_unref (reader);
  return 0;
}
