/*
 * Implements a boxed record describing one connection, and an interface whose wrappers dispatch to
 * the implementing object's slots. The record owns everything it points at, so its copies can
 * outlive the object that listed them. A search reports through two signals registered here; this
 * code never emits them, so the implementation must.
 */
#include "nauvix-discover.h"
#include "nauvix-slot-call.h"

G_DEFINE_BOXED_TYPE (NauvixDiscoverInfo, nauvix_discover_info, nauvix_discover_info_copy, nauvix_discover_info_free)

NauvixDiscoverInfo *
nauvix_discover_info_new (const gchar      *name,
                          NauvixDataSchema *info_schema,
                          const gchar      *uri,
                          gboolean          found)
{
  // NULL passes on purpose, since the schema is optional; a non-NULL pointer of another type gives
  // NULL instead of an entry.
  g_return_val_if_fail (info_schema == NULL || NAUVIX_IS_DATA_SCHEMA (info_schema), NULL);

  NauvixDiscoverInfo *info = g_new0 (NauvixDiscoverInfo, 1);
  info->name = g_strdup (name);
  // The schema is shared by reference, not duplicated: a change made to it through one entry shows
  // in every copy of that entry.
  info->info_schema = info_schema != NULL ? NAUVIX_DATA_SCHEMA (g_object_ref (info_schema)) : NULL;
  info->uri = g_strdup (uri);
  info->found = found;
  return info;
}

NauvixDiscoverInfo *
nauvix_discover_info_copy (const NauvixDiscoverInfo *info)
{
  g_return_val_if_fail (info != NULL, NULL);
  // Going through the constructor duplicates both texts and takes one more schema reference, so
  // original and copy can be freed in either order.
  return nauvix_discover_info_new (info->name, info->info_schema, info->uri, info->found);
}

void
nauvix_discover_info_free (NauvixDiscoverInfo *info)
{
  if (info == NULL)
    return;
  g_free (info->name);
  // Drops only this entry's reference, and does nothing when the entry was made without a schema.
  g_clear_object (&info->info_schema);
  g_free (info->uri);
  g_free (info);
}

G_DEFINE_INTERFACE (NauvixDiscover, nauvix_discover, G_TYPE_OBJECT)

static void
nauvix_discover_default_init (NauvixDiscoverInterface *iface)
{
  // Runs once for the interface type, so every implementing class shares these signals. The class
  // offset 0 means there is no default handler slot to override.
  g_signal_new ("progress", G_TYPE_FROM_INTERFACE (iface), G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
                G_TYPE_NONE, 1, G_TYPE_DOUBLE);
  g_signal_new ("completed", G_TYPE_FROM_INTERFACE (iface), G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
                G_TYPE_NONE, 0);
}

/* Slots without a result. */
#define NAUVIX_DISCOVER_VOID_CALL(discover, slot)                   \
  G_STMT_START                                                      \
  {                                                                 \
    g_return_if_fail (NAUVIX_IS_DISCOVER (discover));               \
    NauvixDiscoverInterface *iface = NAUVIX_DISCOVER_GET_IFACE (discover); \
    if (iface->slot != NULL)                                        \
      iface->slot (discover);                                       \
  }                                                                 \
  G_STMT_END

void
nauvix_discover_start (NauvixDiscover *discover)
{
  NAUVIX_DISCOVER_VOID_CALL (discover, start);
}

void
nauvix_discover_stop (NauvixDiscover *discover)
{
  NAUVIX_DISCOVER_VOID_CALL (discover, stop);
}

GList *
nauvix_discover_list (NauvixDiscover *discover)
{
  // The typed NULL is the value for an empty slot; for a GList it is also the valid empty list, so
  // callers can walk or free it unchecked.
  NAUVIX_SLOT_CALL (NAUVIX_IS_DISCOVER, NAUVIX_DISCOVER_GET_IFACE, discover, list, (GList *) NULL);
}

NauvixDataSchema *
nauvix_discover_config (NauvixDiscover *discover,
                        const gchar    *uri)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_DISCOVER, NAUVIX_DISCOVER_GET_IFACE, discover, config, (NauvixDataSchema *) NULL, uri);
}

gboolean
nauvix_discover_check_connect (NauvixDiscover  *discover,
                               const gchar     *uri,
                               NauvixParamList *params)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_DISCOVER, NAUVIX_DISCOVER_GET_IFACE, discover, check_connect, FALSE, uri, params);
}

NauvixDevice *
nauvix_discover_connect (NauvixDiscover  *discover,
                         const gchar     *uri,
                         NauvixParamList *params)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_DISCOVER, NAUVIX_DISCOVER_GET_IFACE, discover, connect, (NauvixDevice *) NULL, uri,
                    params);
}
