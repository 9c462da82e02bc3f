#include "nauvix-cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

GBytes *
block (size_t size, guint8 fill)
{
  std::vector<guint8> bytes (size, fill);
  return g_bytes_new (bytes.data (), size);
}

/* Which of the keys the cache still holds. */
std::string
held (NauvixCache *cache, const std::vector<std::string> &keys)
{
  std::string out;
  for (const std::string &key : keys)
    if (GBytes *value = nauvix_cache_get (cache, key.c_str ()))
      {
        out += key;
        g_bytes_unref (value);
      }
  return out;
}

} // namespace

TEST (Cache, KeepsWholeKeysAndDropsTheLeastRecentlyUsed)
{
  NauvixCache *cache = nauvix_cached_new (1);
  const size_t third = (1u << 20) / 3;
  for (const char *key : { "a", "b", "c" })
    {
      g_autoptr (GBytes) value = block (third, (guint8) key[0]);
      nauvix_cache_set (cache, key, value);
    }
  EXPECT_EQ (nauvix_cached_get_used (NAUVIX_CACHED (cache)), 3 * third);
  /* "a" is used again, so "b" is the oldest when "d" comes. */
  g_autoptr (GBytes) a = nauvix_cache_get (cache, "a");
  ASSERT_NE (a, nullptr);
  EXPECT_EQ (((const guint8 *) g_bytes_get_data (a, NULL))[0], 'a');
  g_autoptr (GBytes) d = block (third, 'd');
  nauvix_cache_set (cache, "d", d);
  EXPECT_EQ (held (cache, { "a", "b", "c", "d", "ab", "" }), "acd");

  /* A replaced value counts once; one larger than the cache is not kept
   * and leaves the rest. */
  g_autoptr (GBytes) small = block (10, 'c');
  nauvix_cache_set (cache, "c", small);
  EXPECT_EQ (nauvix_cached_get_used (NAUVIX_CACHED (cache)), 2 * third + 10);
  g_autoptr (GBytes) huge = block ((1u << 20) + 1, 'h');
  nauvix_cache_set (cache, "h", huge);
  EXPECT_EQ (held (cache, { "a", "c", "d", "h" }), "acd");
  g_object_unref (cache);
}

TEST (Cache, SizeZeroMeans2048MiB)
{
  NauvixCache *cache = nauvix_cached_new (0);
  g_autoptr (GBytes) value = block (1u << 20, 1);
  for (int i = 0; i < 40; i++)
    nauvix_cache_set (cache, std::to_string (i).c_str (), value);
  /* The same bytes under 40 keys: 40 MiB counted, all kept. */
  EXPECT_EQ (nauvix_cached_get_used (NAUVIX_CACHED (cache)), 40u << 20);
  g_object_unref (cache);
}
