#ifndef DELKA_DATA_PROTOCOL_H
#define DELKA_DATA_PROTOCOL_H

#include "delka-register.h"
#include "delka-sonar-bus.h"
#include "delka-export.h"

G_BEGIN_DECLS

#define DELKA_TYPE_DATA_PROTOCOL (delka_data_protocol_get_type ())
DELKA_EXPORT
G_DECLARE_FINAL_TYPE (DelkaDataProtocol, delka_data_protocol, DELKA, DATA_PROTOCOL, GObject)

DELKA_EXPORT
DelkaDataProtocol *delka_data_protocol_new                 (DelkaSonarBus     *bus);

DELKA_EXPORT
gboolean           delka_data_protocol_create_register     (DelkaDataProtocol *protocol,
                                                            const gchar       *name);

DELKA_EXPORT
DelkaRegister     *delka_data_protocol_get_register_obj    (DelkaDataProtocol *protocol);

DELKA_EXPORT
NauvixDataSchema  *delka_data_protocol_get_register_schema (DelkaDataProtocol *protocol);

DELKA_EXPORT
gboolean           delka_data_protocol_pgl_key_exist       (DelkaDataProtocol *protocol,
                                                            const gchar       *format,
                                                            ...) G_GNUC_PRINTF (2, 3);

DELKA_EXPORT
guint32            delka_data_protocol_get_pgl_verion      (DelkaDataProtocol *protocol);

DELKA_EXPORT
gboolean           delka_data_protocol_read_pgl_key        (DelkaDataProtocol *protocol,
                                                            guint32           *value,
                                                            const gchar       *key,
                                                            gint32             size);

DELKA_EXPORT
gboolean           delka_data_protocol_read_pgl_key_for    (DelkaDataProtocol *protocol,
                                                            guint32           *value,
                                                            gint32             size,
                                                            const gchar       *format,
                                                            ...) G_GNUC_PRINTF (4, 5);

DELKA_EXPORT
gboolean           delka_data_protocol_write_pgl_key       (DelkaDataProtocol *protocol,
                                                            const guint32     *values,
                                                            const gchar       *key,
                                                            gint32             size);

DELKA_EXPORT
gboolean           delka_data_protocol_write_pgl_key_for   (DelkaDataProtocol *protocol,
                                                            const guint32     *values,
                                                            gint32             size,
                                                            const gchar       *format,
                                                            ...) G_GNUC_PRINTF (4, 5);

DELKA_EXPORT
gboolean           delka_data_protocol_read_ep             (DelkaDataProtocol *protocol,
                                                            guint8            *data,
                                                            guint32            address,
                                                            gint32             size);

DELKA_EXPORT
gboolean           delka_data_protocol_write_ep            (DelkaDataProtocol *protocol,
                                                            const guint8      *data,
                                                            guint32            address,
                                                            gint32             size);

DELKA_EXPORT
gboolean           delka_data_protocol_read_pgl            (DelkaDataProtocol *protocol,
                                                            guint8            *data,
                                                            gint32             size);

DELKA_EXPORT
gboolean           delka_data_protocol_write_pgl           (DelkaDataProtocol *protocol,
                                                            const guint8      *data,
                                                            gint32             size);

DELKA_EXPORT
gboolean           delka_data_protocol_read_api            (DelkaDataProtocol *protocol,
                                                            guint8            *data,
                                                            gint32             size);

DELKA_EXPORT
gboolean           delka_data_protocol_write_api           (DelkaDataProtocol *protocol,
                                                            const guint8      *data,
                                                            gint32             size);

DELKA_EXPORT
gboolean           delka_data_protocol_read_boot           (DelkaDataProtocol *protocol,
                                                            guint8            *data,
                                                            gint32             size);

DELKA_EXPORT
gboolean           delka_data_protocol_control             (DelkaDataProtocol *protocol,
                                                            gint               mode,
                                                            gint               flag,
                                                            guint              a,
                                                            guint              b);

DELKA_EXPORT
gboolean           delka_data_protocol_write_rtu_reset     (DelkaDataProtocol *protocol);

DELKA_EXPORT
gboolean           delka_data_protocol_write_rtu_off       (DelkaDataProtocol *protocol);

DELKA_EXPORT
gboolean           delka_data_protocol_write_test_exch     (DelkaDataProtocol *protocol,
                                                            guint16            first,
                                                            guint16            second);

DELKA_EXPORT
gboolean           delka_data_protocol_read_rtu_prm        (DelkaDataProtocol *protocol);

DELKA_EXPORT
gboolean           delka_data_protocol_write_rtu_prm       (DelkaDataProtocol *protocol);

DELKA_EXPORT
gboolean           delka_data_protocol_write_master_ip     (DelkaDataProtocol *protocol);

G_END_DECLS

#endif /* DELKA_DATA_PROTOCOL_H */
