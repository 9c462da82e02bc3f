/*
 * Keeps parameter names in insertion order together with optional GVariant values. An array of
 * owned strings gives the order and can be handed out as a NULL-terminated vector, while a hash
 * map finds the value by name. Both hold the same set of names: new ones enter through one helper
 * that extends the two together, and clearing empties both. The typed setters wrap their value and
 * use the general setter; the typed getters look up without taking a reference.
 */
#include "nauvix-param-list.h"

#include <string>
#include <unordered_map>
#include <vector>

struct _NauvixParamList
{
  GObject parent_instance;

  /* Names in the order added, ended by NULL; values by name (NULL: none). */
  std::vector<gchar *>                        *names;
  // Owns one reference for each value that is not NULL. A key with a NULL value is a name that was
  // added without one.
  std::unordered_map<std::string, GVariant *> *values;
};

G_DEFINE_TYPE (NauvixParamList, nauvix_param_list, G_TYPE_OBJECT)

static void
nauvix_param_list_finalize (GObject *object)
{
  NauvixParamList *self = NAUVIX_PARAM_LIST (object);

  // Clearing comes first, as deleting the containers would free neither the strings nor the value
  // references they hold.
  nauvix_param_list_clear (self);
  delete self->names;
  delete self->values;

  G_OBJECT_CLASS (nauvix_param_list_parent_class)->finalize (object);
}

static void
nauvix_param_list_class_init (NauvixParamListClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_param_list_finalize;
}

static void
nauvix_param_list_init (NauvixParamList *self)
{
  // Starts with the terminator alone, so an empty list already yields a valid array.
  self->names = new std::vector<gchar *> (1, nullptr);
  self->values = new std::unordered_map<std::string, GVariant *> ();
}

NauvixParamList *
nauvix_param_list_new (void)
{
  return NAUVIX_PARAM_LIST (g_object_new (NAUVIX_TYPE_PARAM_LIST, NULL));
}

/* The value slot of a name, made when missing. */
static GVariant **
slot (NauvixParamList *self, const gchar *name)
{
  auto it = self->values->find (name);
  if (it != self->values->end ())
    return &it->second;
  // The new name overwrites the terminator and a fresh one follows: [a, NULL] becomes [a, b,
  // NULL]. push_back may move the array, which invalidates pointers handed out earlier; a name
  // found above leaves it untouched.
  self->names->back () = g_strdup (name);
  self->names->push_back (nullptr);
  // operator[] inserts the missing key with a NULL value. The returned address stays good when the
  // map rehashes, until the entry is erased.
  return &(*self->values)[name];
}

void
nauvix_param_list_add (NauvixParamList *list,
                       const gchar     *name)
{
  g_return_if_fail (NAUVIX_IS_PARAM_LIST (list));
  g_return_if_fail (name != NULL);
  slot (list, name);
}

void
nauvix_param_list_clear (NauvixParamList *list)
{
  g_return_if_fail (NAUVIX_IS_PARAM_LIST (list));

  for (auto &entry : *list->values)
    if (entry.second != nullptr)
      g_variant_unref (entry.second);
  list->values->clear ();
  // The terminator is passed to g_free too, which ignores NULL.
  for (gchar *name : *list->names)
    g_free (name);
  list->names->assign (1, nullptr);
}

const gchar *const *
nauvix_param_list_params (NauvixParamList *list)
{
  g_return_val_if_fail (NAUVIX_IS_PARAM_LIST (list), NULL);
  return list->names->data ();
}

gboolean
nauvix_param_list_contains (NauvixParamList *list,
                            const gchar     *name)
{
  g_return_val_if_fail (NAUVIX_IS_PARAM_LIST (list), FALSE);
  // True also for a name without a value, unlike a test of the getter's result against NULL.
  return name != NULL && list->values->count (name) > 0;
}

GVariant *
nauvix_param_list_get (NauvixParamList *list,
                       const gchar     *name)
{
  g_return_val_if_fail (NAUVIX_IS_PARAM_LIST (list), NULL);
  if (name == NULL)
    return NULL;
  auto it = list->values->find (name);
  if (it == list->values->end () || it->second == nullptr)
    return NULL;
  return g_variant_ref (it->second);
}

void
nauvix_param_list_set (NauvixParamList *list,
                       const gchar     *name,
                       GVariant        *value)
{
  g_return_if_fail (NAUVIX_IS_PARAM_LIST (list));
  g_return_if_fail (name != NULL);

  // The slot is filled before the old value is released, so setting a name to the value it already
  // has cannot free it in between.
  GVariant **value_slot = slot (list, name);
  GVariant *old = *value_slot;
  *value_slot = value != NULL ? g_variant_ref_sink (value) : NULL;
  if (old != NULL)
    g_variant_unref (old);
}

void
nauvix_param_list_set_boolean (NauvixParamList *list, const gchar *name, gboolean value)
{
  nauvix_param_list_set (list, name, g_variant_new_boolean (value));
}

void
nauvix_param_list_set_integer (NauvixParamList *list, const gchar *name, gint64 value)
{
  nauvix_param_list_set (list, name, g_variant_new_int64 (value));
}

void
nauvix_param_list_set_double (NauvixParamList *list, const gchar *name, gdouble value)
{
  nauvix_param_list_set (list, name, g_variant_new_double (value));
}

void
nauvix_param_list_set_string (NauvixParamList *list, const gchar *name, const gchar *value)
{
  // NULL text leaves the name in the list with no value, since g_variant_new_string needs a real
  // string.
  nauvix_param_list_set (list, name, value != NULL ? g_variant_new_string (value) : NULL);
}

void
nauvix_param_list_set_enum (NauvixParamList *list, const gchar *name, gint64 value)
{
  nauvix_param_list_set_integer (list, name, value);
}

/* The list's own value of a name when it has the type, else NULL. */
static GVariant *
typed (NauvixParamList *list, const gchar *name, const GVariantType *type)
{
  g_return_val_if_fail (NAUVIX_IS_PARAM_LIST (list), NULL);
  if (name == NULL)
    return NULL;
  auto it = list->values->find (name);
  if (it == list->values->end () || it->second == nullptr || !g_variant_is_of_type (it->second, type))
    return NULL;
  return it->second;
}

gboolean
nauvix_param_list_get_boolean (NauvixParamList *list, const gchar *name)
{
  GVariant *v = typed (list, name, G_VARIANT_TYPE_BOOLEAN);
  // A stored FALSE and a missing value look alike here; the general getter tells them apart.
  return v != NULL ? g_variant_get_boolean (v) : FALSE;
}

gint64
nauvix_param_list_get_integer (NauvixParamList *list, const gchar *name)
{
  GVariant *v = typed (list, name, G_VARIANT_TYPE_INT64);
  return v != NULL ? g_variant_get_int64 (v) : 0;
}

gdouble
nauvix_param_list_get_double (NauvixParamList *list, const gchar *name)
{
  GVariant *v = typed (list, name, G_VARIANT_TYPE_DOUBLE);
  return v != NULL ? g_variant_get_double (v) : 0.0;
}

const gchar *
nauvix_param_list_get_string (NauvixParamList *list, const gchar *name)
{
  GVariant *v = typed (list, name, G_VARIANT_TYPE_STRING);
  // Points into the stored GVariant, without a copy.
  return v != NULL ? g_variant_get_string (v, NULL) : NULL;
}

gchar *
nauvix_param_list_dup_string (NauvixParamList *list, const gchar *name)
{
  // The copy belongs to the caller and outlasts changes to the list; g_strdup passes NULL through.
  return g_strdup (nauvix_param_list_get_string (list, name));
}

gint64
nauvix_param_list_get_enum (NauvixParamList *list, const gchar *name)
{
  return nauvix_param_list_get_integer (list, name);
}
