#ifndef NAUVIX_CACHE_H
#define NAUVIX_CACHE_H

#include "nauvix-cache-export.h"

#include <glib-object.h>

G_BEGIN_DECLS

/* A cache of byte blocks by text key, shared by the readers of recorded
 * data.  Keys are compared whole.  Any thread may call any function. */

#define NAUVIX_TYPE_CACHE (nauvix_cache_get_type ())
NAUVIX_CACHE_EXPORT
G_DECLARE_INTERFACE (NauvixCache, nauvix_cache, NAUVIX, CACHE, GObject)

struct _NauvixCacheInterface
{
  GTypeInterface parent_iface;

  void    (*set) (NauvixCache *cache, const gchar *key, GBytes *value);
  GBytes *(*get) (NauvixCache *cache, const gchar *key);
};

/* Keeps value (a new reference) under key, replacing what was there; a
 * value larger than the whole cache is not kept. */
NAUVIX_CACHE_EXPORT
void    nauvix_cache_set (NauvixCache *cache,
                          const gchar *key,
                          GBytes      *value);

/* The value under key (new reference) or NULL. */
NAUVIX_CACHE_EXPORT
GBytes *nauvix_cache_get (NauvixCache *cache,
                          const gchar *key);

/* The cache of this process's memory: at most size MiB (0: 2048) of values,
 * the least recently used dropped first. */

#define NAUVIX_TYPE_CACHED (nauvix_cached_get_type ())
NAUVIX_CACHE_EXPORT
G_DECLARE_FINAL_TYPE (NauvixCached, nauvix_cached, NAUVIX, CACHED, GObject)

/* New object. */
NAUVIX_CACHE_EXPORT
NauvixCache *nauvix_cached_new      (guint32       size);

/* Bytes of values held now. */
NAUVIX_CACHE_EXPORT
guint64      nauvix_cached_get_used (NauvixCached *cached);

G_END_DECLS

#endif /* NAUVIX_CACHE_H */
