#ifndef DELKA_XML_READER_H
#define DELKA_XML_READER_H

#include <glib-object.h>
#include <nauvix-data-schema.h>

#include "delka-export.h"

G_BEGIN_DECLS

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
DELKA_EXPORT
gboolean            delka_xml_reader_parse_resourse       (DelkaXmlReader *reader,
                                                           const gchar    *file_name);

DELKA_EXPORT
gboolean            delka_xml_reader_parse_init_resourse  (DelkaXmlReader *reader,
                                                           const gchar    *file_name);

DELKA_EXPORT
guint32             delka_xml_reader_get_address          (DelkaXmlReader *reader,
                                                           const gchar    *key);

DELKA_EXPORT
guint32             delka_xml_reader_get_bits_mask        (DelkaXmlReader *reader,
                                                           const gchar    *key);

DELKA_EXPORT
guint8              delka_xml_reader_get_mode             (DelkaXmlReader *reader,
                                                           const gchar    *key);

DELKA_EXPORT
gint                delka_xml_reader_param_exist          (DelkaXmlReader *reader,
                                                           const gchar    *key);

DELKA_EXPORT
gchar             **delka_xml_reader_get_list_params      (DelkaXmlReader *reader);

DELKA_EXPORT
gint32             *delka_xml_reader_get_address_list     (DelkaXmlReader *reader);

DELKA_EXPORT
gchar             **delka_xml_reader_get_list_params_init (DelkaXmlReader *reader);

DELKA_EXPORT
gint32             *delka_xml_reader_get_list_vals_init   (DelkaXmlReader *reader);

DELKA_EXPORT
NauvixDataSchema   *delka_xml_reader_get_data_schema      (DelkaXmlReader *reader);

G_END_DECLS

#endif /* DELKA_XML_READER_H */
