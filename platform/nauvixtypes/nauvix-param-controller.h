#ifndef NAUVIX_PARAM_CONTROLLER_H
#define NAUVIX_PARAM_CONTROLLER_H

#include "nauvix-param.h"
#include "nauvixtypes-export.h"

G_BEGIN_DECLS

/* A NauvixParam over variables of its owner: each key of the schema is
 * bound to a variable (or to user callbacks), and set and get move values
 * between parameter lists and those variables.
 *
 * set writes, for every name of the list, a value that the schema knows,
 * that is writable, that passes the schema's check of type and range and
 * whose key is bound; get reads every readable bound key.  Each name is
 * tried; the result is FALSE when any of them was refused.  Keys can be
 * bound before the schema is given.  The controller takes no lock: the
 * owner serialises its calls and its own use of the variables. */

/* Writes a value of a user key; TRUE when it was taken. */
typedef gboolean  (*NauvixParamUserSet) (const gchar *name,
                                         GVariant    *value,
                                         gpointer     user_data);

/* The value of a user key (may be floating), or NULL on failure. */
typedef GVariant *(*NauvixParamUserGet) (const gchar *name,
                                         gpointer     user_data);

#define NAUVIX_TYPE_PARAM_CONTROLLER (nauvix_param_controller_get_type ())
NAUVIX_TYPES_EXPORT
G_DECLARE_FINAL_TYPE (NauvixParamController, nauvix_param_controller, NAUVIX, PARAM_CONTROLLER, GObject)

NAUVIX_TYPES_EXPORT
NauvixParamController *nauvix_param_controller_new        (void);

/* Takes a new reference to the schema in place of the one it had. */
NAUVIX_TYPES_EXPORT
void                   nauvix_param_controller_set_schema (NauvixParamController *controller,
                                                           NauvixDataSchema      *schema);

/* Each binding is refused (FALSE) when the name is bound already.  The
 * variables must outlive the controller.  A gint64 variable serves an
 * integer or an enumeration key, whichever of the two calls bound it. */
NAUVIX_TYPES_EXPORT
gboolean               nauvix_param_controller_add_boolean (NauvixParamController *controller,
                                                            const gchar           *name,
                                                            gboolean              *value);

NAUVIX_TYPES_EXPORT
gboolean               nauvix_param_controller_add_integer (NauvixParamController *controller,
                                                            const gchar           *name,
                                                            gint64                *value);

NAUVIX_TYPES_EXPORT
gboolean               nauvix_param_controller_add_double  (NauvixParamController *controller,
                                                            const gchar           *name,
                                                            gdouble               *value);

/* A written text replaces the variable's text (the old one is freed). */
NAUVIX_TYPES_EXPORT
gboolean               nauvix_param_controller_add_string  (NauvixParamController *controller,
                                                            const gchar           *name,
                                                            gchar                **value);

NAUVIX_TYPES_EXPORT
gboolean               nauvix_param_controller_add_enum    (NauvixParamController *controller,
                                                            const gchar           *name,
                                                            gint64                *value);

/* Either callback may be NULL (the key then refuses that direction). */
NAUVIX_TYPES_EXPORT
gboolean               nauvix_param_controller_add_user    (NauvixParamController *controller,
                                                            const gchar           *name,
                                                            NauvixParamUserSet     set_func,
                                                            NauvixParamUserGet     get_func,
                                                            gpointer               user_data);

G_END_DECLS

#endif /* NAUVIX_PARAM_CONTROLLER_H */
