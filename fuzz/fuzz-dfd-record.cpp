/* Filter records (.dfd) from outside bytes. */
#include <cstddef>
#include <cstdint>

#include "delka-records-private.h"
#include "fuzz-records-quiet.h"

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_records_quiet ();
  DelkaDfdReader *reader = delka_dfd_reader_new ();
  // The result is not tested here: each getter below may return NULL, which skips its table.
  delka_dfd_reader_read_data (reader, data, size);

  volatile gint64 sum = 0;
  // The size is divided by four to bound the index, so a size of 10 reads table[0] and table[1].
  if (const DelkaDfdHeterodine *het = delka_dfd_reader_get_heterodine (reader))
    for (guint32 i = 0; i < het->size / 4; i++)
      sum = sum + het->table[i];
  if (const DelkaDfdFilter *fir = delka_dfd_reader_get_filter (reader))
    for (guint32 i = 0; i < fir->size / 4; i++)
      sum = sum + fir->table[i];
  g_object_unref (reader);
  return 0;
}
