/* Echo-sounder strings from the fuzzer's bytes through the bottom echo
 * search and the depth sentence: any points (NaN, huge, negative), any
 * rate and blanking.  A found echo lies inside the string, a sentence
 * fits its buffer and ends with its checksum. */
#include "nauvix-delka4-decode.h"
#include "nauvix-delka4-sentence.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxPoints = 1 << 12;

gdouble
Value (FuzzedDataProvider &in)
{
  switch (in.ConsumeIntegralInRange (0, 4))
    {
    case 0: return in.ConsumeFloatingPointInRange (0.0, 1e6);
    case 1: return NAN;
    case 2: return in.ConsumeBool () ? INFINITY : -INFINITY;
    case 3: return in.ConsumeIntegralInRange (-1000, 1000);
    default: return in.ConsumeFloatingPoint<gdouble> ();
    }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  FuzzedDataProvider in (data, size);
  gdouble rate = Value (in), blank = Value (in), offset = Value (in);
  size_t n = in.ConsumeIntegralInRange<size_t> (0, kMaxPoints);
  std::vector<NauvixComplexFloat> points (n, NauvixComplexFloat { 0, 0 });
  for (size_t i = 0; i < n && in.remaining_bytes () > 0; i++)
    {
      bool raw = in.ConsumeBool ();
      points[i].re = raw ? in.ConsumeFloatingPoint<gfloat> () : in.ConsumeIntegral<guint8> () / 255.0f;
      points[i].im = raw ? in.ConsumeFloatingPoint<gfloat> () : 0.0f;
    }

  std::vector<gdouble> a, s;
  gdouble t = -1;
  if (!delka4_echo_find (points.data (), (guint32) n, rate, blank, a, s, &t))
    return 0;
  if (!(t >= 0) || !(t * rate <= (gdouble) n))
    abort ();

  gchar text[DELKA4_SENTENCE_SIZE];
  const gdouble fields[2] = { t * 750, offset };
  gsize length = delka4_sentence_build (text, "$QZDPT", 2, fields);
  if (length == 0)
    return 0;
  if (length > sizeof text || text[length - 1] != '\0' || strlen (text) + 1 != length ||
      memcmp (text + length - 3, "\r\n", 2) != 0 || text[length - 6] != '*')
    abort ();
  return 0;
}
