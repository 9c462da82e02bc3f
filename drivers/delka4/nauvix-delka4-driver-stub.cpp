/* The driver functions the discover object calls, until the sonar driver
 * joins the plug-in: no schema, no check, no connection. */
#include "nauvix-delka4-driver.h"

NauvixDelka4Driver *
nauvix_delka4_driver_new (const gchar     *uri,
                          NauvixParamList *params)
{
  (void) uri;
  (void) params;
  return NULL;
}

gboolean
nauvix_delka4_driver_check_connect (const gchar     *uri,
                                    NauvixParamList *params)
{
  (void) uri;
  (void) params;
  return FALSE;
}

NauvixDataSchema *
nauvix_delka4_driver_get_connect_schema (const gchar *uri,
                                         gboolean     full,
                                         guint        sync_capability,
                                         gboolean     atvg,
                                         gboolean     echo)
{
  (void) uri;
  (void) full;
  (void) sync_capability;
  (void) atvg;
  (void) echo;
  return NULL;
}
