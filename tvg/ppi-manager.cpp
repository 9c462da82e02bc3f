/*
 * Loads signal records by code through one shared reader and returns their parameters by value.
 * ppiHeader gets the manager from instance, then holds the lock while it loads, copies the fields
 * and resets the reader, so concurrent calls take turns on it.
 */
#include "ppi-manager.h"

#include <cstdio>
#include <cstring>

namespace {

/* The signal-record lock: static storage, valid from load to unload. */
GMutex signal_record_lock;

// Holds the lock for a scope, so that each return path releases it; copying is deleted because a
// copy would unlock a second time.
class SignalRecordGuard
{
public:
  SignalRecordGuard () { g_mutex_lock (&signal_record_lock); }
  ~SignalRecordGuard () { g_mutex_unlock (&signal_record_lock); }
  SignalRecordGuard (const SignalRecordGuard &) = delete;
  SignalRecordGuard &operator= (const SignalRecordGuard &) = delete;
};

// Read and set only under the lock, in instance.
PpiManager *manager = nullptr;

NauvixPpiParams
DefaultBlock ()
{
  NauvixPpiParams block;
  std::memset (&block, 0, sizeof block);
  block.kind = 0x30;
  block.signal_type = 0x30;
  return block;
}

} // namespace

PpiManager::PpiManager ()
  : reader_ (nauvix_ppi_reader_new ())
{
}

PpiManager &
PpiManager::instance ()
{
  SignalRecordGuard guard;
  /* Never released: it lives until the process ends. */
  if (manager == nullptr)
    manager = new PpiManager;
  return *manager;
}

NauvixPpiParams
PpiManager::ppiHeader (guint32 code)
{
  // instance takes and releases the same lock, and a GMutex is not recursive: fetching the reader
  // after the guard below would deadlock.
  NauvixPpiReader *reader = instance ().reader_;
  SignalRecordGuard guard;

  NauvixPpiParams result = DefaultBlock ();
  if (!nauvix_ppi_reader_load_from_resource (reader, code))
    {
      nauvix_ppi_reader_reset (reader);
      std::fputs ("Error: ppiHeader: nauvix_ppi_reader_load_from_resource\n", stdout);
      std::fflush (stdout);
      return result;
    }

  const NauvixPpiParams *p = nauvix_ppi_reader_params (reader);
  if (p == nullptr)
    {
      std::fputs ("Error PpiManager::ppiHeader: nauvix_ppi_reader_params\n", stdout);
      std::fflush (stdout);
    }
  else
    {
      // Clears the default block's 0x30 from kind, which is not copied from the record.
      std::memset (&result, 0, sizeof result);
      result.code = p->code;
      result.flags = p->flags;
      result.field_6 = p->field_6;
      result.signal_type = p->signal_type;
      result.constant_92 = p->constant_92;
      result.freq_start = p->freq_start;
      result.freq_end = p->freq_end;
      result.duration = p->duration;
      result.constant_124 = p->constant_124;
      result.periods = p->periods;
      result.periods_2 = p->periods_2;
      result.sample_rate = p->sample_rate;
      result.second_rate = p->second_rate;
      result.field_156 = p->field_156;
      result.field_160 = p->field_160;
      result.power_percent = p->power_percent;
    }
  // Comes after the copying, as p was obtained from the reader.
  nauvix_ppi_reader_reset (reader);
  return result;
}
