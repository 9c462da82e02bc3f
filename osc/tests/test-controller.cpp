/* The scope wrappers' tools and the controller: tool sets, units, marker
 * and point drags, pans, chained scopes and clicks through the X server. */

#include "varnel-osc-controller.h"
#include "varnel-osc-enums.h"

#include "log-capture.h"
#include "widget-test-support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace testing_support;
using namespace widget_test;

namespace {

constexpr int width = 460, height = 360;

/* Every widget below a container, depth first. */
void
collect (GtkWidget *widget, std::vector<GtkWidget *> *out)
{
  out->push_back (widget);
  if (GTK_IS_CONTAINER (widget))
    {
      GList *children = gtk_container_get_children (GTK_CONTAINER (widget));
      for (GList *l = children; l != NULL; l = l->next)
        collect (GTK_WIDGET (l->data), out);
      g_list_free (children);
    }
  if (GTK_IS_MENU_BUTTON (widget) && gtk_menu_button_get_popover (GTK_MENU_BUTTON (widget)) != NULL)
    collect (GTK_WIDGET (gtk_menu_button_get_popover (GTK_MENU_BUTTON (widget))), out);
}

const std::string amplitude = "<channel id=\"a\" process=\"amplitude\" source=\"" + SS + "\"/>";

class ControllerTest : public WidgetTest
{
protected:
  void
  TearDown () override
  {
    window.reset ();
    g_clear_object (&controller);
    WidgetTest::TearDown ();
  }

  /* The controller, then a wrapper per scope path side by side. */
  void
  show (std::vector<const char *> paths)
  {
    controller = varnel_osc_controller_new (model);
    GtkWidget *box = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous (GTK_BOX (box), TRUE);
    for (const char *p : paths)
      {
        GtkWidget *w = varnel_osc_scope_wrapper_tools_new (model, scope (p)->id);
        wrappers.push_back (VARNEL_OSC_SCOPE_WRAPPER_TOOLS (w));
        varnel_osc_controller_add_scope (controller, wrappers.back ());
        gtk_box_pack_start (GTK_BOX (box), w, TRUE, TRUE, 0);
      }
    window = std::make_unique<TestWindow> (box, width * (int) paths.size (), height);
  }

  GtkWidget *scope_widget (int k) { return GTK_WIDGET (varnel_osc_scope_wrapper_tools_get_scope (wrappers[k])); }
  GtkTavloArea *area (int k) { return GTK_TAVLO_AREA (scope_widget (k)); }

  /* The tooltips of the tool buttons of a wrapper, in order. */
  std::vector<std::string>
  tools (int k)
  {
    std::vector<GtkWidget *> all;
    collect (GTK_WIDGET (wrappers[k]), &all);
    std::vector<std::string> out;
    for (GtkWidget *w : all)
      {
        g_autofree gchar *t = gtk_widget_get_tooltip_text (w);
        if (GTK_IS_BUTTON (w) && !GTK_IS_RADIO_BUTTON (w) && t != NULL)
          out.push_back (t);
      }
    return out;
  }

  /* The radio button of a wrapper with that label. */
  GtkWidget *
  radio (int k, const char *label)
  {
    std::vector<GtkWidget *> all;
    collect (GTK_WIDGET (wrappers[k]), &all);
    for (GtkWidget *w : all)
      if (GTK_IS_RADIO_BUTTON (w) && g_strcmp0 (gtk_button_get_label (GTK_BUTTON (w)), label) == 0)
        return w;
    return nullptr;
  }

  struct View
  {
    double x1, x2, y1, y2;
  };

  View
  view (int k)
  {
    View v;
    gtk_tavlo_area_get_view (area (k), &v.x1, &v.x2, &v.y1, &v.y2);
    return v;
  }

  /* The statistics window of a channel in points, after a step. */
  std::pair<gint64, gint64>
  window_of (const char *path)
  {
    gint64 first = -1, last = -1;
    NauvixComplexFloat v;
    varnel_osc_model_channel_get_math (model, channel (path)->id, VARNEL_MATH_MAX, &first, &last, &v);
    return { first, last };
  }

  /* Scope s1 in points with the x markers shown and x1 dragged from the
   * first view's (about 0) to 200, then a step. */
  void
  x1_dragged_to_200 ()
  {
    make ("<scope id=\"s1\" distance=\"4\">" + amplitude + "</scope>");
    show ({ "s1" });
    set ({ { "/s1/vmarker", g_variant_new_boolean (TRUE) } });
    play (1);
    ASSERT_TRUE (gtk_tavlo_area_set_view (area (0), -200, 1400, -1, 3)); /* 4 points a pixel */
    double px, py;
    gtk_tavlo_area_value_to_point (area (0), 0, 0, &px, &py);
    drag (scope_widget (0), px, 45, 50, 0);
    play (2);
  }

  VarnelOscController                     *controller = nullptr;
  std::vector<VarnelOscScopeWrapperTools *> wrappers;
  std::unique_ptr<TestWindow>              window;
};

TEST_F (ControllerTest, ToolSetsByScopeTypeAndKey)
{
  make ("<scope id=\"s1\" name=\"One\">" + amplitude + "</scope><scope id=\"f\" type=\"spectrum\">" + amplitude
        + "<channel id=\"p\" process=\"spectrum\" source_id=\"f/a\"/></scope><scope id=\"l\" type=\"log\"/>"
          "<scope id=\"control_scope\">" + amplitude + "</scope><scope id=\"gain_scope\">" + amplitude + "</scope>");
  show ({ "s1", "f", "l", "control_scope", "gain_scope" });
  using V = std::vector<std::string>;
  const V all = { "Shift graphic", "Measure Y", "Measure X", "Vertical markers", "Horizontal markers", "Chain" };
  const V spectrum = { "Measure Y", "Measure X", "Vertical markers", "Horizontal markers" };
  const V no_chain = { "Shift graphic", "Measure Y", "Measure X", "Vertical markers", "Horizontal markers" };
  EXPECT_EQ (tools (0), all);
  EXPECT_EQ (tools (1), spectrum);
  EXPECT_EQ (tools (2), V{});
  EXPECT_EQ (tools (3), no_chain);
  EXPECT_EQ (tools (4), no_chain);
  std::vector<GtkWidget *> parts;
  collect (GTK_WIDGET (wrappers[0]), &parts);
  bool named = false;
  for (GtkWidget *w : parts)
    named |= GTK_IS_LABEL (w) && g_strcmp0 (gtk_label_get_text (GTK_LABEL (w)), "One") == 0;
  EXPECT_TRUE (named);
  EXPECT_NE (radio (0, "Off"), nullptr);
  EXPECT_NE (radio (0, "ms"), nullptr);
}

/* "ms" in Measure X applies s1/xmeasure = 2; the markers and the view
 * follow in milliseconds, and the window stays on the same samples. */
TEST_F (ControllerTest, MeasureXInMilliseconds)
{
  make ("<scope id=\"s1\" distance=\"4\">" + amplitude + "</scope>");
  show ({ "s1" });
  set ({ { "/s1/vmarker", g_variant_new_boolean (TRUE) } });
  play (1);
  View before = view (0);
  ASSERT_NEAR (before.x2, 1024, 1e-9);
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (radio (0, "ms")), TRUE);
  EXPECT_EQ (scope ("s1")->xmeasure, VARNEL_DISTANCE_MS);
  play (2);
  EXPECT_NEAR (view (0).x2, 1024 / 100.0, 1e-9); /* 100 kHz */
  double x1, x2;
  varnel_osc_scope_get_markers (VARNEL_OSC_SCOPE (scope_widget (0)), &x1, &x2, NULL, NULL);
  EXPECT_NEAR (x2, 10.24, 1e-9);
  EXPECT_NEAR (x1, before.x1 / 100.0, 1e-9);
  play (3);
  EXPECT_EQ (window_of ("s1/a").second, 1024);
}

/* With the x markers shown, dragging x1 makes the window, a pan not. */
TEST_F (ControllerTest, MarkerDragSetsTheWindowPanDoesNot)
{
  ASSERT_NO_FATAL_FAILURE (x1_dragged_to_200 ());
  auto w = window_of ("s1/a");
  EXPECT_NEAR ((double) w.first, 200, 4.5);
  EXPECT_EQ (w.second, 1024);
  View v = view (0);
  drag (scope_widget (0), 300, 200, -40, 0);
  EXPECT_NEAR (view (0).x1, v.x1 + 160, 1e-6) << "panned";
  play (3);
  EXPECT_EQ (window_of ("s1/a"), w);

  /* Without markers a pan moves the window. */
  set ({ { "/s1/vmarker", g_variant_new_boolean (FALSE) } });
  play (4);
  ASSERT_TRUE (gtk_tavlo_area_set_view (area (0), 0, 1600, -1, 3));
  drag (scope_widget (0), 300, 200, -100, 0);
  play (5);
  EXPECT_NEAR ((double) window_of ("s1/a").first, 400, 4.5);
}

/* Markers shown from the start, still all at 0 before the first view,
 * leave the window to the view: not an empty one. */
TEST_F (ControllerTest, MarkersShownFromTheStart)
{
  make ("<scope id=\"s1\" distance=\"4\">" + amplitude + "</scope>");
  show ({ "s1" });
  set ({ { "/s1/vmarker", g_variant_new_boolean (TRUE) }, { "/s1/hmarker", g_variant_new_boolean (TRUE) } });
  play (1);
  play (2);
  EXPECT_EQ (window_of ("s1/a"), std::make_pair ((gint64) 0, (gint64) 1024));
  EXPECT_LT (channel ("s1/a")->y1, channel ("s1/a")->y2);
}

/* With the x markers shown, a new x unit keeps the window on the samples
 * between the markers: the controller sees them still in the old unit. */
TEST_F (ControllerTest, MeasureXKeepsTheMarkerWindow)
{
  ASSERT_NO_FATAL_FAILURE (x1_dragged_to_200 ());
  auto before = window_of ("s1/a");
  ASSERT_NEAR ((double) before.first, 200, 4.5);
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (radio (0, "ms")), TRUE);
  play (3);
  EXPECT_EQ (window_of ("s1/a"), before);
  double x1;
  varnel_osc_scope_get_markers (VARNEL_OSC_SCOPE (scope_widget (0)), &x1, NULL, NULL, NULL);
  EXPECT_NEAR (x1 * 100, (double) before.first, 1); /* 100 kHz */
}

/* A pan of a chained scope in metres moves the other chained scope, in
 * seconds, to the same range with the same y range. */
TEST_F (ControllerTest, ChainedPanConvertsUnits)
{
  make ("<scope id=\"m\" distance=\"0\" sound_velocity=\"1500\">" + amplitude
        + "</scope><scope id=\"s\" distance=\"1\" sound_velocity=\"1500\">" + amplitude + "</scope>");
  show ({ "m", "s" });
  play (1);
  for (int k = 0; k < 2; k++)
    {
      std::vector<GtkWidget *> all;
      collect (GTK_WIDGET (wrappers[k]), &all);
      for (GtkWidget *w : all)
        {
          g_autofree gchar *tip = gtk_widget_get_tooltip_text (w);
          if (GTK_IS_TOGGLE_BUTTON (w) && g_strcmp0 (tip, "Chain") == 0)
            gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (w), TRUE);
        }
    }
  ASSERT_TRUE (scope ("m")->chain && scope ("s")->chain);
  ASSERT_TRUE (gtk_tavlo_area_set_view (area (0), 0, 8, -1, 2));
  ASSERT_TRUE (gtk_tavlo_area_set_view (area (1), 5, 6, 7, 8));
  drag (scope_widget (0), 300, 200, -100, 0);
  View m = view (0), s = view (1);
  ASSERT_GT (m.x1, 0);
  EXPECT_NEAR (s.x1, m.x1 * 2 / 1500, 1e-12);
  EXPECT_NEAR (s.x2, m.x2 * 2 / 1500, 1e-12);
  EXPECT_EQ (s.y1, m.y1);
  EXPECT_EQ (s.y2, m.y2);
}

/* Control-click: the y view of the shown channels' norm; a double click:
 * the limits. */
TEST_F (ControllerTest, ControlClickAndDoubleClick)
{
  make ("<scope id=\"s1\" distance=\"4\">" + amplitude + "</scope>");
  show ({ "s1" });
  play (1);
  play (2);
  ASSERT_TRUE (gtk_tavlo_area_set_view (area (0), 100, 200, 5, 6));
  GtkWidget *w = scope_widget (0);
  EventCounter seen (w);
  pointer_move (w, 200, 200);
  ASSERT_TRUE (wait_for ([&] { return seen.motions >= 1; }));
  pointer_button (w, 200, 200, 1, GDK_BUTTON_PRESS, GDK_CONTROL_MASK);
  pointer_button (w, 200, 200, 1, GDK_BUTTON_RELEASE, GDK_CONTROL_MASK, true);
  ASSERT_TRUE (wait_for ([&] { return seen.releases == 1; }));
  double bottom, top;
  varnel_osc_model_scope_get_norm_view (model, scope ("s1")->id, &bottom, &top);
  View v = view (0);
  EXPECT_EQ (v.x1, 100);
  EXPECT_EQ (v.x2, 200);
  EXPECT_EQ (v.y1, bottom);
  EXPECT_EQ (v.y2, top);
  EXPECT_NEAR (channel ("s1/a")->y2, top, 1e-9) << "the window took the view";

  pointer_button (w, 200, 200, 1, GDK_BUTTON_PRESS);
  pointer_button (w, 200, 200, 1, GDK_BUTTON_RELEASE, (GdkModifierType) 0, true);
  pointer_button (w, 200, 200, 1, GDK_BUTTON_PRESS, (GdkModifierType) 0, true);
  pointer_button (w, 200, 200, 1, GDK_BUTTON_RELEASE, (GdkModifierType) 0, true);
  ASSERT_TRUE (wait_for ([&] { return seen.double_presses == 1 && seen.releases == 3; }));
  double lx1, lx2, ly1, ly2;
  gtk_tavlo_area_get_limits (area (0), &lx1, &lx2, &ly1, &ly2);
  v = view (0);
  EXPECT_EQ (v.x1, lx1);
  EXPECT_EQ (v.x2, lx2);
  EXPECT_EQ (v.y2, ly2);
}

/* The shift tool shows one channel's handle; dragging it shifts the
 * channel (the parts of a complex channel under their own path). */
TEST_F (ControllerTest, ShiftHandleDragShiftsTheChannel)
{
  make ("<scope id=\"s1\" distance=\"4\"><channel id=\"c\" process=\"complex\" source=\"" + SS
        + "\" color=\"#0000FF\"/>" + amplitude + "</scope>");
  show ({ "s1" });
  play (1);
  ASSERT_TRUE (gtk_tavlo_area_set_view (area (0), -200, 200, -150, 150));
  std::vector<GtkWidget *> all;
  collect (GTK_WIDGET (wrappers[0]), &all);
  std::vector<GtkWidget *> radios;
  for (GtkWidget *w : all)
    if (GTK_IS_RADIO_BUTTON (w) && gtk_button_get_label (GTK_BUTTON (w)) == NULL)
      radios.push_back (w);
  ASSERT_EQ (radios.size (), 3u); /* C-re, C-im, a */
  const struct
  {
    int         radio;
    const char *path;
  } cases[] = { { 1, "s1/c/im" }, { 2, "s1/a" } };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.path);
      gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (radios[c.radio]), TRUE);
      double px, py;
      gtk_tavlo_area_value_to_point (area (0), 0, channel (c.path)->value_shift, &px, &py);
      drag (scope_widget (0), px, py, 0, -30);
      EXPECT_NEAR (channel (c.path)->value_shift, 30, 1.01);
      EXPECT_EQ (channel ("s1/c/re")->value_shift, 0);
    }
  /* Off: no handle is taken, the press pans. */
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (radio (0, "Off")), TRUE);
  double px, py;
  gtk_tavlo_area_value_to_point (area (0), 0, channel ("s1/a")->value_shift, &px, &py);
  drag (scope_widget (0), px, py, 0, -30);
  EXPECT_NEAR (channel ("s1/a")->value_shift, 30, 1.01);
  EXPECT_NEAR (view (0).y1, -180, 1e-6); /* dragged up: the values follow the pointer */
}

/* The shift tool's squares follow the channels' colours; the tools can
 * be hidden. */
TEST_F (ControllerTest, ShiftSquaresFollowColoursAndToolsHide)
{
  make ("<scope id=\"s1\"><channel id=\"a\" process=\"amplitude\" source=\"" + SS + "\" color=\"#FF0000\"/></scope>");
  show ({ "s1" });
  auto square = [&] {
    std::vector<GtkWidget *> all;
    collect (GTK_WIDGET (wrappers[0]), &all);
    for (GtkWidget *w : all)
      if (GTK_IS_RADIO_BUTTON (w) && gtk_button_get_label (GTK_BUTTON (w)) == NULL)
        {
          GdkPixbuf *pixbuf = gtk_image_get_pixbuf (GTK_IMAGE (gtk_button_get_image (GTK_BUTTON (w))));
          const guchar *px = gdk_pixbuf_read_pixels (pixbuf);
          return (px[0] << 16) | (px[1] << 8) | px[2];
        }
    return -1;
  };
  play (1);
  EXPECT_EQ (square (), 0xFF0000);
  set ({ { "/s1/a/view/color", g_variant_new_string ("#00FF00") } });
  play (2);
  EXPECT_EQ (square (), 0x00FF00);

  std::vector<GtkWidget *> all;
  collect (GTK_WIDGET (wrappers[0]), &all);
  GtkWidget *box = nullptr;
  for (GtkWidget *w : all)
    if (GTK_IS_BOX (w) && gtk_widget_get_parent (w) == GTK_WIDGET (wrappers[0]))
      box = w;
  ASSERT_NE (box, nullptr);
  EXPECT_TRUE (gtk_widget_get_visible (box));
  varnel_osc_scope_wrapper_tools_show_tools (wrappers[0], FALSE);
  EXPECT_FALSE (gtk_widget_get_visible (box));
}

/* A destroyed scope widget leaves the controller's table and chain. */
TEST_F (ControllerTest, DestroyedScopeIsDropped)
{
  LogCapture log;
  make ("<scope id=\"a1\">" + amplitude + "</scope><scope id=\"a2\">" + amplitude + "</scope>");
  show ({ "a1", "a2" });
  set ({ { "/a1/chain", g_variant_new_boolean (TRUE) }, { "/a2/chain", g_variant_new_boolean (TRUE) } });
  play (1);
  gtk_widget_destroy (GTK_WIDGET (wrappers[1]));
  wrappers.pop_back ();
  set ({ { "/a2/info", g_variant_new_boolean (TRUE) } });
  play (2);
  drag (scope_widget (0), 300, 200, -50, 0);
  EXPECT_EQ (varnel_osc_controller_new (NULL), nullptr);
  EXPECT_EQ (log.messages ("VarnelOsc"), std::vector<std::string>{ "VarnelOscController: empty model" });
}

} // namespace
