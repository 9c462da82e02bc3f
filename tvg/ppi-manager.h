#ifndef TVG_PPI_MANAGER_H
#define TVG_PPI_MANAGER_H

#include "nauvix-ppi-reader.h"

/* The process-wide signal-record service: one reader, used under the
 * signal-record lock, that lives until the process ends. */
class PpiManager
{
public:
  /* The manager, created with its reader at the first use. */
  static PpiManager &instance ();

  /* The parameter block of the signal record of `code`, loaded again on
   * every call: signal code, flag word, the fields at 6, 156, 160 and 162,
   * signal type, frequencies, duration, record constants and counts,
   * sampling rate and second rate; kind, names and extension are 0.  A code
   * without a record (or a record without a block) gives the default block,
   * all 0 but bytes 10 and 11 (0x30 each), after an error line on standard
   * output. */
  static NauvixPpiParams ppiHeader (guint32 code);

  PpiManager (const PpiManager &) = delete;
  PpiManager &operator= (const PpiManager &) = delete;

private:
  PpiManager ();

  NauvixPpiReader *reader_;
};

#endif /* TVG_PPI_MANAGER_H */
