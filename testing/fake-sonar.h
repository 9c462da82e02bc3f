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
 * Header-only.  It calls only exported functions of delkacontrol-4, so it
 * works with the shared library as with the tests' static copy. */
#ifndef TESTING_FAKE_SONAR_H
#define TESTING_FAKE_SONAR_H

#include "datagram-fields.h"
#include "delka-ep.h"
#include "delka-register-const.h"
#include "delka-xml-reader.h"
#include "udp-peer.h"

#include <gio/gio.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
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

  /* Runs `f` under the lock and returns what it returns. */
  template <typename F>
  auto
  read (F &&f) const
  {
    std::lock_guard<std::mutex> g (lock_);
    return f ();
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

/* ---------------------------------------------------------------------------
 * Definitions (the helper is header-only, like the other helpers here)
 * ------------------------------------------------------------------------- */


namespace fake_sonar_detail {

inline constexpr size_t  kPointsPerPacket = 363;
inline constexpr gint64  kStatePeriod = G_USEC_PER_SEC;
inline constexpr gint64  kImuPeriod = G_USEC_PER_SEC / 200;
inline constexpr gint64  kDefaultStringPeriod = 100 * 1000;
inline constexpr guint32 kSilence = 0x20002000u;

/* The time after `due` one `period` on; a beat missed by more than a
 * period is not made up. */
inline gint64
following (gint64 due, gint64 period, gint64 now)
{
  return due + period > now ? due + period : now + period;
}

inline void
put_float (std::vector<guint8> &b, size_t at, gfloat v)
{
  memcpy (b.data () + at, &v, sizeof v);
}

inline guint
offset_of (guint32 mask)
{
  guint shift = 0;
  while (mask != 0 && (mask & 1) == 0)
    {
      mask >>= 1;
      shift++;
    }
  return shift;
}

} // namespace fake_sonar_detail

inline FakeSonar::FakeSonar (Datagram passport, guint32 version, Options options)
  : options_ (options), version_ (version), passport_ (std::move (passport)),
    peer_ ([this] (UdpPeer &p, const Datagram &d) { answer (p, d); })
{
  passport_.resize (DELKA_EP_SIZE, 0);
  imu_enabled_ = has_attitude_sensor ();
  clock_host_ = g_get_monotonic_time ();
  load_map ();
  thread_ = std::thread ([this] { run (); });
  pthread_setname_np (thread_.native_handle (), "fake-sonar");
}

inline FakeSonar::~FakeSonar ()
{
  peer_.set_handler ({});
  {
    std::lock_guard<std::mutex> g (lock_);
    stop_ = true;
  }
  changed_.notify_all ();
  thread_.join ();
}

/* ---------------------------------------------------------------------------
 * Register fields of the map
 * ------------------------------------------------------------------------- */

inline void
FakeSonar::load_map ()
{
  const guint pgl = (version_ >> 4) & 0xFFF;
  DelkaPglConst constants;
  delka_register_const_get_PGL_by_version (pgl, &constants);
  time_format_ = constants.time_format;

  /* A version without a map leaves the strings to set_points() and the
   * clock at the sonar's construction; looked up first so that nothing is
   * logged for it. */
  g_autofree gchar *name = g_strdup_printf ("pgl%xx.xml", pgl);
  g_autofree gchar *path = g_strconcat ("/org/nauvix/pgl/", name, NULL);
  if (!g_resources_get_info (path, G_RESOURCE_LOOKUP_FLAGS_NONE, NULL, NULL, NULL))
    return;
  std::shared_ptr<void> reader (g_object_new (DELKA_TYPE_XML_READER, NULL), g_object_unref);
  if (!delka_xml_reader_parse_resourse ((DelkaXmlReader *) reader.get (), name))
    return;
  map_ = reader;

  /* The clock is the first key, in the map's order, that ends with
   * "/c_SetTmr", as the control writes it. */
  g_auto (GStrv) keys = delka_xml_reader_get_list_params ((DelkaXmlReader *) map_.get ());
  for (guint i = 0; keys != NULL && keys[i] != NULL; i++)
    if (g_str_has_suffix (keys[i], "/c_SetTmr"))
      {
        clock_ = resolve (keys[i]);
        break;
      }
  period_ = resolve ("/PGL/SIN/w_PrdStZI");
  for (guint n = 1; n <= 7; n++)
    {
      mode_ac_[n - 1] = resolve ("/PGL/AR" + std::to_string (n) + "/w_ModeAc");
      num_sample_[n - 1] = resolve ("/PGL/AR" + std::to_string (n) + "/w_NumSample");
    }
  code_zi_[0] = resolve ("/PGL/GZI/w_CodeZI");
  for (guint g = 1; g < code_zi_.size (); g++)
    code_zi_[g] = resolve ("/PGL/GZI/w_CodeZI" + std::to_string (g));
}

inline FakeSonar::Field
FakeSonar::resolve (const std::string &key) const
{
  Field f;
  auto *reader = (DelkaXmlReader *) map_.get ();
  guint32 mask = reader != nullptr ? delka_xml_reader_get_bits_mask (reader, key.c_str ()) : 0;
  if (mask == 0)
    return f;
  f.address = delka_xml_reader_get_address (reader, key.c_str ());
  f.mask = mask;
  f.shift = fake_sonar_detail::offset_of (mask);
  return f;
}

/* Takes a register write's first word into the fields at its address. */
inline void
FakeSonar::note_write (const Datagram &d)
{
  if (d.size () < 11)
    return;
  const guint32 address = d[6];
  const guint32 word = get32 (d, 7);
  /* Multi-word writes fill memories behind a register, not the register. */
  if (options_.keeps_memory && get16 (d, 4) == 4)
    image_[(guint8) address] = word;

  auto take = [address, word] (Field &f) {
    if (f.address != address)
      return false;
    f.value = (word & f.mask) >> f.shift;
    f.written = true;
    return true;
  };
  if (take (clock_))
    {
      guint32 v = clock_.value;
      clock_base_ms_ = time_format_ == 3 ? v
                                         : (v >> 22) * 3600000u + ((v >> 16) & 63) * 60000u
                                             + ((v >> 10) & 63) * 1000u + (v & 1023);
      clock_host_ = g_get_monotonic_time ();
      for (auto &ch : channels_)
        ch.has_time = false;   /* the strings' times start again */
    }
  take (period_);
  for (auto &f : mode_ac_)
    take (f);
  for (auto &f : num_sample_)
    take (f);
  for (auto &f : code_zi_)
    take (f);
}

/* ---------------------------------------------------------------------------
 * Answers (on the peer's thread)
 * ------------------------------------------------------------------------- */

inline void
FakeSonar::answer (UdpPeer &p, const Datagram &d)
{
  const bool announcement = UdpPeer::is_announcement (d);
  std::unique_lock<std::mutex> g (lock_);
  received_.push_back ({ g_get_monotonic_time (), d, announcement });
  changed_.notify_all ();
  if (answers_paused_)
    return;
  if (announcement)
    {
      client_ = p.remote ();
      next_state_ = 0;
      has_client_ = true;
      clients_++;
      changed_.notify_all ();
      p.send (UdpPeer::answer ());
      return;
    }
  if (d.size () < 4)
    return;
  if (drop_ && drop_ (d))
    return;
  Datagram a = refuse_ && refuse_ (d) ? answer_to (d, 1) : reply (d);
  if (delay_pick_ && delay_pick_ (d))
    {
      delayed_.push_back ({ g_get_monotonic_time () + delay_us_, p.remote (), std::move (a) });
      changed_.notify_all ();
      return;
    }
  p.send (a);
}

/* The answer to a command that is neither refused nor dropped; applies
 * what the command changes. */
inline Datagram
FakeSonar::reply (const Datagram &d)
{
  const guint8 code = d[3];
  if ((code == kCommandRegisterRead || code == 0x82) && d.size () >= 7)
    {
      Datagram value (4);
      guint32 word = 0;
      if (d[6] == 0)
        word = version_;
      else if (registers_.count (d[6]) != 0)
        word = registers_[d[6]];
      else if (image_.count (d[6]) != 0)
        word = image_[d[6]];
      put32 (value, 0, word);
      return answer_to (d, 0, value);
    }
  if (code == kCommandPassportRead && d.size () >= 10)
    {
      size_t length = get16 (d, 4), address = get32 (d, 6);
      Datagram data (length, 0);
      for (size_t i = 0; i < length && address + i < passport_.size (); i++)
        data[i] = passport_[address + i];
      return answer_to (d, 0, data);
    }
  if (code == kCommandRegisterWrite)
    note_write (d);
  else if (code == kCommandControlWord && d.size () >= 8)
    control_word_ = get32 (d, 4);
  else if (options_.keeps_memory && code == kCommandPassportWrite && d.size () >= 10)
    {
      size_t length = get16 (d, 4), address = get32 (d, 6);
      for (size_t i = 0; i < length && 10 + i < d.size () && address + i < passport_.size (); i++)
        passport_[address + i] = d[10 + i];
    }
  else if (options_.keeps_memory && (code == 0x8C || code == 0x8E) && d.size () >= 10)
    return answer_to (d, 0, Datagram (get16 (d, 4), 0));
  return answer_to (d, 0);
}

/* ---------------------------------------------------------------------------
 * What the sonar sends by itself (on its own thread)
 * ------------------------------------------------------------------------- */

inline void
FakeSonar::run ()
{
  /* Wake-ups on time: the default slack of 50 us would stretch every
   * string period below a few hundred microseconds. */
  prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::unique_lock<std::mutex> g (lock_);
  while (!stop_)
    {
      gint64 now = g_get_monotonic_time ();
      gint64 next = now + 100 * 1000;

      for (auto it = delayed_.begin (); it != delayed_.end ();)
        if (it->due <= now)
          {
            if (!answers_paused_)
              peer_.send_to (it->to, it->bytes.data (), it->bytes.size ());
            it = delayed_.erase (it);
          }
        else
          {
            next = std::min (next, it->due);
            ++it;
          }

      if (has_client_ && options_.emits)
        {
          if (now >= next_state_)
            {
              if (!state_paused_)
                send_state (now);
              next_state_ = now + fake_sonar_detail::kStatePeriod;
            }
          next = std::min (next, next_state_);

          if (now >= next_string_)
            {
              if (!data_paused_)
                send_strings (now);
              next_string_ = fake_sonar_detail::following (next_string_, period_locked (), now);
            }
          next = std::min (next, next_string_);

          if (imu_enabled_)
            {
              if (now >= next_imu_)
                {
                  if (!imu_paused_)
                    send_imu (now);
                  next_imu_ = fake_sonar_detail::following (next_imu_, fake_sonar_detail::kImuPeriod, now);
                }
              next = std::min (next, next_imu_);
            }
        }
      changed_.wait_for (g, std::chrono::microseconds (std::max<gint64> (next - g_get_monotonic_time (), 0)));
    }
}

inline guint32
FakeSonar::sonar_ms (gint64 now) const
{
  return clock_base_ms_ + (guint32) ((now - clock_host_) / 1000);
}

inline void
FakeSonar::send_state (gint64 now)
{
  packet_.assign (54, 0);
  put16 (packet_, 0, 54);
  packet_[2] = 0x03;
  packet_[3] = 0x21;
  put16 (packet_, 4, passport_[offsetof (EP, model)]);
  put16 (packet_, 6, passport_[offsetof (EP, version)] | (passport_[offsetof (EP, version) + 1] << 8));
  guint32 status = control_word_ & 0x80000000u;
  switch (control_word_ & 0xF)
    {
    case 1: status |= 0x1; break;
    case 3: status |= 0x11; break;
    case 7: status |= 0x111; break;
    case 15: status |= 0x1111; break;
    default: break;
    }
  put32 (packet_, 8, status);
  put32 (packet_, 16, sonar_ms (now));
  put16 (packet_, 22, millivolts_);
  fake_sonar_detail::put_float (packet_, 26, humidity_);
  fake_sonar_detail::put_float (packet_, 30, temperature_);
  put16 (packet_, 40, power_code_);
  fake_sonar_detail::put_float (packet_, 44, pressure_);
  peer_.send_to (client_, packet_.data (), packet_.size ());
  states_++;
  last_state_ = now;
}

inline void
FakeSonar::send_imu (gint64 now)
{
  const size_t length = imu_length_;
  packet_.assign (6 + 8 + length, 0);
  put16 (packet_, 0, (guint32) packet_.size ());
  packet_[2] = 0x04;
  packet_[3] = 0x21;
  packet_[4] = 1;                      /* one frame */
  packet_[6] = (guint8) length;
  packet_[7] = 1;                      /* frame kind */
  put32 (packet_, 6 + 4, sonar_ms (now));
  const size_t data = 6 + 8;
  for (size_t i = 0; i < 3; i++)
    {
      if (16 + 2 * i + 2 <= length)
        put16 (packet_, data + 16 + 2 * i, (guint16) gyro_[i]);
      if (22 + 2 * i + 2 <= length)
        put16 (packet_, data + 22 + 2 * i, (guint16) accel_[i]);
    }
  peer_.send_to (client_, packet_.data (), packet_.size ());
  imu_frames_++;
}

inline void
FakeSonar::send_strings (gint64 now)
{
  const guint32 ms = sonar_ms (now);
  for (guint c = 0; c < channels_.size (); c++)
    {
      if (!running (c))
        continue;
      Channel &ch = channels_[c];
      const guint32 points = points_locked (c);
      if (points == 0)
        continue;
      /* Strings of one channel must have rising times. */
      guint32 time = ch.has_time && ms <= ch.last_time ? ch.last_time + 1 : ms;
      ch.last_time = time;
      ch.has_time = true;

      string_.assign (points, fake_sonar_detail::kSilence);
      bool noise = ch.noise;
      if (writer_)
        writer_ (c, ch.sent, string_.data (), points, &noise);
      else
        std::copy_n (ch.words.begin (), std::min<size_t> (ch.words.size (), points), string_.begin ());

      const guint16 code = code_locked (c);
      const size_t packets = (points + fake_sonar_detail::kPointsPerPacket - 1) / fake_sonar_detail::kPointsPerPacket;
      for (size_t i = 0; i < packets; i++)
        {
          const size_t first = i * fake_sonar_detail::kPointsPerPacket;
          const size_t n = std::min<size_t> (fake_sonar_detail::kPointsPerPacket, points - first);
          packet_.assign (18 + 4 * n, 0);
          packet_[2] = 0x00;
          packet_[3] = 0x10;
          put16 (packet_, 4, code);
          put16 (packet_, 6, time % 1000);
          packet_[8] = (guint8) (time / 1000 % 60);
          packet_[9] = (guint8) (time / 60000 % 60);
          put16 (packet_, 10, time / 3600000);
          put16 (packet_, 12, (guint32) i);
          put16 (packet_, 14, (guint32) n | ((ch.type & 3) << 11) | (noise ? 0x8000u : 0));
          put16 (packet_, 16, (c << 9) | ((guint32) (ch.sent & 15) << 12));
          memcpy (packet_.data () + 18, string_.data () + first, 4 * n);
          peer_.send_to (client_, packet_.data (), packet_.size ());
        }
      ch.sent++;
      last_string_ = now;
    }
}

/* ---------------------------------------------------------------------------
 * Channels, boards and what the registers say
 * ------------------------------------------------------------------------- */

inline int
FakeSonar::board_of (guint channel) const
{
  for (guint b = 0; b < DELKA_EP_BOARDS; b++)
    {
      const size_t slot = DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * b;
      if (passport_[slot] == 0)
        continue;
      for (guint k = 0; k < DELKA_EP_RECEIVERS; k++)
        if (passport_[slot + 1 + k] != 0
            && passport_[DELKA_EP_RECEIVER_OFFSET + DELKA_EP_RECEIVER_SIZE * k] == channel + 1)
          return (int) b;
    }
  return -1;
}

inline bool
FakeSonar::running (guint channel) const
{
  return mode_ac_[channel].written && mode_ac_[channel].value != 0;
}

inline guint32
FakeSonar::points_locked (guint channel) const
{
  if (channels_[channel].points != 0)
    return channels_[channel].points;
  const Field &f = num_sample_[channel];
  return f.written ? f.value + 1 : 0;
}

inline guint16
FakeSonar::code_locked (guint channel) const
{
  if (channels_[channel].code != 0)
    return channels_[channel].code;
  int b = board_of (channel);
  if (b >= 0)
    {
      guint g = passport_[DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * b + offsetof (EPBoard, output)];
      if (g == 0)
        g = (guint) b + 1;
      if (g < code_zi_.size () && code_zi_[g].written)
        return (guint16) code_zi_[g].value;
    }
  return code_zi_[0].written ? (guint16) code_zi_[0].value : 0;
}

inline gint64
FakeSonar::period_locked () const
{
  if (period_us_ > 0)
    return period_us_;
  if (period_.written)
    return std::max<gint64> (1000, ((gint64) period_.value + 1) * 1000);
  return fake_sonar_detail::kDefaultStringPeriod;
}

inline bool
FakeSonar::has_attitude_sensor () const
{
  for (guint i = 0; i < DELKA_EP_SENSORS; i++)
    if (passport_[DELKA_EP_SENSOR_OFFSET + DELKA_EP_SENSOR_SIZE * i] == 200)
      return true;
  return false;
}

/* ---------------------------------------------------------------------------
 * Scripts
 * ------------------------------------------------------------------------- */

inline void FakeSonar::set_refuse (Pick pick) { change ([&] { refuse_ = std::move (pick); }); }
inline void FakeSonar::set_drop (Pick pick) { change ([&] { drop_ = std::move (pick); }); }

inline void
FakeSonar::set_delay (Pick pick, gint64 delay_us)
{
  change ([&] { delay_pick_ = std::move (pick); delay_us_ = delay_us; });
}

inline void FakeSonar::set_register (guint8 address, guint32 value) { change ([&] { registers_[address] = value; }); }
inline void FakeSonar::pause_answers (bool paused) { change ([&] { answers_paused_ = paused; }); }

inline void
FakeSonar::set_device_number (guint16 number)
{
  change ([&] {
    passport_[offsetof (EP, device_number)] = (guint8) number;
    passport_[offsetof (EP, device_number) + 1] = (guint8) (number >> 8);
  });
}

inline void FakeSonar::pause_state (bool paused) { change ([&] { state_paused_ = paused; }); }

inline void
FakeSonar::set_supply (guint16 millivolts, guint16 power_code)
{
  change ([&] { millivolts_ = millivolts; power_code_ = power_code; });
}

inline void
FakeSonar::set_climate (gfloat humidity, gfloat temperature, gfloat pressure)
{
  change ([&] { humidity_ = humidity; temperature_ = temperature; pressure_ = pressure; });
}

inline void FakeSonar::pause_data (bool paused) { change ([&] { data_paused_ = paused; }); }
inline void FakeSonar::set_points (guint channel, guint32 points) { change ([&] { channels_.at (channel).points = points; }); }
inline void FakeSonar::set_signal_code (guint channel, guint16 code) { change ([&] { channels_.at (channel).code = code; }); }
inline void FakeSonar::set_sample_type (guint channel, guint type) { change ([&] { channels_.at (channel).type = type & 3; }); }
inline void FakeSonar::set_string_period (gint64 period_us) { change ([&] { period_us_ = period_us; }); }

inline void
FakeSonar::set_words (guint channel, std::vector<guint32> words)
{
  change ([&] { channels_.at (channel).words = std::move (words); });
}

inline void FakeSonar::set_noise (guint channel, bool noise) { change ([&] { channels_.at (channel).noise = noise; }); }
inline void FakeSonar::set_writer (Writer writer) { change ([&] { writer_ = std::move (writer); }); }
inline void FakeSonar::pause_imu (bool paused) { change ([&] { imu_paused_ = paused; }); }

inline void
FakeSonar::set_imu (std::array<gint16, 3> gyro, std::array<gint16, 3> accel, guint8 data_length)
{
  change ([&] { gyro_ = gyro; accel_ = accel; imu_length_ = data_length; });
}

inline void FakeSonar::set_imu_enabled (bool enabled) { change ([&] { imu_enabled_ = enabled; }); }

inline void
FakeSonar::set_silent (bool silent)
{
  change ([&] { answers_paused_ = state_paused_ = data_paused_ = imu_paused_ = silent; });
}

inline guint32
FakeSonar::word (gdouble re, gdouble im, guint8 code)
{
  auto half = [] (gdouble x) {
    x = std::isfinite (x) ? std::clamp (x, -1.0, 1.0) : 0.0;
    return (guint32) std::clamp<long> (std::lround (x * 8191.0) + 0x2000, 0, 0x3FFF);
  };
  return (half (re) | ((guint32) (code & 3) << 14)) | (half (im) << 16);
}

inline std::vector<guint32>
FakeSonar::gain_code_words (const std::vector<guint8> &codes)
{
  std::vector<guint32> words (codes.size ());
  for (size_t i = 0; i < codes.size (); i++)
    words[i] = word (0.0, 0.0, codes[i]);
  return words;
}

inline std::vector<guint32>
FakeSonar::echo_words (size_t points, size_t at, size_t length, gdouble amplitude)
{
  std::vector<guint32> words (points, fake_sonar_detail::kSilence);
  for (size_t i = at; i < at + length && i < points; i++)
    words[i] = word ((i - at) % 2 == 0 ? amplitude : -amplitude);
  return words;
}

/* ---------------------------------------------------------------------------
 * Observations
 * ------------------------------------------------------------------------- */

inline std::vector<Datagram>
FakeSonar::commands (size_t from) const
{
  std::lock_guard<std::mutex> g (lock_);
  std::vector<Datagram> out;
  for (const auto &r : received_)
    if (!r.announcement)
      out.push_back (r.bytes);
  if (from >= out.size ())
    return {};
  return std::vector<Datagram> (out.begin () + (std::ptrdiff_t) from, out.end ());
}

inline std::vector<FakeSonar::Received>
FakeSonar::received () const
{
  return read ([&] { return received_; });
}

inline bool
FakeSonar::wait_received (size_t from, const Pick &pick, gint64 timeout_us)
{
  std::unique_lock<std::mutex> g (lock_);
  size_t seen = from;
  return changed_.wait_for (g, std::chrono::microseconds (timeout_us), [&] {
    for (; seen < received_.size (); seen++)
      if (pick (received_[seen].bytes))
        return true;
    return false;
  });
}

inline size_t
FakeSonar::clients () const
{
  return read ([&] { return clients_; });
}

inline std::vector<guint>
FakeSonar::running_channels () const
{
  std::lock_guard<std::mutex> g (lock_);
  std::vector<guint> out;
  for (guint c = 0; c < channels_.size (); c++)
    if (running (c))
      out.push_back (c);
  return out;
}

inline guint64
FakeSonar::strings_sent (guint channel) const
{
  return read ([&] { return channels_.at (channel).sent; });
}

inline guint64
FakeSonar::states_sent () const
{
  return read ([&] { return states_; });
}

inline guint64
FakeSonar::imu_frames_sent () const
{
  return read ([&] { return imu_frames_; });
}

inline guint32
FakeSonar::points (guint channel) const
{
  return read ([&] { return points_locked (channel); });
}

inline guint16
FakeSonar::signal_code (guint channel) const
{
  return read ([&] { return code_locked (channel); });
}

inline gint64
FakeSonar::string_period_us () const
{
  return read ([&] { return period_locked (); });
}

inline gint64
FakeSonar::clock_set_time () const
{
  return read ([&] { return clock_.written ? clock_host_ : 0; });
}

inline guint32
FakeSonar::sonar_time_ms () const
{
  return read ([&] { return sonar_ms (g_get_monotonic_time ()); });
}

inline gint64
FakeSonar::last_state_time () const
{
  return read ([&] { return last_state_; });
}

inline gint64
FakeSonar::last_string_time () const
{
  return read ([&] { return last_string_; });
}

/* The pick runs under the lock, in answer(). */
inline FakeSonar::Pick
FakeSonar::write_of (const std::string &key, std::optional<guint32> value) const
{
  const Field f = resolve (key);
  return [this, f, value] (const Datagram &d) {
    if (f.mask == 0 || !is_command (d, kCommandRegisterWrite) || d.size () < 11 || d[6] != f.address)
      return false;
    auto it = image_.find ((guint8) f.address);
    const guint32 before = it != image_.end () ? (it->second & f.mask) >> f.shift : 0;
    const guint32 after = (get32 (d, 7) & f.mask) >> f.shift;
    return after != before && (!value || after == *value);
  };
}

inline bool
FakeSonar::written (const std::string &key, guint32 *value) const
{
  const Field f = resolve (key);
  std::lock_guard<std::mutex> g (lock_);
  auto it = f.mask != 0 ? image_.find ((guint8) f.address) : image_.end ();
  if (it == image_.end ())
    return false;
  *value = (it->second & f.mask) >> f.shift;
  return true;
}

} // namespace testing_support

#endif /* TESTING_FAKE_SONAR_H */
