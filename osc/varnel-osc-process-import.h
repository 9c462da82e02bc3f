#ifndef VARNEL_OSC_PROCESS_IMPORT_H
#define VARNEL_OSC_PROCESS_IMPORT_H

#include "varnel-osc-process.h"

G_BEGIN_DECLS

/* A curve read from a text file of values separated by ";". */

#define VARNEL_TYPE_OSC_PROCESS_IMPORT (varnel_osc_process_import_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscProcessImport, varnel_osc_process_import, VARNEL, OSC_PROCESS_IMPORT, GObject)

/* New object reading path (may be NULL) at its next execute. */
VARNEL_OSC_EXPORT
VarnelOscProcess *varnel_osc_process_import_new          (const gchar      *path);

/* Reads path instead at the next execute; nothing for NULL. */
VARNEL_OSC_EXPORT
void              varnel_osc_process_import_set_file_uri (VarnelOscProcess *import,
                                                          const gchar      *path);

G_END_DECLS

#endif /* VARNEL_OSC_PROCESS_IMPORT_H */
