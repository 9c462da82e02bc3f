/*
 * Exercises the store through its C interface, with a scratch directory for each test. A test
 * typically records through the handles of Recording and the add helper, then reads back by index
 * or time, often through a handle from open_channel. Tests of what lasts close the store and open
 * it again on the same directory, so the answers come from the disk. The tail and sync tests also
 * measure or alter the data files themselves and so depend on their layout: a 16-byte head, then a
 * 32-byte header and the data for each record. The directory is declared before the store, so the
 * store is released before its files are removed.
 */
#include "db-test-support.h"
#include "log-capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using db_test::TempDir;
using testing_support::LogCapture;

namespace {

// Lets a unique_ptr drop the GObject reference. It is not called for a null pointer, so a refused
// open can be held in a DbPtr too.
struct DbDeleter
{
  void operator() (NauvixDB *db) const { g_object_unref (db); }
};
using DbPtr = std::unique_ptr<NauvixDB, DbDeleter>;

// Gives null when the store can't be opened, which includes a directory that another DbPtr still
// holds. A test that reopens must therefore let the first one go before.
DbPtr
open_db (const TempDir &dir)
{
  return DbPtr (nauvix_db_new (dir.uri ().c_str ()));
}

/* Project "p", track "t" and a writer of channel "c". */
struct Recording
{
  // -1 is also what the create calls return on failure, so a handle below 0 means that nothing
  // usable was made.
  gint32 project = -1, track = -1, channel = -1;

  explicit Recording (NauvixDB *db, const char *channel_name = "c")
  {
    // Each handle is the parent of the next, so the order is fixed. Failures are not reported
    // here; a test that cares checks the channel handle.
    project = nauvix_db_project_create (db, "p");
    track = nauvix_db_track_create (db, project, "t");
    channel = nauvix_db_channel_create (db, track, channel_name);
  }
};

// Looks the channel up by name from the project down, as a reader would after a reopen. The handle
// it returns can read but not add; writing takes the handle from a create call.
gint32
open_channel (NauvixDB *db, const char *name = "c")
{
  gint32 project = nauvix_db_project_open (db, "p");
  gint32 track = nauvix_db_track_open (db, project, "t");
  return nauvix_db_channel_open (db, track, name);
}

// The buffer is only wrapped around the caller's bytes, which outlive the call, and its reference
// is dropped on return. The result is that of the store, so tests can also expect a refusal.
bool
add (NauvixDB *db, gint32 channel, gint64 time, NauvixDataType type, const std::vector<guint8> &bytes)
{
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  nauvix_buffer_wrap (buffer, type, bytes.data (), (guint32) bytes.size ());
  return nauvix_db_channel_add_data (db, channel, time, buffer);
}

// Takes over the list and frees it. A null list gives an empty vector, so a test that must tell a
// refusal from an empty list compares the raw pointer with nullptr instead.
std::vector<std::string>
strv (gchar **names)
{
  std::vector<std::string> out;
  for (gchar **p = names; p != NULL && *p != NULL; p++)
    out.push_back (*p);
  g_strfreev (names);
  return out;
}

} // namespace

TEST (DbStore, RecordsOfEveryKindReadBackExactAfterReopen)
{
  struct Case { NauvixDataType type; guint32 size; };
  // Sizes are in bytes. The empty record stands before the last one, so the read of the 1 MiB blob
  // also shows that a record without data doesn't upset the position of its successor.
  const Case cases[] = {
    { NAUVIX_DATA_TYPE_STRING, 12 },
    { NAUVIX_DATA_TYPE_ADC_24BIT, 4 * 1000 },
    { NAUVIX_DATA_TYPE_FLOAT, 4 * 333 },
    { NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, 4 * 4096 },
    { NAUVIX_DATA_TYPE_COMPLEX_FLOAT, 8 * 17 },
    { NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT, 4 * 5 },
    { NAUVIX_DATA_TYPE_COMPLEX_FLOAT, 0 },
    { NAUVIX_DATA_TYPE_BLOB, 1u << 20 },
  };
  TempDir dir;
  {
    // The inner scope closes the store, so the reads below go through a newly opened one.
    DbPtr db = open_db (dir);
    ASSERT_NE (db, nullptr);
    Recording rec (db.get ());
    ASSERT_GE (rec.channel, 0);
    for (guint32 i = 0; i < G_N_ELEMENTS (cases); i++)
      ASSERT_TRUE (add (db.get (), rec.channel, db_test::pattern_time (i), cases[i].type,
                        db_test::pattern (i, cases[i].size)));
  }
  DbPtr db = open_db (dir);
  ASSERT_NE (db, nullptr);
  gint32 channel = open_channel (db.get ());
  // 9 is neither of the expected answers, 0 and 7, so an output that was left unset fails.
  guint32 first = 9, last = 9;
  ASSERT_TRUE (nauvix_db_channel_get_data_range (db.get (), channel, &first, &last));
  EXPECT_EQ (first, 0u);
  EXPECT_EQ (last, G_N_ELEMENTS (cases) - 1);
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  for (guint32 i = 0; i < G_N_ELEMENTS (cases); i++)
    {
      SCOPED_TRACE (i);
      gint64 time = 0;
      ASSERT_TRUE (nauvix_db_channel_get_data (db.get (), channel, i, buffer, &time));
      guint32 size = 0;
      auto *data = static_cast<const guint8 *> (nauvix_buffer_get (buffer, &size));
      EXPECT_EQ (nauvix_buffer_get_data_type (buffer), cases[i].type);
      EXPECT_EQ (time, db_test::pattern_time (i));
      // The time must be the same whether it is read along with the data or by itself.
      EXPECT_EQ (nauvix_db_channel_get_data_time (db.get (), channel, i), time);
      ASSERT_EQ (size, cases[i].size);
      EXPECT_TRUE (size == 0 || memcmp (data, db_test::pattern (i, size).data (), size) == 0);
    }
  // With eight records the last index is 7, so index 8 is the first one that must be refused:
  // FALSE for the data, -1 for the time.
  EXPECT_FALSE (nauvix_db_channel_get_data (db.get (), channel, last + 1, buffer, NULL));
  EXPECT_EQ (nauvix_db_channel_get_data_time (db.get (), channel, last + 1), -1);
}

TEST (DbStore, FindGivesTheRecordAtOrBeforeTheTime)
{
  TempDir dir;
  DbPtr db = open_db (dir);
  Recording rec (db.get ());
  // An empty channel has a status of its own and no range, and both calls must accept NULL for
  // outputs that aren't wanted.
  EXPECT_EQ (nauvix_db_channel_find_data (db.get (), rec.channel, 100, NULL, NULL, NULL, NULL), NAUVIX_DB_FIND_EMPTY);
  EXPECT_FALSE (nauvix_db_channel_get_data_range (db.get (), rec.channel, NULL, NULL));
  /* Records at 100, 200, 200, 300. */
  for (gint64 t : { 100, 200, 200, 300 })
    ASSERT_TRUE (add (db.get (), rec.channel, t, NAUVIX_DATA_TYPE_BLOB, { 1 }));

  struct Case { gint64 time; NauvixDBFindStatus status; guint32 l, r; };
  // l is the last record at or before the time and r the first at or after it, except on an exact
  // hit, where both name the same record. 150 lies between record 0 (100) and record 1 (200),
  // giving 0 and 1. 200 is held by records 1 and 2, and the later one is given for both. Outside
  // the range both are clamped to the nearest end, and only the status tells that from a hit.
  const Case cases[] = {
    { 99, NAUVIX_DB_FIND_BEFORE, 0, 0 },
    { 100, NAUVIX_DB_FIND_OK, 0, 0 },
    { 150, NAUVIX_DB_FIND_OK, 0, 1 },
    { 200, NAUVIX_DB_FIND_OK, 2, 2 },
    { 299, NAUVIX_DB_FIND_OK, 2, 3 },
    { 300, NAUVIX_DB_FIND_OK, 3, 3 },
    { 301, NAUVIX_DB_FIND_AFTER, 3, 3 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.time);
      // 99 is no index of this channel, so outputs left unset are noticed even when the status is
      // right.
      guint32 l = 99, r = 99;
      gint64 lt = 0, rt = 0;
      EXPECT_EQ (nauvix_db_channel_find_data (db.get (), rec.channel, c.time, &l, &r, &lt, &rt), c.status);
      EXPECT_EQ (l, c.l);
      EXPECT_EQ (r, c.r);
      EXPECT_EQ (lt, nauvix_db_channel_get_data_time (db.get (), rec.channel, c.l));
      EXPECT_EQ (rt, nauvix_db_channel_get_data_time (db.get (), rec.channel, c.r));
    }
}

TEST (DbStore, ATimeBeforeTheLastIsStoredAsTheLastWarnedOnce)
{
  TempDir dir;
  DbPtr db = open_db (dir);
  Recording rec (db.get ());
  LogCapture log;
  // 400 and 300 both come after 500 and are raised to it; 600 is later and stays as it is. The
  // adds still succeed, so times never decrease along the index, which the search by time relies
  // on.
  for (gint64 t : { 500, 400, 300, 600 })
    ASSERT_TRUE (add (db.get (), rec.channel, t, NAUVIX_DATA_TYPE_BLOB, { 1 }));
  const gint64 want[] = { 500, 500, 500, 600 };
  for (guint32 i = 0; i < 4; i++)
    EXPECT_EQ (nauvix_db_channel_get_data_time (db.get (), rec.channel, i), want[i]);
  // The whole list is compared, so a second warning, for 300, would fail the test.
  EXPECT_EQ (log.messages ("NauvixDB"),
             std::vector<std::string> { "NauvixDB: channel c: time 400 is before the last record, stored as 500" });
}

TEST (DbStore, ReadersSeeARecordWhenItsAddReturns)
{
  TempDir dir;
  DbPtr db = open_db (dir);
  Recording rec (db.get ());
  // The reader is opened while the channel is still empty, so what it sees later must come from
  // the add and not from the opening.
  gint32 reader = open_channel (db.get ());
  ASSERT_GE (reader, 0);
  // Only growth of the count is compared below; its actual value is not part of the contract
  // tested here.
  guint32 count = nauvix_db_get_mod_count (db.get (), reader);
  ASSERT_TRUE (add (db.get (), rec.channel, 7, NAUVIX_DATA_TYPE_BLOB, { 1, 2, 3 }));
  guint32 last = 9;
  EXPECT_TRUE (nauvix_db_channel_get_data_range (db.get (), reader, NULL, &last));
  EXPECT_EQ (last, 0u);
  EXPECT_GT (nauvix_db_get_mod_count (db.get (), reader), count);
  /* An opened channel reads only. */
  EXPECT_FALSE (add (db.get (), reader, 8, NAUVIX_DATA_TYPE_BLOB, { 1 }));
  // Closing the writer ends adding through that handle but leaves the reader's handle on the same
  // channel working.
  nauvix_db_close (db.get (), rec.channel);
  EXPECT_FALSE (add (db.get (), rec.channel, 9, NAUVIX_DATA_TYPE_BLOB, { 1 }));
  EXPECT_EQ (nauvix_db_channel_get_data_time (db.get (), reader, 0), 7);
}

TEST (DbStore, OneOwnerAtATime)
{
  TempDir dir;
  LogCapture log;
  DbPtr first = open_db (dir);
  ASSERT_NE (first, nullptr);
  // The refused open must not disturb the first owner, which is released only by the reset below.
  EXPECT_EQ (open_db (dir), nullptr);
  EXPECT_TRUE (log.contains (std::string ("NauvixDB: ") + dir.path () + " is open by another user"));
  first.reset ();
  // The temporary pointer is destroyed at the end of the statement, so this open also gives the
  // store back.
  EXPECT_NE (open_db (dir), nullptr);

  // Another scheme, a file URI without a path, and a path without a scheme.
  for (const char *uri : { "tcp://127.0.0.1:1", "file://", "/tmp" })
    EXPECT_EQ (nauvix_db_new (uri), nullptr) << uri;
}

TEST (DbStore, NamesAreValuesNeverPathsOrSql)
{
  TempDir dir;
  DbPtr db = open_db (dir);
  LogCapture log;
  // SQL, parent and absolute paths, a backslash, non-ASCII text and printf directives are all
  // valid names and must come back byte for byte.
  const char *taken[] = { "'; DROP TABLE projects; --", "../../escape", "/etc/passwd", "a\\b", "проект", "%s%n" };
  for (const char *name : taken)
    {
      SCOPED_TRACE (name);
      gint32 project = nauvix_db_project_create (db.get (), name);
      ASSERT_GE (project, 0);
      // The same name is used at all three levels: names need to be unique only within their
      // parent.
      gint32 track = nauvix_db_track_create (db.get (), project, name);
      gint32 channel = nauvix_db_channel_create (db.get (), track, name);
      ASSERT_GE (channel, 0);
      EXPECT_TRUE (add (db.get (), channel, 1, NAUVIX_DATA_TYPE_STRING, { 'x', 0 }));
      EXPECT_EQ (strv (nauvix_db_track_list (db.get (), project)), std::vector<std::string> { name });
      EXPECT_EQ (nauvix_db_track_create (db.get (), project, name), -1);
    }
  std::vector<std::string> projects (std::begin (taken), std::end (taken));
  // The list comes in order of creation, not sorted, so it is compared with the array as it
  // stands.
  EXPECT_EQ (strv (nauvix_db_project_list (db.get ())), projects);
  EXPECT_TRUE (log.contains ("NauvixDB: track ../../escape already exists"));

  const std::string too_long (256, 'a');
  // Empty names, control characters, invalid UTF-8 and 256 characters are refused by open as well
  // as by create. The accepted name of 255 below fixes the limit from the other side.
  const char *refused[] = { "", "line\nfeed", "tab\there", "bad \xff utf8", too_long.c_str () };
  for (const char *name : refused)
    {
      SCOPED_TRACE (name);
      EXPECT_EQ (nauvix_db_project_create (db.get (), name), -1);
      EXPECT_EQ (nauvix_db_project_open (db.get (), name), -1);
    }
  EXPECT_GE (nauvix_db_project_create (db.get (), std::string (255, 'a').c_str ()), 0);

  /* Only the catalogue, the lock and numbered data files were made. */
  std::vector<std::string> top, data;
  for (auto *list : { &top, &data })
    {
      // g_dir_open gets its path from a temporary string, which lives until the end of this
      // declaration and so long enough for the call.
      g_autoptr (GDir) d = g_dir_open (list == &top ? dir.path () : dir.file ("data").c_str (), 0, NULL);
      while (const char *name = g_dir_read_name (d))
        list->push_back (name);
    }
  for (const std::string &name : top)
    EXPECT_TRUE (name == "lock" || name == "data" || g_str_has_prefix (name.c_str (), "catalogue.sqlite")) << name;
  // Data files are named by number alone, so no part of a channel's name can reach the file
  // system.
  for (const std::string &name : data)
    EXPECT_TRUE (g_regex_match_simple ("^[0-9]+\\.(chan|idx)$", name.c_str (), (GRegexCompileFlags) 0,
                                       (GRegexMatchFlags) 0)) << name;
  EXPECT_FALSE (g_file_test ("/escape", G_FILE_TEST_EXISTS));
}

TEST (DbStore, HandlesOfTheWrongKindOrClosedAreRefused)
{
  TempDir dir;
  DbPtr db = open_db (dir);
  Recording rec (db.get ());
  // Handles of projects, tracks and channels are all plain integers, so the store itself has to
  // check that a handle is of the kind a call expects.
  EXPECT_EQ (nauvix_db_track_create (db.get (), rec.track, "x"), -1);   /* a track is no project */
  EXPECT_EQ (nauvix_db_channel_open (db.get (), rec.project, "c"), -1); /* a project is no track */
  EXPECT_EQ (nauvix_db_track_list (db.get (), rec.channel), nullptr);
  EXPECT_EQ (nauvix_db_track_open (db.get (), rec.project, "missing"), -1);
  // Closing a project makes its own handle useless but not those below it: the track still lists
  // its channel further down.
  nauvix_db_close (db.get (), rec.project);
  EXPECT_EQ (nauvix_db_track_open (db.get (), rec.project, "t"), -1);
  EXPECT_EQ (nauvix_db_channel_list (db.get (), -1), nullptr);
  // An unknown handle gives 0 here, not -1, as the count is unsigned.
  EXPECT_EQ (nauvix_db_get_mod_count (db.get (), 12345), 0u);
  EXPECT_EQ (strv (nauvix_db_channel_list (db.get (), rec.track)), std::vector<std::string> { "c" });
  EXPECT_EQ (nauvix_db_channel_create (db.get (), rec.track, "c"), -1);
}

TEST (DbStore, ParametersKeepTheirValuesAndOrder)
{
  TempDir dir;
  {
    DbPtr db = open_db (dir);
    Recording rec (db.get ());
    guint32 count = nauvix_db_get_mod_count (db.get (), rec.channel);
    EXPECT_TRUE (nauvix_db_param_set (db.get (), rec.channel, "b", g_variant_new_int64 (-5)));
    EXPECT_TRUE (nauvix_db_param_set (db.get (), rec.channel, "a", g_variant_new_string ("text")));
    // Setting "b" again replaces its value and even its type, but keeps its place, so the list
    // after the reopen is b, a and not a, b.
    EXPECT_TRUE (nauvix_db_param_set (db.get (), rec.channel, "b", g_variant_new_double (2.5)));
    const guint8 info[4] = { 1, 0, 2, 0 };
    // Parameters can hang on a track as well as on a channel; this one is read back through a
    // track handle below.
    EXPECT_TRUE (nauvix_db_param_set (db.get (), rec.track, "info",
                                      g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, info, 4, 1)));
    EXPECT_GT (nauvix_db_get_mod_count (db.get (), rec.channel), count);
    EXPECT_FALSE (nauvix_db_param_set (db.get (), 999, "b", g_variant_new_int64 (1)));
  }
  DbPtr db = open_db (dir);
  gint32 channel = open_channel (db.get ());
  EXPECT_EQ (strv (nauvix_db_param_list (db.get (), channel)), (std::vector<std::string> { "b", "a" }));
  g_autoptr (GVariant) b = nauvix_db_param_get (db.get (), channel, "b");
  g_autoptr (GVariant) a = nauvix_db_param_get (db.get (), channel, "a");
  ASSERT_NE (b, nullptr);
  ASSERT_NE (a, nullptr);
  // g_variant_get_double demands a variant of type double, so this also shows that the earlier
  // integer is gone.
  EXPECT_EQ (g_variant_get_double (b), 2.5);
  EXPECT_STREQ (g_variant_get_string (a, NULL), "text");
  EXPECT_EQ (nauvix_db_param_get (db.get (), channel, "missing"), nullptr);
  gint32 project = nauvix_db_project_open (db.get (), "p");
  gint32 track = nauvix_db_track_open (db.get (), project, "t");
  g_autoptr (GVariant) info = nauvix_db_param_get (db.get (), track, "info");
  ASSERT_NE (info, nullptr);
  EXPECT_EQ (g_variant_n_children (info), 4u);
}

TEST (DbStore, ChangeCountsFollowLists)
{
  TempDir dir;
  DbPtr db = open_db (dir);
  // Handle 0 stands for the store itself, whose count follows the list of projects.
  guint32 root = nauvix_db_get_mod_count (db.get (), 0);
  Recording rec (db.get ());
  EXPECT_GT (nauvix_db_get_mod_count (db.get (), 0), root);
  guint32 tracks = nauvix_db_get_mod_count (db.get (), rec.project);
  guint32 channels = nauvix_db_get_mod_count (db.get (), rec.track);
  // A new channel changes the count of its track only. The count of the project follows its list
  // of tracks, so it must stay put here and grow with the new track below.
  nauvix_db_channel_create (db.get (), rec.track, "d");
  EXPECT_EQ (nauvix_db_get_mod_count (db.get (), rec.project), tracks);
  EXPECT_GT (nauvix_db_get_mod_count (db.get (), rec.track), channels);
  nauvix_db_track_create (db.get (), rec.project, "t2");
  EXPECT_GT (nauvix_db_get_mod_count (db.get (), rec.project), tracks);
}

/* Damage done to the end of a channel file after its writer was killed. */
class DbTail : public ::testing::TestWithParam<int>
{
};

// Writes 20 equal records, closes the store, damages the last one in the way the parameter
// selects, and expects the other 19 back unharmed.
TEST_P (DbTail, ADamagedTailIsGoneForGood)
{
  const guint32 n = 20;
  TempDir dir;
  std::string data_file;
  {
    DbPtr db = open_db (dir);
    Recording rec (db.get ());
    for (guint32 i = 0; i < n; i++)
      ASSERT_TRUE (add (db.get (), rec.channel, db_test::pattern_time (i), NAUVIX_DATA_TYPE_BLOB,
                        db_test::pattern (i, 100)));
  }
  g_autoptr (GDir) d = g_dir_open (dir.file ("data").c_str (), 0, NULL);
  // The file is found by its suffix, as its name is a number chosen by the store.
  while (const char *name = g_dir_read_name (d))
    if (g_str_has_suffix (name, ".chan"))
      data_file = dir.file ("data") + "/" + name;
  // Drops the 5 characters of ".chan" to get the index file that belongs to the data file.
  std::string index_file = data_file.substr (0, data_file.size () - 5) + ".idx";

  /* Record n-1 is the last 132 bytes (32 header, 100 data). */
  int fd = open (data_file.c_str (), O_RDWR);
  // The size is 16 + 20 * 132 = 2656 bytes, as all offsets below are counted back from the end.
  off_t size = lseek (fd, 0, SEEK_END);
  guint8 byte = 0;
  switch (GetParam ())
    {
    case 0: /* cut inside the data */
      // Leaves the whole header and 90 of the 100 data bytes.
      ASSERT_EQ (ftruncate (fd, size - 10), 0);
      break;
    case 1: /* cut inside the header */
      // Takes off the 100 data bytes and 20 of the header, which leaves 12 of its 32 bytes.
      ASSERT_EQ (ftruncate (fd, size - 100 - 20), 0);
      break;
    case 2: /* a flipped data byte */
    case 3: /* a flipped time byte */
      {
        // The first offset is in the middle of the data; the second is byte 9 of the header, which
        // starts 132 bytes before the end. The file keeps its length in both cases, so only a
        // check of the content can find the damage.
        off_t at = GetParam () == 2 ? size - 50 : size - 132 + 9;
        ASSERT_EQ (pread (fd, &byte, 1, at), 1);
        byte ^= 0x10;
        ASSERT_EQ (pwrite (fd, &byte, 1, at), 1);
        break;
      }
    }
  close (fd);
  /* The index vouches only for durable records: a cut one fails its check
   * against the file's size, a flipped one is damage after the crash that
   * the sync thread never saw, so that index is dropped as unsynced. */
  if (GetParam () >= 2)
    g_remove (index_file.c_str ());

  // The first round meets the damage, the second shows that the record does not come back once the
  // store has been closed and opened again.
  for (int round = 0; round < 2; round++)
    {
      SCOPED_TRACE (round);
      DbPtr db = open_db (dir);
      gint32 channel = open_channel (db.get ());
      guint32 last = 0;
      ASSERT_TRUE (nauvix_db_channel_get_data_range (db.get (), channel, NULL, &last));
      // Records 0 to 19 were written and 19 is lost, so the last index is 18.
      EXPECT_EQ (last, n - 2);
      g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
      for (guint32 i = 0; i <= last; i++)
        {
          ASSERT_TRUE (nauvix_db_channel_get_data (db.get (), channel, i, buffer, NULL));
          guint32 got = 0;
          const void *bytes = nauvix_buffer_get (buffer, &got);
          ASSERT_EQ (got, 100u);
          ASSERT_EQ (memcmp (bytes, db_test::pattern (i, 100).data (), 100), 0) << i;
        }
    }
}

// The values are the case numbers of the switch in the test; a new kind of damage needs an entry
// in both places.
INSTANTIATE_TEST_SUITE_P (Damage, DbTail, ::testing::Values (0, 1, 2, 3));

TEST (DbSync, AnOpenChunkReachesTheDiskWithinAboutASecond)
{
  TempDir dir;
  DbPtr db = open_db (dir);
  Recording rec (db.get ());
  ASSERT_TRUE (add (db.get (), rec.channel, 1, NAUVIX_DATA_TYPE_BLOB, { 1, 2, 3 }));
  /* The sync thread indexes a record on the disk once its data are synced;
   * the writer stays open meanwhile. */
  std::string index = dir.file ("data") + "/1.idx";
  // The limit is well above the expected second, so a slow machine doesn't fail the test, and the
  // monotonic clock keeps changes of the system time out of it.
  gint64 deadline = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
  // Zeroed, as the index may not exist at first: the loop treats a failed g_stat as not ready yet.
  GStatBuf st = {};
  while ((g_stat (index.c_str (), &st) != 0 || st.st_size < 32) && g_get_monotonic_time () < deadline)
    g_usleep (10000);
  EXPECT_EQ (st.st_size, 32);
  // The sync must leave the writer usable, so one more record is added through the same handle.
  EXPECT_TRUE (add (db.get (), rec.channel, 2, NAUVIX_DATA_TYPE_BLOB, { 4 }));
}

/* Blocks are allocated ahead of a writer's records and given back when it
 * closes: a closed channel holds no more disk than its records need. */
TEST (DbSync, BlocksAllocatedAheadAreGivenBackAtClosing)
{
  TempDir dir;
  std::string data = dir.file ("data") + "/1.chan";
  GStatBuf st = {};
  {
    DbPtr db = open_db (dir);
    Recording rec (db.get ());
    for (gint64 t : { 1, 2, 3 })
      ASSERT_TRUE (add (db.get (), rec.channel, t, NAUVIX_DATA_TYPE_BLOB, db_test::pattern ((guint32) t, 1000)));
    ASSERT_EQ (g_stat (data.c_str (), &st), 0);
    // 16 + 3 * 1032 = 3112 bytes. Blocks allocated ahead must not show in the file size, even
    // while the writer is open.
    EXPECT_EQ (st.st_size, 16 + 3 * (32 + 1000));
    g_test_message ("%lld bytes allocated while open", (long long) st.st_blocks * 512);
  }
  ASSERT_EQ (g_stat (data.c_str (), &st), 0);
  EXPECT_EQ (st.st_size, 16 + 3 * (32 + 1000));
  // st_blocks counts units of 512 bytes. The records need about 3 KiB; the bound of 64 KiB leaves
  // room for the block size of the file system.
  EXPECT_LE (st.st_blocks * 512, 64 * 1024);
}

// Unlike the damaged tail, this record lies between good ones and the index is kept. The record
// then still counts, but reading it fails, while its neighbours stay readable.
TEST (DbSync, ARecordDamagedAfterItWasIndexedIsRefused)
{
  TempDir dir;
  {
    DbPtr db = open_db (dir);
    Recording rec (db.get ());
    for (gint64 t : { 1, 2, 3 })
      ASSERT_TRUE (add (db.get (), rec.channel, t, NAUVIX_DATA_TYPE_BLOB, db_test::pattern ((guint32) t, 64)));
  }
  /* Record 1's data: after the 16-byte head, record 0 (32 + 64), its
   * header. */
  std::string data = dir.file ("data") + "/1.chan";
  int fd = open (data.c_str (), O_RDWR);
  guint8 byte = 0;
  // 16 + 96 + 32 + 10 = 154, which is byte 10 of record 1's data.
  const off_t at = 16 + 96 + 32 + 10;
  ASSERT_EQ (pread (fd, &byte, 1, at), 1);
  byte ^= 1;
  ASSERT_EQ (pwrite (fd, &byte, 1, at), 1);
  close (fd);

  DbPtr db = open_db (dir);
  gint32 channel = open_channel (db.get ());
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  // Starts after the store was opened, so the single message expected below must come from the
  // reads.
  LogCapture log;
  EXPECT_TRUE (nauvix_db_channel_get_data (db.get (), channel, 0, buffer, NULL));
  EXPECT_FALSE (nauvix_db_channel_get_data (db.get (), channel, 1, buffer, NULL));
  EXPECT_TRUE (nauvix_db_channel_get_data (db.get (), channel, 2, buffer, NULL));
  EXPECT_EQ (log.messages ("NauvixDB"), std::vector<std::string> { "NauvixDB: record 1 of channel c is damaged" });
}
