/* Fuzz target: the text form of data schemas.  Whatever parses must give
 * back a text that parses to the same text again. */
#include "nauvix-data-schema.h"

#include <cstdlib>
#include <string>

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string text (reinterpret_cast<const char *> (data), size);
  NauvixDataSchema *schema = nauvix_data_schema_new_from_string (text.c_str (), NULL);
  if (schema == NULL)
    return 0;

  gchar *first = nauvix_data_schema_get_data (schema);
  NauvixDataSchema *again = nauvix_data_schema_new_from_string (first, nauvix_data_schema_get_id (schema));
  if (again == NULL)
    abort ();
  gchar *second = nauvix_data_schema_get_data (again);
  if (g_strcmp0 (first, second) != 0)
    abort ();

  NauvixDataSchemaNode *root = nauvix_data_schema_list_nodes (again);
  nauvix_data_schema_node_free (root);

  g_free (first);
  g_free (second);
  g_object_unref (again);
  g_object_unref (schema);
  return 0;
}
