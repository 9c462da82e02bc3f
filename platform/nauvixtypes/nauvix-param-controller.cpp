/*
 * Moves values between parameter lists and variables or callbacks that the owner has bound to key
 * names. The add functions fill a map from name to binding, and the interface's set and get walk a
 * list's names and look up each one there. Both directions pass through one gate, which asks the
 * schema for access and value type before a variable is touched. Without a schema that gate
 * refuses all keys, so bindings may be made first but carry no values until a schema is set.
 */
#include "nauvix-param-controller.h"

#include <map>
#include <string>

namespace {

// One bound key: either type and variable are set, or type stays INVALID and the callbacks with
// their user_data serve the key. The type tells how the untyped variable pointer must be cast, so
// the two have to agree.
struct Binding
{
  NauvixDataSchemaKeyType type = NAUVIX_DATA_SCHEMA_KEY_INVALID; /* INVALID: user key */
  gpointer                variable = nullptr;
  NauvixParamUserSet      set_func = nullptr;
  NauvixParamUserGet      get_func = nullptr;
  gpointer                user_data = nullptr;
};

} // namespace

struct _NauvixParamController
{
  GObject parent_instance;

  // Owned reference; NULL until a schema is set, as GObject zeroes new instances.
  NauvixDataSchema               *schema;
  // Held by pointer because GObject allocates the instance without running C++ constructors; init
  // creates the map and finalize deletes it. The bound variables are not owned.
  std::map<std::string, Binding> *bindings;
};

static void nauvix_param_controller_param_init (NauvixParamInterface *iface);

G_DEFINE_TYPE_WITH_CODE (NauvixParamController, nauvix_param_controller, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_PARAM, nauvix_param_controller_param_init))

static void
nauvix_param_controller_finalize (GObject *object)
{
  NauvixParamController *self = NAUVIX_PARAM_CONTROLLER (object);

  g_clear_object (&self->schema);
  delete self->bindings;

  // Chained last, since the parent's finalize ends the object's life and the fields above must be
  // released before it.
  G_OBJECT_CLASS (nauvix_param_controller_parent_class)->finalize (object);
}

static void
nauvix_param_controller_class_init (NauvixParamControllerClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_param_controller_finalize;
}

static void
nauvix_param_controller_init (NauvixParamController *self)
{
  self->bindings = new std::map<std::string, Binding> ();
}

NauvixParamController *
nauvix_param_controller_new (void)
{
  return NAUVIX_PARAM_CONTROLLER (g_object_new (NAUVIX_TYPE_PARAM_CONTROLLER, NULL));
}

void
nauvix_param_controller_set_schema (NauvixParamController *controller,
                                    NauvixDataSchema      *schema)
{
  g_return_if_fail (NAUVIX_IS_PARAM_CONTROLLER (controller));
  g_return_if_fail (schema == NULL || NAUVIX_IS_DATA_SCHEMA (schema));

  // The new reference is taken before the old one is dropped. If the same schema is passed again
  // and the controller holds its last reference, the other order would destroy it before it is
  // stored. NULL just removes the schema; the bindings stay.
  if (schema != NULL)
    g_object_ref (schema);
  g_clear_object (&controller->schema);
  controller->schema = schema;
}

static gboolean
bind (NauvixParamController *controller, const gchar *name, const Binding &binding)
{
  g_return_val_if_fail (NAUVIX_IS_PARAM_CONTROLLER (controller), FALSE);
  g_return_val_if_fail (name != NULL, FALSE);

  // emplace leaves an existing entry alone and reports false in second, so a repeated name keeps
  // its first binding. The map copies both the name and the binding, so the caller's may go away.
  return controller->bindings->emplace (name, binding).second;
}

// Common path of the typed add functions. The type passed must match what the pointer really
// points to, because the gpointer parameter hides it from the compiler.
static gboolean
bind_variable (NauvixParamController *controller, const gchar *name, NauvixDataSchemaKeyType type, gpointer variable)
{
  g_return_val_if_fail (variable != NULL, FALSE);
  Binding b;
  b.type = type;
  b.variable = variable;
  return bind (controller, name, b);
}

gboolean
nauvix_param_controller_add_boolean (NauvixParamController *controller, const gchar *name, gboolean *value)
{
  return bind_variable (controller, name, NAUVIX_DATA_SCHEMA_KEY_BOOLEAN, value);
}

gboolean
nauvix_param_controller_add_integer (NauvixParamController *controller, const gchar *name, gint64 *value)
{
  return bind_variable (controller, name, NAUVIX_DATA_SCHEMA_KEY_INTEGER, value);
}

gboolean
nauvix_param_controller_add_double (NauvixParamController *controller, const gchar *name, gdouble *value)
{
  return bind_variable (controller, name, NAUVIX_DATA_SCHEMA_KEY_DOUBLE, value);
}

gboolean
nauvix_param_controller_add_string (NauvixParamController *controller, const gchar *name, gchar **value)
{
  return bind_variable (controller, name, NAUVIX_DATA_SCHEMA_KEY_STRING, value);
}

gboolean
nauvix_param_controller_add_enum (NauvixParamController *controller, const gchar *name, gint64 *value)
{
  return bind_variable (controller, name, NAUVIX_DATA_SCHEMA_KEY_ENUM, value);
}

gboolean
nauvix_param_controller_add_user (NauvixParamController *controller,
                                  const gchar           *name,
                                  NauvixParamUserSet     set_func,
                                  NauvixParamUserGet     get_func,
                                  gpointer               user_data)
{
  // The type keeps its INVALID default, which sends the key to the default branch when it is
  // written or read.
  Binding b;
  b.set_func = set_func;
  b.get_func = get_func;
  b.user_data = user_data;
  return bind (controller, name, b);
}

/* Integer and enumeration values are both held in a gint64. */
static NauvixDataSchemaKeyType
storage_of (NauvixDataSchemaKeyType type)
{
  return type == NAUVIX_DATA_SCHEMA_KEY_ENUM ? NAUVIX_DATA_SCHEMA_KEY_INTEGER : type;
}

/* The binding of a key the schema has with the access bit, when the bound
 * variable holds values of the key's type. */
static const Binding *
usable (NauvixParamController *self, const gchar *name, guint access_bit)
{
  if (self->schema == NULL || !(nauvix_data_schema_key_get_access (self->schema, name) & access_bit))
    return nullptr;
  auto it = self->bindings->find (name);
  if (it == self->bindings->end ())
    return nullptr;
  const Binding &b = it->second;
  // This comparison waits until use because the binding may be older than the schema. User keys
  // skip it, as they have no variable whose storage could mismatch.
  if (b.type != NAUVIX_DATA_SCHEMA_KEY_INVALID
      && storage_of (b.type) != storage_of (nauvix_data_schema_key_get_value_type (self->schema, name)))
    return nullptr;
  // Points into the map; std::map nodes do not move when other entries are added.
  return &b;
}

static gboolean
write_one (NauvixParamController *self, const gchar *name, GVariant *value)
{
  // Access and binding are tested first, then the value itself against the schema. Only after both
  // does the switch unpack the value, as the g_variant_get calls below need exactly the matching
  // type.
  const Binding *b = usable (self, name, NAUVIX_DATA_SCHEMA_ACCESS_WRITE);
  if (b == nullptr || !nauvix_data_schema_key_check (self->schema, name, value))
    return FALSE;

  switch (b->type)
    {
    case NAUVIX_DATA_SCHEMA_KEY_BOOLEAN:
      *static_cast<gboolean *> (b->variable) = g_variant_get_boolean (value);
      return TRUE;
    case NAUVIX_DATA_SCHEMA_KEY_INTEGER:
    case NAUVIX_DATA_SCHEMA_KEY_ENUM:
      *static_cast<gint64 *> (b->variable) = g_variant_get_int64 (value);
      return TRUE;
    case NAUVIX_DATA_SCHEMA_KEY_DOUBLE:
      *static_cast<gdouble *> (b->variable) = g_variant_get_double (value);
      return TRUE;
    case NAUVIX_DATA_SCHEMA_KEY_STRING:
      {
        gchar **text = static_cast<gchar **> (b->variable);
        // The old text is freed with g_free, so the variable must hold NULL or text allocated by
        // GLib, never a literal. g_free ignores NULL.
        g_free (*text);
        *text = g_variant_dup_string (value, NULL);
        return TRUE;
      }
    // User keys end here. The callback's own result is passed on, so it can still refuse a value
    // that the schema accepted.
    default:
      return b->set_func != nullptr && b->set_func (name, value, b->user_data);
    }
}

/* FALSE when the key cannot be read; an unset text reads as no value. */
static gboolean
read_one (NauvixParamController *self, const gchar *name, GVariant **value)
{
  *value = NULL;
  const Binding *b = usable (self, name, NAUVIX_DATA_SCHEMA_ACCESS_READ);
  if (b == nullptr)
    return FALSE;

  // The values created here are floating; the caller hands them to the list, which sinks them.
  switch (b->type)
    {
    case NAUVIX_DATA_SCHEMA_KEY_BOOLEAN:
      *value = g_variant_new_boolean (*static_cast<gboolean *> (b->variable));
      return TRUE;
    case NAUVIX_DATA_SCHEMA_KEY_INTEGER:
    case NAUVIX_DATA_SCHEMA_KEY_ENUM:
      *value = g_variant_new_int64 (*static_cast<gint64 *> (b->variable));
      return TRUE;
    case NAUVIX_DATA_SCHEMA_KEY_DOUBLE:
      *value = g_variant_new_double (*static_cast<gdouble *> (b->variable));
      return TRUE;
    case NAUVIX_DATA_SCHEMA_KEY_STRING:
      {
        const gchar *text = *static_cast<gchar **> (b->variable);
        *value = text != NULL ? g_variant_new_string (text) : NULL;
        // TRUE even when the text is NULL: the name then stays in the list without a value, and a
        // get over it does not fail.
        return TRUE;
      }
    default:
      *value = b->get_func != nullptr ? b->get_func (name, b->user_data) : NULL;
      return *value != NULL;
    }
}

static NauvixDataSchema *
nauvix_param_controller_schema (NauvixParam *param)
{
  NauvixParamController *self = NAUVIX_PARAM_CONTROLLER (param);
  // The caller receives a reference of its own and has to release it.
  return self->schema != NULL ? NAUVIX_DATA_SCHEMA (g_object_ref (self->schema)) : NULL;
}

// Not all or nothing: with names a, b, c where b is refused, a and c are still written and the
// result is FALSE. A name without a value counts as refused, so a list filled by get with an unset
// text makes set return FALSE.
static gboolean
nauvix_param_controller_set (NauvixParam     *param,
                             NauvixParamList *list)
{
  NauvixParamController *self = NAUVIX_PARAM_CONTROLLER (param);
  gboolean result = TRUE;

  for (const gchar *const *name = nauvix_param_list_params (list); *name != NULL; name++)
    {
      // This reference keeps the value alive during the write and is dropped below whether or not
      // the write succeeded.
      GVariant *value = nauvix_param_list_get (list, *name);
      if (value == NULL || !write_one (self, *name, value))
        result = FALSE;
      if (value != NULL)
        g_variant_unref (value);
    }
  return result;
}

// Fills in values for the names already in the list, so the caller adds the wanted names first. A
// refused name keeps whatever value it had before.
static gboolean
nauvix_param_controller_get (NauvixParam     *param,
                             NauvixParamList *list)
{
  NauvixParamController *self = NAUVIX_PARAM_CONTROLLER (param);
  gboolean result = TRUE;

  /* Storing values does not change the names, so the array stays valid. */
  for (const gchar *const *name = nauvix_param_list_params (list); *name != NULL; name++)
    {
      GVariant *value;
      if (read_one (self, *name, &value))
        nauvix_param_list_set (list, *name, value);
      else
        result = FALSE;
    }
  return result;
}

// Connects the interface's entries to the functions above when the type is set up.
static void
nauvix_param_controller_param_init (NauvixParamInterface *iface)
{
  iface->schema = nauvix_param_controller_schema;
  iface->set = nauvix_param_controller_set;
  iface->get = nauvix_param_controller_get;
}
