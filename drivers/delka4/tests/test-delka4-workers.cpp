/* The two workers of the sonar driver through the plug-in's exports. */
#include <gtest/gtest.h>

#include "delka4-fixture.h"

#include <cmath>

using namespace delka4_test;
using testing_support::wait_until;

namespace {

template <typename F>
F
fn (const char *name)
{
  F f = Plugin::symbol<F> (name);
  EXPECT_NE (f, nullptr) << name;
  return f;
}

struct Atvg
{
  GObject *(*make) () = fn<GObject *(*) ()> ("nauvix_delka4_atvg_new");
  void (*set_depth) (GObject *, gdouble) = fn<void (*) (GObject *, gdouble)> ("nauvix_delka4_atvg_set_depth");
  gint (*depth_cm) () = fn<gint (*) ()> ("nauvix_delka4_atvg_get_depth_cm");
  void (*set_period) (GObject *, gdouble) = fn<void (*) (GObject *, gdouble)> ("nauvix_delka4_atvg_set_update_period");
  gdouble (*period) (GObject *) = fn<gdouble (*) (GObject *)> ("nauvix_delka4_atvg_get_update_period");
  void (*est_noise) (GObject *) = fn<void (*) (GObject *)> ("nauvix_delka4_atvg_set_est_noise");
  void (*add_source) (GObject *, NauvixSourceType, guint, const gfloat *, gboolean, guint) =
    fn<void (*) (GObject *, NauvixSourceType, guint, const gfloat *, gboolean, guint)> ("nauvix_delka4_atvg_add_source");
  gboolean (*set_enable) (GObject *, NauvixSourceType, gboolean) =
    fn<gboolean (*) (GObject *, NauvixSourceType, gboolean)> ("nauvix_delka4_atvg_set_enable");
  void (*shutdown) (GObject *) = fn<void (*) (GObject *)> ("nauvix_delka4_atvg_shutdown");
};

struct Echo
{
  GObject *(*make) () = fn<GObject *(*) ()> ("nauvix_delka4_nmea_echo_new");
  void (*set_period) (GObject *, gdouble) = fn<void (*) (GObject *, gdouble)> ("nauvix_delka4_nmea_echo_set_period");
  gdouble (*period) (GObject *) = fn<gdouble (*) (GObject *)> ("nauvix_delka4_nmea_echo_get_period");
  void (*set_blank) (GObject *, gdouble) = fn<void (*) (GObject *, gdouble)> ("nauvix_delka4_nmea_echo_set_blank");
  gdouble (*blank) (GObject *) = fn<gdouble (*) (GObject *)> ("nauvix_delka4_nmea_echo_get_blank");
  void (*add_source) (GObject *, NauvixSourceType) =
    fn<void (*) (GObject *, NauvixSourceType)> ("nauvix_delka4_nmea_echo_add_source");
  gboolean (*set_voffset) (GObject *, NauvixSourceType, gdouble) =
    fn<gboolean (*) (GObject *, NauvixSourceType, gdouble)> ("nauvix_delka4_nmea_echo_set_voffset");
  void (*shutdown) (GObject *) = fn<void (*) (GObject *)> ("nauvix_delka4_nmea_echo_shutdown");
};

void
count_signal (GObject *, gpointer data)
{
  (*(std::atomic<int> *) data)++;
}

} // namespace

TEST (Delka4Workers, AtvgValuesAndNoiseRequest)
{
  Atvg a;
  ASSERT_NE (a.make, nullptr);
  Ptr<GObject> worker (a.make ());
  EXPECT_TRUE (wait_until ([] { return control_test::threads_named ("delka4-atvg") == 1; },
                           g_get_monotonic_time () + G_TIME_SPAN_SECOND));

  const struct
  {
    gdouble set;
    gint    cm;
  } depths[] = { { 0.0, 10 }, { 2000, 100000 }, { 12.345, 1234 }, { INFINITY, 100000 }, { NAN, 100000 } };
  for (const auto &d : depths)
    {
      a.set_depth (worker.get (), d.set);
      EXPECT_EQ (a.depth_cm (), d.cm) << d.set;
    }
  const struct
  {
    gdouble set, reads;
  } periods[] = { { 2.5559, 2.555 }, { 1e300, G_MAXINT / 1000.0 }, { NAN, G_MAXINT / 1000.0 } };
  for (const auto &p : periods)
    {
      a.set_period (worker.get (), p.set);
      EXPECT_NEAR (a.period (worker.get ()), p.reads, 1e-9) << p.set;
    }

  /* A noise request with no enabled source is answered on the next pass;
   * an enabled source keeps it waiting for its noise string. */
  std::atomic<int> done { 0 };
  g_signal_connect (worker.get (), "noise-done", G_CALLBACK (count_signal), &done);
  std::vector<gfloat> gains (512, 1.0f);
  a.add_source (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, 0, gains.data (), TRUE, 0);
  a.est_noise (worker.get ());
  EXPECT_TRUE (wait_until ([&] { return done.load () == 1; }, g_get_monotonic_time () + 2 * G_TIME_SPAN_SECOND));
  EXPECT_TRUE (a.set_enable (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, TRUE));
  EXPECT_FALSE (a.set_enable (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, TRUE));
  a.est_noise (worker.get ());
  EXPECT_FALSE (wait_until ([&] { return done.load () == 2; }, g_get_monotonic_time () + 300 * G_TIME_SPAN_MILLISECOND));

  a.shutdown (worker.get ());
  a.shutdown (worker.get ());
  EXPECT_TRUE (control_test::no_threads_left ({ "delka4-atvg" }));
}

TEST (Delka4Workers, EchoValues)
{
  Echo e;
  ASSERT_NE (e.make, nullptr);
  Ptr<GObject> worker (e.make ());
  EXPECT_TRUE (wait_until ([] { return control_test::threads_named ("delka4-echo") == 1; },
                           g_get_monotonic_time () + G_TIME_SPAN_SECOND));
  EXPECT_DOUBLE_EQ (e.period (worker.get ()), 0.001);
  const struct
  {
    gdouble set, period, blank;
  } cases[] = { { 0.5559, 0.555, 0.555 }, { -1, 0, 0 }, { 100, 10, 10 }, { NAN, 10, 10 } };
  for (const auto &c : cases)
    {
      e.set_period (worker.get (), c.set);
      e.set_blank (worker.get (), c.set);
      EXPECT_DOUBLE_EQ (e.period (worker.get ()), c.period) << c.set;
      EXPECT_DOUBLE_EQ (e.blank (worker.get ()), c.blank) << c.set;
    }
  EXPECT_FALSE (e.set_voffset (worker.get (), NAUVIX_SOURCE_ECHOSOUNDER, 1.0));
  e.add_source (worker.get (), NAUVIX_SOURCE_ECHOSOUNDER);
  EXPECT_TRUE (e.set_voffset (worker.get (), NAUVIX_SOURCE_ECHOSOUNDER, -5000.0));
  EXPECT_FALSE (e.set_voffset (worker.get (), NAUVIX_SOURCE_ECHOSOUNDER, NAN));
  worker.reset ();
  EXPECT_TRUE (control_test::no_threads_left ({ "delka4-echo" }));
}
