/* The marker overlay in a real window: pictures checked at pixels from the
 * area's own mapping, presses and drags sent through the X server. */

#include "gtk-tavlo-marker.h"

#include "gui-support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// The area keeps a border of 30 pixels on each side: 460 - 60 = 400 and 360 - 60 = 300.
constexpr int width = 460, height = 360; /* visible 400 x 300 */

/* x value v lies on visible column v + 200.5, y value v on row 150 - v. */
void
set_view (GtkTavloArea *area)
{
  // The view spans 400 by 300 units, so one unit is one pixel. x value -100 falls at 100.5, the
  // middle of column 100, and y value 0.5 at 149.5, the middle of row 149. A failed assertion
  // leaves this function only, not its caller.
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, -200.5, 199.5, -150, 150));
}

/* A marker widget shown in a window, made under an optional CSS text
 * colour (the overlay takes its colours when it is made). */
struct Shown
{
  explicit Shown (const char *text_color = NULL)
  {
    gui_init ();
    GtkCssProvider *css = NULL;
    if (text_color != NULL)
      {
        css = gtk_css_provider_new ();
        std::string rule = std::string ("* { color: ") + text_color + "; }";
        gtk_css_provider_load_from_data (css, rule.c_str (), -1, NULL);
        // The rule applies to the whole screen, at user priority so that it wins over the theme.
        gtk_style_context_add_provider_for_screen (gdk_screen_get_default (), GTK_STYLE_PROVIDER (css),
                                                   GTK_STYLE_PROVIDER_PRIORITY_USER);
      }
    widget = gtk_tavlo_marker_new ();
    if (css != NULL)
      {
        // The rule is withdrawn as soon as the widget is made, so that it doesn't colour the
        // widgets of later cases. The provider's own reference is dropped after that.
        gtk_style_context_remove_provider_for_screen (gdk_screen_get_default (), GTK_STYLE_PROVIDER (css));
        g_object_unref (css);
      }
    marker = GTK_TAVLO_MARKER (widget);
    area = GTK_TAVLO_AREA (widget);
    window = std::make_unique<TestWindow> (widget, width, height);
    set_view (area);
  }

  /* Widget pixel of a value point. */
  void pixel (double xv, double yv, double *x, double *y) const
  {
    gtk_tavlo_area_value_to_point (area, xv, yv, x, y);
    *x = std::floor (*x);
    *y = std::floor (*y);
  }

  guint32 add (const char *name, const char *color, gboolean vertical, gboolean movable, double pos)
  {
    guint32 id = gtk_tavlo_marker_add (marker, name, color, vertical, movable);
    // Both coordinates get pos, so the same helper serves vertical markers, which use x, and
    // horizontal ones, which use y.
    gtk_tavlo_marker_set_pos (marker, id, pos, pos);
    gtk_tavlo_marker_set_show (marker, id, TRUE);
    return id;
  }

  // widget, marker and area are three typed views of one object, shown in window.
  GtkWidget                  *widget;
  GtkTavloMarker             *marker;
  GtkTavloArea               *area;
  std::unique_ptr<TestWindow> window;
};

/* Visible offsets are widget pixels less 30. */
constexpr int m = 30;

struct Check
{
  // The colour is given with components of 0 or 1. When lit is false the pixel must merely not
  // have that colour; it may have any other.
  int  x, y;  /* visible pixel */
  int  r, g, b;
  bool lit;
};

struct PictureCase
{
  // build puts its markers on a freshly shown widget; the picture is taken afterwards and compared
  // with checks.
  const char                        *name;
  std::function<void (Shown &)>      build;
  std::vector<Check>                 checks;
};

TEST (MarkerPictures, LinesLabelsAndPoints)
{
  // Markers at x value -100 are looked for on column 100, and 0 falls on column 200. Red or blue
  // is the line and black the inside of a label box, so a black check at 103,4 asks whether there
  // is a box right of the line.
  const PictureCase cases[] = {
    { "fixed vertical: solid, no name no label",
      [] (Shown &s) { s.add (NULL, "red", TRUE, FALSE, -100); },
      { { 100, 2, 1, 0, 0, true }, { 100, 38, 1, 0, 0, true }, { 100, 43, 1, 0, 0, true },
        { 100, 290, 1, 0, 0, true }, { 102, 150, 1, 0, 0, false }, { 103, 4, 0, 0, 0, false } } },
    { "fixed vertical with a name: a box",
      [] (Shown &s) { s.add ("D", "red", TRUE, FALSE, -100); },
      { { 103, 4, 0, 0, 0, true }, { 97, 4, 0, 0, 0, false } } },
    { "movable vertical: dashes 37-40, 47-50",
      [] (Shown &s) { s.add (NULL, "red", TRUE, TRUE, -100); },
      { { 100, 37, 1, 0, 0, true }, { 100, 40, 1, 0, 0, true }, { 100, 42, 1, 0, 0, false },
        { 100, 45, 1, 0, 0, false }, { 100, 47, 1, 0, 0, true }, { 100, 50, 1, 0, 0, true },
        { 100, 20, 1, 0, 0, false }, { 105, 10, 0, 0, 0, false } } },
    { "movable horizontal: dashes along x",
      [] (Shown &s) { s.add (NULL, "red", FALSE, TRUE, 0.5); },
      { { 37, 149, 1, 0, 0, true }, { 40, 149, 1, 0, 0, true }, { 43, 149, 1, 0, 0, false },
        { 47, 149, 1, 0, 0, true }, { 303, 149, 1, 0, 0, false } } },
    { "hidden marker: nothing",
      [] (Shown &s) {
        // add shows the marker, so it has to be hidden again here.
        guint32 id = s.add ("D", "red", TRUE, FALSE, -100);
        gtk_tavlo_marker_set_show (s.marker, id, FALSE);
      },
      { { 100, 150, 1, 0, 0, false }, { 103, 4, 0, 0, 0, false } } },
    { "Time drawn over the other markers",
      [] (Shown &s) {
        // The Time marker is added between two blue ones at the same place. Red on top therefore
        // can't come from being added first or last.
        s.add (NULL, "blue", TRUE, FALSE, 0);
        s.add ("Time", "red", TRUE, FALSE, 0);
        s.add (NULL, "blue", TRUE, FALSE, 0);
      },
      { { 200, 150, 1, 0, 0, true } } },
    { "Time box right of its line",
      [] (Shown &s) { s.add ("Time", "red", TRUE, FALSE, -100); },
      { { 103, 4, 0, 0, 0, true }, { 97, 4, 0, 0, 0, false } } },
    { "Time box flipped left at the right edge",
      [] (Shown &s) { s.add ("Time", "red", TRUE, FALSE, 195); },
      { { 392, 4, 0, 0, 0, true }, { 398, 4, 0, 0, 0, false } } },
    { "point: disc r 6, ring r 12",
      [] (Shown &s) {
        // A point sits at x value 0, column 200, and 19.5 puts it on row 150 - 19.5 = 130.5, that
        // is 130. At 5 pixels off the disc is hit, at 8 there is a gap, at 12 the ring and at 15
        // nothing.
        guint32 p = gtk_tavlo_marker_point_add (s.marker, "lime");
        gtk_tavlo_marker_point_set_pos (s.marker, p, 19.5);
        gtk_tavlo_marker_point_set_show (s.marker, p, TRUE);
      },
      { { 200, 130, 0, 1, 0, true }, { 205, 130, 0, 1, 0, true }, { 200, 125, 0, 1, 0, true },
        { 208, 130, 0, 1, 0, false }, { 212, 130, 0, 1, 0, true }, { 200, 118, 0, 1, 0, true },
        { 215, 130, 0, 1, 0, false } } },
    { "hidden point: nothing",
      [] (Shown &s) {
        // The point has a position but was never shown: a new point starts hidden.
        guint32 p = gtk_tavlo_marker_point_add (s.marker, "lime");
        gtk_tavlo_marker_point_set_pos (s.marker, p, 19.5);
      },
      { { 200, 130, 0, 1, 0, false } } },
  };
  for (const PictureCase &c : cases)
    {
      SCOPED_TRACE (c.name);
      // Each case gets a new widget and window, so no marker of an earlier case is in the picture.
      Shown s;
      c.build (s);
      Picture picture (s.widget);
      for (const Check &k : c.checks)
        EXPECT_EQ (picture.is (k.x + m, k.y + m, k.r, k.g, k.b), k.lit)
          << "visible pixel " << k.x << "," << k.y;
    }
}

TEST (MarkerPictures, OutlineGreyFollowsTheTextColour)
{
  const struct
  {
    // The three greys fit 1 less the luminance, held between 0.4 and 0.8. For #666666, 102 / 255 =
    // 0.4 gives 0.6 * 255 = 153; black would give 1 and is held at 204, white would give 0 and is
    // held at 102.
    const char *text;
    int         grey; /* 0 to 255 */
  } cases[] = {
    { "#000000", 204 }, /* luminance 0: 0.8 */
    { "#666666", 153 }, /* luminance 0.4: 1 - 0.4 */
    { "#ffffff", 102 }, /* luminance 1: 0.4 */
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.text);
      Shown s (c.text);
      /* x value -100.5: the line at visible x 100, the box's left edge on
       * column 101, its top edge on row 1. */
      s.add ("D", "red", TRUE, FALSE, -100.5);
      Picture picture (s.widget);
      // One pixel is on the left edge and one on the top edge, both away from the corner. Alpha is
      // compared as well, as a half covered pixel would have a mixed colour; 2 allows for
      // rounding.
      for (auto xy : { std::make_pair (101, 10), std::make_pair (104, 1) })
        {
          Picture::Pixel p = picture.at (xy.first + m, xy.second + m);
          EXPECT_EQ (p.a, 255);
          EXPECT_NEAR (p.r, c.grey, 2);
          EXPECT_NEAR (p.g, c.grey, 2);
          EXPECT_NEAR (p.b, c.grey, 2);
        }
    }
}

/* Presses and drags through the X server. */
class MarkerPress : public ::testing::Test
{
protected:
  void SetUp () override
  {
    s = std::make_unique<Shown> ();
    // In this mode a press that no marker takes pans the view, which is how the tests below tell a
    // miss from a hit.
    gtk_tavlo_area_control_set_scroll_mode (s->area, 1);
    // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs. It
    // can't capture anything, so the fixture travels as the user data.
    g_signal_connect (s->widget, "marker-pos-changed", G_CALLBACK (+[] (GtkWidget *, gpointer p) {
      static_cast<MarkerPress *> (p)->marker_moves++;
    }), this);
    g_signal_connect (s->widget, "point-pos-changed", G_CALLBACK (+[] (GtkWidget *, guint id, gpointer p) {
      static_cast<MarkerPress *> (p)->point_moves.push_back (id);
    }), this);
  }

  /* Presses at (x, y), moves by (dx, dy) and releases; widget pixels. */
  void drag (double x, double y, double dx, double dy)
  {
    // The counter is new for each drag, so its counts start at zero. Every event is waited for
    // before the next is sent, so that the press is seen at its own place and the second motion
    // comes while the button is down. An assertion that fails ends the drag but not the test that
    // called it.
    EventCounter seen (s->widget);
    pointer_move (s->widget, x, y);
    ASSERT_TRUE (wait_for ([&] { return seen.motions >= 1; }));
    pointer_button (s->widget, x, y, 1, GDK_BUTTON_PRESS);
    ASSERT_TRUE (wait_for ([&] { return seen.presses == 1; }));
    pointer_move (s->widget, x + dx, y + dy);
    ASSERT_TRUE (wait_for ([&] { return seen.motions >= 2; }));
    pointer_button (s->widget, x + dx, y + dy, 1, GDK_BUTTON_RELEASE);
    ASSERT_TRUE (wait_for ([&] { return seen.releases == 1; }));
  }

  double view_min_x ()
  {
    // The other three ends of the view aren't wanted and are passed as NULL.
    double v;
    gtk_tavlo_area_get_view (s->area, &v, NULL, NULL, NULL);
    return v;
  }

  std::unique_ptr<Shown> s;
  // For markers just the number of signals is kept; for points the id of each signal is kept in
  // order of arrival.
  int                    marker_moves = 0;
  std::vector<guint>     point_moves;
};

TEST_F (MarkerPress, MovableMarkersAreTakenInTheirBandsOnly)
{
  /* Vertical marker at widget x 130.5, horizontal one at widget y 179.5. */
  const struct
  {
    // The band reaches about 10 pixels to either side of the line: for a line at 130.5, 121 and
    // 140 are 9.5 away and taken, 141 is 10.5 away and not. Along the line, a vertical marker is
    // taken from y 35 to 61 and a horizontal one from x 35 to 59.
    bool   vertical;
    double x, y;
    bool   taken;
  } cases[] = {
    { true, 130, 50, true },   { true, 121, 35, true },   { true, 140, 61, true },
    { true, 130, 34, false },  { true, 130, 62, false },  { true, 141, 50, false },
    { false, 50, 180, true },  { false, 35, 170, true },  { false, 59, 189, true },
    { false, 34, 180, false }, { false, 60, 180, false }, { false, 50, 190, false },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (std::to_string (c.x) + "," + std::to_string (c.y));
      // A missed press has panned the view in an earlier case, so it is put back before the marker
      // is placed.
      set_view (s->area);
      guint32 id = s->add (NULL, "red", c.vertical, TRUE, c.vertical ? -100 : 0.5);
      int moves = marker_moves;
      drag (c.x, c.y, 40, -30);
      double want_x, want_y;
      // The marker goes to where the pointer ends, without keeping the distance to where it was
      // grabbed. From x 130 the pointer ends at 170, and as -100 lies at 130.5 this is -60.5.
      gtk_tavlo_area_point_to_value (s->area, c.x + 40, c.y - 30, &want_x, &want_y);
      if (c.taken)
        {
          EXPECT_EQ (view_min_x (), -200.5) << "a taken press does not pan";
          EXPECT_GT (marker_moves, moves);
          EXPECT_DOUBLE_EQ (gtk_tavlo_marker_get_pos (s->marker, id), c.vertical ? want_x : want_y);
        }
      else
        {
          // Moving the pointer 40 pixels to the right lowers the view's left end by 40 units:
          // -200.5 - 40 = -240.5.
          EXPECT_DOUBLE_EQ (view_min_x (), -240.5) << "a miss pans";
          EXPECT_EQ (marker_moves, moves);
        }
      // The marker is removed, as it could otherwise take the press of a following case.
      gtk_tavlo_marker_remove (s->marker, id);
    }
}

TEST_F (MarkerPress, HiddenAndFixedMarkersAreNotTaken)
{
  guint32 hidden = s->add (NULL, "red", TRUE, TRUE, -100);
  // The hidden marker is movable and the fixed one is shown, so each lacks one condition only.
  // Both lie under the press at x 130, which must pass through them and pan.
  gtk_tavlo_marker_set_show (s->marker, hidden, FALSE);
  guint32 fixed = s->add ("D", "red", TRUE, FALSE, -100);
  drag (130, 50, 40, 0);
  EXPECT_EQ (marker_moves, 0);
  EXPECT_EQ (gtk_tavlo_marker_get_pos (s->marker, hidden), -100);
  EXPECT_EQ (gtk_tavlo_marker_get_pos (s->marker, fixed), -100);
  EXPECT_DOUBLE_EQ (view_min_x (), -240.5);
}

TEST_F (MarkerPress, OfTwoMarkersUnderThePointerOneIsDragged)
{
  guint32 a = s->add (NULL, "red", TRUE, TRUE, -100);
  guint32 b = s->add (NULL, "red", TRUE, TRUE, -95);
  // The lines are at 130.5 and 135.5, so the press at 133 is 2.5 from both. Which of the two moves
  // is left open; it must be one and not both, and the view must stay.
  drag (133, 50, 60, 0);
  int moved = (gtk_tavlo_marker_get_pos (s->marker, a) != -100)
              + (gtk_tavlo_marker_get_pos (s->marker, b) != -95);
  EXPECT_EQ (moved, 1);
  EXPECT_EQ (view_min_x (), -200.5);
}

TEST_F (MarkerPress, PointsAreDraggedAndResetByADoubleClick)
{
  guint32 p = gtk_tavlo_marker_point_add (s->marker, "lime");
  gtk_tavlo_marker_point_set_pos (s->marker, p, 2.5);
  gtk_tavlo_marker_point_set_show (s->marker, p, TRUE);
  double x, y;
  gtk_tavlo_area_value_to_point (s->area, 0, 2.5, &x, &y);
  x = std::floor (x); /* events carry whole pixels */
  y = std::floor (y);

  /* A drag from 14 pixels off the centre moves the point by the pointer. */
  drag (x + 14, y - 14, 0, -20);
  double want;
  // The centre is at pixel 230,177, so the press is at 244,163, outside the drawn ring of radius
  // 12 and still taken. The pointer ends at y 143, 113 in the visible part, which makes the value
  // 150 - 113 = 37.
  gtk_tavlo_area_point_to_value (s->area, x + 14, y - 34, NULL, &want);
  EXPECT_DOUBLE_EQ (gtk_tavlo_marker_point_get_pos (s->marker, p), want);
  EXPECT_FALSE (point_moves.empty ());
  for (guint id : point_moves)
    EXPECT_EQ (id, p);
  EXPECT_EQ (view_min_x (), -200.5);

  /* Back to 2.5; a double click sets 0 once and starts no drag. */
  gtk_tavlo_marker_point_set_pos (s->marker, p, 2.5);
  // The list is cleared after the position is set, so that the single signal expected below
  // belongs to the double click.
  point_moves.clear ();
  EventCounter seen (s->widget);
  pointer_move (s->widget, x, y);
  ASSERT_TRUE (wait_for ([&] { return seen.motions >= 1; }));
  for (int k = 0; k < 2; k++)
    {
      pointer_button (s->widget, x, y, 1, GDK_BUTTON_PRESS, (GdkModifierType) 0, k > 0);
      pointer_button (s->widget, x, y, 1, GDK_BUTTON_RELEASE, (GdkModifierType) 0, true);
    }
  ASSERT_TRUE (wait_for ([&] { return seen.double_presses == 1 && seen.releases == 2; }));
  EXPECT_EQ (gtk_tavlo_marker_point_get_pos (s->marker, p), 0);
  EXPECT_EQ (point_moves, std::vector<guint> ({ p }));
  int motions = seen.motions;
  // With the button up, a move well away from the centre must neither change the position nor add
  // a signal.
  pointer_move (s->widget, x + 5, y - 40);
  ASSERT_TRUE (wait_for ([&] { return seen.motions > motions; }));
  EXPECT_EQ (gtk_tavlo_marker_point_get_pos (s->marker, p), 0);
  EXPECT_EQ (point_moves.size (), 1u);
}

TEST (MarkerCalls, UnknownIdsAndWrongInstances)
{
  gui_init ();
  // The widget is in no window here; the reference is taken explicitly and dropped at the end.
  GtkWidget *widget = g_object_ref_sink (gtk_tavlo_marker_new ());
  GtkTavloMarker *marker = GTK_TAVLO_MARKER (widget);
  guint32 a = gtk_tavlo_marker_add (marker, NULL, "red", TRUE, TRUE);
  // A colour text that can't be read doesn't stop the marker from being added: it still gets an id
  // of its own, other than 0.
  guint32 b = gtk_tavlo_marker_add (marker, "b", "not a colour", FALSE, FALSE);
  guint32 p = gtk_tavlo_marker_point_add (marker, "red");
  EXPECT_NE (a, 0u);
  EXPECT_NE (b, 0u);
  EXPECT_NE (a, b);
  EXPECT_NE (p, 0u);
  EXPECT_EQ (gtk_tavlo_marker_get_pos (marker, a), 0);
  gtk_tavlo_marker_set_pos (marker, a, 3, 4);
  // A vertical marker reports x, the first of the two numbers. 0 is the answer for a new marker
  // and for an unknown id alike, so it doesn't tell whether a marker exists.
  EXPECT_EQ (gtk_tavlo_marker_get_pos (marker, a), 3);
  gtk_tavlo_marker_remove (marker, a);
  EXPECT_EQ (gtk_tavlo_marker_get_pos (marker, a), 0);
  gtk_tavlo_marker_set_pos (marker, a, 5, 5); /* no such id: nothing */
  EXPECT_EQ (gtk_tavlo_marker_get_pos (marker, a), 0);
  gtk_tavlo_marker_point_remove (marker, p);
  gtk_tavlo_marker_point_set_pos (marker, p, 5);
  EXPECT_EQ (gtk_tavlo_marker_point_get_pos (marker, p), 0);

  /* Every function, gtk_tavlo_marker_add too, refuses another instance. */
  GtkWidget *scope = g_object_ref_sink (gtk_tavlo_scope_new ());
  // A plain cast is used because the checked GTK_TAVLO_MARKER macro would itself complain about
  // the wrong type before the function's own test is reached.
  GtkTavloMarker *wrong = (GtkTavloMarker *) scope;
  // The message has to be announced before the call and is asserted after it. A refused call
  // returns 0, which is no valid id.
  g_test_expect_message ("VarnelOsc", G_LOG_LEVEL_CRITICAL, "*GTK_IS_TAVLO_MARKER*");
  EXPECT_EQ (gtk_tavlo_marker_add (wrong, "x", "red", TRUE, TRUE), 0u);
  g_test_assert_expected_messages ();
  g_test_expect_message ("VarnelOsc", G_LOG_LEVEL_CRITICAL, "*GTK_IS_TAVLO_MARKER*");
  EXPECT_EQ (gtk_tavlo_marker_point_get_pos (wrong, 1), 0);
  g_test_assert_expected_messages ();
  g_object_unref (scope);
  g_object_unref (widget);
}

}  // namespace
