#ifndef NAUVIX_PARAM_H
#define NAUVIX_PARAM_H

#include "nauvix-data-schema.h"
#include "nauvix-param-list.h"
#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* An object whose parameters are described by a data schema and read and
 * written as lists of key paths with values. */

#define NAUVIX_TYPE_PARAM (nauvix_param_get_type ())
NAUVIX_TYPES_EXPORT
G_DECLARE_INTERFACE (NauvixParam, nauvix_param, NAUVIX, PARAM, GObject)

struct _NauvixParamInterface
{
  GTypeInterface g_iface;

  NauvixDataSchema *(*schema) (NauvixParam     *param);
  gboolean          (*set)    (NauvixParam     *param,
                               NauvixParamList *list);
  gboolean          (*get)    (NauvixParam     *param,
                               NauvixParamList *list);
};

/* A new reference to the object's schema, or NULL. */
NAUVIX_TYPES_EXPORT
NauvixDataSchema *nauvix_param_schema           (NauvixParam     *param);

/* Writes the values of the list. */
NAUVIX_TYPES_EXPORT
gboolean          nauvix_param_set              (NauvixParam     *param,
                                                 NauvixParamList *list);

/* Reads the values of the names in the list into it. */
NAUVIX_TYPES_EXPORT
gboolean          nauvix_param_get              (NauvixParam     *param,
                                                 NauvixParamList *list);

/* Builds "/part1/part2/..." into buffer from the parts up to a NULL one;
 * slashes at the ends of a part are dropped, empty parts skipped, slashes
 * inside a part kept.  Returns buffer, or NULL (and an empty buffer) when
 * the path and its terminating zero do not fit into size bytes. */
NAUVIX_TYPES_EXPORT
gchar            *nauvix_param_name_constructor (gchar           *buffer,
                                                 gsize            size,
                                                 const gchar     *first_part,
                                                 ...) G_GNUC_NULL_TERMINATED;

G_END_DECLS

#endif /* NAUVIX_PARAM_H */
