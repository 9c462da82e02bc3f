/* The "model" and "scope_id" properties that the scope widget, its legend,
 * its log view and its tools share: each names one scope of one model.
 * Private to the library. */
#pragma once

#include "varnel-osc-model.h"

namespace varnel_osc {

enum { PROP_MODEL = 1, PROP_SCOPE_ID };

/* Installs both properties; `scope_flags` adds G_PARAM_CONSTRUCT or
 * G_PARAM_CONSTRUCT_ONLY to the scope id. */
inline void
install_model_view_properties (GObjectClass *object_class, GParamFlags scope_flags)
{
  g_object_class_install_property (object_class, PROP_MODEL,
      g_param_spec_object ("model", "Model", "Model", VARNEL_TYPE_OSC_MODEL,
                           (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (object_class, PROP_SCOPE_ID,
      g_param_spec_int ("scope_id", "Scope id", "Scope id", G_MININT32, G_MAXINT32, 0,
                        (GParamFlags) (G_PARAM_READWRITE | scope_flags | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB)));
}

/* set_property and get_property of an instance struct T with the fields
 * `model` (a reference it owns) and `scope_id`. */
template <typename T>
void
model_view_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  T *self = reinterpret_cast<T *> (object);
  switch (id)
    {
    case PROP_MODEL: self->model = static_cast<VarnelOscModel *> (g_value_dup_object (value)); break;
    case PROP_SCOPE_ID: self->scope_id = g_value_get_int (value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    }
}

template <typename T>
void
model_view_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  T *self = reinterpret_cast<T *> (object);
  switch (id)
    {
    case PROP_MODEL: g_value_set_object (value, self->model); break;
    case PROP_SCOPE_ID: g_value_set_int (value, self->scope_id); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
    }
}

} // namespace varnel_osc
