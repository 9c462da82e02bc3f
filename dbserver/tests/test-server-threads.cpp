/* Eight clients at once on a server of four workers, in one process so
 * that a thread checker sees the server, its clients and the store. */

#include "dbserver-test-support.h"
#include "nauvix-db-server.h"
#include "nauvix-db-server-private.h"

#include <thread>

using namespace dbserver_test;
using nauvixdb::Kind;

namespace {

// Starts a server inside the test process and gives each client thread its own connection, project
// and channel. Every thread appends all its records, then reads them back and compares, while the
// others do the same. The limit of 8 clients just admits them all, two for each worker.
TEST (ServerThreads, EightClientsOnFourWorkersEachSeeTheirOwnRecords)
{
  Scratch scratch;
  std::string uri = "file://" + scratch.file ("store");
  NauvixDB *db = nauvix_db_new (uri.c_str ());
  ASSERT_NE (db, nullptr);
  NauvixDBServer *server = nauvix_db_server_new ("tcp://127.0.0.1:0", db, 4, 8);
  ASSERT_NE (server, nullptr);
  ASSERT_TRUE (nauvix_db_server_start (server));
  std::string served = loopback_uri (nauvix_db_server_get_port (server));

  constexpr int clients = 8, records = 200;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock. The main thread reads them only after the joins.
  std::vector<std::string> failures (clients);
  std::vector<std::thread> threads;
  for (int n = 0; n < clients; n++)
    threads.emplace_back ([&, n] {
      std::string &failed = failures[n];
      auto store = nauvixdb::tcp_store_open (served.c_str ());
      if (store == nullptr)
        {
          failed = "no connection";
          return;
        }
      std::string name = "client " + std::to_string (n);
      gint32 project = store->create (Kind::Project, -1, name.c_str ());
      gint32 track = store->create (Kind::Track, project, "t");
      gint32 channel = store->create (Kind::Channel, track, "c");
      for (int i = 0; i < records && failed.empty (); i++)
        {
          gint32 words[64];
          // Every record has its own value: client 3 fills record 7 with 300007. With 200 records
          // the ranges of two clients cannot meet, and checking the last word, 63, shows that the
          // record came back to its end.
          std::fill (std::begin (words), std::end (words), n * 100000 + i);
          if (!store->add_data (channel, i, NAUVIX_DATA_TYPE_BLOB, words, sizeof words))
            failed = "append " + std::to_string (i);
        }
      NauvixBuffer *buffer = nauvix_buffer_new ();
      for (int i = 0; i < records && failed.empty (); i++)
        {
          gint64 time = -1;
          guint32 size = 0;
          if (!store->get_data (channel, i, buffer, &time) || time != i)
            failed = "read " + std::to_string (i);
          else if (((const gint32 *) nauvix_buffer_get (buffer, &size))[63] != n * 100000 + i)
            failed = "bytes of " + std::to_string (i);
        }
      g_object_unref (buffer);
      store->close (channel);
    });
  for (std::thread &t : threads)
    t.join ();
  for (int n = 0; n < clients; n++)
    EXPECT_EQ (failures[n], "") << "client " << n;

  // The server goes first; the store, still held through `db`, is then asked directly and must
  // list one project for each client.
  g_object_unref (server);
  gchar **projects = nauvix_db_project_list (db);
  EXPECT_EQ (g_strv_length (projects), (guint) clients);
  g_strfreev (projects);
  g_object_unref (db);
}

} // namespace
