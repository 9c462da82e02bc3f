/* The sonar control: construction and release, the register and passport
 * helpers of every facet, the sonar clock, the board records, the
 * keep-alive thread and the re-emission of the collector's records. */
#include "delka-control-private.h"
#include "delka-debug.h"
#include "delka-lock-private.h"
#include "delka-xml-reader.h"

#include <cstring>
#include <new>

namespace {

// Brings a sonar up over its bus and tears it down again. Creating the object runs construct()
// once the properties are set: each step uses what earlier ones stored in the object (protocol,
// register map, collector, passport, board records, generation), and the first failure sends
// everything to release_all(). Records then flow from the collector through on_ready(), which
// shifts their time by time_diff and emits them as the control's own signals. The keep-alive
// thread shares the protocol, so it is joined before the protocol is released. Terminate and
// finalise both go through release_all(), which tolerates a partly filled or already emptied
// control.
constexpr guint   kMaxOutput      = 8;                   /* generator outputs in the control word's beam byte */
constexpr guint32 kEpAddress      = 0;
constexpr gint32  kEpSize         = DELKA_EP_SIZE;
constexpr gdouble kDefaultCollect = 5.0;
// The thread wakes about every 100 ms and pings once more than 2 s have passed, so an idle thread
// pings roughly every 2.0 to 2.1 s.
constexpr gint64  kAskPollUs      = 100 * G_TIME_SPAN_MILLISECOND;
constexpr gdouble kAskPeriodS     = 2.0;

// A named object because the protocol's write calls take the address of the data, not its value.
const guint32     kZero           = 0;

} // namespace

enum
{
  // GObject reserves property id 0, so the real ids start at 1.
  PROP_0,
  PROP_BUS,
  PROP_COLLECT_TIME
};

enum
{
  // The order must match the names array in class init: these values index control_signals and are
  // template arguments of on_ready.
  SIGNAL_GLI_READY,
  SIGNAL_STATE_READY,
  SIGNAL_PRM_READY,
  N_SIGNALS
};

// Filled once in class init and read by on_ready at every emission.
static guint control_signals[N_SIGNALS];

G_DEFINE_FINAL_TYPE_WITH_CODE (DelkaControl, delka_control, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_PARAM, delka_control_param_init))

/* ---------------------------------------------------------------------------
 * Register helpers
 * ------------------------------------------------------------------------- */

gboolean
control_write_value (DelkaControl *self, const gchar *key, guint32 value)
{
  // Sends the 4 bytes of the local copy, so the caller's value needs no address of its own.
  return delka_data_protocol_write_pgl_key (self->protocol, &value, key, 4);
}

gboolean
control_key_exists (DelkaControl *self, const gchar *key)
{
  // The callee formats its key, so the key goes in as an argument to "%s"; passed as the format
  // itself, a percent sign in it would be interpreted.
  return delka_data_protocol_pgl_key_exist (self->protocol, "%s", key);
}

DelkaRegister *
control_register_of (DelkaControl *self)
{
  // NULL before construct() has made the protocol and again after release_all() has cleared it;
  // callers that can run then must check.
  return self->protocol != NULL ? delka_data_protocol_get_register_obj (self->protocol) : NULL;
}

const DelkaPglConst *
control_pgl_const_of (DelkaControl *self)
{
  // NULL when there is no protocol or it has no register object yet.
  DelkaRegister *reg = control_register_of (self);
  return reg != NULL ? delka_register_get_const (reg) : NULL;
}

typedef std::vector<std::pair<std::string, guint32>> Writes;

/* Writes the fields in order; the first failure ends with FALSE. */
gboolean
control_write_all (DelkaControl *self, const Writes &writes)
{
  // Nothing is rolled back: when the third of five writes fails, the first two stay in the sonar
  // and the last two are not sent.
  for (const auto &w : writes)
    if (!control_write_value (self, w.first.c_str (), w.second))
      return FALSE;
  return TRUE;
}

/* ---------------------------------------------------------------------------
 * Passport helpers
 * ------------------------------------------------------------------------- */

/* A passport whose first word is 0 holds no data: it was not read. */
gboolean
control_passport_holds_data (const EP *ep)
{
  // construct() allocates the passport zero-filled, so the first word stays 0 until a read fills
  // it. The pointer is tested too because it is NULL before that and after release.
  return ep != NULL && delka_le_get_u16 (ep, offsetof (EP, filled)) != 0;
}

// Slot numbers whose board type is not 0, in ascending order. With boards in slots 0 and 2 the
// result is {0, 2}; an empty result makes construction fail in load_rdac() or
// init_board_records().
std::vector<gint32>
control_passport_boards (const EP *ep)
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
std::vector<gint32>
control_passport_channels (const EP *ep, guint board)
{
  // Channels come out in the order of the receiver records, neither sorted nor rid of duplicates.
  // Receiver number 3 becomes channel 2.
  std::vector<gint32> channels;
  for (guint k = 0; k < DELKA_EP_RECEIVERS; k++)
    {
      if (!delka_ep_get_board_feeds (ep, board, k))
        continue;
      // The number is unsigned, so the test for 0 has to come before the subtraction below; a
      // record that fails it is skipped and the rest are still read.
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
guint
control_passport_output (const EP *ep, guint board)
{
  guint output = delka_ep_get_board_output (ep, board);
  if (output > kMaxOutput)
    {
      g_warning ("DelkaControl: Wrong generator output %u for board %u", output, board);
      return 0;
    }
  return output;
}

// Copies the values into a new array one element longer, closed by -1. An empty vector gives an
// array holding just -1, not NULL. The caller frees it with g_free.
gint32 *
control_to_list (const std::vector<gint32> &values)
{
  gint32 *list = g_new (gint32, values.size () + 1);
  for (gsize i = 0; i < values.size (); i++)
    list[i] = values[i];
  list[values.size ()] = -1;
  return list;
}

// Position in params, which is not the board number: records are packed, so with boards 0 and 2
// the record of board 2 is at index 1. Gives -1 when no record has the number, which includes a
// control without records.
gint
control_board_index (DelkaControl *self, guint board)
{
  for (guint i = 0; i < self->n_params; i++)
    if (self->params[i].number == board)
      return (gint) i;
  return -1;
}

/* FALSE, with a message, for a board number above 3. */
gboolean
control_board_id_ok (guint board)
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
DelkaBoardParams *
control_board_record (DelkaControl *self, guint board, gboolean check_id)
{
  // With check_id FALSE a number above 3 still ends in NULL, since no record carries it; just the
  // message differs.
  if (check_id && !control_board_id_ok (board))
    return NULL;
  gint i = control_board_index (self, board);
  if (i < 0)
    {
      g_warning ("DelkaControl: There is no board with id %d in params", (gint) board);
      return NULL;
    }
  // Points into the params array, so it is valid until free_board_records() runs.
  return &self->params[i];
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
  // Milliseconds take bits 0-9, seconds 10-15, minutes 16-21 and hours start at bit 22. 3723004 ms
  // is 1 h 2 min 3 s 4 ms, so the result is (1 << 22) | (2 << 16) | (3 << 10) | 4 = 4328452.
  guint32 h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60;
  return (h << 22) | (m << 16) | (s << 10) | (ms % 1000);
}

gboolean
control_set_sonar_clock (DelkaControl *self, gint64 host_time)
{
  // host_time is the host moment that matches sonar time 0; on_ready adds it to each record. It is
  // stored first, so it changes even when the result is FALSE.
  self->time_diff.store (host_time);
  const DelkaPglConst *pgl = control_pgl_const_of (self);
  guint32 value = sonar_time (0, pgl != NULL ? pgl->time_format : 0);

  // The full path of the clock register comes from the register map, so it is searched by its
  // ending; the first match is written and ends the search.
  g_auto (GStrv) keys = delka_xml_reader_get_list_params (DELKA_XML_READER (control_register_of (self)));
  for (guint i = 0; keys != NULL && keys[i] != NULL; i++)
    if (g_str_has_suffix (keys[i], "/c_SetTmr"))
      return control_write_value (self, keys[i], value);
  g_warning ("There is no PGL param for time set!");
  return FALSE;
}

/* Loads words into the RAM `select` of receiver `n`: RAM selection, start
 * address 0, then the words (RDAC codes or a gain program); a failure is
 * logged with its step. */
gboolean
control_load_ram (DelkaControl *self, gint n, guint32 select, const guint32 *words, guint count,
          gboolean rdac)
{
  // Each write runs just when the one before it succeeded, so no data goes out to an unselected
  // RAM or an unset address. `n` is the 1-based receiver number used in the register paths, and
  // `count` is in words, hence 4 * count bytes.
  if (!delka_data_protocol_write_pgl_key_for (self->protocol, &select, 4, "/PGL/AR%d/w_SelRAM", n))
    g_warning ("DelkaControl: Can't set w_SelRAM register for %d channel", n);
  else if (!delka_data_protocol_write_pgl_key_for (self->protocol, &kZero, 4, "/PGL/AR%d/w_StartAddrRAM", n))
    g_warning ("DelkaControl: Can't set w_StartAddrRAM register for %d channel", n);
  else if (!delka_data_protocol_write_pgl_key_for (self->protocol, words, (gint32) (4 * count),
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

// Loads each receive channel's codes from the passport into RAM 0 of its receiver. Needs the
// register map and the passport, so construct() calls it after both. A constant count of 0 means
// there is nothing to load and counts as success, even before the passport is looked at.
static gboolean
load_rdac (DelkaControl *self)
{
  guint count = MIN (control_pgl_const_of (self)->rdac_count, kTableWords);
  if (count == 0)
    return TRUE;
  if (!control_passport_holds_data (self->ep))
    {
      g_warning ("DelkaControl: EP not readed!");
      return FALSE;
    }
  std::vector<gint32> boards = control_passport_boards (self->ep);
  if (boards.empty ())
    return FALSE;

  // The load stands left of && so that it runs for each channel even after an earlier one failed;
  // the failure is still remembered in ok.
  gboolean ok = TRUE;
  std::vector<guint32> codes (count);
  for (gint32 board : boards)
    for (gint32 c : control_passport_channels (self->ep, (guint) board))
      {
        // The passport is indexed by the 0-based channel, the registers by the receiver number:
        // channel 2 is loaded through /PGL/AR3.
        for (guint i = 0; i < count; i++)
          codes[i] = delka_ep_get_rdac_code (self->ep, (guint) c, i);
        ok = control_load_ram (self, c + 1, 0, codes.data (), count, TRUE) && ok;
      }
  return ok;
}

// Also copes with an array left half filled by init_board_records(), where later readers are still
// NULL, and with no array at all, since n_params is then 0.
static void
free_board_records (DelkaControl *self)
{
  for (guint i = 0; i < self->n_params; i++)
    if (self->params[i].reader != NULL)
      {
        nauvix_ppi_reader_reset (self->params[i].reader);
        g_object_unref (self->params[i].reader);
      }
  g_clear_pointer (&self->params, g_free);
  self->n_params = 0;
}

static gboolean
init_board_records (DelkaControl *self)
{
  if (!control_passport_holds_data (self->ep))
    {
      g_warning ("DelkaControl: EP not readed!");
      return FALSE;
    }
  std::vector<gint32> boards = control_passport_boards (self->ep);
  if (boards.empty ())
    return FALSE;

  // Zeroed memory and n_params set before the loop let free_board_records() clean up when a reader
  // cannot be made: it visits all records and skips the NULL readers.
  self->params = g_new0 (DelkaBoardParams, boards.size ());
  self->n_params = (guint) boards.size ();
  for (guint i = 0; i < self->n_params; i++)
    {
      DelkaBoardParams *record = &self->params[i];
      record->number = (guint32) boards[i];
      record->reader = nauvix_ppi_reader_new ();
      if (record->reader == NULL)
        {
          g_warning ("DelkaControl: Unable to create NauvixPpiReader class!");
          return FALSE;
        }
      // Mode 3 goes to board 0 of model kModelA alone; the same slot on other models, and the
      // other slots on that model, start with 1.
      record->accumulation_mode = (record->number == 0 && self->ep->model == kModelA) ? 3 : 1;
    }
  return TRUE;
}

/* ---------------------------------------------------------------------------
 * Keep-alive thread
 * ------------------------------------------------------------------------- */

static gpointer
ask_thread (gpointer data)
{
  DelkaControl *self = (DelkaControl *) data;
  GTimer *timer = g_timer_new ();
  while (self->ask_run.load ())
    {
      // The version query serves as the ping and its answer is not used. It runs without ask_lock,
      // so a stop request can set the flag meanwhile, though the join still waits for the query to
      // return.
      gdouble elapsed = g_timer_elapsed (timer, NULL);
      if (elapsed > kAskPeriodS)
        {
          delka_data_protocol_get_pgl_verion (self->protocol);
          delka_debug_trace ("DelkaControl: ask_thread_ping delay %f", elapsed);
          g_timer_start (timer);
        }
      // The flag is tested again under the lock, so a stop signalled just before the wait is not
      // missed. The loop also returns to waiting after a spurious wake-up, until the 100 ms
      // deadline. The lock is dropped at the end of each round.
      DelkaLock lock (&self->ask_lock);
      gint64 until = g_get_monotonic_time () + kAskPollUs;
      while (self->ask_run.load () && g_get_monotonic_time () < until)
        lock.wait_until (&self->ask_wake, until);
    }
  g_timer_destroy (timer);
  return NULL;
}

// Returns once the thread has ended; does nothing when none runs, so it can be called repeatedly.
// It joins, so it must not be called on the keep-alive thread itself.
static void
stop_ask_thread (DelkaControl *self)
{
  if (self->ask_thread == NULL)
    return;
  {
    // Clearing the flag and signalling under ask_lock means the thread either sees FALSE before it
    // waits or is woken from the wait. The inner block releases the lock before the join; holding
    // it there would deadlock with a thread that needs it to finish its round.
    DelkaLock lock (&self->ask_lock);
    self->ask_run.store (FALSE);
    g_cond_signal (&self->ask_wake);
  }
  g_thread_join (self->ask_thread);
  self->ask_thread = NULL;
  delka_debug_detail ("DelkaControl: ask thread joined");
}

void
control_start_ask_thread (DelkaControl *self)
{
  // An earlier thread is ended first, so at most one runs. The flag must be TRUE before the new
  // thread starts, or its loop would end at once.
  stop_ask_thread (self);
  self->ask_run.store (TRUE);
  self->ask_thread = g_thread_new ("dctl-ask", ask_thread, self);
  delka_debug_detail ("DelkaControl: ask thread started");
}

/* ---------------------------------------------------------------------------
 * Re-emission with host time
 * ------------------------------------------------------------------------- */

/* The collector's record with the host time of the clock set added to its
 * sonar time, re-emitted as the control's signal of the same name. */
/* The control whose signal this thread is emitting, if any. */
static thread_local DelkaControl *emitting = NULL;

// One handler body for the three record types: Record gives the layout whose time field is
// shifted, Signal the index of the control's signal. The record is changed in place, not copied:
// sonar time 250000 with a time_diff of 1000000 is emitted as 1250000.
template <typename Record, guint Signal>
static void
on_ready (DelkaCollector *collector, gpointer record, gpointer data)
{
  (void) collector;
  DelkaControl *control = DELKA_CONTROL (data);
  ((Record *) record)->time += control->time_diff.load ();
  // The previous value is put back afterwards, so a nested emission on this thread does not clear
  // the mark of the outer one. After the emission the control is not touched again, since a
  // handler may have dropped the last reference to it.
  DelkaControl *outer = emitting;
  emitting = control;
  g_signal_emit (control, control_signals[Signal], 0, record);
  emitting = outer;
}

/* Stops and joins the collector's threads and releases it. */
static gpointer
release_collector (gpointer data)
{
  // Has the signature of a thread function so that release_all() can either call it directly or
  // hand it to a new thread. It consumes the control's reference to the collector.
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
release_all (DelkaControl *self)
{
  // Comes first because the thread uses self->protocol, which is cleared further down.
  stop_ask_thread (self);

  // The stop command is sent just when some record is marked started and both protocol and
  // collector exist. It has to precede their release and that of the records it works on.
  gboolean started = FALSE;
  for (guint i = 0; i < self->n_params; i++)
    started = started || self->params[i].started;
  if (started && self->protocol != NULL && self->collector != NULL)
    control_stop_all_boards (self);

  if (self->collector != NULL)
    {
      // Disconnecting before the stop keeps further records from being passed to on_ready with
      // this control while the collector winds down.
      g_signal_handlers_disconnect_by_data (self->collector, self);
      /* Ended from a handler of its own signals (or finalised there, when
       * the last reference went during an emission): that collector thread
       * cannot join itself, so another thread stops the collector once the
       * emission has returned. */
      if (emitting == self)
        g_thread_unref (g_thread_new ("dctl-release", release_collector, self->collector));
      else
        release_collector (self->collector);
      // The reference now belongs to release_collector(), so the pointer is dropped without an
      // unref here.
      self->collector = NULL;
    }
  // These calls do nothing for NULL and reset the pointer, which is what allows finalise to run
  // release_all() again after a terminate or a failed construction.
  g_clear_object (&self->protocol);
  g_clear_object (&self->bus);
  g_clear_object (&self->generation);
  g_clear_pointer (&self->ep, g_free);
  free_board_records (self);
  // Makes a second delka_control_terminate() return at once.
  self->constructed = FALSE;
}

// Reads a guint property by name, giving 0 when the bus class lacks it, when it has another type
// or when it cannot be read. Checking the spec first avoids GObject's warnings and a value written
// into a variable of the wrong size.
static guint
bus_uint_property (DelkaSonarBus *bus, const gchar *name)
{
  guint value = 0;
  GParamSpec *spec = g_object_class_find_property (G_OBJECT_GET_CLASS (bus), name);
  if (spec != NULL && spec->value_type == G_TYPE_UINT && (spec->flags & G_PARAM_READABLE))
    g_object_get (bus, name, &value, NULL);
  return value;
}

// Maps the passport's generation word to 4 or 5 by closed ranges, 0 for any other word: 1026 gives
// 4, 1283 gives 5, 1284 gives 0.
static gint
generation_of_word (guint16 word)
{
  if (word >= 1024 && word <= 1028)
    return 4;
  if (word >= 1280 && word <= 1283)
    return 5;
  return 0;
}

// Runs the bring-up in an order where each step relies on earlier ones. It returns FALSE at the
// first failure and leaves what was built in place; delka_control_constructed() then calls
// release_all().
static gboolean
construct (DelkaControl *self)
{

  /* The collection time and the bus's receive buffers */
  if (self->collect_time == 0)
    self->collect_time = kDefaultCollect;
  // The bus is an optional construct property as far as GObject is concerned, so a missing one
  // shows up here as NULL.
  if (self->bus == NULL)
    {
      g_warning ("DelkaControl: Unable to create DelkaDataProtocol class!");
      return FALSE;
    }
  guint bufs = bus_uint_property (self->bus, "bufs");
  guint bufsize = bus_uint_property (self->bus, "bufsize");

  /* The command protocol over the bus */
  self->protocol = delka_data_protocol_new (self->bus);
  if (self->protocol == NULL)
    {
      g_warning ("DelkaControl: Unable to create DelkaDataProtocol class!");
      return FALSE;
    }

  /* The PGL version, and the register map it names */
  guint32 version = delka_data_protocol_get_pgl_verion (self->protocol);
  // Version 0 is how a failed query is recognised; without a version no register map can be
  // chosen.
  if (version == 0)
    {
      g_warning ("DelkaControl: Unable to get pgl version from sonar!");
      return FALSE;
    }
  // Keeps bits 4-15 and drops the lowest hex digit, which the literal x after %x stands for in the
  // file name. Version 0x12345 gives 0x234 and the map "pgl234x.xml".
  guint32 map_version = (version >> 4) & 0xFFF;
  g_autofree gchar *map_name = g_strdup_printf ("pgl%xx.xml", map_version);
  if (!delka_data_protocol_create_register (self->protocol, map_name))
    {
      g_warning ("DelkaControl: Unable to create delka register object for pgl version: %xx!", map_version);
      return FALSE;
    }

  /* The collector, whose records the control re-emits */
  self->collector = (DelkaCollector *) g_object_new (DELKA_TYPE_COLLECTOR,
                                                     "bus", self->bus,
                                                     "buffer-count", bufs,
                                                     "buf-size", bufsize,
                                                     "time", self->collect_time,
                                                     NULL);
  // The extra parentheses keep the comma between the template arguments from splitting the
  // G_CALLBACK macro's argument. `self` is the handler data, which is also what release_all()
  // disconnects by.
  g_signal_connect (self->collector, "state-ready",
                    G_CALLBACK ((on_ready<DelkaStateFrame, SIGNAL_STATE_READY>)), self);
  g_signal_connect (self->collector, "gli-ready", G_CALLBACK ((on_ready<DelkaGliString, SIGNAL_GLI_READY>)), self);
  g_signal_connect (self->collector, "prm-ready", G_CALLBACK ((on_ready<DelkaPrmFrame, SIGNAL_PRM_READY>)), self);

  /* The passport */
  self->ep = (EP *) g_malloc0 (sizeof (EP));
  if (!delka_data_protocol_read_ep (self->protocol, (guint8 *) self->ep, kEpAddress, kEpSize))
    {
      g_warning ("DelkaControl: Unable to read passport from sonar!");
      return FALSE;
    }

  /* The init values of the register map */
  DelkaXmlReader *reader = DELKA_XML_READER (control_register_of (self));
  // Two parallel arrays: the value at an index belongs to the name at the same index, and the NULL
  // after the last name ends both. If either array is NULL nothing is written and construction
  // goes on. The first refused write ends it.
  g_auto (GStrv) init_names = delka_xml_reader_get_list_params_init (reader);
  g_autofree gint32 *init_values = delka_xml_reader_get_list_vals_init (reader);
  for (guint i = 0; init_names != NULL && init_values != NULL && init_names[i] != NULL; i++)
    if (!control_write_value (self, init_names[i], (guint32) init_values[i]))
      {
        g_warning ("DelkaControl: Unable to init pgl registers!");
        return FALSE;
      }

  /* The RDAC codes of every receive channel */
  if (!load_rdac (self))
    {
      g_warning ("DelkaControl: Unable to load RDAC Codes!");
      return FALSE;
    }

  /* The sonar clock */
  if (!control_set_sonar_clock (self, g_get_monotonic_time ()))
    {
      g_warning ("DelkaControl: Unable set time to RTU!");
      return FALSE;
    }
  self->resync.store (TRUE);

  /* One record per board of the passport */
  if (!init_board_records (self))
    {
      g_warning ("DelkaControl: Unable to init board structs!");
      return FALSE;
    }

  /* The board generation */
  self->gen_number = generation_of_word (delka_ep_get_generation (self->ep));
  // Blocks the constructing thread for one second on 4th generation sonars before the generation
  // object is made.
  if (self->gen_number == 4)
    g_usleep (G_USEC_PER_SEC);
  // Needs the number of records, so it follows init_board_records(). An unrecognised word has been
  // turned into generation number 0 by now.
  self->generation = delka_generation_new (self->gen_number, (gint) self->n_params);
  if (self->generation == NULL)
    {
      g_warning ("DelkaControl: Unknown sonar generation!");
      return FALSE;
    }

  /* Every board stopped */
  return control_stop_all_boards (self);
}

static void
delka_control_init (DelkaControl *self)
{
  // GObject hands out raw zeroed memory and runs no C++ constructors, so the atomics are
  // constructed in place. The lock and condition are set up here rather than in construct(),
  // because finalise clears them even when construction failed.
  new (&self->time_diff) std::atomic<gint64> (0);
  new (&self->resync) std::atomic<gboolean> (FALSE);
  new (&self->ask_run) std::atomic<gboolean> (FALSE);
  g_mutex_init (&self->ask_lock);
  g_cond_init (&self->ask_wake);
}

static void
delka_control_constructed (GObject *object)
{
  DelkaControl *control = DELKA_CONTROL (object);
  // Both properties are construct-only and thus already set when this runs. GObject construction
  // cannot return a failure, so the result is left in `constructed` for
  // delka_control_new_extended() to read.
  G_OBJECT_CLASS (delka_control_parent_class)->constructed (object);
  if (construct (control))
    control->constructed = TRUE;
  else
    release_all (control);
}

static void
delka_control_finalize (GObject *object)
{
  DelkaControl *self = DELKA_CONTROL (object);
  // Has nothing left to do after a terminate. It must come before the lock and condition are
  // cleared, since a keep-alive thread still running would be using them.
  release_all (self);
  g_mutex_clear (&self->ask_lock);
  g_cond_clear (&self->ask_wake);
  G_OBJECT_CLASS (delka_control_parent_class)->finalize (object);
}

static void
delka_control_set_property (GObject      *object,
                            guint         prop_id,
                            const GValue *value,
                            GParamSpec   *pspec)
{
  DelkaControl *self = DELKA_CONTROL (object);
  switch (prop_id)
    {
    case PROP_BUS:
      // Takes a reference of its own, given back by release_all(); a NULL value stays NULL.
      self->bus = (DelkaSonarBus *) g_value_dup_object (value);
      break;
    case PROP_COLLECT_TIME:
      self->collect_time = g_value_get_double (value);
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

  // Construct-only, so neither property can change after creation and the plain store in the
  // setter has no old value to release.
  GParamFlags flags = (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (object_class, PROP_BUS,
    g_param_spec_object ("bus", "Bus", "Sonar bus", DELKA_TYPE_SONAR_BUS, flags));
  g_object_class_install_property (object_class, PROP_COLLECT_TIME,
    g_param_spec_double ("collecttime", "Collect time",
                         "Longest time in seconds for a string to complete, 0 for 5 s",
                         0, G_MAXDOUBLE, 0, flags));

  // Listed in the order of the SIGNAL_ values, since the loop index becomes the index in
  // control_signals. Each signal passes its record as a bare pointer, so handlers must know the
  // type from the signal's name.
  const gchar *names[N_SIGNALS] = { "gli-ready", "state-ready", "prm-ready" };
  for (guint i = 0; i < N_SIGNALS; i++)
    control_signals[i] = g_signal_new (names[i], G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
                                       0, NULL, NULL, g_cclosure_marshal_VOID__POINTER,
                                       G_TYPE_NONE, 1, G_TYPE_POINTER);
}

DelkaControl *
delka_control_new (DelkaSonarBus *bus)
{
  // Collection time 0 is replaced by the 5 s default in construct().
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
  // The unref finalises the half-built object, so callers get either a working control or NULL.
  if (!control->constructed)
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
  // Ends the sonar session but not the object: the caller's reference remains and still has to be
  // dropped. A repeated call, or one on a control that was never constructed, does nothing.
  if (!control->constructed)
    return;
  release_all (control);
}

