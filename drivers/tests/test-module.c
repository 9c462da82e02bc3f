/* Test-only driver modules: built without entry points, or with an
 * information entry point that gives nothing. */
#include <gmodule.h>

#ifdef NULL_INFO
G_MODULE_EXPORT gpointer nauvix_driver_info (void);
G_MODULE_EXPORT gpointer nauvix_driver_discover (void);

gpointer
nauvix_driver_info (void)
{
  return NULL;
}

gpointer
nauvix_driver_discover (void)
{
  return NULL;
}
#else
G_MODULE_EXPORT int test_module_without_entry_points (void);

int
test_module_without_entry_points (void)
{
  return 1;
}
#endif
