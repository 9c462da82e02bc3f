/*
 * Decodes one request frame, runs it against the store and encodes the answer. run_request reads
 * the request id and operation, then a Request reads the arguments in wire order, calls the public
 * nauvix_db function and writes the results. Arguments are read in full and checked before the
 * store is touched, so a malformed request changes nothing there. A store call that fails is still
 * an answered request; only a malformed one returns false, and the server then ends the
 * connection. The handle set carries state from one request to the next: opening adds to it,
 * closing removes.
 */
#include "nauvix-db-server-private.h"

#include "nauvix-db-wire.h"

namespace nauvixdb {

namespace {

using wire::FrameReader;
using wire::FrameWriter;
using wire::Op;

// These numbers travel in requests. kind_and_parent takes kind_channel as the highest, so a new
// kind must keep that bound right.
enum : guint8 { kind_project = 0, kind_track = 1, kind_channel = 2 };

// Consumes texts. The leading flag tells a failed listing from an empty one: NULL gives 0, 0, an
// empty array 1, 0, and two names 1, 2 and the names.
void
put_texts (FrameWriter &w, gchar **texts)
{
  w.u8 (texts != NULL);
  w.u32 (texts != NULL ? g_strv_length (texts) : 0);
  for (gchar **t = texts; t != NULL && *t != NULL; t++)
    w.text (*t);
  g_strfreev (texts);
}

// Lives for one request and borrows all it is given. Each operation reads its arguments, tests
// valid (), and only then acts.
class Request
{
public:
  Request (NauvixDB *db, std::set<gint32> &handles, FrameReader &in, FrameWriter &out,
           NauvixBuffer *scratch, AnswerTail *tail)
    : db_ (db), handles_ (handles), in_ (in), out_ (out), scratch_ (scratch), tail_ (tail)
  {
  }

  /* Reads a handle that the connection must hold. */
  gint32
  held ()
  {
    gint32 h = in_.i32 ();
    // A foreign handle is only noted, and its number still returned, so callers must test valid ()
    // before using it.
    if (handles_.count (h) == 0)
      foreign_ = true;
    return h;
  }

  /* The arguments were whole, and no more, with only held handles. */
  bool valid () const { return in_.at_end () && !foreign_; }

  bool
  run (Op op)
  {
    switch (op)
      {
      case Op::List: return list ();
      case Op::Open: return open (false);
      case Op::Create: return open (true);
      case Op::Close: return close ();
      case Op::AddData: return add_data ();
      case Op::GetRange: return get_range ();
      case Op::GetTime: return get_time ();
      case Op::GetData: return get_data ();
      case Op::Find: return find ();
      case Op::ParamSet: return param_set ();
      case Op::ParamGet: return param_get ();
      case Op::ParamList: return param_list ();
      case Op::ModCount: return mod_count ();
      }
    return false;
  }

private:
  /* Reads a kind and its parent: a held handle for tracks and channels. */
  bool
  kind_and_parent (guint8 *kind, gint32 *parent)
  {
    *kind = in_.u8 ();
    // An unknown kind such as 7 also takes this branch; the return below refuses it.
    if (*kind != kind_project)
      *parent = held ();
    else
      {
        // The field is present for projects too and must be read past, or the next argument would
        // start four bytes early.
        in_.i32 (); /* projects have no parent */
        *parent = -1;
      }
    return *kind <= kind_channel;
  }

  bool
  list ()
  {
    guint8 kind;
    gint32 parent;
    if (!kind_and_parent (&kind, &parent) || !valid ())
      return false;
    put_texts (out_, kind == kind_project ? nauvix_db_project_list (db_)
                     : kind == kind_track ? nauvix_db_track_list (db_, parent)
                                          : nauvix_db_channel_list (db_, parent));
    return true;
  }

  bool
  open (bool create)
  {
    guint8 kind;
    gint32 parent;
    std::string name;
    if (!kind_and_parent (&kind, &parent) || !in_.text (&name) || !valid ())
      return false;
    const gchar *n = name.c_str ();
    gint32 h;
    if (kind == kind_project)
      h = create ? nauvix_db_project_create (db_, n) : nauvix_db_project_open (db_, n);
    else if (kind == kind_track)
      h = create ? nauvix_db_track_create (db_, parent, n) : nauvix_db_track_open (db_, parent, n);
    else
      h = create ? nauvix_db_channel_create (db_, parent, n) : nauvix_db_channel_open (db_, parent, n);
    // A negative result is not held but still goes to the client as the answer.
    if (h >= 0)
      handles_.insert (h);
    out_.i32 (h);
    return true;
  }

  bool
  close ()
  {
    gint32 h = held ();
    if (!valid ())
      return false;
    nauvix_db_close (db_, h);
    // Once erased, the number makes later requests malformed, and the connection's end does not
    // close it a second time.
    handles_.erase (h);
    return true;
  }

  bool
  add_data ()
  {
    gint32 channel = held ();
    gint64 time = in_.i64 ();
    guint32 type = in_.u32 ();
    guint32 size = 0;
    const guint8 *data = in_.bytes (&size);
    if (!valid ())
      return false;
    // Checked before the cast below. An unknown type is answered with FALSE, so the connection
    // survives it.
    if (!known_data_type (type))
      {
        out_.u8 (FALSE);
        return true;
      }
    nauvix_buffer_wrap (scratch_, (NauvixDataType) type, data, size);
    out_.u8 (nauvix_db_channel_add_data (db_, channel, time, scratch_));
    return true;
  }

  bool
  get_range ()
  {
    gint32 channel = held ();
    if (!valid ())
      return false;
    // Preset because both are sent even when the call fails: the answer's layout stays the same.
    guint32 first = 0, last = 0;
    out_.u8 (nauvix_db_channel_get_data_range (db_, channel, &first, &last));
    out_.u32 (first);
    out_.u32 (last);
    return true;
  }

  bool
  get_time ()
  {
    gint32 channel = held ();
    guint32 index = in_.u32 ();
    if (!valid ())
      return false;
    out_.i64 (nauvix_db_channel_get_data_time (db_, channel, index));
    return true;
  }

  bool
  get_data ()
  {
    gint32 channel = held ();
    guint32 index = in_.u32 ();
    if (!valid ())
      return false;
    gint64 time = -1;
    gboolean ok = nauvix_db_channel_get_data (db_, channel, index, scratch_, &time);
    guint32 size = 0;
    gconstpointer data = ok ? nauvix_buffer_get (scratch_, &size) : NULL;
    out_.u8 (ok);
    out_.i64 (ok ? time : -1);
    out_.u32 (ok ? (guint32) nauvix_buffer_get_data_type (scratch_) : 0);
    if (tail_ == nullptr)
      out_.bytes (data, size);
    else
      {
        // The record must be the last field, since its bytes follow the answer from scratch. For a
        // 1000-byte record, tail_ gets that size and the answer string does not hold the bytes.
        out_.tail (size);
        tail_->data = static_cast<const guint8 *> (data);
        tail_->size = size;
      }
    return true;
  }

  bool
  find ()
  {
    gint32 channel = held ();
    gint64 time = in_.i64 ();
    if (!valid ())
      return false;
    guint32 l = 0, r = 0;
    gint64 lt = -1, rt = -1;
    out_.u32 (nauvix_db_channel_find_data (db_, channel, time, &l, &r, &lt, &rt));
    out_.u32 (l);
    out_.u32 (r);
    out_.i64 (lt);
    out_.i64 (rt);
    return true;
  }

  bool
  param_set ()
  {
    gint32 h = held ();
    std::string name, type;
    // The results of these reads are left to valid () below.
    in_.text (&name);
    in_.text (&type);
    guint32 size = 0;
    const guint8 *data = in_.bytes (&size);
    // The string must be a valid type before it is cast, and definite because a value cannot be
    // built from an indefinite one: "a{sv}" passes, "a*" is refused.
    if (!valid () || !g_variant_type_string_is_valid (type.c_str ())
        || !g_variant_type_is_definite ((const GVariantType *) type.c_str ()))
      return false;
    GBytes *bytes = g_bytes_new (data, size);
    // FALSE makes GLib check the bytes as it reads them, since they may not be in normal form. The
    // value holds its own reference to bytes.
    GVariant *value = g_variant_new_from_bytes ((const GVariantType *) type.c_str (), bytes, FALSE);
    g_bytes_unref (bytes);
    // Turns the floating reference into one owned here, which the unref below releases.
    g_variant_ref_sink (value);
    out_.u8 (nauvix_db_param_set (db_, h, name.c_str (), value));
    g_variant_unref (value);
    return true;
  }

  bool
  param_get ()
  {
    gint32 h = held ();
    std::string name;
    if (!in_.text (&name) || !valid ())
      return false;
    GVariant *value = nauvix_db_param_get (db_, h, name.c_str ());
    out_.u8 (value != NULL);
    out_.text (value != NULL ? g_variant_get_type_string (value) : "");
    out_.bytes (value != NULL ? g_variant_get_data (value) : NULL,
                value != NULL ? g_variant_get_size (value) : 0);
    // Released only now: the type string and data written above belong to the value.
    if (value != NULL)
      g_variant_unref (value);
    return true;
  }

  bool
  param_list ()
  {
    gint32 h = held ();
    if (!valid ())
      return false;
    put_texts (out_, nauvix_db_param_list (db_, h));
    return true;
  }

  bool
  mod_count ()
  {
    gint32 h = in_.i32 ();
    // Unlike in the other operations, handle 0 is accepted without being held.
    if (h != 0 && handles_.count (h) == 0)
      foreign_ = true;
    if (!valid ())
      return false;
    out_.u32 (nauvix_db_get_mod_count (db_, h));
    return true;
  }

  NauvixDB         *db_;
  std::set<gint32> &handles_;
  FrameReader      &in_;
  FrameWriter      &out_;
  NauvixBuffer     *scratch_;
  AnswerTail       *tail_;
  bool              foreign_ = false;
};

} // namespace

bool
run_request (NauvixDB *db, std::set<gint32> &handles, const guint8 *frame, size_t size,
             NauvixBuffer *scratch, std::string &answer, AnswerTail *tail)
{
  if (tail != nullptr)
    *tail = AnswerTail ();
  FrameReader in (frame, size);
  guint32 id = in.u32 ();
  guint8 op = in.u8 ();
  // The range is checked on the raw number, before it is cast to Op.
  if (!in.ok () || op < (guint8) Op::List || op > (guint8) Op::Last)
    return false;

  // The answer may already hold bytes; a failure cuts it back to this length and leaves them
  // alone.
  size_t start = answer.size ();
  FrameWriter out (answer, id, (guint8) wire::Status::Ok);
  Request request (db, handles, in, out, scratch, tail);
  if (!request.run ((Op) op) || !out.finish ())
    {
      // Also reached when finish fails after the request has run: the answer is dropped, but what
      // the request did to the store stays.
      answer.resize (start);
      if (tail != nullptr)
        *tail = AnswerTail ();
      return false;
    }
  return true;
}

} // namespace nauvixdb
