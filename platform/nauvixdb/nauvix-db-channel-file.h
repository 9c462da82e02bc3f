/* One channel's records on disk and its time index in memory.
 *
 * The data file starts with a 16-byte head ("NXDBCHAN", version 1) and
 * holds the records back to back, each a 32-byte header (magic, size,
 * time, data type, checksum of the header's first 24 bytes and the data)
 * followed by its data.  A record is written with one call and enters the
 * index when the call returned, so a reader sees only whole records.
 *
 * The index file holds one 32-byte entry (offset, time, size, type,
 * checksum) per record that is durable: the sync thread appends them after
 * the data file reached the disk.  Opening reads the entries that check,
 * then scans the data file from there; the first record that does not
 * check ends the channel and is cut off.  A record known from the index
 * alone is checked the first time it is read. */
#ifndef NAUVIX_DB_CHANNEL_FILE_H
#define NAUVIX_DB_CHANNEL_FILE_H

#include "nauvix-db-private.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>
#include <vector>

namespace nauvixdb {

/* Wakes the sync thread when a writer has gathered a full chunk. */
struct SyncWaker
{
  std::mutex              lock;
  std::condition_variable cond;
  bool   wake = false;

  void notify ();
};

class ChannelFile
{
public:
  static constexpr guint64 kChunkBytes = 4u << 20;      /* a chunk closes at 4 MiB ... */
  static constexpr gint64  kChunkTime = G_USEC_PER_SEC; /* ... or after 1 s */
  static constexpr guint32 kMaxRecord = 1u << 30;

  /* Opens (create: makes) the files; nullptr with a warning when they
   * cannot be opened or are not channel files.  label names the channel in
   * warnings. */
  static std::shared_ptr<ChannelFile> open (const std::string &data_path, const std::string &index_path,
                                            const std::string &label, bool create, SyncWaker *waker);
  ~ChannelFile ();

  ChannelFile (const ChannelFile &) = delete;
  ChannelFile &operator= (const ChannelFile &) = delete;

  bool append (gint64 time, NauvixDataType type, const void *data, guint32 size);

  bool range (guint32 *first, guint32 *last);
  gint64 time (guint32 index);
  bool read (guint32 index, NauvixBuffer *buffer, gint64 *time);
  NauvixDBFindStatus find (gint64 time, guint32 *lindex, guint32 *rindex, gint64 *ltime, gint64 *rtime);

  /* Records appended since opening: the channel's change count. */
  guint32 appended () const { return appended_.load (std::memory_order_relaxed); }

  /* TRUE when the open chunk is closed by size or age (now: monotonic
   * microseconds). */
  bool chunk_closed (gint64 now);
  /* Makes every appended record durable and indexes it on disk. */
  void sync ();

private:
  struct Entry
  {
    gint64  time;
    guint64 offset;       /* of the record header */
    guint32 size;
    guint32 type : 31;
    guint32 checked : 1;  /* its checksum was checked (or it was written here) */
  };

  ChannelFile () = default;
  const guint8 *mapped (guint64 end);
  bool load (bool create);
  size_t load_index (guint64 data_size);
  void scan (guint64 from, guint64 data_size);
  void reserve (guint64 record);

  std::string label_;
  int         data_fd_ = -1;
  int         index_fd_ = -1;
  SyncWaker  *waker_ = nullptr;

  /* Guards the index, which readers search and the writer extends, and
   * the read mappings of the data file: readers copy records out of the
   * newest, which grows by a new mapping when a record lies past its end;
   * older ones stay until the file is closed, for readers still in them. */
  std::mutex                                     lock_;
  std::vector<Entry>                             entries_;
  std::vector<std::pair<const guint8 *, size_t>> maps_;

  /* Written under write_lock_ (taken before lock_) by the writer. */
  std::mutex              write_lock_;
  guint64             end_ = 0;        /* end of the last whole record */
  guint64             reserved_ = 0;   /* blocks allocated up to here (0: none) */
  bool                reserving_ = true; /* the file system takes fallocate */
  std::vector<guint8> scratch_;        /* scan buffer */
  bool                warned_time_ = false;

  /* Chunk state: under lock_. */
  guint64 unsynced_bytes_ = 0;
  gint64  chunk_start_ = 0;            /* monotonic time of its first record */
  size_t  synced_ = 0;                 /* entries durable */
  bool    wake_sent_ = false;

  /* Under sync_lock_, which the sync thread and the closer take first. */
  std::mutex  sync_lock_;
  size_t  indexed_ = 0;                /* entries in the index file */

  std::atomic<guint32> appended_ { 0 };
};

} // namespace nauvixdb

#endif /* NAUVIX_DB_CHANNEL_FILE_H */
