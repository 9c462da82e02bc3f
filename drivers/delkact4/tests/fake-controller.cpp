/*
 * Plays the controller end of a serial line over a pseudo-terminal, so that the driver can be
 * tested without hardware. A background thread cuts the incoming bytes into frames, records them,
 * brings the simulated motion up to the present and writes back a status or an acknowledgement.
 * Test threads script faults and read the records through the same mutex, which the thread gives
 * up while it polls. Time moves the rotator only when a valid frame arrives, and calibration
 * advances by status requests, not by the clock.
 */
#include "fake-controller.h"

#include "nauvix-delkact4-protocol.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace delkact4_fake {

// A terminal that is not in raw mode acts on characters like these instead of passing them on, so
// a frame filled with them shows whether the driver set up its side properly.
static const guint8 control_bytes[] = { 0x03, 0x04, 0x0A, 0x0D, 0x11, 0x13, 0x7F };

/* Offsets of the status frame that the driver does not interpret. */
static const size_t status_spare[] = { 1, 2, 3, 4, 5, 12, 13, 14, 15, 16, 17, 18, 23 };

// A failure returns before the thread is started, which leaves thread_ not joinable; the
// destructor relies on that.
FakeController::FakeController ()
{
  master_ = posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0)
    return;
  // The slave side can be opened only after grantpt() and unlockpt() have succeeded.
  if (grantpt (master_) != 0 || unlockpt (master_) != 0 || ptsname (master_) == NULL)
    {
      close (master_);
      master_ = -1;
      return;
    }
  slave_path_ = ptsname (master_);
  /* Held open so that the pair lives while the driver closes and reopens
   * its side; nobody reads it. */
  slave_ = open (slave_path_.c_str (), O_RDWR | O_NOCTTY | O_CLOEXEC);
  moved_at_ = timer_base_ = g_get_monotonic_time ();
  // Started last and in the body: serve() uses lock_ and state declared after thread_, which are
  // all constructed by now.
  thread_ = std::thread ([this] { serve (); });
}

// The flag is set in a scope of its own, because serve() needs the lock to see it and a join under
// the lock would hang. The descriptors are closed after the thread has ended.
FakeController::~FakeController ()
{
  {
    std::lock_guard<std::mutex> guard (lock_);
    stop_ = true;
  }
  if (thread_.joinable ())
    thread_.join ();
  unplug ();
}

// Read when a calibrate command arrives, so a calibration already running keeps its count.
void
FakeController::set_calibration_polls (int polls)
{
  std::lock_guard<std::mutex> guard (lock_);
  calibration_polls_ = polls;
}

// move() reads the speed anew, so a move under way changes too. At zero or below the rotator
// stands still and the move stays pending.
void
FakeController::set_go_to_speed (double degrees_per_second)
{
  std::lock_guard<std::mutex> guard (lock_);
  go_to_speed_ = degrees_per_second;
}

void
FakeController::set_angle (double degrees)
{
  std::lock_guard<std::mutex> guard (lock_);
  motion_ = Motion::IDLE;
  angle_ = degrees;
}

// Changes the reported byte alone: motion and calibration go on, and the state stays until it is
// set back to 0.
void
FakeController::set_error (guint8 state)
{
  std::lock_guard<std::mutex> guard (lock_);
  error_ = state;
}

void
FakeController::corrupt_status (int count)
{
  std::lock_guard<std::mutex> guard (lock_);
  corrupt_ = count;
}

void
FakeController::stray_bytes (int count)
{
  std::lock_guard<std::mutex> guard (lock_);
  stray_ = count;
}

void
FakeController::send_control_bytes (bool on)
{
  std::lock_guard<std::mutex> guard (lock_);
  control_bytes_ = on;
}

// The angle survives, as the mechanics do not move. Setting calibration_left_ to -1 also abandons
// a calibration in progress.
void
FakeController::power_cycle ()
{
  std::lock_guard<std::mutex> guard (lock_);
  reset_word_ = NAUVIX_DELKACT4_RESET_WORD;
  calibrated_ = false;
  calibration_left_ = -1;
  motion_ = Motion::IDLE;
  timer_base_ = g_get_monotonic_time ();
}

// May be called twice, as the destructor does after a test's own call: the descriptors are -1 by
// then. serve() idles from here on.
void
FakeController::unplug ()
{
  std::lock_guard<std::mutex> guard (lock_);
  if (master_ >= 0)
    close (master_);
  if (slave_ >= 0)
    close (slave_);
  master_ = slave_ = -1;
}

std::vector<std::vector<guint8>>
FakeController::frames () const
{
  std::lock_guard<std::mutex> guard (lock_);
  return frames_;
}

// Takes no lock itself, since frames() does and the mutex is not recursive. The record starts at
// byte 7 of the frame.
std::vector<std::vector<guint8>>
FakeController::commands () const
{
  std::vector<std::vector<guint8>> out;
  for (const auto &f : frames ())
    if (f.size () == NAUVIX_DELKACT4_COMMAND_FRAME_SIZE)
      out.emplace_back (f.begin () + 7, f.begin () + 7 + NAUVIX_DELKACT4_COMMAND_SIZE);
  return out;
}

std::vector<gint64>
FakeController::poll_times () const
{
  std::lock_guard<std::mutex> guard (lock_);
  return polls_;
}

size_t
FakeController::bad_bytes () const
{
  std::lock_guard<std::mutex> guard (lock_);
  return bad_bytes_;
}

// The angle as of the last valid frame, not of this moment.
double
FakeController::angle () const
{
  std::lock_guard<std::mutex> guard (lock_);
  return angle_;
}

bool
FakeController::calibrated () const
{
  std::lock_guard<std::mutex> guard (lock_);
  return calibrated_;
}

void
FakeController::clear_seen ()
{
  std::lock_guard<std::mutex> guard (lock_);
  frames_.clear ();
  polls_.clear ();
  bad_bytes_ = 0;
}

// `done` must not call a method that takes the lock, or it hangs. It is tested before the first
// wait and again after each answered frame, so it should depend on the frames it is given.
bool
FakeController::wait_for (const std::function<bool (const std::vector<std::vector<guint8>> &)> &done,
                          gint64 timeout_us) const
{
  std::unique_lock<std::mutex> guard (lock_);
  return changed_.wait_for (guard, std::chrono::microseconds (timeout_us),
                            [&] { return done (frames_); });
}

// The count runs from the start or the last clear_seen(); for new commands, add the number already
// there.
bool
FakeController::wait_commands (size_t count, gint64 timeout_us) const
{
  return wait_for ([count] (const std::vector<std::vector<guint8>> &frames) {
      size_t n = std::count_if (frames.begin (), frames.end (), [] (const std::vector<guint8> &f) {
          return f.size () == NAUVIX_DELKACT4_COMMAND_FRAME_SIZE;
        });
      return n >= count;
    }, timeout_us);
}

void
FakeController::serve ()
{
  std::vector<guint8> in;
  std::vector<guint8> out;
  for (;;)
    {
      int fd;
      {
        std::lock_guard<std::mutex> guard (lock_);
        if (stop_)
          return;
        fd = master_;
      }
      if (fd < 0)
        {
          g_usleep (10000);
          continue;
        }
      struct pollfd p = { fd, POLLIN, 0 };
      // Polls without the lock so that the script methods are not held up; the timeout bounds how
      // long a stop goes unnoticed.
      int r = poll (&p, 1, 20);
      if (r <= 0 || (p.revents & POLLIN) == 0)
        {
          if (r > 0)
            g_usleep (10000); /* hang-up or error: wait for unplug or stop */
          continue;
        }
      guint8 chunk[256];
      ssize_t n;
      {
        /* Under the lock: unplug() closes the descriptor under it, so a
         * number reused by another open is never read. */
        std::lock_guard<std::mutex> guard (lock_);
        if (master_ != fd)
          continue;
        n = read (fd, chunk, sizeof chunk);
      }
      if (n <= 0)
        continue;
      in.insert (in.end (), chunk, chunk + n);

      /* Take every whole frame from the front of the input. */
      for (;;)
        {
          // With no 0xAA in the input, `start` is the end and everything is dropped as bad.
          auto start = std::find (in.begin (), in.end (), (guint8) 0xAA);
          std::lock_guard<std::mutex> guard (lock_);
          bad_bytes_ += start - in.begin ();
          in.erase (in.begin (), start);
          if (in.size () < 5)
            break;
          // Requests carry their type in byte 4, the answers below in byte 3.
          size_t size = in[4] == NAUVIX_DELKACT4_FRAME_STATUS ? NAUVIX_DELKACT4_STATUS_REQUEST_SIZE
                      : in[4] == NAUVIX_DELKACT4_FRAME_COMMAND ? NAUVIX_DELKACT4_COMMAND_FRAME_SIZE
                      : 0;
          if (size != 0 && in.size () < size)
            break;
          if (size == 0 || !nauvix_delkact4_checksum_ok (in.data (), size))
            {
              bad_bytes_++;
              // Drops the 0xAA alone, not the whole length, so a good frame that begins inside a
              // bad one is still found.
              in.erase (in.begin ());
              continue;
            }
          frames_.emplace_back (in.begin (), in.begin () + size);
          gint64 now = g_get_monotonic_time ();
          // Before the answer, so that a status carries the present angle and a new command starts
          // from where the old motion got to.
          move (now);
          out.clear ();
          if (size == NAUVIX_DELKACT4_STATUS_REQUEST_SIZE)
            answer_status (now, out);
          else
            answer_command (in.data () + 7, now, out);
          in.erase (in.begin (), in.begin () + size);
          size_t done = 0;
          while (done < out.size () && master_ >= 0)
            {
              ssize_t w = write (master_, out.data () + done, out.size () - done);
              if (w < 0 && errno == EINTR)
                continue;
              if (w <= 0)
                break;
              done += (size_t) w;
            }
          // Still under the lock, so a woken waiter sees the command's effect as well as its
          // frame.
          changed_.notify_all ();
        }
    }
}

/* Advances the motion to `now`; called with the lock held. */
void
FakeController::move (gint64 now)
{
  double step = (now - moved_at_) / 1e6;
  // Updated when idle too; otherwise the next motion would be credited with the idle time.
  moved_at_ = now;
  // Spends the time leg by leg. A sweep of -5 to 5 at 10 degrees/s, at -5 and heading for 5, given
  // 1.5 s: the first leg takes 1.0 s, the other 0.5 s brings it back to 0.
  while (motion_ != Motion::IDLE && step > 0.0)
    {
      double speed = motion_ == Motion::GO_TO ? go_to_speed_ : speed_;
      if (speed <= 0.0)
        return;
      double distance = std::fabs (target_ - angle_);
      if (distance > speed * step)
        {
          angle_ += (target_ > angle_ ? 1.0 : -1.0) * speed * step;
          return;
        }
      angle_ = target_;
      step -= distance / speed;
      if (motion_ == Motion::GO_TO)
        motion_ = Motion::IDLE;
      else if (scan_from_ == scan_to_)
        return;
      else
        target_ = target_ == scan_to_ ? scan_from_ : scan_to_;
    }
}

// Must run before the checksum is computed. The bytes replaced include the type in byte 3.
void
FakeController::fill_control_bytes (guint8 *frame, size_t size) const
{
  if (!control_bytes_)
    return;
  size_t k = 0;
  if (size == NAUVIX_DELKACT4_ACK_SIZE)
    for (size_t i = 1; i < 4; i++)
      frame[i] = control_bytes[k++ % G_N_ELEMENTS (control_bytes)];
  else
    for (size_t i : status_spare)
      frame[i] = control_bytes[k++ % G_N_ELEMENTS (control_bytes)];
}

void
FakeController::answer_status (gint64 now, std::vector<guint8> &out)
{
  polls_.push_back (now);
  // The poll being answered counts: with 3, the third status already reports the calibration.
  if (calibration_left_ > 0 && --calibration_left_ == 0)
    {
      calibrated_ = true;
      angle_ = 0.0;
      motion_ = Motion::IDLE;
    }

  out.assign (NAUVIX_DELKACT4_STATUS_FRAME_SIZE, 0);
  guint8 *f = out.data ();
  f[0] = 0xAA;
  f[3] = NAUVIX_DELKACT4_FRAME_STATUS;
  fill_control_bytes (f, out.size ());
  guint8 *record = f + NAUVIX_DELKACT4_STATUS_OFFSET;
  record[NAUVIX_DELKACT4_STATUS_STATE] = error_;
  record[NAUVIX_DELKACT4_STATUS_CALIBRATED] = calibrated_ ? 1 : 0;
  // The code is (angle + 90) * 64 in 16 bits, so it ends at 65535 / 64 - 90, about 933.98 degrees.
  double a = std::min (std::max (angle_, -90.0), 65535 / 64.0 - 90.0);
  nauvix_delkact4_write_u16 (record + NAUVIX_DELKACT4_STATUS_ANGLE, nauvix_delkact4_angle_code (a));
  nauvix_delkact4_write_u16 (record + NAUVIX_DELKACT4_STATUS_RESET, reset_word_);
  nauvix_delkact4_write_u32 (record + NAUVIX_DELKACT4_STATUS_TIMER,
                             (guint32) ((now - timer_base_) / 1000));
  f[out.size () - 1] = nauvix_delkact4_checksum (f, out.size ());
  if (corrupt_ > 0)
    {
      corrupt_--;
      f[out.size () - 1]++;
    }
  if (stray_ > 0)
    {
      // Comes last, since the insert may move the buffer and leave `f` dangling. 0x55 cannot be
      // taken for a frame start.
      out.insert (out.begin (), (size_t) stray_, 0x55);
      stray_ = 0;
    }
}

void
FakeController::answer_command (const guint8 *record, gint64 now, std::vector<guint8> &out)
{
  switch (record[0])
    {
    case NAUVIX_DELKACT4_CMD_RESET:
      motion_ = Motion::IDLE;
      break;
    case NAUVIX_DELKACT4_CMD_CALIBRATE:
      calibrated_ = false;
      reset_word_ = 0;
      motion_ = Motion::IDLE;
      // A count of 0 becomes 1, because answer_status() counts down from positive values only.
      calibration_left_ = calibration_polls_ < 0 ? -1 : std::max (calibration_polls_, 1);
      break;
    case NAUVIX_DELKACT4_CMD_GO_TO:
      motion_ = Motion::GO_TO;
      target_ = nauvix_delkact4_angle_from_code (nauvix_delkact4_read_u16 (record + 2));
      break;
    case NAUVIX_DELKACT4_CMD_SCAN:
      motion_ = Motion::SCAN;
      scan_from_ = nauvix_delkact4_angle_from_code (nauvix_delkact4_read_u16 (record + 2));
      scan_to_ = nauvix_delkact4_angle_from_code (nauvix_delkact4_read_u16 (record + 4));
      // Speed is in 1/64 degree per second: 0x0280 = 640 gives 10.
      speed_ = nauvix_delkact4_read_u16 (record + 6) / 64.0;
      target_ = scan_from_;
      break;
    case NAUVIX_DELKACT4_CMD_TIMER_RESET:
      timer_base_ = now;
      break;
    default:
      break;
    }

  // Unknown commands are acknowledged too, though they change nothing.
  out.assign (NAUVIX_DELKACT4_ACK_SIZE, 0);
  out[0] = 0xAA;
  out[3] = NAUVIX_DELKACT4_FRAME_COMMAND;
  fill_control_bytes (out.data (), out.size ());
  out[4] = nauvix_delkact4_checksum (out.data (), out.size ());
}

} // namespace delkact4_fake
