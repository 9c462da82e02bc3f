/* Turns the tool buttons and the mouse and marker signals of the scopes
 * of a model into model changes, and keeps chained scopes on one view. */
#ifndef VARNEL_OSC_CONTROLLER_H
#define VARNEL_OSC_CONTROLLER_H

#include "varnel-osc-scope-wrapper-tools.h"

G_BEGIN_DECLS

typedef struct _VarnelOscController VarnelOscController;

/* New controller; NULL, with a warning, without a model.  Make it before
 * the scope wrappers: its handler of the model's "update" must run before
 * theirs.  Release it with g_object_unref. */
VARNEL_OSC_EXPORT
VarnelOscController *varnel_osc_controller_new          (VarnelOscModel             *model);

/* Listens to the wrapper's tools and its scope widget, filed under the
 * scope's id; a destroyed scope widget is dropped. */
VARNEL_OSC_EXPORT
void                 varnel_osc_controller_add_scope    (VarnelOscController        *controller,
                                                         VarnelOscScopeWrapperTools *wrapper);

/* Forgets the scope's entry (the chain and the model's window no longer
 * reach it). */
VARNEL_OSC_EXPORT
void                 varnel_osc_controller_remove_scope (VarnelOscController        *controller,
                                                         VarnelOscScopeWrapperTools *wrapper);

G_END_DECLS

#endif /* VARNEL_OSC_CONTROLLER_H */
