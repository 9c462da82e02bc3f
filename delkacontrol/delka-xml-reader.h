#ifndef DELKA_XML_READER_H
#define DELKA_XML_READER_H

#include <glib-object.h>
#include <nauvix-data-schema.h>

#include "delka-export.h"

G_BEGIN_DECLS

/* A register map and its init map read from the library's resources, with
 * lookups by key and a data schema of one integer key per field.
 *
 * Threads: no lock.  Once a map is parsed, lookups may run on several
 * threads at once; a parse must not overlap with any other call. */

#define DELKA_TYPE_XML_READER (delka_xml_reader_get_type ())
DELKA_EXPORT
G_DECLARE_DERIVABLE_TYPE (DelkaXmlReader, delka_xml_reader, DELKA, XML_READER, GObject)

struct _DelkaXmlReaderClass
{
  GObjectClass parent_class;
};

/* Access modes of a register field. */
enum
{
  DELKA_XML_READER_MODE_R      = 0,
  DELKA_XML_READER_MODE_W      = 1,
  DELKA_XML_READER_MODE_RW     = 2,
  DELKA_XML_READER_MODE_WS     = 3,
  DELKA_XML_READER_MODE_BROKEN = 255
};

/* Register maps and init maps are read from the resources under
 * "/org/nauvix/pgl/". */
/* Loads the register map "/org/nauvix/pgl/" + `file_name` in place of the
 * previous one and builds its schema; FALSE, with the reader left without a
 * map, on any fault. */
DELKA_EXPORT
gboolean            delka_xml_reader_parse_resourse       (DelkaXmlReader *reader,
                                                           const gchar    *file_name);

/* Loads the init map "/org/nauvix/pgl/" + `file_name` in place of the
 * previous one; FALSE when it holds no entry. */
DELKA_EXPORT
gboolean            delka_xml_reader_parse_init_resourse  (DelkaXmlReader *reader,
                                                           const gchar    *file_name);

/* The register address of the field `key`; G_MAXUINT32 for a missing key. */
DELKA_EXPORT
guint32             delka_xml_reader_get_address          (DelkaXmlReader *reader,
                                                           const gchar    *key);

/* The bit mask of the field `key`; 0 for a missing key. */
DELKA_EXPORT
guint32             delka_xml_reader_get_bits_mask        (DelkaXmlReader *reader,
                                                           const gchar    *key);

/* The access mode (DELKA_XML_READER_MODE_*) of the field `key`;
 * DELKA_XML_READER_MODE_BROKEN for a missing key. */
DELKA_EXPORT
guint8              delka_xml_reader_get_mode             (DelkaXmlReader *reader,
                                                           const gchar    *key);

/* TRUE when the map has `key`, FALSE when not or for NULL; -1 for an object
 * that is not a reader. */
DELKA_EXPORT
gint                delka_xml_reader_param_exist          (DelkaXmlReader *reader,
                                                           const gchar    *key);

/* New NULL-terminated copy (g_strfreev) of the map's keys in byte order. */
DELKA_EXPORT
gchar             **delka_xml_reader_get_list_params      (DelkaXmlReader *reader);

/* New array (g_free) of the keys' addresses, in the order of
 * delka_xml_reader_get_list_params(), ended by -1; NULL without keys. */
DELKA_EXPORT
gint32             *delka_xml_reader_get_address_list     (DelkaXmlReader *reader);

/* New NULL-terminated copy (g_strfreev) of the init map's keys in file
 * order. */
DELKA_EXPORT
gchar             **delka_xml_reader_get_list_params_init (DelkaXmlReader *reader);

/* New array (g_free) of the init values, one per key of
 * delka_xml_reader_get_list_params_init(), ended by -1; NULL without an init
 * map. */
DELKA_EXPORT
gint32             *delka_xml_reader_get_list_vals_init   (DelkaXmlReader *reader);

/* New reference (g_object_unref) to the schema of the map's fields; NULL
 * without a map. */
DELKA_EXPORT
NauvixDataSchema   *delka_xml_reader_get_data_schema      (DelkaXmlReader *reader);

G_END_DECLS

#endif /* DELKA_XML_READER_H */
