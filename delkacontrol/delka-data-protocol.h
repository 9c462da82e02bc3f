#ifndef DELKA_DATA_PROTOCOL_H
#define DELKA_DATA_PROTOCOL_H

#include "delka-register.h"
#include "delka-sonar-bus.h"
#include "delka-export.h"

G_BEGIN_DECLS

/* The command and answer layer over one sonar bus: register fields by key
 * through the protocol's register map, passport, PGL, API and boot memory,
 * and the controller's commands.  Every command waits for its own answer
 * (matched by a counter byte): 5 tries of 100 ms, or one of 6 s for a piece
 * of a memory write.  Operations return TRUE on a success answer.
 *
 * Threads: every function may be called from any thread.  Those that talk
 * to the sonar hold the protocol's API lock for their whole exchange, so
 * calls from several threads run one after another; callers take their own
 * locks before it, never while a protocol call of theirs is running.
 *
 * Signal "progress" (guint percent done) is emitted during memory reads and
 * writes on the calling thread with the API lock held: its handlers must
 * not call the protocol. */

#define DELKA_TYPE_DATA_PROTOCOL (delka_data_protocol_get_type ())
DELKA_EXPORT
G_DECLARE_FINAL_TYPE (DelkaDataProtocol, delka_data_protocol, DELKA, DATA_PROTOCOL, GObject)

/* New protocol on `bus`, owned by the caller (it keeps its own reference to
 * the bus); NULL when the bus refused the answer receiver. */
DELKA_EXPORT
DelkaDataProtocol *delka_data_protocol_new                 (DelkaSonarBus     *bus);

/* Loads the register map of the resource `name` ("pgl553x.xml") with its
 * init map and makes it the protocol's, releasing the previous one (and with
 * it what delka_data_protocol_get_register_obj() lent). */
DELKA_EXPORT
gboolean           delka_data_protocol_create_register     (DelkaDataProtocol *protocol,
                                                            const gchar       *name);

/* Borrowed: the protocol's register map (NULL before
 * delka_data_protocol_create_register()), valid until the map is replaced or
 * the protocol finalised. */
DELKA_EXPORT
DelkaRegister     *delka_data_protocol_get_register_obj    (DelkaDataProtocol *protocol);

/* New reference (g_object_unref) to the schema of the register map's keys;
 * NULL without a map. */
DELKA_EXPORT
NauvixDataSchema  *delka_data_protocol_get_register_schema (DelkaDataProtocol *protocol);

/* TRUE when the register map has the key formatted from `format`. */
DELKA_EXPORT
gboolean           delka_data_protocol_pgl_key_exist       (DelkaDataProtocol *protocol,
                                                            const gchar       *format,
                                                            ...) G_GNUC_PRINTF (2, 3);

/* The PGL version word (register 0) read from the sonar; 0 when the exchange
 * failed. */
DELKA_EXPORT
guint32            delka_data_protocol_get_pgl_verion      (DelkaDataProtocol *protocol);

/* Reads one register field into `value` (the field's bits, shifted down to
 * bit 0); `size` counts the bytes to read, 4 per word (4 for one word). A
 * write-only field is answered from the register image without a datagram. */
DELKA_EXPORT
gboolean           delka_data_protocol_read_pgl_key        (DelkaDataProtocol *protocol,
                                                            guint32           *value,
                                                            const gchar       *key,
                                                            gint32             size);

/* As delka_data_protocol_read_pgl_key(), the key formatted from `format`. */
DELKA_EXPORT
gboolean           delka_data_protocol_read_pgl_key_for    (DelkaDataProtocol *protocol,
                                                            guint32           *value,
                                                            gint32             size,
                                                            const gchar       *format,
                                                            ...) G_GNUC_PRINTF (4, 5);

/* Writes the words of `values` into one register field; `size` counts their
 * bytes, 4 per word (a positive multiple of 4). Long arrays go out as
 * several datagrams; FALSE at the first one that fails. */
DELKA_EXPORT
gboolean           delka_data_protocol_write_pgl_key       (DelkaDataProtocol *protocol,
                                                            const guint32     *values,
                                                            const gchar       *key,
                                                            gint32             size);

/* As delka_data_protocol_write_pgl_key(), the key formatted from `format`. */
DELKA_EXPORT
gboolean           delka_data_protocol_write_pgl_key_for   (DelkaDataProtocol *protocol,
                                                            const guint32     *values,
                                                            gint32             size,
                                                            const gchar       *format,
                                                            ...) G_GNUC_PRINTF (4, 5);

/* Reads `size` bytes of passport memory from `address` (0, 0x8001 or 0xC001)
 * into the caller's `data`; `size` is cut to the area at that address
 * (0x8000, 0x4000 or 0x20000 bytes). */
DELKA_EXPORT
gboolean           delka_data_protocol_read_ep             (DelkaDataProtocol *protocol,
                                                            guint8            *data,
                                                            guint32            address,
                                                            gint32             size);

/* Writes `size` bytes of the caller's `data` to passport memory at `address`
 * (0, 0x8001 or 0xC001); a size beyond the area at that address is refused. */
DELKA_EXPORT
gboolean           delka_data_protocol_write_ep            (DelkaDataProtocol *protocol,
                                                            const guint8      *data,
                                                            guint32            address,
                                                            gint32             size);

/* Reads `size` bytes of PGL memory from address 0 into the caller's `data`,
 * at most 0x80000 (a larger size is cut). */
DELKA_EXPORT
gboolean           delka_data_protocol_read_pgl            (DelkaDataProtocol *protocol,
                                                            guint8            *data,
                                                            gint32             size);

/* Writes `size` bytes of the caller's `data` to PGL memory from address 0;
 * more than 0x80000 is refused. */
DELKA_EXPORT
gboolean           delka_data_protocol_write_pgl           (DelkaDataProtocol *protocol,
                                                            const guint8      *data,
                                                            gint32             size);

/* Reads `size` bytes of API memory from address 0 into the caller's `data`,
 * at most 0x20000 (a larger size is cut). */
DELKA_EXPORT
gboolean           delka_data_protocol_read_api            (DelkaDataProtocol *protocol,
                                                            guint8            *data,
                                                            gint32             size);

/* Writes `size` bytes (at most 0x20000) to API memory from address 0: the
 * first piece once, then the master address, then the whole image. */
DELKA_EXPORT
gboolean           delka_data_protocol_write_api           (DelkaDataProtocol *protocol,
                                                            const guint8      *data,
                                                            gint32             size);

/* Reads `size` bytes of boot memory from address 0x100000 into the caller's
 * `data`, at most 0x10000 (a larger size is cut). */
DELKA_EXPORT
gboolean           delka_data_protocol_read_boot           (DelkaDataProtocol *protocol,
                                                            guint8            *data,
                                                            gint32             size);

/* Sends the control word: bit 31 when `mode` is non-zero, 0x10 when `flag`
 * is, then the low bytes of `a` (bits 8-15) and `b` (bits 0-7). */
DELKA_EXPORT
gboolean           delka_data_protocol_control             (DelkaDataProtocol *protocol,
                                                            gint               mode,
                                                            gint               flag,
                                                            guint              a,
                                                            guint              b);

/* Sends the reset command (115). */
DELKA_EXPORT
gboolean           delka_data_protocol_write_rtu_reset     (DelkaDataProtocol *protocol);

/* Sends the power-off command (117). */
DELKA_EXPORT
gboolean           delka_data_protocol_write_rtu_off       (DelkaDataProtocol *protocol);

/* Sends the test exchange (209) with the two 16-bit values. */
DELKA_EXPORT
gboolean           delka_data_protocol_write_test_exch     (DelkaDataProtocol *protocol,
                                                            guint16            first,
                                                            guint16            second);

/* Not implemented: FALSE. */
DELKA_EXPORT
gboolean           delka_data_protocol_read_rtu_prm        (DelkaDataProtocol *protocol);

/* Not implemented: FALSE. */
DELKA_EXPORT
gboolean           delka_data_protocol_write_rtu_prm       (DelkaDataProtocol *protocol);

/* Announces the host's leading address of the protocol's UDP bus to the
 * sonar (command 113); FALSE on any other bus. */
DELKA_EXPORT
gboolean           delka_data_protocol_write_master_ip     (DelkaDataProtocol *protocol);

G_END_DECLS

#endif /* DELKA_DATA_PROTOCOL_H */
