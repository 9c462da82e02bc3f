/* The built dbserver on a free loopback port: its command line, serving a
 * store to other connections, its ends, its limits and malformed frames. */

#include "dbserver-test-support.h"
#include "nauvix-db-wire.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using namespace dbserver_test;

namespace {

namespace wire = nauvixdb::wire;
using wire::Op;

/* A client speaking frames to the server. */
class Client
{
public:
  // A failed connection is only recorded, for connected() to report. The receive limit of 10
  // seconds turns a silent server into a failed read instead of a test that hangs.
  explicit Client (guint16 port)
  {
    fd_ = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons (port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    connected_ = connect (fd_, (struct sockaddr *) &address, sizeof address) == 0;
    struct timeval limit = { 10, 0 };
    setsockopt (fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client () { close (fd_); }
  // The destructor closes fd_, so a copy would close the same descriptor twice.
  Client (const Client &) = delete;
  Client &operator= (const Client &) = delete;

  bool connected () const { return connected_; }

  bool
  send_bytes (const std::string &bytes)
  {
    // MSG_NOSIGNAL makes a send to a closed connection fail here instead of killing the test
    // program with SIGPIPE. A partial send counts as a failure.
    return send (fd_, bytes.data (), bytes.size (), MSG_NOSIGNAL) == (ssize_t) bytes.size ();
  }

  /* Sends a request whose arguments `args` writes. */
  bool
  send_request (Op op, const std::function<void (wire::FrameWriter &)> &args, guint32 id = 7)
  {
    std::string frame;
    wire::FrameWriter w (frame, id, (guint8) op);
    args (w);
    // The frame is ready to send only after finish().
    w.finish ();
    return send_bytes (frame);
  }

  /* Reads one answer frame: status and body after it; false at the end of
   * the connection. */
  bool
  answer (guint32 *id, guint8 *status, std::string *body)
  {
    std::string head;
    if (!read_exact (4, &head))
      return false;
    guint32 length;
    memcpy (&length, head.data (), 4);
    length = GUINT32_FROM_LE (length);
    std::string rest;
    // The length counts what follows it: 4 bytes of id, 1 of status, then the body, hence at least
    // 5. An answer with a 4-byte body has length 9 and takes 13 bytes on the wire.
    if (length < 5 || !read_exact (length, &rest))
      return false;
    memcpy (id, rest.data (), 4);
    *id = GUINT32_FROM_LE (*id);
    *status = (guint8) rest[4];
    *body = rest.substr (5);
    return true;
  }

  /* A round trip: the answer's body, or nothing at a failure. */
  std::string
  call (Op op, const std::function<void (wire::FrameWriter &)> &args)
  {
    guint32 id = 0;
    guint8 status = 255;
    std::string body;
    // The initial id 0 and status 255 cannot pass for a success. A failure is recorded without
    // stopping the test, so callers still check the body they get.
    if (!send_request (op, args, 42) || !answer (&id, &status, &body) || id != 42 || status != 0)
      ADD_FAILURE () << "no answer to operation " << (int) op;
    return body;
  }

  // Create and Open take the same arguments, so both go through here. The tests use kind 0 for a
  // project, 1 for a track and 2 for a channel, with -1 as the parent of a project. The result is
  // the handle, which is valid on this connection.
  gint32
  make (Op op, guint8 kind, gint32 parent, const char *name)
  {
    std::string body = call (op, [&] (wire::FrameWriter &w) {
      w.u8 (kind);
      w.i32 (parent);
      w.text (name);
    });
    wire::FrameReader r ((const guint8 *) body.data (), body.size ());
    return r.i32 ();
  }

  /* True when the server has closed the connection (nothing more comes). */
  bool
  closed_by_server ()
  {
    char byte;
    // Only an orderly end gives 0. A timeout or a reset gives -1 and a stray byte gives 1, so this
    // also checks that no answer came before the close.
    return recv (fd_, &byte, 1, 0) == 0;
  }

private:
  // TCP may deliver a frame in pieces, so this reads on until n bytes are there. The end of the
  // connection, an error or the receive limit gives false, with `out` only partly filled.
  bool
  read_exact (size_t n, std::string *out)
  {
    out->resize (n);
    size_t have = 0;
    while (have < n)
      {
        ssize_t got = recv (fd_, &(*out)[have], n - have, 0);
        if (got <= 0)
          return false;
        have += (size_t) got;
      }
    return true;
  }

  int  fd_ = -1;
  bool connected_ = false;
};

// Nothing is created here: the directory is left for the server to make.
std::string
served_args_path (const Scratch &s)
{
  return s.file ("store");
}

// None of these command lines gets as far as serving, so each server ends by itself and port() is
// not asked. The -1 that main() returns for a parse error arrives as 255. Error texts must match
// exactly, and their curly quotes depend on the UTF-8 locale that DbServer sets; help texts need
// only contain the expected parts.
TEST (DbServerCommandLine, HelpAndErrors)
{
  Scratch scratch;
  struct { std::vector<std::string> args; int code; std::string out; } cases[] = {
    { { "--help" }, 0, "Path to db directory" },
    { { "-p", "x", "-t", "abc", "tcp://127.0.0.1:0" }, 255,
      "Cannot parse integer value “abc” for -t\n" },
    { { "--bogus" }, 255, "Unknown option --bogus\n" },
    { { "-p", "x", "tcp://127.0.0.1:0", "tcp://127.0.0.1:1" }, 0, "Usage:" },
    { { "tcp://127.0.0.1:0" }, 0, "Usage:" },
    { { "-p", "x" }, 0, "Usage:" },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.args[0] + " ... " + c.args.back ());
      DbServer server (scratch, c.args);
      EXPECT_EQ (server.wait_end (), c.code);
      std::string out = server.out ();
      if (c.code == 0)
        {
          EXPECT_NE (out.find (c.out), std::string::npos) << out;
          EXPECT_NE (out.find ("<db-uri>"), std::string::npos) << out;
          EXPECT_NE (out.find ("Number of server threads"), std::string::npos);
          EXPECT_NE (out.find ("Maximum number of clients"), std::string::npos);
        }
      else
        EXPECT_EQ (out, c.out);
    }
}

// Writes through one connection, reads through a second, stops the server with a newline and then
// opens the directory directly, to show that the data reached the store itself.
TEST (DbServer, ServesTheStoreToOtherConnectionsAndEndsOnEnter)
{
  Scratch scratch;
  DbServer server (scratch, { "--path", served_args_path (scratch), "tcp://127.0.0.1:0" });
  guint16 port = server.port ();
  ASSERT_NE (port, 0);
  // The prompt goes to standard error and the port to standard output, so seeing the port does not
  // mean that the prompt is already there.
  EXPECT_TRUE (wait_until ([&] {
    return server.err ().find ("Press [Enter] to terminate server...\n") != std::string::npos;
  }));

  const char payload[] = "0123456789";
  {
    Client writer (port);
    ASSERT_TRUE (writer.connected ());
    gint32 project = writer.make (Op::Create, 0, -1, "survey");
    gint32 track = writer.make (Op::Create, 1, project, "line 1");
    gint32 channel = writer.make (Op::Create, 2, track, "echo");
    ASSERT_GE (channel, 0);
    // Each record differs in time and size: times 1000, 2000 and 3000 with 4, 5 and 6 bytes of the
    // payload. Reading the wrong record would therefore show.
    for (int i = 0; i < 3; i++)
      {
        std::string ok = writer.call (Op::AddData, [&] (wire::FrameWriter &w) {
          w.i32 (channel);
          w.i64 (1000 * (i + 1));
          w.u32 (1);
          w.bytes (payload, 4 + i);
        });
        EXPECT_EQ (ok, std::string (1, '\1'));
      }
    std::string set = writer.call (Op::ParamSet, [&] (wire::FrameWriter &w) {
      // The value travels as its type string and its raw serialized bytes. The new variant is
      // floating, so it is sunk to own it until the bytes are copied into the frame.
      GVariant *v = g_variant_ref_sink (g_variant_new_int32 (1500));
      w.i32 (track);
      w.text ("/sound-speed");
      w.text ("i");
      w.bytes (g_variant_get_data (v), g_variant_get_size (v));
      g_variant_unref (v);
    });
    EXPECT_EQ (set, std::string (1, '\1'));

    /* Another connection reads while the writer still has its channel. */
    Client reader (port);
    // The reader opens everything by name, because the writer's handles mean nothing on another
    // connection.
    gint32 p = reader.make (Op::Open, 0, -1, "survey");
    gint32 t = reader.make (Op::Open, 1, p, "line 1");
    gint32 c = reader.make (Op::Open, 2, t, "echo");
    ASSERT_GE (c, 0);
    std::string range = reader.call (Op::GetRange, [&] (wire::FrameWriter &w) { w.i32 (c); });
    wire::FrameReader rr ((const guint8 *) range.data (), range.size ());
    // A success flag, then the first and last record numbers, both inclusive: three records give 0
    // and 2.
    EXPECT_EQ (rr.u8 (), 1);
    EXPECT_EQ (rr.u32 (), 0u);
    EXPECT_EQ (rr.u32 (), 2u);
    std::string data = reader.call (Op::GetData, [&] (wire::FrameWriter &w) {
      w.i32 (c);
      w.u32 (2);
    });
    wire::FrameReader dr ((const guint8 *) data.data (), data.size ());
    EXPECT_EQ (dr.u8 (), 1);
    // Record 2 was appended with i = 2: time 1000 * 3, type 1 and 4 + 2 bytes, so "012345".
    EXPECT_EQ (dr.i64 (), 3000);
    EXPECT_EQ (dr.u32 (), 1u);
    guint32 size = 0;
    const guint8 *bytes = dr.bytes (&size);
    EXPECT_EQ (std::string ((const char *) bytes, size), "012345");
    std::string found = reader.call (Op::Find, [&] (wire::FrameWriter &w) {
      w.i32 (c);
      w.i64 (2500);
    });
    wire::FrameReader fr ((const guint8 *) found.data (), found.size ());
    // Time 2500 lies between record 1 at 2000 and record 2 at 3000, and the answer names both
    // neighbours.
    EXPECT_EQ (fr.u32 (), (guint32) NAUVIX_DB_FIND_OK);
    EXPECT_EQ (fr.u32 (), 1u);
    EXPECT_EQ (fr.u32 (), 2u);
    std::string param = reader.call (Op::ParamGet, [&] (wire::FrameWriter &w) {
      w.i32 (t);
      w.text ("/sound-speed");
    });
    wire::FrameReader pr ((const guint8 *) param.data (), param.size ());
    EXPECT_EQ (pr.u8 (), 1);
    std::string type;
    pr.text (&type);
    EXPECT_EQ (type, "i");
  }

  // Both clients have gone with the block above. The wait for the end must come before the store
  // is opened below, so that the server no longer has it in use.
  server.press_enter ();
  EXPECT_EQ (server.wait_end (), 0);

  /* What was served is the store of the directory. */
  std::string uri = "file://" + served_args_path (scratch);
  NauvixDB *db = nauvix_db_new (uri.c_str ());
  ASSERT_NE (db, nullptr);
  gint32 c = nauvix_db_channel_open (db, nauvix_db_track_open (db, nauvix_db_project_open (db, "survey"), "line 1"), "echo");
  // The 9 is no valid answer here, so a call that left `last` untouched would fail the check.
  guint32 first = 9, last = 9;
  EXPECT_TRUE (nauvix_db_channel_get_data_range (db, c, &first, &last));
  EXPECT_EQ (last, 2u);
  g_object_unref (db);
}

/* The path is taken in the user's encoding (UTF-8 here), not refused as
 * text that does not parse. */
TEST (DbServer, ServesAStoreWhosePathIsNotAscii)
{
  Scratch scratch;
  std::string path = scratch.file ("съёмка-ü");
  DbServer server (scratch, { "-p", path, "tcp://127.0.0.1:0" });
  // A path that does not parse would be reported on standard output, hence its text in the
  // message.
  ASSERT_NE (server.port (), 0) << server.out ();
  server.press_enter ();
  EXPECT_EQ (server.wait_end (), 0);
  EXPECT_TRUE (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR));
}

// The input is at its end before the server starts. The answered request shows that it serves all
// the same, and only then is the signal sent. An end code of 0 means that main() returned; a
// signal that killed the process would give 1015 for SIGTERM or 1002 for SIGINT.
TEST (DbServer, WithItsInputAtTheEndItServesUntilASignal)
{
  for (int number : { SIGTERM, SIGINT })
    {
      SCOPED_TRACE (number);
      Scratch scratch;
      DbServer server (scratch, { "-p", served_args_path (scratch), "tcp://127.0.0.1:0" }, true);
      guint16 port = server.port ();
      ASSERT_NE (port, 0);
      Client client (port);
      std::string count = client.call (Op::ModCount, [] (wire::FrameWriter &w) { w.i32 (0); });
      EXPECT_EQ (count.size (), 4u);
      server.signal (number);
      EXPECT_EQ (server.wait_end (), 0);
    }
}

TEST (DbServer, ThatCannotStartSaysSo)
{
  Scratch scratch;
  std::string in_use;
  int taken = bound_loopback_socket (&in_use);
  // The socket holds its port until after the loop, so the server given the same address cannot
  // take it.
  ASSERT_EQ (listen (taken, 1), 0);
  // A regular file where the store directory should be makes the opening fail.
  g_file_set_contents (scratch.file ("plain-file").c_str (), "", 0, NULL);

  /* Counts below 1 are refused before the store directory is made. */
  std::string unmade = scratch.file ("unmade");
  struct { const char *name; std::vector<std::string> args; bool makes_no_store; } cases[] = {
    { "port in use", { "-p", served_args_path (scratch), in_use }, false },
    { "store that does not open", { "-p", scratch.file ("plain-file"), "tcp://127.0.0.1:0" }, false },
    { "no threads", { "-p", unmade, "-t", "0", "tcp://127.0.0.1:0" }, true },
    { "no clients", { "-p", unmade, "-c", "0", "tcp://127.0.0.1:0" }, true },
    { "negative clients", { "-p", unmade, "-c", "-5", "tcp://127.0.0.1:0" }, true },
    { "not a server address", { "-p", served_args_path (scratch), "udp://127.0.0.1:0" }, false },
  };
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      DbServer server (scratch, c.args);
      int end = server.wait_end ();
      // g_error() aborts the process, so wait_end() gives 1000 plus a signal number. An ordinary
      // exit stays below 256 and a server still running gives -1; both fail here.
      EXPECT_GE (end, 1000) << "a fatal error ends it by a signal";
      EXPECT_NE (server.err ().find ("can't start db server"), std::string::npos) << server.err ();
      if (c.makes_no_store)
        {
          EXPECT_FALSE (g_file_test (unmade.c_str (), G_FILE_TEST_EXISTS));
        }
    }
  close (taken);
}

TEST (DbServer, RefusesClientsPastItsLimit)
{
  Scratch scratch;
  DbServer server (scratch, { "-p", served_args_path (scratch), "-c", "1", "tcp://127.0.0.1:0" });
  guint16 port = server.port ();
  ASSERT_NE (port, 0);
  auto served = [] (Client &c) {
    return c.call (Op::ModCount, [] (wire::FrameWriter &w) { w.i32 (0); }).size () == 4;
  };
  {
    Client first (port);
    // The round trip shows that the first client has been admitted, so the only place is taken
    // before the second connects.
    ASSERT_TRUE (served (first));
    Client second (port);
    guint32 id = 9;
    guint8 status = 0;
    std::string body;
    // The refusal comes unasked: the second client has sent no request when it reads this answer.
    ASSERT_TRUE (second.answer (&id, &status, &body));
    EXPECT_EQ (status, (guint8) wire::Status::Refused);
    EXPECT_TRUE (second.closed_by_server ());
  }
  /* The place is free again once the first has gone. */
  EXPECT_TRUE (wait_until ([&] {
    // The server notices the departure in its own time, so each attempt makes a new connection.
    // call() would not do here, as it records a test failure for every attempt still refused.
    Client next (port);
    guint32 id = 0;
    guint8 status = 255;
    std::string body;
    return next.send_request (Op::ModCount, [] (wire::FrameWriter &w) { w.i32 (0); })
           && next.answer (&id, &status, &body) && status == 0;
  }));
}

TEST (DbServer, AStalledClientHoldsUpNoOtherWithOneWorker)
{
  Scratch scratch;
  DbServer server (scratch, { "-p", served_args_path (scratch), "-t", "1", "tcp://127.0.0.1:0" });
  guint16 port = server.port ();
  ASSERT_NE (port, 0);

  /* Half a request, and requests whose answers are never read. */
  Client half (port);
  std::string frame;
  wire::FrameWriter w (frame, 1, (guint8) Op::ModCount);
  w.i32 (0);
  w.finish ();
  // Six bytes are the whole length field and two bytes of the rest, so the server knows that more
  // is due.
  ASSERT_TRUE (half.send_bytes (frame.substr (0, 6)));
  Client deaf (port);
  gint32 project = deaf.make (Op::Create, 0, -1, "p");
  gint32 track = deaf.make (Op::Create, 1, project, "t");
  gint32 channel = deaf.make (Op::Create, 2, track, "c");
  // One record of 1 MiB, asked for 64 times below, makes about 64 MiB of answers. That is more
  // than socket buffers ordinarily hold, so the answers back up while nobody reads them.
  std::string big (1 << 20, 'x');
  deaf.call (Op::AddData, [&] (wire::FrameWriter &a) {
    a.i32 (channel);
    a.i64 (1);
    a.u32 (1);
    a.bytes (big.data (), big.size ());
  });
  std::string reads;
  for (int i = 0; i < 64; i++)
    {
      // Each writer adds its frame after those already in `reads`, so that all 64 requests go out
      // in one send.
      wire::FrameWriter r (reads, i, (guint8) Op::GetData);
      r.i32 (channel);
      r.u32 (0);
      r.finish ();
    }
  ASSERT_TRUE (deaf.send_bytes (reads));

  // The other two clients stay connected to the end of the test. If either held the single worker,
  // these calls would run into the receive limit and fail.
  Client other (port);
  for (int i = 0; i < 20; i++)
    EXPECT_EQ (other.call (Op::ModCount, [] (wire::FrameWriter &m) { m.i32 (0); }).size (), 4u);
}

/* A data type the store does not know is refused as an append, and the
 * connection goes on. */
TEST (DbServer, AnAppendOfAnUnknownDataTypeIsRefused)
{
  Scratch scratch;
  DbServer server (scratch, { "-p", served_args_path (scratch), "tcp://127.0.0.1:0" });
  guint16 port = server.port ();
  ASSERT_NE (port, 0);
  Client client (port);
  gint32 project = client.make (Op::Create, 0, -1, "p");
  gint32 track = client.make (Op::Create, 1, project, "t");
  gint32 channel = client.make (Op::Create, 2, track, "c");
  ASSERT_GE (channel, 0);
  // The known type comes last, so its success also shows that the refusals before it left the
  // channel usable. call() insists on status 0, so a refusal is a normal answer whose body is a
  // zero byte.
  for (guint32 type : { 14u, 19u, 1040u, 0xFFFFFFFFu, (guint32) NAUVIX_DATA_TYPE_FLOAT })
    {
      SCOPED_TRACE (type);
      std::string answer = client.call (Op::AddData, [&] (wire::FrameWriter &a) {
        a.i32 (channel);
        a.i64 (1);
        a.u32 (type);
        a.bytes ("abcd", 4);
      });
      EXPECT_EQ (answer, std::string (1, type == NAUVIX_DATA_TYPE_FLOAT ? '\1' : '\0'));
    }
}

// Sends each bad frame on a connection of its own while `owner` stays connected throughout and
// must still be answered after every one.
TEST (DbServer, AMalformedFrameEndsOnlyItsConnection)
{
  Scratch scratch;
  DbServer server (scratch, { "-p", served_args_path (scratch), "tcp://127.0.0.1:0" });
  guint16 port = server.port ();
  ASSERT_NE (port, 0);
  Client owner (port);
  gint32 project = owner.make (Op::Create, 0, -1, "p");
  ASSERT_GE (project, 0);

  // Takes the operation as a plain number, so that one outside Op can be framed too.
  auto frame = [] (guint8 op, const std::function<void (wire::FrameWriter &)> &args) {
    std::string f;
    wire::FrameWriter w (f, 1, op);
    args (w);
    w.finish ();
    return f;
  };
  // Explicit sizes keep the zero bytes of the literals. The oversized length is little-endian
  // 0x04FFFFFF, or 83886079 bytes; the short one is 2, less than the 5 that an id and an operation
  // need. The foreign handle is the owner's project, which the bad connection never opened.
  struct { const char *name; std::string bytes; } cases[] = {
    { "oversized", std::string ("\xff\xff\xff\x04", 4) + std::string (16, '\0') },
    { "too short for a head", std::string ("\x02\0\0\0\0\0", 6) },
    { "unknown operation", frame (99, [] (wire::FrameWriter &w) { w.i32 (0); }) },
    { "foreign handle", frame ((guint8) Op::ParamList, [&] (wire::FrameWriter &w) { w.i32 (project); }) },
    { "truncated", frame ((guint8) Op::GetTime, [&] (wire::FrameWriter &w) { w.i32 (project); }) },
    { "text past the frame", frame ((guint8) Op::Open, [] (wire::FrameWriter &w) {
        w.u8 (0);
        w.i32 (-1);
        // Announces 1000 bytes of text, of which none follow.
        w.u32 (1000);
      }) },
    { "extra bytes", frame ((guint8) Op::ModCount, [] (wire::FrameWriter &w) {
        w.i32 (0);
        w.u8 (0);
      }) },
  };
  /* As a connection's first frame, and after an answered request (when
   * the worker that answered waits for the next one). */
  for (bool after_answer : { false, true })
    for (auto &c : cases)
      {
        SCOPED_TRACE (std::string (c.name) + (after_answer ? ", after an answer" : ""));
        Client bad (port);
        if (after_answer)
          {
            ASSERT_EQ (bad.call (Op::ModCount, [] (wire::FrameWriter &w) { w.i32 (0); }).size (), 4u);
          }
        ASSERT_TRUE (bad.send_bytes (c.bytes));
        EXPECT_TRUE (bad.closed_by_server ());
        // The owner's handle still works, even after another connection has tried to use it.
        EXPECT_EQ (owner.call (Op::ParamList, [&] (wire::FrameWriter &w) { w.i32 (project); }).substr (0, 1),
                   std::string (1, '\1'));
      }
}

} // namespace
