#include "nauvix-db-server.h"

#include "nauvix-db-private.h"
#include "nauvix-db-server-private.h"
#include "nauvix-db-wire.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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

private:
  std::unique_ptr<char[]> data_;
  size_t                  size_ = 0, capacity_ = 0;
};

struct Connection
{
  int         fd = -1;
  /* Read and written by the I/O thread only; the worker that runs a
   * request of the connection also sends on fd, while busy. */
  InBuffer    in;           /* bytes received, not yet taken as a request */
  std::string out;          /* answers not yet sent, from out_pos */
  size_t      out_pos = 0;
  bool        busy = false; /* one of its requests is with the workers */
  bool        ended = false;
  /* The connection's handles: used by the worker that runs its request
   * while busy, otherwise by the I/O thread. */
  std::set<gint32> handles;
};

struct Job
{
  std::shared_ptr<Connection> connection;
  std::string                 frame;  /* request id, operation, arguments */
  std::string                 answer;
  size_t                      sent = 0; /* of answer, by the worker */
  bool                        malformed = false;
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
        if (io_.joinable ())
          io_.join ();
        for (std::thread &w : workers_)
          w.join ();
        for (Job *job : work_)
          finish (job);
        for (Job *job : done_)
          finish (job);
        work_.clear ();
        done_.clear ();
        for (auto &c : connections_)
          end (*c);
        close (wake_[0]);
        close (wake_[1]);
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
  void wake ();
  void accept_clients ();
  void receive (Connection &c);
  void dispatch (const std::shared_ptr<Connection> &c);
  void flush (Connection &c);
  void finish (Job *job);
  void end (Connection &c);

  NauvixDB       *db_;
  std::string     uri_;
  GSocketAddress *address_;
  int             threads_, clients_;

  /* Written by start before the threads exist, then only read. */
  bool     started_ = false;
  int      listen_fd_ = -1;
  int      wake_[2] = { -1, -1 };
  guint16  port_ = 0;
  std::thread              io_;
  std::vector<std::thread> workers_;

  /* The I/O thread's own. */
  std::list<std::shared_ptr<Connection>> connections_;

  /* Guarded by lock_: the requests for the workers and their answers. */
  std::mutex              lock_;
  std::condition_variable work_cond_;
  std::deque<Job *>       work_;
  std::deque<Job *>       done_;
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
Server::worker_loop ()
{
  NauvixBuffer *scratch = nauvix_buffer_new ();
  std::unique_lock<std::mutex> lock (lock_);
  while (!stop_)
    {
      if (work_.empty ())
        {
          work_cond_.wait (lock);
          continue;
        }
      Job *job = work_.front ();
      work_.pop_front ();
      lock.unlock ();
      job->malformed = !nauvixdb::run_request (db_, job->connection->handles,
                                               (const guint8 *) job->frame.data (),
                                               job->frame.size (), scratch, job->answer);
      /* The answer goes out from here when the socket takes it: the I/O
       * thread sends only what is left. */
      while (!job->malformed && job->sent < job->answer.size ())
        {
          ssize_t n = send (job->connection->fd, job->answer.data () + job->sent,
                            job->answer.size () - job->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n <= 0)
            break;
          job->sent += (size_t) n;
        }
      lock.lock ();
      done_.push_back (job);
      wake ();
    }
  lock.unlock ();
  g_object_unref (scratch);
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
          std::deque<Job *> done;
          {
            Locker lock (lock_);
            if (stop_)
              return;
            done.swap (done_);
          }
          for (Job *job : done)
            {
              std::shared_ptr<Connection> c = job->connection;
              finish (job);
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
      if (c.in.size () >= 4)
        {
          guint32 length;
          memcpy (&length, c.in.data (), 4);
          length = GUINT32_FROM_LE (length);
          if (length > wire::max_frame || length < wire::head_size - 4)
            {
              end (c);
              return;
            }
          if (c.in.size () >= 4 + (size_t) length)
            return;
        }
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

/* Hands the next whole request to the workers once the last answer is
 * sent: a client that reads no answers gets no more work done. */
void
Server::dispatch (const std::shared_ptr<Connection> &c)
{
  if (c->busy || c->ended || c->out_pos < c->out.size () || c->in.size () < 4)
    return;
  guint32 length;
  memcpy (&length, c->in.data (), 4);
  length = GUINT32_FROM_LE (length);
  if (c->in.size () < 4 + (size_t) length)
    return;
  Job *job = new Job;
  job->connection = c;
  job->frame.assign (c->in.data () + 4, length);
  c->in.consume (4 + (size_t) length);
  c->busy = true;
  {
    Locker lock (lock_);
    work_.push_back (job);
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
Server::finish (Job *job)
{
  Connection &c = *job->connection;
  c.busy = false;
  if (job->malformed)
    end (c);
  else if (!c.ended && job->sent < job->answer.size ())
    {
      c.out.append (job->answer, job->sent, std::string::npos);
      flush (c);
    }
  if (c.ended)
    end (c);
  delete job;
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
