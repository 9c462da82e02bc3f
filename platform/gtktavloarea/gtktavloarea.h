#ifndef GTKTAVLOAREA_H
#define GTKTAVLOAREA_H

/* Every public header of the plotting widgets. */
#include "gtk-tavlo-area-export.h"
#include "gtk-tavlo-area.h"
#include "gtk-tavlo-scope.h"

#endif /* GTKTAVLOAREA_H */
