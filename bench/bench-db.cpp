/* The recording store against the plain file calls it is built on,
 * measured in the same run on the same disk.
 *
 * AddData/SIZE: records of SIZE bytes appended to a channel, against a
 * plain write of the same bytes (a 32-byte head and the data) to a file.
 *   ratio              plain time / store time (goal >= 0.7 from 16 KiB)
 *   allocs_per_record  allocations of the store per record (goal 0)
 *   catalogue_bytes    growth of the catalogue and its log while adding
 *                      (goal 0: no SQL per record)
 * GetData/SIZE: random records read from a channel into a buffer, against
 * pread of the same bytes at the same offsets of the channel's file.
 *   ratio              pread time / store time (goal >= 0.5) */
#include <benchmark/benchmark.h>

#include "nauvix-db.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

/* Allocations are counted on the thread that adds the records (the store's
 * sync thread allocates on its own, away from the writer). */
#include "allocation-counter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHead = 32;

/* A scratch store removed at exit. */
struct Scratch
{
  gchar    *dir = g_dir_make_tmp ("bench-db-XXXXXX", NULL);
  NauvixDB *db = nullptr;
  gint32    track = -1;
  guint     channels = 0;

  Scratch ()
  {
    g_autofree gchar *uri = g_strconcat ("file://", dir, NULL);
    db = nauvix_db_new (uri);
    track = nauvix_db_track_create (db, nauvix_db_project_create (db, "bench"), "1");
  }

  ~Scratch ()
  {
    g_object_unref (db);
    g_autofree gchar *cmd = g_strdup_printf ("rm -rf '%s'", dir);
    if (system (cmd) != 0)
      fprintf (stderr, "bench-db: can't remove %s\n", dir);
    g_free (dir);
  }

  gint32
  new_channel ()
  {
    std::string name = "c" + std::to_string (channels++);
    return nauvix_db_channel_create (db, track, name.c_str ());
  }

  std::string
  path (const char *name) const
  {
    g_autofree gchar *p = g_build_filename (dir, name, NULL);
    return p;
  }
};

Scratch &
scratch ()
{
  static Scratch s;
  return s;
}

/* Bytes of the catalogue files: they grow with every statement that
 * writes. */
gint64
catalogue_size (const Scratch &s)
{
  gint64 total = 0;
  for (const char *name : { "catalogue.sqlite", "catalogue.sqlite-wal" })
    {
      GStatBuf st;
      if (g_stat (s.path (name).c_str (), &st) == 0)
        total += st.st_size;
    }
  return total;
}

/* Records per measured batch: about 8 MiB of data. */
size_t
batch (size_t size)
{
  return std::max<size_t> (16, (8u << 20) / size);
}

void
AddData (benchmark::State &state)
{
  const size_t size = (size_t) state.range (0);
  const size_t n = batch (size);
  Scratch &s = scratch ();
  std::vector<guint8> data (size, 0x5A), plain (kHead + size, 0x5A);
  NauvixBuffer *buffer = nauvix_buffer_new ();
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_BLOB, data.data (), (guint32) size);

  double store_s = 0, plain_s = 0;
  long allocs = 0, records = 0;
  gint64 catalogue = 0;
  for (auto _ : state)
    {
      gint32 channel = s.new_channel ();
      nauvix_db_channel_add_data (s.db, channel, 0, buffer); /* warm-up */
      gint64 catalogue_before = catalogue_size (s);
      long before = CountedNewsHere ();
      auto t0 = Clock::now ();
      for (size_t i = 0; i < n; i++)
        nauvix_db_channel_add_data (s.db, channel, (gint64) i, buffer);
      auto t1 = Clock::now ();
      allocs += CountedNewsHere () - before;
      catalogue += catalogue_size (s) - catalogue_before;
      records += (long) n;
      nauvix_db_close (s.db, channel);

      std::string file = s.path ("plain");
      int fd = open (file.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      auto t2 = Clock::now ();
      for (size_t i = 0; i < n; i++)
        if (write (fd, plain.data (), plain.size ()) != (ssize_t) plain.size ())
          state.SkipWithError ("write failed");
      auto t3 = Clock::now ();
      close (fd);
      g_remove (file.c_str ());

      store_s += std::chrono::duration<double> (t1 - t0).count ();
      plain_s += std::chrono::duration<double> (t3 - t2).count ();
      state.SetIterationTime (std::chrono::duration<double> (t1 - t0).count ());
    }
  g_object_unref (buffer);
  state.counters["ratio"] = plain_s / store_s;
  state.counters["allocs_per_record"] = (double) allocs / (double) records;
  state.counters["catalogue_bytes"] = (double) catalogue;
  state.SetBytesProcessed ((int64_t) (records * size));
}

void
GetData (benchmark::State &state)
{
  const size_t size = (size_t) state.range (0);
  const size_t n = batch (size);
  Scratch &s = scratch ();
  std::vector<guint8> data (size, 0xA5), plain (size);
  NauvixBuffer *buffer = nauvix_buffer_new ();
  nauvix_buffer_wrap (buffer, NAUVIX_DATA_TYPE_BLOB, data.data (), (guint32) size);
  gint32 channel = s.new_channel ();
  for (size_t i = 0; i < n; i++)
    nauvix_db_channel_add_data (s.db, channel, (gint64) i, buffer);
  g_autofree gchar *file = g_strdup_printf ("%s/data/%u.chan", s.dir, s.channels);

  int fd = open (file, O_RDONLY);
  std::vector<guint32> order (4096);
  guint32 x = 12345;
  for (guint32 &i : order)
    i = (x = x * 1103515245u + 12345u) % (guint32) n;

  double store_s = 0, plain_s = 0;
  for (auto _ : state)
    {
      auto t0 = Clock::now ();
      for (guint32 i : order)
        nauvix_db_channel_get_data (s.db, channel, i, buffer, NULL);
      auto t1 = Clock::now ();
      for (guint32 i : order)
        if (pread (fd, plain.data (), size, (off_t) (16 + (kHead + size) * i + kHead)) != (ssize_t) size)
          state.SkipWithError ("pread failed");
      auto t2 = Clock::now ();
      store_s += std::chrono::duration<double> (t1 - t0).count ();
      plain_s += std::chrono::duration<double> (t2 - t1).count ();
      state.SetIterationTime (std::chrono::duration<double> (t1 - t0).count ());
    }
  close (fd);
  nauvix_db_close (s.db, channel);
  g_object_unref (buffer);
  state.counters["ratio"] = plain_s / store_s;
  state.SetBytesProcessed ((int64_t) (state.iterations () * order.size () * size));
}

} // namespace

BENCHMARK (AddData)->Arg (1024)->Arg (16384)->Arg (65536)->Arg (262144)->UseManualTime ()->Unit (benchmark::kMillisecond);
BENCHMARK (GetData)->Arg (1024)->Arg (16384)->Arg (65536)->Arg (262144)->UseManualTime ()->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN ();
