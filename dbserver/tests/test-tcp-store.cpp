/* The client of a served store against the store of a directory: the same
 * calls give the same answers, and a killed server keeps every answered
 * record. */

#include "dbserver-test-support.h"
#include "nauvix-db-server-private.h"

#include <atomic>
#include <cstring>
#include <thread>

using namespace dbserver_test;
using nauvixdb::Kind;
using nauvixdb::Store;

namespace {

// The leading word carries the success flag, so an empty list that was read ("ok:") and a failed
// call ("failed:") stay different in the log; names a and b with `ok` true give "ok: a b".
std::string
join (const std::vector<std::string> &names, bool ok)
{
  std::string out = ok ? "ok:" : "failed:";
  for (const std::string &n : names)
    out += " " + n;
  return out;
}

/* Runs the calls of a recording session and tells what each answered. */
std::string
session (Store &s)
{
  std::string log;
  auto say = [&log] (const std::string &line) { log += line + "\n"; };
  bool ok = false;

  // The list is fetched into a variable first because `ok` is passed to join by value and C++ does
  // not fix the order in which arguments are evaluated; in a single expression join could get the
  // flag of an earlier call.
  auto listed = [&] (Kind kind, gint32 parent) {
    std::vector<std::string> names = s.list (kind, parent, ok);
    return join (names, ok);
  };
  say ("projects " + listed (Kind::Project, -1));
  gint32 project = s.create (Kind::Project, -1, "survey");
  gint32 track = s.create (Kind::Track, project, "line 1");
  gint32 writer = s.create (Kind::Channel, track, "echo");
  // Handles are logged only as valid or not, so stores that number their handles differently still
  // give the same log.
  say ("made " + std::to_string (project >= 0) + std::to_string (track >= 0)
       + std::to_string (writer >= 0));
  // The records differ in length as well as content: "0000" at time 100, "11111" at 200 and
  // "222222" at 300, with indices 0 to 2.
  for (int i = 0; i < 3; i++)
    {
      std::string bytes (4 + i, (char) ('0' + i));
      say ("add " + std::to_string (s.add_data (writer, 100 * (i + 1), NAUVIX_DATA_TYPE_BLOB,
                                                bytes.data (), bytes.size ())));
    }
  // A second handle on the channel that `writer` still holds open, so everything read below was
  // written through another handle.
  gint32 reader = s.open (Kind::Channel, track, "echo");
  // Neither bound of three records can be 99, so outputs that the call left untouched show up in
  // the log.
  guint32 first = 99, last = 99;
  bool in_range = s.get_range (reader, &first, &last);
  say ("range " + std::to_string (in_range) + " " + std::to_string (first) + "-"
       + std::to_string (last));
  gint64 time_1 = s.get_time (reader, 1), time_7 = s.get_time (reader, 7);
  say ("time 1: " + std::to_string (time_1) + ", time 7: " + std::to_string (time_7));

  NauvixBuffer *buffer = nauvix_buffer_new ();
  gint64 time = 0;
  bool got = s.get_data (reader, 2, buffer, &time);
  guint32 size = 0;
  const char *data = (const char *) nauvix_buffer_get (buffer, &size);
  say ("data 2: " + std::to_string (got) + " at " + std::to_string (time) + " type "
       + std::to_string (nauvix_buffer_get_data_type (buffer)) + " '" + std::string (data, size)
       + "'");
  say ("data 7: " + std::to_string (s.get_data (reader, 7, buffer, &time)));
  g_object_unref (buffer);

  // The times lie before the first record, between records 0 and 1, exactly on record 1, and after
  // the last. The outputs start at 0 so that the log stays defined where a call does not fill
  // them.
  for (gint64 at : { 50, 150, 200, 999 })
    {
      guint32 l = 0, r = 0;
      gint64 lt = 0, rt = 0;
      int status = s.find (reader, at, &l, &r, &lt, &rt);
      say ("find " + std::to_string (at) + ": " + std::to_string (status) + " " + std::to_string (l)
           + "," + std::to_string (r) + " " + std::to_string (lt) + "," + std::to_string (rt));
    }

  /* The store takes values its caller holds (the public call sinks them). */
  GVariant *speed_value = g_variant_ref_sink (g_variant_new_int32 (1500));
  GVariant *name_value = g_variant_ref_sink (g_variant_new_string ("north"));
  bool speed = s.param_set (track, "/speed", speed_value);
  bool name = s.param_set (track, "/name", name_value);
  g_variant_unref (speed_value);
  g_variant_unref (name_value);
  say ("set " + std::to_string (speed) + std::to_string (name));
  for (const char *name : { "/speed", "/name", "/none" })
    {
      GVariant *v = s.param_get (track, name);
      // Both branches give a string that g_free can release. Printing with type annotation keeps
      // equal numbers of different types apart: an int64 would read "int64 1500", not "1500".
      gchar *text = v != NULL ? g_variant_print (v, TRUE) : g_strdup ("none");
      say (std::string ("param ") + name + " = " + text);
      g_free (text);
      if (v != NULL)
        g_variant_unref (v);
    }
  std::vector<std::string> params = s.param_list (track, ok);
  say ("params " + join (params, ok));
  say ("tracks " + listed (Kind::Track, project));
  say ("channels " + listed (Kind::Channel, track));
  // Only "above zero" is logged, because the two stores need not reach the same counts.
  bool counted = s.mod_count (0) > 0 && s.mod_count (reader) > 0;
  say ("mod counts " + std::to_string (counted));
  say ("open missing " + std::to_string (s.open (Kind::Track, project, "line 9")));

  /* A record larger than a socket takes at once, both ways. */
  std::string big (8 << 20, '\0');
  // i * 7 alone repeats every 256 bytes; the slow second term shifts the pattern, so misplaced
  // blocks show. Byte 3 is 21, while byte 4099, which would otherwise be 21 too, is 22.
  for (size_t i = 0; i < big.size (); i++)
    big[i] = (char) (i * 7 + i / 4099);
  bool added = s.add_data (writer, 400, NAUVIX_DATA_TYPE_BLOB, big.data (), big.size ());
  NauvixBuffer *back = nauvix_buffer_new ();
  bool read = s.get_data (reader, 3, back, NULL);
  guint32 back_size = 0;
  const void *back_data = nauvix_buffer_get (back, &back_size);
  // The sizes are compared first, so memcmp never reads past a shorter answer.
  say ("8 MiB record: added " + std::to_string (added) + ", read " + std::to_string (read)
       + ", same " + std::to_string (back_size == big.size () && memcmp (back_data, big.data (), big.size ()) == 0));
  g_object_unref (back);

  for (gint32 h : { reader, writer, track, project })
    s.close (h);
  // The track handle is closed by now, so this logs how each store answers a call on a closed
  // handle.
  say ("closed track lists " + listed (Kind::Channel, track));
  return log;
}

TEST (TcpStore, AnswersAsTheStoreOfADirectoryDoes)
{
  Scratch scratch;
  std::string local;
  {
    std::unique_ptr<Store> file = nauvixdb::file_store_open (scratch.file ("local").c_str ());
    ASSERT_NE (file, nullptr);
    local = session (*file);
  }
  // Equal logs would also come from two stores that fail alike, so these checks pin real content
  // first: record 2 with its time, type and bytes, and the large record.
  EXPECT_NE (local.find ("data 2: 1 at 300 type " + std::to_string (NAUVIX_DATA_TYPE_BLOB) + " '222222'"),
             std::string::npos) << local;
  EXPECT_NE (local.find ("8 MiB record: added 1, read 1, same 1"), std::string::npos) << local;

  // Port 0 lets the system pick a free port, which is then asked from the server; a fixed one
  // could collide with another program.
  DbServer server (scratch, { "--path", scratch.file ("served"), "tcp://127.0.0.1:0" });
  guint16 port = server.port ();
  ASSERT_NE (port, 0);
  std::string uri = loopback_uri (port);
  std::unique_ptr<Store> client = nauvixdb::tcp_store_open (uri.c_str ());
  ASSERT_NE (client, nullptr);
  EXPECT_EQ (session (*client), local);

  /* A program opens the served store by its URI like a directory. */
  NauvixDB *db = nauvix_db_new (uri.c_str ());
  ASSERT_NE (db, nullptr);
  g_auto (GStrv) projects = nauvix_db_project_list (db);
  ASSERT_NE (projects, nullptr);
  EXPECT_STREQ (projects[0], "survey");
  EXPECT_EQ (projects[1], nullptr);
  g_object_unref (db);
}

TEST (TcpStore, ThatCannotConnectIsNone)
{
  Scratch scratch;
  /* A bound port that nobody listens on. */
  std::string closed;
  // The socket stays bound until the end of the test, which keeps any other program from taking
  // the port and answering on it.
  int fd = bound_loopback_socket (&closed);

  DbServer server (scratch, { "-p", scratch.file ("store"), "-c", "1", "tcp://127.0.0.1:0" });
  guint16 port = server.port ();
  ASSERT_NE (port, 0);
  std::string full = loopback_uri (port);
  // Takes the single connection that the server is started with, and must outlive the loop below,
  // or the `full` URI would be free to connect again.
  std::unique_ptr<Store> holder = nauvixdb::tcp_store_open (full.c_str ());
  ASSERT_NE (holder, nullptr);

  for (const std::string &uri : { closed, full, std::string ("tcp://no-address:1"),
                                  std::string ("tcp://127.0.0.1") })
    EXPECT_EQ (nauvixdb::tcp_store_open (uri.c_str ()), nullptr) << uri;
  close (fd);
}

TEST (TcpStore, AKilledServerKeepsEveryAnsweredRecord)
{
  Scratch scratch;
  std::string dir = scratch.file ("store");
  DbServer server (scratch, { "-p", dir, "tcp://127.0.0.1:0" });
  guint16 port = server.port ();
  ASSERT_NE (port, 0);
  std::string uri = loopback_uri (port);
  std::unique_ptr<Store> client = nauvixdb::tcp_store_open (uri.c_str ());
  ASSERT_NE (client, nullptr);
  gint32 track = client->create (Kind::Track, client->create (Kind::Project, -1, "p"), "t");
  gint32 channel = client->create (Kind::Channel, track, "c");
  ASSERT_GE (channel, 0);

  /* Appends until the server is gone; the record of index i holds i. */
  std::atomic<guint32> answered { 0 };
  // Once this thread runs, it alone uses `client`; the main thread only reads the atomic count.
  // The loop has no end of its own: the first append that fails after the kill finishes it, which
  // lets the join return.
  std::thread appender ([&] {
    for (guint32 i = 0;; i++)
      {
        guint32 bytes[256];
        std::fill (std::begin (bytes), std::end (bytes), i);
        if (!client->add_data (channel, i, NAUVIX_DATA_TYPE_BLOB, bytes, sizeof bytes))
          return;
        // Counted only after the append was answered. A record that was stored but whose answer
        // was lost in the kill is therefore not included.
        answered = i + 1;
      }
  });
  ASSERT_TRUE (wait_until ([&] { return answered.load () >= 500; }));
  // SIGKILL cannot be caught, so the server gets no chance to flush or close anything, and it
  // falls while appends are still running.
  server.signal (SIGKILL);
  appender.join ();
  EXPECT_GE (server.wait_end (), 1000);

  std::unique_ptr<Store> store = nauvixdb::file_store_open (dir.c_str ());
  ASSERT_NE (store, nullptr);
  gint32 c = store->open (Kind::Channel, store->open (Kind::Track, store->open (Kind::Project, -1, "p"), "t"), "c");
  guint32 first = 0, last = 0;
  ASSERT_TRUE (store->get_range (c, &first, &last));
  // The store may hold more than was answered, but never less: with 500 answers the last index
  // must be at least 499.
  EXPECT_GE (last + 1, answered.load ());
  NauvixBuffer *buffer = nauvix_buffer_new ();
  for (guint32 i = 0; i < answered.load (); i++)
    {
      ASSERT_TRUE (store->get_data (c, i, buffer, NULL)) << i;
      guint32 size = 0;
      const guint32 *words = (const guint32 *) nauvix_buffer_get (buffer, &size);
      // A record is 256 words of 4 bytes. Checking the size with the first and last word shows a
      // cut or misplaced record.
      ASSERT_EQ (size, 1024u);
      ASSERT_EQ (words[0], i);
      ASSERT_EQ (words[255], i);
    }
  g_object_unref (buffer);
}

} // namespace
