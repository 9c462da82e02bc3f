/*
 * Creates the generation object for a version and passes calls on it to the implementation of its
 * type. The dispatchers check their arguments, look up the interface method and return its result,
 * or FALSE when the type has not set that method. The same code holds what the generations share:
 * rounding to 32 bits, preset lookup, register writes and the two construct-only properties. A
 * generation's class setup must call delka_generation_install_properties before an object is made,
 * since the property accessors find the object's record through the function stored there.
 */
#include "delka-generation.h"

#include "delka-generation-4th.h"
#include "delka-generation-5th.h"
#include "delka-generation-private.h"

#include <cmath>

// An implementing type must be a GObject. Method slots a type does not fill stay NULL, which is
// why each dispatcher tests its slot before the call.
G_DEFINE_INTERFACE (DelkaGeneration, delka_generation, G_TYPE_OBJECT)

static void
delka_generation_default_init (DelkaGenerationInterface *iface)
{
  (void) iface;
}

DelkaGeneration *
delka_generation_new (gint gen_version,
                      gint board_count)
{
  GType type;

  switch (gen_version)
    {
    case 4:
      type = DELKA_TYPE_GENERATION_4TH;
      break;
    case 5:
      type = DELKA_TYPE_GENERATION_5TH;
      break;
    default:
      g_warning ("DelkaGeneration: Unknown sonar generation.\n");
      return NULL;
    }

  // Both properties are construct-only, so this call is the one chance to set them. The caller
  // owns the returned reference.
  return DELKA_GENERATION (g_object_new (type,
                                         "gen-version", gen_version,
                                         "board-count", board_count,
                                         NULL));
}

// Missing arguments are reported by a warning that names the parameter. pgl_const is passed on
// unchecked, so an implementation has to deal with NULL itself.
gboolean
delka_generation_calc_board_params (DelkaGeneration     *generation,
                                    DelkaBoardParams    *params,
                                    const EP            *ep,
                                    const gint          *in_state,
                                    const DelkaPglConst *pgl_const)
{
  g_return_val_if_fail (DELKA_IS_GENERATION (generation), FALSE);

  if (params == NULL)
    {
      g_warning ("DelkaGeneration: calc_board_params: invalid param 'params'");
      return FALSE;
    }
  if (ep == NULL)
    {
      g_warning ("DelkaGeneration: calc_board_params: invalid param 'ep'");
      return FALSE;
    }
  if (in_state == NULL)
    {
      g_warning ("DelkaGeneration: calc_board_params: invalid param 'in_state'");
      return FALSE;
    }

  DelkaGenerationInterface *iface = DELKA_GENERATION_GET_IFACE (generation);
  if (iface->calc_board_params == NULL)
    return FALSE;
  return iface->calc_board_params (generation, params, ep, in_state, pgl_const);
}

// Unlike the calculation, NULL arguments here count as programming errors and are logged as
// criticals by GLib.
gboolean
delka_generation_set_board_params (DelkaGeneration   *generation,
                                   DelkaBoardParams  *params,
                                   const gint        *in_state,
                                   DelkaDataProtocol *protocol)
{
  g_return_val_if_fail (DELKA_IS_GENERATION (generation), FALSE);
  g_return_val_if_fail (params != NULL, FALSE);
  g_return_val_if_fail (in_state != NULL, FALSE);
  g_return_val_if_fail (DELKA_IS_DATA_PROTOCOL (protocol), FALSE);

  DelkaGenerationInterface *iface = DELKA_GENERATION_GET_IFACE (generation);
  if (iface->set_board_params == NULL)
    return FALSE;
  return iface->set_board_params (generation, params, in_state, protocol);
}

// code_block and manual go through unchecked because NULL has a meaning to the 5th generation: it
// drops the manual mark of the board.
gboolean
delka_generation_set_signal_params (DelkaGeneration         *generation,
                                    gint                     board,
                                    const DelkaCodeBlock    *code_block,
                                    const DelkaManualSignal *manual)
{
  g_return_val_if_fail (DELKA_IS_GENERATION (generation), FALSE);

  DelkaGenerationInterface *iface = DELKA_GENERATION_GET_IFACE (generation);
  if (iface->set_signal_params == NULL)
    return FALSE;
  return iface->set_signal_params (generation, board, code_block, manual);
}

gboolean
delka_generation_positive (gdouble value)
{
  // The finite test also turns away infinity, which would pass the comparison alone.
  return std::isfinite (value) && value > 0.0;
}

// Clamps before the cast, because converting an out-of-range double to an integer is undefined in
// C++. So 2.9 gives 2, -3 gives 0 and 5e9 gives 4294967295. On FALSE, `out` is not written.
gboolean
delka_generation_trunc_u32 (gdouble  value,
                            guint32 *out)
{
  if (!std::isfinite (value))
    return FALSE;
  if (value <= 0.0)
    *out = 0;
  else if (value >= (gdouble) G_MAXUINT32)
    *out = G_MAXUINT32;
  else
    *out = (guint32) value;
  return TRUE;
}

gboolean
delka_generation_ceil_u32 (gdouble  value,
                           guint32 *out)
{
  // Rounding up comes first, so 2.1 gives 3 and -0.5 gives 0. NaN and infinity pass through ceil
  // unchanged and are refused by the callee.
  return delka_generation_trunc_u32 (std::ceil (value), out);
}

gboolean
delka_generation_preset_rpd (const EP *ep,
                             guint     board,
                             guint32   code,
                             guint32  *rpd)
{
  // The first match wins when two presets share a code; without a match `rpd` keeps its old value.
  for (guint j = 0; j < DELKA_EP_PRESETS; j++)
    if (delka_ep_get_preset_code (ep, board, j) == code)
      {
        *rpd = delka_ep_get_preset_rpd (ep, board, j);
        return TRUE;
      }
  return FALSE;
}

gboolean
delka_generation_write (DelkaDataProtocol *protocol,
                        guint32            value,
                        const gchar       *format,
                        ...)
{
  va_list args;
  va_start (args, format);
  g_autofree gchar *key = g_strdup_vprintf (format, args);
  va_end (args);
  // The finished key goes through "%s", so a percent sign in it is not read as a format again. The
  // value is sent as 4 bytes in host order.
  return delka_data_protocol_write_pgl_key_for (protocol, &value, sizeof value, "%s", key);
}

gboolean
delka_generation_write_words (DelkaDataProtocol *protocol,
                              const guint32     *values,
                              gsize              count,
                              const gchar       *key)
{
  // The length is passed on as a signed 32-bit byte count. The limit is 536870911 words, or
  // 2147483644 bytes, so the cast below cannot overflow.
  if (values == NULL || count == 0 || count > G_MAXINT32 / sizeof (guint32))
    return FALSE;
  return delka_data_protocol_write_pgl_key_for (protocol, values, (gint32) (count * sizeof (guint32)), "%s", key);
}

enum
{
  // GObject reserves id 0, so the real properties start at 1.
  PROP_0,
  PROP_GEN_VERSION,
  PROP_BOARD_COUNT,
};

static GQuark
props_quark (void)
{
  return g_quark_from_static_string ("delka-generation-props");
}

// The lookup uses the exact type of the object. GLib does not search parent types for this data,
// so each instantiable type has to install its own function.
static DelkaGenerationProps *
props_of (GObject *object)
{
  auto get_props = (DelkaGenerationProps *(*) (GObject *))
    g_type_get_qdata (G_OBJECT_TYPE (object), props_quark ());
  return get_props (object);
}

// Reached during construction, before the class's constructed method runs, so the record is
// complete when that method reads the board count.
static void
set_property (GObject      *object,
              guint         prop_id,
              const GValue *value,
              GParamSpec   *pspec)
{
  DelkaGenerationProps *props = props_of (object);
  switch (prop_id)
    {
    case PROP_GEN_VERSION:
      props->gen_version = g_value_get_int (value);
      break;
    case PROP_BOARD_COUNT:
      props->board_count = g_value_get_int (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
get_property (GObject    *object,
              guint       prop_id,
              GValue     *value,
              GParamSpec *pspec)
{
  DelkaGenerationProps *props = props_of (object);
  switch (prop_id)
    {
    case PROP_GEN_VERSION:
      g_value_set_int (value, props->gen_version);
      break;
    case PROP_BOARD_COUNT:
      g_value_set_int (value, props->board_count);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

void
delka_generation_install_properties (GObjectClass          *klass,
                                     DelkaGenerationProps *(*get_props) (GObject *object))
{
  // Stored per type, so one pair of accessors serves classes that keep their record at different
  // places in the instance.
  g_type_set_qdata (G_OBJECT_CLASS_TYPE (klass), props_quark (), (gpointer) get_props);
  klass->set_property = set_property;
  klass->get_property = get_property;

  // A construct-only property left out of g_object_new is still set, to its default of 0, which
  // means no boards. The names are literals and need no copy.
  const auto flags = (GParamFlags) (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (klass, PROP_GEN_VERSION,
    g_param_spec_int ("gen-version", "GenVersion", "Generation version of sonar",
                      G_MININT, G_MAXINT, 0, flags));
  g_object_class_install_property (klass, PROP_BOARD_COUNT,
    g_param_spec_int ("board-count", "BoardCount", "Boards count of sonar",
                      G_MININT, G_MAXINT, 0, flags));
}

// The property accepts any int, so a negative count is turned into 0 here rather than into a huge
// unsigned number: -1 gives 0, not 4294967295.
guint
delka_generation_board_count (const DelkaGenerationProps *props)
{
  return props->board_count > 0 ? (guint) props->board_count : 0;
}
