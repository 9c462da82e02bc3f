#ifndef DELKA_REGISTER_H
#define DELKA_REGISTER_H

#include "delka-register-const.h"
#include "delka-xml-reader.h"
#include "delka-export.h"

G_BEGIN_DECLS

/* The register map of the connected sonar: the fields of its PGL version
 * (a DelkaXmlReader), the register image (the last known word of every
 * register) and the datagrams that read and write a field.
 *
 * Threads: no lock of its own.  The command protocol calls it under its API
 * lock; anybody else may read the constants at any time, and call the rest
 * only while no protocol call can run. */

#define DELKA_TYPE_REGISTER (delka_register_get_type ())
DELKA_EXPORT
G_DECLARE_FINAL_TYPE (DelkaRegister, delka_register, DELKA, REGISTER, DelkaXmlReader)

/* Most register words in one write datagram. */
#define DELKA_REGISTER_MAX_WORDS 363

/* First byte of a local value (a write-only field answered from the
 * register image): 0x0A, then the field value as 32 bits little-endian. */
#define DELKA_REGISTER_LOCAL_VALUE 0x0A

/* New register map, owned by the caller, loaded from the resource `name`
 * ("pgl553x.xml") and its init map ("pgl553x_init.xml"), with the PGL
 * constants of its version; NULL (with a warning) when any of them is
 * missing. */
DELKA_EXPORT
DelkaRegister       *delka_register_new            (const gchar   *name);

/* The bit mask of the field `key`; 0 for a missing key. */
DELKA_EXPORT
guint32              delka_register_get_bit_mask   (DelkaRegister *reg,
                                                    const gchar   *key);

/* The number of the lowest bit of the field's mask; 0 for an empty mask. */
DELKA_EXPORT
guint32              delka_register_get_offset     (DelkaRegister *reg,
                                                    const gchar   *key);

/* Borrowed: the 286-byte PGL constants of the map's version, valid while the
 * map lives; they never change, so any thread may read them. */
DELKA_EXPORT
const DelkaPglConst *delka_register_get_const      (DelkaRegister *reg);

/* New (g_free) read request of the field for `words` words: a 7-byte read
 * datagram, or for a write-only field a 5-byte local value led by
 * DELKA_REGISTER_LOCAL_VALUE; `length` gets its size in bytes (-1 with
 * NULL). */
DELKA_EXPORT
guint8              *delka_register_get_param      (DelkaRegister *reg,
                                                    const gchar   *key,
                                                    guint32        words,
                                                    gint32        *length);

/* New NULL-terminated list of new write datagrams (g_strfreev) carrying the
 * `count` values, and in `lengths` a new array (g_free) of their sizes in
 * bytes ended by -1; NULL, with nothing changed, when any value is refused.
 * Updates the register image. */
DELKA_EXPORT
guint8             **delka_register_set_param      (DelkaRegister *reg,
                                                    const gchar   *key,
                                                    const guint32 *values,
                                                    guint32        count,
                                                    gint32       **lengths);

/* Merges a register word read from the sonar into the image; takes `word`,
 * one g_malloc()ed guint32, and frees it. */
DELKA_EXPORT
void                 delka_register_update_image   (DelkaRegister *reg,
                                                    const gchar   *key,
                                                    guint32       *word);

/* As delka_register_set_param(): the first write datagram of each init entry
 * in file order (the text "KEY_NOT_FIND" with size 0 for a refused one);
 * NULL without init entries. */
DELKA_EXPORT
guint8             **delka_register_set_param_init (DelkaRegister *reg,
                                                    gint32       **lengths);

G_END_DECLS

#endif /* DELKA_REGISTER_H */
