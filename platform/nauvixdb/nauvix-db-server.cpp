#include "nauvix-db-server.h"

#include "nauvix-db-private.h"
#include "nauvix-db-server-private.h"
#include "nauvix-db-wire.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using nauvixdb::Locker;
namespace wire = nauvixdb::wire;

constexpr size_t read_chunk = 256 * 1024;

/* Received bytes: grows without filling what it has not read yet. */
class InBuffer
{
public:
  const char *data () const { return data_.get (); }
  size_t size () const { return size_; }

  /* Room for n more bytes at the end. */
  char *
  room (size_t n)
  {
    if (size_ + n > capacity_)
      {
        size_t capacity = std::max (size_ + n, 2 * capacity_);
        std::unique_ptr<char[]> grown (new char[capacity]);
        if (size_ > 0)
          memcpy (grown.get (), data_.get (), size_);
        data_ = std::move (grown);
        capacity_ = capacity;
      }
    return data_.get () + size_;
  }

  void grow (size_t n) { size_ += n; }

  void
  consume (size_t n)
  {
    memmove (data_.get (), data_.get () + n, size_ - n);
    size_ -= n;
  }

  /* The length of the first frame (what follows its prefix) once it is
   * whole, 0 before; -1 when the prefix is out of bounds. */
  gint64
  whole_frame () const
  {
    if (size_ < 4)
      return 0;
    guint32 length;
    memcpy (&length, data_.get (), 4);
    length = GUINT32_FROM_LE (length);
    if (length > wire::max_frame || length < wire::head_size - 4)
      return -1;
    return size_ >= 4 + (size_t) length ? length : 0;
  }

private:
  std::unique_ptr<char[]> data_;
  size_t                  size_ = 0, capacity_ = 0;
};

/* While a connection is busy a worker has it: it receives on fd into
 * `in`, runs the requests, sends their answers and uses the handles, and
 * the I/O thread touches none of these (nor polls fd).  Otherwise they are
 * the I/O thread's. */
struct Connection
{
  int         fd = -1;
  InBuffer    in;           /* bytes received, not yet run as a request */
  std::set<gint32> handles;
  std::string answer;       /* of the last request run, sent up to `sent` */
  size_t      sent = 0;
  bool        malformed = false;

  /* The I/O thread's only. */
  std::string out;          /* answers not yet sent, from out_pos */
  size_t      out_pos = 0;
  bool        busy = false; /* with a worker */
  bool        ended = false;
};

class Server
{
public:
  Server (NauvixDB *db, std::string uri, GSocketAddress *address, int threads, int clients)
    : db_ (NAUVIX_DB (g_object_ref (db))), uri_ (std::move (uri)),
      address_ (G_SOCKET_ADDRESS (g_object_ref (address))), threads_ (threads), clients_ (clients)
  {
  }

  ~Server ()
  {
    if (started_)
      {
        {
          Locker lock (lock_);
          stop_ = true;
        }
        work_cond_.notify_all ();
        wake ();
        release_workers ();
        if (io_.joinable ())
          io_.join ();
        for (std::thread &w : workers_)
          w.join ();
        for (auto &c : work_)
          finish (*c);
        for (auto &c : done_)
          finish (*c);
        work_.clear ();
        done_.clear ();
        for (auto &c : connections_)
          end (*c);
        close (wake_[0]);
        close (wake_[1]);
        close (waiting_fd_);
        close (listen_fd_);
      }
    g_object_unref (address_);
    g_object_unref (db_);
  }

  Server (const Server &) = delete;
  Server &operator= (const Server &) = delete;

  bool start ();
  guint16 port () const { return port_; }

private:
  void io_loop ();
  void worker_loop ();
  void serve (Connection &c, NauvixBuffer *scratch);
  bool send_answer (Connection &c, const nauvixdb::AnswerTail &tail);
  bool next_request (Connection &c);
  void wake ();
  void release_workers ();
  void accept_clients ();
  void receive (Connection &c);
  void dispatch (const std::shared_ptr<Connection> &c);
  void flush (Connection &c);
  void finish (Connection &c);
  void end (Connection &c);

  NauvixDB       *db_;
  std::string     uri_;
  GSocketAddress *address_;
  int             threads_, clients_;

  /* Written by start before the threads exist, then only read. */
  bool     started_ = false;
  int      listen_fd_ = -1;
  int      wake_[2] = { -1, -1 };
  /* Readable while work waits for a worker: a worker waiting on its
   * connection's next request then leaves it to take the work. */
  int      waiting_fd_ = -1;
  guint16  port_ = 0;
  std::thread              io_;
  std::vector<std::thread> workers_;

  /* The I/O thread's own. */
  std::list<std::shared_ptr<Connection>> connections_;

  /* Guarded by lock_: the connections with a request for the workers,
   * those handed back, and the workers waiting for work. */
  std::mutex              lock_;
  std::condition_variable work_cond_;
  std::deque<std::shared_ptr<Connection>> work_;
  std::deque<std::shared_ptr<Connection>> done_;
  size_t                  idle_ = 0;
  bool                    stop_ = false;
};

bool
Server::start ()
{
  if (started_)
    {
      g_warning ("NauvixDBServer: %s is already started", uri_.c_str ());
      return false;
    }
  struct sockaddr_storage native;
  gsize native_size = g_socket_address_get_native_size (address_);
  g_socket_address_to_native (address_, &native, sizeof native, NULL);
  int fd = socket (native.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int yes = 1;
  if (fd >= 0)
    setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || bind (fd, (struct sockaddr *) &native, native_size) != 0 || listen (fd, 64) != 0
      || pipe2 (wake_, O_NONBLOCK | O_CLOEXEC) != 0)
    {
      g_warning ("NauvixDBServer: can't listen on %s: %s", uri_.c_str (), g_strerror (errno));
      if (fd >= 0)
        close (fd);
      return false;
    }
  waiting_fd_ = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (waiting_fd_ < 0)
    {
      g_warning ("NauvixDBServer: can't make an event for %s: %s", uri_.c_str (), g_strerror (errno));
      close (fd);
      close (wake_[0]);
      close (wake_[1]);
      return false;
    }
  socklen_t size = sizeof native;
  getsockname (fd, (struct sockaddr *) &native, &size);
  port_ = ntohs (native.ss_family == AF_INET6 ? ((struct sockaddr_in6 *) &native)->sin6_port
                                              : ((struct sockaddr_in *) &native)->sin_port);
  listen_fd_ = fd;
  started_ = true;
  try
    {
      io_ = std::thread (&Server::io_loop, this);
      for (int i = 0; i < threads_; i++)
        workers_.emplace_back (&Server::worker_loop, this);
    }
  catch (const std::system_error &e)
    {
      /* The threads made so far end with the server. */
      g_warning ("NauvixDBServer: can't start %d worker threads: %s", threads_, e.what ());
      {
        Locker lock (lock_);
        stop_ = true;
      }
      return false;
    }
  g_debug ("NauvixDBServer: %s listens on port %u", uri_.c_str (), port_);
  return true;
}

void
Server::wake ()
{
  char byte = 0;
  if (write (wake_[1], &byte, 1) < 0 && errno != EAGAIN)
    g_warning ("NauvixDBServer: can't wake the I/O thread: %s", g_strerror (errno));
}

void
Server::release_workers ()
{
  guint64 one = 1;
  if (write (waiting_fd_, &one, sizeof one) < 0 && errno != EAGAIN)
    g_warning ("NauvixDBServer: can't call the workers: %s", g_strerror (errno));
}

void
Server::worker_loop ()
{
  NauvixBuffer *scratch = nauvix_buffer_new ();
  std::unique_lock<std::mutex> lock (lock_);
  while (!stop_)
    {
      if (work_.empty ())
        {
          idle_++;
          work_cond_.wait (lock);
          idle_--;
          continue;
        }
      std::shared_ptr<Connection> c = std::move (work_.front ());
      work_.pop_front ();
      if (work_.empty ())
        {
          guint64 count;
          if (read (waiting_fd_, &count, sizeof count) < 0 && errno != EAGAIN)
            g_warning ("NauvixDBServer: can't read the workers' event: %s", g_strerror (errno));
        }
      lock.unlock ();
      serve (*c, scratch);
      lock.lock ();
      done_.push_back (std::move (c));
      wake ();
    }
  lock.unlock ();
  g_object_unref (scratch);
}

/* Runs the connection's requests and sends their answers, as long as each
 * next one comes while no other work waits: a connection in use is served
 * without passing through the I/O thread. */
void
Server::serve (Connection &c, NauvixBuffer *scratch)
{
  do
    {
      size_t length = (size_t) c.in.whole_frame ();
      c.answer.clear ();
      c.sent = 0;
      nauvixdb::AnswerTail tail;
      c.malformed = !nauvixdb::run_request (db_, c.handles, (const guint8 *) c.in.data () + 4,
                                             length, scratch, c.answer, &tail);
      c.in.consume (4 + length);
      if (c.malformed)
        return;
      if (!send_answer (c, tail))
        return;
    }
  while (next_request (c));
}

/* Sends the answer and its tail, as far as the socket takes them without
 * waiting; false when some is left, which then is all in c.answer from
 * c.sent on, for the I/O thread. */
bool
Server::send_answer (Connection &c, const nauvixdb::AnswerTail &tail)
{
  size_t head = c.answer.size (), total = head + tail.size;
  while (c.sent < total)
    {
      struct iovec parts[2];
      size_t n_parts = 0;
      if (c.sent < head)
        parts[n_parts++] = { &c.answer[c.sent], head - c.sent };
      size_t in_tail = c.sent > head ? c.sent - head : 0;
      if (tail.size > in_tail)
        parts[n_parts++] = { const_cast<guint8 *> (tail.data) + in_tail, tail.size - in_tail };
      struct msghdr message = {};
      message.msg_iov = parts;
      message.msg_iovlen = n_parts;
      ssize_t n = sendmsg (c.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0)
        break;
      c.sent += (size_t) n;
    }
  if (c.sent == total)
    return true;
  /* The tail lives in the worker's scratch buffer, which the next request
   * reuses. */
  c.answer.append ((const char *) tail.data, tail.size);
  return false;
}

/* Waits for the connection's next whole request; false, leaving the
 * connection to the I/O thread, when other work waits, the server stops,
 * or the connection ends or sends a bad length (which the I/O thread
 * then finds). */
bool
Server::next_request (Connection &c)
{
  for (;;)
    {
      gint64 whole = c.in.whole_frame ();
      if (whole != 0)
        return whole > 0;
      struct pollfd polls[2] = { { waiting_fd_, POLLIN, 0 }, { c.fd, POLLIN, 0 } };
      if (poll (polls, 2, -1) < 0 && errno != EINTR)
        return false;
      if (polls[0].revents != 0 || (polls[1].revents & ~POLLIN) != 0)
        return false;
      if (polls[1].revents == 0)
        continue;
      ssize_t got = recv (c.fd, c.in.room (read_chunk), read_chunk, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR))
        continue;
      if (got <= 0)
        return false;
      c.in.grow ((size_t) got);
    }
}

void
Server::io_loop ()
{
  std::vector<struct pollfd> polls;
  std::vector<std::shared_ptr<Connection>> polled;
  for (;;)
    {
      polls.assign ({ { wake_[0], POLLIN, 0 }, { listen_fd_, POLLIN, 0 } });
      polled.clear ();
      for (auto &c : connections_)
        {
          /* A busy connection is left out (a negative descriptor): its
           * hang-up would wake the loop over and over while its request
           * runs.  It has nothing to send meanwhile. */
          short events = POLLIN | (c->out_pos < c->out.size () ? POLLOUT : 0);
          polls.push_back ({ c->busy ? -1 : c->fd, events, 0 });
          polled.push_back (c);
        }
      if (poll (polls.data (), polls.size (), -1) < 0 && errno != EINTR)
        {
          g_warning ("NauvixDBServer: poll failed: %s", g_strerror (errno));
          return;
        }

      if (polls[0].revents != 0)
        {
          char drain[256];
          while (read (wake_[0], drain, sizeof drain) > 0)
            ;
          std::deque<std::shared_ptr<Connection>> done;
          {
            Locker lock (lock_);
            if (stop_)
              return;
            done.swap (done_);
          }
          for (auto &c : done)
            {
              finish (*c);
              if (!c->ended)
                dispatch (c);
            }
        }
      if (polls[1].revents & POLLIN)
        accept_clients ();
      for (size_t i = 0; i < polled.size (); i++)
        {
          Connection &c = *polled[i];
          short revents = polls[i + 2].revents;
          if (!c.ended && (revents & POLLOUT))
            flush (c);
          if (!c.ended && !c.busy && (revents & (POLLIN | POLLHUP | POLLERR)))
            {
              receive (c);
              if (!c.ended)
                dispatch (polled[i]);
            }
        }
      connections_.remove_if ([] (const std::shared_ptr<Connection> &c) {
        return c->ended && !c->busy;
      });
    }
}

void
Server::accept_clients ()
{
  for (;;)
    {
      int fd = accept4 (listen_fd_, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0)
        return;
      if (connections_.size () >= (size_t) clients_)
        {
          std::string refusal;
          wire::FrameWriter w (refusal, 0, (guint8) wire::Status::Refused);
          w.finish ();
          if (send (fd, refusal.data (), refusal.size (), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
            g_debug ("NauvixDBServer: refusal not sent: %s", g_strerror (errno));
          close (fd);
          continue;
        }
      int yes = 1;
      setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      auto c = std::make_shared<Connection> ();
      c->fd = fd;
      connections_.push_back (std::move (c));
    }
}

/* Reads what has arrived, stopping once a whole request is waiting. */
void
Server::receive (Connection &c)
{
  for (;;)
    {
      gint64 whole = c.in.whole_frame ();
      if (whole < 0)
        {
          end (c);
          return;
        }
      if (whole > 0)
        return;
      ssize_t got = recv (c.fd, c.in.room (read_chunk), read_chunk, 0);
      if (got > 0)
        c.in.grow ((size_t) got);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
        {
          end (c);
          return;
        }
      if (got < 0)
        return;
    }
}

/* Hands the connection to the workers once a whole request is waiting and
 * the last answer is sent: a client that reads no answers gets no more
 * work done. */
void
Server::dispatch (const std::shared_ptr<Connection> &c)
{
  if (c->busy || c->ended || c->out_pos < c->out.size ())
    return;
  gint64 whole = c->in.whole_frame ();
  if (whole < 0)
    end (*c);
  if (whole <= 0)
    return;
  c->busy = true;
  {
    Locker lock (lock_);
    work_.push_back (c);
    /* More work than idle workers: call those waiting on a connection. */
    if (work_.size () > idle_)
      release_workers ();
  }
  work_cond_.notify_one ();
}

void
Server::flush (Connection &c)
{
  while (c.out_pos < c.out.size ())
    {
      ssize_t sent = send (c.fd, c.out.data () + c.out_pos, c.out.size () - c.out_pos,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0)
        {
          if (errno != EAGAIN && errno != EINTR)
            end (c);
          return;
        }
      c.out_pos += (size_t) sent;
    }
  c.out.clear ();
  c.out_pos = 0;
}

void
Server::finish (Connection &c)
{
  c.busy = false;
  if (c.malformed)
    end (c);
  else if (!c.ended && c.sent < c.answer.size ())
    {
      c.out.append (c.answer, c.sent, std::string::npos);
      flush (c);
    }
  c.answer.clear ();
  c.sent = 0;
  if (c.ended)
    end (c);
}

/* Ends a connection; its socket and handles go once no request of it
 * runs (the worker may still send on the socket). */
void
Server::end (Connection &c)
{
  c.ended = true;
  if (c.busy)
    {
      shutdown (c.fd, SHUT_RDWR);
      return;
    }
  if (c.fd >= 0)
    {
      close (c.fd);
      c.fd = -1;
    }
  for (gint32 h : c.handles)
    nauvix_db_close (db_, h);
  c.handles.clear ();
}

} // namespace

struct _NauvixDBServer
{
  GObject parent_instance;

  /* Set at construction; started by the owner's thread. */
  Server *server;
};

G_DEFINE_FINAL_TYPE (NauvixDBServer, nauvix_db_server, G_TYPE_OBJECT)

static void
nauvix_db_server_finalize (GObject *object)
{
  delete NAUVIX_DB_SERVER (object)->server;
  G_OBJECT_CLASS (nauvix_db_server_parent_class)->finalize (object);
}

static void
nauvix_db_server_class_init (NauvixDBServerClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_db_server_finalize;
}

static void
nauvix_db_server_init (NauvixDBServer *self)
{
  (void) self;
}

GSocketAddress *
nauvixdb::tcp_address (const gchar *uri)
{
  static const char scheme[] = "tcp://";
  if (!g_str_has_prefix (uri, scheme))
    return NULL;
  const gchar *rest = uri + strlen (scheme);
  const gchar *colon = strrchr (rest, ':');
  if (colon == NULL || colon == rest)
    return NULL;
  std::string host (rest, colon - rest);
  if (host.size () > 2 && host.front () == '[' && host.back () == ']')
    host = host.substr (1, host.size () - 2);
  guint64 port = 0;
  if (!g_ascii_string_to_unsigned (colon + 1, 10, 0, 65535, &port, NULL))
    return NULL;
  GInetAddress *address = g_inet_address_new_from_string (host.c_str ());
  if (address == NULL)
    return NULL;
  GSocketAddress *out = g_inet_socket_address_new (address, (guint16) port);
  g_object_unref (address);
  return out;
}

NauvixDBServer *
nauvix_db_server_new (const gchar *uri,
                      NauvixDB    *db,
                      gint         threads,
                      gint         clients)
{
  g_return_val_if_fail (uri != NULL, NULL);
  if (db == NULL)
    {
      g_warning ("NauvixDBServer: no store to serve");
      return NULL;
    }
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  if (threads < 1 || clients < 1)
    {
      g_warning ("NauvixDBServer: %d threads and %d clients: both must be at least 1",
                 threads, clients);
      return NULL;
    }
  GSocketAddress *address = nauvixdb::tcp_address (uri);
  if (address == NULL)
    {
      g_warning ("NauvixDBServer: %s is not tcp://ADDRESS:PORT", uri);
      return NULL;
    }
  NauvixDBServer *self = NAUVIX_DB_SERVER (g_object_new (NAUVIX_TYPE_DB_SERVER, NULL));
  self->server = new Server (db, uri, address, threads, clients);
  g_object_unref (address);
  return self;
}

gboolean
nauvix_db_server_start (NauvixDBServer *server)
{
  g_return_val_if_fail (NAUVIX_IS_DB_SERVER (server), FALSE);
  return server->server->start ();
}

guint16
nauvix_db_server_get_port (NauvixDBServer *server)
{
  g_return_val_if_fail (NAUVIX_IS_DB_SERVER (server), 0);
  return server->server->port ();
}
