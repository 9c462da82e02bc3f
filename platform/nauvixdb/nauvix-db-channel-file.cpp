/*
 * Keeps a channel as a data file of checksummed records laid end to end and an index file of
 * fixed-size entries. An append writes a record and then publishes it in entries_, from which
 * finding and reading work. A later sync makes the data durable and only then writes its index
 * entries. Opening takes the index as far as it checks and scans the data file for records past
 * it. write_lock_ orders the appends, sync_lock_ the syncs, and lock_ guards entries_, the
 * counters of the current chunk and the read mappings.
 */
#include "nauvix-db-channel-file.h"

#include "nauvix-db-checksum.h"
#include "nauvix-db-private.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace nauvixdb {

namespace {

constexpr char    kFileMagic[8] = { 'N', 'X', 'D', 'B', 'C', 'H', 'A', 'N' };
constexpr guint32 kFileVersion = 1;
// The 8 magic bytes, the 4-byte version and 4 zero bytes. The first record starts at this offset.
constexpr guint64 kHeadSize = 16;
constexpr guint32 kRecordMagic = 0x5244584E; /* "NXDR" */
// Magic, size, time, type, a zero word and the checksum: 4 + 4 + 8 + 4 + 4 + 8 bytes.
constexpr size_t  kRecordHeader = 32;
// Offset, time, size, type and the checksum: 8 + 8 + 4 + 4 + 8 bytes, so entry i lies at i * 32 in
// the index file.
constexpr size_t  kIndexEntry = 32;
constexpr guint64 kIndexSeed = 0x4E58444249445831ULL;

// This and the next three go through memcpy, so p needs no alignment, and store little-endian
// whatever the machine's byte order.
void
put32 (guint8 *p, guint32 v)
{
  v = GUINT32_TO_LE (v);
  memcpy (p, &v, 4);
}

void
put64 (guint8 *p, guint64 v)
{
  v = GUINT64_TO_LE (v);
  memcpy (p, &v, 8);
}

guint32
get32 (const guint8 *p)
{
  guint32 v;
  memcpy (&v, p, 4);
  return GUINT32_FROM_LE (v);
}

guint64
get64 (const guint8 *p)
{
  guint64 v;
  memcpy (&v, p, 8);
  return GUINT64_FROM_LE (v);
}

void
record_header (guint8 *h, guint32 size, gint64 time, guint32 type, const void *data)
{
  put32 (h, kRecordMagic);
  put32 (h + 4, size);
  put64 (h + 8, (guint64) time);
  put32 (h + 16, type);
  put32 (h + 20, 0);
  // The sum of the data is the seed for the sum of the first 24 header bytes, so one value covers
  // both. The fields before it must be filled in by now.
  put64 (h + 24, checksum (h, 24, checksum (data, size, 0)));
}

void
index_entry (guint8 *e, guint64 offset, gint64 time, guint32 size, guint32 type)
{
  put64 (e, offset);
  put64 (e + 8, (guint64) time);
  put32 (e + 16, size);
  put32 (e + 20, type);
  put64 (e + 24, checksum (e, 24, kIndexSeed));
}

/* Moves exactly size bytes at offset with pread or pwrite; false on an
 * error or a short file. */
template <typename Byte, typename Call>
bool
transfer (Call call, int fd, Byte *p, size_t size, guint64 offset)
{
  // The system may move fewer bytes than asked, so the loop goes on from where it stopped. A size
  // of 0 succeeds without a call.
  while (size > 0)
    {
      ssize_t n = call (fd, p, size, (off_t) offset);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      p += n;
      size -= (size_t) n;
      offset += (guint64) n;
    }
  return true;
}

bool
read_at (int fd, void *to, size_t size, guint64 offset)
{
  return transfer (pread, fd, static_cast<guint8 *> (to), size, offset);
}

bool
write_at (int fd, const void *from, size_t size, guint64 offset)
{
  return transfer (pwrite, fd, static_cast<const guint8 *> (from), size, offset);
}

/* Writes the header and the data at offset, with one call when the system
 * takes them whole. */
bool
write_record (int fd, const guint8 *header, const void *data, guint32 size, guint64 offset)
{
  struct iovec parts[2] = {
    { const_cast<guint8 *> (header), kRecordHeader },
    { const_cast<void *> (data), size },
  };
  // With 100 bytes of data the total is 132. If only 50 get written, the header is complete and 18
  // data bytes are done, so the remaining 82 go to offset + 50.
  size_t total = kRecordHeader + size;
  ssize_t n;
  do
    n = pwritev (fd, parts, size > 0 ? 2 : 1, (off_t) offset);
  while (n < 0 && errno == EINTR);
  if (n < 0)
    return false;
  if ((size_t) n == total)
    return true;
  /* A short write: finish it piece by piece. */
  size_t done = (size_t) n;
  if (done < kRecordHeader &&
      !write_at (fd, header + done, kRecordHeader - done, offset + done))
    return false;
  size_t data_done = done > kRecordHeader ? done - kRecordHeader : 0;
  return write_at (fd, static_cast<const guint8 *> (data) + data_done, size - data_done,
                   offset + kRecordHeader + data_done);
}

} // namespace

void
SyncWaker::notify ()
{
  // The flag is set under the lock before the signal, so a notify that comes while nobody waits is
  // not lost.
  Locker g (lock);
  wake = true;
  cond.notify_one ();
}

std::shared_ptr<ChannelFile>
ChannelFile::open (const std::string &data_path, const std::string &index_path, const std::string &label,
                   bool create, SyncWaker *waker)
{
  // Each early return below drops self, and its destructor closes whatever was opened.
  std::shared_ptr<ChannelFile> self (new ChannelFile ());
  self->label_ = label;
  self->waker_ = waker;

  /* Channel ids are never reused: a file of a new id is a stale leftover. */
  int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  self->data_fd_ = ::open (data_path.c_str (), flags, 0644);
  // The index is created if it is missing, even for an existing channel: load can rebuild it from
  // the data file, but not the other way round.
  if (self->data_fd_ >= 0)
    self->index_fd_ = ::open (index_path.c_str (), O_RDWR | O_CLOEXEC | O_CREAT | (create ? O_TRUNC : 0), 0644);
  if (self->data_fd_ < 0 || self->index_fd_ < 0)
    {
      g_warning ("NauvixDB: can't open the files of channel %s: %s", label.c_str (), g_strerror (errno));
      return nullptr;
    }
  if (!self->load (create))
    return nullptr;
  return self;
}

ChannelFile::~ChannelFile ()
{
  if (data_fd_ >= 0)
    {
      // Sync first, while both descriptors are open, so that the last chunk gets its index
      // entries.
      sync ();
      /* Cutting the file at its size frees the blocks past it. */
      if (reserved_ > end_ && ftruncate (data_fd_, (off_t) end_) != 0)
        g_debug ("NauvixDB: blocks past channel %s stay allocated: %s", label_.c_str (), g_strerror (errno));
      close (data_fd_);
    }
  if (index_fd_ >= 0)
    close (index_fd_);
  for (auto &map : maps_)
    munmap (const_cast<guint8 *> (map.first), map.second);
}

bool
ChannelFile::load (bool create)
{
  guint8 head[kHeadSize] = {};
  memcpy (head, kFileMagic, sizeof kFileMagic);
  put32 (head + 8, kFileVersion);

  struct stat st;
  if (fstat (data_fd_, &st) != 0)
    return false;
  guint64 size = (guint64) st.st_size;
  // An existing but empty data file is treated as a new one and given its head.
  if (create || size == 0)
    {
      /* A writer's index grows without allocating for its first 65536
       * records. */
      entries_.reserve (1u << 16);
      /* The head reaches the disk with the first chunk. */
      if (!write_at (data_fd_, head, kHeadSize, 0))
        {
          g_warning ("NauvixDB: can't write channel %s: %s", label_.c_str (), g_strerror (errno));
          return false;
        }
      end_ = kHeadSize;
      return true;
    }

  guint8 found[kHeadSize];
  if (size < kHeadSize || !read_at (data_fd_, found, kHeadSize, 0) || memcmp (found, head, kHeadSize) != 0)
    {
      g_warning ("NauvixDB: channel %s is not a channel file", label_.c_str ());
      return false;
    }

  size_t indexed = load_index (size);
  // The scan starts right behind the last indexed record, so only records the index does not know
  // are read in full here; the indexed ones are checked when first read.
  scan (indexed > 0 ? entries_.back ().offset + kRecordHeader + entries_.back ().size : kHeadSize, size);
  indexed_ = synced_ = indexed;

  /* Whatever follows the last whole record is a torn or damaged tail:
   * drop it, so that the next record follows whole ones. */
  if (end_ < size && ftruncate (data_fd_, (off_t) end_) != 0)
    g_warning ("NauvixDB: can't cut the damaged tail of channel %s: %s", label_.c_str (), g_strerror (errno));
  // Drops the entries that did not check, and any partial one at the end, so that the next sync
  // appends right behind the good ones.
  if (ftruncate (index_fd_, (off_t) (indexed * kIndexEntry)) != 0)
    g_warning ("NauvixDB: can't cut the index of channel %s: %s", label_.c_str (), g_strerror (errno));
  if (entries_.size () > indexed)
    {
      /* Records found by the scan were not durable yet: make them so. */
      synced_ = indexed;
      // Counts from the first record without an index entry to the end of the last whole one.
      unsynced_bytes_ = end_ - (indexed > 0 ? entries_[indexed].offset : kHeadSize);
      // A start of 0 makes the chunk look old, so chunk_closed need not wait for new records
      // before it reports it.
      chunk_start_ = 0;
    }
  return true;
}

/* Reads the index entries that check and follow each other in the data
 * file; gives their number. */
size_t
ChannelFile::load_index (guint64 data_size)
{
  struct stat st;
  if (fstat (index_fd_, &st) != 0)
    return 0;
  // The division leaves out an entry that was only partly written.
  size_t count = (size_t) st.st_size / kIndexEntry;
  std::vector<guint8> bytes (count * kIndexEntry);
  if (count == 0 || !read_at (index_fd_, bytes.data (), bytes.size (), 0))
    return 0;

  guint64 next = kHeadSize;
  gint64 last_time = G_MININT64;
  entries_.reserve (count);
  for (size_t i = 0; i < count; i++)
    {
      const guint8 *e = bytes.data () + i * kIndexEntry;
      Entry entry = { (gint64) get64 (e + 8), get64 (e), get32 (e + 16), get32 (e + 20), 0 };
      // Each entry must begin exactly where the one before it ended: a first record of 8 bytes at
      // offset 16 puts the second at 16 + 32 + 8 = 56. The first entry that fails ends the list,
      // and scan takes over from there. The type is compared again to refuse one that does not fit
      // into the Entry field.
      if (get64 (e + 24) != checksum (e, 24, kIndexSeed) || entry.offset != next || entry.time < last_time ||
          entry.type != get32 (e + 20) ||
          entry.size > kMaxRecord || entry.offset + kRecordHeader + entry.size > data_size)
        break;
      entries_.push_back (entry);
      next = entry.offset + kRecordHeader + entry.size;
      last_time = entry.time;
    }
  end_ = next;
  return entries_.size ();
}

/* Reads the records from offset on, checking each, up to the first one
 * that does not check. */
void
ChannelFile::scan (guint64 from, guint64 data_size)
{
  gint64 last_time = entries_.empty () ? G_MININT64 : entries_.back ().time;
  guint64 offset = from;
  guint8 header[kRecordHeader];
  while (offset + kRecordHeader <= data_size && read_at (data_fd_, header, kRecordHeader, offset))
    {
      guint32 size = get32 (header + 4);
      gint64 time = (gint64) get64 (header + 8);
      // The size is checked before the buffer is resized to it, so a damaged header can't ask for
      // more than kMaxRecord bytes.
      if (get32 (header) != kRecordMagic || size > kMaxRecord || offset + kRecordHeader + size > data_size ||
          time < last_time)
        break;
      scratch_.resize (size);
      if (size > 0 && !read_at (data_fd_, scratch_.data (), size, offset + kRecordHeader))
        break;
      if (get64 (header + 24) != checksum (header, 24, checksum (scratch_.data (), size, 0)))
        break;
      guint32 type = get32 (header + 16);
      if (type > G_MAXINT32)
        break;
      entries_.push_back ({ time, offset, size, type, 1 });
      offset += kRecordHeader + size;
      last_time = time;
    }
  end_ = offset;
  // Swapping with an empty vector gives the memory back, which clear would not do.
  std::vector<guint8> ().swap (scratch_);
}

bool
ChannelFile::append (gint64 time, NauvixDataType type, const void *data, guint32 size)
{
  if (size > kMaxRecord)
    {
      g_warning ("NauvixDB: record of %u bytes is too large for channel %s", size, label_.c_str ());
      return false;
    }

  // Held for the whole append: end_ is where the record goes, and two writers must not use the
  // same place. lock_ is taken only briefly, so readers don't wait for the disk.
  Locker w (write_lock_);
  gint64 last;
  {
    Locker g (lock_);
    last = entries_.empty () ? G_MININT64 : entries_.back ().time;
  }
  // Times must not go down, since find searches them by halves and loading stops at a falling one.
  // With a last time of 200, a record at 150 is stored as 200. The warning comes once per open
  // file.
  if (time < last)
    {
      if (!warned_time_)
        g_warning ("NauvixDB: channel %s: time %" G_GINT64_FORMAT " is before the last record, stored as %"
                   G_GINT64_FORMAT, label_.c_str (), time, last);
      warned_time_ = true;
      time = last;
    }

  reserve (kRecordHeader + size);
  guint8 header[kRecordHeader];
  record_header (header, size, time, (guint32) type, data);
  if (!write_record (data_fd_, header, data, size, end_))
    {
      // Kept because ftruncate may change errno before the message is printed.
      int code = errno;
      /* Nothing of a failed record may stay for the next one to follow. */
      if (ftruncate (data_fd_, (off_t) end_) != 0)
        g_warning ("NauvixDB: can't undo a failed write of channel %s", label_.c_str ());
      g_warning ("NauvixDB: can't write channel %s: %s", label_.c_str (), g_strerror (code));
      return false;
    }

  bool wake = false;
  {
    // Published only after the write has succeeded, so a reader never finds an entry whose bytes
    // are not in the file.
    Locker g (lock_);
    entries_.push_back ({ time, end_, size, (guint32) type, 1 });
    // True when everything before this record is synced: it opens a new chunk, whose age counts
    // from now.
    if (synced_ == entries_.size () - 1)
      chunk_start_ = g_get_monotonic_time ();
    unsynced_bytes_ += kRecordHeader + size;
    // One wake per chunk is enough; wake_sent_ stays set until sync clears it.
    if (unsynced_bytes_ >= kChunkBytes && !wake_sent_)
      wake = wake_sent_ = true;
  }
  end_ += kRecordHeader + size;
  appended_.fetch_add (1, std::memory_order_relaxed);
  // Called after lock_ is released, so the thread it wakes does not run straight into that lock.
  if (wake && waker_ != nullptr)
    waker_->notify ();
  return true;
}

/* Allocates the file's blocks a chunk ahead of the records, past its
 * end: a write into blocks the file already has costs less than one the
 * file system must first find room for.  The file's size still grows
 * with the records alone; the blocks past it are given back at closing. */
void
ChannelFile::reserve (guint64 record)
{
  // Once the file system has refused to allocate ahead, it is not asked again, and records are
  // written without it.
  if (!reserving_ || end_ + record <= reserved_)
    return;
  guint64 upto = end_ + record + kChunkBytes;
  if (fallocate (data_fd_, FALLOC_FL_KEEP_SIZE, (off_t) end_, (off_t) (upto - end_)) == 0)
    reserved_ = upto;
  else
    reserving_ = false;
}

bool
ChannelFile::range (guint32 *first, guint32 *last)
{
  Locker g (lock_);
  if (entries_.empty ())
    return false;
  if (first != nullptr)
    *first = 0;
  if (last != nullptr)
    *last = (guint32) (entries_.size () - 1);
  return true;
}

// Gives -1 for an index past the last record.
gint64
ChannelFile::time (guint32 index)
{
  Locker g (lock_);
  return index < entries_.size () ? entries_[index].time : -1;
}

/* The newest read mapping, made to reach at least end; under lock_. */
const guint8 *
ChannelFile::mapped (guint64 end)
{
  // A mapping may reach past the end of the file, so later records appear in it without a new one.
  // If end is 40 MiB, the size doubles from 64 to 128 MiB. Older mappings stay until the
  // destructor, because read still uses their addresses after releasing lock_.
  if (!maps_.empty () && maps_.back ().second >= end)
    return maps_.back ().first;
  size_t size = 64u << 20;
  while (size < end * 2)
    size *= 2;
  void *base = mmap (nullptr, size, PROT_READ, MAP_SHARED, data_fd_, 0);
  if (base == MAP_FAILED)
    return nullptr;
  maps_.emplace_back (static_cast<const guint8 *> (base), size);
  return maps_.back ().first;
}

bool
ChannelFile::read (guint32 index, NauvixBuffer *buffer, gint64 *time)
{
  Entry entry;
  const guint8 *base;
  {
    Locker g (lock_);
    if (index >= entries_.size ())
      return false;
    // The entry is copied, since an append may move the vector's storage once the lock is
    // released.
    entry = entries_[index];
    base = mapped (entry.offset + kRecordHeader + entry.size);
  }
  if (base == nullptr)
    {
      g_warning ("NauvixDB: can't read record %u of channel %s: %s", index, label_.c_str (), g_strerror (errno));
      return false;
    }
  /* An indexed record lies whole in the file and never changes: copy it
   * out unlocked, after checking it once when only the index knew it. */
  const guint8 *header = base + entry.offset;
  const guint8 *bytes = header + kRecordHeader;
  // Records appended or scanned in this run are already marked as checked. An unknown type always
  // goes this way, so it is refused on every read.
  if (!entry.checked || !known_data_type (entry.type))
    {
      if (!known_data_type (entry.type) || get32 (header) != kRecordMagic || get32 (header + 4) != entry.size ||
          (gint64) get64 (header + 8) != entry.time || get32 (header + 16) != entry.type ||
          get64 (header + 24) != checksum (header, 24, checksum (bytes, entry.size, 0)))
        {
          g_warning ("NauvixDB: record %u of channel %s is damaged", index, label_.c_str ());
          return false;
        }
      // Marked only after the check has passed; a damaged record is checked and refused again each
      // time.
      Locker g (lock_);
      entries_[index].checked = 1;
    }
  nauvix_buffer_set (buffer, (NauvixDataType) entry.type, bytes, entry.size);
  if (time != nullptr)
    *time = entry.time;
  return true;
}

// Finds the records on both sides of a time. With the times 10, 20, 20, 30, a search for 25 gives
// indexes 2 and 3, and one for 20 gives 2 for both, the last of the equal ones. Before the first
// or after the last record, both sides are that end record and the status tells which.
NauvixDBFindStatus
ChannelFile::find (gint64 time, guint32 *lindex, guint32 *rindex, gint64 *ltime, gint64 *rtime)
{
  Locker g (lock_);
  if (entries_.empty ())
    return NAUVIX_DB_FIND_EMPTY;

  size_t l, r;
  NauvixDBFindStatus status = NAUVIX_DB_FIND_OK;
  if (time < entries_.front ().time)
    {
      l = r = 0;
      status = NAUVIX_DB_FIND_BEFORE;
    }
  else if (time > entries_.back ().time)
    {
      l = r = entries_.size () - 1;
      status = NAUVIX_DB_FIND_AFTER;
    }
  else
    {
      auto after = std::upper_bound (entries_.begin (), entries_.end (), time,
                                     [] (gint64 t, const Entry &e) { return t < e.time; });
      l = (size_t) (after - entries_.begin ()) - 1;
      r = entries_[l].time == time || l + 1 == entries_.size () ? l : l + 1;
    }
  if (lindex != nullptr)
    *lindex = (guint32) l;
  if (rindex != nullptr)
    *rindex = (guint32) r;
  if (ltime != nullptr)
    *ltime = entries_[l].time;
  if (rtime != nullptr)
    *rtime = entries_[r].time;
  return status;
}

// A chunk is ready to sync when it is large enough or old enough; without unsynced records it
// never is.
bool
ChannelFile::chunk_closed (gint64 now)
{
  Locker g (lock_);
  return synced_ < entries_.size () && (unsynced_bytes_ >= kChunkBytes || now - chunk_start_ >= kChunkTime);
}

void
ChannelFile::sync ()
{
  Locker s (sync_lock_);
  size_t count;
  {
    Locker g (lock_);
    // The number is fixed before the data is synced. A record appended during the sync may not be
    // covered by it, so it must wait for the next.
    count = entries_.size ();
    if (indexed_ == count)
      return;
  }
  // This has to come before the index is written: otherwise, after a crash, the index could vouch
  // for records whose data never reached the disk.
  if (fdatasync (data_fd_) != 0)
    {
      g_warning ("NauvixDB: can't sync channel %s: %s", label_.c_str (), g_strerror (errno));
      return;
    }

  std::vector<guint8> bytes ((count - indexed_) * kIndexEntry);
  {
    Locker g (lock_);
    for (size_t i = indexed_; i < count; i++)
      {
        const Entry &e = entries_[i];
        index_entry (bytes.data () + (i - indexed_) * kIndexEntry, e.offset, e.time, e.size, e.type);
      }
    /* The chunk is durable; records appended meanwhile start the next. */
    synced_ = count;
    // Worked out from the entries, not from end_, which append changes outside lock_.
    unsynced_bytes_ = count < entries_.size ()
                        ? entries_.back ().offset + kRecordHeader + entries_.back ().size - entries_[count].offset
                        : 0;
    wake_sent_ = false;
    if (count < entries_.size ())
      chunk_start_ = g_get_monotonic_time ();
  }
  if (!write_at (index_fd_, bytes.data (), bytes.size (), indexed_ * kIndexEntry))
    {
      g_warning ("NauvixDB: can't write the index of channel %s: %s", label_.c_str (), g_strerror (errno));
      return;
    }
  // Moves on only after the write has succeeded; after a failure the next sync that finds records
  // missing from the index writes the same entries again at the same place.
  indexed_ = count;
}

} // namespace nauvixdb
