/* The data player: which thread emits each signal, the wait for "ready",
 * seeks, channels added from the player's own handlers, shutdown, play
 * and real time behind a writer. */
#include "nauvix-data-player.h"
#include "nauvix-track-writer.h"
#include "synth-track.h"

#include "../../nauvixdb/tests/db-test-support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using db_test::TempDir;

namespace {

// One logged signal. a and b hold its time arguments, 0 where it has none, and main_thread tells
// whether the handler ran on the thread that ran SetUp.
struct Event
{
  std::string name;
  gint64      a, b;
  bool        main_thread;
};

// Each test gets a temporary store holding track "1" of project "p" and a player whose five
// signals all go to log. Handlers run on the player thread as well as on the main one, so log is
// reached through add and events, under lock. The tests run the main context themselves while they
// wait, because "range" and "ready" are delivered there.
class PlayerTest : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    main_thread = g_thread_self ();
    db = nauvix_db_new (dir.uri ().c_str ());
    ASSERT_NE (db, nullptr);
    NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "1");
    ASSERT_TRUE (synth::write_track (writer, 3));
    g_object_unref (writer);
    player = nauvix_data_player_new ();
    // The handlers are connected before any track is set, so that even the first signals are
    // logged.
    g_signal_connect (player, "track-changed", G_CALLBACK (on_track_changed), this);
    g_signal_connect (player, "channels-opened", G_CALLBACK (on_channels_opened), this);
    g_signal_connect (player, "process", G_CALLBACK (on_process), this);
    g_signal_connect (player, "range", G_CALLBACK (on_range), this);
    g_signal_connect (player, "ready", G_CALLBACK (on_ready), this);
  }

  void
  TearDown () override
  {
    // Some tests have already shut the player down by now, so this may be a second call on the
    // same player.
    nauvix_data_player_shutdown (player);
    /* What was posted before the shutdown is dropped, not emitted. */
    size_t before = events ().size ();
    // Dispatches what is still queued while the fixture and its log are alive; a handler called
    // from here would show up as an extra event.
    while (g_main_context_iteration (NULL, FALSE))
      ;
    EXPECT_EQ (events ().size (), before);
    g_object_unref (player);
    g_clear_object (&db);
  }

  void
  add (const char *name, gint64 a = 0, gint64 b = 0)
  {
    std::lock_guard<std::mutex> g (lock);
    log.push_back ({ name, a, b, g_thread_self () == main_thread });
  }

  // Returns a copy, so that a caller can walk it without the lock while the player thread goes on
  // adding. Two calls may therefore see different lengths.
  std::vector<Event>
  events ()
  {
    std::lock_guard<std::mutex> g (lock);
    return log;
  }

  // Gives the first argument of each event of that exact name, in the order logged; for "range"
  // that is the first time of the range.
  std::vector<gint64>
  times (const char *name)
  {
    std::vector<gint64> out;
    for (const Event &e : events ())
      if (e.name == name)
        out.push_back (e.a);
    return out;
  }

  /* Runs the main context until pred holds; false after 10 s. */
  bool
  run_until (const std::function<bool ()> &pred)
  {
    gint64 end = g_get_monotonic_time () + 10 * G_USEC_PER_SEC;
    while (!pred ())
      {
        if (g_get_monotonic_time () > end)
          return false;
        // The iteration must not block: pred may come true through an event of the player thread,
        // which need not wake the main context.
        g_main_context_iteration (NULL, FALSE);
        std::this_thread::yield ();
      }
    return true;
  }

  size_t
  count (const char *name)
  {
    return times (name).size ();
  }

  /* Plays the track with the starboard data channel (added by the
   * "track-changed" handler) and waits for the first "ready". */
  void
  start (std::vector<std::pair<NauvixSourceType, guint>> channels = { { NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1 } })
  {
    // Set before the track, because the "track-changed" handler reads it on the player thread.
    to_add = channels;
    nauvix_data_player_set_track (player, db, "p", "1");
    ASSERT_TRUE (run_until ([&] { return count ("ready") == 1; }));
  }

  static void
  on_track_changed (NauvixDataPlayer *p, NauvixDB *d, const gchar *project, const gchar *track, PlayerTest *t)
  {
    EXPECT_EQ (d, t->db);
    // The event has no text fields, so project and track become part of the name, as in
    // "track-changed p/1".
    t->add ((std::string ("track-changed ") + project + "/" + track).c_str ());
    // ids is filled here on the player thread without the lock; it is read only after a "ready"
    // has been waited for.
    for (auto &c : t->to_add)
      t->ids.push_back (nauvix_data_player_add_channel (p, c.first, c.second, NAUVIX_DATA_PLAYER_DATA));
  }

  static void
  on_channels_opened (NauvixDataPlayer *, PlayerTest *t)
  {
    t->add ("channels-opened");
  }

  static void
  on_process (NauvixDataPlayer *p, gint64 time, PlayerTest *t)
  {
    // The event is logged before the hook runs, so a hook that counts events finds its own among
    // them.
    t->add ("process", time);
    if (t->in_process)
      t->in_process (p, time);
  }

  static void
  on_range (NauvixDataPlayer *, gint64 first, gint64 last, PlayerTest *t)
  {
    t->add ("range", first, last);
  }

  static void
  on_ready (NauvixDataPlayer *p, gint64 time, PlayerTest *t)
  {
    // Logged before the hook too: the wait in a test still sees this "ready" when the hook shuts
    // the player down.
    t->add ("ready", time);
    if (t->in_ready)
      t->in_ready (p, time);
  }

  TempDir                                          dir;
  NauvixDB                                        *db = nullptr;
  NauvixDataPlayer                                *player = nullptr;
  GThread                                         *main_thread = nullptr;
  std::vector<std::pair<NauvixSourceType, guint>>  to_add;
  std::vector<gint32>                              ids;
  // Hooks a test may set; an empty one is skipped. in_process runs on the player thread and holds
  // up the step until it returns, in_ready runs on the main context. Neither is locked, so
  // in_process is set only while no step is under way.
  std::function<void (NauvixDataPlayer *, gint64)> in_process, in_ready;
  std::mutex                                       lock;
  std::vector<Event>                               log;
};

TEST_F (PlayerTest, TrackChangeSignalsOnTheirThreads)
{
  start ();
  /* "range" and "ready" come on the main context, in that order; the
   * others on the player thread, the step after the opening. */
  std::vector<Event> player_side, main_side;
  // The order is certain only within one thread, so the two sides are split before their order is
  // checked.
  for (const Event &e : events ())
    (e.main_thread ? main_side : player_side).push_back (e);
  ASSERT_EQ (player_side.size (), 3u);
  EXPECT_EQ (player_side[0].name, "track-changed p/1");
  EXPECT_EQ (player_side[1].name, "channels-opened");
  EXPECT_EQ (player_side[2].name, "process");
  EXPECT_EQ (player_side[2].a, synth::time_of (0));
  ASSERT_EQ (main_side.size (), 2u);
  EXPECT_EQ (main_side[0].name, "range");
  EXPECT_EQ (main_side[0].a, synth::time_of (0));
  EXPECT_EQ (main_side[0].b, synth::time_of (synth::kStrings - 1));
  EXPECT_EQ (main_side[1].name, "ready");
  EXPECT_EQ (main_side[1].a, synth::time_of (0));
  ASSERT_EQ (ids.size (), 1u);
  EXPECT_TRUE (nauvix_data_player_channel_is_exist (player, ids[0]));
  // The removal shows at once, without a step or a turn of the main context in between.
  nauvix_data_player_remove_channel (player, ids[0]);
  EXPECT_FALSE (nauvix_data_player_channel_is_exist (player, ids[0]));
  // A source equal to NAUVIX_SOURCE_LAST and a kind of 5 are both refused with -1 instead of an
  // id.
  EXPECT_EQ (nauvix_data_player_add_channel (player, NAUVIX_SOURCE_LAST, 1, NAUVIX_DATA_PLAYER_DATA), -1);
  EXPECT_EQ (nauvix_data_player_add_channel (player, NAUVIX_SOURCE_PROFILER, 1, (NauvixDataPlayerChannelKind) 5), -1);
}

TEST_F (PlayerTest, SeeksCoalesceAndWaitForReady)
{
  /* The first "ready" handler queues three seeks: the last wins, and its
   * step comes only after the handler returned. */
  std::atomic<int> processed_in_ready { 0 };
  in_ready = [&] (NauvixDataPlayer *p, gint64 time) {
    // Only the step at the first string queues seeks; without this test every later "ready" would
    // ask for three more and the steps would not end.
    if (time != synth::time_of (0))
      return;
    nauvix_data_player_seek (p, synth::time_of (3));
    nauvix_data_player_seek (p, synth::time_of (5));
    // This target lies 5 µs past a string. The step is expected at exactly that time, not moved to
    // a record.
    nauvix_data_player_seek (p, synth::time_of (7) + 5);
    // The 1000 yields give the player thread room to start a step too early; the difference of the
    // two counts would then be above 0.
    size_t before = count ("process");
    for (int i = 0; i < 1000; i++)
      std::this_thread::yield ();
    processed_in_ready += (int) (count ("process") - before);
  };
  start ();
  ASSERT_TRUE (run_until ([&] { return count ("ready") == 2; }));
  EXPECT_EQ (processed_in_ready.load (), 0);
  // The targets at strings 3 and 5 were replaced before a step could take them, so they leave no
  // "process".
  EXPECT_EQ (times ("process"), (std::vector<gint64>{ synth::time_of (0), synth::time_of (7) + 5 }));

  /* Next and previous records; a seek from "ready" asks one step more. */
  in_ready = [&] (NauvixDataPlayer *p, gint64 time) {
    if (time == synth::time_of (8))
      nauvix_data_player_seek_prev (p);
  };
  // From 5 µs past string 7 the next record is string 8. Its "ready" handler then asks for the
  // previous one, string 7, so this single call brings the count of "ready" from 2 to 4.
  nauvix_data_player_seek_next (player);
  ASSERT_TRUE (run_until ([&] { return count ("ready") == 4; }));
  EXPECT_EQ (times ("ready"), (std::vector<gint64>{ synth::time_of (0), synth::time_of (7) + 5, synth::time_of (8),
                                                    synth::time_of (7) }));
  /* Strict alternation of "process" and "ready". */
  std::string order;
  // "range" starts with an r as well, so the events are picked by full name before their first
  // letter is taken. Four steps give "prprprpr".
  for (const Event &e : events ())
    if (e.name == "process" || e.name == "ready")
      order += e.name[0];
  EXPECT_EQ (order, "prprprpr");
}

TEST_F (PlayerTest, StepsSpanTheChannels)
{
  /* The NMEA channel has records 2 and 1 µs before and 1 µs after each
   * string. */
  start ({ { NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1 }, { NAUVIX_SOURCE_NMEA, 1 } });
  std::vector<gint64> range = { events ()[0].a, 0 };
  // Should more than one "range" have come, the last one counts.
  for (const Event &e : events ())
    if (e.name == "range")
      range = { e.a, e.b };
  // The range joins both channels: it begins with the NMEA record 2 µs before string 0 and ends
  // with the one 1 µs after the last string.
  EXPECT_EQ (range, (std::vector<gint64>{ synth::time_of (0) - 2, synth::time_of (synth::kStrings - 1) + 1 }));
  const std::vector<gint64> expected = { synth::time_of (0) - 1, synth::time_of (0), synth::time_of (0) + 1,
                                         synth::time_of (1) - 2 };
  // start has already brought one "ready", so after step i the count is i + 2, that is 2, 3, 4 and
  // 5.
  for (size_t i = 0; i < expected.size (); i++)
    {
      nauvix_data_player_seek_next (player);
      ASSERT_TRUE (run_until ([&] { return count ("ready") == i + 2; }));
    }
  std::vector<gint64> r = times ("ready");
  EXPECT_EQ (std::vector<gint64> (r.begin () + 1, r.end ()), expected);
  // Going back from 2 µs before string 1 leads to the NMEA record 1 µs after string 0, across the
  // gap between the strings.
  nauvix_data_player_seek_prev (player);
  ASSERT_TRUE (run_until ([&] { return count ("ready") == 6; }));
  EXPECT_EQ (times ("ready").back (), synth::time_of (0) + 1);
}

TEST_F (PlayerTest, MissingChannelAppearsLater)
{
  // The track begins with an echosounder record at time 100 only, so the side scan channel asked
  // for below does not exist yet.
  NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "2");
  ASSERT_NE (writer, nullptr);
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  const gfloat points[2] = { 1, 2 };
  nauvix_buffer_set_float (buffer, points, 2);
  ASSERT_TRUE (nauvix_track_writer_acoustic_data (writer, NAUVIX_SOURCE_ECHOSOUNDER, 1, FALSE, 100, buffer));

  to_add = { { NAUVIX_SOURCE_SIDE_SCAN_PORT, 1 } };
  nauvix_data_player_set_track (player, db, "p", "2");
  // "channels-opened" comes even though the channel is missing. Writing its first record after
  // that makes the player open it, with a second "channels-opened", before the first step.
  ASSERT_TRUE (run_until ([&] { return count ("channels-opened") == 1; }));
  ASSERT_TRUE (nauvix_track_writer_acoustic_data (writer, NAUVIX_SOURCE_SIDE_SCAN_PORT, 1, FALSE, 200, buffer));
  ASSERT_TRUE (run_until ([&] { return count ("ready") == 1; }));
  std::vector<std::string> names;
  for (const Event &e : events ())
    names.push_back (e.name);
  /* The step may be emitted before "range" is dispatched. */
  if (names.size () == 6 && names[3] == "process")
    std::swap (names[3], names[4]);
  EXPECT_EQ (names, (std::vector<std::string>{ "track-changed p/2", "channels-opened", "channels-opened", "range",
                                               "process", "ready" }));
  // The range starts at 200, not at 100, because the echosounder is not among the player's
  // channels.
  EXPECT_EQ (times ("range"), std::vector<gint64>{ 200 });
  g_object_unref (writer);
}

TEST_F (PlayerTest, PlayStopAndShutdownInsideReady)
{
  start ();
  gint64 began = g_get_monotonic_time ();
  nauvix_data_player_play (player, 20.0);
  EXPECT_TRUE (nauvix_data_player_is_played (player));
  // The wait ends at the "ready" of the last string, so took spans the whole play.
  bool ended = run_until ([&] { return times ("ready").back () == synth::time_of (synth::kStrings - 1); });
  gint64 took = g_get_monotonic_time () - began;
  std::vector<gint64> r = times ("ready");
  ASSERT_TRUE (ended);
  /* 1.9 s of track at 20 times: about 0.1 s, in steps at most 50 a second. */
  EXPECT_GE (took, 90000);
  EXPECT_GT (r.size (), 3u);
  // 50 steps a second are 20000 µs apart. If play took 100000 µs, at most 2 + 5 = 7 are allowed;
  // the 2 leaves room for the "ready" from start and one at the edge.
  EXPECT_LE (r.size (), 2 + (size_t) (took / 20000));
  EXPECT_TRUE (std::is_sorted (r.begin (), r.end ()));

  nauvix_data_player_stop (player);
  EXPECT_FALSE (nauvix_data_player_is_played (player));
  // Stopping also takes the player back to the first string, with a step of its own.
  ASSERT_TRUE (run_until ([&] { return times ("ready").back () == synth::time_of (0); }));

  // The shutdown comes from inside a handler on the main context, while the player is still
  // delivering that signal.
  in_ready = [&] (NauvixDataPlayer *p, gint64) { nauvix_data_player_shutdown (p); };
  nauvix_data_player_seek (player, synth::time_of (4));
  ASSERT_TRUE (run_until ([&] { return times ("ready").back () == synth::time_of (4); }));
  // A seek after the shutdown may be called but makes no step, so the last "process" stays at
  // string 4.
  nauvix_data_player_seek (player, synth::time_of (5));
  EXPECT_EQ (times ("process").back (), synth::time_of (4));
}

TEST_F (PlayerTest, ShutdownDuringAStep)
{
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, shutting = false;
  start ();
  in_process = [&] (NauvixDataPlayer *, gint64) {
    std::unique_lock<std::mutex> lk (m);
    inside = true;
    cv.notify_all ();
    // Keeps the step open on the player thread until the test is about to shut down; the wait
    // releases m, so the test can take it.
    cv.wait (lk, [&] { return shutting; });
  };
  nauvix_data_player_seek (player, synth::time_of (2));
  {
    std::unique_lock<std::mutex> lk (m);
    // The time limit makes the test fail, not hang, if the step never begins.
    ASSERT_TRUE (cv.wait_for (lk, std::chrono::seconds (10), [&] { return inside; }));
    shutting = true;
    cv.notify_all ();
  }
  nauvix_data_player_shutdown (player);
  while (g_main_context_iteration (NULL, FALSE))
    ;
  // The step got as far as "process", but its "ready" is not emitted once the player is shut down:
  // the last one is still from start.
  EXPECT_EQ (times ("process").back (), synth::time_of (2));
  EXPECT_EQ (times ("ready").back (), synth::time_of (0));
}

TEST_F (PlayerTest, RealTimeFollowsAWriter)
{
  start ();
  NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "live");
  ASSERT_NE (writer, nullptr);
  /* A first record, so that the channel exists. */
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  const gfloat points[4] = { 1, 2, 3, 4 };
  nauvix_buffer_set_float (buffer, points, 4);
  gint64 t0 = 50000000;
  ASSERT_TRUE (nauvix_track_writer_acoustic_data (writer, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, t0, buffer));

  nauvix_data_player_set_track (player, db, "p", "live");
  nauvix_data_player_real_time (player);
  const int records = 60;
  // The records are 10 ms apart in track time but are written about every 5 ms, so the track grows
  // faster than its own clock.
  std::thread feeder ([&] {
    for (int i = 1; i <= records; i++)
      {
        nauvix_track_writer_acoustic_data (writer, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, t0 + 10000 * i,
                                           buffer);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));   /* the writer's pace */
      }
  });
  // The last record is at 50000000 + 600000 = 50600000 µs.
  bool followed = run_until ([&] { return times ("ready").back () == t0 + 10000 * records; });
  // Joined before the assertion: leaving the test with a running std::thread would end the whole
  // program.
  feeder.join ();
  ASSERT_TRUE (followed);
  std::vector<gint64> r = times ("ready");
  /* The live track's steps: from its newest record at the change on. */
  auto live = std::find_if (r.begin (), r.end (), [&] (gint64 t) { return t >= t0; });
  ASSERT_NE (live, r.end ());
  EXPECT_TRUE (std::is_sorted (live, r.end ()));
  // The player may pass over records when several arrive between two steps, so not all 60 are
  // expected, but a single jump to the end would not do.
  EXPECT_GE (r.end () - live, 5);
  EXPECT_EQ (events ().back ().name, "ready");
  g_object_unref (writer);
}

} // namespace
