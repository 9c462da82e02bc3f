/* Frames between a store client and the store server.
 *
 * A frame is a little-endian u32 length of what follows (at most 64 MiB),
 * then a u32 request id and one byte: in a request the operation, in an
 * answer the status.  Arguments and results follow in the order the
 * operation lists them: integers little-endian, text and bytes as a u32
 * length and the bytes, a list of texts as a u32 count and the texts. */
#ifndef NAUVIX_DB_WIRE_H
#define NAUVIX_DB_WIRE_H

#include <glib.h>

#include <cstring>
#include <string>

namespace nauvixdb::wire {

constexpr guint32 max_frame = 64u << 20;
/* Length prefix, request id and operation or status. */
constexpr size_t head_size = 4 + 4 + 1;

enum class Op : guint8
{
  List = 1,   /* kind u8, parent i32                  -> ok u8, texts */
  Open,       /* kind u8, parent i32, name            -> handle i32 */
  Create,     /* kind u8, parent i32, name            -> handle i32 */
  Close,      /* handle i32                           -> nothing */
  AddData,    /* channel i32, time i64, type u32, bytes -> ok u8 */
  GetRange,   /* channel i32                          -> ok u8, first u32, last u32 */
  GetTime,    /* channel i32, index u32               -> time i64 */
  GetData,    /* channel i32, index u32               -> ok u8, time i64, type u32, bytes */
  Find,       /* channel i32, time i64                -> status u32, l u32, r u32, lt i64, rt i64 */
  ParamSet,   /* handle i32, name, type text, bytes   -> ok u8 */
  ParamGet,   /* handle i32, name                     -> present u8, type text, bytes */
  ParamList,  /* handle i32                           -> ok u8, texts */
  ModCount,   /* handle i32 (0: the projects)         -> count u32 */
  Last = ModCount,
};

enum class Status : guint8
{
  Ok = 0,
  Refused = 1, /* the server takes no more clients; the connection ends */
};

/* Appends one frame to a string; finish () writes its length. */
class FrameWriter
{
public:
  FrameWriter (std::string &out, guint32 id, guint8 code) : out_ (out), start_ (out.size ())
  {
    u32 (0);
    u32 (id);
    u8 (code);
  }

  void u8 (guint8 v) { out_.push_back ((char) v); }
  void u32 (guint32 v) { put (GUINT32_TO_LE (v)); }
  void i32 (gint32 v) { u32 ((guint32) v); }
  void i64 (gint64 v) { put (GUINT64_TO_LE ((guint64) v)); }
  void bytes (const void *data, size_t size)
  {
    u32 ((guint32) size);
    out_.append ((const char *) data, size);
  }
  void text (const char *s) { bytes (s, strlen (s)); }
  /* The length of bytes that end the frame, which the caller sends
   * after the string from where they are. */
  void
  tail (size_t size)
  {
    u32 ((guint32) size);
    tail_ = size;
  }

  /* The frame's length; false when it is over the limit. */
  bool
  finish ()
  {
    size_t length = out_.size () - start_ - 4 + tail_;
    guint32 le = GUINT32_TO_LE ((guint32) length);
    memcpy (&out_[start_], &le, 4);
    return length <= max_frame;
  }

private:
  template <typename T> void put (T v) { out_.append ((const char *) &v, sizeof v); }

  std::string &out_;
  size_t       start_;
  size_t       tail_ = 0;
};

/* Reads the fields of one frame's body.  Any read past its end fails the
 * reader, and every later read gives zeros. */
class FrameReader
{
public:
  FrameReader (const guint8 *data, size_t size) : p_ (data), end_ (data + size) {}

  bool ok () const { return ok_; }
  bool at_end () const { return ok_ && p_ == end_; }

  guint8 u8 () { guint8 v = 0; get (&v, 1); return v; }
  guint32 u32 () { guint32 v = 0; get (&v, 4); return GUINT32_FROM_LE (v); }
  gint32 i32 () { return (gint32) u32 (); }
  gint64 i64 () { guint64 v = 0; get (&v, 8); return (gint64) GUINT64_FROM_LE (v); }

  /* Bytes of the frame itself (borrowed), their size in `size`. */
  const guint8 *
  bytes (guint32 *size)
  {
    *size = u32 ();
    if (!ok_ || (size_t) (end_ - p_) < *size)
      {
        fail ();
        *size = 0;
        return nullptr;
      }
    const guint8 *at = p_;
    p_ += *size;
    return at;
  }

  /* A text without NUL bytes. */
  bool
  text (std::string *s)
  {
    guint32 size = 0;
    const guint8 *at = bytes (&size);
    if (!ok_ || (size > 0 && memchr (at, 0, size) != nullptr))
      return fail ();
    s->assign ((const char *) at, size);
    return true;
  }

private:
  bool fail () { ok_ = false; p_ = end_; return false; }

  void
  get (void *v, size_t n)
  {
    if ((size_t) (end_ - p_) < n)
      {
        fail ();
        return;
      }
    memcpy (v, p_, n);
    p_ += n;
  }

  const guint8 *p_, *end_;
  bool          ok_ = true;
};

} // namespace nauvixdb::wire

#endif /* NAUVIX_DB_WIRE_H */
