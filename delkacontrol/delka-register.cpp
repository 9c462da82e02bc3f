/*
 * Turns named register fields into the datagrams that read and write them, keeping an image of the
 * register words so that a write to one field preserves its neighbours in the same word.
 * Construction loads the field map, the init map and the PGL constants; delka_register_new() hands
 * out the object only if all of this worked. Writes merge values into the image and return
 * datagrams for the caller to send, while reads return a request or, for write-only fields, a
 * value from the image. Words that come back are merged through delka_register_update_image(), and
 * the init entries take the same path as ordinary writes.
 */
#include "delka-register.h"
#include "delka-ep.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#define DELKA_REGISTER_WRITE_CODE 0x01
#define DELKA_REGISTER_READ_CODE  0x02
// Bytes 0 to 6 as put_head() writes them; the first data word of a write starts at byte 7,
// unaligned, hence the delka_le_set_* calls.
#define DELKA_REGISTER_HEAD_SIZE  7

struct _DelkaRegister
{
  // GObject needs the parent instance first, so that a pointer to this struct is also a pointer to
  // its parent.
  DelkaXmlReader parent_instance;

  /* Written by the construction and read-only after it, except the
   * register image, which the protocol's exchanges read and write under
   * the protocol's API lock.  The C++ containers are created by init and
   * deleted by finalize. */
  gchar                                   *name;
  // Register address to word. Fields at the same address share one entry.
  std::map<guint32, guint32>              *image;
  gchar                                  **sorted_keys;
  // Held inside the instance, which is why the pointer from delka_register_get_const() is valid
  // just as long as the object.
  DelkaPglConst                            constants;
  // The constructed handler cannot return a failure, so the result waits here for
  // delka_register_new().
  gboolean                                 created;
  /* (address, mask) of every write-strobe field. */
  std::set<std::pair<guint32, guint32>>   *strobes;
};

G_DEFINE_FINAL_TYPE (DelkaRegister, delka_register, DELKA_TYPE_XML_READER)

enum
{
  // GObject reserves property id 0, so real ids start at 1.
  PROP_0,
  PROP_NAME,
};

// Runs before the name is set and before construct(), so both containers exist even when loading
// fails and finalize can delete them unconditionally.
static void
delka_register_init (DelkaRegister *reg)
{
  reg->image = new std::map<guint32, guint32> ();
  reg->strobes = new std::set<std::pair<guint32, guint32>> ();
}

/* The PGL version in a name like "pgl553x.xml"; FALSE when the name has no
 * "pgl" followed later by "x.". */
static gboolean
version_of_name (const gchar *name, guint32 *version)
{
  // Both searches take the last occurrence. In "pgl553x.xml" the text between "pgl" and "x." is
  // "553", read as hexadecimal 0x553.
  const gchar *pgl = g_strrstr (name, "pgl");
  const gchar *end = g_strrstr (name, "x.");
  if (pgl == NULL || end == NULL || end < pgl + 3)
    return FALSE;
  // The text may be empty, as in "pglx.xml"; it then parses as version 0, which has no constants,
  // and construct() refuses it at that step.
  std::string digits (pgl + 3, end);
  *version = (guint32) g_ascii_strtoull (digits.c_str (), NULL, 16);
  return TRUE;
}

// Stops at the first step that fails and leaves what was loaded so far to finalize. The init
// values are only loaded here; delka_register_set_param_init() turns them into datagrams later.
static gboolean
construct (DelkaRegister *reg)
{
  DelkaXmlReader *reader = DELKA_XML_READER (reg);
  const gchar *name = reg->name != NULL ? reg->name : "";

  if (!delka_xml_reader_parse_resourse (reader, name))
    {
      g_warning ("DelkaRegister: Unable to parse xml %s", name);
      return FALSE;
    }

  reg->sorted_keys = delka_xml_reader_get_list_params (reader);
  if (reg->sorted_keys == NULL || reg->sorted_keys[0] == NULL)
    {
      g_warning ("DelkaRegister: Unable to get params list for %s", name);
      return FALSE;
    }
  for (gchar **key = reg->sorted_keys; *key != NULL; key++)
    {
      // Several keys may give the same address; setting it to 0 again loses nothing, since no word
      // has been stored yet. The 0 is a starting value, not something read from the sonar.
      guint32 address = delka_xml_reader_get_address (reader, *key);
      (*reg->image)[address] = 0;
      if (delka_xml_reader_get_mode (reader, *key) == DELKA_XML_READER_MODE_WS)
        reg->strobes->emplace (address, delka_xml_reader_get_bits_mask (reader, *key));
    }

  // Cuts at the first dot: "pgl553x.xml" gives "pgl553x_init.xml". A name without a dot is used
  // whole.
  const gchar *dot = strchr (name, '.');
  std::string init_name = std::string (name, dot != NULL ? (size_t) (dot - name) : strlen (name)) + "_init.xml";
  if (!delka_xml_reader_parse_init_resourse (reader, init_name.c_str ()))
    {
      g_warning ("DelkaRegister: Unable to parse xml %s", init_name.c_str ());
      return FALSE;
    }

  guint32 version = 0;
  if (!version_of_name (name, &version))
    {
      g_warning ("DelkaRegister: Can't find according *init.xml for pgl %x", 0);
      return FALSE;
    }

  delka_register_const_get_PGL_by_version (version, &reg->constants);
  if (delka_le_get_u16 (&reg->constants, offsetof (DelkaPglConst, model_code)) == DELKA_PGL_CONST_NO_MODEL)
    {
      g_warning ("DelkaRegister: Can't set pgl const!");
      return FALSE;
    }
  return TRUE;
}

// The construct-only name is already set when GObject calls this, so construct() can rely on it.
static void
delka_register_constructed (GObject *object)
{
  G_OBJECT_CLASS (delka_register_parent_class)->constructed (object);
  DelkaRegister *reg = DELKA_REGISTER (object);
  reg->created = construct (reg);
}

// Also runs on a half-loaded object, where the key list may still be NULL; g_strfreev() accepts
// that. The parent comes last because its part of the instance must outlive this one.
static void
delka_register_finalize (GObject *object)
{
  DelkaRegister *reg = DELKA_REGISTER (object);
  g_free (reg->name);
  delete reg->image;
  delete reg->strobes;
  g_strfreev (reg->sorted_keys);
  G_OBJECT_CLASS (delka_register_parent_class)->finalize (object);
}

static void
delka_register_set_property (GObject      *object,
                             guint         prop_id,
                             const GValue *value,
                             GParamSpec   *pspec)
{
  DelkaRegister *reg = DELKA_REGISTER (object);
  switch (prop_id)
    {
    case PROP_NAME:
      g_free (reg->name);
      reg->name = g_value_dup_string (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
delka_register_get_property (GObject    *object,
                             guint       prop_id,
                             GValue     *value,
                             GParamSpec *pspec)
{
  DelkaRegister *reg = DELKA_REGISTER (object);
  switch (prop_id)
    {
    case PROP_NAME:
      g_value_set_string (value, reg->name);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
delka_register_class_init (DelkaRegisterClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = delka_register_set_property;
  object_class->get_property = delka_register_get_property;
  object_class->constructed = delka_register_constructed;
  object_class->finalize = delka_register_finalize;

  // Construct-only, so that the name cannot drift away from the map, image and constants loaded
  // for it.
  g_object_class_install_property (object_class, PROP_NAME,
    g_param_spec_string ("name", "Name", "Register map file name", NULL,
                         (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

// On failure the unref finalizes the partly loaded object. An object made directly with
// g_object_new() skips this check and may be incomplete.
DelkaRegister *
delka_register_new (const gchar *name)
{
  DelkaRegister *reg = (DelkaRegister *) g_object_new (DELKA_TYPE_REGISTER, "name", name, NULL);
  if (!reg->created)
    {
      g_object_unref (reg);
      return NULL;
    }
  return reg;
}

// For mask 0xF0 the result is 4. The test for 0 is essential, as the loop would never end without
// a set bit. The result is at most 31, so a shift by it is defined.
static guint32
lowest_bit (guint32 mask)
{
  guint32 offset = 0;
  if (mask == 0)
    return 0;
  while ((mask & 1u) == 0)
    {
      mask >>= 1;
      offset++;
    }
  return offset;
}

guint32
delka_register_get_bit_mask (DelkaRegister *reg,
                             const gchar   *key)
{
  g_return_val_if_fail (DELKA_IS_REGISTER (reg), 0);
  return delka_xml_reader_get_bits_mask (DELKA_XML_READER (reg), key);
}

guint32
delka_register_get_offset (DelkaRegister *reg,
                           const gchar   *key)
{
  g_return_val_if_fail (DELKA_IS_REGISTER (reg), 32);
  // Fields whose lowest bit is bit 0 also give 0, so the offset alone cannot tell them from an
  // empty mask.
  return lowest_bit (delka_xml_reader_get_bits_mask (DELKA_XML_READER (reg), key));
}

const DelkaPglConst *
delka_register_get_const (DelkaRegister *reg)
{
  g_return_val_if_fail (DELKA_IS_REGISTER (reg), NULL);
  return &reg->constants;
}

/* A field of the map; FALSE for a missing key, an empty mask or mode 255. */
struct FieldInfo
{
  guint32 address;
  guint32 mask;
  guint32 offset;
  guint8  mode;
};

// On FALSE the contents of `field` must not be used: they are unset for a missing key and filled
// in otherwise. On TRUE the mask has at least one bit, so the shifts by the offset in the callers
// are meaningful.
static gboolean
lookup (DelkaRegister *reg, const gchar *key, FieldInfo *field)
{
  DelkaXmlReader *reader = DELKA_XML_READER (reg);
  if (key == NULL || !delka_xml_reader_param_exist (reader, key))
    {
      delka_xml_reader_get_address (reader, key);   /* logs the missing key */
      return FALSE;
    }
  field->address = delka_xml_reader_get_address (reader, key);
  field->mask = delka_xml_reader_get_bits_mask (reader, key);
  field->mode = delka_xml_reader_get_mode (reader, key);
  field->offset = lowest_bit (field->mask);
  return field->mask != 0 && field->mode != DELKA_XML_READER_MODE_BROKEN;
}

static guint32
image_of (DelkaRegister *reg, guint32 address)
{
  // Uses find() because operator[] would insert an entry for an unknown address on a mere read.
  auto it = reg->image->find (address);
  return it != reg->image->end () ? it->second : 0;
}

/* The head of a register datagram: `code` for `words` words at `address`. */
static void
put_head (guint8 *gram, guint8 code, guint32 words, guint32 address)
{
  gram[0] = 0x01;
  gram[1] = 0x10;
  gram[2] = 0;
  gram[3] = code;
  // The length counts data bytes, not words: 363 words give 1452, stored as AC 05. To fit 16 bits,
  // `words` must not exceed 16383.
  delka_le_set_u16 (gram, 4, (guint16) (4 * words));
  // The address has a single byte in the head, so just its low 8 bits are sent.
  gram[6] = (guint8) address;
}

// The mode of the field decides between the two kinds of result, and the caller tells them apart
// by the first byte: 0x01 for a datagram to send, DELKA_REGISTER_LOCAL_VALUE for an answer already
// complete.
guint8 *
delka_register_get_param (DelkaRegister *reg,
                          const gchar   *key,
                          guint32        words,
                          gint32        *length)
{
  if (length != NULL)
    *length = -1;
  g_return_val_if_fail (DELKA_IS_REGISTER (reg), NULL);

  FieldInfo field;
  if (!lookup (reg, key, &field))
    return NULL;

  switch (field.mode)
    {
    case DELKA_XML_READER_MODE_W:
    case DELKA_XML_READER_MODE_WS:
      {
        guint8 *local = g_new (guint8, 5);
        local[0] = DELKA_REGISTER_LOCAL_VALUE;
        // With the word 0x123 and mask 0xF0 this gives 2, so the result is 0A 02 00 00 00. `words`
        // plays no part here. The writes of a strobe field are not stored in the image, so its
        // last written value cannot be read back this way.
        delka_le_set_u32 (local, 1, (image_of (reg, field.address) & field.mask) >> field.offset);
        if (length != NULL)
          *length = 5;
        return local;
      }
    case DELKA_XML_READER_MODE_R:
    case DELKA_XML_READER_MODE_RW:
      {
        guint8 *request = g_new (guint8, DELKA_REGISTER_HEAD_SIZE);
        put_head (request, DELKA_REGISTER_READ_CODE, words, field.address);
        if (length != NULL)
          *length = DELKA_REGISTER_HEAD_SIZE;
        return request;
      }
    default:
      return NULL;
    }
}

// Works in three passes: check all the values, allocate the datagrams with their heads, then fill
// in the words and update the image. The image changes before the caller has sent anything.
guint8 **
delka_register_set_param (DelkaRegister *reg,
                          const gchar   *key,
                          const guint32 *values,
                          guint32        count,
                          gint32       **lengths)
{
  if (lengths != NULL)
    *lengths = NULL;
  g_return_val_if_fail (DELKA_IS_REGISTER (reg), NULL);
  if (values == NULL || count == 0)
    return NULL;

  FieldInfo field;
  if (!lookup (reg, key, &field))
    return NULL;

  // The largest value that fits: mask 0xF0 with offset 4 gives 15. This is exact only for a mask
  // without gaps.
  guint32 max = field.mask >> field.offset;
  // Taken once, since the values differ only inside the mask and the bits around it are the same
  // for each word.
  guint32 old = image_of (reg, field.address);

  /* Every value is checked before the image changes, so that a refused
   * write leaves the image as the sonar has it. */
  for (guint32 i = 0; i < count; i++)
    {
      if (values[i] > max)
        g_warning ("DelkaRegister: Value %d is more than max(%d) at field %s.", (gint) values[i], (gint) max, key);
      else if (field.mode == DELKA_XML_READER_MODE_R)
        g_warning ("DelkaRegister: Key %s is readonly. You can't write it.", key);
      else if (field.mode > DELKA_XML_READER_MODE_WS)
        g_warning ("DelkaRegister: Key mode %s is broken.", key);
      else
        continue;
      // Reached only after one of the warnings, as a good value continues the loop. A single bad
      // value refuses the whole list.
      return NULL;
    }

  // Rounds up: 363 values need one datagram, 364 need (364 + 362) / 363 = 2.
  guint n_grams = (count + DELKA_REGISTER_MAX_WORDS - 1) / DELKA_REGISTER_MAX_WORDS;
  // The extra zeroed slot is the NULL that ends the list for g_strfreev().
  guint8 **grams = g_new0 (guint8 *, n_grams + 1);
  // Sizes are needed because the datagrams are binary and contain zero bytes, so string functions
  // cannot measure them.
  gint32 *sizes = g_new (gint32, n_grams + 1);
  for (guint g = 0; g < n_grams; g++)
    {
      // For 364 values the first datagram takes 363 words and 1459 bytes, the second one word and
      // 11 bytes.
      guint32 words = MIN (count - g * DELKA_REGISTER_MAX_WORDS, (guint32) DELKA_REGISTER_MAX_WORDS);
      sizes[g] = (gint32) (DELKA_REGISTER_HEAD_SIZE + 4 * words);
      grams[g] = g_new (guint8, sizes[g]);
      // Each datagram repeats the same address: the values are successive words for one field, not
      // for successive registers.
      put_head (grams[g], DELKA_REGISTER_WRITE_CODE, words, field.address);
    }
  sizes[n_grams] = -1;

  for (guint32 i = 0; i < count; i++)
    {
      // With the old word 0x123, mask 0xF0 and value 5 this gives 0x103 | 0x50 = 0x153. The final
      // mask keeps a value from touching bits of other fields.
      guint32 word = (old & ~field.mask) | ((values[i] << field.offset) & field.mask);
      // A strobe bit kept in the image would be sent again with the next write to another field of
      // the same register. For other fields the image ends up with the last value.
      if (field.mode != DELKA_XML_READER_MODE_WS)
        (*reg->image)[field.address] = word;
      // Value 362 lands at byte 7 + 1448 = 1455 of the first datagram, value 363 at byte 7 of the
      // second.
      delka_le_set_u32 (grams[i / DELKA_REGISTER_MAX_WORDS],
                        DELKA_REGISTER_HEAD_SIZE + 4 * (i % DELKA_REGISTER_MAX_WORDS), word);
    }

  if (lengths != NULL)
    *lengths = sizes;
  else
    g_free (sizes);
  return grams;
}

// The entire word is merged, not just the bits of `key`, so neighbouring fields are updated too.
// Merging is an OR: an image of 0x05 and a word of 0x02 give 0x07, and a bit read as 0 does not
// clear one already set.
void
delka_register_update_image (DelkaRegister *reg,
                             const gchar   *key,
                             guint32       *word)
{
  g_return_if_fail (DELKA_IS_REGISTER (reg));
  g_return_if_fail (word != NULL);

  DelkaXmlReader *reader = DELKA_XML_READER (reg);
  if (key != NULL && delka_xml_reader_param_exist (reader, key))
    {
      guint32 address = delka_xml_reader_get_address (reader, key);
      guint32 mask = delka_xml_reader_get_bits_mask (reader, key);
      // The test compares address and mask, so a key sharing both with a strobe field is skipped
      // as well, whatever its own mode.
      if (reg->strobes->count ({ address, mask }) == 0)
        (*reg->image)[address] = image_of (reg, address) | *word;
    }
  // Done whether or not the word was merged, since the caller has given it away.
  g_free (word);
}

// Entries are applied in order and each updates the image, so a later entry for the same register
// builds on the bits of the earlier ones. A refused entry does not stop the rest.
guint8 **
delka_register_set_param_init (DelkaRegister *reg,
                               gint32       **lengths)
{
  if (lengths != NULL)
    *lengths = NULL;
  g_return_val_if_fail (DELKA_IS_REGISTER (reg), NULL);

  DelkaXmlReader *reader = DELKA_XML_READER (reg);
  g_auto (GStrv) names = delka_xml_reader_get_list_params_init (reader);
  g_autofree gint32 *vals = delka_xml_reader_get_list_vals_init (reader);
  if (names == NULL || vals == NULL || names[0] == NULL)
    return NULL;

  guint n = g_strv_length (names);
  guint8 **grams = g_new0 (guint8 *, n + 1);
  gint32 *sizes = g_new (gint32, n + 1);
  for (guint i = 0; i < n; i++)
    {
      // A negative init value becomes a large unsigned one: -1 is 0xFFFFFFFF and passes the range
      // check only for a field of all 32 bits.
      guint32 value = (guint32) vals[i];
      gint32 *one_sizes = NULL;
      guint8 **one = delka_register_set_param (reg, names[i], &value, 1, &one_sizes);
      if (one != NULL)
        {
          // Copied by size, as the data is binary; the one-element list it came from is freed
          // below.
          grams[i] = (guint8 *) g_memdup2 (one[0], one_sizes[0]);
          sizes[i] = one_sizes[0];
        }
      else
        {
          // A NULL here would end the list early and shift the entries against the names. The text
          // fills the position, and the size 0 marks that there is nothing to send.
          grams[i] = (guint8 *) g_strdup ("KEY_NOT_FIND");
          sizes[i] = 0;
        }
      g_strfreev ((gchar **) one);
      g_free (one_sizes);
    }
  // Distinct from the 0 of a refused entry, so a walk over the sizes does not stop at one.
  sizes[n] = -1;

  if (lengths != NULL)
    *lengths = sizes;
  else
    g_free (sizes);
  return grams;
}
