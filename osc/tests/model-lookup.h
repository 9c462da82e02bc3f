/* Lookups and parameter sets on a model by path, shared by the model's and
 * the widgets' test fixtures. */
#ifndef OSC_TESTS_MODEL_LOOKUP_H
#define OSC_TESTS_MODEL_LOOKUP_H

#include "varnel-osc-model.h"

#include <nauvix-param-list.h>

#include <cstring>
#include <initializer_list>
#include <utility>

namespace model_lookup {

/* The scope named by its path ("/s1"), or NULL. */
inline VarnelOscScopeInfo *
scope (VarnelOscModel *model, const char *path)
{
  guint32 n = 0;
  const gint32 *ids = varnel_osc_model_scope_list (model, &n);
  for (guint32 i = 0; i < n; i++)
    {
      VarnelOscScopeInfo *s = varnel_osc_model_scope_get_info (model, ids[i]);
      if (strcmp (s->path, path) == 0)
        return s;
    }
  return nullptr;
}

/* The channel named by its path ("/s1/a"), or NULL. */
inline VarnelOscChannelInfo *
channel (VarnelOscModel *model, const char *path)
{
  guint32 n = 0;
  const gint32 *ids = varnel_osc_model_scope_list (model, &n);
  for (guint32 i = 0; i < n; i++)
    {
      VarnelOscScopeInfo *s = varnel_osc_model_scope_get_info (model, ids[i]);
      for (guint32 k = 0; k < s->channel_count; k++)
        {
          VarnelOscChannelInfo *c = varnel_osc_model_channel_get_info (model, s->channel_ids[k]);
          if (strcmp (c->path, path) == 0)
            return c;
        }
    }
  return nullptr;
}

/* Applies parameters ("/SCOPE/KEY" paths). */
inline void
set (VarnelOscModel *model, std::initializer_list<std::pair<const char *, GVariant *>> values)
{
  NauvixParamList *list = nauvix_param_list_new ();
  for (const auto &v : values)
    nauvix_param_list_set (list, v.first, v.second);
  varnel_osc_model_param_set (model, list);
  g_object_unref (list);
}

} // namespace model_lookup

#endif /* OSC_TESTS_MODEL_LOOKUP_H */
