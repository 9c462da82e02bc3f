/* The device keys of NauvixDelka4Driver and its NauvixParam slots. */
#ifndef NAUVIX_DELKA4_DRIVER_KEYS_H
#define NAUVIX_DELKA4_DRIVER_KEYS_H

#include "nauvix-delka4-driver-private.h"

/* Builds the device schema from the control's passport and PGL constants
 * (sources included); FALSE, with its log line, when the build failed.
 * Construction only. */
gboolean          delka4_build_device_schema (NauvixDelka4Driver *self);

NauvixDataSchema *delka4_param_schema        (NauvixParam        *param);
gboolean          delka4_param_set           (NauvixParam        *param,
                                              NauvixParamList    *list);
gboolean          delka4_param_get           (NauvixParam        *param,
                                              NauvixParamList    *list);

/* A passport text of at most max_units UTF-16 units, zero-ended or not;
 * broken pairs become U+FFFD.  New text. */
gchar            *delka4_utf16_text          (const guint8       *bytes,
                                              guint               max_units);

#endif /* NAUVIX_DELKA4_DRIVER_KEYS_H */
