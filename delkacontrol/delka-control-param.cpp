/* The sonar control: the NauvixParam interface over the register keys. */
#include "delka-control-private.h"

/* ---------------------------------------------------------------------------
 * NauvixParam over the register keys
 * ------------------------------------------------------------------------- */

NauvixDataSchema *
delka_control_get_schema (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControl *self = control_live (control);
  return self != NULL ? delka_data_protocol_get_register_schema (self->protocol) : NULL;
}

static NauvixDataSchema *
param_schema (NauvixParam *param)
{
  return delka_control_get_schema (DELKA_CONTROL (param));
}

/* One name of a parameter list that the schema has; FALSE when it failed.
 * `tried` is set when the name was really written or read. */
typedef gboolean (*ParamStep) (DelkaControl *self,
                               NauvixDataSchema    *schema,
                               NauvixParamList     *list,
                               const gchar         *name,
                               gboolean            *tried);

/* Every name of the list is tried, in order; the result is TRUE only when
 * at least one name was written or read and no name failed. */
static gboolean
param_walk (NauvixParam *param, NauvixParamList *list, ParamStep step)
{
  DelkaControl *control = DELKA_CONTROL (param);
  g_autoptr (NauvixDataSchema) schema = delka_control_get_schema (control);
  if (schema == NULL)
    {
      g_warning ("DelkaControl: Schema is NULL!");
      return FALSE;
    }
  /* A read stores values in the list: walk a copy of its names. */
  g_auto (GStrv) names = g_strdupv ((gchar **) nauvix_param_list_params (list));
  gboolean tried = FALSE, failed = FALSE;
  for (guint i = 0; names != NULL && names[i] != NULL; i++)
    {
      if (!nauvix_data_schema_has_key (schema, names[i]))
        {
          g_warning ("DelkaControl: There is no %s param in schema!", names[i]);
          failed = TRUE;
        }
      else if (!step (control, schema, list, names[i], &tried))
        failed = TRUE;
    }
  return tried && !failed;
}

static gboolean
param_set_one (DelkaControl *self, NauvixDataSchema *schema, NauvixParamList *list, const gchar *name,
               gboolean *tried)
{
  g_autoptr (GVariant) value = nauvix_param_list_get (list, name);
  if (value == NULL)
    return TRUE;
  *tried = TRUE;
  if (!g_variant_is_of_type (value, G_VARIANT_TYPE_INT64))
    g_warning ("DelkaControl: invalid type for name %s!", name);
  else if (!nauvix_data_schema_key_check (schema, name, value))
    g_warning ("DelkaControl: value is invalid for name %s!", name);
  else if ((nauvix_data_schema_key_get_access (schema, name) & NAUVIX_DATA_SCHEMA_ACCESS_WRITE) == 0)
    g_warning ("DelkaControl: access is readonly for name %s!", name);
  else
    {
      guint32 v = (guint32) g_variant_get_int64 (value);
      if (control_write_value (self, name, v))
        return TRUE;
      g_warning ("DelkaControl: can't set val %d for name %s!", (gint) v, name);
    }
  return FALSE;
}

static gboolean
param_get_one (DelkaControl *self, NauvixDataSchema *schema, NauvixParamList *list, const gchar *name,
               gboolean *tried)
{
  (void) schema;
  *tried = TRUE;
  guint32 value = 0;
  if (!delka_data_protocol_read_pgl_key (self->protocol, &value, name, 4))
    {
      g_warning ("DelkaControl: unable to read name %s!", name);
      return FALSE;
    }
  nauvix_param_list_set_integer (list, name, value);
  return TRUE;
}

static gboolean
param_set (NauvixParam *param, NauvixParamList *list)
{
  return param_walk (param, list, param_set_one);
}

static gboolean
param_get (NauvixParam *param, NauvixParamList *list)
{
  return param_walk (param, list, param_get_one);
}

void
delka_control_param_init (NauvixParamInterface *iface)
{
  iface->schema = param_schema;
  iface->set = param_set;
  iface->get = param_get;
}

