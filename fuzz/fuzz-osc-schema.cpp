/* Oscilloscope schema files and parameter key files: the input is a schema
 * file, then optionally a line "--" and a parameter file.  The schema is
 * built and bound with two scopes added in code, written back as XML, and
 * the XML it writes is built again. */
#include "varnel-osc-schema.h"

#include "fuzz-records-quiet.h"

#include <glib/gstdio.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *const kFiles[] = { "schema.xml", "params.ini", "again.xml" };

// Empty until the first input has made the directory; later inputs overwrite the same files in it.
std::string &
scratch_dir ()
{
  static std::string dir;
  return dir;
}

// Runs at exit, before the directory string is destroyed, because that string was constructed
// before the handler was registered. g_rmdir removes only an empty directory, so a new scratch
// file also needs its name in kFiles.
void
remove_scratch ()
{
  for (const char *name : kFiles)
    g_remove ((scratch_dir () + "/" + name).c_str ());
  g_rmdir (scratch_dir ().c_str ());
}

// Returns the XML, which the caller frees, or NULL.
gchar *
build (const std::string &schema_path, const char *params_path)
{
  VarnelOscSchema *schema = varnel_osc_schema_new_from_file (schema_path.c_str (), params_path);
  varnel_osc_schema_add_scope (schema, VARNEL_SCOPE_ACOUSTIC, "gain_scope", "Gain View");
  varnel_osc_schema_add_channel (schema, VARNEL_PROCESS_COMPLEX, "gain_scope", "complex", "Complex");
  varnel_osc_schema_bind (schema);
  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
  // Drops the reference just obtained; g_clear_object accepts NULL.
  g_clear_object (&ds);
  gchar *xml = varnel_osc_schema_get_data (schema);
  g_object_unref (schema);
  return xml;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_records_quiet ();
  if (scratch_dir ().empty ())
    {
      gchar *d = g_dir_make_tmp ("fuzz-osc-schema-XXXXXX", NULL);
      if (d == NULL)
        abort ();
      scratch_dir () = d;
      g_free (d);
      atexit (remove_scratch);
    }
  std::string input ((const char *) data, size);
  std::string schema_text = input, params_text;
  // The separator is four bytes with both line feeds: "a\n--\nb" splits at 1, giving the schema
  // "a" and, from 5 on, the parameters "b". An input that begins with "--" is not split there.
  size_t split = input.find ("\n--\n");
  bool with_params = split != std::string::npos;
  if (with_params)
    {
      schema_text = input.substr (0, split);
      params_text = input.substr (split + 4);
    }
  std::string dir = scratch_dir ();
  std::string schema_path = dir + "/schema.xml", params_path = dir + "/params.ini", again_path = dir + "/again.xml";
  g_file_set_contents (schema_path.c_str (), schema_text.data (), (gssize) schema_text.size (), NULL);
  g_file_set_contents (params_path.c_str (), params_text.data (), (gssize) params_text.size (), NULL);

  gchar *xml = build (schema_path, with_params ? params_path.c_str () : NULL);
  if (xml != NULL)
    {
      g_file_set_contents (again_path.c_str (), xml, -1, NULL);
      // XML that was written must yield XML again. build adds its scope and channel to this schema
      // too, and no parameter file is given.
      gchar *again = build (again_path, NULL);
      if (again == NULL)
        abort ();
      g_free (again);
    }
  g_free (xml);
  return 0;
}
