#ifndef NAUVIX_DATA_BOX_H
#define NAUVIX_DATA_BOX_H

#include "nauvix-param.h"
#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* A NauvixParam that holds a value for every key of a data schema,
 * starting with the defaults (a string key without a default has none).
 *
 * nauvix_param_set on a box checks every name (known, writable, value of
 * the key's type and range) and refuses the whole list when one fails.
 * The values that differ from the held ones are then handed, as a new
 * list, to the "set" signal; the box holds them while the handlers run
 * and keeps them when no handler answers FALSE.  A list that changes
 * nothing emits nothing and succeeds, so a handler that writes values
 * back into the box ends.
 * nauvix_param_get reads readable keys.  Use a box from one thread.
 *
 * Signal "set" (NauvixParamList *changes) -> gboolean: run last; the
 * emission stops at the first handler that answers FALSE.
 *
 * Derivable; property "schema" (NauvixDataSchema, construct only). */

#define NAUVIX_TYPE_DATA_BOX (nauvix_data_box_get_type ())
NAUVIX_TYPES_EXPORT
G_DECLARE_DERIVABLE_TYPE (NauvixDataBox, nauvix_data_box, NAUVIX, DATA_BOX, GObject)

struct _NauvixDataBoxClass
{
  GObjectClass parent_class;

  gpointer     padding[8];
};

/* NULL without a schema. */
NAUVIX_TYPES_EXPORT
NauvixDataBox *nauvix_data_box_new (NauvixDataSchema *schema);

G_END_DECLS

#endif /* NAUVIX_DATA_BOX_H */
