/* The scope widget on a model over a track: first views and limits, unit
 * changes, curves by pixels, the depth and log markers, drags through the
 * X server, switching scopes, and a widget gone before its model. */

#include "varnel-osc-scope-strategy.h"
#include "varnel-osc-enums.h"

#include "widget-test-support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace testing_support;
using namespace widget_test;

namespace {

constexpr int width = 460, height = 360; /* visible 400 x 300 */

class ScopeTest : public WidgetTest
{
protected:
  void
  TearDown () override
  {
    window.reset ();
    WidgetTest::TearDown ();
  }

  /* The scope widget of path in a shown window. */
  void
  show (const char *path)
  {
    widget = varnel_osc_scope_new (model, scope (path)->id);
    vscope = VARNEL_OSC_SCOPE (widget);
    area = GTK_TAVLO_AREA (widget);
    window = std::make_unique<TestWindow> (widget, width, height);
  }

  struct View
  {
    double x1, x2, y1, y2;
  };

  View
  view ()
  {
    View v;
    gtk_tavlo_area_get_view (area, &v.x1, &v.x2, &v.y1, &v.y2);
    return v;
  }

  View
  limits ()
  {
    View v;
    gtk_tavlo_area_get_limits (area, &v.x1, &v.x2, &v.y1, &v.y2);
    return v;
  }

  /* Whether a column near the value x (one pixel either side) has the
   * colour at the value y. */
  bool
  column_is (const Picture &p, double xv, double yv, int r, int g, int b)
  {
    double x, y;
    gtk_tavlo_area_value_to_point (area, xv, yv, &x, &y);
    for (int dx = -1; dx <= 1; dx++)
      if (p.is (std::floor (x) + dx, std::floor (y), r, g, b))
        return true;
    return false;
  }

  /* Whether any pixel of the visible area has the colour. */
  bool
  anywhere (const Picture &p, int r, int g, int b)
  {
    for (int y = 30; y < height - 30; y++)
      for (int x = 30; x < width - 30; x++)
        if (p.is (x, y, r, g, b))
          return true;
    return false;
  }

  /* A drag with the first button through the X server. */
  void
  drag (double x, double y, double dx, double dy)
  {
    widget_test::drag (widget, x, y, dx, dy);
  }

  /* Keeps the four values of the last "markers-moved" in moved. */
  void
  record_moves ()
  {
    g_signal_connect (widget, "markers-moved", G_CALLBACK (+[] (GtkWidget *, double a, double b, double c, double d,
                                                                  std::vector<double> *m) {
                        m->assign ({ a, b, c, d });
                      }), &moved);
  }

  std::vector<double>          moved;
  std::unique_ptr<TestWindow>  window;
  GtkWidget                   *widget = nullptr;
  VarnelOscScope              *vscope = nullptr;
  GtkTavloArea                *area = nullptr;
};

/* The first update with data sets the limits and the view. */
TEST_F (ScopeTest, FirstViewAndLimitsByScopeType)
{
  const struct
  {
    const char *scope;
    gint64      ymeasure;
    double      x1, x2, y1, y2; /* x2 NAN: the scope's max count */
  } cases[] = {
    { "unipolar", VARNEL_YMEASURE_V, -1024 * 0.02, 1024, -0.125, 2.625 }, /* points: margins 0.02 and 0.05 */
    { "bipolar", VARNEL_YMEASURE_V, -1024 * 0.02, 1024, -2.625, 2.625 },
    { "mv", VARNEL_YMEASURE_MV, -1024 * 0.02, 1024, -2625, 2625 },
    { "norm", VARNEL_YMEASURE_NORM, -1024 * 0.02, 1024, -1.05, 1.05 },
    { "spectrum", VARNEL_YMEASURE_EXT_DBV, 0, NAN, -120, 10 },             /* points: no x margin */
  };
  const std::string complex = "<channel id=\"c\" process=\"complex\" source=\"" + SS + "\"/>";
  make ("<scope id=\"unipolar\" distance=\"4\"><channel id=\"a\" process=\"amplitude\" source=\"" + SS
        + "\"/></scope><scope id=\"bipolar\" distance=\"4\">" + complex
        + "</scope><scope id=\"mv\" distance=\"4\">" + complex
        + "</scope><scope id=\"norm\" distance=\"4\">" + complex
        + "</scope><scope id=\"spectrum\" type=\"spectrum\" frequency=\"2\">" + complex
        + "<channel id=\"f\" process=\"spectrum\" source_id=\"spectrum/c\"/></scope>");
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.scope);
      show (c.scope);
      std::string info = "/" + std::string (c.scope) + "/info";
      std::string ymeasure = "/" + std::string (c.scope) + "/ymeasure";
      set ({ { info.c_str (), g_variant_new_boolean (FALSE) }, /* every scope updates */
             { ymeasure.c_str (), g_variant_new_int64 (c.ymeasure) } });
      play (1);
      double x2 = std::isnan (c.x2) ? (double) scope (c.scope)->max_count : c.x2;
      ASSERT_GT (x2, 0);
      View v = view (), l = limits ();
      EXPECT_NEAR (v.x1, c.x1, 1e-9);
      EXPECT_NEAR (v.x2, x2, 1e-9);
      EXPECT_NEAR (v.y1, c.y1, 1e-9);
      EXPECT_NEAR (v.y2, c.y2, 1e-9);
      EXPECT_EQ (l.x1, v.x1);
      EXPECT_EQ (l.y2, v.y2);
      /* Later updates keep a moved view. */
      gtk_tavlo_area_set_view (area, 10, 20, 0, 1);
      set ({ { info.c_str (), g_variant_new_boolean (TRUE) } });
      play (2);
      EXPECT_EQ (view ().x1, 10);
      window.reset ();
    }
}

/* m to s converts the view's x range and the x markers; V to mV
 * multiplies the y markers by 1000 and takes the new y range. */
TEST_F (ScopeTest, UnitChangesConvertViewAndMarkers)
{
  make ("<scope id=\"s\" distance=\"0\" sound_velocity=\"1500\"><channel id=\"c\" process=\"complex\" source=\"" + SS
        + "\"/></scope>");
  show ("s");
  set ({ { "/s/vmarker", g_variant_new_boolean (TRUE) }, { "/s/hmarker", g_variant_new_boolean (TRUE) } });
  play (1);
  VarnelOscScopeInfo *s = scope ("s");
  ASSERT_EQ (s->data_info.data_rate, 100000.0);
  double x1, x2, y1, y2;
  varnel_osc_scope_get_markers (vscope, &x1, &x2, &y1, &y2);
  View before = view ();
  EXPECT_NEAR (x2, 1024 * 1500 / 2e5, 1e-9); /* metres of 1024 points */
  EXPECT_EQ (before.x2, x2);
  EXPECT_NEAR (y1, -2.625, 1e-9);

  set ({ { "/s/xmeasure", g_variant_new_int64 (VARNEL_DISTANCE_S) } });
  play (2);
  double nx1, nx2, ny1, ny2;
  varnel_osc_scope_get_markers (vscope, &nx1, &nx2, &ny1, &ny2);
  EXPECT_NEAR (nx2, 1024 / 1e5, 1e-12);
  EXPECT_NEAR (nx1, x1 * 2 / 1500, 1e-12);
  EXPECT_NEAR (view ().x2, 1024 / 1e5, 1e-12);
  EXPECT_EQ (view ().y1, before.y1);
  EXPECT_EQ (ny1, y1);

  set ({ { "/s/ymeasure", g_variant_new_int64 (VARNEL_YMEASURE_MV) } });
  play (3);
  varnel_osc_scope_get_markers (vscope, NULL, NULL, &ny1, &ny2);
  EXPECT_NEAR (ny1, y1 * 1000, 1e-9);
  EXPECT_NEAR (ny2, y2 * 1000, 1e-9);
  EXPECT_NEAR (view ().y1, -2625, 1e-9);
  EXPECT_NEAR (view ().x2, 1024 / 1e5, 1e-12);
}

/* Curves in the channel's colour; an inactive scope hides its drawing,
 * ignores new data and shows the kept curves again. */
TEST_F (ScopeTest, CurvesAndInactiveScope)
{
  make ("<scope id=\"s\" distance=\"4\"><channel id=\"r\" process=\"real\" source=\"" + ECHO
        + "\" color=\"#FF0000\"/><channel id=\"a\" process=\"amplitude\" source=\"" + PROFILER
        + "\" color=\"#0000FF\" show=\"false\"/></scope>");
  show ("s");
  play (1);
  {
    Picture p (widget);
    EXPECT_TRUE (anywhere (p, 1, 0, 0));
    EXPECT_FALSE (anywhere (p, 0, 0, 1)) << "a hidden channel is not drawn";
  }
  varnel_osc_scope_set_active (vscope, FALSE);
  gtk_tavlo_area_set_view (area, 0, 100, -3, 3);
  play (2);
  {
    Picture p (widget);
    EXPECT_FALSE (anywhere (p, 1, 0, 0));
  }
  varnel_osc_scope_set_active (vscope, TRUE);
  Picture p (widget);
  EXPECT_TRUE (anywhere (p, 1, 0, 0));
  EXPECT_EQ (view ().x2, 100) << "the frozen scope took no view";
}

/* The depth marker stands at the depth in the scope's x unit. */
TEST_F (ScopeTest, DepthMarker)
{
  make ("<scope id=\"s\" distance=\"0\" sound_velocity=\"1500\"><channel id=\"a\" process=\"amplitude\" source=\""
        + PROFILER + "\"/><channel id=\"d\" name=\"Depth\" process=\"depth\" channel=\"1\" color=\"#00FF00\"/></scope>");
  show ("s");
  play (3);
  gdouble depth = varnel_osc_model_channel_get_depth (model, channel ("s/d")->id);
  ASSERT_GT (depth, 0);
  gtk_tavlo_area_set_view (area, 0, 40, 0, 1);
  Picture p (widget);
  EXPECT_TRUE (column_is (p, depth, 0.5, 0, 1, 0));
  EXPECT_FALSE (column_is (p, depth + 5, 0.5, 0, 1, 0));
}

/* A log scope: the first update puts a marker per record and shows the
 * whole track; the "Time" marker follows the current time. */
TEST_F (ScopeTest, LogMarkersAndTime)
{
  make ("<scope id=\"l\" type=\"log\"><channel id=\"log\" process=\"log\"/></scope>");
  show ("l");
  auto records = [&] {
    guint32 n = 0;
    varnel_osc_model_channel_get_log (model, scope ("l")->channel_ids[0], &n);
    return n;
  };
  /* Mostly of one hue (lines are drawn over half pixels). */
  auto hue = [&] (const Picture &p, double xv, char which) {
    double x, y;
    gtk_tavlo_area_value_to_point (area, xv, 0.5, &x, &y);
    for (int dx = -1; dx <= 1; dx++)
      {
        Picture::Pixel c = p.at (std::floor (x) + dx, std::floor (y));
        int main = which == 'g' ? c.g : c.r, o1 = which == 'g' ? c.r : c.g;
        if (main > o1 + 40 && main > c.b + 40)
          return true;
      }
    return false;
  };
  play (8);
  ASSERT_EQ (records (), synth::kStrings);
  View v = view ();
  EXPECT_EQ (v.x1, 0);
  EXPECT_NEAR (v.x2, 0.1 * (synth::kStrings - 1), 1e-9);
  EXPECT_EQ (v.y1, 0);
  EXPECT_EQ (v.y2, 1);
  gtk_tavlo_area_set_view (area, 0, 2, 0, 1);
  {
    Picture p (widget);
    /* Info records are forest green; string i lies at i / 10 s. */
    EXPECT_TRUE (hue (p, 0.1, 'g'));
    EXPECT_TRUE (hue (p, 1.9, 'g'));
    EXPECT_FALSE (hue (p, 0.15, 'g'));
    EXPECT_TRUE (hue (p, 0.8, 'r')) << "Time at string 8";
  }
  set ({ { "/l/info", g_variant_new_boolean (TRUE) } });
  play (9);
  EXPECT_EQ (view ().x2, 2) << "the same records: no rebuild";
  Picture p (widget);
  EXPECT_TRUE (hue (p, 1.9, 'g'));
  EXPECT_TRUE (hue (p, 0.9, 'r'));
  EXPECT_FALSE (hue (p, 0.8, 'r'));
}

/* Records that arrive while playing get their markers at the next step,
 * in their level's colour. */
TEST_F (ScopeTest, LogMarkersAddedWhilePlaying)
{
  make ("<scope id=\"l\" type=\"log\"><channel id=\"log\" process=\"log\"/></scope>");
  show ("l");
  const gint64 t0 = 50000000;
  NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "2");
  ASSERT_NE (writer, nullptr);
  ASSERT_TRUE (nauvix_track_writer_log (writer, "a", t0, NAUVIX_LOG_LEVEL_WARNING, "one"));
  ASSERT_TRUE (nauvix_track_writer_log (writer, "a", t0 + 500000, NAUVIX_LOG_LEVEL_WARNING, "two"));
  open (db, "p", "2");
  g_signal_emit_by_name (player, "range", t0, t0 + 2000000);
  step (t0 + 600000);
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 2, 0, 1));
  auto lit = [&] (const Picture &p, double xv, bool red) {
    double x, y;
    gtk_tavlo_area_value_to_point (area, xv, 0.5, &x, &y);
    for (int dx = -1; dx <= 1; dx++)
      {
        Picture::Pixel c = p.at (std::floor (x) + dx, std::floor (y));
        /* yellow: red and green; firebrick: red alone */
        if (red ? c.r > c.g + 60 && c.r > c.b + 60 : c.r > c.b + 60 && c.g > c.b + 60)
          return true;
      }
    return false;
  };
  {
    Picture p (widget);
    EXPECT_TRUE (lit (p, 0.5, false));
    EXPECT_FALSE (lit (p, 1.0, true));
  }
  ASSERT_TRUE (nauvix_track_writer_log (writer, "a", t0 + 1000000, NAUVIX_LOG_LEVEL_ERROR, "three"));
  ASSERT_TRUE (nauvix_track_writer_log (writer, "a", t0 + 1500000, NAUVIX_LOG_LEVEL_ERROR, "four"));
  step (t0 + 1600000);
  EXPECT_EQ (view ().x2, 2) << "added, not rebuilt";
  Picture p (widget);
  EXPECT_TRUE (lit (p, 0.0, false));
  EXPECT_TRUE (lit (p, 0.5, false));
  EXPECT_TRUE (lit (p, 1.0, true));
  EXPECT_TRUE (lit (p, 1.5, true));
  g_object_unref (writer);
}

/* A drag of x1 reports the four markers; a drag of a shift handle its
 * channel and position. */
TEST_F (ScopeTest, MarkerAndPointDrags)
{
  make ("<scope id=\"s\" distance=\"4\"><channel id=\"c\" process=\"complex\" source=\"" + SS + "\"/></scope>");
  show ("s");
  set ({ { "/s/vmarker", g_variant_new_boolean (TRUE) } });
  play (1);
  record_moves ();
  std::vector<std::pair<gint, double>> points;
  g_signal_connect (widget, "point-moved", G_CALLBACK (+[] (GtkWidget *, gint id, double pos,
                                                              std::vector<std::pair<gint, double>> *m) {
                      m->push_back (std::make_pair (id, pos));
                    }), &points);
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, -200, 200, -150, 150)); /* a pixel a value */
  double x1;
  varnel_osc_scope_get_markers (vscope, &x1, NULL, NULL, NULL);
  double px, py;
  gtk_tavlo_area_value_to_point (area, x1, 0, &px, &py);
  drag (px, 45, 50, 0);
  ASSERT_EQ (moved.size (), 4u);
  EXPECT_NEAR (moved[0], x1 + 50, 1.01);
  double mx1;
  varnel_osc_scope_get_markers (vscope, &mx1, NULL, NULL, NULL);
  EXPECT_EQ (mx1, moved[0]);

  gint32 re = channel ("s/c/re")->id;
  varnel_osc_scope_point_show (vscope, re);
  gtk_tavlo_area_value_to_point (area, 0, 0, &px, &py);
  drag (px, py, 0, -40);
  ASSERT_FALSE (points.empty ());
  EXPECT_EQ (points.back ().first, re);
  EXPECT_NEAR (points.back ().second, 40, 1.01);
}

/* Markers shown before the first data stand at the first view with it,
 * and a drag of one reports the others where they stand. */
TEST_F (ScopeTest, MarkersTakeTheFirstView)
{
  make ("<scope id=\"s\" distance=\"4\"><channel id=\"c\" process=\"complex\" source=\"" + SS + "\"/></scope>");
  show ("s");
  varnel_osc_model_marker_show (model, scope ("s")->id, TRUE, TRUE);
  ASSERT_EQ (scope ("s")->max_count, 0u);
  play (1);
  double x1, x2, y1, y2;
  varnel_osc_scope_get_markers (vscope, &x1, &x2, &y1, &y2);
  ASSERT_NEAR (x2, 1024, 1e-9);
  ASSERT_NEAR (y1, -2.625, 1e-9);
  record_moves ();
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, -200, 200, -150, 150)); /* a pixel a value */
  double px, py;
  gtk_tavlo_area_value_to_point (area, x1, 0, &px, &py);
  drag (px, 45, 50, 0);
  ASSERT_EQ (moved.size (), 4u);
  EXPECT_NEAR (moved[0], x1 + 50, 1.01);
  EXPECT_EQ (moved[1], x2);
  EXPECT_EQ (moved[2], y1) << "a hidden y marker stands at the first view too";
  EXPECT_EQ (moved[3], y2);
}

/* Another scope's curves and shift handles replace the old ones. */
TEST_F (ScopeTest, SetDataRebuildsCurvesAndPoints)
{
  make ("<scope id=\"s\" distance=\"4\"><channel id=\"r\" process=\"real\" source=\"" + ECHO
        + "\" color=\"#FF0000\"/></scope><scope id=\"u\" distance=\"4\"><channel id=\"a\" process=\"amplitude\" source=\""
        + PROFILER + "\" color=\"#0000FF\" value_shift=\"0.5\"/></scope>");
  show ("s");
  play (1);
  varnel_osc_scope_set_data (vscope, scope ("u")->id);
  play (2);
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, -100, 1100, -1, 3));
  varnel_osc_scope_point_show (vscope, channel ("u/a")->id);
  Picture p (widget);
  EXPECT_FALSE (anywhere (p, 1, 0, 0));
  EXPECT_TRUE (anywhere (p, 0, 0, 1));
  double x, y;
  gtk_tavlo_area_value_to_point (area, 0, channel ("u/a")->value_shift, &x, &y);
  EXPECT_TRUE (p.is (x + 3, y, 0, 0, 1)) << "the new channel's handle";
}

/* The strategies give no step without a rate or a count, and a log scope
 * without channels reads no records. */
TEST_F (ScopeTest, StrategiesWithoutData)
{
  make ("<scope id=\"s\" distance=\"0\" sound_velocity=\"1500\"><channel id=\"a\" process=\"amplitude\" source=\""
        + SS + "\"/></scope><scope id=\"f\" type=\"spectrum\" frequency=\"0\"><channel id=\"a\" "
        "process=\"amplitude\" source=\"" + PROFILER + "\"/></scope><scope id=\"l\" type=\"log\"/>");
  show ("s");
  VarnelOscScopeStrategy *acoustic = varnel_osc_scope_acoustic_new (vscope, model);
  g_object_set (widget, "scope_id", scope ("f")->id, NULL);
  VarnelOscScopeStrategy *spectrum = varnel_osc_scope_spectrum_new (vscope, model);
  g_object_set (widget, "scope_id", scope ("l")->id, NULL);
  VarnelOscScopeStrategy *log = varnel_osc_scope_log_new (vscope, model);
  g_object_set (widget, "scope_id", scope ("s")->id, NULL);
  EXPECT_EQ (varnel_osc_scope_strategy_channel_get_time_step (acoustic, channel ("s/a")->id), 0.0);
  EXPECT_EQ (varnel_osc_scope_strategy_channel_get_time_step (spectrum, channel ("f/a")->id), 0.0);
  varnel_osc_scope_strategy_update (log);
  varnel_osc_scope_strategy_ready (log);
  play (1);
  EXPECT_NEAR (varnel_osc_scope_strategy_channel_get_time_step (acoustic, channel ("s/a")->id), 1500 / 2e5, 1e-12);
  g_object_unref (acoustic);
  g_object_unref (spectrum);
  g_object_unref (log);
}

/* In every x unit a channel's curve spans the scope's x range: its first
 * sample at the start (spectrum) or at 0 (acoustic), its last at the end. */
TEST_F (ScopeTest, CurvesSpanTheXRangeInEveryUnit)
{
  make ("<scope id=\"s\" sound_velocity=\"1500\"><channel id=\"a\" process=\"amplitude\" source=\"" + SS
        + "\"/></scope><scope id=\"f\" type=\"spectrum\"><channel id=\"c\" process=\"complex\" source=\"" + SS
        + "\"/><channel id=\"p\" process=\"spectrum\" source_id=\"f/c\"/></scope>");
  show ("s");
  VarnelOscScopeStrategy *acoustic = varnel_osc_scope_acoustic_new (vscope, model);
  g_object_set (widget, "scope_id", scope ("f")->id, NULL);
  VarnelOscScopeStrategy *spectrum = varnel_osc_scope_spectrum_new (vscope, model);
  g_object_set (widget, "scope_id", scope ("s")->id, NULL);
  const struct
  {
    const char *scope, *channel;
    gint64      unit;
  } cases[] = {
    { "s", "s/a", VARNEL_DISTANCE_M },  { "s", "s/a", VARNEL_DISTANCE_S },     { "s", "s/a", VARNEL_DISTANCE_MS },
    { "s", "s/a", VARNEL_DISTANCE_US }, { "s", "s/a", VARNEL_DISTANCE_POINT }, { "f", "f/p", VARNEL_FREQUENCY_HZ },
    { "f", "f/p", VARNEL_FREQUENCY_KHZ }, { "f", "f/p", VARNEL_FREQUENCY_POINT },
  };
  guint32 step = 1;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (std::string (c.scope) + " unit " + std::to_string (c.unit));
      std::string key = "/" + std::string (c.scope) + "/xmeasure";
      set ({ { key.c_str (), g_variant_new_int64 (c.unit) } });
      play (step++);
      VarnelOscScopeStrategy *s = c.scope[0] == 's' ? acoustic : spectrum;
      VarnelOscScopeInfo *info = scope (c.scope);
      ASSERT_GT (info->max_count, 0u);
      ASSERT_EQ (channel (c.channel)->count, info->max_count);
      double lo = 0, hi = 0;
      varnel_osc_scope_strategy_get_xlimits (s, &lo, &hi, 0);
      ASSERT_LT (lo, hi);
      gint32 id = channel (c.channel)->id;
      double shift = varnel_osc_scope_strategy_channel_get_time_shift (s, id);
      double dx = varnel_osc_scope_strategy_channel_get_time_step (s, id);
      EXPECT_NEAR (shift, s == spectrum ? lo : 0, 1e-9 * std::fabs (hi));
      EXPECT_NEAR (shift + dx * info->max_count, hi, 1e-9 * std::fabs (hi));
    }
  g_object_unref (acoustic);
  g_object_unref (spectrum);
}

/* A destroyed scope widget no longer hears the model. */
TEST_F (ScopeTest, DestroyedWidgetLeavesTheModel)
{
  make ("<scope id=\"s\"><channel id=\"a\" process=\"amplitude\" source=\"" + PROFILER + "\"/></scope>");
  show ("s");
  play (1);
  window.reset ();
  set ({ { "/s/info", g_variant_new_boolean (TRUE) } });
  play (2);
  varnel_osc_model_marker_show (model, scope ("s")->id, TRUE, TRUE);
}

} // namespace
