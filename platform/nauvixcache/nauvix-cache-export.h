#ifndef NAUVIX_CACHE_EXPORT_H
#define NAUVIX_CACHE_EXPORT_H

/* Marks the public declarations of the cache library: it builds with
 * hidden visibility, so only what carries this mark is exported. */
#if defined(__GNUC__)
#define NAUVIX_CACHE_EXPORT __attribute__ ((visibility ("default")))
#else
#define NAUVIX_CACHE_EXPORT
#endif

#endif /* NAUVIX_CACHE_EXPORT_H */
