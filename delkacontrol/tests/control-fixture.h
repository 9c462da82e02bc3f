/* Test fixture of the sonar control: the committed passports, a control
 * opened on a new UDP bus, and what its three signals deliver. */
#ifndef DELKA_TESTS_CONTROL_FIXTURE_H
#define DELKA_TESTS_CONTROL_FIXTURE_H

#include "control-peers.h"

namespace control_test {

inline Datagram
passport_file (const char *name)
{
  g_autofree gchar *path = g_build_filename (TEST_SRCDIR, "..", "..", "tools", "passports", name, NULL);
  return file_bytes (path);
}

inline std::vector<gint32>
list_of (gint32 *list)
{
  std::vector<gint32> out;
  for (gint32 *p = list; p != nullptr && *p != -1; p++)
    out.push_back (*p);
  g_free (list);
  return out;
}

/* Ends the control before the last reference goes: a handler running on
 * a collector thread holds the control during its emission, so the last
 * unref alone may leave the collector emitting into what the test frees
 * next. */
struct ControlDeleter
{
  void
  operator() (DelkaControl *control) const
  {
    delka_control_terminate (control);
    g_object_unref (control);
  }
};
using ControlPtr = std::unique_ptr<DelkaControl, ControlDeleter>;

/* A control on a new UDP bus to `uri`; the bus reference is dropped, as the
 * sonar driver does. */
inline ControlPtr
open_control (const std::string &uri)
{
  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (uri.c_str (), 0, 64);
  if (bus == nullptr)
    return nullptr;
  DelkaControl *control = delka_control_new (DELKA_SONAR_BUS (bus));
  g_object_unref (bus);
  return ControlPtr (control);
}

/* What the control's three signals deliver, copied. */
struct Arrivals
{
  struct Gli
  {
    guint32 channel;
    guint32 size;
    guint32 complete;
    gint64  time;
    gint64  arrived;
    guint32 noise;
    guint16 signal;
    guint32 data_type;
    std::vector<guint32> points;     /* the samples after the marker word */
  };

  struct Prm
  {
    guint32  length;                 /* head byte 0: the frame's data length */
    guint32  kind;
    gint64   time;
    Datagram data;
  };

  std::mutex                   lock;
  std::condition_variable      cond;
  std::vector<Gli>             gli;
  std::vector<DelkaStateFrame> states;
  std::vector<Prm>             prm;

  void
  connect (DelkaControl *control)
  {
    g_signal_connect (control, "gli-ready", G_CALLBACK (on_gli), this);
    g_signal_connect (control, "state-ready", G_CALLBACK (on_state), this);
    g_signal_connect (control, "prm-ready", G_CALLBACK (on_prm), this);
  }

  static void
  on_prm (DelkaControl *, gpointer record, gpointer data)
  {
    auto *self = (Arrivals *) data;
    auto *f = (DelkaPrmFrame *) record;
    const guint8 *bytes = (const guint8 *) f->data;
    std::lock_guard<std::mutex> g (self->lock);
    self->prm.push_back ({ f->length, f->kind, f->time, Datagram (bytes, bytes + MIN (f->length, 255u)) });
    self->cond.notify_all ();
  }

  static void
  on_gli (DelkaControl *, gpointer record, gpointer data)
  {
    auto *self = (Arrivals *) data;
    auto *s = (DelkaGliString *) record;
    const guint32 *words = (const guint32 *) s->data;
    const size_t points = s->size >= 4 ? s->size / 4 - 1 : 0;
    std::lock_guard<std::mutex> g (self->lock);
    self->gli.push_back ({ s->channel, s->size, s->complete, s->time, g_get_monotonic_time (), s->noise,
                           s->signal_code, s->data_type, std::vector<guint32> (words + 1, words + 1 + points) });
    self->cond.notify_all ();
  }

  static void
  on_state (DelkaControl *, gpointer record, gpointer data)
  {
    auto *self = (Arrivals *) data;
    std::lock_guard<std::mutex> g (self->lock);
    self->states.push_back (*(DelkaStateFrame *) record);
    self->cond.notify_all ();
  }

  template <typename Pred>
  bool
  wait (Pred pred, gint64 timeout_us = 3 * G_USEC_PER_SEC)
  {
    std::unique_lock<std::mutex> g (lock);
    return cond.wait_for (g, std::chrono::microseconds (timeout_us), [&] { return pred (*this); });
  }
};

/* Board numbers ended by -1. */
inline std::vector<gint32>
ids (std::initializer_list<gint32> boards)
{
  std::vector<gint32> list (boards);
  list.push_back (-1);
  return list;
}

} // namespace control_test

#endif /* DELKA_TESTS_CONTROL_FIXTURE_H */
