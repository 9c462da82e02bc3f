/* GLib names the function of a failed precondition by G_STRFUNC, which in
 * C++ is the full signature ("gboolean f(Obj*, guint)").  Our libraries
 * export C functions: name them as a C compiler would ("f").  Included
 * before every C++ source of the project. */
#ifndef GLIB_CXX_STRFUNC_H
#define GLIB_CXX_STRFUNC_H

#include <glib.h>

#undef G_STRFUNC
#define G_STRFUNC ((const char *) (__func__))

#endif /* GLIB_CXX_STRFUNC_H */
