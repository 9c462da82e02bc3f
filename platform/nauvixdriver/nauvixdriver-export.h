#ifndef NAUVIXDRIVER_EXPORT_H
#define NAUVIXDRIVER_EXPORT_H

/* Marks the public declarations of the driver framework library; every
 * other symbol of the library stays hidden. */
#if defined(NAUVIX_DRIVER_COMPILATION)
#define NAUVIX_DRIVER_API __attribute__ ((visibility ("default")))
#else
#define NAUVIX_DRIVER_API
#endif

#endif /* NAUVIXDRIVER_EXPORT_H */
