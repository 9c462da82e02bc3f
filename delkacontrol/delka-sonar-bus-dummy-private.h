/* Inside the library and its tests only: the emulator's state and what the
 * files of the emulator share (delka-sonar-bus-dummy.cpp: construction and
 * the socket; delka-sonar-bus-dummy-senders.cpp: the acoustic and state
 * senders; delka-sonar-bus-dummy-registers.cpp: the emulated registers;
 * delka-sonar-bus-dummy-commands.cpp: the commands and the exchange
 * thread), and its handling of one received datagram, as its exchange
 * thread runs it.  C++ only. */
#ifndef DELKA_SONAR_BUS_DUMMY_PRIVATE_H
#define DELKA_SONAR_BUS_DUMMY_PRIVATE_H

#include "delka-sonar-bus-dummy.h"

#include <gio/gio.h>

#include <array>
#include <atomic>

#include "nauvix-ppi-reader.h"

constexpr gsize EP_SIZE = 32768;
constexpr const gchar *EP_FILE = "EP_12047.epf";
constexpr guint32 PGL_VERSION_WORD = 0x44604760;

constexpr gsize RECEIVE_SIZE = 5120;
constexpr gsize PIECE_DATA = 1460;
constexpr gsize ANSWER_HEAD = 8;

constexpr gsize GLI_PACKET = 1470;
constexpr gsize GLI_HEAD = 18;
constexpr guint GLI_PIECE_SAMPLES = 363;
constexpr guint GLI_MIN_REMAINDER = 16;
constexpr gsize STATE_PACKET = 54;
constexpr gulong IDLE_PAUSE_US = 100000;

constexpr gsize EP_GENERATION = 13;
constexpr gsize EP_AMPLITUDE_LOW = 31832;
constexpr gsize EP_AMPLITUDE_HIGH = 31840;
constexpr gdouble DEFAULT_AMPLITUDE_LOW = 23.0;    /* V */
constexpr gdouble DEFAULT_AMPLITUDE_HIGH = 45.0;   /* V */
constexpr guint16 POWER_GOOD = 1;

constexpr gsize EP_BOARD_OFFSET = 23885;
constexpr gsize EP_BOARD_SIZE = 106;
constexpr guint MAX_BOARDS = 4;

/* Register addresses of the emulated PGL. */
constexpr std::array<guint8, 18> REGISTER_ADDRESSES = {
  0x00, 0x10, 0x1F, 0x20, 0x21, 0x23, 0x2A, 0x30, 0x31,
  0x32, 0x33, 0x3B, 0x60, 0x61, 0x62, 0x70, 0x71, 0x72,
};

/* Offsets in the signal record's parameter block. */
constexpr gsize PPI_DURATION = 116;
constexpr gsize PPI_RATE = 140;

static inline void
put_u16 (guint8 *p, guint16 v)
{
  p[0] = (guint8) v;
  p[1] = (guint8) (v >> 8);
}

static inline void
put_u32 (guint8 *p, guint32 v)
{
  put_u16 (p, (guint16) v);
  put_u16 (p + 2, (guint16) (v >> 16));
}

/* One receiver board of the emulated sonar. */
struct BoardItem
{
  guint            board;
  guint16          code;
  gdouble          duration;
  guint32          string_ms;
  guint32          samples;
  NauvixPpiReader *reader;
  gdouble          rate;
  gboolean         accumulation;
  gboolean         enable;
  gboolean         changed;
};

/* The private data: the type is derivable. */
typedef struct
{
  /* Construct-only properties and what the construction sets up.  `port`
   * also changes to 65535 on the exit command (the exchange thread) and is
   * read lock-free by the property getter on any thread. */
  gchar            *host;
  std::atomic<guint> port;
  gint              woemit;
  gboolean          created;
  GSocket          *socket;         /* used under io_lock */
  GCancellable     *cancel;

  /* Written and read under io_lock by every thread of the emulator. */
  GMutex            io_lock;
  GSocketAddress   *client;         /* where answers and packets go */
  gint64            clock_origin;   /* host time (us) at which the sonar clock read 0 */
  GError           *error;

  /* The threads: "dctl-dummy-exch" is started by the construction and
   * joined by finalisation; the senders are started and joined by the
   * exchange thread (and finalisation).  Each run flag is read lock-free
   * by its thread. */
  GThread           *exch_thread;
  std::atomic<gint>  exch_run;
  GThread           *send_thread;
  std::atomic<gint>  send_run;
  GThread           *st_thread;
  std::atomic<gint>  st_run;

  /* The emulated sonar: set up by the construction, then the exchange
   * thread's only (the senders work on copies taken when they start). */
  guint8         *ep;
  guint8         *ep_write;
  guint32         version;
  guint32         master;
  gboolean        common_enable;
  guint32         registers[REGISTER_ADDRESSES.size ()];
  BoardItem       items[MAX_BOARDS];
  guint           n_items;
  gboolean        changed;

  /* Written by the exchange thread; `control` read lock-free by the state
   * sender, `exit` by delka_sonar_bus_dummy_is_exit on any thread. */
  std::atomic<guint32> control;
  std::atomic<gint>    exit;
} DelkaSonarBusDummyPrivate;

G_BEGIN_DECLS

/* Dispatches `datagram` (`length` bytes really received) as a command of
 * the client: answers go out on the emulator's socket, the emulated sonar
 * changes and the senders are updated. */
void delka_sonar_bus_dummy_process (DelkaSonarBusDummy *dummy,
                                    const guint8       *datagram,
                                    gsize               length,
                                    gint64              arrived);

G_END_DECLS

/* delka-sonar-bus-dummy.cpp: the private data; the last error kept under
 * the I/O lock; one datagram sent to the client under the I/O lock, which
 * also guards the client address; the sonar clock in microseconds, and its
 * setting from a clock register word. */
DelkaSonarBusDummyPrivate *delka_sonar_bus_dummy_get_private (DelkaSonarBusDummy *dummy);
void     delka_sonar_bus_dummy_keep_error (DelkaSonarBusDummyPrivate *priv, GError *error);
gboolean delka_sonar_bus_dummy_send (DelkaSonarBusDummyPrivate *priv, const guint8 *data, gsize length);
gint64   delka_sonar_bus_dummy_sonar_time (DelkaSonarBusDummyPrivate *priv);
void     delka_sonar_bus_dummy_set_clock (DelkaSonarBusDummyPrivate *priv, guint32 word);

/* delka-sonar-bus-dummy-senders.cpp: the senders stopped, or brought in
 * line with the emulated sonar. */
void     delka_sonar_bus_dummy_stop_senders (DelkaSonarBusDummyPrivate *priv);
void     delka_sonar_bus_dummy_update_senders (DelkaSonarBusDummy *dummy, DelkaSonarBusDummyPrivate *priv);

/* delka-sonar-bus-dummy-registers.cpp: the emulated register of an
 * address (NULL for none), and what a write to it does. */
guint32 *delka_sonar_bus_dummy_register (DelkaSonarBusDummyPrivate *priv, guint8 address);
void     delka_sonar_bus_dummy_side_effect (DelkaSonarBusDummyPrivate *priv, guint8 address, guint32 value);

/* delka-sonar-bus-dummy-commands.cpp: the exchange thread "dctl-dummy-exch". */
gpointer delka_sonar_bus_dummy_exchange_thread (gpointer data);

#endif /* DELKA_SONAR_BUS_DUMMY_PRIVATE_H */
