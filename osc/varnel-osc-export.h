#ifndef VARNEL_OSC_EXPORT_H
#define VARNEL_OSC_EXPORT_H

/* Marks the public declarations of the oscilloscope library: it builds
 * with hidden visibility, so only what carries this mark is exported. */
#if defined(__GNUC__)
#define VARNEL_OSC_EXPORT __attribute__ ((visibility ("default")))
#else
#define VARNEL_OSC_EXPORT
#endif

#endif /* VARNEL_OSC_EXPORT_H */
