/* The id tables both ways, the value lists, and copies of process
 * records of every type (run under AddressSanitizer for the strings). */
#include "varnel-osc-enums.h"
#include "varnel-process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One id table under test. The lookups are held as plain functions on gint, so tables of different
// enumerations can go through the same loop.
struct Table
{
  const char *what;
  const gchar *(*id) (gint);
  const gchar *(*name) (gint);
  gint (*value) (const gchar *);
  // The position in the list is the expected value, so the order matters: "tvg" stands at index 3
  // and must map to 3. An entry put in the middle shifts the expected values of those after it.
  std::vector<std::pair<const char *, const char *>> entries;   /* id, name by value from 0 */
};

const std::vector<Table> &
tables ()
{
  static const std::vector<Table> all = {
    { "process", varnel_process_get_id_by_type, varnel_process_get_name_by_type, varnel_process_get_type_by_id,
      { { "invalid", "Invalid" }, { "real", "Real" }, { "amplitude", "Amplitude" }, { "tvg", "Tvg" },
        { "complex", "Complex" }, { "signal", "Signal" }, { "depth", "Depth" }, { "import", "Import" },
        { "log", "Log" }, { "spectrum", "Spectrum" }, { "binary", "Binary" } } },
    { "scope", varnel_scope_get_id_by_type, varnel_scope_get_name_by_type, varnel_scope_get_type_by_id,
      { { "acoustic", "Acoustic" }, { "spectrum", "Spectrum" }, { "log", "Log" } } },
    { "operation", varnel_operation_get_id_by_type, varnel_operation_get_name_by_type,
      varnel_operation_get_type_by_id,
      { { "none", "None" }, { "sum", "Sum" }, { "sub", "Sub" }, { "mul", "Mul" }, { "phase", "Phase" } } },
    { "distance", varnel_distance_get_id_by_type, varnel_distance_get_name_by_type, varnel_distance_get_type_by_id,
      { { "m", "m" }, { "s", "s" }, { "ms", "ms" }, { "us", "us" }, { "point", "point" } } },
    { "frequency", varnel_frequency_get_id_by_type, varnel_frequency_get_name_by_type,
      varnel_frequency_get_type_by_id, { { "Hz", "Hz" }, { "kHz", "kHz" }, { "point", "point" } } },
    { "ymeasure", varnel_ymeasure_get_id_by_type, varnel_ymeasure_get_name_by_type, varnel_ymeasure_get_type_by_id,
      { { "V", "V" }, { "mV", "mV" }, { "Norm", "Norm" } } },
    { "ymeasure_ext", varnel_ymeasure_ext_get_id_by_type, varnel_ymeasure_ext_get_name_by_type,
      varnel_ymeasure_ext_get_type_by_id, { { "V", "V" }, { "mV", "mV" }, { "Norm", "Norm" }, { "dBV", "dBV" } } },
  };
  return all;
}

TEST (IdTables, EveryEntryBothWaysAndUnknowns)
{
  for (const Table &t : tables ())
    {
      SCOPED_TRACE (t.what);
      for (size_t v = 0; v < t.entries.size (); v++)
        {
          EXPECT_STREQ (t.id ((gint) v), t.entries[v].first);
          EXPECT_STREQ (t.name ((gint) v), t.entries[v].second);
          EXPECT_EQ (t.value (t.entries[v].first), (gint) v);
        }
      // The first value beyond the table: 5 for "distance", whose entries run from 0 to 4.
      // Together with -1 it checks both edges.
      gint past = (gint) t.entries.size ();
      for (gint bad : { -1, past, 1000 })
        {
          EXPECT_EQ (t.id (bad), nullptr);
          EXPECT_EQ (t.name (bad), nullptr);
        }
      // Unknown ids, NULL included, give 0. That is "invalid" for processes but a real entry
      // elsewhere, such as "m" for distances, so a caller can't tell an unknown id from the first
      // entry there. "SPECTRUM" shows that the match is case-sensitive.
      for (const char *bad : { (const char *) nullptr, "", "no-such-id", "SPECTRUM" })
        EXPECT_EQ (t.value (bad), 0);
    }
  /* Shared ids name different values in different tables. */
  EXPECT_EQ (varnel_process_get_type_by_id ("spectrum"), VARNEL_PROCESS_SPECTRUM);
  // "spectrum" is 9 among the processes but 1 among the scopes, so an id means nothing without its
  // table.
  EXPECT_EQ (varnel_scope_get_type_by_id ("spectrum"), VARNEL_SCOPE_SPECTRUM);
  EXPECT_EQ (varnel_process_get_type_by_id ("log"), VARNEL_PROCESS_LOG);
  EXPECT_EQ (varnel_scope_get_type_by_id ("log"), VARNEL_SCOPE_LOG);
  // "dBV" exists only in the extended table, as 3; the plain one treats it as unknown and gives 0,
  // the value of "V".
  EXPECT_EQ (varnel_ymeasure_get_type_by_id ("dBV"), 0);
  EXPECT_EQ (varnel_ymeasure_ext_get_type_by_id ("dBV"), VARNEL_YMEASURE_EXT_DBV);
}

TEST (IdTables, ValueLists)
{
  struct
  {
    const gint *(*list) (guint32 *);
    guint32 count;
  } cases[] = { { varnel_distance_list, 5 }, { varnel_frequency_list, 3 }, { varnel_ymeasure_list, 3 },
                { varnel_ymeasure_ext_list, 4 } };
  for (const auto &c : cases)
    {
      // Preset to a count that no list has, so a function that leaves it unwritten fails the
      // assertion before the loop reads any values.
      guint32 count = 99;
      const gint *values = c.list (&count);
      ASSERT_EQ (count, c.count);
      for (guint32 i = 0; i < count; i++)
        EXPECT_EQ (values[i], (gint) i);
    }
}

/* One record of each type with every field and string set. */
VarnelProcess
record_of (gint type)
{
  // Starts zeroed, so fields that a type does not set below compare as zeros or null.
  VarnelProcess p = {};
  p.type = type;
  p.id = 77;
  p.math = VARNEL_MATH_AVR | VARNEL_MATH_MAX;
  p.unit = 2;
  switch (type)
    {
    case VARNEL_PROCESS_DEPTH:
      p.depth = { 3, 8, 13 };
      break;
    case VARNEL_PROCESS_IMPORT:
      // Strings are allocated with g_strdup because the record owns them and releases them when it
      // is cleared; a literal could not be freed.
      p.import.file = g_strdup ("/tmp/curve.csv");
      break;
    case VARNEL_PROCESS_SPECTRUM:
      p.spectrum.source_key = g_strdup ("scope/complex");
      p.spectrum.source_id = 5;
      p.spectrum.heterodyne_change = TRUE;
      p.spectrum.heterodyne = 12500.5;
      break;
    case VARNEL_PROCESS_BINARY:
      p.binary.first_key = g_strdup ("scope/a");
      p.binary.first_id = 6;
      p.binary.second_key = g_strdup ("scope/b/re");
      p.binary.second_id = 7;
      p.binary.operation = VARNEL_OPERATION_MUL;
      break;
    // These types have no fields of their own; only the common ones set above are filled.
    case VARNEL_PROCESS_LOG:
    case VARNEL_PROCESS_INVALID:
      break;
    // Real, amplitude, tvg, complex and signal share the acoustic fields.
    default:
      p.acoustic = { 2, 4, TRUE, TRUE };
      break;
    }
  return p;
}

// Compares by the type of a, the source; b is the copy. The order matters for imports, where the
// two units are expected to differ.
void
expect_same (const VarnelProcess &a, const VarnelProcess &b)
{
  EXPECT_EQ (a.type, b.type);
  EXPECT_EQ (a.id, b.id);
  EXPECT_EQ (a.math, b.math);
  switch (a.type)
    {
    case VARNEL_PROCESS_IMPORT:
      // A copied import has unit 0, although record_of gave the source 2.
      EXPECT_EQ (b.unit, 0);
      EXPECT_STREQ (a.import.file, b.import.file);
      // Equal text at a different address shows that the string was duplicated; a shared one would
      // be freed twice when both records are cleared.
      EXPECT_NE (a.import.file, b.import.file);
      break;
    case VARNEL_PROCESS_DEPTH:
      EXPECT_EQ (a.unit, b.unit);
      EXPECT_EQ (a.depth.channel, b.depth.channel);
      EXPECT_EQ (a.depth.sentence_kind, b.depth.sentence_kind);
      EXPECT_EQ (a.depth.sentence_field, b.depth.sentence_field);
      break;
    case VARNEL_PROCESS_SPECTRUM:
      EXPECT_EQ (a.unit, b.unit);
      EXPECT_STREQ (a.spectrum.source_key, b.spectrum.source_key);
      EXPECT_NE (a.spectrum.source_key, b.spectrum.source_key);
      EXPECT_EQ (a.spectrum.source_id, b.spectrum.source_id);
      EXPECT_EQ (a.spectrum.heterodyne_change, b.spectrum.heterodyne_change);
      EXPECT_EQ (a.spectrum.heterodyne, b.spectrum.heterodyne);
      break;
    case VARNEL_PROCESS_BINARY:
      EXPECT_EQ (a.unit, b.unit);
      EXPECT_STREQ (a.binary.first_key, b.binary.first_key);
      EXPECT_STREQ (a.binary.second_key, b.binary.second_key);
      EXPECT_NE (a.binary.second_key, b.binary.second_key);
      EXPECT_EQ (a.binary.first_id, b.binary.first_id);
      EXPECT_EQ (a.binary.second_id, b.binary.second_id);
      EXPECT_EQ (a.binary.operation, b.binary.operation);
      break;
    // Log and invalid records end up here too; their acoustic fields were never set, so the copy
    // must show zeros.
    default:
      EXPECT_EQ (a.unit, b.unit);
      EXPECT_EQ (a.acoustic.source, b.acoustic.source);
      EXPECT_EQ (a.acoustic.channel, b.acoustic.channel);
      EXPECT_EQ (a.acoustic.noise, b.acoustic.noise);
      EXPECT_EQ (a.acoustic.convolve, b.acoustic.convolve);
      break;
    }
}

TEST (ProcessRecord, CopiesOfEveryType)
{
  // Counts with a gint since a C++ enumeration has no ++; the loop relies on the types being
  // contiguous from invalid to binary.
  for (gint type = VARNEL_PROCESS_INVALID; type <= VARNEL_PROCESS_BINARY; type++)
    {
      SCOPED_TRACE (type);
      VarnelProcess src = record_of (type);

      VarnelProcess *copy = varnel_process_new_copy (&src);
      expect_same (src, *copy);

      /* Copying again over a record of the same type replaces its strings. */
      VarnelProcess again = record_of (type);
      // Differs from the 77 already in the copy, so the comparison notices if the second copy did
      // not overwrite the record.
      again.id = 1;
      varnel_process_copy (copy, &again);
      expect_same (again, *copy);
      // The copy was allocated by varnel_process_new_copy and is freed whole; records on the stack
      // only have their contents cleared.
      varnel_process_free (copy);
      varnel_process_clear (&again);

      /* A record of another type is released by its own type first. */
      VarnelProcess other = record_of (type == VARNEL_PROCESS_BINARY ? VARNEL_PROCESS_IMPORT : VARNEL_PROCESS_BINARY);
      // The target is binary, or import when the source is binary, so the types differ and the
      // target holds strings to release. Zeroing the unit keeps the import case, which expects 0,
      // independent of the old value 2.
      other.unit = 0;
      varnel_process_copy (&other, &src);
      expect_same (src, other);
      varnel_process_clear (&other);
      // Cleared after the copies are gone: under AddressSanitizer, a string shared with one of
      // them would show up here as a double free.
      varnel_process_clear (&src);
      EXPECT_EQ (src.type, 0);
    }
  // Null arguments are accepted: the copy does nothing that fails, and a new copy of NULL is NULL.
  varnel_process_copy (NULL, NULL);
  EXPECT_EQ (varnel_process_new_copy (NULL), nullptr);
}

} // namespace
