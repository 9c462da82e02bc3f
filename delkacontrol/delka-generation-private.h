#ifndef DELKA_GENERATION_PRIVATE_H
#define DELKA_GENERATION_PRIVATE_H

/* Helpers shared by the board generations; not installed. */

#include "delka-generation.h"

G_BEGIN_DECLS

/* The two construct-only properties of every generation. */
typedef struct
{
  gint gen_version;
  gint board_count;
} DelkaGenerationProps;

/* Installs "gen-version" and "board-count" as properties 1 and 2 and
 * points the class's property accessors at `get_props`' record. */
void     delka_generation_install_properties (GObjectClass          *klass,
                                              DelkaGenerationProps *(*get_props) (GObject *object));

/* The board count, 0 for a negative count. */
guint    delka_generation_board_count        (const DelkaGenerationProps *props);

/* TRUE for a finite value above 0. */
gboolean delka_generation_positive    (gdouble            value);

/* Whole numbers of a computed time or count as unsigned 32 bits: FALSE for
 * a value that is not finite; finite values outside 0..G_MAXUINT32 are
 * held at the nearer end. */
gboolean delka_generation_trunc_u32   (gdouble            value,
                                       guint32           *out);
gboolean delka_generation_ceil_u32    (gdouble            value,
                                       guint32           *out);

/* The minimal RPD of the passport preset of `board` whose code is `code`;
 * FALSE when the board has no such preset. */
gboolean delka_generation_preset_rpd  (const EP          *ep,
                                       guint              board,
                                       guint32            code,
                                       guint32           *rpd);

/* Writes one 32-bit value to the register field named by the format. */
gboolean delka_generation_write       (DelkaDataProtocol *protocol,
                                       guint32            value,
                                       const gchar       *format,
                                       ...) G_GNUC_PRINTF (3, 4);

/* Writes `count` values to one register field. */
gboolean delka_generation_write_words (DelkaDataProtocol *protocol,
                                       const guint32     *values,
                                       gsize              count,
                                       const gchar       *key);

G_END_DECLS

#endif /* DELKA_GENERATION_PRIVATE_H */
