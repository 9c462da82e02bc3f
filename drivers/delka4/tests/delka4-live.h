/* Test helpers of the sonar plug-in's data path: a driver connected to a
 * fake sonar that sends state, strings and attitude frames, and readers of
 * the records the driver sent.  Header-only. */
#ifndef DELKA4_TESTS_LIVE_H
#define DELKA4_TESTS_LIVE_H

#include "delka4-fixture.h"
#include "fake-sonar.h"

#include <functional>
#include <string>
#include <vector>

namespace delka4_test {

/* The records of a kind that `device` sent after sequence `from`. */
class Records
{
public:
  Records (NauvixDriverRecordKind kind, gconstpointer device, guint64 from = 0)
    : all_ (nauvix_driver_recorder_get (Plugin::get ().recorder, kind))
  {
    for (guint i = 0; i < all_->len; i++)
      {
        auto *r = (NauvixDriverRecord *) g_ptr_array_index (all_, i);
        if (r->device == device && r->sequence > from)
          list_.push_back (r);
      }
  }
  ~Records () { g_ptr_array_unref (all_); }
  Records (const Records &) = delete;
  Records &operator= (const Records &) = delete;

  const std::vector<NauvixDriverRecord *> &list () const { return list_; }
  size_t size () const { return list_.size (); }

  /* Those of one source and channel (channel 0: any). */
  std::vector<NauvixDriverRecord *>
  of (NauvixSourceType source, guint channel = 0) const
  {
    std::vector<NauvixDriverRecord *> out;
    for (auto *r : list_)
      if (r->source == source && (channel == 0 || r->channel == channel))
        out.push_back (r);
    return out;
  }

  /* The texts of the sensor data of a sensor. */
  std::vector<std::string>
  texts (const std::string &sensor) const
  {
    std::vector<std::string> out;
    for (auto *r : list_)
      if (r->name != nullptr && sensor == r->name && r->data != nullptr)
        {
          guint32 size = 0;
          const gchar *t = (const gchar *) nauvix_buffer_get (r->data, &size);
          out.emplace_back (t != nullptr ? std::string (t, strnlen (t, size)) : std::string ());
        }
    return out;
  }

private:
  GPtrArray                         *all_;
  std::vector<NauvixDriverRecord *>  list_;
};

/* A value of the "state" keys as the last state send of device carried
 * it; -1 when none did. */
inline gint64
state_value (gconstpointer device, const std::string &key)
{
  Records states (NAUVIX_DRIVER_RECORD_STATE, device);
  if (states.size () == 0 || states.list ().back ()->state == nullptr)
    return -1;
  for (auto it = states.list ().rbegin (); it != states.list ().rend (); ++it)
    {
      NauvixParamList *p = (*it)->state;
      const gchar *const *names = p != nullptr ? nauvix_param_list_params (p) : nullptr;
      for (; names != nullptr && *names != nullptr; names++)
        if (g_str_has_suffix (*names, ("/" + key).c_str ()))
          {
            GVariant *v = nauvix_param_list_get (p, *names);
            gint64 out = -1;
            if (v != nullptr && g_variant_is_of_type (v, G_VARIANT_TYPE_INT64))
              out = g_variant_get_int64 (v);
            if (v != nullptr)
              g_variant_unref (v);
            return out;
          }
    }
  return -1;
}

/* A driver on a fake sonar that emits. */
struct Live
{
  testing_support::FakeSonar sonar;
  Ptr<GObject>               device;

  /* before: scripts the sonar before the driver connects. */
  Live (const char *ep, guint32 version, std::initializer_list<std::pair<const char *, GVariant *>> more = {},
        const std::function<void (testing_support::FakeSonar &)> &before = {})
    : Live (passport (ep), version, more, before)
  {
  }

  /* The same with passport bytes. */
  Live (Datagram ep, guint32 version, std::initializer_list<std::pair<const char *, GVariant *>> more,
        const std::function<void (testing_support::FakeSonar &)> &before = {})
    : sonar (std::move (ep), version)
  {
    if (before)
      before (sonar);
    Ptr<NauvixParamList> list = params (more);
    device = connect (sonar.uri (), list.get ());
  }

  ~Live ()
  {
    if (device != nullptr)
      nauvix_device_disconnect (NAUVIX_DEVICE (device.get ()));
  }

  NauvixSonar *sonar_iface () { return NAUVIX_SONAR (device.get ()); }
  gboolean start () { return nauvix_sonar_start (sonar_iface (), "p", "t", 0, NULL); }

  /* The first preset id the source takes (its first passport preset). */
  guint
  first_preset (NauvixSourceType source)
  {
    for (guint id = 1; id <= 64; id++)
      if (nauvix_sonar_generator_set_preset (sonar_iface (), source, id))
        return id;
    return 0;
  }

  /* Receiver, the first preset and a constant TVG for a source. */
  bool
  set_source (NauvixSourceType source, gdouble time = 0.02)
  {
    return nauvix_sonar_receiver_set_time (sonar_iface (), source, time, 0) && first_preset (source) != 0 &&
           nauvix_sonar_tvg_set_constant (sonar_iface (), source, 0.0);
  }

  size_t
  count (NauvixDriverRecordKind kind, guint64 from = 0)
  {
    return Records (kind, device.get (), from).size ();
  }

  bool
  wait_count (NauvixDriverRecordKind kind, size_t n, guint64 from, gdouble seconds)
  {
    return testing_support::wait_until ([&] { return count (kind, from) >= n; },
                                        g_get_monotonic_time () + (gint64) (seconds * G_TIME_SPAN_SECOND));
  }

  bool
  wait_log (const std::string &text, guint64 from, gdouble seconds)
  {
    return testing_support::wait_until (
      [&] {
        for (const auto &l : log_lines (device.get (), from))
          if (l.text == text)
            return true;
        return false;
      },
      g_get_monotonic_time () + (gint64) (seconds * G_TIME_SPAN_SECOND));
  }
};

} // namespace delka4_test

#endif /* DELKA4_TESTS_LIVE_H */
