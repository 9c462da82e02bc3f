/*
 * Routes cache calls through a GObject interface to an implementation that keeps byte blocks in
 * memory and drops the least recently used when room runs out. The public calls check their
 * arguments and forward through the interface table to cached_set and cached_get. Those two work
 * on a list in use order and a map from key to list place, which must change together under one
 * lock.
 */
#include "nauvix-cache.h"

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

G_DEFINE_INTERFACE (NauvixCache, nauvix_cache, G_TYPE_OBJECT)

static void
nauvix_cache_default_init (NauvixCacheInterface *iface)
{
  (void) iface;
}

void
nauvix_cache_set (NauvixCache *cache,
                  const gchar *key,
                  GBytes      *value)
{
  g_return_if_fail (NAUVIX_IS_CACHE (cache));
  g_return_if_fail (key != NULL && value != NULL);
  NauvixCacheInterface *iface = NAUVIX_CACHE_GET_IFACE (cache);
  // An implementation may leave a slot empty: set then does nothing and get returns NULL.
  if (iface->set != NULL)
    iface->set (cache, key, value);
}

GBytes *
nauvix_cache_get (NauvixCache *cache,
                  const gchar *key)
{
  g_return_val_if_fail (NAUVIX_IS_CACHE (cache), NULL);
  g_return_val_if_fail (key != NULL, NULL);
  NauvixCacheInterface *iface = NAUVIX_CACHE_GET_IFACE (cache);
  return iface->get != NULL ? iface->get (cache, key) : NULL;
}

namespace {

/* Values in use order, the most recent first, and their place by key. */
struct Lru
{
  using Item = std::pair<std::string, GBytes *>;

  std::mutex                                                lock;
  std::list<Item>                                           items;
  std::unordered_map<std::string, std::list<Item>::iterator> places;
  guint64                                                   used = 0;
  guint64                                                   limit = 0;

  // The caller holds the lock. The map entry goes before the list node, because the key used to
  // erase it lives in that node.
  void
  drop (std::list<Item>::iterator it)
  {
    used -= g_bytes_get_size (it->second);
    g_bytes_unref (it->second);
    places.erase (it->first);
    items.erase (it);
  }

  ~Lru ()
  {
    for (Item &item : items)
      g_bytes_unref (item.second);
  }
};

} // namespace

struct _NauvixCached
{
  GObject parent_instance;

  /* Made in init, freed in finalize; its own lock guards it. */
  Lru *lru;
};

static void nauvix_cached_iface_init (NauvixCacheInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (NauvixCached, nauvix_cached, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_CACHE, nauvix_cached_iface_init))

static void
nauvix_cached_finalize (GObject *object)
{
  delete NAUVIX_CACHED (object)->lru;
  G_OBJECT_CLASS (nauvix_cached_parent_class)->finalize (object);
}

static void
nauvix_cached_class_init (NauvixCachedClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_cached_finalize;
}

static void
nauvix_cached_init (NauvixCached *self)
{
  // GObject hands out zeroed memory and runs no C++ constructors, so the C++ members sit behind a
  // pointer.
  self->lru = new Lru ();
}

static void
cached_set (NauvixCache *cache, const gchar *key, GBytes *value)
{
  Lru *lru = NAUVIX_CACHED (cache)->lru;
  std::lock_guard<std::mutex> g (lru->lock);
  auto found = lru->places.find (key);
  if (found != lru->places.end ())
    lru->drop (found->second);
  guint64 size = g_bytes_get_size (value);
  // A value over the limit ends here, after the old value under the key has already gone.
  if (size > lru->limit)
    return;
  // Ends at the latest with an empty list, where used is 0 and size fits.
  while (lru->used + size > lru->limit)
    lru->drop (std::prev (lru->items.end ()));
  lru->items.emplace_front (key, g_bytes_ref (value));
  lru->places[key] = lru->items.begin ();
  lru->used += size;
}

static GBytes *
cached_get (NauvixCache *cache, const gchar *key)
{
  Lru *lru = NAUVIX_CACHED (cache)->lru;
  std::lock_guard<std::mutex> g (lru->lock);
  auto found = lru->places.find (key);
  if (found == lru->places.end ())
    return NULL;
  // splice relinks the node without copying it, so the iterators in places stay valid.
  lru->items.splice (lru->items.begin (), lru->items, found->second);
  // Taken under the lock, so the block outlives a drop by another thread.
  return g_bytes_ref (found->second->second);
}

static void
nauvix_cached_iface_init (NauvixCacheInterface *iface)
{
  iface->set = cached_set;
  iface->get = cached_get;
}

NauvixCache *
nauvix_cached_new (guint32 size)
{
  NauvixCached *self = NAUVIX_CACHED (g_object_new (NAUVIX_TYPE_CACHED, NULL));
  // Widened before the shift: 4096 MiB is 2^32 bytes, one more than 32 bits can hold.
  self->lru->limit = (guint64) (size != 0 ? size : 2048) << 20;
  return NAUVIX_CACHE (self);
}

guint64
nauvix_cached_get_used (NauvixCached *cached)
{
  g_return_val_if_fail (NAUVIX_IS_CACHED (cached), 0);
  std::lock_guard<std::mutex> g (cached->lru->lock);
  return cached->lru->used;
}
