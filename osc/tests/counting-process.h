/* A process of the tests: it counts its calls, notes the order of its
 * executes in a shared journal, and yields n values time + i (real) or
 * (time + i, -i) (complex) of the type it is given. */
#ifndef COUNTING_PROCESS_H
#define COUNTING_PROCESS_H

#include "varnel-osc-process.h"

#include <functional>
#include <string>
#include <vector>

G_BEGIN_DECLS
#define COUNTING_TYPE_PROCESS (counting_process_get_type ())
G_DECLARE_FINAL_TYPE (CountingProcess, counting_process, COUNTING, PROCESS, GObject)
G_END_DECLS

struct CountingState
{
  std::string                     name;
  VarnelProcessType               type = VARNEL_PROCESS_REAL;
  bool                            complex = false;
  bool                            dc = false;      /* every value (1, 0) */
  guint32                         n = 10;
  gboolean                        opens = TRUE;    /* create_handler's answer */
  int                             executes = 0, edits = 0, handlers = 0;
  gint64                          last_time = -1;
  std::vector<std::string>       *journal = nullptr;
  std::function<void (gint64)>    on_execute;
  NauvixAcousticDataInfo          info = {};
};

/* New process; its state stays readable through counting_process_state. */
VarnelOscProcess *counting_process_new (const CountingState &state);
CountingState    &counting_process_state (VarnelOscProcess *process);

#endif /* COUNTING_PROCESS_H */
