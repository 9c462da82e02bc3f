#include "nauvix-driver-recorder.h"

#include <nauvix-param.h>

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

/* A record with its reference count and the buffer it keeps across
 * reuse (data points at it, or is NULL for a signal sent as NULL). */
struct Record
{
  NauvixDriverRecord pub;
  gint               refs;
  NauvixBuffer      *storage;
};

Record *
record_new ()
{
  Record *r = g_new0 (Record, 1);
  r->refs = 1;
  return r;
}

/* Frees what a send filled in, keeping the buffer storage.  A record is
 * reused only for its own kind, whose fill sets again every plain field
 * that kind carries (the others stay 0), so only what it owns is cleared. */
inline void
record_reset (Record *r)
{
  g_clear_pointer (&r->pub.name, g_free);
  g_clear_pointer (&r->pub.text, g_free);
  g_clear_pointer (&r->pub.actuator, g_free);
  g_clear_object (&r->pub.state);
  r->pub.data = NULL;
}

void
record_free (Record *r)
{
  record_reset (r);
  g_clear_object (&r->storage);
  g_free (r);
}

constexpr size_t kSpares = 2;

/* Records oldest first in storage sized once, so that filing one never
 * allocates.  (Indices wrap by comparison: a division on every send costs
 * more than the rest of the filing.) */
class Ring
{
public:
  void   reserve (size_t capacity) { slots_.assign (capacity, nullptr); }
  size_t size () const { return size_; }
  Record *at (size_t i) const { return slots_[wrap (first_ + i)]; }
  void   clear () { first_ = size_ = 0; }

  /* Adds r; when full, the oldest record makes room and is returned. */
  Record *
  push (Record *r)
  {
    Record *dropped = nullptr;
    if (size_ == slots_.size ())
      {
        dropped = slots_[first_];
        first_ = wrap (first_ + 1);
        size_--;
      }
    slots_[wrap (first_ + size_)] = r;
    size_++;
    return dropped;
  }

private:
  /* i below twice the capacity, into the slots. */
  size_t wrap (size_t i) const { return i < slots_.size () ? i : i - slots_.size (); }

  std::vector<Record *> slots_;
  size_t                first_ = 0;
  size_t                size_ = 0;
};

/* The records of one kind.  `kept` and `count` are guarded by the
 * recorder's lock; the spare slots (dropped records nobody held, for
 * reuse) are filled only under it and emptied by exchange without it. */
struct KindStore
{
  Ring                  kept;
  guint64               count = 0;
  std::atomic<Record *> spare[kSpares] = {};
};

} // namespace

NauvixDriverRecord *
nauvix_driver_record_ref (NauvixDriverRecord *record)
{
  g_return_val_if_fail (record != NULL, NULL);
  g_atomic_int_inc (&reinterpret_cast<Record *> (record)->refs);
  return record;
}

void
nauvix_driver_record_unref (NauvixDriverRecord *record)
{
  g_return_if_fail (record != NULL);
  Record *r = reinterpret_cast<Record *> (record);
  if (g_atomic_int_dec_and_test (&r->refs))
    record_free (r);
}

G_DEFINE_BOXED_TYPE (NauvixDriverRecord, nauvix_driver_record, nauvix_driver_record_ref, nauvix_driver_record_unref)

struct _NauvixDriverRecorder
{
  GObject    parent_instance;

  guint      capacity;

  /* `sequence` and `kinds` are guarded by `lock`; `changed` is notified
   * whenever a record is added.  (Standard mutexes, so that thread
   * checkers see them.) */
  std::mutex              *lock;
  std::condition_variable *changed;
  guint64                  sequence;
  guint                    waiters;    /* threads in nauvix_driver_recorder_wait */
  KindStore               *kinds;      /* NAUVIX_DRIVER_RECORD_KINDS stores */
};

static void nauvix_driver_recorder_sink_init (NauvixDriverSinkInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (NauvixDriverRecorder, nauvix_driver_recorder, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_DRIVER_SINK, nauvix_driver_recorder_sink_init))

static void
nauvix_driver_recorder_finalize (GObject *object)
{
  NauvixDriverRecorder *self = NAUVIX_DRIVER_RECORDER (object);
  for (int k = 0; k < NAUVIX_DRIVER_RECORD_KINDS; k++)
    {
      for (size_t i = 0; i < self->kinds[k].kept.size (); i++)
        nauvix_driver_record_unref (&self->kinds[k].kept.at (i)->pub);
      for (auto &spare : self->kinds[k].spare)
        if (Record *r = spare.exchange (nullptr))
          record_free (r);
    }
  delete[] self->kinds;
  delete self->lock;
  delete self->changed;
  G_OBJECT_CLASS (nauvix_driver_recorder_parent_class)->finalize (object);
}

static void
nauvix_driver_recorder_class_init (NauvixDriverRecorderClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_driver_recorder_finalize;
}

static void
nauvix_driver_recorder_init (NauvixDriverRecorder *self)
{
  self->lock = new std::mutex ();
  self->changed = new std::condition_variable ();
  self->kinds = new KindStore[NAUVIX_DRIVER_RECORD_KINDS];
}

NauvixDriverRecorder *
nauvix_driver_recorder_new (guint capacity)
{
  g_return_val_if_fail (capacity >= 1, NULL);

  NauvixDriverRecorder *self = NAUVIX_DRIVER_RECORDER (g_object_new (NAUVIX_TYPE_DRIVER_RECORDER, NULL));
  self->capacity = capacity;
  for (int k = 0; k < NAUVIX_DRIVER_RECORD_KINDS; k++)
    self->kinds[k].kept.reserve (capacity);
  return self;
}

/* The name of the calling thread into name (16 bytes).  Asking the kernel
 * costs a system call, more than copying a short string: each thread asks
 * again once its answer is older than 0.1 s, so a rename shows within
 * that time.  The cache sits in the initial TLS block (an offset from the
 * thread pointer instead of a call into the dynamic linker on every
 * send); should the library first come in with a plug-in, its 32 bytes
 * fit in what the C library keeps spare for that. */
static void
thread_name (gchar *name, gint64 now)
{
  struct Cached
  {
    gchar  name[16];
    gint64 read_at;
    bool   valid;
  };
  static thread_local Cached cached __attribute__ ((tls_model ("initial-exec"))) = {};
  Cached &c = cached;
  if (!c.valid || now - c.read_at > G_TIME_SPAN_SECOND / 10)
    {
      prctl (PR_GET_NAME, c.name, 0, 0, 0);
      c.name[sizeof c.name - 1] = '\0';
      c.read_at = now;
      c.valid = true;
    }
  memcpy (name, c.name, sizeof c.name);
}

/* A record to fill on the sending thread: a spare one when there is one. */
static Record *
record_begin (NauvixDriverRecorder *self, NauvixDriverRecordKind kind)
{
  Record *r = NULL;
  for (auto &spare : self->kinds[kind].spare)
    if (spare.load (std::memory_order_relaxed) != nullptr && (r = spare.exchange (nullptr)) != nullptr)
      break;

  if (r == NULL)
    r = record_new ();
  r->pub.kind = kind;
  r->pub.monotonic_time = g_get_monotonic_time ();
  thread_name (r->pub.thread_name, r->pub.monotonic_time);
  return r;
}

/* Copies src (NULL: none) into the record's own buffer. */
static void
record_copy_data (Record *r, NauvixBuffer *src)
{
  if (src == NULL)
    return;
  if (r->storage == NULL)
    r->storage = nauvix_buffer_new ();
  nauvix_buffer_copy (r->storage, src);
  r->pub.data = r->storage;
}

static void
record_end (NauvixDriverRecorder *self, Record *r)
{
  KindStore &store = self->kinds[r->pub.kind];
  Record *dropped = NULL;

  {
    std::lock_guard<std::mutex> hold (*self->lock);
    r->pub.sequence = ++self->sequence;
    store.count++;
    dropped = store.kept.push (r);
    if (dropped != NULL)
      {
        /* Only this recorder holds it: keep it, storage and all, for reuse. */
        if (g_atomic_int_get (&dropped->refs) == 1)
          {
            record_reset (dropped);
            /* Only filled under the lock, so a slot seen empty stays
             * empty until this store. */
            for (auto &spare : store.spare)
              if (spare.load (std::memory_order_relaxed) == nullptr)
                {
                  spare.store (dropped, std::memory_order_release);
                  dropped = NULL;
                  break;
                }
          }
      }
    if (self->waiters > 0)
      self->changed->notify_all ();
  }

  if (dropped != NULL)
    nauvix_driver_record_unref (&dropped->pub);
}

/* The recorder behind its own sink slots (no type check on every send). */
static inline NauvixDriverRecorder *
recorder_of (NauvixDriverSink *sink)
{
  return reinterpret_cast<NauvixDriverRecorder *> (sink);
}

/* The keys under "/state/ID" of a device that describes its parameters,
 * with the values it gives for them now. */
static NauvixParamList *
state_snapshot (NauvixDevice *device, const gchar *device_id)
{
  if (!NAUVIX_IS_PARAM (device))
    return NULL;
  NauvixDataSchema *schema = nauvix_param_schema (NAUVIX_PARAM (device));
  if (schema == NULL)
    return NULL;

  g_autofree gchar *prefix = g_strdup_printf ("/state/%s/", device_id);
  g_auto (GStrv) keys = nauvix_data_schema_list_keys (schema);
  NauvixParamList *list = nauvix_param_list_new ();
  for (gchar **k = keys; k != NULL && *k != NULL; k++)
    if (g_str_has_prefix (*k, prefix))
      nauvix_param_list_add (list, *k);
  g_object_unref (schema);

  if (!nauvix_param_get (NAUVIX_PARAM (device), list))
    g_clear_object (&list);
  return list;
}

static void
recorder_state (NauvixDriverSink *sink, NauvixDevice *device, const gchar *device_id)
{
  NauvixDriverRecorder *self = recorder_of (sink);
  Record *r = record_begin (self, NAUVIX_DRIVER_RECORD_STATE);
  r->pub.device = device;
  r->pub.name = g_strdup (device_id);
  r->pub.state = state_snapshot (device, device_id);
  record_end (self, r);
}

static void
recorder_log (NauvixDriverSink *sink, NauvixDevice *device, const gchar *source_name, gint64 time, guint level,
              const gchar *text)
{
  NauvixDriverRecorder *self = recorder_of (sink);
  Record *r = record_begin (self, NAUVIX_DRIVER_RECORD_LOG);
  r->pub.device = device;
  r->pub.name = g_strdup (source_name);
  r->pub.time = time;
  r->pub.level = level;
  r->pub.text = g_strdup (text);
  record_end (self, r);
}

static void
recorder_sensor_data (NauvixDriverSink *sink, NauvixDevice *device, const gchar *sensor_name,
                      NauvixSourceType source, gint64 time, NauvixBuffer *data)
{
  NauvixDriverRecorder *self = recorder_of (sink);
  Record *r = record_begin (self, NAUVIX_DRIVER_RECORD_SENSOR_DATA);
  r->pub.device = device;
  r->pub.name = g_strdup (sensor_name);
  r->pub.source = source;
  r->pub.time = time;
  record_copy_data (r, data);
  record_end (self, r);
}

static void
recorder_source_info (NauvixDriverSink *sink, NauvixDevice *device, NauvixSourceType source, guint channel,
                      const gchar *description, const gchar *actuator, const NauvixAcousticDataInfo *info)
{
  NauvixDriverRecorder *self = recorder_of (sink);
  Record *r = record_begin (self, NAUVIX_DRIVER_RECORD_SOURCE_INFO);
  r->pub.device = device;
  r->pub.source = source;
  r->pub.channel = channel;
  r->pub.text = g_strdup (description);
  r->pub.actuator = g_strdup (actuator);
  r->pub.info = *info;
  record_end (self, r);
}

/* The sends of a source's channel that carry one buffer. */
static void
record_channel_data (NauvixDriverRecorder *self, NauvixDriverRecordKind kind, NauvixDevice *device,
                     NauvixSourceType source, guint channel, gboolean noise, gint64 time, NauvixBuffer *data)
{
  Record *r = record_begin (self, kind);
  r->pub.device = device;
  r->pub.source = source;
  r->pub.channel = channel;
  r->pub.noise = noise;
  r->pub.time = time;
  record_copy_data (r, data);
  record_end (self, r);
}

static void
recorder_signal (NauvixDriverSink *sink, NauvixDevice *device, NauvixSourceType source, guint channel, gint64 time,
                 NauvixBuffer *image)
{
  record_channel_data (recorder_of (sink), NAUVIX_DRIVER_RECORD_SIGNAL, device, source, channel, FALSE,
                       time, image);
}

static void
recorder_tvg (NauvixDriverSink *sink, NauvixDevice *device, NauvixSourceType source, guint channel, gint64 time,
              NauvixBuffer *gains)
{
  record_channel_data (recorder_of (sink), NAUVIX_DRIVER_RECORD_TVG, device, source, channel, FALSE,
                       time, gains);
}

static void
recorder_acoustic (NauvixDriverSink *sink, NauvixDevice *device, NauvixSourceType source, guint channel,
                   gboolean noise, gint64 time, NauvixBuffer *data)
{
  record_channel_data (recorder_of (sink), NAUVIX_DRIVER_RECORD_ACOUSTIC, device, source, channel,
                       noise, time, data);
}

static void
nauvix_driver_recorder_sink_init (NauvixDriverSinkInterface *iface)
{
  iface->state = recorder_state;
  iface->log = recorder_log;
  iface->sensor_data = recorder_sensor_data;
  iface->source_info = recorder_source_info;
  iface->signal = recorder_signal;
  iface->tvg = recorder_tvg;
  iface->acoustic = recorder_acoustic;
}

static bool
kind_ok (NauvixDriverRecordKind kind)
{
  return (guint) kind < NAUVIX_DRIVER_RECORD_KINDS;
}

guint64
nauvix_driver_recorder_get_count (NauvixDriverRecorder   *recorder,
                                  NauvixDriverRecordKind  kind)
{
  g_return_val_if_fail (NAUVIX_IS_DRIVER_RECORDER (recorder), 0);
  g_return_val_if_fail (kind_ok (kind), 0);

  std::lock_guard<std::mutex> hold (*recorder->lock);
  return recorder->kinds[kind].count;
}

gboolean
nauvix_driver_recorder_wait (NauvixDriverRecorder   *recorder,
                             NauvixDriverRecordKind  kind,
                             guint64                 count,
                             gdouble                 timeout)
{
  g_return_val_if_fail (NAUVIX_IS_DRIVER_RECORDER (recorder), FALSE);
  g_return_val_if_fail (kind_ok (kind), FALSE);

  auto span = std::chrono::duration<double> (std::isfinite (timeout) ? CLAMP (timeout, 0.0, 1e6) : 0.0);
  std::unique_lock<std::mutex> hold (*recorder->lock);
  recorder->waiters++;
  bool reached = recorder->changed->wait_for (hold, span, [&] { return recorder->kinds[kind].count >= count; });
  recorder->waiters--;
  return reached;
}

static GPtrArray *
kept_records (NauvixDriverRecorder *recorder, NauvixDriverRecordKind kind, bool forget)
{
  GPtrArray *out = g_ptr_array_new_with_free_func ((GDestroyNotify) nauvix_driver_record_unref);
  std::lock_guard<std::mutex> hold (*recorder->lock);
  Ring &kept = recorder->kinds[kind].kept;
  for (size_t i = 0; i < kept.size (); i++)
    g_ptr_array_add (out, forget ? &kept.at (i)->pub : nauvix_driver_record_ref (&kept.at (i)->pub));
  if (forget)
    kept.clear ();
  return out;
}

GPtrArray *
nauvix_driver_recorder_get (NauvixDriverRecorder   *recorder,
                            NauvixDriverRecordKind  kind)
{
  g_return_val_if_fail (NAUVIX_IS_DRIVER_RECORDER (recorder), NULL);
  g_return_val_if_fail (kind_ok (kind), NULL);
  return kept_records (recorder, kind, false);
}

GPtrArray *
nauvix_driver_recorder_take (NauvixDriverRecorder   *recorder,
                             NauvixDriverRecordKind  kind)
{
  g_return_val_if_fail (NAUVIX_IS_DRIVER_RECORDER (recorder), NULL);
  g_return_val_if_fail (kind_ok (kind), NULL);
  return kept_records (recorder, kind, true);
}
