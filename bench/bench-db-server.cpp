/* A 64 MiB channel of 64 KiB records appended and read back through the
 * store server on 127.0.0.1, against a bare TCP stream of the same bytes
 * in the same run.  "ratio" is the server's throughput over the stream's
 * (at least 0.5 is the aim). */

#include "nauvix-db-server.h"
#include "nauvix-db-server-private.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Runs the store server inside the benchmark process, on a temporary directory, and drives it with
// a TCP client from the same thread that keeps the time. Each iteration fills a new channel and
// times either that filling or the reading that follows it, then times one bare stream, so both
// sums cover the same number of passes. The server fixture is declared before the client and
// therefore outlives it.
constexpr size_t record_size = 64 * 1024;
constexpr guint32 records = 1024; /* 64 MiB */

double
seconds_since (std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
}

/* Seconds to send the channel's bytes over a loopback connection, one
 * record a write, and receive them all. */
double
bare_stream_seconds ()
{
  int listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still 0 here, so the kernel picks a free one; getsockname then puts it into
  // address for the connect below.
  bind (listener, (struct sockaddr *) &address, sizeof address);
  listen (listener, 1);
  getsockname (listener, (struct sockaddr *) &address, &size);
  int sender = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Connecting before accept on one thread does not deadlock, because the kernel completes the
  // handshake into the listen backlog.
  connect (sender, (struct sockaddr *) &address, sizeof address);
  int receiver = accept (listener, NULL, NULL);

  std::vector<char> record (record_size, 'r');
  auto start = std::chrono::steady_clock::now ();
  std::thread reader ([&] {
    std::vector<char> in (record_size);
    size_t total = 0;
    // TCP keeps no record boundaries, so the reader counts bytes, up to 1024 x 65536 = 67108864,
    // instead of calls.
    while (total < (size_t) records * record_size)
      {
        ssize_t got = recv (receiver, in.data (), in.size (), 0);
        if (got <= 0)
          break;
        total += (size_t) got;
      }
  });
  for (guint32 i = 0; i < records; i++)
    for (size_t sent = 0; sent < record_size;)
      {
        // send may take only part of a record, hence the offset. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = send (sender, record.data () + sent, record_size - sent, MSG_NOSIGNAL);
        if (n <= 0)
          break;
        sent += (size_t) n;
      }
  // Joining before the clock is read makes the time include receipt of the last bytes, not just
  // their handover to the socket.
  reader.join ();
  double seconds = seconds_since (start);
  close (sender);
  close (receiver);
  close (listener);
  return seconds;
}

struct Served
{
  gchar          *dir = g_dir_make_tmp ("bench-db-server-XXXXXX", NULL);
  NauvixDB       *db = nullptr;
  NauvixDBServer *server = nullptr;
  std::string     uri;

  Served ()
  {
    std::string store = std::string ("file://") + dir;
    db = nauvix_db_new (store.c_str ());
    server = nauvix_db_server_new ("tcp://127.0.0.1:0", db, 1, 4);
    nauvix_db_server_start (server);
    // The server was given port 0, so the real port is asked for after the start.
    uri = "tcp://127.0.0.1:" + std::to_string (nauvix_db_server_get_port (server));
  }

  ~Served ()
  {
    // The server goes before the database it serves, and the directory only after both.
    g_object_unref (server);
    g_object_unref (db);
    std::string command = std::string ("rm -rf '") + dir + "'";
    if (system (command.c_str ()) != 0)
      g_printerr ("can't remove %s\n", dir);
    g_free (dir);
  }
};

void
BM_ServedChannel (benchmark::State &state, bool appending)
{
  Served served;
  auto client = nauvixdb::tcp_store_open (served.uri.c_str ());
  std::vector<char> record (record_size, 's');
  NauvixBuffer *buffer = nauvix_buffer_new ();
  double served_seconds = 0, bare_seconds = 0;
  int pass = 0;
  for (auto _ : state)
    {
      std::string name = "track " + std::to_string (pass++);
      gint32 project = client->open (nauvixdb::Kind::Project, -1, "bench");
      // The project outlives a pass: the first pass creates it and later ones open it, while the
      // pass number keeps track names distinct.
      if (project < 0)
        project = client->create (nauvixdb::Kind::Project, -1, "bench");
      gint32 track = client->create (nauvixdb::Kind::Track, project, name.c_str ());
      gint32 channel = client->create (nauvixdb::Kind::Channel, track, "c");
      auto start = std::chrono::steady_clock::now ();
      for (guint32 i = 0; i < records; i++)
        client->add_data (channel, i, NAUVIX_DATA_TYPE_BLOB, record.data (), record_size);
      double seconds = seconds_since (start);
      if (!appending)
        {
          // The appends above only prepare the channel in this case; restarting the clock drops
          // them from the figure.
          start = std::chrono::steady_clock::now ();
          for (guint32 i = 0; i < records; i++)
            client->get_data (channel, i, buffer, NULL);
          seconds = seconds_since (start);
        }
      for (gint32 h : { channel, track, project })
        client->close (h);
      served_seconds += seconds;
      bare_seconds += bare_stream_seconds ();
      state.SetIterationTime (seconds);
    }
  g_object_unref (buffer);
  state.SetBytesProcessed ((int64_t) state.iterations () * records * record_size);
  // Both sides move equal bytes, so the throughput ratio is the inverse ratio of times: 1 s bare
  // against 2 s served gives 0.5.
  state.counters["ratio"] = bare_seconds / served_seconds;
}

BENCHMARK_CAPTURE (BM_ServedChannel, append, true)->UseManualTime ()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ServedChannel, read, false)->UseManualTime ()->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN ();
