#ifndef DELKA_GENERATION_5TH_H
#define DELKA_GENERATION_5TH_H

#include "delka-generation.h"

G_BEGIN_DECLS

/* Board timing, generators, digital filter and receivers of 5th-generation
 * sonars.  Construct-only properties "gen-version" and "board-count"; the
 * board count must be given at construction. */
#define DELKA_TYPE_GENERATION_5TH (delka_generation_5th_get_type ())
G_DECLARE_FINAL_TYPE (DelkaGeneration5th, delka_generation_5th, DELKA, GENERATION_5TH, GObject)

G_END_DECLS

#endif /* DELKA_GENERATION_5TH_H */
