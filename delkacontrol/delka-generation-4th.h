#ifndef DELKA_GENERATION_4TH_H
#define DELKA_GENERATION_4TH_H

#include "delka-generation.h"

G_BEGIN_DECLS

/* Board timing and registers of 4th-generation sonars.  Construct-only
 * properties "gen-version" and "board-count". */
#define DELKA_TYPE_GENERATION_4TH (delka_generation_4th_get_type ())
G_DECLARE_FINAL_TYPE (DelkaGeneration4th, delka_generation_4th, DELKA, GENERATION_4TH, GObject)

G_END_DECLS

#endif /* DELKA_GENERATION_4TH_H */
