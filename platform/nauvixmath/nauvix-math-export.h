#ifndef NAUVIX_MATH_EXPORT_H
#define NAUVIX_MATH_EXPORT_H

/* Marks the public declarations of the maths library: it builds with
 * hidden visibility, so only what carries this mark is exported. */
#if defined(__GNUC__)
#define NAUVIX_MATH_EXPORT __attribute__ ((visibility ("default")))
#else
#define NAUVIX_MATH_EXPORT
#endif

#endif /* NAUVIX_MATH_EXPORT_H */
