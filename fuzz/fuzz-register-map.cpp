/* Register maps and init maps from outside bytes: the first byte chooses
 * the parser (even: register map, odd: init map), the rest is the file. */
#include "delka-xml-reader-private.h"

#include <cstddef>
#include <cstdint>

static GLogWriterOutput
quiet (GLogLevelFlags, const GLogField *, gsize, gpointer)
{
  return G_LOG_WRITER_HANDLED;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  // One reader serves all inputs, so each parse meets a reader that earlier inputs have already
  // used. The log writer is installed in the same initializer because GLib allows it to be set
  // only once per process.
  static DelkaXmlReader *reader = [] {
    g_log_set_writer_func (quiet, NULL, NULL);
    return (DelkaXmlReader *) g_object_new (DELKA_TYPE_XML_READER, NULL);
  } ();
  // The choosing byte must exist before data[0] is read; an input of one byte gives the parser an
  // empty file.
  if (size < 1)
    return 0;

  if ((data[0] & 1) == 0)
    {
      if (delka_xml_reader_parse_data (reader, "fuzz.xml", data + 1, size - 1))
        {
          // The list and its strings are freed at the end of this block, after the last use of the
          // keys.
          g_auto (GStrv) keys = delka_xml_reader_get_list_params (reader);
          for (gchar **k = keys; *k != NULL; k++)
            {
              delka_xml_reader_get_address (reader, *k);
              delka_xml_reader_get_bits_mask (reader, *k);
              delka_xml_reader_get_mode (reader, *k);
            }
          g_free (delka_xml_reader_get_address_list (reader));
          NauvixDataSchema *schema = delka_xml_reader_get_data_schema (reader);
          if (schema != NULL)
            {
              g_strfreev (nauvix_data_schema_list_keys (schema));
              g_object_unref (schema);
            }
        }
    }
  else if (delka_xml_reader_parse_init_data (reader, "fuzz_init.xml", data + 1, size - 1))
    {
      g_strfreev (delka_xml_reader_get_list_params_init (reader));
      // The values are one flat block, unlike the string list above.
      g_free (delka_xml_reader_get_list_vals_init (reader));
    }
  return 0;
}
