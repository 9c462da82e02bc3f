#ifndef NAUVIX_CORE_EXPORT_H
#define NAUVIX_CORE_EXPORT_H

/* Marks the public declarations of the core layer library: it builds with
 * hidden visibility, so only what carries this mark is exported. */
#if defined(__GNUC__)
#define NAUVIX_CORE_EXPORT __attribute__ ((visibility ("default")))
#else
#define NAUVIX_CORE_EXPORT
#endif

#endif /* NAUVIX_CORE_EXPORT_H */
