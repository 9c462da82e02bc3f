/*
 * Keeps one value for each key of a data schema and offers them through the NauvixParam interface.
 * The construct-only schema property fills the map with defaults, which fixes the set of keys. A
 * set is all or nothing: it collects the checked changes, stores them, asks the handlers of the
 * set signal and restores the old values if one refuses. A get copies held values into the
 * caller's list.
 */
#include "nauvix-data-box.h"

#include <map>
#include <string>

enum
{
  SIGNAL_SET,
  N_SIGNALS
};

static guint nauvix_data_box_signals[N_SIGNALS];

enum
{
  PROP_0,
  PROP_SCHEMA
};

typedef struct
{
  NauvixDataSchema                  *schema;
  // A pointer, because GObject hands out zeroed memory and runs no C++ constructors; init creates
  // the map and finalize deletes it. The map owns a reference to each value.
  std::map<std::string, GVariant *> *values; /* NULL: no value */
} NauvixDataBoxPrivate;

static void nauvix_data_box_param_init (NauvixParamInterface *iface);

G_DEFINE_TYPE_WITH_CODE (NauvixDataBox, nauvix_data_box, G_TYPE_OBJECT,
                         G_ADD_PRIVATE (NauvixDataBox)
                         G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_PARAM, nauvix_data_box_param_init))

static NauvixDataBoxPrivate *
private_of (gpointer box)
{
  return static_cast<NauvixDataBoxPrivate *> (nauvix_data_box_get_instance_private (NAUVIX_DATA_BOX (box)));
}

static void
nauvix_data_box_set_property (GObject      *object,
                              guint         prop_id,
                              const GValue *value,
                              GParamSpec   *pspec)
{
  NauvixDataBoxPrivate *self = private_of (object);

  switch (prop_id)
    {
    case PROP_SCHEMA:
      {
        // Takes a reference that finalize drops. An object built without a schema keeps an empty
        // map, and its set and get return FALSE.
        self->schema = NAUVIX_DATA_SCHEMA (g_value_dup_object (value));
        if (self->schema == NULL)
          break;
        gchar **keys = nauvix_data_schema_list_keys (self->schema);
        for (gchar **k = keys; *k != NULL; k++)
          (*self->values)[*k] = nauvix_data_schema_key_get_default (self->schema, *k);
        g_strfreev (keys);
        break;
      }
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
      break;
    }
}

static void
nauvix_data_box_finalize (GObject *object)
{
  NauvixDataBoxPrivate *self = private_of (object);

  // g_variant_unref doesn't accept NULL, which stands for a key without a value.
  for (auto &entry : *self->values)
    if (entry.second != NULL)
      g_variant_unref (entry.second);
  delete self->values;
  g_clear_object (&self->schema);

  G_OBJECT_CLASS (nauvix_data_box_parent_class)->finalize (object);
}

/* Stops the emission at the first FALSE. */
static gboolean
all_true (GSignalInvocationHint *hint, GValue *accumulated, const GValue *handler_return, gpointer data)
{
  (void) hint;
  (void) data;
  // The result is that of the last handler run. As a FALSE ends the emission, no later handler can
  // turn a refusal into TRUE.
  gboolean ok = g_value_get_boolean (handler_return);
  g_value_set_boolean (accumulated, ok);
  return ok;
}

static void
nauvix_data_box_class_init (NauvixDataBoxClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);

  object_class->set_property = nauvix_data_box_set_property;
  object_class->finalize = nauvix_data_box_finalize;

  g_object_class_install_property (object_class, PROP_SCHEMA,
    g_param_spec_object ("schema", "Schema", "Data schema", NAUVIX_TYPE_DATA_SCHEMA,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));

  nauvix_data_box_signals[SIGNAL_SET] =
    g_signal_new ("set", NAUVIX_TYPE_DATA_BOX, G_SIGNAL_RUN_LAST, 0, all_true, NULL, NULL, G_TYPE_BOOLEAN, 1,
                  NAUVIX_TYPE_PARAM_LIST);
}

static void
nauvix_data_box_init (NauvixDataBox *box)
{
  // GObject runs init before it sets construct properties, so the map exists when the schema's
  // defaults arrive.
  private_of (box)->values = new std::map<std::string, GVariant *> ();
}

NauvixDataBox *
nauvix_data_box_new (NauvixDataSchema *schema)
{
  g_return_val_if_fail (schema == NULL || NAUVIX_IS_DATA_SCHEMA (schema), NULL);
  // A NULL schema gives NULL quietly; only an object of another type raises the critical message
  // above.
  if (schema == NULL)
    return NULL;

  return NAUVIX_DATA_BOX (g_object_new (NAUVIX_TYPE_DATA_BOX, "schema", schema, NULL));
}

static NauvixDataSchema *
nauvix_data_box_schema (NauvixParam *param)
{
  // The caller gets a reference of its own and must release it.
  NauvixDataSchema *schema = private_of (param)->schema;
  return schema != NULL ? NAUVIX_DATA_SCHEMA (g_object_ref (schema)) : NULL;
}

/* Takes the values of the list (none where it has none). */
static void
hold (NauvixDataBoxPrivate *self, NauvixParamList *values)
{
  for (const gchar *const *name = nauvix_param_list_params (values); *name != NULL; name++)
    {
      // A reference to the map's slot, so the assignment below changes the map itself. at throws
      // for a key outside the schema, so the names must have been checked before.
      GVariant *&held = self->values->at (*name);
      if (held != NULL)
        g_variant_unref (held);
      held = nauvix_param_list_get (values, *name);
    }
}

static gboolean
nauvix_data_box_set (NauvixParam     *param,
                     NauvixParamList *list)
{
  NauvixDataBoxPrivate *self = private_of (param);
  if (self->schema == NULL)
    return FALSE;
  NauvixParamList *changes = nauvix_param_list_new ();
  gboolean ok = TRUE;

  for (const gchar *const *name = nauvix_param_list_params (list); *name != NULL && ok; name++)
    {
      GVariant *value = nauvix_param_list_get (list, *name);
      // The first key that isn't writable or fails its check ends the loop with nothing stored
      // yet, so the box keeps all its values.
      ok = (nauvix_data_schema_key_get_access (self->schema, *name) & NAUVIX_DATA_SCHEMA_ACCESS_WRITE)
           && nauvix_data_schema_key_check (self->schema, *name, value);
      if (ok)
        {
          GVariant *held = self->values->at (*name);
          // Values equal to the held ones are left out, so a set that changes nothing returns TRUE
          // without a signal. A key that holds no value counts as changed.
          if (held == NULL || !g_variant_equal (held, value))
            nauvix_param_list_set (changes, *name, value);
        }
      if (value != NULL)
        g_variant_unref (value);
    }

  if (ok && nauvix_param_list_params (changes)[0] != NULL)
    {
      /* The changes are held while the handlers run, so a handler that
       * writes them back into the box finds nothing changed and ends; a
       * refusal puts the old values back. */
      NauvixParamList *old = nauvix_param_list_new ();
      // The old values must be collected before hold replaces them, and just for the changed keys,
      // which are all that a refusal has to restore.
      for (const gchar *const *name = nauvix_param_list_params (changes); *name != NULL; name++)
        nauvix_param_list_set (old, *name, self->values->at (*name));
      hold (self, changes);

      gboolean accepted = TRUE;
      // Emitting with no handler would reset the result to FALSE and look like a refusal, so the
      // emission is skipped and accepted stays TRUE. Blocked handlers don't count as pending.
      if (g_signal_has_handler_pending (param, nauvix_data_box_signals[SIGNAL_SET], 0, FALSE))
        g_signal_emit (param, nauvix_data_box_signals[SIGNAL_SET], 0, changes, &accepted);
      if (!accepted)
        hold (self, old);
      ok = accepted;
      g_object_unref (old);
    }

  g_object_unref (changes);
  return ok;
}

static gboolean
nauvix_data_box_get (NauvixParam     *param,
                     NauvixParamList *list)
{
  NauvixDataBoxPrivate *self = private_of (param);
  if (self->schema == NULL)
    return FALSE;
  gboolean ok = TRUE;

  for (const gchar *const *name = nauvix_param_list_params (list); *name != NULL; name++)
    {
      // Unlike in set, a refused key doesn't end the loop: the readable keys are still filled in,
      // and the FALSE only tells that at least one was skipped.
      if (!(nauvix_data_schema_key_get_access (self->schema, *name) & NAUVIX_DATA_SCHEMA_ACCESS_READ))
        {
          ok = FALSE;
          continue;
        }
      GVariant *held = self->values->at (*name);
      nauvix_param_list_set (list, *name, held);
    }
  return ok;
}

static void
nauvix_data_box_param_init (NauvixParamInterface *iface)
{
  // The functions are static, so callers reach the values of a box through these slots.
  iface->schema = nauvix_data_box_schema;
  iface->set = nauvix_data_box_set;
  iface->get = nauvix_data_box_get;
}
