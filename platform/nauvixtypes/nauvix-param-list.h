#ifndef NAUVIX_PARAM_LIST_H
#define NAUVIX_PARAM_LIST_H

#include <glib-object.h>

#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* Parameter names (key paths) in the order added, each with a value or
 * none.  Integer and enumeration values are 64-bit integers (GVariant
 * type "x"), doubles "d", booleans "b", strings "s". */

#define NAUVIX_TYPE_PARAM_LIST (nauvix_param_list_get_type ())
NAUVIX_TYPES_EXPORT
G_DECLARE_FINAL_TYPE (NauvixParamList, nauvix_param_list, NAUVIX, PARAM_LIST, GObject)

NAUVIX_TYPES_EXPORT
NauvixParamList     *nauvix_param_list_new         (void);

/* Adds a name without a value; a name already there keeps its value. */
NAUVIX_TYPES_EXPORT
void                 nauvix_param_list_add         (NauvixParamList *list,
                                                    const gchar     *name);

NAUVIX_TYPES_EXPORT
void                 nauvix_param_list_clear       (NauvixParamList *list);

/* NULL-terminated names in the order added; the list owns them until it
 * changes. */
NAUVIX_TYPES_EXPORT
const gchar *const  *nauvix_param_list_params      (NauvixParamList *list);

NAUVIX_TYPES_EXPORT
gboolean             nauvix_param_list_contains    (NauvixParamList *list,
                                                    const gchar     *name);

/* A new reference to the value of the name, or NULL when it has none. */
NAUVIX_TYPES_EXPORT
GVariant            *nauvix_param_list_get         (NauvixParamList *list,
                                                    const gchar     *name);

/* Sets the value of a name, adding the name when it is missing; a
 * floating value is taken over, NULL removes the value. */
NAUVIX_TYPES_EXPORT
void                 nauvix_param_list_set         (NauvixParamList *list,
                                                    const gchar     *name,
                                                    GVariant        *value);

NAUVIX_TYPES_EXPORT
void                 nauvix_param_list_set_boolean (NauvixParamList *list,
                                                    const gchar     *name,
                                                    gboolean         value);

NAUVIX_TYPES_EXPORT
void                 nauvix_param_list_set_integer (NauvixParamList *list,
                                                    const gchar     *name,
                                                    gint64           value);

NAUVIX_TYPES_EXPORT
void                 nauvix_param_list_set_double  (NauvixParamList *list,
                                                    const gchar     *name,
                                                    gdouble          value);

NAUVIX_TYPES_EXPORT
void                 nauvix_param_list_set_string  (NauvixParamList *list,
                                                    const gchar     *name,
                                                    const gchar     *value);

NAUVIX_TYPES_EXPORT
void                 nauvix_param_list_set_enum    (NauvixParamList *list,
                                                    const gchar     *name,
                                                    gint64           value);

/* Typed getters give FALSE, 0, 0.0 or NULL when the name has no value of
 * that type.  The string belongs to the list until the value changes. */
NAUVIX_TYPES_EXPORT
gboolean             nauvix_param_list_get_boolean (NauvixParamList *list,
                                                    const gchar     *name);

NAUVIX_TYPES_EXPORT
gint64               nauvix_param_list_get_integer (NauvixParamList *list,
                                                    const gchar     *name);

NAUVIX_TYPES_EXPORT
gdouble              nauvix_param_list_get_double  (NauvixParamList *list,
                                                    const gchar     *name);

NAUVIX_TYPES_EXPORT
const gchar         *nauvix_param_list_get_string  (NauvixParamList *list,
                                                    const gchar     *name);

NAUVIX_TYPES_EXPORT
gchar               *nauvix_param_list_dup_string  (NauvixParamList *list,
                                                    const gchar     *name);

NAUVIX_TYPES_EXPORT
gint64               nauvix_param_list_get_enum    (NauvixParamList *list,
                                                    const gchar     *name);

G_END_DECLS

#endif /* NAUVIX_PARAM_LIST_H */
