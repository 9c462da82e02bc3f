/* The driver functions the discover object calls, until the rotator
 * driver joins the plug-in: no schema, no check, no connection. */
#include "nauvix-delkact4-driver.h"

NauvixDelkact4Driver *
nauvix_delkact4_driver_new (const gchar     *uri,
                            NauvixParamList *params)
{
  (void) uri;
  (void) params;
  return NULL;
}

gboolean
nauvix_delkact4_driver_check_connect (const gchar     *uri,
                                      NauvixParamList *params)
{
  (void) uri;
  (void) params;
  return FALSE;
}

NauvixDataSchema *
nauvix_delkact4_driver_get_connect_schema (gboolean full)
{
  (void) full;
  return NULL;
}
