#ifndef DELKA_XML_READER_PRIVATE_H
#define DELKA_XML_READER_PRIVATE_H

#include "delka-xml-reader.h"

G_BEGIN_DECLS

/* As delka_xml_reader_parse_resourse() and
 * delka_xml_reader_parse_init_resourse(), but parse `size` bytes of `data`
 * instead of the resource `file_name` (the name is still taken as the map's
 * name).  A NULL `data` reads the resource.  Used by the tests and the fuzz
 * targets; not installed. */
gboolean delka_xml_reader_parse_data      (DelkaXmlReader *reader,
                                           const gchar    *file_name,
                                           const guint8   *data,
                                           gsize           size);

gboolean delka_xml_reader_parse_init_data (DelkaXmlReader *reader,
                                           const gchar    *file_name,
                                           const guint8   *data,
                                           gsize           size);

G_END_DECLS

#endif /* DELKA_XML_READER_PRIVATE_H */
