/* Inside the library only: the instance of DelkaControl and the helpers
 * its facets share (delka-control.cpp: construction and release, the
 * sonar clock and the keep-alive thread; delka-control-getters.cpp;
 * delka-control-boards.cpp: board start and stop, the setters and gain;
 * delka-control-sync.cpp: synchronisation; delka-control-param.cpp: the
 * NauvixParam interface). */
#ifndef DELKA_CONTROL_PRIVATE_H
#define DELKA_CONTROL_PRIVATE_H

#include "delka-control.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

constexpr guint   kBoards        = DELKA_EP_BOARDS;     /* board numbers 0 to 3 */
constexpr guint   kChannels      = DELKA_EP_CHANNELS;   /* receive channels 0 to 6 */
constexpr guint   kTableWords    = 512;                 /* RDAC codes and gain values per passport channel */
constexpr guint8  kModelA        = 65;                  /* 'A' */
constexpr guint8  kModelAt       = 64;                  /* '@' */

struct _DelkaControl
{
  GObject parent_instance;

  /* Construct-only properties: written before the construction, read by it. */
  DelkaSonarBus *bus;
  gdouble        collect_time;

  /* Written by the construction and the release, read by the caller's
   * thread (getters, setters, start and stop).  `protocol` is also used by
   * the keep-alive thread "dctl-ask", which is joined before the release
   * drops it; the protocol's API lock orders their exchanges. */
  gboolean           constructed;
  DelkaDataProtocol *protocol;
  DelkaCollector    *collector;
  DelkaGeneration   *generation;
  gint               gen_number;
  EP                *ep;

  /* The board records and the ISSS modes: the caller's thread only. */
  DelkaBoardParams *params;
  guint             n_params;
  guint32           isss3;
  guint32           isss4;

  /* Host time of the sonar clock's zero: written by the caller's thread at
   * each clock set, read lock-free by the collector's threads as they
   * re-emit.  `resync` asks the next start to set the clock again. */
  std::atomic<gint64>   time_diff;
  std::atomic<gboolean> resync;

  /* The keep-alive thread: started and joined by the caller's thread;
   * `ask_run` read lock-free by "dctl-ask"; `ask_lock` with `ask_wake`
   * only ends that thread's 100 ms wait at once. */
  GThread              *ask_thread;
  std::atomic<gboolean> ask_run;
  GMutex                ask_lock;
  GCond                 ask_wake;
};

/* The register fields and values of a sequence of writes. */
typedef std::vector<std::pair<std::string, guint32>> Writes;

/* delka-control.cpp */
gboolean               control_write_value          (DelkaControl *self, const gchar *key, guint32 value);
gboolean               control_key_exists           (DelkaControl *self, const gchar *key);
DelkaRegister         *control_register_of          (DelkaControl *self);
const DelkaPglConst   *control_pgl_const_of         (DelkaControl *self);
gboolean               control_write_all            (DelkaControl *self, const Writes &writes);
gboolean               control_passport_holds_data  (const EP *ep);
std::vector<gint32>    control_passport_boards      (const EP *ep);
std::vector<gint32>    control_passport_channels    (const EP *ep, guint board);
guint                  control_passport_output      (const EP *ep, guint board);
gint32                *control_to_list              (const std::vector<gint32> &values);
gint                   control_board_index          (DelkaControl *self, guint board);
gboolean               control_board_id_ok          (guint board);
DelkaBoardParams      *control_board_record         (DelkaControl *self, guint board, gboolean check_id);
gboolean               control_set_sonar_clock      (DelkaControl *self, gint64 host_time);
gboolean               control_load_ram             (DelkaControl *self, gint n, guint32 select,
                                                     const guint32 *words, guint count, gboolean rdac);
void                   control_start_ask_thread     (DelkaControl *self);

/* delka-control-getters.cpp */
DelkaControl          *control_live                 (DelkaControl *control);
DelkaControl          *control_live_board           (DelkaControl *control, guint board);
std::vector<gint>      control_wanted_states        (DelkaControl *self, const gint32 *boards_id);

/* delka-control-boards.cpp */
gboolean               control_stop_all_boards      (DelkaControl *self);

/* delka-control-param.cpp */
void                   delka_control_param_init     (NauvixParamInterface *iface);

#endif /* DELKA_CONTROL_PRIVATE_H */
