#ifndef NAUVIXTYPES_EXPORT_H
#define NAUVIXTYPES_EXPORT_H

/* Marks a declaration that libnauvixtypes-5 exports.  The library builds with
 * hidden visibility, so whatever this macro does not mark stays inside it;
 * the exports test in tests/ fails on anything else in its symbol table. */
#if defined (__GNUC__)
#define NAUVIX_TYPES_EXPORT __attribute__ ((visibility ("default")))
#else
#define NAUVIX_TYPES_EXPORT
#endif

#endif /* NAUVIXTYPES_EXPORT_H */
