/* Schema files of the oscilloscope tests: written into a temporary
 * directory and built into data schemas. */
#ifndef SCHEMA_TEST_SUPPORT_H
#define SCHEMA_TEST_SUPPORT_H

#include "varnel-osc-schema.h"

#include "../../platform/nauvixdb/tests/db-test-support.h"

#include <string>

namespace schema_test {

/* Writes text into a file of dir and gives its path. */
inline std::string
write_file (const db_test::TempDir &dir, const char *name, const std::string &text)
{
  std::string path = dir.file (name);
  g_file_set_contents (path.c_str (), text.c_str (), (gssize) text.size (), NULL);
  return path;
}

/* The data schema (new reference) of a schema file text, with the
 * parameter file text when given; bound. */
inline NauvixDataSchema *
build (const db_test::TempDir &dir, const std::string &xml, const char *params = nullptr)
{
  std::string xml_path = write_file (dir, "schema.xml", xml);
  std::string params_path = params != nullptr ? write_file (dir, "params.ini", params) : std::string ();
  VarnelOscSchema *schema = varnel_osc_schema_new_from_file (xml_path.c_str (),
                                                             params != nullptr ? params_path.c_str () : NULL);
  varnel_osc_schema_bind (schema);
  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
  g_object_unref (schema);
  return ds;
}

inline std::string
schema_xml (const std::string &scopes)
{
  return "<?xml version=\"1.0\"?>\n<schema name=\"test\">\n" + scopes + "</schema>\n";
}

} // namespace schema_test

#endif /* SCHEMA_TEST_SUPPORT_H */
