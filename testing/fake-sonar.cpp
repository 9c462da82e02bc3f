/* The fake sonar of the tests: see fake-sonar.h. */
#include "fake-sonar.h"

#include "delka-ep.h"
#include "delka-register-const.h"
#include "delka-xml-reader.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testing_support {

namespace {

// Plays the sonar's side of a UDP session so that tests can run without hardware. Commands arrive
// on the peer's thread in answer(), which logs them, asks the scripted predicates and lets reply()
// read or change registers, passport and control word. The thread in run() turns that same state
// into state datagrams, strings and attitude frames for the client that announced itself last. One
// mutex guards what the two threads and the test share, and one condition variable wakes both
// run() and a waiting test. Register fields are resolved from the map in the constructor;
// note_write() then keeps their values current.
constexpr size_t  kPointsPerPacket = 363;
// Periods are in microseconds, the unit of g_get_monotonic_time(): 1000000 between states, 5000
// between attitude frames, and 100000 between strings until a script or a register says otherwise.
constexpr gint64  kStatePeriod = G_USEC_PER_SEC;
constexpr gint64  kImuPeriod = G_USEC_PER_SEC / 200;
constexpr gint64  kDefaultStringPeriod = 100 * 1000;
// Both halves hold 0x2000, the zero of offset binary, so this equals word (0, 0). A word of plain
// zero bits would mean the lowest value in both halves, not silence.
constexpr guint32 kSilence = 0x20002000u;

/* The time after `due` one `period` on; a beat missed by more than a
 * period is not made up. */
gint64
following (gint64 due, gint64 period, gint64 now)
{
  // With due 1000 and period 5000, now 3000 gives 6000 and keeps the beat, while now 7000 gives
  // 12000, one period from now. The first call has due 0 and so starts the beat at now.
  return due + period > now ? due + period : now + period;
}

void
put_float (std::vector<guint8> &b, size_t at, gfloat v)
{
  // Copied bytewise because offsets such as 26 and 30 are not aligned for a float. The bytes go
  // out in host order, which matches the other fields on a little-endian host.
  memcpy (b.data () + at, &v, sizeof v);
}

guint
offset_of (guint32 mask)
{
  guint shift = 0;
  // Counts the zero bits below the lowest set bit: 0x0F00 gives 8. The test for zero keeps an
  // empty mask from looping forever.
  while (mask != 0 && (mask & 1) == 0)
    {
      mask >>= 1;
      shift++;
    }
  return shift;
}

} // namespace

// Members are built in the order the class declares them, with peer_ and thread_ last, so the lock
// and the state that answer() uses exist before the peer gets its handler.
FakeSonar::FakeSonar (Datagram passport, guint32 version, Options options)
  : options_ (options), version_ (version), passport_ (std::move (passport)),
    peer_ ([this] (UdpPeer &p, const Datagram &d) { answer (p, d); })
{
  // A short passport is padded with zero bytes and a long one cut. This comes before
  // has_attitude_sensor(), which indexes the image without looking at its size.
  passport_.resize (DELKA_EP_SIZE, 0);
  imu_enabled_ = has_attitude_sensor ();
  clock_host_ = g_get_monotonic_time ();
  load_map ();
  // Started last, since run() works from the clock, the fields and the attitude flag set above.
  thread_ = std::thread ([this] { run (); });
}

FakeSonar::~FakeSonar ()
{
  peer_.set_handler ({});
  {
    // Setting the flag under the lock keeps it from falling between run()'s test of stop_ and its
    // wait, where the wake-up would be lost until the wait timed out.
    std::lock_guard<std::mutex> g (lock_);
    stop_ = true;
  }
  changed_.notify_all ();
  // run() has to take lock_ again to leave its wait, so the lock is released before this join.
  thread_.join ();
}

/* ---------------------------------------------------------------------------
 * Register fields of the map
 * ------------------------------------------------------------------------- */

void
FakeSonar::load_map ()
{
  // The map is chosen by bits 4 to 15 of the version word: 0x5534 gives 0x553 and the name
  // "pgl553x.xml".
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
  // The deleter drops the reader on an early return. map_ is set after a successful parse, so
  // resolve() sees a parsed map or none.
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
  // Registers count receivers from 1 and the arrays count channels from 0: AR1 is channel 0.
  for (guint n = 1; n <= 7; n++)
    {
      mode_ac_[n - 1] = resolve ("/PGL/AR" + std::to_string (n) + "/w_ModeAc");
      num_sample_[n - 1] = resolve ("/PGL/AR" + std::to_string (n) + "/w_NumSample");
    }
  // Entry 0 is the field without a number, the fallback of code_locked(); entries 1 to 4 belong to
  // the generators of those numbers.
  code_zi_[0] = resolve ("/PGL/GZI/w_CodeZI");
  for (guint g = 1; g < code_zi_.size (); g++)
    code_zi_[g] = resolve ("/PGL/GZI/w_CodeZI" + std::to_string (g));
}

// Without a map, or with a zero mask, the field keeps address G_MAXUINT32. Commands carry a
// one-byte address, so no write matches such a field and it stays unwritten. No lock is needed, as
// map_ does not change after construction.
FakeSonar::Field
FakeSonar::resolve (const std::string &key) const
{
  Field f;
  auto *reader = (DelkaXmlReader *) map_.get ();
  guint32 mask = reader != nullptr ? delka_xml_reader_get_bits_mask (reader, key.c_str ()) : 0;
  if (mask == 0)
    return f;
  f.address = delka_xml_reader_get_address (reader, key.c_str ());
  f.mask = mask;
  f.shift = offset_of (mask);
  return f;
}

/* Takes a register write's first word into the fields at its address. */
void
FakeSonar::note_write (const Datagram &d)
{
  // Four header bytes, a length of two, an address of one and a word of four make 11. A shorter
  // write changes nothing, though reply() still reports success.
  if (d.size () < 11)
    return;
  const guint32 address = d[6];
  const guint32 word = get32 (d, 7);
  /* Multi-word writes fill memories behind a register, not the register. */
  if (options_.keeps_memory && get16 (d, 4) == 4)
    image_[(guint8) address] = word;

  // Fields may share a register, so each one is offered the word and cuts out its own bits: mask
  // 0x0F00 and word 0x1234 give 2.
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
      // Format 3 is plain milliseconds. Otherwise hours start at bit 22, minutes at 16, seconds at
      // 10 and milliseconds at 0: 0x420C04 is 1 h 2 min 3 s 4 ms, or 3723004.
      clock_base_ms_ = time_format_ == 3 ? v
                                         : (v >> 22) * 3600000u + ((v >> 16) & 63) * 60000u
                                             + ((v >> 10) & 63) * 1000u + (v & 1023);
      // Base and host time form a pair: sonar_ms() adds the host time elapsed since this moment to
      // the base.
      clock_host_ = g_get_monotonic_time ();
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

void
FakeSonar::answer (UdpPeer &p, const Datagram &d)
{
  const bool announcement = UdpPeer::is_announcement (d);
  // Held to the end, through the predicates and the send. The mutex is not recursive, so a
  // predicate that called a locking method of this class would deadlock.
  std::unique_lock<std::mutex> g (lock_);
  // Logged before the scripts have their say, so refused, dropped and unanswered datagrams are
  // visible to the test too.
  received_.push_back ({ g_get_monotonic_time (), d, announcement });
  changed_.notify_all ();
  if (answers_paused_)
    return;
  if (announcement)
    {
      client_ = p.remote ();
      // Makes a state datagram due at once for the new client; strings and attitude frames keep
      // their beat.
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
  // Only reply() applies a command, so a refused one changes nothing. A delayed one has been
  // applied by now, and just its answer waits.
  Datagram a = refuse_ && refuse_ (d) ? answer_to (d, 1) : reply (d);
  if (delay_pick_ && delay_pick_ (d))
    {
      // The sender's address is stored with the answer, because another client may be the peer's
      // remote by the time it is due. run() does the sending, and the wake-up lets it shorten its
      // wait.
      delayed_.push_back ({ g_get_monotonic_time () + delay_us_, p.remote (), std::move (a) });
      changed_.notify_all ();
      return;
    }
  p.send (a);
}

/* The answer to a command that is neither refused nor dropped; applies
 * what the command changes. */
Datagram
FakeSonar::reply (const Datagram &d)
{
  const guint8 code = d[3];
  if ((code == kCommandRegisterRead || code == 0x82) && d.size () >= 7)
    {
      Datagram value (4);
      guint32 word = 0;
      // Address 0 cannot be overridden by set_register(). Elsewhere a scripted value hides
      // whatever the client writes.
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
      // The answer has the length asked for, whatever the image holds: 16 bytes asked from 8
      // before the end give 8 bytes of passport and 8 zeros.
      for (size_t i = 0; i < length && address + i < passport_.size (); i++)
        data[i] = passport_[address + i];
      return answer_to (d, 0, data);
    }
  // Runs without keeps_memory as well, since the strings depend on the fields; that option holds
  // back image_ alone.
  if (code == kCommandRegisterWrite)
    note_write (d);
  else if (code == kCommandControlWord && d.size () >= 8)
    control_word_ = get32 (d, 4);
  else if (options_.keeps_memory && code == kCommandPassportWrite && d.size () >= 10)
    {
      size_t length = get16 (d, 4), address = get32 (d, 6);
      // Bounded by the stated length, by the bytes the datagram really has and by the image.
      // board_of() reads the image afresh for each string, but a sensor written here does not
      // change imu_enabled_, which is settled at construction.
      for (size_t i = 0; i < length && 10 + i < d.size () && address + i < passport_.size (); i++)
        passport_[address + i] = d[10 + i];
    }
  else if (options_.keeps_memory && (code == 0x8C || code == 0x8E) && d.size () >= 10)
    return answer_to (d, 0, Datagram (get16 (d, 4), 0));
  // Commands without a case above, too short for it or switched off by the options also end here,
  // as success without data.
  return answer_to (d, 0);
}

/* ---------------------------------------------------------------------------
 * What the sonar sends by itself (on its own thread)
 * ------------------------------------------------------------------------- */

void
FakeSonar::run ()
{
  std::unique_lock<std::mutex> g (lock_);
  while (!stop_)
    {
      gint64 now = g_get_monotonic_time ();
      // Gathers the earliest due time of the pass. The 100 ms are the longest sleep; change() and
      // answer() wake the thread sooner.
      gint64 next = now + 100 * 1000;

      // The whole list is searched, as a changed delay can leave it out of order.
      for (auto it = delayed_.begin (); it != delayed_.end ();)
        if (it->due <= now)
          {
            // An answer that falls due during a pause is discarded, not kept for later.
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
              // A paused beat still moves its due time on. Left in the past, it would make the
              // wait below zero and the loop would spin.
              if (!state_paused_)
                send_state (now);
              next_state_ = now + kStatePeriod;
            }
          next = std::min (next, next_state_);

          if (now >= next_string_)
            {
              if (!data_paused_)
                send_strings (now);
              // The period is read at each beat, so a new one takes effect after the beat already
              // scheduled.
              next_string_ = following (next_string_, period_locked (), now);
            }
          next = std::min (next, next_string_);

          if (imu_enabled_)
            {
              if (now >= next_imu_)
                {
                  if (!imu_paused_)
                    send_imu (now);
                  next_imu_ = following (next_imu_, kImuPeriod, now);
                }
              next = std::min (next, next_imu_);
            }
        }
      // Sending takes time, so the clock is read again and a due time already past becomes a zero
      // wait. The lock is free during the wait alone. Early wake-ups do no harm, as each due time
      // is tested again.
      changed_.wait_for (g, std::chrono::microseconds (std::max<gint64> (next - g_get_monotonic_time (), 0)));
    }
}

guint32
FakeSonar::sonar_ms (gint64 now) const
{
  // With base 5000 and 2999 microseconds elapsed the result is 5002: part milliseconds are cut
  // off.
  return clock_base_ms_ + (guint32) ((now - clock_host_) / 1000);
}

void
FakeSonar::send_state (gint64 now)
{
  packet_.assign (54, 0);
  put16 (packet_, 0, 54);
  packet_[2] = 0x03;
  packet_[3] = 0x21;
  put16 (packet_, 4, passport_[offsetof (EP, model)]);
  put16 (packet_, 6, passport_[offsetof (EP, version)] | (passport_[offsetof (EP, version) + 1] << 8));
  // Bit 31 of the control word is passed on, and the low values 1, 3, 7 and 15 set one status
  // nibble per bit: 0x80000007 gives 0x80000111. Other low values, such as 5, add nothing.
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
  put_float (packet_, 26, humidity_);
  put_float (packet_, 30, temperature_);
  put16 (packet_, 40, power_code_);
  put_float (packet_, 44, pressure_);
  peer_.send_to (client_, packet_.data (), packet_.size ());
  states_++;
  last_state_ = now;
}

void
FakeSonar::send_imu (gint64 now)
{
  const size_t length = imu_length_;
  // Six bytes of datagram header, eight of frame header, then the data.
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
      // A sample that does not fit the scripted length is left out, which keeps the write inside
      // the packet: length 22 holds the three gyro values, 28 the accelerations too.
      if (16 + 2 * i + 2 <= length)
        put16 (packet_, data + 16 + 2 * i, (guint16) gyro_[i]);
      if (22 + 2 * i + 2 <= length)
        put16 (packet_, data + 22 + 2 * i, (guint16) accel_[i]);
    }
  peer_.send_to (client_, packet_.data (), packet_.size ());
  imu_frames_++;
}

void
FakeSonar::send_strings (gint64 now)
{
  // Taken once, so the channels of one beat start from the same time.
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

      // Silence first, so that short scripted words come out padded and a writer may leave words
      // alone.
      string_.assign (points, kSilence);
      // A copy, so a writer's change of the flag lasts for this string and not for the channel.
      bool noise = ch.noise;
      if (writer_)
        writer_ (c, ch.sent, string_.data (), points, &noise);
      else
        std::copy_n (ch.words.begin (), std::min<size_t> (ch.words.size (), points), string_.begin ());

      const guint16 code = code_locked (c);
      // Rounded up: 1000 points go out as 363, 363 and 274. The packets repeat code, time and
      // string number and differ in their index.
      const size_t packets = (points + kPointsPerPacket - 1) / kPointsPerPacket;
      for (size_t i = 0; i < packets; i++)
        {
          const size_t first = i * kPointsPerPacket;
          const size_t n = std::min<size_t> (kPointsPerPacket, points - first);
          packet_.assign (18 + 4 * n, 0);
          packet_[2] = 0x00;
          packet_[3] = 0x10;
          put16 (packet_, 4, code);
          // The time is split into parts: 3723004 becomes 4 ms, 3 s, 2 min and 1 h.
          put16 (packet_, 6, time % 1000);
          packet_[8] = (guint8) (time / 1000 % 60);
          packet_[9] = (guint8) (time / 60000 % 60);
          put16 (packet_, 10, time / 3600000);
          put16 (packet_, 12, (guint32) i);
          // The count sits below the type at bit 11, with noise in bit 15: 363 points of type 1
          // give 0x096B.
          put16 (packet_, 14, (guint32) n | ((ch.type & 3) << 11) | (noise ? 0x8000u : 0));
          // Channel from bit 9, string number modulo 16 from bit 12: channel 2 and string 17 give
          // 0x1400.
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

int
FakeSonar::board_of (guint channel) const
{
  // Finds the first board with a non-zero first byte that flags a receiver slot whose own first
  // byte is the channel's number, counted from 1. Gives -1 when there is none.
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

bool
FakeSonar::running (guint channel) const
{
  // set_points() alone does not start a channel: its mode field must have been written, which
  // needs a map that has it.
  return mode_ac_[channel].written && mode_ac_[channel].value != 0;
}

guint32
FakeSonar::points_locked (guint channel) const
{
  if (channels_[channel].points != 0)
    return channels_[channel].points;
  const Field &f = num_sample_[channel];
  // The register holds the points less one: 1023 means 1024. A written 0 is one point, so 0 here
  // can stand for not set.
  return f.written ? f.value + 1 : 0;
}

guint16
FakeSonar::code_locked (guint channel) const
{
  if (channels_[channel].code != 0)
    return channels_[channel].code;
  int b = board_of (channel);
  if (b >= 0)
    {
      guint g = passport_[DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * b + offsetof (EPBoard, output)];
      // An output of 0 means the generator with the board's own number, counted from 1. A
      // generator beyond 4, or one not written yet, falls through to the field without a number.
      if (g == 0)
        g = (guint) b + 1;
      if (g < code_zi_.size () && code_zi_[g].written)
        return (guint16) code_zi_[g].value;
    }
  return code_zi_[0].written ? (guint16) code_zi_[0].value : 0;
}

gint64
FakeSonar::period_locked () const
{
  if (period_us_ > 0)
    return period_us_;
  // A register value of 49 gives 50000 microseconds. A scripted period is taken as it is and may
  // be shorter than 1 ms.
  if (period_.written)
    return std::max<gint64> (1000, ((gint64) period_.value + 1) * 1000);
  return kDefaultStringPeriod;
}

bool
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

void FakeSonar::set_refuse (Pick pick) { change ([&] { refuse_ = std::move (pick); }); }
// An empty pick ends the script, since answer() tests each predicate before calling it.
void FakeSonar::set_drop (Pick pick) { change ([&] { drop_ = std::move (pick); }); }

void
FakeSonar::set_delay (Pick pick, gint64 delay_us)
{
  change ([&] { delay_pick_ = std::move (pick); delay_us_ = delay_us; });
}

void FakeSonar::set_register (guint8 address, guint32 value) { change ([&] { registers_[address] = value; }); }
void FakeSonar::pause_answers (bool paused) { change ([&] { answers_paused_ = paused; }); }

void
FakeSonar::set_device_number (guint16 number)
{
  change ([&] {
    // Changes the image that passport reads are answered from, low byte first.
    passport_[offsetof (EP, device_number)] = (guint8) number;
    passport_[offsetof (EP, device_number) + 1] = (guint8) (number >> 8);
  });
}

void FakeSonar::pause_state (bool paused) { change ([&] { state_paused_ = paused; }); }

void
FakeSonar::set_supply (guint16 millivolts, guint16 power_code)
{
  change ([&] { millivolts_ = millivolts; power_code_ = power_code; });
}

void
FakeSonar::set_climate (gfloat humidity, gfloat temperature, gfloat pressure)
{
  change ([&] { humidity_ = humidity; temperature_ = temperature; pressure_ = pressure; });
}

void FakeSonar::pause_data (bool paused) { change ([&] { data_paused_ = paused; }); }
// at() throws std::out_of_range for a channel above 6; the lock is released as the exception
// leaves change().
void FakeSonar::set_points (guint channel, guint32 points) { change ([&] { channels_.at (channel).points = points; }); }
void FakeSonar::set_signal_code (guint channel, guint16 code) { change ([&] { channels_.at (channel).code = code; }); }
void FakeSonar::set_sample_type (guint channel, guint type) { change ([&] { channels_.at (channel).type = type & 3; }); }
void FakeSonar::set_string_period (gint64 period_us) { change ([&] { period_us_ = period_us; }); }

void
FakeSonar::set_words (guint channel, std::vector<guint32> words)
{
  change ([&] { channels_.at (channel).words = std::move (words); });
}

void FakeSonar::set_noise (guint channel, bool noise) { change ([&] { channels_.at (channel).noise = noise; }); }
// An empty writer hands the strings back to set_words().
void FakeSonar::set_writer (Writer writer) { change ([&] { writer_ = std::move (writer); }); }
void FakeSonar::pause_imu (bool paused) { change ([&] { imu_paused_ = paused; }); }

void
FakeSonar::set_imu (std::array<gint16, 3> gyro, std::array<gint16, 3> accel, guint8 data_length)
{
  change ([&] { gyro_ = gyro; accel_ = accel; imu_length_ = data_length; });
}

// Overrides what the constructor found in the passport.
void FakeSonar::set_imu_enabled (bool enabled) { change ([&] { imu_enabled_ = enabled; }); }

void
FakeSonar::set_silent (bool silent)
{
  // Sets all four flags, so resuming also lifts pauses made one by one.
  change ([&] { answers_paused_ = state_paused_ = data_paused_ = imu_paused_ = silent; });
}

guint32
FakeSonar::word (gdouble re, gdouble im, guint8 code)
{
  // Zero maps to 0x2000, 1 to 0x3FFF and -1 to 1; infinities and NaN count as zero. word (0.5,
  // 0.0, 2) is 0x2000B000: 0x3000 with the code at bit 14, and 0x2000 above.
  auto half = [] (gdouble x) {
    x = std::isfinite (x) ? std::clamp (x, -1.0, 1.0) : 0.0;
    return (guint32) std::clamp<long> (std::lround (x * 8191.0) + 0x2000, 0, 0x3FFF);
  };
  return (half (re) | ((guint32) (code & 3) << 14)) | (half (im) << 16);
}

std::vector<guint32>
FakeSonar::gain_code_words (const std::vector<guint8> &codes)
{
  std::vector<guint32> words (codes.size ());
  for (size_t i = 0; i < codes.size (); i++)
    words[i] = word (0.0, 0.0, codes[i]);
  return words;
}

std::vector<guint32>
FakeSonar::echo_words (size_t points, size_t at, size_t length, gdouble amplitude)
{
  std::vector<guint32> words (points, kSilence);
  // The sign flips at each point, starting positive at the burst's first one. A burst reaching
  // past the end is cut there.
  for (size_t i = at; i < at + length && i < points; i++)
    words[i] = word ((i - at) % 2 == 0 ? amplitude : -amplitude);
  return words;
}

/* ---------------------------------------------------------------------------
 * Observations
 * ------------------------------------------------------------------------- */

std::vector<Datagram>
FakeSonar::commands (size_t from) const
{
  // Indices here count commands without announcements, so a mark() is no start index for
  // wait_received(), which counts all datagrams.
  std::lock_guard<std::mutex> g (lock_);
  std::vector<Datagram> out;
  for (const auto &r : received_)
    if (!r.announcement)
      out.push_back (r.bytes);
  if (from >= out.size ())
    return {};
  return std::vector<Datagram> (out.begin () + (std::ptrdiff_t) from, out.end ());
}

std::vector<FakeSonar::Received>
FakeSonar::received () const
{
  std::lock_guard<std::mutex> g (lock_);
  return received_;
}

bool
FakeSonar::wait_received (size_t from, const Pick &pick, gint64 timeout_us)
{
  std::unique_lock<std::mutex> g (lock_);
  // Kept between wake-ups, so each logged datagram is tested once. Those already logged count at
  // once, and a timeout gives false. The pick runs under the lock and must not call locking
  // methods of this class.
  size_t seen = from;
  return changed_.wait_for (g, std::chrono::microseconds (timeout_us), [&] {
    for (; seen < received_.size (); seen++)
      if (pick (received_[seen].bytes))
        return true;
    return false;
  });
}

size_t
FakeSonar::clients () const
{
  std::lock_guard<std::mutex> g (lock_);
  return clients_;
}

std::vector<guint>
FakeSonar::running_channels () const
{
  std::lock_guard<std::mutex> g (lock_);
  std::vector<guint> out;
  for (guint c = 0; c < channels_.size (); c++)
    if (running (c))
      out.push_back (c);
  return out;
}

guint64
FakeSonar::strings_sent (guint channel) const
{
  std::lock_guard<std::mutex> g (lock_);
  return channels_.at (channel).sent;
}

guint64
FakeSonar::states_sent () const
{
  std::lock_guard<std::mutex> g (lock_);
  return states_;
}

guint64
FakeSonar::imu_frames_sent () const
{
  std::lock_guard<std::mutex> g (lock_);
  return imu_frames_;
}

// Unlike strings_sent(), this indexes without a check: the channel must be below 7. The same holds
// for signal_code().
guint32
FakeSonar::points (guint channel) const
{
  std::lock_guard<std::mutex> g (lock_);
  return points_locked (channel);
}

guint16
FakeSonar::signal_code (guint channel) const
{
  std::lock_guard<std::mutex> g (lock_);
  return code_locked (channel);
}

gint64
FakeSonar::string_period_us () const
{
  std::lock_guard<std::mutex> g (lock_);
  return period_locked ();
}

gint64
FakeSonar::clock_set_time () const
{
  std::lock_guard<std::mutex> g (lock_);
  // clock_host_ is set at construction too, so the written flag tells a real clock write apart.
  return clock_.written ? clock_host_ : 0;
}

guint32
FakeSonar::sonar_time_ms () const
{
  std::lock_guard<std::mutex> g (lock_);
  return sonar_ms (g_get_monotonic_time ());
}

gint64
FakeSonar::last_state_time () const
{
  std::lock_guard<std::mutex> g (lock_);
  // The moment the sending pass of run() began, slightly before the datagram left.
  return last_state_;
}

gint64
FakeSonar::last_string_time () const
{
  std::lock_guard<std::mutex> g (lock_);
  return last_string_;
}

/* The pick runs under the lock, in answer(). */
FakeSonar::Pick
FakeSonar::write_of (const std::string &key, std::optional<guint32> value) const
{
  const Field f = resolve (key);
  // The pick holds this pointer, so it must not outlive the fake sonar.
  return [this, f, value] (const Datagram &d) {
    if (f.mask == 0 || !is_command (d, kCommandRegisterWrite) || d.size () < 11 || d[6] != f.address)
      return false;
    // answer() asks about dropping and refusing before reply() stores the word, so image_ still
    // has the earlier one. A register not written yet counts as 0, so a first write of 0 is no
    // change.
    auto it = image_.find ((guint8) f.address);
    const guint32 before = it != image_.end () ? (it->second & f.mask) >> f.shift : 0;
    const guint32 after = (get32 (d, 7) & f.mask) >> f.shift;
    return after != before && (!value || after == *value);
  };
}

bool
FakeSonar::written (const std::string &key, guint32 *value) const
{
  const Field f = resolve (key);
  std::lock_guard<std::mutex> g (lock_);
  // An unknown key is sent straight to the not-found case, and *value is left as it was.
  auto it = f.mask != 0 ? image_.find ((guint8) f.address) : image_.end ();
  if (it == image_.end ())
    return false;
  *value = (it->second & f.mask) >> f.shift;
  return true;
}

} // namespace testing_support
