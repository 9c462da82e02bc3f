/* The plotting area in a real window: mapping, views, mouse navigation
 * through the X server, resizing. */

#include "gtk-tavlo-area.h"

#include "gui-support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testing_support;

namespace {

struct View
{
  // In the argument order of gtk_tavlo_area_set_view, so the tables below can be written as brace
  // lists.
  double min_x, max_x, min_y, max_y;
};

View
view_of (GtkTavloArea *area)
{
  View v;
  gtk_tavlo_area_get_view (area, &v.min_x, &v.max_x, &v.min_y, &v.max_y);
  return v;
}

class AreaTest : public ::testing::Test
{
protected:
  // The area keeps a margin of 30 pixels on each side, so 400 x 300 pixels stay visible and the
  // tests get round scales.
  static constexpr int width = 460, height = 360;

  void SetUp () override
  {
    gui_init ();
    widget = gtk_tavlo_area_new ();
    area = GTK_TAVLO_AREA (widget);
    window = new TestWindow (widget, width, height);
  }

  void TearDown () override { delete window; }

  /* Sends the press, motions and release of a first-button drag and
   * waits until the widget has seen each. */
  void drag (double x0, double y0, double x1, double y1)
  {
    // Each wait holds back the next event until the widget has seen the last one, so the press
    // lands at the start point. A failed ASSERT_TRUE leaves only this helper; the calling test
    // goes on.
    EventCounter seen (widget);
    pointer_move (widget, x0, y0);
    ASSERT_TRUE (wait_for ([&] { return seen.motions >= 1; }));
    pointer_button (widget, x0, y0, 1, GDK_BUTTON_PRESS);
    ASSERT_TRUE (wait_for ([&] { return seen.presses == 1; }));
    pointer_move (widget, x1, y1);
    ASSERT_TRUE (wait_for ([&] { return seen.motions >= 2; }));
    pointer_button (widget, x1, y1, 1, GDK_BUTTON_RELEASE);
    ASSERT_TRUE (wait_for ([&] { return seen.releases == 1; }));
  }

  // X reports a wheel notch as a press of button 4 (up) or 5 (down), which GDK turns into a scroll
  // event, so the wait counts scrolls and not presses. The release makes no scroll event and is
  // not waited for.
  void wheel (double x, double y, guint button, GdkModifierType mods)
  {
    EventCounter seen (widget);
    pointer_move (widget, x, y);
    ASSERT_TRUE (wait_for ([&] { return seen.motions >= 1; }));
    pointer_button (widget, x, y, button, GDK_BUTTON_PRESS, mods);
    ASSERT_TRUE (wait_for ([&] { return seen.scrolls == 1; }));
    pointer_button (widget, x, y, button, GDK_BUTTON_RELEASE, mods);
  }

  GtkWidget    *widget;
  GtkTavloArea *area;
  TestWindow   *window;
};

TEST_F (AreaTest, NewAreaShowsAndIsLimitedToTheUnsetRectangle)
{
  // The view and the limits start out as the same rectangle, so one loop checks both.
  View v = view_of (area), l;
  gtk_tavlo_area_get_limits (area, &l.min_x, &l.max_x, &l.min_y, &l.max_y);
  for (const View &r : { v, l })
    {
      EXPECT_EQ (r.min_x, 0);
      EXPECT_EQ (r.max_x, 2);
      EXPECT_EQ (r.min_y, -1);
      EXPECT_EQ (r.max_y, 1);
    }
  gint w, h, vw, vh;
  gtk_tavlo_area_get_size (area, &w, &h);
  gtk_tavlo_area_get_visible_size (area, &vw, &vh);
  EXPECT_EQ (w, width);
  EXPECT_EQ (h, height);
  EXPECT_EQ (vw, width - 60);
  EXPECT_EQ (vh, height - 60);
}

TEST_F (AreaTest, MappingPutsTheViewInTheVisibleAreaAndRoundTrips)
{
  // A plain range, a very large x range beside a very small y range, and a view that does not
  // contain zero.
  const View views[] = { { 0, 2, -1, 1 }, { -1000, 5e6, 1e-6, 3e-6 }, { 3.5, 3.75, -80, -20 } };
  const double vw = width - 60, vh = height - 60;
  for (const View &v : views)
    {
      ASSERT_TRUE (gtk_tavlo_area_set_view (area, v.min_x, v.max_x, v.min_y, v.max_y));
      // Values grow upwards but pixels downwards, so max_y belongs to the top edge at 30. The
      // centre of the third view, (3.625, -50), belongs at (230, 180).
      struct { double xv, yv, x, y; } corners[] = {
        { v.min_x, v.max_y, 30, 30 },
        { v.max_x, v.min_y, 30 + vw, 30 + vh },
        { (v.min_x + v.max_x) / 2, (v.min_y + v.max_y) / 2, 30 + vw / 2, 30 + vh / 2 },
      };
      for (const auto &c : corners)
        {
          double x, y, vx, vy, xv, yv;
          gtk_tavlo_area_value_to_point (area, c.xv, c.yv, &x, &y);
          gtk_tavlo_area_visible_value_to_point (area, c.xv, c.yv, &vx, &vy);
          EXPECT_NEAR (x, c.x, 1e-6);
          EXPECT_NEAR (y, c.y, 1e-6);
          // The visible variant counts from the corner of the visible area, 30 pixels in from the
          // widget's corner.
          EXPECT_NEAR (vx, c.x - 30, 1e-6);
          EXPECT_NEAR (vy, c.y - 30, 1e-6);
          gtk_tavlo_area_point_to_value (area, x, y, &xv, &yv);
          // The tolerance follows the range: the second view spans only 2e-6 in y, so a fixed 1e-9
          // would be far too loose there.
          EXPECT_NEAR (xv, c.xv, 1e-9 * (v.max_x - v.min_x));
          EXPECT_NEAR (yv, c.yv, 1e-9 * (v.max_y - v.min_y));
        }
    }
}

TEST_F (AreaTest, RefusesViewsThatAreNotFiniteOrEmpty)
{
  const double nan = std::numeric_limits<double>::quiet_NaN ();
  const double inf = std::numeric_limits<double>::infinity ();
  // The last entry has finite ends, but its width of 3.4e308 overflows a double to infinity. The
  // others have an end that is not finite, or a minimum equal to or above the maximum.
  const View refused[] = {
    { nan, 1, 0, 1 }, { 0, inf, 0, 1 }, { 0, 1, -inf, 1 }, { 0, 1, 0, nan },
    { 1, 1, 0, 1 },   { 2, 1, 0, 1 },   { 0, 1, 1, 1 },    { 0, 1, 1, 0 },
    { -1.7e308, 1.7e308, 0, 1 },
  };
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, -5, 5, -2, 2));
  for (const View &v : refused)
    {
      EXPECT_FALSE (gtk_tavlo_area_set_view (area, v.min_x, v.max_x, v.min_y, v.max_y))
        << v.min_x << " " << v.max_x << " " << v.min_y << " " << v.max_y;
      View now = view_of (area);
      EXPECT_EQ (now.min_x, -5);
      EXPECT_EQ (now.max_x, 5);
      EXPECT_EQ (now.min_y, -2);
      EXPECT_EQ (now.max_y, 2);
    }
}

TEST_F (AreaTest, FirstButtonDragPansByItsPixelsInScrollModeOne)
{
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 400, 0, 300));  /* one value per pixel */

  drag (100, 100, 150, 130);  /* scroll mode 0: nothing moves */
  View v = view_of (area);
  EXPECT_EQ (v.min_x, 0);
  EXPECT_EQ (v.max_y, 300);

  gtk_tavlo_area_control_set_scroll_mode (area, 1);
  /* A handler after the class handler already reads the new view. */
  double seen_min_x = 0;
  // Connected this way the handler runs after the class handler, and only if that one returns
  // FALSE, since TRUE stops the emission. The + turns the lambda into the plain function pointer
  // that G_CALLBACK casts.
  g_signal_connect_after (widget, "motion-notify-event", G_CALLBACK (+[] (GtkWidget *w, GdkEvent *, gpointer p) {
    gtk_tavlo_area_get_view (GTK_TAVLO_AREA (w), static_cast<double *> (p), NULL, NULL, NULL);
    return FALSE;
  }), &seen_min_x);
  drag (100, 100, 150, 130);
  // The content follows the pointer: 50 pixels to the right take 50 off both x edges, and 30
  // pixels down add 30 to both y edges.
  v = view_of (area);
  EXPECT_DOUBLE_EQ (v.min_x, -50);
  EXPECT_DOUBLE_EQ (v.max_x, 350);
  EXPECT_DOUBLE_EQ (v.min_y, 30);
  EXPECT_DOUBLE_EQ (v.max_y, 330);
  EXPECT_DOUBLE_EQ (seen_min_x, -50);

  /* Moving without a button pressed pans no more. */
  EventCounter seen (widget);
  // A pan still going on would shift the view by another 50, to -100.
  pointer_move (widget, 200, 200);
  ASSERT_TRUE (wait_for ([&] { return seen.motions >= 1; }));
  EXPECT_DOUBLE_EQ (view_of (area).min_x, -50);
}

TEST_F (AreaTest, ModifiedWheelZoomsAboutThePointerPlainWheelPassesOn)
{
  gtk_tavlo_area_control_set_scroll_mode (area, 1);
  struct Case
  {
    const char     *name;
    GdkModifierType mods;
    guint           button;
    double          kx, ky; /* range factors */
  } cases[] = {
    { "control up", GDK_CONTROL_MASK, 4, 0.8, 1 },
    { "control down", GDK_CONTROL_MASK, 5, 1.25, 1 },
    { "shift up", GDK_SHIFT_MASK, 4, 1, 0.8 },
    { "alt up", GDK_MOD1_MASK, 4, 0.8, 0.8 },
    { "plain up", (GdkModifierType) 0, 4, 1, 1 },
  };
  int window_scrolls = 0;
  // GTK hands an event that the area leaves unhandled on to its parents, so this counts the wheel
  // events the area did not take.
  g_signal_connect (window->window (), "scroll-event", G_CALLBACK (+[] (GtkWidget *, GdkEvent *, gpointer p) {
    ++*static_cast<int *> (p);
    return FALSE;
  }), &window_scrolls);

  // Away from the centre, so a zoom about the centre would fail. The pointer is a quarter of the
  // way across, at x = 12.5; "control up" shrinks the x range from 10 to 8, so the view must
  // become 10.5 to 18.5.
  const double px = 130, py = 250;
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      ASSERT_TRUE (gtk_tavlo_area_set_view (area, 10, 20, -4, 4));
      double xv0, yv0;
      gtk_tavlo_area_point_to_value (area, px, py, &xv0, &yv0);
      int passed = window_scrolls;
      wheel (px, py, c.button, c.mods);
      View v = view_of (area);
      EXPECT_NEAR (v.max_x - v.min_x, 10 * c.kx, 1e-9);
      EXPECT_NEAR (v.max_y - v.min_y, 8 * c.ky, 1e-9);
      double xv, yv;
      gtk_tavlo_area_point_to_value (area, px, py, &xv, &yv);
      EXPECT_NEAR (xv, xv0, 1e-9);
      EXPECT_NEAR (yv, yv0, 1e-9);
      if (c.mods == 0)
        {
          EXPECT_TRUE (wait_for ([&] { return window_scrolls == passed + 1; }))
            << "a plain wheel reaches the page around the area";
        }
    }
}

TEST_F (AreaTest, ResizeKeepsTheViewOrTheScale)
{
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 400, 0, 300));
  /* Default: the values per pixel and the top left corner stay. */
  ASSERT_TRUE (window->resize (width + 100, height + 50));
  // The visible area is now 500 x 350 at one value per pixel: max_x becomes 500 and, with max_y
  // held at 300, min_y becomes -50.
  View v = view_of (area);
  EXPECT_DOUBLE_EQ (v.min_x, 0);
  EXPECT_DOUBLE_EQ (v.max_x, 500);
  EXPECT_DOUBLE_EQ (v.min_y, -50);
  EXPECT_DOUBLE_EQ (v.max_y, 300);

  gtk_tavlo_area_set_scale_on_resize (area, TRUE);
  ASSERT_TRUE (window->resize (width, height));
  // This time the view stays and the scale gives way: 500 values share 400 pixels, 0.8 pixel each.
  v = view_of (area);
  EXPECT_DOUBLE_EQ (v.min_x, 0);
  EXPECT_DOUBLE_EQ (v.max_x, 500);
  EXPECT_DOUBLE_EQ (v.min_y, -50);
  EXPECT_DOUBLE_EQ (v.max_y, 300);
  double x, y;
  gtk_tavlo_area_value_to_point (area, 500, -50, &x, &y);
  EXPECT_DOUBLE_EQ (x, width - 30);
  EXPECT_DOUBLE_EQ (y, height - 30);
}

}  // namespace
