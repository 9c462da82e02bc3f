#include "delka-control.h"
#include "delka-debug.h"
#include "delka-xml-reader.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr guint   kBoards        = DELKA_EP_BOARDS;     /* board numbers 0 to 3 */
constexpr guint   kChannels      = DELKA_EP_CHANNELS;   /* receive channels 0 to 6 */
constexpr guint   kMaxOutput     = 8;                   /* generator outputs in the control word's beam byte */
constexpr guint   kTableWords    = 512;                 /* RDAC codes and gain values per passport channel */
constexpr guint32 kEpAddress     = 0;
constexpr gint32  kEpSize        = DELKA_EP_SIZE;
constexpr gdouble kDefaultCollect = 5.0;
constexpr gint64  kAskPollUs     = 100 * G_TIME_SPAN_MILLISECOND;
constexpr gdouble kAskPeriodS    = 2.0;
constexpr guint8  kModelA        = 65;                  /* 'A' */
constexpr guint8  kModelAt       = 64;                  /* '@' */

/* Pulse times of the maps with "/PGL/IO/w_SYN_DirMode", microseconds. */
constexpr gint64  kPulseMin      = 200;
constexpr gint64  kPulseMax      = 10000;
constexpr gint64  kPulseWindow   = 100;
constexpr gint64  kSecondPulse   = 250;
constexpr gint64  kPassedPulse   = 500;
constexpr guint32 kSynSelOut     = 13;

const guint32     kZero          = 0;

enum
{
  STATE_UNCHANGED = 0,
  STATE_START     = 1,
  STATE_STOP      = 2
};

} // namespace

struct _DelkaControl
{
  GObject parent_instance;
};

typedef struct
{
  DelkaSonarBus       *bus;
  DelkaDataProtocol   *protocol;
  gboolean             constructed;
  std::atomic<gint64>  time_diff;
  EP                  *ep;
  DelkaBoardParams    *params;
  guint                n_params;
  DelkaCollector      *collector;
  GThread             *ask_thread;
  gint                 ask_run;        /* atomic */
  GMutex               ask_lock;       /* with ask_wake: ends the thread's 100 ms wait at once */
  GCond                ask_wake;
  gint                 resync;         /* atomic */
  DelkaGeneration     *generation;
  gint                 gen_number;
  guint32              isss3;
  guint32              isss4;
  gdouble              collect_time;
} DelkaControlPrivate;

enum
{
  PROP_0,
  PROP_BUS,
  PROP_COLLECT_TIME
};

enum
{
  SIGNAL_GLI_READY,
  SIGNAL_STATE_READY,
  SIGNAL_PRM_READY,
  N_SIGNALS
};

static guint control_signals[N_SIGNALS];

static void delka_control_param_init (NauvixParamInterface *iface);

G_DEFINE_TYPE_WITH_CODE (DelkaControl, delka_control, G_TYPE_OBJECT,
                         G_ADD_PRIVATE (DelkaControl)
                         G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_PARAM, delka_control_param_init))

static DelkaControlPrivate *
get_priv (DelkaControl *control)
{
  return (DelkaControlPrivate *) delka_control_get_instance_private (control);
}

/* ---------------------------------------------------------------------------
 * Register helpers
 * ------------------------------------------------------------------------- */

static gboolean
write_value (DelkaControlPrivate *priv, const gchar *key, guint32 value)
{
  return delka_data_protocol_write_pgl_key (priv->protocol, &value, key, 4);
}

static gboolean
key_exists (DelkaControlPrivate *priv, const gchar *key)
{
  return delka_data_protocol_pgl_key_exist (priv->protocol, "%s", key);
}

static DelkaRegister *
register_of (DelkaControlPrivate *priv)
{
  return priv->protocol != NULL ? delka_data_protocol_get_register_obj (priv->protocol) : NULL;
}

static const DelkaPglConst *
pgl_const_of (DelkaControlPrivate *priv)
{
  DelkaRegister *reg = register_of (priv);
  return reg != NULL ? delka_register_get_const (reg) : NULL;
}

typedef std::vector<std::pair<std::string, guint32>> Writes;

/* Writes the fields in order; the first failure ends with FALSE. */
static gboolean
write_all (DelkaControlPrivate *priv, const Writes &writes)
{
  for (const auto &w : writes)
    if (!write_value (priv, w.first.c_str (), w.second))
      return FALSE;
  return TRUE;
}

/* ---------------------------------------------------------------------------
 * Passport helpers
 * ------------------------------------------------------------------------- */

/* A passport whose first word is 0 holds no data: it was not read. */
static gboolean
passport_holds_data (const EP *ep)
{
  return ep != NULL && delka_le_get_u16 (ep, offsetof (EP, filled)) != 0;
}

static std::vector<gint32>
passport_boards (const EP *ep)
{
  std::vector<gint32> ids;
  for (guint b = 0; b < kBoards; b++)
    if (delka_ep_get_board_type (ep, b) != 0)
      ids.push_back ((gint32) b);
  return ids;
}

/* Receive channels of a board: the receiver numbers (1 to 7) of the receiver
 * records the board feeds, minus one.  A number outside 1 to 7 names no
 * receive channel and is left out. */
static std::vector<gint32>
passport_channels (const EP *ep, guint board)
{
  std::vector<gint32> channels;
  for (guint k = 0; k < DELKA_EP_RECEIVERS; k++)
    {
      if (!delka_ep_get_board_feeds (ep, board, k))
        continue;
      guint number = delka_ep_get_receiver_number (ep, k);
      if (number < 1 || number > kChannels)
        {
          g_warning ("DelkaControl: Wrong receiver number %u in receiver record %u of board %u", number, k, board);
          continue;
        }
      channels.push_back ((gint32) number - 1);
    }
  return channels;
}

/* The generator output of a board, 1-based, 0 for none.  An output beyond
 * the control word's beam byte names no output. */
static guint
passport_output (const EP *ep, guint board)
{
  guint output = delka_ep_get_board_output (ep, board);
  if (output > kMaxOutput)
    {
      g_warning ("DelkaControl: Wrong generator output %u for board %u", output, board);
      return 0;
    }
  return output;
}

static gint32 *
to_list (const std::vector<gint32> &values)
{
  gint32 *list = g_new (gint32, values.size () + 1);
  for (gsize i = 0; i < values.size (); i++)
    list[i] = values[i];
  list[values.size ()] = -1;
  return list;
}

static gint
board_index (DelkaControlPrivate *priv, guint board)
{
  for (guint i = 0; i < priv->n_params; i++)
    if (priv->params[i].number == board)
      return (gint) i;
  return -1;
}

/* FALSE, with a message, for a board number above 3. */
static gboolean
board_id_ok (guint board)
{
  if (board >= kBoards)
    {
      g_warning ("DelkaControl: Wrong board id");
      return FALSE;
    }
  return TRUE;
}

/* The record of a board for the setters: messages for a number above 3
 * (when `check_id`) and for a board without a record. */
static DelkaBoardParams *
board_record (DelkaControlPrivate *priv, guint board, gboolean check_id)
{
  if (check_id && !board_id_ok (board))
    return NULL;
  gint i = board_index (priv, board);
  if (i < 0)
    {
      g_warning ("DelkaControl: There is no board with id %d in params", (gint) board);
      return NULL;
    }
  return &priv->params[i];
}

/* ---------------------------------------------------------------------------
 * Sonar clock, RDAC codes, board records
 * ------------------------------------------------------------------------- */

/* Milliseconds in the sonar's time format: 3 plain, else packed hours,
 * minutes, seconds and milliseconds. */
static guint32
sonar_time (guint32 ms, guint8 format)
{
  if (format == 3)
    return ms;
  guint32 h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60;
  return (h << 22) | (m << 16) | (s << 10) | (ms % 1000);
}

static gboolean
set_sonar_clock (DelkaControlPrivate *priv, gint64 host_time)
{
  priv->time_diff.store (host_time);
  const DelkaPglConst *pgl = pgl_const_of (priv);
  guint32 value = sonar_time (0, pgl != NULL ? pgl->time_format : 0);

  g_auto (GStrv) keys = delka_xml_reader_get_list_params (DELKA_XML_READER (register_of (priv)));
  for (guint i = 0; keys != NULL && keys[i] != NULL; i++)
    if (g_str_has_suffix (keys[i], "/c_SetTmr"))
      return write_value (priv, keys[i], value);
  g_warning ("There is no PGL param for time set!");
  return FALSE;
}

/* Loads words into the RAM `select` of receiver `n`: RAM selection, start
 * address 0, then the words (RDAC codes or a gain program); a failure is
 * logged with its step. */
static gboolean
load_ram (DelkaControlPrivate *priv, gint n, guint32 select, const guint32 *words, guint count,
          gboolean rdac)
{
  if (!delka_data_protocol_write_pgl_key_for (priv->protocol, &select, 4, "/PGL/AR%d/w_SelRAM", n))
    g_warning ("DelkaControl: Can't set w_SelRAM register for %d channel", n);
  else if (!delka_data_protocol_write_pgl_key_for (priv->protocol, &kZero, 4, "/PGL/AR%d/w_StartAddrRAM", n))
    g_warning ("DelkaControl: Can't set w_StartAddrRAM register for %d channel", n);
  else if (!delka_data_protocol_write_pgl_key_for (priv->protocol, words, (gint32) (4 * count),
                                                   "/PGL/AR%d/c_DataRAM_W", n))
    {
      if (rdac)
        g_warning ("DelkaControl: Can't load RDAC codes to c_DataRAM_W register for %d channel", n);
      else
        g_warning ("DelkaControl: Can't load RAM_VARU to c_DataRAM_W register for %d channel", n);
    }
  else
    return TRUE;
  return FALSE;
}

static gboolean
load_rdac (DelkaControlPrivate *priv)
{
  guint count = MIN (pgl_const_of (priv)->rdac_count, kTableWords);
  if (count == 0)
    return TRUE;
  if (!passport_holds_data (priv->ep))
    {
      g_warning ("DelkaControl: EP not readed!");
      return FALSE;
    }
  std::vector<gint32> boards = passport_boards (priv->ep);
  if (boards.empty ())
    return FALSE;

  gboolean ok = TRUE;
  std::vector<guint32> codes (count);
  for (gint32 board : boards)
    for (gint32 c : passport_channels (priv->ep, (guint) board))
      {
        for (guint i = 0; i < count; i++)
          codes[i] = delka_ep_get_rdac_code (priv->ep, (guint) c, i);
        ok = load_ram (priv, c + 1, 0, codes.data (), count, TRUE) && ok;
      }
  return ok;
}

static void
free_board_records (DelkaControlPrivate *priv)
{
  for (guint i = 0; i < priv->n_params; i++)
    if (priv->params[i].reader != NULL)
      {
        nauvix_ppi_reader_reset (priv->params[i].reader);
        g_object_unref (priv->params[i].reader);
      }
  g_clear_pointer (&priv->params, g_free);
  priv->n_params = 0;
}

static gboolean
init_board_records (DelkaControlPrivate *priv)
{
  if (!passport_holds_data (priv->ep))
    {
      g_warning ("DelkaControl: EP not readed!");
      return FALSE;
    }
  std::vector<gint32> boards = passport_boards (priv->ep);
  if (boards.empty ())
    return FALSE;

  priv->params = g_new0 (DelkaBoardParams, boards.size ());
  priv->n_params = (guint) boards.size ();
  for (guint i = 0; i < priv->n_params; i++)
    {
      DelkaBoardParams *record = &priv->params[i];
      record->number = (guint32) boards[i];
      record->reader = nauvix_ppi_reader_new ();
      if (record->reader == NULL)
        {
          g_warning ("DelkaControl: Unable to create NauvixPpiReader class!");
          return FALSE;
        }
      record->accumulation_mode = (record->number == 0 && priv->ep->model == kModelA) ? 3 : 1;
    }
  return TRUE;
}

/* ---------------------------------------------------------------------------
 * Board writes
 * ------------------------------------------------------------------------- */

static gboolean
write_accumulation (DelkaControlPrivate *priv, guint board, guint32 value)
{
  std::vector<gint32> channels = passport_channels (priv->ep, board);
  guint8 type = delka_ep_get_board_type (priv->ep, board);
  if ((type == 3 && priv->isss3 == 0) || (type == 4 && priv->isss4 == 0))
    channels.resize (MIN (channels.size (), (gsize) 1));

  gboolean ok = TRUE;
  for (gint32 c : channels)
    if (!delka_data_protocol_write_pgl_key_for (priv->protocol, &value, 4, "/PGL/AR%d/w_ModeAc", c + 1))
      {
        g_warning ("DelkaControl: Can't set param /PGL/AR%d/w_ModeAc to mode %d", c + 1, (gint) value);
        ok = FALSE;
      }
  return ok;
}

static gboolean
write_emission (DelkaControlPrivate *priv, guint board, guint32 value)
{
  guint output = passport_output (priv->ep, board);
  if (!delka_data_protocol_pgl_key_exist (priv->protocol, "/PGL/SIN/w_EnaStZI%d", (gint) output))
    {
      g_warning ("DelkaControl: /PGL/SIN/w_EnaStZI%d doesn't exist", (gint) output);
      return TRUE;
    }
  if (!delka_data_protocol_write_pgl_key_for (priv->protocol, &value, 4, "/PGL/SIN/w_EnaStZI%d", (gint) output))
    {
      g_warning ("DelkaControl: Can't set param /PGL/SIN/w_EnaStZI%d to mode %d", (gint) output, (gint) value);
      return FALSE;
    }
  return TRUE;
}

static gboolean
stop_board (DelkaControlPrivate *priv, DelkaBoardParams *record)
{
  if (!record->started)
    return TRUE;
  gboolean acc = write_accumulation (priv, record->number, 0);
  gboolean emit = write_emission (priv, record->number, 0);
  if (acc && emit)
    record->started = FALSE;
  return acc && emit;
}

/* The board period of a start (plus a margin) is bounded by the longest
 * period the period registers hold, so that no stop waits longer. */
static void
sleep_ms (gdouble ms)
{
  constexpr gdouble longest = 65535.0 + 10.0;
  if (ms > 0)
    g_usleep ((gulong) (MIN (ms, longest) * 1000.0));
}

static gboolean
collector_channels (DelkaControlPrivate *priv, const std::vector<gint32> &channels,
                    const std::vector<guint32> &points)
{
  std::vector<gint32> list (channels);
  list.push_back (-1);
  return delka_collector_set_params (priv->collector, list.data (), points.empty () ? NULL : points.data ());
}

static gboolean
stop_all_boards (DelkaControlPrivate *priv)
{
  gdouble longest = 0;
  for (guint i = 0; i < priv->n_params; i++)
    if (priv->params[i].started)
      longest = MAX (longest, priv->params[i].board_period);

  gboolean ok = TRUE;
  for (guint i = 0; i < priv->n_params; i++)
    ok = stop_board (priv, &priv->params[i]) && ok;
  ok = delka_data_protocol_control (priv->protocol, 0, 1, 0, 0) && ok;
  g_atomic_int_set (&priv->resync, 1);
  sleep_ms (longest + 10);
  ok = collector_channels (priv, {}, {}) && ok;
  return ok;
}

/* ---------------------------------------------------------------------------
 * Keep-alive thread
 * ------------------------------------------------------------------------- */

static gpointer
ask_thread (gpointer data)
{
  DelkaControlPrivate *priv = (DelkaControlPrivate *) data;
  GTimer *timer = g_timer_new ();
  while (g_atomic_int_get (&priv->ask_run))
    {
      gdouble elapsed = g_timer_elapsed (timer, NULL);
      if (elapsed > kAskPeriodS)
        {
          delka_data_protocol_get_pgl_verion (priv->protocol);
          delka_debug_trace ("DelkaControl: ask_thread_ping delay %f", elapsed);
          g_timer_start (timer);
        }
      g_mutex_lock (&priv->ask_lock);
      gint64 until = g_get_monotonic_time () + kAskPollUs;
      while (g_atomic_int_get (&priv->ask_run) && g_get_monotonic_time () < until)
        g_cond_wait_until (&priv->ask_wake, &priv->ask_lock, until);
      g_mutex_unlock (&priv->ask_lock);
    }
  g_timer_destroy (timer);
  return NULL;
}

static void
stop_ask_thread (DelkaControlPrivate *priv)
{
  if (priv->ask_thread == NULL)
    return;
  g_mutex_lock (&priv->ask_lock);
  g_atomic_int_set (&priv->ask_run, 0);
  g_cond_signal (&priv->ask_wake);
  g_mutex_unlock (&priv->ask_lock);
  g_thread_join (priv->ask_thread);
  priv->ask_thread = NULL;
  delka_debug_detail ("DelkaControl: ask thread joined");
}

static void
start_ask_thread (DelkaControlPrivate *priv)
{
  stop_ask_thread (priv);
  g_atomic_int_set (&priv->ask_run, 1);
  priv->ask_thread = g_thread_new ("dctl-ask", ask_thread, priv);
  delka_debug_detail ("DelkaControl: ask thread started");
}

/* ---------------------------------------------------------------------------
 * Re-emission with host time
 * ------------------------------------------------------------------------- */

/* The collector's record with the host time of the clock set added to its
 * sonar time, re-emitted as the control's signal of the same name. */
/* The control whose signal this thread is emitting, if any. */
static thread_local DelkaControl *emitting = NULL;

template <typename Record, guint Signal>
static void
on_ready (DelkaCollector *collector, gpointer record, gpointer data)
{
  (void) collector;
  DelkaControl *control = DELKA_CONTROL (data);
  ((Record *) record)->time += get_priv (control)->time_diff.load ();
  DelkaControl *outer = emitting;
  emitting = control;
  g_signal_emit (control, control_signals[Signal], 0, record);
  emitting = outer;
}

/* Stops and joins the collector's threads and releases it. */
static gpointer
release_collector (gpointer data)
{
  DelkaCollector *collector = DELKA_COLLECTOR (data);
  delka_collector_stop_prm_emit (collector);
  delka_collector_stop_gli_emit (collector);
  delka_collector_stop_state_emit (collector);
  g_object_unref (collector);
  return NULL;
}

/* ---------------------------------------------------------------------------
 * Construction and end
 * ------------------------------------------------------------------------- */

/* Releases everything the control holds, in the order of a terminate;
 * also after a construction that failed at any step. */
static void
release_all (DelkaControl *control)
{
  DelkaControlPrivate *priv = get_priv (control);

  stop_ask_thread (priv);

  gboolean started = FALSE;
  for (guint i = 0; i < priv->n_params; i++)
    started = started || priv->params[i].started;
  if (started && priv->protocol != NULL && priv->collector != NULL)
    stop_all_boards (priv);

  if (priv->collector != NULL)
    {
      g_signal_handlers_disconnect_by_data (priv->collector, control);
      /* Ended from a handler of its own signals (or finalised there, when
       * the last reference went during an emission): that collector thread
       * cannot join itself, so another thread stops the collector once the
       * emission has returned. */
      if (emitting == control)
        g_thread_unref (g_thread_new ("dctl-release", release_collector, priv->collector));
      else
        release_collector (priv->collector);
      priv->collector = NULL;
    }
  g_clear_object (&priv->protocol);
  g_clear_object (&priv->bus);
  g_clear_object (&priv->generation);
  g_clear_pointer (&priv->ep, g_free);
  free_board_records (priv);
  priv->constructed = FALSE;
}

static guint
bus_uint_property (DelkaSonarBus *bus, const gchar *name)
{
  guint value = 0;
  GParamSpec *spec = g_object_class_find_property (G_OBJECT_GET_CLASS (bus), name);
  if (spec != NULL && spec->value_type == G_TYPE_UINT && (spec->flags & G_PARAM_READABLE))
    g_object_get (bus, name, &value, NULL);
  return value;
}

static gint
generation_of_word (guint16 word)
{
  if (word >= 1024 && word <= 1028)
    return 4;
  if (word >= 1280 && word <= 1283)
    return 5;
  return 0;
}

static gboolean
construct (DelkaControl *control)
{
  DelkaControlPrivate *priv = get_priv (control);

  /* 1, 2 */
  if (priv->collect_time == 0)
    priv->collect_time = kDefaultCollect;
  if (priv->bus == NULL)
    {
      g_warning ("DelkaControl: Unable to create DelkaDataProtocol class!");
      return FALSE;
    }
  guint bufs = bus_uint_property (priv->bus, "bufs");
  guint bufsize = bus_uint_property (priv->bus, "bufsize");

  /* 3 */
  priv->protocol = delka_data_protocol_new (priv->bus);
  if (priv->protocol == NULL)
    {
      g_warning ("DelkaControl: Unable to create DelkaDataProtocol class!");
      return FALSE;
    }

  /* 4, 5 */
  guint32 version = delka_data_protocol_get_pgl_verion (priv->protocol);
  if (version == 0)
    {
      g_warning ("DelkaControl: Unable to get pgl version from sonar!");
      return FALSE;
    }
  guint32 map_version = (version >> 4) & 0xFFF;
  g_autofree gchar *map_name = g_strdup_printf ("pgl%xx.xml", map_version);
  if (!delka_data_protocol_create_register (priv->protocol, map_name))
    {
      g_warning ("DelkaControl: Unable to create delka register object for pgl version: %xx!", map_version);
      return FALSE;
    }

  /* 6 */
  priv->collector = (DelkaCollector *) g_object_new (DELKA_TYPE_COLLECTOR,
                                                     "bus", priv->bus,
                                                     "buffer-count", bufs,
                                                     "buf-size", bufsize,
                                                     "time", priv->collect_time,
                                                     NULL);
  g_signal_connect (priv->collector, "state-ready",
                    G_CALLBACK ((on_ready<DelkaStateFrame, SIGNAL_STATE_READY>)), control);
  g_signal_connect (priv->collector, "gli-ready", G_CALLBACK ((on_ready<DelkaGliString, SIGNAL_GLI_READY>)), control);
  g_signal_connect (priv->collector, "prm-ready", G_CALLBACK ((on_ready<DelkaPrmFrame, SIGNAL_PRM_READY>)), control);

  /* 7 */
  priv->ep = (EP *) g_malloc0 (sizeof (EP));
  if (!delka_data_protocol_read_ep (priv->protocol, (guint8 *) priv->ep, kEpAddress, kEpSize))
    {
      g_warning ("DelkaControl: Unable to read passport from sonar!");
      return FALSE;
    }

  /* 8 */
  DelkaXmlReader *reader = DELKA_XML_READER (register_of (priv));
  g_auto (GStrv) init_names = delka_xml_reader_get_list_params_init (reader);
  g_autofree gint32 *init_values = delka_xml_reader_get_list_vals_init (reader);
  for (guint i = 0; init_names != NULL && init_values != NULL && init_names[i] != NULL; i++)
    if (!write_value (priv, init_names[i], (guint32) init_values[i]))
      {
        g_warning ("DelkaControl: Unable to init pgl registers!");
        return FALSE;
      }

  /* 9 */
  if (!load_rdac (priv))
    {
      g_warning ("DelkaControl: Unable to load RDAC Codes!");
      return FALSE;
    }

  /* 10 */
  if (!set_sonar_clock (priv, g_get_monotonic_time ()))
    {
      g_warning ("DelkaControl: Unable set time to RTU!");
      return FALSE;
    }
  g_atomic_int_set (&priv->resync, 1);

  /* 11 */
  if (!init_board_records (priv))
    {
      g_warning ("DelkaControl: Unable to init board structs!");
      return FALSE;
    }

  /* 12 */
  priv->gen_number = generation_of_word (delka_ep_get_generation (priv->ep));
  if (priv->gen_number == 4)
    g_usleep (G_USEC_PER_SEC);
  priv->generation = delka_generation_new (priv->gen_number, (gint) priv->n_params);
  if (priv->generation == NULL)
    {
      g_warning ("DelkaControl: Unknown sonar generation!");
      return FALSE;
    }

  /* 13 */
  return stop_all_boards (priv);
}

static void
delka_control_init (DelkaControl *control)
{
  DelkaControlPrivate *priv = new (get_priv (control)) DelkaControlPrivate ();
  g_mutex_init (&priv->ask_lock);
  g_cond_init (&priv->ask_wake);
}

static void
delka_control_constructed (GObject *object)
{
  DelkaControl *control = DELKA_CONTROL (object);
  G_OBJECT_CLASS (delka_control_parent_class)->constructed (object);
  if (construct (control))
    get_priv (control)->constructed = TRUE;
  else
    release_all (control);
}

static void
delka_control_finalize (GObject *object)
{
  DelkaControl *control = DELKA_CONTROL (object);
  release_all (control);
  DelkaControlPrivate *priv = get_priv (control);
  g_mutex_clear (&priv->ask_lock);
  g_cond_clear (&priv->ask_wake);
  priv->~DelkaControlPrivate ();
  G_OBJECT_CLASS (delka_control_parent_class)->finalize (object);
}

static void
delka_control_set_property (GObject      *object,
                            guint         prop_id,
                            const GValue *value,
                            GParamSpec   *pspec)
{
  DelkaControlPrivate *priv = get_priv (DELKA_CONTROL (object));
  switch (prop_id)
    {
    case PROP_BUS:
      priv->bus = (DelkaSonarBus *) g_value_dup_object (value);
      break;
    case PROP_COLLECT_TIME:
      priv->collect_time = g_value_get_double (value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    }
}

static void
delka_control_class_init (DelkaControlClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->constructed = delka_control_constructed;
  object_class->finalize = delka_control_finalize;
  object_class->set_property = delka_control_set_property;

  GParamFlags flags = (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (object_class, PROP_BUS,
    g_param_spec_object ("bus", "Bus", "Sonar bus", DELKA_TYPE_SONAR_BUS, flags));
  g_object_class_install_property (object_class, PROP_COLLECT_TIME,
    g_param_spec_double ("collecttime", "Collect time",
                         "Longest time in seconds for a string to complete, 0 for 5 s",
                         0, G_MAXDOUBLE, 0, flags));

  const gchar *names[N_SIGNALS] = { "gli-ready", "state-ready", "prm-ready" };
  for (guint i = 0; i < N_SIGNALS; i++)
    control_signals[i] = g_signal_new (names[i], G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                                       0, NULL, NULL, g_cclosure_marshal_VOID__POINTER,
                                       G_TYPE_NONE, 1, G_TYPE_POINTER);
}

DelkaControl *
delka_control_new (DelkaSonarBus *bus)
{
  return delka_control_new_extended (bus, 0);
}

DelkaControl *
delka_control_new_extended (DelkaSonarBus *bus,
                            gdouble        collect_time)
{
  DelkaControl *control = (DelkaControl *) g_object_new (DELKA_TYPE_CONTROL,
                                                         "bus", bus,
                                                         "collecttime", collect_time,
                                                         NULL);
  if (!get_priv (control)->constructed)
    {
      g_object_unref (control);
      return NULL;
    }
  return control;
}

void
delka_control_terminate (DelkaControl *control)
{
  g_return_if_fail (DELKA_IS_CONTROL (control));
  if (!get_priv (control)->constructed)
    return;
  release_all (control);
}

/* ---------------------------------------------------------------------------
 * Getters
 * ------------------------------------------------------------------------- */

/* The private data of a constructed control, else NULL. */
static DelkaControlPrivate *
live (DelkaControl *control)
{
  DelkaControlPrivate *priv = get_priv (control);
  return priv->constructed ? priv : NULL;
}

DelkaDataProtocol *
delka_control_get_data_protocol (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControlPrivate *priv = live (control);
  return priv != NULL ? priv->protocol : NULL;
}

EP *
delka_control_get_ep (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControlPrivate *priv = live (control);
  return priv != NULL && priv->ep != NULL ? (EP *) g_memdup2 (priv->ep, sizeof (EP)) : NULL;
}

DelkaPglConst *
delka_control_get_pgl_const (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControlPrivate *priv = live (control);
  const DelkaPglConst *pgl = priv != NULL ? pgl_const_of (priv) : NULL;
  return pgl != NULL ? (DelkaPglConst *) g_memdup2 (pgl, sizeof (DelkaPglConst)) : NULL;
}

DelkaBoardParams *
delka_control_get_board_params (DelkaControl *control,
                                guint        *count)
{
  if (count != NULL)
    *count = 0;
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControlPrivate *priv = live (control);
  if (priv == NULL)
    return NULL;
  if (count != NULL)
    *count = priv->n_params;
  return priv->params;
}

gint32 *
delka_control_get_boards_id (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControlPrivate *priv = live (control);
  return priv != NULL ? to_list (passport_boards (priv->ep)) : NULL;
}

/* The private data of a constructed control for an operation on a board
 * number, which must be 0 to 3 ("Wrong board id"). */
static DelkaControlPrivate *
live_board (DelkaControl *control, guint board)
{
  DelkaControlPrivate *priv = live (control);
  return priv != NULL && board_id_ok (board) ? priv : NULL;
}

/* The passport slot of a board for the list getters: NULL (with a message)
 * for a number above 3, NULL for a slot without a board. */
static DelkaControlPrivate *
board_slot (DelkaControl *control, guint board)
{
  DelkaControlPrivate *priv = live_board (control, board);
  return priv != NULL && delka_ep_get_board_type (priv->ep, board) != 0 ? priv : NULL;
}

gint32 *
delka_control_get_channels (DelkaControl *control,
                            guint         board)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControlPrivate *priv = board_slot (control, board);
  return priv != NULL ? to_list (passport_channels (priv->ep, board)) : NULL;
}

gint32 *
delka_control_get_signals_code (DelkaControl *control,
                                guint         board,
                                gboolean      flag)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControlPrivate *priv = board_slot (control, board);
  if (priv == NULL)
    return NULL;
  std::vector<gint32> codes;
  for (guint p = 0; p < (flag ? 32u : 24u); p++)
    {
      guint16 code = delka_ep_get_preset_code (priv->ep, board, p);
      if (code != 0)
        codes.push_back (code);
    }
  return to_list (codes);
}

NauvixPpiParams *
delka_control_get_signal_info (DelkaControl *control,
                               guint         signal_code)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  if (signal_code > 0xFFFF || live (control) == NULL)
    return NULL;
  NauvixPpiReader *reader = nauvix_ppi_reader_new ();
  NauvixPpiParams *info = NULL;
  if (nauvix_ppi_reader_load_from_resource (reader, signal_code))
    info = (NauvixPpiParams *) g_memdup2 (nauvix_ppi_reader_params (reader), sizeof (NauvixPpiParams));
  nauvix_ppi_reader_reset (reader);
  g_object_unref (reader);
  return info;
}

gfloat *
delka_control_get_gain_vals (DelkaControl *control,
                             guint         channel)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControlPrivate *priv = live (control);
  if (priv == NULL || !passport_holds_data (priv->ep))
    {
      g_warning ("DelkaControl: EP not readed!");
      return NULL;
    }
  if (channel >= kChannels)
    {
      g_warning ("DelkaControl: Wrong channel id");
      return NULL;
    }
  guint count = MIN (pgl_const_of (priv)->gain_count, kTableWords);
  gfloat *values = g_new (gfloat, count + 1);
  for (guint i = 0; i < count; i++)
    values[i] = delka_ep_get_gain_val (priv->ep, channel, i);
  guint32 end = DELKA_EP_GAIN_END;
  memcpy (&values[count], &end, sizeof end);
  return values;
}

static std::vector<gint>
wanted_states (DelkaControlPrivate *priv, const gint32 *boards_id)
{
  std::vector<gint> wanted (priv->n_params, 0);
  for (guint i = 0; i < priv->n_params; i++)
    for (const gint32 *id = boards_id; *id != -1; id++)
      if (*id >= 0 && (guint32) *id == priv->params[i].number)
        wanted[i] = 1;
  return wanted;
}

gboolean
delka_control_get_calc_times (DelkaControl *control,
                              guint         board,
                              const gint32 *boards_id,
                              gdouble      *board_period,
                              gdouble      *wait_time)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live_board (control, board);
  if (priv == NULL)
    return FALSE;
  if (boards_id == NULL)
    {
      g_warning ("DelkaControl: NULL boards_id");
      return FALSE;
    }
  const DelkaBoardParams *record = board_record (priv, board, FALSE);
  if (record == NULL)
    return FALSE;
  gsize index = (gsize) (record - priv->params);

  std::vector<DelkaBoardParams> saved (priv->params, priv->params + priv->n_params);
  std::vector<gint> wanted = wanted_states (priv, boards_id);
  gboolean ok = delka_generation_calc_board_params (priv->generation, priv->params, priv->ep,
                                                    wanted.data (), pgl_const_of (priv));
  if (ok)
    {
      if (board_period != NULL)
        *board_period = priv->params[index].board_period / 1000.0;
      if (wait_time != NULL)
        *wait_time = priv->params[index].wait_time / 1000.0;
    }
  else
    g_warning ("DelkaControl: Unable calc boards params");
  std::copy (saved.begin (), saved.end (), priv->params);
  return ok;
}

gint64
delka_control_get_time_diff (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), 0);
  DelkaControlPrivate *priv = live (control);
  return priv != NULL ? priv->time_diff.load () : 0;
}

gboolean
delka_control_get_statistic (DelkaControl *control,
                             guint         channel,
                             guint32      *lost,
                             gfloat       *lost_percent,
                             guint32      *complete,
                             guint32      *incomplete)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  return priv != NULL &&
         delka_collector_get_statistic (priv->collector, channel, lost, lost_percent, complete, incomplete);
}

gboolean
delka_control_get_statistic_all (DelkaControl *control,
                                 guint32      *lost,
                                 gfloat       *lost_percent,
                                 guint32      *complete,
                                 guint32      *incomplete)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  return priv != NULL &&
         delka_collector_get_statistic_all (priv->collector, lost, lost_percent, complete, incomplete);
}

/* ---------------------------------------------------------------------------
 * NauvixParam over the register keys
 * ------------------------------------------------------------------------- */

NauvixDataSchema *
delka_control_get_schema (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), NULL);
  DelkaControlPrivate *priv = live (control);
  return priv != NULL ? delka_data_protocol_get_register_schema (priv->protocol) : NULL;
}

static NauvixDataSchema *
param_schema (NauvixParam *param)
{
  return delka_control_get_schema (DELKA_CONTROL (param));
}

/* One name of a parameter list that the schema has; FALSE when it failed.
 * `tried` is set when the name was really written or read. */
typedef gboolean (*ParamStep) (DelkaControlPrivate *priv,
                               NauvixDataSchema    *schema,
                               NauvixParamList     *list,
                               const gchar         *name,
                               gboolean            *tried);

/* Every name of the list is tried, in order; the result is TRUE only when
 * at least one name was written or read and no name failed. */
static gboolean
param_walk (NauvixParam *param, NauvixParamList *list, ParamStep step)
{
  DelkaControl *control = DELKA_CONTROL (param);
  g_autoptr (NauvixDataSchema) schema = delka_control_get_schema (control);
  if (schema == NULL)
    {
      g_warning ("DelkaControl: Schema is NULL!");
      return FALSE;
    }
  /* A read stores values in the list: walk a copy of its names. */
  g_auto (GStrv) names = g_strdupv ((gchar **) nauvix_param_list_params (list));
  gboolean tried = FALSE, failed = FALSE;
  for (guint i = 0; names != NULL && names[i] != NULL; i++)
    {
      if (!nauvix_data_schema_has_key (schema, names[i]))
        {
          g_warning ("DelkaControl: There is no %s param in schema!", names[i]);
          failed = TRUE;
        }
      else if (!step (get_priv (control), schema, list, names[i], &tried))
        failed = TRUE;
    }
  return tried && !failed;
}

static gboolean
param_set_one (DelkaControlPrivate *priv, NauvixDataSchema *schema, NauvixParamList *list, const gchar *name,
               gboolean *tried)
{
  g_autoptr (GVariant) value = nauvix_param_list_get (list, name);
  if (value == NULL)
    return TRUE;
  *tried = TRUE;
  if (!g_variant_is_of_type (value, G_VARIANT_TYPE_INT64))
    g_warning ("DelkaControl: invalid type for name %s!", name);
  else if (!nauvix_data_schema_key_check (schema, name, value))
    g_warning ("DelkaControl: value is invalid for name %s!", name);
  else if ((nauvix_data_schema_key_get_access (schema, name) & NAUVIX_DATA_SCHEMA_ACCESS_WRITE) == 0)
    g_warning ("DelkaControl: access is readonly for name %s!", name);
  else
    {
      guint32 v = (guint32) g_variant_get_int64 (value);
      if (write_value (priv, name, v))
        return TRUE;
      g_warning ("DelkaControl: can't set val %d for name %s!", (gint) v, name);
    }
  return FALSE;
}

static gboolean
param_get_one (DelkaControlPrivate *priv, NauvixDataSchema *schema, NauvixParamList *list, const gchar *name,
               gboolean *tried)
{
  (void) schema;
  *tried = TRUE;
  guint32 value = 0;
  if (!delka_data_protocol_read_pgl_key (priv->protocol, &value, name, 4))
    {
      g_warning ("DelkaControl: unable to read name %s!", name);
      return FALSE;
    }
  nauvix_param_list_set_integer (list, name, value);
  return TRUE;
}

static gboolean
param_set (NauvixParam *param, NauvixParamList *list)
{
  return param_walk (param, list, param_set_one);
}

static gboolean
param_get (NauvixParam *param, NauvixParamList *list)
{
  return param_walk (param, list, param_get_one);
}

static void
delka_control_param_init (NauvixParamInterface *iface)
{
  iface->schema = param_schema;
  iface->set = param_set;
  iface->get = param_get;
}

/* ---------------------------------------------------------------------------
 * Boards
 * ------------------------------------------------------------------------- */

gboolean
delka_control_start_boards (DelkaControl *control,
                            const gint32 *boards_id)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  if (priv == NULL)
    return FALSE;
  /* 1 */
  if (boards_id == NULL)
    {
      g_warning ("DelkaControl: Invalid board id's by start boards func.");
      return FALSE;
    }

  /* 2 */
  std::vector<gint> wanted = wanted_states (priv, boards_id);
  std::vector<gint> state (priv->n_params, STATE_UNCHANGED);
  for (guint i = 0; i < priv->n_params; i++)
    if (wanted[i] && !priv->params[i].started)
      state[i] = STATE_START;
    else if (!wanted[i] && priv->params[i].started)
      state[i] = STATE_STOP;

  /* 3, 4 */
  gdouble longest = 0;
  gboolean stopped = FALSE, changed = FALSE;
  guint unchanged = 0;
  for (guint i = 0; i < priv->n_params; i++)
    {
      DelkaBoardParams *record = &priv->params[i];
      if (state[i] == STATE_STOP)
        {
          stop_board (priv, record);
          longest = MAX (longest, record->board_period);
          stopped = TRUE;
        }
      unchanged += state[i] == STATE_UNCHANGED;
      changed = changed || record->time_changed || record->signal_changed;
    }
  if (stopped && longest > 0)
    sleep_ms (longest + 10);

  /* 5 */
  if (unchanged == priv->n_params && !changed)
    {
      delka_debug_detail ("Boards states and params don't changed");
      return TRUE;
    }

  /* 6, 7 */
  const DelkaPglConst *pgl = pgl_const_of (priv);
  if (!delka_generation_calc_board_params (priv->generation, priv->params, priv->ep, wanted.data (), pgl))
    {
      g_warning ("DelkaControl: Unable calc boards params");
      return FALSE;
    }
  if (!delka_generation_set_board_params (priv->generation, priv->params, wanted.data (), priv->protocol))
    {
      g_warning ("DelkaControl: Unable set boards params");
      return FALSE;
    }

  /* 8 */
  if (g_atomic_int_get (&priv->resync))
    {
      if (!set_sonar_clock (priv, g_get_monotonic_time ()))
        {
          g_warning ("DelkaControl: Can't set time PC to sonar");
          return FALSE;
        }
      if (!delka_collector_set_time (priv->collector, 0))
        {
          g_warning ("DelkaControl: Can't set time to data collector");
          return FALSE;
        }
      delka_debug_trace ("DelkaControl: Time set to data collector");
      g_atomic_int_set (&priv->resync, 0);
    }

  /* 9, 10 */
  std::vector<gint32> channels;
  std::vector<guint32> points;
  guint32 beams = 0;
  for (guint i = 0; i < priv->n_params; i++)
    {
      if (!wanted[i])
        continue;
      for (gint32 c : passport_channels (priv->ep, priv->params[i].number))
        {
          channels.push_back (c);
          points.push_back (priv->params[i].sample_count);
        }
      guint output = passport_output (priv->ep, priv->params[i].number);
      if (output != 0)
        beams |= 1u << (output - 1);
    }
  if (!collector_channels (priv, channels, points))
    {
      g_warning ("DelkaControl: Can't run data collector");
      return FALSE;
    }

  /* 11 */
  gint mode = beams != 0;
  if (!delka_data_protocol_control (priv->protocol, mode, 1, 0, beams))
    {
      g_warning ("DelkaControl: Unable set mode %d", mode);
      return FALSE;
    }

  /* 12 */
  gboolean ok = TRUE;
  for (guint i = 0; i < priv->n_params; i++)
    if (state[i] == STATE_START)
      ok = write_accumulation (priv, priv->params[i].number, (guint32) priv->params[i].accumulation_mode) && ok;
  if (!ok)
    {
      g_warning ("DelkaControl: Unable setup accumulating mode");
      return FALSE;
    }

  /* 13 */
  start_ask_thread (priv);

  /* 14 */
  ok = TRUE;
  for (guint i = 0; i < priv->n_params; i++)
    if (state[i] == STATE_START)
      ok = write_emission (priv, priv->params[i].number, 1) && ok;

  /* 15 */
  gboolean first_two = (priv->n_params > 0 && state[0] == STATE_START) ||
                       (priv->n_params > 1 && state[1] == STATE_START);
  if (priv->ep->model == kModelA && first_two)
    {
      if (!write_emission (priv, 0, 1) || !delka_data_protocol_control (priv->protocol, 1, 1, 0, beams))
        return FALSE;
    }
  else if (!ok)
    {
      g_warning ("DelkaControl: Unable setup enable beaming");
      return FALSE;
    }

  /* 16 */
  for (guint i = 0; i < priv->n_params; i++)
    {
      if (state[i] == STATE_START)
        priv->params[i].started = TRUE;
      priv->params[i].time_changed = FALSE;
      priv->params[i].signal_changed = FALSE;
    }
  return TRUE;
}

gboolean
delka_control_stop_boards (DelkaControl *control)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  return priv != NULL && stop_all_boards (priv);
}

gboolean
delka_control_set_receive_time (DelkaControl *control,
                                guint         board,
                                gdouble       receive_time,
                                gdouble       wait_time)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  DelkaBoardParams *record = priv != NULL ? board_record (priv, board, TRUE) : NULL;
  if (record == NULL)
    return FALSE;
  /* A board's receive and wait time make its period, which the period
   * registers hold in 16 bits of milliseconds: a longer, negative or
   * non-finite time is refused before the collector sizes a string by it. */
  constexpr gdouble longest_ms = 65535.0;
  gdouble receive_ms = receive_time * 1000.0, wait_ms = wait_time * 1000.0;
  if (!(receive_ms >= 0 && wait_ms >= 0 && receive_ms + wait_ms <= longest_ms))
    {
      g_warning ("DelkaControl: Receive time %g s and wait time %g s of board %u are out of range "
                 "(together 0 to %g s)", receive_time, wait_time, board, longest_ms / 1000.0);
      return FALSE;
    }
  if (record->receive_time == receive_ms && record->wait_time == wait_ms)
    return TRUE;
  record->receive_time = receive_ms;
  record->wait_time = wait_ms;
  record->time_changed = TRUE;
  return TRUE;
}

gboolean
delka_control_set_signal_code (DelkaControl *control,
                               guint         board,
                               guint         signal_code)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  if (priv == NULL || signal_code > 0xFFFF)
    return FALSE;
  DelkaBoardParams *record = board_record (priv, board, TRUE);
  if (record == NULL)
    return FALSE;
  if (record->signal_code == signal_code)
    return TRUE;
  /* The record is loaded into a new reader first: a code without a record
   * leaves the board's signal, its record and a manual signal as they were,
   * so that the next start still writes the signal the sonar has. */
  NauvixPpiReader *reader = nauvix_ppi_reader_new ();
  if (!nauvix_ppi_reader_load_from_resource (reader, signal_code))
    {
      g_object_unref (reader);
      return FALSE;
    }
  delka_generation_set_signal_params (priv->generation, board_index (priv, board), NULL, NULL);
  nauvix_ppi_reader_reset (record->reader);
  g_object_unref (record->reader);
  record->reader = reader;
  record->signal_code = signal_code;
  record->signal_changed = TRUE;
  return TRUE;
}

gboolean
delka_control_set_signal_code_manual (DelkaControl            *control,
                                      guint                    board,
                                      const DelkaCodeBlock    *code_block,
                                      const DelkaManualSignal *manual)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  if (priv == NULL)
    return FALSE;
  if (priv->gen_number != 5)
    {
      g_warning ("DelkaControl: This function is not supported by sonar!");
      return FALSE;
    }
  DelkaBoardParams *record = board_record (priv, board, TRUE);
  if (record == NULL || code_block == NULL || manual == NULL)
    return FALSE;
  guint16 code = delka_le_get_u16 (manual, offsetof (DelkaManualSignal, code));
  if ((code & 0x8000) == 0)
    {
      g_warning ("DelkaControl: Code ZI must be greater 32767 and less 65536");
      return FALSE;
    }
  if (delka_le_get_u16 (manual, offsetof (DelkaManualSignal, min_rpd)) >= 256)
    {
      g_warning ("DelkaControl: Min RPD must be from 0 to 255");
      return FALSE;
    }
  if (record->signal_code == code)
    return TRUE;
  /* Stored only once the generation took it: a refused signal leaves the
   * previous one in force. */
  if (!delka_generation_set_signal_params (priv->generation, board_index (priv, board), code_block, manual))
    return FALSE;
  record->signal_code = code;
  record->signal_changed = TRUE;
  return TRUE;
}

gboolean
delka_control_set_receive_mode (DelkaControl *control,
                                guint         board,
                                gint          mode)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  DelkaBoardParams *record = priv != NULL ? board_record (priv, board, FALSE) : NULL;
  if (record == NULL || mode < 1 || mode > 3)
    return FALSE;
  record->accumulation_mode = mode;
  return TRUE;
}

gboolean
delka_control_set_isss_mode (DelkaControl *control,
                             guint         board,
                             guint32       value)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live_board (control, board);
  if (priv == NULL)
    return FALSE;
  guint8 type = delka_ep_get_board_type (priv->ep, board);
  if (type == 3)
    priv->isss3 = value;
  else if (type == 4)
    priv->isss4 = value;
  else
    {
      g_warning ("DelkaControl: You can manage ISSS mode only for ISSS board types, you have %d", type);
      return FALSE;
    }
  return TRUE;
}

gboolean
delka_control_set_beaming_mode (DelkaControl *control,
                                guint         board,
                                gboolean      enable)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  if (priv == NULL || board_record (priv, board, FALSE) == NULL)
    return FALSE;
  guint32 value = enable ? 0 : 1;

  if (priv->ep->model == kModelAt)
    {
      gboolean ok = TRUE;
      for (gint n = 1; ok && n <= 4; n++)
        ok = delka_data_protocol_write_pgl_key_for (priv->protocol, &value, 4, "/PGL/IO/w_Fout%d_Disable", n);
      return ok;
    }

  guint output = passport_output (priv->ep, board);
  if (output == 0)
    {
      delka_debug_trace ("DelkaControl: Used UM for board %d doesn't use", (gint) board + 1);
      return TRUE;
    }
  if (!delka_data_protocol_write_pgl_key_for (priv->protocol, &value, 4, "/PGL/IO/w_Fout%d_Disable", (gint) output))
    {
      g_warning ("DelkaControl: Can't set beaming mode for board %d to mode %d", (gint) board + 1, enable);
      return FALSE;
    }
  return TRUE;
}

/* ---------------------------------------------------------------------------
 * Gain
 * ------------------------------------------------------------------------- */

gboolean
delka_control_set_gain (DelkaControl  *control,
                        guint          channel,
                        const guint32 *program,
                        guint          count)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  if (priv == NULL)
    return FALSE;
  if (channel >= kChannels)
    {
      g_warning ("DelkaControl: Wrong channel id");
      return FALSE;
    }
  if (program == NULL || count == 0)
    return FALSE;
  return load_ram (priv, (gint) channel + 1, 1, program, count, FALSE);
}

gboolean
delka_control_set_gain_mode (DelkaControl *control,
                             guint         board,
                             gint          mode)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live_board (control, board);
  if (priv == NULL)
    return FALSE;
  std::vector<gint32> channels = passport_channels (priv->ep, board);
  if ((mode != 0 && mode != 1) || delka_ep_get_board_type (priv->ep, board) == 0 || channels.empty ())
    return FALSE;
  gboolean ok = TRUE;
  guint32 value = (guint32) mode;
  for (gint32 c : channels)
    if (!delka_data_protocol_write_pgl_key_for (priv->protocol, &value, 4, "/PGL/AR%d/w_ModeRU", c + 1))
      {
        g_warning ("DelkaControl: Can't set param /PGL/AR%d/w_ModeRU to mode %d", c + 1, mode);
        ok = FALSE;
      }
  return ok;
}

/* ---------------------------------------------------------------------------
 * Synchronisation
 * ------------------------------------------------------------------------- */

static gboolean
has_dir_mode (DelkaControlPrivate *priv)
{
  return key_exists (priv, "/PGL/IO/w_SYN_DirMode");
}

/* A pulse time of the maps with "/PGL/IO/w_SYN_DirMode", microseconds:
 * above the longest pulse FALSE, below the shortest raised to it.  Compared
 * before any conversion, so that a duration too long for an integer (or
 * not a number) is refused as too long. */
static gboolean
pulse_time (gdouble t, guint32 *out)
{
  if (!(t <= (gdouble) kPulseMax))
    return FALSE;
  *out = t < (gdouble) kPulseMin ? (guint32) kPulseMin : (guint32) t;
  return TRUE;
}

enum SyncKind
{
  SYNC_INTERNAL,
  SYNC_INTERNAL_OUT,
  SYNC_EXTERNAL,
  SYNC_EXTERNAL_OUT
};

/* The synchronisation writes of the maps with "/PGL/IO/w_SYN_DirMode". */
static gboolean
sync_dir_mode (DelkaControlPrivate *priv, SyncKind kind, gboolean positive, gdouble duration, gboolean second)
{
  if (kind == SYNC_INTERNAL)
    return write_all (priv, { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Dir", 0 }, { "/PGL/IO/w_SYN_DirMode", 0 } });

  guint32 t = 0, t2 = 0, o = 0, o2 = 0;
  if (!pulse_time (std::floor (duration * 1e6), &t))
    return FALSE;
  if (second && !pulse_time ((gdouble) t + kSecondPulse, &t2))
    return FALSE;
  if (kind == SYNC_EXTERNAL_OUT &&
      (!pulse_time ((gdouble) t + kPassedPulse, &o) || (second && !pulse_time ((gdouble) t2 + kPassedPulse, &o2))))
    return FALSE;
  guint32 inv = positive ? 0 : 1;

  Writes writes;
  switch (kind)
    {
    case SYNC_INTERNAL_OUT:
      writes = { { "/PGL/SIN/w_SelSyn", 0 }, { "/PGL/IO/w_SYN_Inv", inv }, { "/PGL/IO/w_SYN_SelOut", kSynSelOut },
                 { "/PGL/IO/w_SYN_DirMode", 1 }, { "/PGL/IO/w_TimeSynOut", t } };
      if (second)
        writes.push_back ({ "/PGL/IO/w_TimeSynOutN", t2 });
      break;
    case SYNC_EXTERNAL:
      writes = { { "/PGL/SIN/w_SelSyn", 1 }, { "/PGL/IO/w_SYN_Inv", inv }, { "/PGL/IO/w_SYN_DirMode", 1 },
                 { "/PGL/IO/w_TimeSynInL", t - kPulseWindow }, { "/PGL/IO/w_TimeSynInH", t + kPulseWindow },
                 { "/PGL/IO/w_DetectSynMode", 1 } };
      if (second)
        writes.insert (writes.end (), { { "/PGL/IO/w_TimeSynInNL", t2 - kPulseWindow },
                                        { "/PGL/IO/w_TimeSynInNH", t2 + kPulseWindow } });
      break;
    default:
      writes = { { "/PGL/SIN/w_SelSyn", 1 }, { "/PGL/IO/w_SYN_Inv", inv }, { "/PGL/IO/w_SYN_SelOut", kSynSelOut },
                 { "/PGL/IO/w_SYN_DirMode", 1 }, { "/PGL/IO/w_TimeSynInL", t - kPulseWindow },
                 { "/PGL/IO/w_TimeSynInH", t + kPulseWindow }, { "/PGL/IO/w_TimeSynOut", o },
                 { "/PGL/IO/w_DetectSynMode", 1 } };
      if (second)
        writes.insert (writes.end (), { { "/PGL/IO/w_TimeSynInNL", t2 - kPulseWindow },
                                        { "/PGL/IO/w_TimeSynInNH", t2 + kPulseWindow },
                                        { "/PGL/IO/w_TimeSynOutN", o2 } });
      break;
    }
  return write_all (priv, writes);
}

/* Older maps: the sync mode step. */
static gboolean
sync_mode (DelkaControlPrivate *priv, guint32 mode)
{
  if (mode >= 2)
    {
      g_warning ("DelkaControl: Unknown sync mode for sonar");
      return FALSE;
    }
  if (pgl_const_of (priv)->sync < mode)
    {
      g_warning ("DelkaControl: Sonar doesn't support this sync mode");
      return FALSE;
    }
  if (!write_value (priv, "/PGL/SIN/w_SelSyn", mode))
    {
      g_warning ("DelkaControl: Unable write to /PGL/SIN/w_SelSyn mode %d", (gint) mode);
      return FALSE;
    }
  if (!write_value (priv, "/PGL/IO/w_SYN_Dir", 0))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_Dir to %d", 0);
      return FALSE;
    }
  return TRUE;
}

/* Older maps: the direction of the sync plug. */
static gboolean
sync_direction (DelkaControlPrivate *priv, gboolean out)
{
  if (pgl_const_of (priv)->sync == 0)
    {
      if (out)
        {
          g_warning ("DelkaControl: Unable set SYN to out, there is no SYN plug!");
          return FALSE;
        }
      g_info ("DelkaControl: SYN plug direction don't manage!");
      return TRUE;
    }
  guint32 current = 0;
  if (!delka_data_protocol_read_pgl_key (priv->protocol, &current, "/PGL/SIN/w_SelSyn", 4))
    {
      g_warning ("DelkaControl: Unable read current sync mode");
      return FALSE;
    }
  if (out && current == 1)
    {
      g_warning ("DelkaControl: You can't set sync signal to out, cause sync mode is external");
      return FALSE;
    }
  guint32 dir = out ? 1 : 0;
  if (!write_value (priv, "/PGL/IO/w_SYN_Dir", dir))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_Dir to %d", (gint) dir);
      return FALSE;
    }
  if (!out)
    return TRUE;
  guint32 sel = priv->gen_number == 4 ? 30 : 15;
  if (!write_value (priv, "/PGL/IO/w_SYN_SelOut", sel))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_SelOut to %d", (gint) sel);
      return FALSE;
    }
  if (priv->gen_number == 4 && !write_value (priv, "/PGL/IO/w_SYN_Out_TimeDel", 0))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_Out_TimeDel to %d", 0);
      return FALSE;
    }
  return TRUE;
}

/* Older maps: the pulse parameters. */
static gboolean
sync_pulse (DelkaControlPrivate *priv, gdouble duration, gboolean positive)
{
  const gchar *key = priv->gen_number == 4 ? "/PGL/IO/w_SYN_Out_TimeForm" : "/PGL/IO/w_TimeSyn";
  const DelkaPglConst *pgl = pgl_const_of (priv);
  if (pgl->sync == 0)
    {
      g_warning ("DelkaControl: unable set sync signal params, cause sonar doesn't support external sync mode");
      return FALSE;
    }
  gdouble tick = 1.0 / (1e6 * pgl->clock);
  guint width = (guint) __builtin_popcount (delka_register_get_bit_mask (register_of (priv), key));
  gdouble longest = std::ldexp (tick, (gint) width);
  if (!(duration >= tick && duration <= longest))
    {
      g_warning ("DelkaControl: Time must be in [%f;%f] range", tick, longest);
      return FALSE;
    }
  guint32 value = (guint32) std::trunc (duration / tick - 1.0);
  if (!write_value (priv, key, value))
    {
      g_warning ("DelkaControl: Unable write to %s to %d", key, (gint) value);
      return FALSE;
    }
  guint32 inv = positive ? 0 : 1;
  if (!write_value (priv, "/PGL/IO/w_SYN_Inv", inv))
    {
      g_warning ("DelkaControl: Unable write to /PGL/IO/w_SYN_Inv to %d", (gint) inv);
      return FALSE;
    }
  return TRUE;
}

static gboolean
sync_set (DelkaControl *control, SyncKind kind, gboolean positive, gdouble duration, gboolean second)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  if (priv == NULL)
    return FALSE;
  if (has_dir_mode (priv))
    return sync_dir_mode (priv, kind, positive, duration, second);
  switch (kind)
    {
    case SYNC_INTERNAL:
      return sync_mode (priv, 0);
    case SYNC_INTERNAL_OUT:
      return sync_mode (priv, 0) && sync_direction (priv, TRUE) && sync_pulse (priv, duration, positive);
    case SYNC_EXTERNAL:
      return sync_mode (priv, 1) && sync_direction (priv, FALSE) && sync_pulse (priv, duration, positive);
    default:
      return FALSE;
    }
}

gboolean
delka_control_sync_internal_set (DelkaControl *control)
{
  return sync_set (control, SYNC_INTERNAL, TRUE, 0, FALSE);
}

gboolean
delka_control_sync_internal_out_set (DelkaControl *control,
                                     gboolean      positive,
                                     gdouble       duration,
                                     gboolean      second)
{
  return sync_set (control, SYNC_INTERNAL_OUT, positive, duration, second);
}

gboolean
delka_control_sync_external_set (DelkaControl *control,
                                 gboolean      positive,
                                 gdouble       duration,
                                 gboolean      second)
{
  return sync_set (control, SYNC_EXTERNAL, positive, duration, second);
}

gboolean
delka_control_sync_external_out_set (DelkaControl *control,
                                     gboolean      positive,
                                     gdouble       duration,
                                     gboolean      second)
{
  return sync_set (control, SYNC_EXTERNAL_OUT, positive, duration, second);
}

gboolean
delka_control_sync_external_blank_set (DelkaControl *control,
                                       gint          mode)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  return priv != NULL && has_dir_mode (priv) && write_value (priv, "/PGL/SIN/w_ExtBlankMode", mode == 1);
}

gboolean
delka_control_sync_internal_blank_set (DelkaControl *control,
                                       gint          enable,
                                       gint          period)
{
  g_return_val_if_fail (DELKA_IS_CONTROL (control), FALSE);
  DelkaControlPrivate *priv = live (control);
  if (priv == NULL)
    return FALSE;
  if (period < 0)
    {
      g_warning ("DelkaControl: incorrect 'period' param. It must be greater 0.");
      return FALSE;
    }
  if (!key_exists (priv, "/PGL/GZI/w_EnaDisableZI"))
    {
      g_warning ("DelkaControl: Disable beaming not supported (no w_EnaDisableZI)");
      return FALSE;
    }
  if (!key_exists (priv, "/PGL/GZI/w_PrdDisableZI"))
    {
      g_warning ("DelkaControl: Disable beaming not supported (no w_PrdDisableZI)");
      return FALSE;
    }
  if (!write_value (priv, "/PGL/GZI/w_EnaDisableZI", enable == 1))
    {
      g_warning ("DelkaControl: Can't set w_EnaDisableZI");
      return FALSE;
    }
  if (!write_value (priv, "/PGL/GZI/w_PrdDisableZI", (guint32) period))
    {
      g_warning ("DelkaControl: Can't set w_PrdDisableZI");
      return FALSE;
    }
  return TRUE;
}
