/* The scope's curves, checked by pixels at the points the area's own
 * mapping gives. */

#include "gtk-tavlo-scope.h"

#include "gui-support.h"
#include "log-capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace testing_support;

namespace {

const float nan_f = std::numeric_limits<float>::quiet_NaN ();
const float inf_f = std::numeric_limits<float>::infinity ();

class ScopeTest : public ::testing::Test
{
protected:
  static constexpr int width = 460, height = 360; /* visible 400 x 300 */

  void SetUp () override
  {
    gui_init ();
    widget = gtk_tavlo_scope_new ();
    scope = GTK_TAVLO_SCOPE (widget);
    area = GTK_TAVLO_AREA (widget);
    window = new TestWindow (widget, width, height);
  }

  void TearDown () override { delete window; }

  /* A red channel of the samples. */
  gint red_channel (const std::vector<float> &samples, double shift, double step, gint type)
  {
    gint ch = gtk_tavlo_scope_add_channel (scope);
    gtk_tavlo_scope_set_channel_color (scope, ch, 1, 0, 0);
    gtk_tavlo_scope_set_channel_time_param (scope, ch, shift, step);
    gtk_tavlo_scope_set_channel_draw_type (scope, ch, type);
    gtk_tavlo_scope_set_channel_data (scope, ch, (guint) samples.size (), samples.data ());
    return ch;
  }

  /* The widget pixel holding the value point. */
  void pixel (double xv, double yv, double *x, double *y)
  {
    // The mapping gives fractions of a pixel; rounding down picks the pixel that contains the
    // point.
    gtk_tavlo_area_value_to_point (area, xv, yv, x, y);
    *x = std::floor (*x);
    *y = std::floor (*y);
  }

  GtkWidget     *widget;
  GtkTavloScope *scope;
  GtkTavloArea  *area;
  TestWindow    *window;
};

TEST_F (ScopeTest, EachDrawTypeMarksItsPixels)
{
  /* 20 pixels between samples, all at 0. */
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 20, -1.5, 1.5));
  // Steps from the middle sample: its centre, 3 right, a diagonal, halfway to the next sample, and
  // 3 below. The halfway pixel is lit only for types with a line, the diagonal one only for big
  // dots.
  const struct { int dx, dy; } offsets[] = { { 0, 0 }, { 3, 0 }, { 2, 2 }, { 10, 0 }, { 0, 3 } };
  const struct
  {
    gint        type;
    const char *name;
    // One flag per entry of offsets, in the same order.
    bool        lit[5];
  } cases[] = {
    { 1, "line", { true, true, false, true, false } },
    { 2, "dots", { true, false, false, false, false } },
    { 3, "big dots", { true, true, true, false, true } },
    { 4, "dots and line", { true, true, false, true, false } },
    { 5, "crosses", { true, true, false, false, true } },
    { 6, "crosses and line", { true, true, false, true, true } },
  };
  gint ch = red_channel ({ 0, 0, 0, 0, 0 }, 2, 1, 1);
  double x, y;
  pixel (4, 0, &x, &y); /* the middle sample */
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      gtk_tavlo_scope_set_channel_draw_type (scope, ch, c.type);
      Picture picture (widget);
      for (int k = 0; k < 5; k++)
        EXPECT_EQ (picture.is (x + offsets[k].dx, y + offsets[k].dy, 1, 0, 0), c.lit[k])
          << "offset " << offsets[k].dx << "," << offsets[k].dy;
    }
}

TEST_F (ScopeTest, TimeAndValueParametersPlaceTheSamplesAndTheViewClipsThem)
{
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 20, -1.5, 1.5));
  gint ch = red_channel ({ 0, 0.25, 0.5 }, 2.5, 0.5, 2);
  // The scale applies before the shift: sample 0.25 lands at 0.25 * 2 - 0.5 = 0, while shifting
  // first would give -0.5. Its x is 2.5 + 1 * 0.5 = 3.
  gtk_tavlo_scope_set_channel_value_param (scope, ch, -0.5, 2);
  /* A green line from outside the visible area into it. */
  gint green = gtk_tavlo_scope_add_channel (scope);
  gtk_tavlo_scope_set_channel_color (scope, green, 0, 1, 0);
  // The two samples lie at x = -1 and x = 1, so the line starts left of the view and only its half
  // from x = 0 on may show.
  gtk_tavlo_scope_set_channel_time_param (scope, green, -1, 2);
  const float flat[] = { 1, 1 };
  gtk_tavlo_scope_set_channel_data (scope, green, 2, flat);

  Picture picture (widget);
  double x, y;
  for (int i = 0; i < 3; i++)
    {
      pixel (2.5 + 0.5 * i, 0.25 * i * 2 - 0.5, &x, &y);
      EXPECT_TRUE (picture.is (x, y, 1, 0, 0)) << "sample " << i;
      pixel (i, 0.25 * i, &x, &y); /* where default parameters would put it */
      EXPECT_FALSE (picture.is (x, y, 1, 0, 0)) << "sample " << i;
    }
  // x = 0.5 is pixel 40, inside the visible area; x = -0.5 is pixel 20, left of its edge at 30.
  pixel (0.5, 1, &x, &y);
  EXPECT_TRUE (picture.is (x, y, 0, 1, 0));
  pixel (-0.5, 1, &x, &y); /* in the left margin */
  EXPECT_FALSE (picture.is (x, y, 0, 1, 0));
}

TEST_F (ScopeTest, ChannelZeroShowsOrHidesTheWholeDrawing)
{
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 20, -1.5, 1.5));
  gint ch = red_channel ({ 0, 0, 0 }, 2, 1, 3);
  double x, y;
  pixel (3, 0, &x, &y);
  // The steps build on each other, with both flags shown at first. The second sets the channel's
  // own flag while the whole drawing is hidden, which must not light anything; the last two show
  // that the own flag still counts once the drawing is back.
  const struct { gint channel; gboolean show; bool lit; } steps[] = {
    { 0, FALSE, false }, { ch, TRUE, false }, { 0, TRUE, true }, { ch, FALSE, false }, { ch, TRUE, true },
  };
  for (const auto &s : steps)
    {
      gtk_tavlo_scope_set_channel_show (scope, s.channel, s.show);
      Picture picture (widget);
      EXPECT_EQ (picture.is (x, y, 1, 0, 0), s.lit) << "channel " << s.channel << " show " << s.show;
    }
}

TEST_F (ScopeTest, DenseSamplesColourEachColumnUpToItsSpike)
{
  /* 2500 samples per pixel column, a spike every 500: taking one sample
   * per column would miss every spike. */
  std::vector<float> samples (1000000, 0.0f);
  // Each of the 400 columns holds five spikes. They start at index 250, so none falls on a
  // multiple of 2500, the first sample of a column.
  for (size_t i = 250; i < samples.size (); i += 500)
    samples[i] = 1.0f;
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 1e6, -0.5, 1.5));
  red_channel (samples, 0, 1, 1);

  Picture picture (widget);
  double x, y0, y1, ymid, yabove;
  // Only the rows are used, since the loop walks the columns itself. One unit of y is 150 pixels,
  // so y = 0 is row 255 and y = 1 is row 105.
  pixel (0, 0, &x, &y0);
  pixel (0, 1, &x, &y1);
  pixel (0, 0.5, &x, &ymid);
  pixel (0, 1.2, &x, &yabove);
  // Counting gives one number on failure instead of up to 400 messages.
  int missing = 0;
  for (int c = 0; c < width - 60; c++)
    {
      double col = 30 + c;
      // The halfway row shows that the span is filled, the row above that it ends at the spike.
      bool ok = picture.is (col, y0, 1, 0, 0) && picture.is (col, y1, 1, 0, 0)
                && picture.is (col, ymid, 1, 0, 0) && !picture.is (col, yabove, 1, 0, 0);
      missing += ok ? 0 : 1;
    }
  EXPECT_EQ (missing, 0) << "columns without their full span";
}

TEST_F (ScopeTest, NonFiniteSamplesAreGaps)
{
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 20, -1.5, 1.5));
  gint ch = red_channel ({}, 2, 1, 1);
  double x, y;
  // Sample 0 is at pixel 70 and the others follow every 20 pixels, so the gap at index 2 is at x +
  // 40. The pieces on both sides of it must go, while 0-1 and 3-4 stay.
  pixel (2, 0, &x, &y);
  // Infinities order normally in comparisons while NaN fails them, so a check that catches one
  // kind can miss the other.
  for (float gap : { nan_f, inf_f, -inf_f })
    {
      SCOPED_TRACE (gap);
      const float samples[] = { 0, 0, gap, 0, 0 };
      gtk_tavlo_scope_set_channel_data (scope, ch, 5, samples);
      Picture picture (widget);
      /* Midpoints between samples 0-1, 1-2, 2-3, 3-4, and sample 2. */
      EXPECT_TRUE (picture.is (x + 10, y, 1, 0, 0));
      EXPECT_FALSE (picture.is (x + 30, y, 1, 0, 0));
      EXPECT_FALSE (picture.is (x + 40, y, 1, 0, 0));
      EXPECT_FALSE (picture.is (x + 50, y, 1, 0, 0));
      EXPECT_TRUE (picture.is (x + 70, y, 1, 0, 0));
    }

  /* Dense: the columns of a run of gaps stay empty. */
  std::vector<float> dense (1000000, 0.0f);
  // With 2500 samples per column the run fills columns 160 to 239 completely, NaN and infinity
  // taking turns.
  for (size_t i = 400000; i < 600000; i++)
    dense[i] = (i % 2) ? nan_f : inf_f;
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 1e6, -1.5, 1.5));
  gtk_tavlo_scope_set_channel_time_param (scope, ch, 0, 1);
  gtk_tavlo_scope_set_channel_data (scope, ch, (guint) dense.size (), dense.data ());
  Picture picture (widget);
  // The points nearest the run, here and in the next loop, keep 10000 samples or four columns away
  // from its ends, so rounding there does not matter.
  for (double xv : { 1e5, 3.9e5, 6.1e5, 9e5 })
    {
      pixel (xv, 0, &x, &y);
      EXPECT_TRUE (picture.is (x, y, 1, 0, 0)) << xv;
    }
  for (double xv : { 4.1e5, 5e5, 5.9e5 })
    {
      pixel (xv, 0, &x, &y);
      EXPECT_FALSE (picture.is (x, y, 1, 0, 0)) << xv;
    }
}

TEST_F (ScopeTest, InformationBlockNamesTheShownChannelsInTheirColours)
{
  // The channel has no samples, so red pixels can only come from its name.
  gint ch = red_channel ({}, 0, 1, 1);
  gtk_tavlo_scope_set_channel_name (scope, ch, "Channel");
  /* Red pixels in the top right corner of the visible area. */
  auto red_in_corner = [&] {
    Picture picture (widget);
    // The count is only compared with zero, because the number of pixels a text lights depends on
    // the font.
    int n = 0;
    for (int x = width - 30 - 120; x < width - 30; x++)
      for (int y = 30; y < 60; y++)
        n += picture.is (x, y, 1, 0, 0) ? 1 : 0;
    return n;
  };
  const struct { gboolean info, channel; bool lit; } steps[] = {
    { FALSE, TRUE, false }, { TRUE, TRUE, true }, { TRUE, FALSE, false },
  };
  for (const auto &s : steps)
    {
      gtk_tavlo_scope_set_info_show (scope, s.info);
      gtk_tavlo_scope_set_channel_show (scope, ch, s.channel);
      EXPECT_EQ (red_in_corner () > 0, s.lit) << "info " << s.info << " channel " << s.channel;
    }
}

TEST_F (ScopeTest, DataIsCopiedAndChannelNumbersAreNotReused)
{
  ASSERT_TRUE (gtk_tavlo_area_set_view (area, 0, 20, -1.5, 1.5));
  std::vector<float> samples = { 0, 0, 0 };
  gint first = red_channel (samples, 2, 1, 3);
  // The size stays the same, so the vector overwrites its storage in place; a scope that had kept
  // the pointer would now draw at y = 1.
  samples.assign (3, 1.0f);
  Picture picture (widget);
  double x, y;
  pixel (3, 0, &x, &y);
  EXPECT_TRUE (picture.is (x, y, 1, 0, 0));

  EXPECT_EQ (first, 1);
  EXPECT_EQ (gtk_tavlo_scope_add_channel (scope), 2);
  // One channel is left, so a number taken from the channel count would be 2 again.
  gtk_tavlo_scope_remove_channel (scope, 2);
  EXPECT_EQ (gtk_tavlo_scope_add_channel (scope), 3);
}

TEST_F (ScopeTest, RefusedCallsLeaveTheScopeAsItWas)
{
  LogCapture log;
  gint ch = gtk_tavlo_scope_add_channel (scope);
  gtk_tavlo_scope_set_channel_color (scope, 9, 1, 1, 1);
  gtk_tavlo_scope_set_channel_draw_type (scope, ch, 7);
  gtk_tavlo_scope_remove_channel (scope, 9);
  // Comparing the whole list also fixes the order of the warnings and that there are no others in
  // this domain.
  EXPECT_EQ (log.messages ("GtkTavloArea"),
             (std::vector<std::string>{ "gtk_tavlo_scope_set_channel_color: no channel 9",
                                        "gtk_tavlo_scope_set_channel_draw_type: unknown draw type 7",
                                        "gtk_tavlo_scope_remove_channel: no channel 9" }));

  // Accepted limits come first, so the two refused calls, one with NaN and one with an empty x
  // range, have a known rectangle to leave alone.
  EXPECT_TRUE (gtk_tavlo_scope_set_limits (scope, -10, 10, -3, 3));
  EXPECT_FALSE (gtk_tavlo_scope_set_limits (scope, -10, NAN, -3, 3));
  EXPECT_FALSE (gtk_tavlo_scope_set_limits (scope, 10, 10, -3, 3));
  double l[4];
  gtk_tavlo_area_get_limits (area, &l[0], &l[1], &l[2], &l[3]);
  EXPECT_EQ (l[0], -10);
  EXPECT_EQ (l[1], 10);
  EXPECT_EQ (l[2], -3);
  EXPECT_EQ (l[3], 3);
}

}  // namespace
