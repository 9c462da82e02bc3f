/*
 * Input of 32 bytes or more is folded through four independent lanes that are then merged; shorter
 * input starts from the seed alone, and both paths share the tail and the final mix. The results
 * are stored on disk, so changing any step makes existing records fail their check.
 */
#include "nauvix-db-checksum.h"

#include <cstring>

namespace nauvixdb {

namespace {

constexpr guint64 kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr guint64 kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr guint64 kPrime3 = 0x165667B19E3779F9ULL;
constexpr guint64 kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr guint64 kPrime5 = 0x27D4EB2F165667C5ULL;

inline guint64
rotl (guint64 x, int r)
{
  return (x << r) | (x >> (64 - r));
}

inline guint64
word (const guint8 *p)
{
  // Copied with memcpy because p may be unaligned, and read as little-endian so that the result is
  // the same on either byte order.
  guint64 v;
  memcpy (&v, p, sizeof v);
  return GUINT64_FROM_LE (v);
}

inline guint64
round (guint64 lane, guint64 w)
{
  return rotl (lane + w * kPrime2, 31) * kPrime1;
}

inline guint64
merge (guint64 h, guint64 lane)
{
  return (h ^ round (0, lane)) * kPrime1 + kPrime4;
}

} // namespace

guint64
checksum (const void *data, size_t size, guint64 seed)
{
  const guint8 *p = static_cast<const guint8 *> (data);
  size_t left = size;
  guint64 h;

  if (size >= 32)
    {
      guint64 a = seed + kPrime1 + kPrime2, b = seed + kPrime2, c = seed, d = seed - kPrime1;
      for (; left >= 32; p += 32, left -= 32)
        {
          a = round (a, word (p));
          b = round (b, word (p + 8));
          c = round (c, word (p + 16));
          d = round (d, word (p + 24));
        }
      h = rotl (a, 1) + rotl (b, 7) + rotl (c, 12) + rotl (d, 18);
      h = merge (merge (merge (merge (h, a), b), c), d);
    }
  else
    h = seed + kPrime5;

  h += size;
  // 45 bytes, for example, take one round of 32, one word of 8 and 5 single bytes.
  for (; left >= 8; p += 8, left -= 8)
    h = rotl (h ^ round (0, word (p)), 27) * kPrime1 + kPrime4;
  for (; left > 0; p++, left--)
    h = rotl (h ^ (*p * kPrime5), 11) * kPrime1;

  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

} // namespace nauvixdb
