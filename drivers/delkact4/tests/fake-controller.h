/* A fake rotator controller on the master side of a pseudo-terminal.
 *
 * It answers status requests and command frames the way the controller
 * does: command 0 stops any motion and keeps the calibration, command 1
 * calibrates after a number of status polls, command 2 moves to an angle at
 * the go-to speed, command 3 sweeps between two angles at the given speed,
 * command 10 restarts the millisecond timer.  A scripted power cycle sets
 * the reset word to 0xFFFF and clears the calibration (the reset word stays
 * set until the next calibrate command).  Frames with a wrong checksum are
 * skipped byte by byte.
 *
 * The slave side stays open in the controller too, so the driver may close
 * and reopen it; unplug() closes both sides, as pulling the cable does.
 * Every method may be called from any thread. */
#ifndef DELKACT4_FAKE_CONTROLLER_H
#define DELKACT4_FAKE_CONTROLLER_H

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace delkact4_fake {

class FakeController
{
public:
  /* Opens a new pseudo-terminal pair and starts serving it; ok() is false
   * when no pair could be had. */
  FakeController ();
  ~FakeController ();

  FakeController (const FakeController &) = delete;
  FakeController &operator= (const FakeController &) = delete;

  bool ok () const { return master_ >= 0; }
  const std::string &slave_path () const { return slave_path_; }

  /* -- script -- */
  /* Status polls after command 1 until calibrated; -1: never. */
  void set_calibration_polls (int polls);
  /* Degrees per second of a go-to move. */
  void set_go_to_speed (double degrees_per_second);
  /* Puts the rotator at an angle (any the angle code can carry), motion
   * stopped, as a worn encoder might report it. */
  void set_angle (double degrees);
  /* Controller state byte of every following status. */
  void set_error (guint8 state);
  /* The next `count` status frames carry a last byte off by one. */
  void corrupt_status (int count);
  /* The next status frame comes after `count` stray bytes, as line noise
   * would put them before it. */
  void stray_bytes (int count);
  /* Fills the uninterpreted bytes of statuses and acknowledgements with the
   * control characters 03 04 0A 0D 11 13 7F. */
  void send_control_bytes (bool on);
  /* Reset word 0xFFFF, calibration lost, motion stopped, timer restarted. */
  void power_cycle ();
  /* Closes both sides of the pair. */
  void unplug ();

  /* -- what was seen -- */
  /* Every well-formed frame received, in order. */
  std::vector<std::vector<guint8>> frames () const;
  /* Command records (12 bytes) of the command frames received. */
  std::vector<std::vector<guint8>> commands () const;
  /* Monotonic times (us) of the status requests received. */
  std::vector<gint64> poll_times () const;
  size_t bad_bytes () const;
  double angle () const;
  bool calibrated () const;
  void clear_seen ();

  /* Waits up to `timeout_us` for `done` to hold; `done` runs under the
   * controller's lock with the frames received so far. */
  bool wait_for (const std::function<bool (const std::vector<std::vector<guint8>> &)> &done,
                 gint64 timeout_us) const;
  /* Waits until at least `count` command frames were received. */
  bool wait_commands (size_t count, gint64 timeout_us) const;

private:
  enum class Motion { IDLE, GO_TO, SCAN };

  void serve ();
  void handle (const guint8 *frame, size_t size);
  void move (gint64 now);
  void answer_status (gint64 now, std::vector<guint8> &out);
  void answer_command (const guint8 *record, gint64 now, std::vector<guint8> &out);
  void fill_control_bytes (guint8 *frame, size_t size) const;

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::thread thread_;

  /* Everything below is guarded by lock_. */
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool stop_ = false;
  int calibration_polls_ = 3;
  int calibration_left_ = -1;
  double go_to_speed_ = 10.0;
  guint8 error_ = 0;
  int corrupt_ = 0;
  int stray_ = 0;
  bool control_bytes_ = false;
  bool calibrated_ = false;
  guint16 reset_word_ = 0;
  double angle_ = 0.0;
  Motion motion_ = Motion::IDLE;
  double target_ = 0.0;
  double scan_from_ = 0.0;
  double scan_to_ = 0.0;
  double speed_ = 0.0;
  gint64 moved_at_ = 0;
  gint64 timer_base_ = 0;
  std::vector<std::vector<guint8>> frames_;
  std::vector<gint64> polls_;
  size_t bad_bytes_ = 0;
};

} // namespace delkact4_fake

#endif /* DELKACT4_FAKE_CONTROLLER_H */
