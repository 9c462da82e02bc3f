#ifndef NAUVIX_VARU_EXPORT_H
#define NAUVIX_VARU_EXPORT_H

/* Marks a declaration that libnauvix4tvg-5 exports: the flat functions and
 * the controller class.  The library builds with hidden visibility, so
 * whatever this macro does not mark stays inside it; the exports test in
 * tests/ fails on anything else in its symbol table. */
#if defined (__GNUC__)
#define NAUVIX_VARU_EXPORT __attribute__ ((visibility ("default")))
#else
#define NAUVIX_VARU_EXPORT
#endif

#endif /* NAUVIX_VARU_EXPORT_H */
