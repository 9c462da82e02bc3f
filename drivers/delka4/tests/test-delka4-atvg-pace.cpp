/* The automatic-TVG worker's programs over time: about 1 s after the
 * first string, then at intervals growing by 1.25 up to the update period.
 * Slow (8 s). */
#include <gtest/gtest.h>

#include "delka4-fixture.h"

#include <mutex>
#include <vector>

using namespace delka4_test;
using testing_support::wait_until;

namespace {

struct Programs
{
  std::mutex          lock;
  std::vector<gint64> times;

  static void
  on_tvg (GObject *, gint source, gint channel, gpointer program, gpointer data)
  {
    EXPECT_EQ (source, NAUVIX_SOURCE_SIDE_SCAN_PORT);
    EXPECT_EQ (channel, 0);
    EXPECT_NE (program, nullptr);
    auto *self = (Programs *) data;
    std::lock_guard<std::mutex> g (self->lock);
    self->times.push_back (g_get_monotonic_time ());
  }

  size_t
  count ()
  {
    std::lock_guard<std::mutex> g (lock);
    return times.size ();
  }
};

} // namespace

TEST (Delka4AtvgPace, ProgramIntervals)
{
  auto make = Plugin::symbol<GObject *(*) ()> ("nauvix_delka4_atvg_new");
  auto add_source = Plugin::symbol<void (*) (GObject *, NauvixSourceType, guint, const gfloat *, gboolean, guint)> (
    "nauvix_delka4_atvg_add_source");
  auto set_enable = Plugin::symbol<gboolean (*) (GObject *, NauvixSourceType, gboolean)> ("nauvix_delka4_atvg_set_enable");
  auto add_data = Plugin::symbol<void (*) (GObject *, NauvixSourceType, gint64, gboolean, guint32, NauvixBuffer *)> (
    "nauvix_delka4_atvg_add_data");
  ASSERT_NE (make, nullptr);
  ASSERT_NE (add_data, nullptr);

  Ptr<GObject> worker (make ());
  Programs programs;
  g_signal_connect (worker.get (), "tvg", G_CALLBACK (Programs::on_tvg), &programs);
  std::vector<gfloat> gains (512);
  for (guint i = 0; i < 512; i++)
    gains[i] = 0.125f * (i + 1);
  add_source (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, 0, gains.data (), TRUE, 0);
  ASSERT_TRUE (set_enable (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, TRUE));

  std::vector<guint32> words (2049, 0x20002000u);
  for (size_t i = 1; i < words.size (); i++)
    words[i] = 0x20002000u + (guint32) ((i * 7919) % 64) - 32u;
  Ptr<NauvixBuffer> string (nauvix_buffer_new ());
  nauvix_buffer_set (string.get (), NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, words.data (), (guint32) (words.size () * 4));

  /* Strings every 20 ms until five programs came. */
  gint64 first = g_get_monotonic_time ();
  gint64 end = first + 10 * G_TIME_SPAN_SECOND;
  for (gint64 t = 0; programs.count () < 5 && g_get_monotonic_time () < end; t += 20000)
    {
      add_data (worker.get (), NAUVIX_SOURCE_SIDE_SCAN_PORT, t, FALSE, 501, string.get ());
      g_usleep (20 * G_TIME_SPAN_MILLISECOND); /* the pace of the strings, not a wait */
    }
  ASSERT_EQ (programs.count (), 5u);
  const gdouble want[5] = { 1.0, 1.25, 1.5625, 1.953, 2.0 };
  std::lock_guard<std::mutex> g (programs.lock);
  gint64 from = first;
  for (size_t k = 0; k < 5; k++)
    {
      gdouble gap = (programs.times[k] - from) / 1e6;
      /* never early; late by the strings' pace and a loaded machine */
      EXPECT_GE (gap, want[k] - 0.005) << k;
      EXPECT_LE (gap, want[k] + (k == 0 ? 0.25 : 0.12)) << k;
      from = programs.times[k];
    }
}
