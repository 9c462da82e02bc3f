#ifndef DELKA_REGISTER_H
#define DELKA_REGISTER_H

#include "delka-register-const.h"
#include "delka-xml-reader.h"
#include "delka-export.h"

G_BEGIN_DECLS

#define DELKA_TYPE_REGISTER (delka_register_get_type ())
DELKA_EXPORT
G_DECLARE_FINAL_TYPE (DelkaRegister, delka_register, DELKA, REGISTER, DelkaXmlReader)

/* Most register words in one write datagram. */
#define DELKA_REGISTER_MAX_WORDS 363

/* First byte of a local value (a write-only field answered from the
 * register image): 0x0A, then the field value as 32 bits little-endian. */
#define DELKA_REGISTER_LOCAL_VALUE 0x0A

DELKA_EXPORT
DelkaRegister       *delka_register_new            (const gchar   *name);

DELKA_EXPORT
guint32              delka_register_get_bit_mask   (DelkaRegister *reg,
                                                    const gchar   *key);

DELKA_EXPORT
guint32              delka_register_get_offset     (DelkaRegister *reg,
                                                    const gchar   *key);

DELKA_EXPORT
const DelkaPglConst *delka_register_get_const      (DelkaRegister *reg);

DELKA_EXPORT
guint8              *delka_register_get_param      (DelkaRegister *reg,
                                                    const gchar   *key,
                                                    guint32        words,
                                                    gint32        *length);

DELKA_EXPORT
guint8             **delka_register_set_param      (DelkaRegister *reg,
                                                    const gchar   *key,
                                                    const guint32 *values,
                                                    guint32        count,
                                                    gint32       **lengths);

DELKA_EXPORT
void                 delka_register_update_image   (DelkaRegister *reg,
                                                    const gchar   *key,
                                                    guint32       *word);

DELKA_EXPORT
guint8             **delka_register_set_param_init (DelkaRegister *reg,
                                                    gint32       **lengths);

G_END_DECLS

#endif /* DELKA_REGISTER_H */
