/*
 * Translates between the numeric types of the oscilloscope, their text ids and their display
 * names, and lists the units of each measure. Each table holds the entries of one enumeration, and
 * a macro generates the same three lookups over every table. Ids are compared as quarks, which a
 * load-time constructor fills in; until it has run, each table looks empty to the lookups. The
 * unit lists are separate constant arrays, handed out by pointer.
 */
#include "varnel-osc-enums.h"

#include <glib/gi18n-lib.h>

#include <initializer_list>

namespace {

/* One entry of an id table; a table ends with an entry whose quark is 0.
 * The quarks are interned when the library is loaded. */
struct IdEntry
{
  GQuark       quark;
  const gchar *id;
  gint         value;
  // The untranslated text. N_ only marks it for extraction; name_of translates it at each call, so
  // the language in force at that moment applies.
  const gchar *name;
};

// Not const, as intern_ids writes the quarks into the entries.
IdEntry process_table[] = {
  { 0, "invalid", VARNEL_PROCESS_INVALID, N_("Invalid") },
  { 0, "real", VARNEL_PROCESS_REAL, N_("Real") },
  { 0, "amplitude", VARNEL_PROCESS_AMPLITUDE, N_("Amplitude") },
  { 0, "tvg", VARNEL_PROCESS_TVG, N_("Tvg") },
  { 0, "complex", VARNEL_PROCESS_COMPLEX, N_("Complex") },
  { 0, "signal", VARNEL_PROCESS_SIGNAL, N_("Signal") },
  { 0, "depth", VARNEL_PROCESS_DEPTH, N_("Depth") },
  { 0, "import", VARNEL_PROCESS_IMPORT, N_("Import") },
  { 0, "log", VARNEL_PROCESS_LOG, N_("Log") },
  { 0, "spectrum", VARNEL_PROCESS_SPECTRUM, N_("Spectrum") },
  { 0, "binary", VARNEL_PROCESS_BINARY, N_("Binary") },
  { 0, NULL, 0, NULL },
};

IdEntry scope_table[] = {
  { 0, "acoustic", VARNEL_SCOPE_ACOUSTIC, N_("Acoustic") },
  { 0, "spectrum", VARNEL_SCOPE_SPECTRUM, N_("Spectrum") },
  { 0, "log", VARNEL_SCOPE_LOG, N_("Log") },
  { 0, NULL, 0, NULL },
};

IdEntry operation_table[] = {
  { 0, "none", VARNEL_OPERATION_NONE, N_("None") },
  { 0, "sum", VARNEL_OPERATION_SUM, N_("Sum") },
  { 0, "sub", VARNEL_OPERATION_SUB, N_("Sub") },
  { 0, "mul", VARNEL_OPERATION_MUL, N_("Mul") },
  { 0, "phase", VARNEL_OPERATION_PHASE, N_("Phase") },
  { 0, NULL, 0, NULL },
};

IdEntry distance_table[] = {
  { 0, "m", VARNEL_DISTANCE_M, N_("m") },
  { 0, "s", VARNEL_DISTANCE_S, N_("s") },
  { 0, "ms", VARNEL_DISTANCE_MS, N_("ms") },
  { 0, "us", VARNEL_DISTANCE_US, N_("us") },
  { 0, "point", VARNEL_DISTANCE_POINT, N_("point") },
  { 0, NULL, 0, NULL },
};

IdEntry frequency_table[] = {
  { 0, "Hz", VARNEL_FREQUENCY_HZ, N_("Hz") },
  { 0, "kHz", VARNEL_FREQUENCY_KHZ, N_("kHz") },
  { 0, "point", VARNEL_FREQUENCY_POINT, N_("point") },
  { 0, NULL, 0, NULL },
};

IdEntry ymeasure_table[] = {
  { 0, "V", VARNEL_YMEASURE_V, N_("V") },
  { 0, "mV", VARNEL_YMEASURE_MV, N_("mV") },
  { 0, "Norm", VARNEL_YMEASURE_NORM, N_("Norm") },
  { 0, NULL, 0, NULL },
};

// Repeats the ids of ymeasure_table and adds dBV. Equal ids share a quark, so the table searched
// decides which enumeration the value belongs to.
IdEntry ymeasure_ext_table[] = {
  { 0, "V", VARNEL_YMEASURE_EXT_V, N_("V") },
  { 0, "mV", VARNEL_YMEASURE_EXT_MV, N_("mV") },
  { 0, "Norm", VARNEL_YMEASURE_EXT_NORM, N_("Norm") },
  { 0, "dBV", VARNEL_YMEASURE_EXT_DBV, N_("dBV") },
  { 0, NULL, 0, NULL },
};

// Plain numbers, separate from the tables above: a unit added to distance_table is not listed
// until its value is added here too.
const gint distance_values[] = { 0, 1, 2, 3, 4 };
const gint frequency_values[] = { 0, 1, 2 };
const gint ymeasure_values[] = { 0, 1, 2 };
const gint ymeasure_ext_values[] = { 0, 1, 2, 3 };

/* Runs when the library is loaded, before any lookup. */
__attribute__ ((constructor)) void
intern_ids (void)
{
  // A new table must be named here, or its first entry keeps quark 0 and lookups stop there at
  // once. This loop itself ends on the NULL id, since the quarks are not set yet. The ids are
  // literals, so the quark table can keep their pointers without copying.
  for (IdEntry *table : { process_table, scope_table, operation_table, distance_table, frequency_table,
                          ymeasure_table, ymeasure_ext_table })
    for (IdEntry *e = table; e->id != NULL; e++)
      e->quark = g_quark_from_static_string (e->id);
}

const IdEntry *
by_value (const IdEntry *table, gint value)
{
  for (const IdEntry *e = table; e->quark != 0; e++)
    if (e->value == value)
      return e;
  return NULL;
}

const gchar *
id_of (const IdEntry *table, gint value)
{
  const IdEntry *e = by_value (table, value);
  return e != NULL ? e->id : NULL;
}

const gchar *
name_of (const IdEntry *table, gint value)
{
  const IdEntry *e = by_value (table, value);
  return e != NULL ? g_dgettext (GETTEXT_PACKAGE, e->name) : NULL;
}

gint
value_of (const IdEntry *table, const gchar *id)
{
  // Only looks the string up, so unknown ids do not grow the process-wide quark table. NULL, a
  // string never interned and an id from another table all end in 0. The unit lists also contain
  // 0, so a caller cannot tell a failed lookup from that value.
  GQuark quark = id != NULL ? g_quark_try_string (id) : 0;
  if (quark == 0)
    return 0;
  for (const IdEntry *e = table; e->quark != 0; e++)
    if (e->quark == quark)
      return e->value;
  return 0;
}

// The length comes from the array type, so the count follows the array when it is edited. The
// array is static: callers must not free it, and may pass NULL for the count.
template <size_t N>
const gint *
list_of (const gint (&values)[N], guint32 *count)
{
  if (count != NULL)
    *count = N;
  return values;
}

} // namespace

// For a type with no entry the first two functions return NULL; the third returns 0 for an unknown
// id.
#define VARNEL_ID_TABLE(prefix, table)                                                                                 \
  const gchar *prefix##_get_id_by_type (gint type) { return id_of (table, type); }                                     \
  const gchar *prefix##_get_name_by_type (gint type) { return name_of (table, type); }                                 \
  gint prefix##_get_type_by_id (const gchar *id) { return value_of (table, id); }

// This line, for one, defines varnel_process_get_id_by_type, varnel_process_get_name_by_type and
// varnel_process_get_type_by_id.
VARNEL_ID_TABLE (varnel_process, process_table)
VARNEL_ID_TABLE (varnel_scope, scope_table)
VARNEL_ID_TABLE (varnel_operation, operation_table)
VARNEL_ID_TABLE (varnel_distance, distance_table)
VARNEL_ID_TABLE (varnel_frequency, frequency_table)
VARNEL_ID_TABLE (varnel_ymeasure, ymeasure_table)
VARNEL_ID_TABLE (varnel_ymeasure_ext, ymeasure_ext_table)

const gint *varnel_distance_list (guint32 *count) { return list_of (distance_values, count); }
const gint *varnel_frequency_list (guint32 *count) { return list_of (frequency_values, count); }
const gint *varnel_ymeasure_list (guint32 *count) { return list_of (ymeasure_values, count); }
const gint *varnel_ymeasure_ext_list (guint32 *count) { return list_of (ymeasure_ext_values, count); }
