/* The store of a local directory:
 *
 *   DIR/lock               held (flock) by the one process that has it open
 *   DIR/catalogue.sqlite   projects, tracks, channels and parameters (WAL)
 *   DIR/data/ID.chan       records of the channel with catalogue id ID
 *   DIR/data/ID.idx        their durable time index
 *
 * Names live only in the catalogue, always as bound values; file names are
 * made of catalogue ids.  The thread "nauvixdb-sync" makes the written
 * chunks of the writers durable, so that writers never wait for the disk. */

#include "nauvix-db-channel-file.h"
#include "nauvix-db-private.h"

#include <glib/gstdio.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_map>

namespace nauvixdb {

namespace {

// Channel ids name files, so AUTOINCREMENT keeps SQLite from giving out the id of a deleted row
// again: a channel whose creation was undone may have left files under it. params.kind holds the
// numeric value of Kind, so renumbering that enum would detach the stored parameters from their
// objects.
const char kSchema[] =
  "CREATE TABLE IF NOT EXISTS projects ("
  "  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, ctime INTEGER NOT NULL);"
  "CREATE TABLE IF NOT EXISTS tracks ("
  "  id INTEGER PRIMARY KEY, parent INTEGER NOT NULL REFERENCES projects (id),"
  "  name TEXT NOT NULL, ctime INTEGER NOT NULL, UNIQUE (parent, name));"
  "CREATE TABLE IF NOT EXISTS channels ("
  "  id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL REFERENCES tracks (id),"
  "  name TEXT NOT NULL, ctime INTEGER NOT NULL, UNIQUE (parent, name));"
  "CREATE TABLE IF NOT EXISTS params ("
  "  kind INTEGER NOT NULL, object INTEGER NOT NULL, name TEXT NOT NULL,"
  "  type TEXT NOT NULL, value BLOB NOT NULL, PRIMARY KEY (kind, object, name));";

// A table name can't be a bound value, so it goes into the SQL text; it comes from these fixed
// strings alone.
const char *
table_of (Kind kind)
{
  switch (kind)
    {
    case Kind::Project:
      return "projects";
    case Kind::Track:
      return "tracks";
    default:
      return "channels";
    }
}

const char *
noun_of (Kind kind)
{
  switch (kind)
    {
    case Kind::Project:
      return "project";
    case Kind::Track:
      return "track";
    default:
      return "channel";
    }
}

/* A prepared statement released with its scope. */
class Statement
{
public:
  Statement (sqlite3 *db, const std::string &sql)
  {
    // After a failed prepare stmt_ stays null and step () answers SQLITE_ERROR, so callers need to
    // check only the result of step ().
    if (sqlite3_prepare_v2 (db, sql.c_str (), -1, &stmt_, nullptr) != SQLITE_OK)
      {
        g_warning ("NauvixDB: catalogue: %s", sqlite3_errmsg (db));
        stmt_ = nullptr;
      }
  }
  ~Statement () { sqlite3_finalize (stmt_); }
  Statement (const Statement &) = delete;
  Statement &operator= (const Statement &) = delete;

  bool ok () const { return stmt_ != nullptr; }
  sqlite3_stmt *get () { return stmt_; }
  Statement &bind (int i, sqlite3_int64 v) { sqlite3_bind_int64 (stmt_, i, v); return *this; }
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer need not outlive the
  // call.
  Statement &bind (int i, const char *v) { sqlite3_bind_text (stmt_, i, v, -1, SQLITE_TRANSIENT); return *this; }
  Statement &bind (int i, const void *v, int size)
  {
    // A null pointer would bind SQL NULL, which the NOT NULL value column refuses; a value of size
    // 0 is therefore bound through a non-null pointer.
    sqlite3_bind_blob (stmt_, i, size > 0 ? v : "", size, SQLITE_TRANSIENT);
    return *this;
  }
  int step () { return stmt_ != nullptr ? sqlite3_step (stmt_) : SQLITE_ERROR; }

private:
  sqlite3_stmt *stmt_ = nullptr;
};

// What a handle number stands for. file is set for channels alone, and its reference keeps the
// channel file open as long as the handle exists; writer is true just for a channel handle that
// came from create ().
struct Handle
{
  Kind                         kind = Kind::Project;
  sqlite3_int64                id = 0;
  bool                         writer = false;
  std::shared_ptr<ChannelFile> file;
};

// Catalogue calls hold lock_ while they use SQLite and take handles_lock_ inside it or before it,
// released again. Record calls take handles_lock_ just long enough to fetch the channel's file,
// then work under that file's own locks. The sync thread takes lock_ briefly to copy the list of
// writers and syncs them with no store lock held.
class FileStore final : public Store
{
public:
  ~FileStore () override;

  bool start (const gchar *path);

  std::vector<std::string> list (Kind kind, gint32 parent, bool &ok) override;
  gint32   open (Kind kind, gint32 parent, const gchar *name) override;
  gint32   create (Kind kind, gint32 parent, const gchar *name) override;
  void     close (gint32 handle) override;

  gboolean add_data (gint32 channel, gint64 time, NauvixDataType type, const void *data, guint32 size) override;
  gboolean get_range (gint32 channel, guint32 *first, guint32 *last) override;
  gint64   get_time (gint32 channel, guint32 index) override;
  gboolean get_data (gint32 channel, guint32 index, NauvixBuffer *buffer, gint64 *time) override;
  NauvixDBFindStatus find (gint32 channel, gint64 time, guint32 *lindex, guint32 *rindex, gint64 *ltime,
                           gint64 *rtime) override;

  gboolean  param_set (gint32 handle, const gchar *name, GVariant *value) override;
  GVariant *param_get (gint32 handle, const gchar *name) override;
  std::vector<std::string> param_list (gint32 handle, bool &ok) override;

  guint32   mod_count (gint32 handle) override;

private:
  /* The parent's kind and catalogue id for a list, open or create of kind
   * under the handle parent (projects: the root, id 0). */
  bool parent_of (Kind kind, gint32 parent, sqlite3_int64 &id);
  // Answers the catalogue id, or -1 when there is no such row or the query failed. Needs lock_
  // held.
  sqlite3_int64 lookup (Kind kind, sqlite3_int64 parent, const gchar *name);
  std::shared_ptr<ChannelFile> channel_file (sqlite3_int64 id, const gchar *name, bool create);
  gint32 create_locked (Kind kind, gint32 parent, const gchar *name);
  gint32 add_handle (Handle handle);
  bool find_handle (gint32 handle, Handle &out);
  std::shared_ptr<ChannelFile> file_of (gint32 channel, bool writer);
  void bump (int kind, sqlite3_int64 id);
  std::string data_path (sqlite3_int64 id, const char *suffix) const;

  static gpointer sync_thread (gpointer data);

  std::string root_;
  int         lock_fd_ = -1;

  /* Guards the catalogue, the open channel files and the change counts;
   * taken before handles_lock_ and any lock of a channel file. */
  std::mutex                                               lock_;
  sqlite3                                                 *db_ = nullptr;
  // Weak, so that all handles of a channel share one ChannelFile without the map keeping it open.
  std::map<sqlite3_int64, std::weak_ptr<ChannelFile>>      files_;
  // Channels being written, by catalogue id: the sync thread's work list. An entry lives from
  // create () to close () of the writing handle.
  std::map<sqlite3_int64, std::shared_ptr<ChannelFile>>    writers_;
  // Kept in memory alone, so counts start from 0 each time the store is opened.
  std::map<std::pair<int, sqlite3_int64>, guint32>         counts_;

  /* Guards the handles alone, so that reading and writing records never
   * waits for the catalogue. */
  std::mutex                                               handles_lock_;
  std::unordered_map<gint32, Handle>                       handles_;
  // Handles are positive: 0 means the root in mod_count () and -1 a failed open or create.
  gint32                                                   next_handle_ = 1;

  /* The sync thread; stop_ is read by it, written under waker_.lock. */
  SyncWaker   waker_;
  bool        stop_ = false;
  GThread    *thread_ = nullptr;
};

/* Change-count keys: the root list, then a project's, track's or
 * channel's own. */
constexpr int kRootCount = -1;

// Also runs after a start () that failed halfway, so each step checks whether its resource was
// acquired.
FileStore::~FileStore ()
{
  if (thread_ != nullptr)
    {
      {
        // The thread goes first, because it walks writers_ and syncs their files. stop_ is set
        // under the waker's lock, so the thread can't miss it between testing its condition and
        // going to sleep.
        Locker g (waker_.lock);
        stop_ = true;
        waker_.cond.notify_one ();
      }
      g_thread_join (thread_);
    }
  // Cleared by hand while waker_ still exists: the files hold a pointer to it, and members are
  // destroyed in reverse order, which would take waker_ before these maps.
  handles_.clear ();
  writers_.clear ();
  files_.clear ();
  if (db_ != nullptr)
    sqlite3_close (db_);
  // Closing the descriptor gives up the lock on the directory, so it comes after the files and the
  // catalogue.
  if (lock_fd_ >= 0)
    ::close (lock_fd_);
}

// Each step needs the one before: the directory for the lock file, the lock before the catalogue
// is touched, and the catalogue before the thread starts. On failure it returns at once and leaves
// the cleanup to the destructor.
bool
FileStore::start (const gchar *path)
{
  root_ = path;

  g_autofree gchar *data_dir = g_build_filename (path, "data", NULL);
  if (g_mkdir_with_parents (data_dir, 0755) != 0)
    {
      g_warning ("NauvixDB: can't make the directory %s: %s", path, g_strerror (errno));
      return false;
    }
  g_autofree gchar *lock_path = g_build_filename (path, "lock", NULL);
  // O_CLOEXEC keeps a program started from this process from inheriting the descriptor and with it
  // the lock.
  lock_fd_ = ::open (lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0)
    {
      g_warning ("NauvixDB: can't open %s: %s", lock_path, g_strerror (errno));
      return false;
    }
  // LOCK_NB fails at once instead of waiting. The kernel drops the lock when its holder exits, so
  // a lock file left behind by a crash blocks nobody. A second open from this same process is
  // refused too, since it has a descriptor of its own.
  if (flock (lock_fd_, LOCK_EX | LOCK_NB) != 0)
    {
      g_warning ("NauvixDB: %s is open by another user", path);
      return false;
    }

  g_autofree gchar *catalogue = g_build_filename (path, "catalogue.sqlite", NULL);
  if (sqlite3_open_v2 (catalogue, &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                       nullptr) != SQLITE_OK ||
      sqlite3_exec (db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;",
                    nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec (db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
    {
      // A failed open usually still yields a connection, which carries the message and has to be
      // closed; the destructor does that.
      g_warning ("NauvixDB: can't open the catalogue of %s: %s", path,
                 db_ != nullptr ? sqlite3_errmsg (db_) : "out of memory");
      return false;
    }
  sqlite3_busy_timeout (db_, 5000);

  // Started last, so that no failure above leaves a running thread behind.
  thread_ = g_thread_new ("nauvixdb-sync", sync_thread, this);
  return true;
}

// Each round waits, copies the list of writers and syncs those whose chunk is closed.
gpointer
FileStore::sync_thread (gpointer data)
{
  auto *self = static_cast<FileStore *> (data);
  for (;;)
    {
      {
        std::unique_lock<std::mutex> g (self->waker_.lock);
        // The 100 ms limit finds chunks that close by age, for which no writer sends a wake: a
        // chunk that reaches 1 s is noticed about 1.1 s after its first record at the latest,
        // unless an earlier sync is still running. The condition is tested before sleeping, so a
        // wake set during a sync isn't lost.
        self->waker_.cond.wait_for (g, std::chrono::milliseconds (100),
                                    [self] { return self->waker_.wake || self->stop_; });
        self->waker_.wake = false;
        if (self->stop_)
          return nullptr;
      }
      // The copied references let lock_ go before the disk is touched, so catalogue calls don't
      // wait for a sync, and they keep a channel that is closed meanwhile alive until the round
      // ends.
      std::vector<std::shared_ptr<ChannelFile>> writers;
      {
        Locker g (self->lock_);
        for (auto &w : self->writers_)
          writers.push_back (w.second);
      }
      gint64 now = g_get_monotonic_time ();
      for (auto &w : writers)
        if (w->chunk_closed (now))
          w->sync ();
    }
}

std::string
FileStore::data_path (sqlite3_int64 id, const char *suffix) const
{
  // Id 7 with the suffix ".idx" gives data/7.idx under the root.
  g_autofree gchar *name = g_strdup_printf ("%" G_GINT64_FORMAT "%s", (gint64) id, suffix);
  g_autofree gchar *path = g_build_filename (root_.c_str (), "data", name, NULL);
  return path;
}

// Needs lock_ held. A key seen for the first time starts at 0.
void
FileStore::bump (int kind, sqlite3_int64 id)
{
  counts_[{ kind, id }]++;
}

// Fails for an unknown handle and for one of the wrong kind, such as a project handle given as the
// parent of a channel. Callers hold lock_, and find_handle () takes handles_lock_ inside it, which
// is the order the locks require.
bool
FileStore::parent_of (Kind kind, gint32 parent, sqlite3_int64 &id)
{
  if (kind == Kind::Project)
    {
      id = 0;
      return true;
    }
  Handle h;
  Kind want = kind == Kind::Track ? Kind::Project : Kind::Track;
  if (!find_handle (parent, h) || h.kind != want)
    return false;
  id = h.id;
  return true;
}

sqlite3_int64
FileStore::lookup (Kind kind, sqlite3_int64 parent, const gchar *name)
{
  // Project names are unique in the whole store, track and channel names just within their parent,
  // so those need the second condition.
  std::string sql = std::string ("SELECT id FROM ") + table_of (kind) + " WHERE name = ?1" +
                    (kind == Kind::Project ? "" : " AND parent = ?2");
  Statement st (db_, sql);
  st.bind (1, name);
  if (kind != Kind::Project)
    st.bind (2, parent);
  return st.step () == SQLITE_ROW ? sqlite3_column_int64 (st.get (), 0) : -1;
}

// ok tells a bad parent handle from a parent without children. Names come in the order of their
// ids, which is the order of creation.
std::vector<std::string>
FileStore::list (Kind kind, gint32 parent, bool &ok)
{
  Locker g (lock_);
  std::vector<std::string> names;
  sqlite3_int64 pid;
  ok = parent_of (kind, parent, pid);
  if (!ok)
    return names;
  std::string sql = std::string ("SELECT name FROM ") + table_of (kind) +
                    (kind == Kind::Project ? "" : " WHERE parent = ?1") + " ORDER BY id";
  Statement st (db_, sql);
  if (kind != Kind::Project)
    st.bind (1, pid);
  while (st.step () == SQLITE_ROW)
    names.emplace_back ((const char *) sqlite3_column_text (st.get (), 0));
  return names;
}

bool
FileStore::find_handle (gint32 handle, Handle &out)
{
  Locker g (handles_lock_);
  auto it = handles_.find (handle);
  if (it == handles_.end ())
    return false;
  // Copied under the lock: the caller then has its own reference to the channel file, and another
  // thread may close the handle meanwhile.
  out = it->second;
  return true;
}

// Numbers run upwards and a closed one isn't used again until the counter has wrapped, so a stale
// handle fails instead of reaching another object. After G_MAXINT32 the count goes on at 1, and
// numbers still open are skipped.
gint32
FileStore::add_handle (Handle handle)
{
  Locker g (handles_lock_);
  while (handles_.count (next_handle_) != 0 || next_handle_ <= 0)
    next_handle_ = next_handle_ == G_MAXINT32 ? 1 : next_handle_ + 1;
  gint32 h = next_handle_;
  next_handle_ = next_handle_ == G_MAXINT32 ? 1 : next_handle_ + 1;
  handles_.emplace (h, std::move (handle));
  return h;
}

// Needs lock_ held, so that two callers can't open the same channel at once. There must be one
// ChannelFile per channel, because each keeps its own index and end offset in memory; a reader
// that shares the writer's object sees its new records.
std::shared_ptr<ChannelFile>
FileStore::channel_file (sqlite3_int64 id, const gchar *name, bool create)
{
  auto it = files_.find (id);
  // An entry whose last user is gone gives a null pointer here; the file is then opened anew and
  // the entry replaced.
  if (it != files_.end ())
    if (auto file = it->second.lock ())
      return file;
  auto file = ChannelFile::open (data_path (id, ".chan"), data_path (id, ".idx"), name, create, &waker_);
  if (file != nullptr)
    files_[id] = file;
  return file;
}

// A handle from here reads only: writer is false, so add_data () refuses it. Answers -1 for an
// invalid name, a bad parent or an object that doesn't exist.
gint32
FileStore::open (Kind kind, gint32 parent, const gchar *name)
{
  Locker g (lock_);
  sqlite3_int64 pid;
  if (!valid_name (name) || !parent_of (kind, parent, pid))
    return -1;
  sqlite3_int64 id = lookup (kind, pid, name);
  if (id < 0)
    return -1;
  Handle h { kind, id, false, nullptr };
  if (kind == Kind::Channel && (h.file = channel_file (id, name, false)) == nullptr)
    return -1;
  return add_handle (std::move (h));
}

// Split from create_locked () so that lock_ is free again before the directory sync, which can be
// slow.
gint32
FileStore::create (Kind kind, gint32 parent, const gchar *name)
{
  gint32 handle = create_locked (kind, parent, name);
  if (handle >= 0 && kind == Kind::Channel)
    {
      /* The new files' names become durable, away from the lock. */
      g_autofree gchar *data_dir = g_build_filename (root_.c_str (), "data", NULL);
      int dir = ::open (data_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // A failure here is just a warning: the channel exists and its handle is returned all the
      // same.
      if (dir < 0 || fsync (dir) != 0)
        g_warning ("NauvixDB: can't sync the directory %s: %s", data_dir, g_strerror (errno));
      if (dir >= 0)
        ::close (dir);
    }
  return handle;
}

gint32
FileStore::create_locked (Kind kind, gint32 parent, const gchar *name)
{
  Locker g (lock_);
  sqlite3_int64 pid;
  if (!valid_name (name))
    {
      g_warning ("NauvixDB: invalid %s name", noun_of (kind));
      return -1;
    }
  if (!parent_of (kind, parent, pid))
    return -1;
  // Gives the clearer warning for a taken name; the UNIQUE constraints of the schema would refuse
  // the row as well.
  if (lookup (kind, pid, name) >= 0)
    {
      g_warning ("NauvixDB: %s %s already exists", noun_of (kind), name);
      return -1;
    }

  // The parameters are numbered, so ?1 is the name and ?3 the time in both forms, and a project
  // simply leaves ?2 out.
  std::string sql = std::string ("INSERT INTO ") + table_of (kind) +
                    (kind == Kind::Project ? " (name, ctime) VALUES (?1, ?3)"
                                           : " (name, parent, ctime) VALUES (?1, ?2, ?3)");
  Statement st (db_, sql);
  st.bind (1, name).bind (3, g_get_real_time ());
  if (kind != Kind::Project)
    st.bind (2, pid);
  if (st.step () != SQLITE_DONE)
    {
      g_warning ("NauvixDB: can't make %s %s: %s", noun_of (kind), name, sqlite3_errmsg (db_));
      return -1;
    }
  // Belongs to the insert above because lock_ is held and no other statement can run on this
  // connection in between.
  sqlite3_int64 id = sqlite3_last_insert_rowid (db_);

  Handle h { kind, id, kind == Kind::Channel, nullptr };
  if (kind == Kind::Channel)
    {
      if ((h.file = channel_file (id, name, true)) == nullptr)
        {
          // Without this the name would stay taken by a channel that has no usable files.
          Statement undo (db_, "DELETE FROM channels WHERE id = ?1");
          undo.bind (1, id).step ();
          return -1;
        }
      // From here on the sync thread looks after the channel.
      writers_[id] = h.file;
    }
  // The change counts for the parent, whose list grew. A track made in project 3 bumps the key
  // (project, 3); a new project bumps (kRootCount, 0), as parent_of () gave 0. The subtraction
  // relies on Kind numbering each level one above its parent.
  bump (kind == Kind::Project ? kRootCount : (int) kind - 1, pid);
  return add_handle (std::move (h));
}

// An unknown or already closed handle is ignored.
void
FileStore::close (gint32 handle)
{
  Handle h;
  {
    // handles_lock_ is released before lock_ is taken below. Holding both in this order could
    // deadlock with open (), which holds lock_ when it looks up the parent's handle.
    Locker g (handles_lock_);
    auto it = handles_.find (handle);
    if (it == handles_.end ())
      return;
    h = std::move (it->second);
    handles_.erase (it);
  }
  std::shared_ptr<ChannelFile> finished;
  if (h.writer)
    {
      // Off the list first, so that later rounds of the sync thread skip it. The sync itself runs
      // after lock_ is released, because it waits for the disk.
      Locker g (lock_);
      finished = h.file;
      writers_.erase (h.id);
    }
  /* The writer is done: its last chunk goes to the disk now. */
  if (finished != nullptr)
    finished->sync ();
}

// Answers null for an unknown handle, one that isn't a channel, or a reading handle when writer is
// asked for. The returned reference keeps the file open for the caller even if the handle is
// closed during the call.
std::shared_ptr<ChannelFile>
FileStore::file_of (gint32 channel, bool writer)
{
  Locker g (handles_lock_);
  auto it = handles_.find (channel);
  if (it == handles_.end () || it->second.kind != Kind::Channel || (writer && !it->second.writer))
    return nullptr;
  return it->second.file;
}

gboolean
FileStore::add_data (gint32 channel, gint64 time, NauvixDataType type, const void *data, guint32 size)
{
  auto file = file_of (channel, true);
  return file != nullptr && file->append (time, type, data, size);
}

gboolean
FileStore::get_range (gint32 channel, guint32 *first, guint32 *last)
{
  auto file = file_of (channel, false);
  return file != nullptr && file->range (first, last);
}

gint64
FileStore::get_time (gint32 channel, guint32 index)
{
  auto file = file_of (channel, false);
  // -1 also stands for a handle that is not a channel.
  return file != nullptr ? file->time (index) : -1;
}

gboolean
FileStore::get_data (gint32 channel, guint32 index, NauvixBuffer *buffer, gint64 *time)
{
  auto file = file_of (channel, false);
  return file != nullptr && file->read (index, buffer, time);
}

NauvixDBFindStatus
FileStore::find (gint32 channel, gint64 time, guint32 *lindex, guint32 *rindex, gint64 *ltime, gint64 *rtime)
{
  auto file = file_of (channel, false);
  // With a bad handle the out parameters are left untouched.
  return file != nullptr ? file->find (time, lindex, rindex, ltime, rtime) : NAUVIX_DB_FIND_EMPTY;
}

// Storing a value counts as a change even when it equals the old one.
gboolean
FileStore::param_set (gint32 handle, const gchar *name, GVariant *value)
{
  Handle h;
  if (!find_handle (handle, h) || !valid_name (name))
    return FALSE;
  Locker g (lock_);
  // param_get () accepts normal form alone, so the value is brought into that form before it is
  // stored.
  g_autoptr (GVariant) normal = g_variant_get_normal_form (value);
  // The update on conflict keeps the row and its rowid, so a parameter that is set again keeps its
  // place in param_list ().
  Statement st (db_, "INSERT INTO params (kind, object, name, type, value) VALUES (?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT (kind, object, name) DO UPDATE SET type = excluded.type, value = excluded.value");
  st.bind (1, (sqlite3_int64) h.kind).bind (2, h.id).bind (3, name);
  st.bind (4, g_variant_get_type_string (normal));
  st.bind (5, g_variant_get_data (normal), (int) g_variant_get_size (normal));
  if (st.step () != SQLITE_DONE)
    {
      g_warning ("NauvixDB: can't store parameter %s: %s", name, sqlite3_errmsg (db_));
      return FALSE;
    }
  bump ((int) h.kind, h.id);
  return TRUE;
}

// The caller owns the returned reference. Null means an unknown handle, no such parameter or a
// stored value that doesn't check.
GVariant *
FileStore::param_get (gint32 handle, const gchar *name)
{
  Handle h;
  if (!find_handle (handle, h))
    return nullptr;
  Locker g (lock_);
  Statement st (db_, "SELECT type, value FROM params WHERE kind = ?1 AND object = ?2 AND name = ?3");
  st.bind (1, (sqlite3_int64) h.kind).bind (2, h.id).bind (3, name);
  if (st.step () != SQLITE_ROW)
    return nullptr;
  const char *type = (const char *) sqlite3_column_text (st.get (), 0);
  const void *bytes = sqlite3_column_blob (st.get (), 1);
  gsize size = (gsize) sqlite3_column_bytes (st.get (), 1);
  // Checked first because G_VARIANT_TYPE requires a valid type string.
  if (type == nullptr || !g_variant_type_string_is_valid (type))
    return nullptr;
  /* The catalogue is a file: take only a value in normal form. */
  g_autoptr (GBytes) data = g_bytes_new (bytes, size);
  g_autoptr (GVariant) value = g_variant_new_from_bytes (G_VARIANT_TYPE (type), data, FALSE);
  if (!g_variant_is_normal_form (value))
    {
      g_warning ("NauvixDB: parameter %s is damaged", name);
      return nullptr;
    }
  // A new GVariant has a floating reference; ref_sink makes it a full one, and the steal keeps
  // g_autoptr from dropping it on return.
  return g_variant_ref_sink (g_steal_pointer (&value));
}

std::vector<std::string>
FileStore::param_list (gint32 handle, bool &ok)
{
  std::vector<std::string> names;
  Handle h;
  ok = find_handle (handle, h);
  if (!ok)
    return names;
  Locker g (lock_);
  // The rowid order is the order in which the parameters were first set.
  Statement st (db_, "SELECT name FROM params WHERE kind = ?1 AND object = ?2 ORDER BY rowid");
  st.bind (1, (sqlite3_int64) h.kind).bind (2, h.id);
  while (st.step () == SQLITE_ROW)
    names.emplace_back ((const char *) sqlite3_column_text (st.get (), 0));
  return names;
}

// Handle 0 asks for the list of projects; an unknown handle gives 0. For a channel, the changes to
// its parameters and the records appended since its file was opened are added: 2 parameter changes
// and 5 records give 7. Readers share the writer's file object, so they see the count move too.
guint32
FileStore::mod_count (gint32 handle)
{
  Handle h;
  if (handle != 0 && !find_handle (handle, h))
    return 0;
  Locker g (lock_);
  if (handle == 0)
    return counts_[{ kRootCount, 0 }];
  guint32 count = counts_[{ (int) h.kind, h.id }];
  return h.file != nullptr ? count + h.file->appended () : count;
}

} // namespace

std::unique_ptr<Store>
file_store_open (const gchar *path)
{
  std::unique_ptr<FileStore> store (new FileStore ());
  // When start () fails, the unique_ptr destroys the store and with it whatever had been opened so
  // far.
  if (!store->start (path))
    return nullptr;
  return store;
}

// The limit counts bytes, not characters: 127 two-byte letters fit, 128 don't. A slash passes,
// because names are never made into file names.
bool
valid_name (const gchar *name)
{
  size_t length = strlen (name);
  // The UTF-8 check must precede the loop, since g_utf8_next_char and g_utf8_get_char expect valid
  // text.
  if (length == 0 || length > 255 || !g_utf8_validate (name, (gssize) length, nullptr))
    return false;
  for (const gchar *p = name; *p != '\0'; p = g_utf8_next_char (p))
    if (g_unichar_iscntrl (g_utf8_get_char (p)))
      return false;
  return true;
}

} // namespace nauvixdb
