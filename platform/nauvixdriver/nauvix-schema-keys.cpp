/*
 * Checks the texts that go into schema paths, joins path parts, and creates typed keys. Each typed
 * helper creates its key and passes the result to one shared step that makes the key read-only.
 */
#include "nauvix-schema-keys.h"

#include <cstring>

namespace nauvix_driver {

bool
path_part_ok (const gchar *text)
{
  // The NULL test must come first, as the later tests read the text. A slash is refused because
  // "a/b" would add a level to the path.
  return text != NULL && *text != '\0' && g_utf8_validate (text, -1, NULL) && strchr (text, '/') == NULL;
}

bool
optional_text_ok (const gchar *text)
{
  return text == NULL || g_utf8_validate (text, -1, NULL);
}

std::string
key_path (const char *group, const char *name, const char *key)
{
  // For example, "sensor", "gps" and NULL give "/sensor/gps"; with the key "dev-id" the result is
  // "/sensor/gps/dev-id".
  std::string path = std::string ("/") + group + "/" + name;
  if (key != NULL)
    path += std::string ("/") + key;
  return path;
}

static bool
read_only (NauvixDataSchemaBuilder *b, const std::string &path, gboolean created)
{
  // The access is set only if creation succeeded; failure of either gives false.
  return created && nauvix_data_schema_builder_key_set_access (b, path.c_str (), NAUVIX_DATA_SCHEMA_ACCESS_READ);
}

bool
ro_string (NauvixDataSchemaBuilder *b, const std::string &path, const char *name, const char *value)
{
  return read_only (b, path, nauvix_data_schema_builder_key_string_create (b, path.c_str (), name, NULL, value));
}

bool
ro_integer (NauvixDataSchemaBuilder *b, const std::string &path, const char *name, gint64 value)
{
  return read_only (b, path, nauvix_data_schema_builder_key_integer_create (b, path.c_str (), name, NULL, value));
}

bool
ro_double (NauvixDataSchemaBuilder *b, const std::string &path, const char *name, gdouble value)
{
  return read_only (b, path, nauvix_data_schema_builder_key_double_create (b, path.c_str (), name, NULL, value));
}

bool
ro_boolean (NauvixDataSchemaBuilder *b, const std::string &path, const char *name, gboolean value)
{
  return read_only (b, path, nauvix_data_schema_builder_key_boolean_create (b, path.c_str (), name, NULL, value));
}

} // namespace nauvix_driver
