/* Strings from the fuzzer's bytes through the decoding of their gain
 * codes into a gain curve: any point count, held samples, gain count and
 * data type.  Every point of the curve gets one of the channel's gains. */
#include "nauvix-delka4-decode.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr guint32 kMaxPoints = 1 << 12;
const guint32 kTypes[] = { 8, 11, 18 };

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  FuzzedDataProvider in (data, size);
  guint32 m = in.ConsumeIntegralInRange<guint32> (0, 512);
  guint32 held = in.ConsumeBool () ? in.ConsumeIntegral<guint32> () : in.ConsumeIntegralInRange<guint32> (0, 64);
  guint32 type = in.PickValueInArray (kTypes);
  guint32 n = in.ConsumeIntegralInRange<guint32> (0, kMaxPoints);
  std::vector<gfloat> gains (512);
  for (guint32 i = 0; i < 512; i++)
    gains[i] = (gfloat) (i + 1);
  std::vector<guint8> samples = in.ConsumeBytes<guint8> (4 * (size_t) n);
  samples.resize (4 * (size_t) n, 0);

  std::vector<gfloat> curve (n, -1.0f);
  delka4_tvg_decode (gains.data (), m, held, samples.data (), n, type, curve.data ());
  for (guint32 p = 0; p < n && m > 0; p++)
    if (!(curve[p] >= 1.0f && curve[p] <= (gfloat) m))
      abort ();
  return 0;
}
