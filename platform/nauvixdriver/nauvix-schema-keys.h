#ifndef NAUVIX_SCHEMA_KEYS_H
#define NAUVIX_SCHEMA_KEYS_H

#include <nauvix-data-schema-builder.h>

#include <string>

/* Helpers of the device schema builders: every key they write is
 * read-only, under a node of the builder's device schema. */
namespace nauvix_driver {

/* A text that can be one part of a key path: valid, non-empty UTF-8
 * without a slash. */
bool path_part_ok (const gchar *text);

/* A text that is absent or valid UTF-8. */
bool optional_text_ok (const gchar *text);

std::string key_path (const char *group, const char *name, const char *key);

bool ro_string  (NauvixDataSchemaBuilder *b, const std::string &path, const char *name, const char *value);
bool ro_integer (NauvixDataSchemaBuilder *b, const std::string &path, const char *name, gint64 value);
bool ro_double  (NauvixDataSchemaBuilder *b, const std::string &path, const char *name, gdouble value);
bool ro_boolean (NauvixDataSchemaBuilder *b, const std::string &path, const char *name, gboolean value);

} // namespace nauvix_driver

#endif /* NAUVIX_SCHEMA_KEYS_H */
