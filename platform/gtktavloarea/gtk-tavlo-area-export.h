#ifndef GTK_TAVLO_AREA_EXPORT_H
#define GTK_TAVLO_AREA_EXPORT_H

/* Marks the public declarations of the plotting widgets: the library
 * builds with hidden visibility, so only what carries this mark is
 * exported. */
#if defined(__GNUC__)
#define GTK_TAVLO_AREA_EXPORT __attribute__ ((visibility ("default")))
#else
#define GTK_TAVLO_AREA_EXPORT
#endif

#endif /* GTK_TAVLO_AREA_EXPORT_H */
