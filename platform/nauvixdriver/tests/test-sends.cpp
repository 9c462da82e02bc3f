/*
 * Sends state, log, sensor and sonar data through the driver send functions and checks what
 * registered sinks receive. A sink is registered without naming a device, so a test has to remove
 * its own sink before it ends; Registered does that for recorders, and the blocking sink is
 * removed by the test that uses it. The tests then read records back from the recorder and compare
 * them with what was sent, after the sender has changed or reused its memory. Further tests cover
 * the limit on kept records, many senders at once, removal of a sink during a call, and refused
 * arguments.
 */
#include <gtest/gtest.h>

#include "log-capture.h"
#include "test-device.h"

#include <nauvix-log-level.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Records = std::unique_ptr<GPtrArray, decltype (&g_ptr_array_unref)>;

// The unique_ptr takes over the array reference, so a temporary such as records_of (...)->len
// releases the array at the end of the expression.
Records
records_of (NauvixDriverRecorder *r, NauvixDriverRecordKind kind)
{
  return Records (nauvix_driver_recorder_get (r, kind), g_ptr_array_unref);
}

// Returns a borrowed pointer that is good only while the Records lives. g_ptr_array_index does not
// check bounds, so assert the length before indexing.
NauvixDriverRecord *
at (const Records &records, guint i)
{
  return static_cast<NauvixDriverRecord *> (g_ptr_array_index (records.get (), i));
}

// Passes the size explicitly, so NUL bytes inside or at the end of the data count in comparisons.
// A NULL pointer with size 0 gives an empty string.
std::string
bytes_of (NauvixBuffer *buffer)
{
  guint32 size = 0;
  auto *data = static_cast<const char *> (nauvix_buffer_get (buffer, &size));
  return std::string (data != NULL ? data : "", size);
}

/* A recorder registered for the life of the fixture. */
struct Registered
{
  // An owned reference, dropped in the destructor.
  NauvixDriverRecorder *recorder;
  explicit Registered (guint capacity) : recorder (nauvix_driver_recorder_new (capacity))
  {
    nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (recorder));
  }
  // Runs on an early return from a failed ASSERT too, so no recorder stays registered for the
  // tests that follow. The sink is removed before the reference is dropped, because sends may call
  // into it until then.
  ~Registered ()
  {
    nauvix_driver_sink_remove (NAUVIX_DRIVER_SINK (recorder));
    g_object_unref (recorder);
  }
};

} // namespace

// Makes all sends first and reads all records afterwards, with each source changed in between. A
// record that kept a pointer to the sender's memory instead of a copy would show the later value.
TEST (Sends, EveryKindArrivesAsADeepCopy)
{
  TestDevice *device = test_device_new ();
  NauvixDevice *dev = NAUVIX_DEVICE (device);
  // The capacity counts per kind: eight records are sent below, two of them acoustic, and all
  // eight are expected back.
  Registered reg (4);
  NauvixBuffer *buffer = nauvix_buffer_new ();

  // The state goes out from a thread of its own so that the record's thread name can be told from
  // the main thread's. The join keeps the sends in a fixed order.
  std::thread ([&] {
    // Linux allows 15 characters plus the NUL for a thread name; this one has 12, so it is set in
    // full.
    pthread_setname_np (pthread_self (), "delka4-guard");
    test_device_set_state (device, 3, 42);
    nauvix_device_driver_send_state (dev, "dev");
  }).join ();
  // Changes the state after the send: the record must still say 3 and 42.
  test_device_set_state (device, 0, 0);

  gchar text[] = "Power good, 12.0V";
  nauvix_device_driver_send_log (dev, "dev", 1000, NAUVIX_LOG_LEVEL_INFO, text);
  text[0] = 'X';

  // The text has 16 characters, so 17 takes in the terminating NUL, and the check below expects
  // all 17 bytes.
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_STRING, "$QZRA,1.000*00\r\n", 17);
  nauvix_sensor_driver_send_data (dev, "rot", NAUVIX_SOURCE_NMEA, 2000, buffer);
  NauvixAcousticDataInfo info = {};
  info.data_type = NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT;
  info.data_rate = 100000;
  info.antenna.group = 2;
  info.adc.voltage_scale = 2.5;
  nauvix_sonar_driver_send_source_info (dev, NAUVIX_SOURCE_ECHOSOUNDER, 1, "400", NULL, &info);
  // The info struct was passed by pointer; the record must keep 100000 although the caller's copy
  // now says 0.
  info.data_rate = 0;
  // A NULL buffer is an accepted signal and must arrive as a record whose data is NULL.
  nauvix_sonar_driver_send_signal (dev, NAUVIX_SOURCE_ECHOSOUNDER, 1, 3000, NULL);
  gfloat gains[3] = { 1, 2, 3 };
  // The length is 3 floats, not bytes. This also overwrites the buffer that carried the sensor
  // string, which the sensor record must not notice.
  nauvix_buffer_set_float (buffer, gains, 3);
  nauvix_sonar_driver_send_tvg (dev, NAUVIX_SOURCE_ECHOSOUNDER, 2, 4000, buffer);

  /* The driver wraps its own memory and reuses it for the next string. */
  guint32 samples[4] = { 1, 2, 3, 4 };
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_ADC_24BIT, samples, sizeof samples);
  nauvix_sonar_driver_send_acoustic_data (dev, NAUVIX_SOURCE_SIDE_SCAN_PORT, 1, TRUE, 5000, buffer);
  // The buffer wraps the array itself, so this write alone changes what the next send carries: the
  // first record must hold 1 and the second 99.
  samples[0] = 99;
  nauvix_sonar_driver_send_acoustic_data (dev, NAUVIX_SOURCE_SIDE_SCAN_PORT, 1, FALSE, 5001, buffer);

  auto state = records_of (reg.recorder, NAUVIX_DRIVER_RECORD_STATE);
  ASSERT_EQ (state->len, 1u);
  EXPECT_STREQ (at (state, 0)->name, "dev");
  EXPECT_STREQ (at (state, 0)->thread_name, "delka4-guard");
  // Compares addresses only; the record's device is not dereferenced.
  EXPECT_EQ (at (state, 0)->device, (gconstpointer) device);
  ASSERT_NE (at (state, 0)->state, nullptr);
  const gchar *const *names = nauvix_param_list_params (at (state, 0)->state);
  ASSERT_EQ (g_strv_length ((gchar **) names), 2u); /* only the keys under /state/dev */
  EXPECT_EQ (nauvix_param_list_get_enum (at (state, 0)->state, "/state/dev/status"), 3);
  EXPECT_EQ (nauvix_param_list_get_integer (at (state, 0)->state, "/state/dev/value"), 42);

  auto log = records_of (reg.recorder, NAUVIX_DRIVER_RECORD_LOG);
  ASSERT_EQ (log->len, 1u);
  EXPECT_STREQ (at (log, 0)->text, "Power good, 12.0V");
  EXPECT_EQ (at (log, 0)->level, (guint) NAUVIX_LOG_LEVEL_INFO);
  EXPECT_EQ (at (log, 0)->time, 1000);

  auto sensor = records_of (reg.recorder, NAUVIX_DRIVER_RECORD_SENSOR_DATA);
  ASSERT_EQ (sensor->len, 1u);
  EXPECT_STREQ (at (sensor, 0)->name, "rot");
  EXPECT_EQ (at (sensor, 0)->source, NAUVIX_SOURCE_NMEA);
  EXPECT_EQ (bytes_of (at (sensor, 0)->data), std::string ("$QZRA,1.000*00\r\n", 17));

  auto source_info = records_of (reg.recorder, NAUVIX_DRIVER_RECORD_SOURCE_INFO);
  ASSERT_EQ (source_info->len, 1u);
  EXPECT_STREQ (at (source_info, 0)->text, "400");
  EXPECT_EQ (at (source_info, 0)->actuator, nullptr);
  EXPECT_EQ (at (source_info, 0)->info.data_type, NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT);
  EXPECT_EQ (at (source_info, 0)->info.data_rate, 100000);
  EXPECT_EQ (at (source_info, 0)->info.antenna.group, 2u);
  EXPECT_EQ (at (source_info, 0)->info.adc.voltage_scale, 2.5);

  auto signal = records_of (reg.recorder, NAUVIX_DRIVER_RECORD_SIGNAL);
  ASSERT_EQ (signal->len, 1u);
  EXPECT_EQ (at (signal, 0)->data, nullptr);
  EXPECT_EQ (at (signal, 0)->source, NAUVIX_SOURCE_ECHOSOUNDER);

  auto tvg = records_of (reg.recorder, NAUVIX_DRIVER_RECORD_TVG);
  ASSERT_EQ (tvg->len, 1u);
  EXPECT_EQ (at (tvg, 0)->channel, 2u);
  guint32 n = 0;
  gfloat *copied = nauvix_buffer_get_float (at (tvg, 0)->data, &n);
  ASSERT_EQ (n, 3u);
  EXPECT_EQ (copied[2], 3.0f);

  auto acoustic = records_of (reg.recorder, NAUVIX_DRIVER_RECORD_ACOUSTIC);
  ASSERT_EQ (acoustic->len, 2u);
  guint32 first[4];
  memcpy (first, nauvix_buffer_get (at (acoustic, 0)->data, NULL), sizeof first);
  EXPECT_EQ (first[0], 1u);
  EXPECT_TRUE (at (acoustic, 0)->noise);
  EXPECT_EQ (nauvix_buffer_get_data_type (at (acoustic, 0)->data), NAUVIX_DATA_TYPE_ADC_24BIT);
  EXPECT_EQ (*(guint32 *) nauvix_buffer_get (at (acoustic, 1)->data, NULL), 99u);
  EXPECT_LT (at (acoustic, 0)->sequence, at (acoustic, 1)->sequence);
  // Sequence numbers run across kinds: the gains were sent before the acoustic data, so their
  // record has the lower number.
  EXPECT_GT (at (acoustic, 0)->sequence, at (tvg, 0)->sequence);

  g_object_unref (buffer);
  g_object_unref (device);
}

// Six sends go into a recorder of capacity 2. Records 1 and 2 are held by the test while 3 to 6
// push them out, which shows whether a record in use is overwritten.
TEST (Sends, RecorderKeepsTheNewestAndReusesWhatNobodyHolds)
{
  TestDevice *device = test_device_new ();
  Registered reg (2);
  NauvixBuffer *buffer = nauvix_buffer_new ();
  guint32 value = 0;
  // Wraps the loop variable itself, so each send carries the current value, 1 to 6, without
  // touching the buffer again.
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_ADC_24BIT, &value, sizeof value);

  // A unique_ptr with a function pointer as deleter cannot be default-constructed, so the deleter
  // is given even for an empty one.
  Records held (nullptr, g_ptr_array_unref);
  for (value = 1; value <= 6; value++)
    {
      nauvix_sonar_driver_send_acoustic_data (NAUVIX_DEVICE (device), NAUVIX_SOURCE_ECHOSOUNDER, 1, FALSE, value,
                                              buffer);
      // At this point the recorder is full, and the next send already has to drop record 1.
      if (value == 2)
        held = records_of (reg.recorder, NAUVIX_DRIVER_RECORD_ACOUSTIC); /* records 1 and 2 */
    }
  // The count covers all six sends, not just the two records still kept.
  EXPECT_EQ (nauvix_driver_recorder_get_count (reg.recorder, NAUVIX_DRIVER_RECORD_ACOUSTIC), 6u);
  auto kept = records_of (reg.recorder, NAUVIX_DRIVER_RECORD_ACOUSTIC);
  ASSERT_EQ (kept->len, 2u);
  EXPECT_EQ (at (kept, 0)->time, 5);
  EXPECT_EQ (at (kept, 1)->time, 6);
  /* Dropped records a caller still holds are not reused under it. */
  ASSERT_EQ (held->len, 2u);
  EXPECT_EQ (at (held, 0)->time, 1);
  // The wrapped variable is 7 after the loop, so reading 2 here proves both the copy and that the
  // held record was not reused.
  EXPECT_EQ (*(guint32 *) nauvix_buffer_get (at (held, 1)->data, NULL), 2u);

  // Taking hands over the two kept records and leaves the recorder empty, whereas the earlier get
  // left them in place.
  auto taken = Records (nauvix_driver_recorder_take (reg.recorder, NAUVIX_DRIVER_RECORD_ACOUSTIC), g_ptr_array_unref);
  EXPECT_EQ (taken->len, 2u);
  EXPECT_EQ (records_of (reg.recorder, NAUVIX_DRIVER_RECORD_ACOUSTIC)->len, 0u);
  // Only six sends were made, so a wait for 7 must give up and return FALSE.
  EXPECT_FALSE (nauvix_driver_recorder_wait (reg.recorder, NAUVIX_DRIVER_RECORD_ACOUSTIC, 7, 0.05));
  g_object_unref (buffer);
  g_object_unref (device);
}

// Eight threads send 400 blocks each while one recorder stays registered and another is added and
// removed in a loop. Channel and time together name one send, so duplicates, losses and mixed-up
// data can all be told apart.
TEST (Sends, EachSeenOnceByEverySinkWhileAnotherComesAndGoes)
{
  constexpr guint kThreads = 8, kSends = 400;
  TestDevice *device = test_device_new ();
  // Room for all 3200 sends, so nothing is dropped and a missing record means a lost send. It is
  // registered before the first sender starts.
  Registered stays (kThreads * kSends);
  std::atomic<bool> done { false };

  std::vector<std::thread> senders;
  // Captures t by value, since the loop changes it while the threads run.
  for (guint t = 0; t < kThreads; t++)
    senders.emplace_back ([&, t] {
      NauvixBuffer *buffer = nauvix_buffer_new ();
      guint32 words[64];
      for (guint i = 0; i < kSends; i++)
        {
          // All 64 words get the same value, for example 300007 for thread 3 and send 7. With i
          // below 400 no two sends share a value, and a copy torn between two sends would have
          // unequal words.
          for (guint32 &w : words)
            w = t * 100000 + i;
          // The same array is refilled as soon as the send returns, so each sink must have its
          // copy by then.
          nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_ADC_24BIT, words, sizeof words);
          nauvix_sonar_driver_send_acoustic_data (NAUVIX_DEVICE (device), NAUVIX_SOURCE_SIDE_SCAN_PORT, t, FALSE, i,
                                                  buffer);
        }
      g_object_unref (buffer);
    });

  /* A second recorder registered and removed over and over meanwhile:
   * whatever it saw, it saw once and intact. */
  std::thread churn ([&] {
    while (!done.load ())
      {
        NauvixDriverRecorder *r = nauvix_driver_recorder_new (kThreads * kSends);
        nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (r));
        std::this_thread::yield ();
        nauvix_driver_sink_remove (NAUVIX_DRIVER_SINK (r));
        // Read only after the removal, when no further sends are due to change the records. The
        // recorder may have seen any number of sends, even none, so no count is checked here.
        auto seen = records_of (r, NAUVIX_DRIVER_RECORD_ACOUSTIC);
        std::set<std::pair<guint, gint64>> once;
        for (guint i = 0; i < seen->len; i++)
          {
            // emplace gives false in second if the pair was there already, that is, if the send
            // was recorded twice.
            EXPECT_TRUE (once.emplace (at (seen, i)->channel, at (seen, i)->time).second);
            EXPECT_EQ (*(guint32 *) nauvix_buffer_get (at (seen, i)->data, NULL),
                       at (seen, i)->channel * 100000 + at (seen, i)->time);
          }
        // The array in seen is released after this, at the end of the round, so it must hold up
        // without the recorder.
        g_object_unref (r);
      }
  });
  for (auto &s : senders)
    s.join ();
  // Set only after all senders have ended, so recorders come and go during the whole time of
  // sending.
  done = true;
  churn.join ();

  ASSERT_EQ (nauvix_driver_recorder_get_count (stays.recorder, NAUVIX_DRIVER_RECORD_ACOUSTIC), kThreads * kSends);
  auto all = records_of (stays.recorder, NAUVIX_DRIVER_RECORD_ACOUSTIC);
  std::map<guint, std::set<gint64>> per_thread;
  for (guint i = 0; i < all->len; i++)
    {
      NauvixDriverRecord *r = at (all, i);
      guint32 size = 0;
      auto *words = static_cast<const guint32 *> (nauvix_buffer_get (r->data, &size));
      ASSERT_EQ (size, 64 * sizeof (guint32));
      EXPECT_EQ (words[0], r->channel * 100000 + r->time);
      // First and last word agree only if the block was copied whole from one send.
      EXPECT_EQ (words[63], words[0]);
      EXPECT_TRUE (per_thread[r->channel].insert (r->time).second);
    }
  // Unique inserts and 400 entries for each of 8 channels together mean that each send arrived
  // exactly once.
  ASSERT_EQ (per_thread.size (), kThreads);
  for (auto &p : per_thread)
    EXPECT_EQ (p.second.size (), kSends);
  g_object_unref (device);
}

namespace {

/* A sink whose acoustic slot holds the sending thread until released. */
struct BlockingState
{
  // Guards the three flags; changed is notified so that waiters look at them again.
  std::mutex              lock;
  std::condition_variable changed;
  bool                    entered = false;
  bool                    release = false;
  bool                    left = false;
};

// The sink instance has no field for the state, so the slot finds it here. It must be set before
// the sink is added and stay valid until the sink is removed.
BlockingState *blocking_state;

} // namespace

G_DECLARE_FINAL_TYPE (TestBlockingSink, test_blocking_sink, TEST, BLOCKING_SINK, GObject)
struct _TestBlockingSink
{
  GObject parent_instance;
};
// Declared ahead because the type definition below refers to it.
static void test_blocking_sink_iface_init (NauvixDriverSinkInterface *iface);
G_DEFINE_FINAL_TYPE_WITH_CODE (TestBlockingSink, test_blocking_sink, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DRIVER_SINK, test_blocking_sink_iface_init))
static void test_blocking_sink_class_init (TestBlockingSinkClass *) {}
static void test_blocking_sink_init (TestBlockingSink *) {}
static void
test_blocking_sink_iface_init (NauvixDriverSinkInterface *iface)
{
  // Reports that it was entered, then waits. The wait gives up the lock, which lets the test see
  // entered and set release. left is set with the lock held again, before the slot returns.
  iface->acoustic = [] (NauvixDriverSink *, NauvixDevice *, NauvixSourceType, guint, gboolean, gint64, NauvixBuffer *) {
    BlockingState &s = *blocking_state;
    std::unique_lock<std::mutex> hold (s.lock);
    s.entered = true;
    s.changed.notify_all ();
    s.changed.wait (hold, [&] { return s.release; });
    s.left = true;
  };
}

// One thread is held inside the sink while a second removes it. The removal must not return before
// the first has left the slot.
TEST (Sends, RemoveReturnsOnlyOnceNoCallIntoTheSinkRuns)
{
  BlockingState state;
  blocking_state = &state;
  TestDevice *device = test_device_new ();
  GObject *sink = G_OBJECT (g_object_new (test_blocking_sink_get_type (), NULL));
  nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (sink));
  nauvix_driver_sink_add (NAUVIX_DRIVER_SINK (sink)); /* once only */

  NauvixBuffer *buffer = nauvix_buffer_new ();
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_BLOB, "x", 1);
  std::thread sender ([&] {
    nauvix_sonar_driver_send_acoustic_data (NAUVIX_DEVICE (device), NAUVIX_SOURCE_ECHOSOUNDER, 1, FALSE, 0, buffer);
  });
  {
    // Waits until the sender is inside the slot; a removal that came first would find no call to
    // wait for and prove nothing.
    std::unique_lock<std::mutex> hold (state.lock);
    ASSERT_TRUE (state.changed.wait_for (hold, std::chrono::seconds (5), [&] { return state.entered; }));
  }

  std::atomic<bool> removed { false };
  std::thread remover ([&] {
    // Called without the state lock, which the slot needs in order to finish.
    nauvix_driver_sink_remove (NAUVIX_DRIVER_SINK (sink));
    // Taking the lock before setting removed keeps the notification from falling between a
    // waiter's check and its sleep.
    std::lock_guard<std::mutex> hold (state.lock);
    removed = true;
    EXPECT_TRUE (state.left);
    state.changed.notify_all ();
  });
  {
    std::unique_lock<std::mutex> hold (state.lock);
    // wait_for returns the predicate's value, so FALSE means that the removal was still blocked
    // after 100 ms.
    EXPECT_FALSE (state.changed.wait_for (hold, std::chrono::milliseconds (100), [&] { return removed.load (); }));
    state.release = true;
    state.changed.notify_all ();
    EXPECT_TRUE (state.changed.wait_for (hold, std::chrono::seconds (5), [&] { return removed.load (); }));
  }
  // The sender uses buffer and device, so it must end before they are used again and released.
  sender.join ();
  remover.join ();

  /* Removed: the next send does not reach it (it would block). */
  state.release = false;
  nauvix_sonar_driver_send_acoustic_data (NAUVIX_DEVICE (device), NAUVIX_SOURCE_ECHOSOUNDER, 1, FALSE, 0, buffer);
  // Only the test's own reference is left: neither the double add nor the sends kept one.
  EXPECT_EQ (G_OBJECT (sink)->ref_count, 1u);
  g_object_unref (sink);
  g_object_unref (buffer);
  g_object_unref (device);
}

// Each case passes one wrong argument and expects exactly one message naming the function and the
// failed check, and no new record in any kind.
TEST (Sends, NonInstancesAreRefusedAfterValidSends)
{
  TestDevice *device = test_device_new ();
  TestEmpty *other = TEST_EMPTY (g_object_new (TEST_TYPE_EMPTY, NULL)); /* a device of another type */
  // A real GObject that is neither device nor buffer, so the type check reads a valid instance and
  // still has to say no.
  GObject *plain = G_OBJECT (g_object_new (G_TYPE_OBJECT, NULL));
  Registered reg (4);
  NauvixBuffer *buffer = nauvix_buffer_new ();
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_BLOB, "x", 1);
  auto *dev = NAUVIX_DEVICE (device);
  // Plain C casts, because the checked cast macros can log a warning of their own and upset the
  // exact comparison of messages.
  auto *not_dev = (NauvixDevice *) plain;
  auto *not_buf = (NauvixBuffer *) plain;
  const NauvixSourceType S = NAUVIX_SOURCE_ECHOSOUNDER;
  NauvixAcousticDataInfo info = {};

  struct Case
  {
    const char            *check;
    std::function<void ()> call;
  };
  const std::vector<Case> cases = {
    { "nauvix_device_driver_send_state: assertion 'NAUVIX_IS_DEVICE (device)' failed",
      [&] { nauvix_device_driver_send_state (not_dev, "dev"); } },
    { "nauvix_device_driver_send_log: assertion 'NAUVIX_IS_DEVICE (device)' failed",
      [&] { nauvix_device_driver_send_log (not_dev, "dev", 0, NAUVIX_LOG_LEVEL_INFO, "x"); } },
    { "nauvix_sensor_driver_send_data: assertion 'NAUVIX_IS_DEVICE (device)' failed",
      [&] { nauvix_sensor_driver_send_data (not_dev, "rot", NAUVIX_SOURCE_NMEA, 0, buffer); } },
    { "nauvix_sensor_driver_send_data: assertion 'NAUVIX_IS_BUFFER (data)' failed",
      [&] { nauvix_sensor_driver_send_data (dev, "rot", NAUVIX_SOURCE_NMEA, 0, not_buf); } },
    { "nauvix_sonar_driver_send_source_info: assertion 'NAUVIX_IS_DEVICE (device)' failed",
      [&] { nauvix_sonar_driver_send_source_info (not_dev, S, 1, "400", NULL, &info); } },
    { "nauvix_sonar_driver_send_signal: assertion 'NAUVIX_IS_DEVICE (device)' failed",
      [&] { nauvix_sonar_driver_send_signal (not_dev, S, 1, 0, NULL); } },
    { "nauvix_sonar_driver_send_tvg: assertion 'NAUVIX_IS_DEVICE (device)' failed",
      [&] { nauvix_sonar_driver_send_tvg (not_dev, S, 1, 0, buffer); } },
    { "nauvix_sonar_driver_send_tvg: assertion 'NAUVIX_IS_BUFFER (gains)' failed",
      [&] { nauvix_sonar_driver_send_tvg (dev, S, 1, 0, not_buf); } },
    { "nauvix_sonar_driver_send_acoustic_data: assertion 'NAUVIX_IS_DEVICE (device)' failed",
      [&] { nauvix_sonar_driver_send_acoustic_data (not_dev, S, 1, FALSE, 0, buffer); } },
    { "nauvix_sonar_driver_send_acoustic_data: assertion 'NAUVIX_IS_DEVICE (device)' failed",
      [&] { nauvix_sonar_driver_send_acoustic_data (NULL, S, 1, FALSE, 0, buffer); } },
    { "nauvix_sonar_driver_send_acoustic_data: assertion 'NAUVIX_IS_BUFFER (data)' failed",
      [&] { nauvix_sonar_driver_send_acoustic_data (dev, S, 1, FALSE, 0, not_buf); } },
    { "nauvix_sonar_driver_send_acoustic_data: assertion 'NAUVIX_IS_BUFFER (data)' failed",
      [&] { nauvix_sonar_driver_send_acoustic_data (dev, S, 1, FALSE, 0, NULL); } },
  };
  // Sums over all kinds, so a refused send that was filed under another kind would show too. The
  // counts go on rising beyond the capacity of 4, which keeps the comparison exact.
  auto total = [&] {
    guint64 n = 0;
    for (int k = 0; k < NAUVIX_DRIVER_RECORD_KINDS; k++)
      n += nauvix_driver_recorder_get_count (reg.recorder, (NauvixDriverRecordKind) k);
    return n;
  };
  for (const Case &c : cases)
    {
      /* Valid sends of every kind just before, from both device types. */
      for (NauvixDevice *d : { NAUVIX_DEVICE (other), dev })
        {
          nauvix_device_driver_send_log (d, "dev", 0, NAUVIX_LOG_LEVEL_INFO, "x");
          nauvix_sensor_driver_send_data (d, "rot", NAUVIX_SOURCE_NMEA, 0, buffer);
          nauvix_sonar_driver_send_tvg (d, S, 1, 0, buffer);
          nauvix_sonar_driver_send_acoustic_data (d, S, 1, FALSE, 0, buffer);
        }
      guint64 before = total ();
      // Starts after the valid sends and ends with each round, so it holds only what this one call
      // logged.
      testing_support::LogCapture log;
      c.call ();
      EXPECT_EQ (log.messages (), std::vector<std::string>{ c.check });
      EXPECT_EQ (total (), before) << c.check;
    }
  g_object_unref (buffer);
  g_object_unref (plain);
  g_object_unref (other);
  g_object_unref (device);
}
