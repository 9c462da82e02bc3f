/* Test helper: a fake sonar on 127.0.0.1 (ephemeral port) for tests that
 * open a DelkaControl, or a driver that opens one, over UDP.
 *
 *   FakeSonar sonar (passport_bytes, 0x5534);     // passport, PGL version word
 *   DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (sonar.uri ().c_str (), 0, 64);
 *
 * What it answers: every master-address announcement, from any client (the
 * last one to announce itself receives the state, string and attitude
 * datagrams); register reads (address 0: the version word; others: a value
 * set with set_register(), else the last word written there); passport
 * reads from the passport image, passport writes into it; PGL, API and boot
 * memory reads with zero bytes; every other command with success.
 *
 * What it sends on its own thread, once a client announced itself:
 * - a state datagram (version 0x21) at once and then every second: sonar
 *   time, supply voltage and power code, humidity, temperature, pressure;
 * - acoustic strings (data version 0x10, complex 14-bit samples unless set
 *   otherwise) of every receive channel whose accumulation mode
 *   ("/PGL/AR%d/w_ModeAc") was last written non-zero, once per string
 *   period: the points are "/PGL/AR%d/w_NumSample" + 1 (maps of the 5th
 *   generation; set_points() for the others), the signal code is the last
 *   "/PGL/GZI/w_CodeZI%d" of the board's generator output, the period is
 *   "/PGL/SIN/w_PrdStZI" + 1 ms (at least 1 ms) unless set_string_period();
 * - attitude frames (parameter version 0x21, one frame a datagram) at
 *   200 Hz when the passport has a sensor slot of kind 200.
 * Sonar times count from the last write of the clock ("/c_SetTmr", in the
 * map's time format); before one, from the sonar's construction.
 *
 * Scripts (any thread, at any time): refuse, drop or delay commands picked
 * by a predicate; pause answers, state, strings or attitude frames; change
 * the device number of the passport; set supply, climate, attitude samples
 * and the words of each channel's strings (gain codes, echo, noise flag).
 * Every datagram received is logged with its monotonic time.
 *
 * The fake sonar uses only exported functions of delkacontrol-4, so it
 * links against either the shared library or the tests' static copy. */
#ifndef TESTING_FAKE_SONAR_H
#define TESTING_FAKE_SONAR_H

#include "datagram-fields.h"
#include "udp-peer.h"

#include <glib.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

/* Command codes the fake sonar tells apart. */
constexpr std::uint8_t kCommandRegisterWrite = 0x01;
constexpr std::uint8_t kCommandRegisterRead  = 0x02;
constexpr std::uint8_t kCommandMasterAddress = 0x71;
constexpr std::uint8_t kCommandControlWord   = 0x77;
constexpr std::uint8_t kCommandPassportRead  = 0x8A;
constexpr std::uint8_t kCommandPassportWrite = 0x8B;

/* An answer to `command`: counter, result and data. */
inline Datagram
answer_to (const Datagram &command, guint8 result, const Datagram &data = {})
{
  /* Sized at once: an insert after a braced list trips a false bounds
   * warning of g++ 12. */
  Datagram a (8 + data.size (), 0);
  a[2] = 0x02;
  a[3] = 0x10;
  a[4] = command[2];
  a[5] = result;
  put16 (a, 6, (guint16) data.size ());
  for (size_t i = 0; i < data.size (); i++)
    a[8 + i] = data[i];
  return a;
}

inline bool
is_command (const Datagram &d, guint8 code)
{
  return d.size () >= 4 && d[0] == 0x01 && d[1] == 0x10 && d[3] == code;
}

class FakeSonar
{
public:
  using Pick = std::function<bool (const Datagram &)>;

  /* Fills the `points` words of string `number` (counted per channel from
   * 0) of receive channel `channel`; may set `*noise`.  Runs on the fake
   * sonar's thread with its lock held: it must not call the fake sonar. */
  using Writer = std::function<void (guint channel, guint64 number, guint32 *words, size_t points, bool *noise)>;

  struct Options
  {
    bool emits = true;        /* state, strings and attitude frames */
    bool keeps_memory = true; /* register and passport writes are kept; memory reads answered */
  };

  struct Received
  {
    gint64   time;            /* g_get_monotonic_time () at arrival */
    Datagram bytes;
    bool     announcement;
  };

  FakeSonar (Datagram passport, guint32 version) : FakeSonar (std::move (passport), version, Options ()) {}
  FakeSonar (Datagram passport, guint32 version, Options options);
  ~FakeSonar ();

  FakeSonar (const FakeSonar &) = delete;
  FakeSonar &operator= (const FakeSonar &) = delete;

  std::string uri () const { return peer_.uri (); }
  UdpPeer &peer () { return peer_; }

  /* -- answers -- */
  void set_refuse (Pick pick);               /* answered with result 1 */
  void set_drop (Pick pick);                 /* not answered */
  void set_delay (Pick pick, gint64 delay_us); /* answered `delay_us` later */
  void set_register (guint8 address, guint32 value);
  void pause_answers (bool paused);          /* announcements included */
  void set_device_number (guint16 number);

  /* -- state -- */
  void pause_state (bool paused);
  void set_supply (guint16 millivolts, guint16 power_code);
  void set_climate (gfloat humidity, gfloat temperature, gfloat pressure);

  /* -- strings -- */
  void pause_data (bool paused);
  void set_points (guint channel, guint32 points);     /* 0: as the registers say */
  void set_signal_code (guint channel, guint16 code);  /* 0: as the registers say */
  void set_sample_type (guint channel, guint type);    /* 0: data type 8, 1: 11 (default), 3: 18 */
  void set_string_period (gint64 period_us);           /* 0: as the registers say */
  /* The words of each string of `channel`: cut or padded with
   * word (0, 0) to the string's points. */
  void set_words (guint channel, std::vector<guint32> words);
  void set_noise (guint channel, bool noise);
  void set_writer (Writer writer);                     /* overrides set_words */

  /* A complex 14-bit sample word: I and Q in [-1, 1] as offset binary
   * (0x2000 is zero), the 2-bit gain code in bits 14-15 of I. */
  static guint32 word (gdouble re, gdouble im = 0.0, guint8 code = 0);
  /* One word per code, each word (0, 0) with that gain code. */
  static std::vector<guint32> gain_code_words (const std::vector<guint8> &codes);
  /* `points` words of silence with a tone burst of `length` points of
   * `amplitude` from point `at`. */
  static std::vector<guint32> echo_words (size_t points, size_t at, size_t length, gdouble amplitude);

  /* -- attitude frames -- */
  void pause_imu (bool paused);
  /* Raw counts; `data_length` is the frame's data length (28 holds all six). */
  void set_imu (std::array<gint16, 3> gyro, std::array<gint16, 3> accel, guint8 data_length = 28);
  void set_imu_enabled (bool enabled);

  /* Pauses (or resumes) answers, state, strings and attitude frames. */
  void set_silent (bool silent);

  /* -- what it saw and did -- */
  /* Datagrams received, announcements left out, from index `from`. */
  std::vector<Datagram> commands (size_t from = 0) const;
  size_t mark () const { return commands ().size (); }
  std::vector<Received> received () const;
  /* Waits until a datagram received from index `from` of received() on
   * satisfies `pick`. */
  bool wait_received (size_t from, const Pick &pick, gint64 timeout_us);
  size_t clients () const;                   /* announcements answered */
  std::vector<guint> running_channels () const;
  guint64 strings_sent (guint channel) const;
  guint64 states_sent () const;
  guint64 imu_frames_sent () const;
  guint32 points (guint channel) const;      /* what the next string would carry */
  guint16 signal_code (guint channel) const;
  gint64 string_period_us () const;
  gint64 clock_set_time () const;            /* host time of the last clock write; 0: none */
  guint32 sonar_time_ms () const;
  gint64 last_state_time () const;           /* host time of the last state sent; 0: none */
  gint64 last_string_time () const;          /* host time of the last string sent; 0: none */

  /* Register fields by key of the sonar's map ("/PGL/AR1/w_ModeAc"): a
   * pick, for the scripts above, of the register writes that change the
   * field (to `value`, when given) from what the last accepted write left
   * there, never true for a key the map lacks; and the field's bits of the
   * last word written there (false when none was, or without
   * keeps_memory). */
  Pick write_of (const std::string &key, std::optional<guint32> value = std::nullopt) const;
  bool written (const std::string &key, guint32 *value) const;

private:
  struct Field
  {
    guint32 address = G_MAXUINT32;
    guint32 mask = 0;
    guint   shift = 0;
    guint32 value = 0;
    bool    written = false;
  };

  struct Channel
  {
    guint32               points = 0;
    guint16               code = 0;
    guint                 type = 1;
    std::vector<guint32>  words;
    bool                  noise = false;
    guint64               sent = 0;
    guint32               last_time = 0;
    bool                  has_time = false;
  };

  struct Delayed
  {
    gint64      due;
    sockaddr_in to;
    Datagram    bytes;
  };

  /* Runs `f` under the lock, then wakes the sonar's thread. */
  template <typename F>
  void
  change (F &&f)
  {
    {
      std::lock_guard<std::mutex> g (lock_);
      f ();
    }
    changed_.notify_all ();
  }

  void load_map ();
  Field resolve (const std::string &key) const;
  void answer (UdpPeer &peer, const Datagram &d);
  Datagram reply (const Datagram &d);
  void note_write (const Datagram &d);
  void run ();
  void send_state (gint64 now);
  void send_strings (gint64 now);
  void send_imu (gint64 now);
  int board_of (guint channel) const;
  bool running (guint channel) const;
  guint32 points_locked (guint channel) const;
  guint16 code_locked (guint channel) const;
  gint64 period_locked () const;
  guint32 sonar_ms (gint64 now) const;
  bool has_attitude_sensor () const;

  const Options              options_;
  const guint32              version_;

  mutable std::mutex         lock_;
  std::condition_variable    changed_;
  Datagram                   passport_;
  std::map<guint8, guint32>  registers_;    /* set by the script */
  std::map<guint8, guint32>  image_;        /* last words written */
  guint32                    control_word_ = 0;
  Pick                       refuse_, drop_, delay_pick_;
  gint64                     delay_us_ = 0;
  bool                       answers_paused_ = false, state_paused_ = false;
  bool                       data_paused_ = false, imu_paused_ = false;
  bool                       imu_enabled_;
  guint16                    millivolts_ = 24000, power_code_ = 1;
  gfloat                     humidity_ = 30.0f, temperature_ = 15.0f, pressure_ = 101.3f;
  std::array<gint16, 3>      gyro_ {}, accel_ { 0, 0, 16384 };
  guint8                     imu_length_ = 28;
  Writer                     writer_;
  gint64                     period_us_ = 0;
  std::array<Channel, 7>     channels_ {};
  std::vector<Received>      received_;
  std::vector<Delayed>       delayed_;
  bool                       has_client_ = false;
  sockaddr_in                client_ {};
  size_t                     clients_ = 0;
  guint64                    states_ = 0, imu_frames_ = 0;
  gint64                     clock_host_ = 0;
  guint32                    clock_base_ms_ = 0;
  gint64                     next_state_ = 0, next_string_ = 0, next_imu_ = 0;
  gint64                     last_state_ = 0, last_string_ = 0;
  bool                       stop_ = false;

  /* Register fields, resolved once from the map of the version. */
  std::shared_ptr<void>      map_;          /* the DelkaXmlReader, or none */
  guint8                     time_format_ = 0;
  Field                      clock_, period_;
  std::array<Field, 7>       mode_ac_ {}, num_sample_ {};
  std::array<Field, 5>       code_zi_ {};   /* [0]: "/PGL/GZI/w_CodeZI", [g]: generator g */

  std::vector<guint8>        packet_;       /* reused for every datagram sent */
  std::vector<guint32>       string_;       /* reused for every string */

  UdpPeer                    peer_;
  std::thread                thread_;
};

} // namespace testing_support

#endif /* TESTING_FAKE_SONAR_H */
