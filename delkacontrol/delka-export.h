#ifndef DELKA_EXPORT_H
#define DELKA_EXPORT_H

/* Marks a declaration that libdelkacontrol-4 exports.  The library builds with
 * hidden visibility, so whatever this macro does not mark stays inside it;
 * the exports test in tests/ fails on anything else in its symbol table. */
#if defined (__GNUC__)
#define DELKA_EXPORT __attribute__ ((visibility ("default")))
#else
#define DELKA_EXPORT
#endif

#endif /* DELKA_EXPORT_H */
