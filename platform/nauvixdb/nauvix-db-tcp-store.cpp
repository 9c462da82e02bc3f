/* The client side of the store server: a Store whose every call is one
 * request and its answer. */

#include "nauvix-db-server-private.h"
#include "nauvix-db-wire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace nauvixdb {

namespace {

using wire::FrameReader;
using wire::FrameWriter;
using wire::Op;

// Speaks the store protocol over one connected stream socket. tcp_store_open parses the address,
// connects and probes the server once before it hands the store out. From then on each request
// packs its arguments with one lambda and unpacks its results with another, and call runs the
// exchange between them: build the frame, send_all, receive, then check id, status and body. The
// socket, the request counter and both buffers serve every request, so call holds lock_ for the
// whole exchange. The first failed exchange sets broken_, after which call fails at once without
// touching the socket.
guint8
kind_code (Kind kind)
{
  return kind == Kind::Project ? 0 : kind == Kind::Track ? 1 : 2;
}

class TcpStore : public Store
{
public:
  // Takes ownership of a connected descriptor, which the destructor closes. The `::` there is
  // needed because the class's own close takes a store handle and hides the system call.
  TcpStore (int fd, std::string uri) : fd_ (fd), uri_ (std::move (uri)) {}
  ~TcpStore () override
  {
    ::close (fd_);
  }

  // A copy would close the same descriptor a second time.
  TcpStore (const TcpStore &) = delete;
  TcpStore &operator= (const TcpStore &) = delete;

  /* One round trip: false when the server refused the connection. */
  bool
  accepted ()
  {
    // Handle 0 stands for the list of projects, so the probe needs no opened handle. The count is
    // read only to bring the reader to the end of the body, which call insists on; its value is
    // ignored.
    return call (Op::ModCount, [] (FrameWriter &w) { w.i32 (0); },
                 [] (FrameReader &r) { r.u32 (); return true; });
  }

  std::vector<std::string>
  list (Kind kind, gint32 parent, bool &ok) override
  {
    std::vector<std::string> names;
    ok = call (Op::List, [&] (FrameWriter &w) {
      w.u8 (kind_code (kind));
      w.i32 (parent);
    }, [&] (FrameReader &r) { texts (r, names); return true; });
    ok = ok && have_texts_;
    return names;
  }

  gint32
  open (Kind kind, gint32 parent, const gchar *name) override
  {
    return make (Op::Open, kind, parent, name);
  }

  gint32
  create (Kind kind, gint32 parent, const gchar *name) override
  {
    return make (Op::Create, kind, parent, name);
  }

  void
  close (gint32 handle) override
  {
    // The answer has an empty body, which call still checks; a failure shows only as its warning.
    call (Op::Close, [&] (FrameWriter &w) { w.i32 (handle); }, [] (FrameReader &) { return true; });
  }

  gboolean
  add_data (gint32 channel, gint64 time, NauvixDataType type, const void *data, guint32 size) override
  {
    guint8 ok = 0;
    call (Op::AddData, [&] (FrameWriter &w) {
      w.i32 (channel);
      w.i64 (time);
      w.u32 ((guint32) type);
      // Writes just the size. The bytes go to send_all straight from data, so a large record is
      // not copied into out_. This must stay the last field, because the tail follows everything
      // in out_.
      w.tail (size);
    }, [&] (FrameReader &r) { ok = r.u8 (); return true; }, data, size);
    return ok != 0;
  }

  gboolean
  get_range (gint32 channel, guint32 *first, guint32 *last) override
  {
    guint8 ok = 0;
    guint32 f = 0, l = 0;
    call (Op::GetRange, [&] (FrameWriter &w) { w.i32 (channel); }, [&] (FrameReader &r) {
      ok = r.u8 ();
      f = r.u32 ();
      l = r.u32 ();
      return true;
    });
    // The outputs are written only after a positive answer; otherwise the caller's variables keep
    // their values.
    if (ok && first != NULL)
      *first = f;
    if (ok && last != NULL)
      *last = l;
    return ok != 0;
  }

  gint64
  get_time (gint32 channel, guint32 index) override
  {
    gint64 time = -1;
    call (Op::GetTime, [&] (FrameWriter &w) {
      w.i32 (channel);
      w.u32 (index);
    }, [&] (FrameReader &r) { time = r.i64 (); return true; });
    return time;
  }

  gboolean
  get_data (gint32 channel, guint32 index, NauvixBuffer *buffer, gint64 *time) override
  {
    gboolean ok = FALSE;
    call (Op::GetData, [&] (FrameWriter &w) {
      w.i32 (channel);
      w.u32 (index);
    }, [&] (FrameReader &r) {
      guint8 found = r.u8 ();
      gint64 t = r.i64 ();
      guint32 type = r.u32 ();
      guint32 size = 0;
      const guint8 *data = r.bytes (&size);
      // All fields are read before the buffer is touched, so a truncated answer leaves it
      // unchanged. A well-formed answer with found 0 or an unknown type returns true here: the
      // caller gets FALSE but the connection stays usable. A failed read returns false and ends
      // it.
      if (!r.at_end () || !found || !known_data_type (type))
        return r.ok ();
      nauvix_buffer_set (buffer, (NauvixDataType) type, data, size);
      if (time != NULL)
        *time = t;
      ok = TRUE;
      return true;
    });
    return ok;
  }

  NauvixDBFindStatus
  find (gint32 channel, gint64 time, guint32 *lindex, guint32 *rindex, gint64 *ltime,
        gint64 *rtime) override
  {
    NauvixDBFindStatus status = NAUVIX_DB_FIND_EMPTY;
    call (Op::Find, [&] (FrameWriter &w) {
      w.i32 (channel);
      w.i64 (time);
    }, [&] (FrameReader &r) {
      guint32 s = r.u32 ();
      // Declarators in one declaration are initialized left to right, so these reads keep the
      // order of the wire.
      guint32 l = r.u32 (), ri = r.u32 ();
      gint64 lt = r.i64 (), rt = r.i64 ();
      // FIND_AFTER is the enum's highest value, so anything above it cannot be cast to a status.
      // Returning false makes call treat the answer as out of form and give up the connection.
      if (!r.at_end () || s > NAUVIX_DB_FIND_AFTER)
        return false;
      status = (NauvixDBFindStatus) s;
      if (status != NAUVIX_DB_FIND_EMPTY)
        {
          if (lindex != NULL) *lindex = l;
          if (rindex != NULL) *rindex = ri;
          if (ltime != NULL) *ltime = lt;
          if (rtime != NULL) *rtime = rt;
        }
      return true;
    });
    return status;
  }

  gboolean
  param_set (gint32 handle, const gchar *name, GVariant *value) override
  {
    guint8 ok = 0;
    // The serialized bytes are sent as they lie in memory, so they are first brought to normal
    // form. This gives a reference of its own, which must last until call returns.
    GVariant *normal = g_variant_get_normal_form (value);
    call (Op::ParamSet, [&] (FrameWriter &w) {
      w.i32 (handle);
      w.text (name);
      w.text (g_variant_get_type_string (normal));
      w.bytes (g_variant_get_data (normal), g_variant_get_size (normal));
    }, [&] (FrameReader &r) { ok = r.u8 (); return true; });
    g_variant_unref (normal);
    return ok != 0;
  }

  GVariant *
  param_get (gint32 handle, const gchar *name) override
  {
    GVariant *value = NULL;
    call (Op::ParamGet, [&] (FrameWriter &w) {
      w.i32 (handle);
      w.text (name);
    }, [&] (FrameReader &r) {
      guint8 present = r.u8 ();
      std::string type;
      r.text (&type);
      guint32 size = 0;
      const guint8 *data = r.bytes (&size);
      if (!r.at_end ())
        return false;
      // The type comes from the wire: the string must be valid before it may be cast to
      // GVariantType, and definite because no value can have an indefinite type such as "a*".
      if (present && g_variant_type_string_is_valid (type.c_str ())
          && g_variant_type_is_definite ((const GVariantType *) type.c_str ()))
        {
          // data points into in_, which the next answer overwrites, so the value gets its own
          // copy. FALSE tells GLib not to assume that the bytes are in normal form.
          GBytes *bytes = g_bytes_new (data, size);
          value = g_variant_ref_sink (
              g_variant_new_from_bytes ((const GVariantType *) type.c_str (), bytes, FALSE));
          g_bytes_unref (bytes);
        }
      return true;
    });
    return value;
  }

  std::vector<std::string>
  param_list (gint32 handle, bool &ok) override
  {
    std::vector<std::string> names;
    ok = call (Op::ParamList, [&] (FrameWriter &w) { w.i32 (handle); },
               [&] (FrameReader &r) { texts (r, names); return true; });
    ok = ok && have_texts_;
    return names;
  }

  guint32
  mod_count (gint32 handle) override
  {
    guint32 count = 0;
    call (Op::ModCount, [&] (FrameWriter &w) { w.i32 (handle); },
          [&] (FrameReader &r) { count = r.u32 (); return true; });
    return count;
  }

private:
  // Open and Create send the same fields and answer with a single handle, so only the operation
  // differs. The preset -1 stands when no answer body is read.
  gint32
  make (Op op, Kind kind, gint32 parent, const gchar *name)
  {
    gint32 handle = -1;
    call (op, [&] (FrameWriter &w) {
      w.u8 (kind_code (kind));
      w.i32 (parent);
      w.text (name);
    }, [&] (FrameReader &r) { handle = r.i32 (); return true; });
    return handle;
  }

  /* Reads "ok u8, texts"; have_texts_ tells the ok byte. */
  void
  texts (FrameReader &r, std::vector<std::string> &names)
  {
    have_texts_ = r.u8 () != 0;
    guint32 n = r.u32 ();
    // The loop also ends at the first failed read, so a count larger than the body cannot keep it
    // running. names may then hold a partial list, and call fails.
    for (guint32 i = 0; i < n && r.ok (); i++)
      {
        std::string name;
        r.text (&name);
        names.push_back (name);
      }
  }

  /* One request and its answer under the client's lock.  `results` reads
   * the answer's body; false, with a warning, when the server cannot be
   * reached or answers out of form. */
  bool
  call (Op op, const std::function<void (FrameWriter &)> &args,
        const std::function<bool (FrameReader &)> &results, const void *tail = nullptr,
        size_t tail_size = 0)
  {
    // args and results run under this lock too, so neither may call back into the store.
    Locker lock (lock_);
    if (broken_)
      return false;
    out_.clear ();
    guint32 id = ++last_id_;
    FrameWriter w (out_, id, (guint8) op);
    args (w);
    // Nothing has been sent yet, so the connection is still in step and broken_ stays false. For
    // an AddData with 100 bytes of data, out_ holds 29 bytes and the frame length is 29 - 4 + 100
    // = 125.
    if (!w.finish ())
      {
        g_warning ("NauvixDB: request of %zu bytes is over the frame limit",
                   out_.size () + tail_size);
        return false;
      }
    bool ok = send_all (tail, tail_size);
    guint32 length = 0;
    ok = ok && receive (&length);
    // Preset to Ok so that a failure before any status is read is reported as a lost server, not
    // as a refusal.
    guint8 status = (guint8) wire::Status::Ok;
    if (ok)
      {
        FrameReader r ((const guint8 *) in_.get () + 4, length);
        guint32 answer_id = r.u32 ();
        status = r.u8 ();
        // The order matters: results sees the body only after id and status match, and at_end then
        // rejects bytes it left unread.
        ok = answer_id == id && status == (guint8) wire::Status::Ok && results (r) && r.at_end ();
      }
    if (!ok)
      {
        if (status == (guint8) wire::Status::Refused)
          g_warning ("NauvixDB: %s takes no more clients", uri_.c_str ());
        else
          g_warning ("NauvixDB: lost the server of %s", uri_.c_str ());
        // After a failed exchange the rest of an answer may still arrive and would be taken for
        // the next one, so the connection is not used again.
        broken_ = true;
      }
    return ok;
  }

  /* Sends out_ and then the tail, with one call when the socket takes
   * them whole. */
  bool
  send_all (const void *tail, size_t tail_size)
  {
    struct iovec parts[2] = {
      { &out_[0], out_.size () },
      { const_cast<void *> (tail), tail_size },
    };
    struct msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = tail_size > 0 ? 2 : 1;
    size_t left = out_.size () + tail_size;
    while (left > 0)
      {
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE, which
        // would by default end the process.
        ssize_t n = sendmsg (fd_, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          return false;
        // Must come before the loop below, which uses n up. With parts of 29 and 100 bytes and 50
        // sent, left becomes 79, the first part is dropped, n falls to 21 and the second part
        // starts 21 bytes in.
        left -= (size_t) n;
        /* Step past what went out. */
        while (message.msg_iovlen > 0 && (size_t) n >= message.msg_iov->iov_len)
          {
            n -= (ssize_t) message.msg_iov->iov_len;
            message.msg_iov++;
            message.msg_iovlen--;
          }
        if (message.msg_iovlen > 0)
          {
            message.msg_iov->iov_base = (char *) message.msg_iov->iov_base + n;
            message.msg_iov->iov_len -= (size_t) n;
          }
      }
    return true;
  }

  /* Receives one answer frame into in_ (its length prefix first), its
   * length in `length`.  The server sends nothing but the answer to the
   * one request out, so whatever arrives belongs to it. */
  bool
  receive (guint32 *length)
  {
    size_t have = 0, want = 4;
    while (have < want)
      {
        if (in_capacity_ < want)
          {
            // At least doubles, so growing answers cause few reallocations: the first call gets
            // 4096 bytes, and a frame needing 10004 then gets exactly that, since 8192 is too
            // small.
            size_t capacity = std::max ({ want, 2 * in_capacity_, (size_t) 4096 });
            std::unique_ptr<char[]> grown (new char[capacity]);
            if (have > 0)
              memcpy (grown.get (), in_.get (), have);
            in_ = std::move (grown);
            in_capacity_ = capacity;
          }
        // Asks for all the free room, not just the prefix, so a short answer can arrive in a
        // single call.
        ssize_t n = recv (fd_, in_.get () + have, in_capacity_ - have, 0);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          return false;
        have += (size_t) n;
        if (want == 4 && have >= 4)
          {
            guint32 le;
            memcpy (&le, in_.get (), 4);
            *length = GUINT32_FROM_LE (le);
            // Checked before want grows, so a bad prefix cannot cause a huge allocation. The least
            // length is 5, the id and the status.
            if (*length < wire::head_size - 4 || *length > wire::max_frame)
              return false;
            want = 4 + (size_t) *length;
          }
      }
    // More bytes than the frame announced also count as a failure.
    return have == want;
  }

  int         fd_;
  std::string uri_;

  /* Guarded by lock_: one request at a time. */
  std::mutex  lock_;
  guint32     last_id_ = 0;
  bool        broken_ = false;
  bool        have_texts_ = false;
  std::string out_;
  // Grows to fit the largest answer so far and is kept between requests.
  std::unique_ptr<char[]> in_;
  size_t      in_capacity_ = 0;
};

} // namespace

std::unique_ptr<Store>
tcp_store_open (const gchar *uri)
{
  GSocketAddress *address = tcp_address (uri);
  if (address == NULL)
    {
      g_warning ("NauvixDB: %s is not tcp://ADDRESS:PORT", uri);
      return nullptr;
    }
  // Large enough for any address family; connect gets the actual size.
  struct sockaddr_storage native;
  gsize size = g_socket_address_get_native_size (address);
  g_socket_address_to_native (address, &native, sizeof native, NULL);
  g_object_unref (address);

  int fd = socket (native.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect (fd, (struct sockaddr *) &native, size) != 0)
    {
      // Logged before the close, which could change errno.
      g_warning ("NauvixDB: can't reach %s: %s", uri, g_strerror (errno));
      if (fd >= 0)
        ::close (fd);
      return nullptr;
    }
  int yes = 1;
  // Each request waits for its answer, so small segments must go out at once instead of being held
  // back to be merged.
  setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  auto store = std::make_unique<TcpStore> (fd, uri);
  // call has already logged the reason; dropping the store closes the socket.
  if (!store->accepted ())
    return nullptr;
  return store;
}

} // namespace nauvixdb
