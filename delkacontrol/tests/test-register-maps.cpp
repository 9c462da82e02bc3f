/* Every shipped register map loads, and holds every key that the library
 * and its users write, wide enough for the values they write. */
#include <gtest/gtest.h>

#include "delka-register.h"
#include "log-capture.h"

#include <set>
#include <string>
#include <vector>

using testing_support::LogCapture;

namespace {

// Selects the set of keys a map must hold. GEN5_DIR stands for the maps that have w_SYN_DirMode.
enum Family { GEN4, GEN5, GEN5_DIR };

// Where has_constants is false, the map itself still has to load and hold its keys, but creating a
// DelkaRegister from it must fail.
struct Version { guint32 version; Family family; bool has_constants; };

// Both tests below walk this table, so a new map is covered only once it has a row here. The
// family must match the keys in the map, or the key checks fail.
const Version versions[] = {
  { 0x11, GEN4, true }, { 0x21, GEN4, true }, { 0x31, GEN4, true }, { 0x463, GEN4, true },
  { 0x474, GEN4, true }, { 0x475, GEN4, true }, { 0x476, GEN4, true },
  { 0x506, GEN5, true }, { 0x509, GEN5, true }, { 0x50A, GEN5, true }, { 0x50B, GEN5, true },
  { 0x50F, GEN5, true }, { 0x510, GEN5, true }, { 0x511, GEN5, true }, { 0x516, GEN5, true },
  { 0x519, GEN5, true }, { 0x51A, GEN5, true }, { 0x51C, GEN5, true }, { 0x51F, GEN5, true },
  { 0x520, GEN5, false }, { 0x521, GEN5, true }, { 0x524, GEN5, true }, { 0x52A, GEN5, true },
  { 0x533, GEN5_DIR, true }, { 0x534, GEN5_DIR, true }, { 0x536, GEN5_DIR, true },
  { 0x53A, GEN5_DIR, true }, { 0x53F, GEN5_DIR, true }, { 0x546, GEN5_DIR, true },
  { 0x547, GEN5_DIR, true }, { 0x551, GEN5_DIR, true }, { 0x553, GEN5_DIR, true },
  { 0x554, GEN5_DIR, true }, { 0x570, GEN5_DIR, false }, { 0x571, GEN5_DIR, false },
  { 0x590, GEN5_DIR, true }, { 0x5A0, GEN5_DIR, true }, { 0x5F6, GEN5_DIR, true },
  { 0x5FF, GEN5_DIR, true }, { 0x601, GEN5_DIR, false },
};

/* A key the code writes (a "%d" runs from `first` to `last`) and the largest
 * value written to it. */
struct Use { const char *key; int first; int last; guint32 max; };

/* Receivers, generator outputs and boards: 2 in the 4th-generation maps. */
std::vector<Use>
common_uses (int receivers, int outputs, guint32 sel_out)
{
  // A maximum fixes the least width of a field: 3 needs two bits, 126 needs seven, 65534 needs
  // sixteen and 0xFFFFFFFF the whole register. A maximum of 0 still requires the key to exist and
  // to be writable.
  return {
    { "/PGL/AR%d/w_SelRAM", 1, receivers, 1 },
    { "/PGL/AR%d/w_StartAddrRAM", 1, receivers, 0 },
    { "/PGL/AR%d/c_DataRAM_W", 1, receivers, 0xFFFFFFFF },
    { "/PGL/AR%d/w_ModeAc", 1, receivers, 3 },
    { "/PGL/AR%d/w_ModeRU", 1, receivers, 1 },
    { "/PGL/AR%d/w_TVG_SetMode", 1, receivers, 1 },
    { "/PGL/AR%d/w_OnlyRDAC2", 1, receivers, 1 },
    { "/PGL/AR%d/w_BegKU", 1, receivers, 126 },
    { "/PGL/AR%d/w_TVG_BegCode1", 1, receivers, 63 },
    { "/PGL/AR%d/w_TVG_BegCode2", 1, receivers, 63 },
    { "/PGL/AR%d/w_ModeOPT", 1, receivers, 1 },
    { "/PGL/AR%d/w_OPT_MP", 1, receivers, 1 },
    { "/PGL/SIN/w_EnaStZI%d", 1, outputs, 1 },
    { "/PGL/GZI/w_CodeZI%d", 1, outputs, 0xFFFF },
    { "/PGL/IO/w_Fout%d_Disable", 1, 4, 1 },
    { "/PGL/SIN/w_PrdStZI", 0, 0, 65534 },
    { "/PGL/GZI/w_EnaDisableZI", 0, 0, 1 },
    { "/PGL/GZI/w_PrdDisableZI", 0, 0, 1000 },
    { "/PGL/SIN/w_SelSyn", 0, 0, 1 },
    { "/PGL/IO/w_SYN_Dir", 0, 0, 1 },
    { "/PGL/IO/w_SYN_Inv", 0, 0, 1 },
    { "/PGL/IO/w_SYN_SelOut", 0, 0, sel_out },
  };
}

// Starts from the common keys, sized for the family, and appends those that only this family has.
std::vector<Use>
uses (Family family)
{
  if (family == GEN4)
    {
      // The synchronisation output selector goes up to 30 here and so needs five bits, where the
      // 15 or 13 of the later families fit into four.
      auto u = common_uses (2, 2, 30);
      u.insert (u.end (), {
        { "/PGL/GZI/w_DelZI%d", 1, 2, 10000 },
        { "/PGL/GZI/c_ResErrPrmZI", 0, 0, 1 },
        { "/PGL/IO/w_SYN_Out_TimeDel", 0, 0, 0 },
        { "/PGL/IO/w_SYN_Out_TimeForm", 0, 0, 0xFFFFF },
      });
      // Returning here keeps the 5th-generation keys below from being demanded of a 4th-generation
      // map.
      return u;
    }

  auto u = common_uses (7, 4, family == GEN5 ? 15 : 13);
  u.insert (u.end (), {
    { "/PGL/AR%d/w_NumSample", 1, 7, 16777215 },
    { "/PGL/AR%d/w_TimeR", 1, 7, 0xFFFF },
    { "/PGL/AR%d/w_TimeI", 1, 7, 0xFFFF },
    { "/PGL/AR%d/w_DFD", 1, 7, 1 },
    /* The power code lies between the passport's lowest and highest power
     * steps, bytes of up to 255. */
    { "/PGL/IO/w_CodeDP", 0, 0, 255 },
    { "/PGL/IO/w_CodeCLKF1", 0, 0, 255 },
    { "/PGL/IO/w_CodeCLKF2", 0, 0, 255 },
    { "/PGL/DFD1/w_SelRAM", 0, 0, 2 },
    { "/PGL/DFD1/w_StartAddrRAM", 0, 0, 0 },
    { "/PGL/DFD1/c_DataRAM_W", 0, 0, 0xFFFFFFFF },
    { "/PGL/DFD1/w_CodeH", 0, 0, 0xFFFF },
    { "/PGL/DFD1/w_CodeD", 0, 0, 0xFFFF },
    { "/PGL/DFD1/w_CodeW", 0, 0, 0xFFFF },
    { "/PGL/GZI/w_Mode%d", 1, 4, 255 },
    { "/PGL/GZI/w_CodeM%d", 1, 4, 0xFFFFFFFF },
    { "/PGL/GZI/w_CodeN%d", 1, 4, 0xFFFFFFFF },
    { "/PGL/GZI/w_CodeP%d", 1, 4, 0xFFFFFFFF },
    { "/PGL/GZI/w_CodeZ%d", 1, 4, 0xFFFFFFFF },
    { "/PGL/GZI/w_SelRAM", 0, 0, 3 },
    { "/PGL/GZI/w_StartAddrRAM", 0, 0, 0 },
    { "/PGL/GZI/c_DataRAM_W", 0, 0, 0xFFFFFFFF },
    { "/PGL/GZI/w_CodeZI", 0, 0, 0xFFFF },
    { "/PGL/SIN/c_ChgActivePage", 0, 0, 1 },
    { "/PGL/SIN/c_ChgActivePage%d", 1, 4, 1 },
  });
  // The two 5th-generation families time the synchronisation through different keys: one 24-bit
  // field here, separate output and input fields in the other branch. The input limits of 10100
  // need 14 bits, since 13 bits end at 8191.
  if (family == GEN5)
    u.push_back ({ "/PGL/IO/w_TimeSyn", 0, 0, 0xFFFFFF });
  else
    u.insert (u.end (), {
      { "/PGL/IO/w_SYN_DirMode", 0, 0, 1 },
      { "/PGL/IO/w_DetectSynMode", 0, 0, 1 },
      { "/PGL/IO/w_TimeSynOut", 0, 0, 10000 },
      { "/PGL/IO/w_TimeSynOutN", 0, 0, 10000 },
      { "/PGL/IO/w_TimeSynInL", 0, 0, 10100 },
      { "/PGL/IO/w_TimeSynInH", 0, 0, 10100 },
      { "/PGL/IO/w_TimeSynInNL", 0, 0, 10100 },
      { "/PGL/IO/w_TimeSynInNH", 0, 0, 10100 },
      { "/PGL/SIN/w_ExtBlankMode", 0, 0, 1 },
    });
  return u;
}

// Gives the concrete keys of one row. "/PGL/GZI/w_Mode%d" with 1 to 4 becomes four keys ending in
// w_Mode1 to w_Mode4, while a row whose first is 0 gives its key unchanged.
std::vector<std::string>
expand (const Use &use)
{
  std::vector<std::string> keys;
  if (use.first == 0)
    keys.push_back (use.key);
  // The test for first > 0 keeps a plain key from being added a second time through the format
  // call.
  for (int n = use.first; use.first > 0 && n <= use.last; n++)
    {
      g_autofree gchar *key = g_strdup_printf (use.key, n);
      keys.push_back (key);
    }
  return keys;
}

// The number is printed in lower-case hexadecimal and followed by a literal x: 0x50A gives
// "pgl50ax.xml".
std::string
map_name (guint32 version)
{
  g_autofree gchar *name = g_strdup_printf ("pgl%xx.xml", version);
  return name;
}

} // namespace

TEST (ShippedMaps, EveryMapLoadsAndHoldsTheKeysItIsUsedWith)
{
  for (const auto &v : versions)
    {
      std::string name = map_name (v.version);
      // A bare reader is used because it can load the maps without constants too, which
      // DelkaRegister refuses.
      DelkaXmlReader *reader = (DelkaXmlReader *) g_object_new (DELKA_TYPE_XML_READER, NULL);
      ASSERT_TRUE (delka_xml_reader_parse_resourse (reader, name.c_str ())) << name;
      // The name of the init file comes from the part before the dot: "pgl553x.xml" leads to
      // "pgl553x_init.xml".
      ASSERT_TRUE (delka_xml_reader_parse_init_resourse (reader, (name.substr (0, name.find ('.')) + "_init.xml").c_str ()));

      for (const auto &use : uses (v.family))
        for (const auto &key : expand (use))
          {
            // Existence is asserted before the mask is used, because the division below needs a
            // mask with at least one bit set.
            ASSERT_TRUE (delka_xml_reader_param_exist (reader, key.c_str ())) << name << " " << key;
            guint32 mask = delka_xml_reader_get_bits_mask (reader, key.c_str ());
            // Isolates the lowest set bit. For mask 0x30 that is 0x10, and 0x30 / 0x10 = 3 is the
            // largest value the field can take.
            guint32 low = mask & (~mask + 1);
            EXPECT_GE (mask / low, use.max) << name << " " << key;
            EXPECT_NE (delka_xml_reader_get_mode (reader, key.c_str ()), DELKA_XML_READER_MODE_R) << key;
          }

      /* The synchronisation code tells the two 5th-generation families
       * apart by this key alone. */
      EXPECT_EQ (delka_xml_reader_param_exist (reader, "/PGL/IO/w_SYN_DirMode"), v.family == GEN5_DIR) << name;

      g_auto (GStrv) keys = delka_xml_reader_get_list_params (reader);
      // g_str_has_suffix gives 1 or 0, so the sum counts the matching keys. Each map must have
      // exactly one key ending in /c_SetTmr.
      int timers = 0;
      for (gchar **k = keys; *k != nullptr; k++)
        {
          EXPECT_LE (delka_xml_reader_get_address (reader, *k), 0xF3u) << name << " " << *k;
          timers += g_str_has_suffix (*k, "/c_SetTmr");
        }
      EXPECT_EQ (timers, 1) << name;

      // An init entry has to name a key of the main map, since addresses and masks are looked up
      // there.
      g_auto (GStrv) init = delka_xml_reader_get_list_params_init (reader);
      for (gchar **k = init; *k != nullptr; k++)
        EXPECT_TRUE (delka_xml_reader_param_exist (reader, *k)) << name << " " << *k;
      g_object_unref (reader);

      // Capturing starts only now, so that the messages checked below come from creating the
      // register and not from the reader above.
      LogCapture log;
      DelkaRegister *reg = delka_register_new (name.c_str ());
      EXPECT_EQ (reg != nullptr, v.has_constants) << name;
      if (!v.has_constants)
        {
          // Only the last message is compared, which leaves room for others logged before it.
          EXPECT_EQ (log.messages ().back (), "DelkaRegister: Can't set pgl const!");
        }
      g_clear_object (&reg);
    }
}

TEST (ShippedMaps, FourthGenerationMapsLieOnTheEmulatorRegisters)
{
  // The check runs one way: each key must lie on a listed address, but a listed address need not
  // be used by a map.
  const std::set<guint32> emulator = { 0x00, 0x10, 0x1F, 0x20, 0x21, 0x23, 0x2A, 0x30, 0x31,
                                       0x32, 0x33, 0x3B, 0x60, 0x61, 0x62, 0x70, 0x71, 0x72 };
  /* Fields whose bits the emulator's side effects read. */
  struct Bits { const char *key; guint32 address; guint32 mask; };
  // Addresses and masks must match exactly. For example, 0x4000000A in register 0x21 means the
  // first output enabled with a period of 10.
  const Bits bits[] = {
    { "/PGL/GZI/c_ResErrPrmZI", 0x20, 0x80000000 },
    { "/PGL/SIN/w_PrdStZI",     0x21, 0x0000FFFF },
    { "/PGL/SIN/w_EnaStZI1",    0x21, 0x40000000 },
    { "/PGL/SIN/w_EnaStZI2",    0x23, 0x40000000 },
    { "/PGL/GZI/w_CodeZI1",     0x30, 0x0000FFFF },
    { "/PGL/GZI/w_CodeZI2",     0x32, 0x0000FFFF },
  };

  for (const auto &v : versions)
    {
      if (v.family != GEN4)
        continue;
      DelkaRegister *reg = delka_register_new (map_name (v.version).c_str ());
      ASSERT_NE (reg, nullptr);
      // The register is itself a reader, so this is a cast of the same object with no reference of
      // its own; the single unref of reg at the end releases it.
      DelkaXmlReader *reader = DELKA_XML_READER (reg);
      g_auto (GStrv) keys = delka_xml_reader_get_list_params (reader);
      for (gchar **k = keys; *k != nullptr; k++)
        EXPECT_EQ (emulator.count (delka_xml_reader_get_address (reader, *k)), 1u) << *k;
      for (const auto &b : bits)
        {
          EXPECT_EQ (delka_xml_reader_get_address (reader, b.key), b.address) << b.key;
          EXPECT_EQ (delka_xml_reader_get_bits_mask (reader, b.key), b.mask) << b.key;
        }
      /* Accumulation mode 1 sets bit 4 of 0x60 and 0x70. */
      for (guint32 n = 1; n <= 2; n++)
        {
          g_autofree gchar *key = g_strdup_printf ("/PGL/AR%u/w_ModeAc", n);
          guint32 one = 1;
          gint32 *lengths = nullptr;
          guint8 **grams = delka_register_set_param (reg, key, &one, 1, &lengths);
          ASSERT_NE (grams, nullptr);
          // Byte 6 of a datagram is the register address and byte 7 the lowest byte of the value,
          // so 0x10 there is bit 4. The mask leaves the other bits of the register open.
          EXPECT_EQ (grams[0][6], n == 1 ? 0x60 : 0x70);
          EXPECT_EQ (grams[0][7] & 0x10, 0x10);
          g_strfreev ((gchar **) grams);
          g_free (lengths);
        }
      g_object_unref (reg);
    }
}
