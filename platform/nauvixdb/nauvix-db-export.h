#ifndef NAUVIX_DB_EXPORT_H
#define NAUVIX_DB_EXPORT_H

/* Marks the public declarations of the store library: it builds with
 * hidden visibility, so only what carries this mark is exported. */
#if defined(__GNUC__)
#define NAUVIX_DB_EXPORT __attribute__ ((visibility ("default")))
#else
#define NAUVIX_DB_EXPORT
#endif

#endif /* NAUVIX_DB_EXPORT_H */
