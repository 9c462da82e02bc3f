#include "counting-process.h"

#include <vector>

struct _CountingProcess
{
  GObject                          parent_instance;
  CountingState                   *state;
  NauvixBuffer                    *data;
  gboolean                         handler;
  // Held by pointers because GObject zero-fills the instance and runs no C++ constructors; init
  // creates both vectors and finalize deletes them.
  std::vector<gfloat>             *real;
  std::vector<NauvixComplexFloat> *complex;
};

static void counting_process_iface_init (VarnelOscProcessInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (CountingProcess, counting_process, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_PROCESS, counting_process_iface_init))

static void
counting_process_finalize (GObject *object)
{
  CountingProcess *self = COUNTING_PROCESS (object);
  delete self->state;
  delete self->real;
  delete self->complex;
  g_object_unref (self->data);
  G_OBJECT_CLASS (counting_process_parent_class)->finalize (object);
}

static void
counting_process_class_init (CountingProcessClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = counting_process_finalize;
}

static void
counting_process_init (CountingProcess *self)
{
  self->data = nauvix_buffer_new ();
  self->real = new std::vector<gfloat> ();
  self->complex = new std::vector<NauvixComplexFloat> ();
}

static CountingProcess *
self_of (VarnelOscProcess *p)
{
  return COUNTING_PROCESS (p);
}

static void
edit (VarnelOscProcess *p, const VarnelProcess *)
{
  self_of (p)->state->edits++;
}

static gboolean
execute (VarnelOscProcess *p, gint64 time)
{
  CountingProcess *self = self_of (p);
  CountingState &s = *self->state;
  s.executes++;
  s.last_time = time;
  if (s.journal != nullptr)
    s.journal->push_back (s.name);
  if (s.complex)
    {
      self->complex->resize (s.n);
      // With time 5 and n 3 this gives (5, 0), (6, -1), (7, -2). The index is cast before it is
      // negated, since negating the unsigned value would wrap.
      for (guint32 i = 0; i < s.n; i++)
        (*self->complex)[i] = s.dc ? NauvixComplexFloat{ 1, 0 } : NauvixComplexFloat{ (gfloat) (time + i), -(gfloat) i };
      nauvix_buffer_set_complex_float (self->data, self->complex->data (), s.n);
    }
  else
    {
      self->real->resize (s.n);
      for (guint32 i = 0; i < s.n; i++)
        (*self->real)[i] = s.dc ? 1.0f : (gfloat) (time + i);
      nauvix_buffer_set_float (self->data, self->real->data (), s.n);
    }
  // Runs last, so the callback finds the counters, the journal and the buffer already updated for
  // this step.
  if (s.on_execute)
    s.on_execute (time);
  return TRUE;
}

static gboolean
create_handler (VarnelOscProcess *p, NauvixCache *, NauvixDB *, const gchar *, const gchar *)
{
  CountingProcess *self = self_of (p);
  self->state->handlers++;
  // Keeps the answer of this call: a later change of opens reaches handler_created only through
  // another create_handler.
  self->handler = self->state->opens;
  return self->handler;
}

static VarnelProcessType
type (VarnelOscProcess *p)
{
  return self_of (p)->state->type;
}

static NauvixBuffer *
get_data (VarnelOscProcess *p)
{
  // Lent without a new reference; the process keeps its own until finalize.
  return self_of (p)->data;
}

static gboolean
handler_created (VarnelOscProcess *p)
{
  return self_of (p)->handler;
}

static NauvixAcousticDataInfo
get_data_info (VarnelOscProcess *p)
{
  return self_of (p)->state->info;
}

static guint32
get_n_values (VarnelOscProcess *p)
{
  // No values before the first execute; after it, the current n, even if that was changed since
  // the buffer was filled.
  return self_of (p)->state->executes > 0 ? self_of (p)->state->n : 0;
}

static gboolean
is_complex (VarnelOscProcess *p)
{
  return self_of (p)->state->complex;
}

static void
counting_process_iface_init (VarnelOscProcessInterface *iface)
{
  iface->edit = edit;
  iface->execute = execute;
  iface->create_handler = create_handler;
  iface->type = type;
  iface->get_data = get_data;
  iface->handler_created = handler_created;
  iface->get_data_info = get_data_info;
  iface->get_n_values = get_n_values;
  iface->is_complex = is_complex;
}

VarnelOscProcess *
counting_process_new (const CountingState &state)
{
  CountingProcess *self = COUNTING_PROCESS (g_object_new (COUNTING_TYPE_PROCESS, NULL));
  // The journal pointer is copied, not the vector, so processes given the same journal append to
  // one list, which must outlive their executes.
  self->state = new CountingState (state);
  return VARNEL_OSC_PROCESS (self);
}

CountingState &
counting_process_state (VarnelOscProcess *process)
{
  return *COUNTING_PROCESS (process)->state;
}
