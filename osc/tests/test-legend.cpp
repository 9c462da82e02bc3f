/* The legend and the log view on a model over a track: their cells and
 * selections. */

#include "varnel-osc-enums.h"
#include "varnel-osc-legend.h"
#include "varnel-osc-log-view.h"

#include "log-capture.h"
#include "widget-test-support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace testing_support;
using namespace widget_test;

namespace {

/* The text of a cell of a tree: the path from the top row down. */
std::string
cell (GtkTreeView *view, std::vector<int> path, int column)
{
  // path must hold at least one index: path[0] picks a top row, and each further index goes one
  // level down, so { 0, 3 } is the fourth child of the first top row.
  GtkTreeModel *tree = gtk_tree_view_get_model (view);
  GtkTreeIter iter, parent;
  bool ok = gtk_tree_model_iter_nth_child (tree, &iter, NULL, path[0]);
  for (size_t k = 1; ok && k < path.size (); k++)
    {
      // The call below writes its result into iter, so the row just reached is copied first and
      // serves as the parent.
      parent = iter;
      ok = gtk_tree_model_iter_nth_child (tree, &iter, &parent, path[k]);
    }
  // A missing row has its own text, so that it can't be mistaken for a row whose cell is empty.
  if (!ok)
    return "<no row>";
  // The tree hands out a copy of the string, freed here on return. A NULL cell reads as "", so the
  // column must be a string column.
  g_autofree gchar *text = NULL;
  gtk_tree_model_get (tree, &iter, column, &text, -1);
  return text != NULL ? text : "";
}

/* Child rows of a legend channel. */
enum { AVR, AVS, AVD, MIN, MAX, X1, X2, DX, X1V, X2V, Y1, Y2, DY };

class LegendTest : public WidgetTest
{
protected:
  void
  TearDown () override
  {
    // The window goes first, so that the widget is destroyed before the base fixture takes down
    // what it set up.
    window.reset ();
    WidgetTest::TearDown ();
  }

  // make must have run before this, and path must name a scope of that model, since the scope's id
  // is read without a check.
  void
  show_legend (const char *path)
  {
    widget = varnel_osc_legend_new (model, scope (path)->id);
    view = GTK_TREE_VIEW (widget);
    window = std::make_unique<TestWindow> (widget, 300, 400);
  }

  // Column 0 holds the name, column 1 the value and column 2 the unit. value (0, MIN) reads the
  // fourth child of the first channel.
  std::string value (int channel, int row) { return cell (view, { channel, row }, 1); }
  std::string unit (int channel, int row) { return cell (view, { channel, row }, 2); }

  std::unique_ptr<TestWindow>  window;
  GtkWidget                   *widget = nullptr;
  GtkTreeView                 *view = nullptr;
};

TEST_F (LegendTest, RowsValuesAndUnits)
{
  // Channel a keeps only min and max, t keeps its default statistics, n has all five switched off,
  // and d is a depth channel, which gets no row.
  make ("<scope id=\"s\" distance=\"4\"><channel id=\"a\" name=\"A\" process=\"amplitude\" source=\"" + SS
        + "\" avr=\"false\" avs=\"false\" avd=\"false\" color=\"#FF0000\"/>"
          "<channel id=\"t\" name=\"T\" process=\"tvg\" source=\"" + SS + "\"/>"
          "<channel id=\"n\" name=\"N\" process=\"amplitude\" source=\"" + SS
        + "\" avr=\"false\" avs=\"false\" avd=\"false\" min=\"false\" max=\"false\"/>"
          "<channel id=\"d\" process=\"depth\" channel=\"1\"/></scope>");
  show_legend ("s");
  play (1);
  VarnelOscChannelInfo *a = channel ("s/a");
  guint32 count = 0;
  const gfloat *data = varnel_osc_model_channel_get_data (model, a->id, &count);
  // This must hold before data[count - 1] is read: count is unsigned, so with no samples the index
  // would wrap to a huge number.
  ASSERT_EQ (count, synth::kPoints);
  g_autofree gchar *last = g_strdup_printf ("%.3f", data[count - 1]);
  g_autofree gchar *first = g_strdup_printf ("%.3f", data[0]);

  const struct
  {
    // A row of -1 stands for the channel's own top row; otherwise row is one of the child numbers
    // AVR to DY.
    int         channel, row, column;
    std::string text;
  } cases[] = {
    { 0, -1, 0, "A" },
    { 0, -1, 1, "<span background=\"#FF0000\">    </span>" },
    { 0, AVR, 0, "average" },
    { 0, AVR, 1, "---" }, { 0, AVS, 1, "---" }, { 0, AVD, 1, "---" },   /* flags 8 and 16 only */
    { 0, AVR, 2, "V" },
    { 0, X1, 0, "x1" },   { 0, X1, 1, "0" }, { 0, X2, 1, std::to_string (synth::kPoints) },
    { 0, DX, 1, std::to_string (synth::kPoints) }, { 0, DX, 2, "n" },
    { 0, X1V, 0, "x1 value" }, { 0, X1V, 1, first },
    { 0, X2V, 1, last },                                                 /* the last sample */
    { 0, Y2, 2, "V" },
    { 1, -1, 0, "T" },
    { 1, AVR, 2, "dB" }, { 1, X1V, 2, "dB" }, { 1, Y1, 2, "dB" }, { 1, DY, 2, "dB" }, { 1, X1, 2, "n" },
    /* No statistics: no window of its own, but its y rows. */
    { 2, X1, 1, "" }, { 2, X2V, 1, "" }, { 2, MIN, 1, "---" },
    { 3, -1, 0, "<no row>" },                                            /* depth is not listed */
  };
  for (const auto &c : cases)
    {
      std::vector<int> path = { c.channel };
      if (c.row >= 0)
        path.push_back (c.row);
      EXPECT_EQ (cell (view, path, c.column), c.text) << c.channel << "/" << c.row << "/" << c.column;
    }
  // The numbers themselves are left open here: a's minimum is switched on, so it must not show
  // dashes, and n has a y1 although its statistics are off.
  EXPECT_NE (value (0, MIN), "---");
  EXPECT_NE (value (2, Y1), "");
  g_autofree gchar *dy = g_strdup_printf ("%.3f", a->y2 - a->y1);
  EXPECT_EQ (value (0, DY), dy);

  /* Metres: two decimals; the y unit follows the scope's. */
  set ({ { "/s/xmeasure", g_variant_new_int64 (VARNEL_DISTANCE_M) },
         { "/s/ymeasure", g_variant_new_int64 (VARNEL_YMEASURE_MV) } });
  // The view is set after the units, because its x ends are taken in the unit the scope has at
  // that moment, here metres.
  varnel_osc_model_scope_set_view (model, scope ("s")->id, 0, 1, 0, 1);
  play (2);
  EXPECT_EQ (unit (0, X1), "m");
  EXPECT_EQ (unit (0, Y1), "mV");
  // The tvg channel stays in dB although the scope's y unit is now mV.
  EXPECT_EQ (unit (1, Y1), "dB");
  std::string x2 = value (0, X2);
  // The point must be found before the size is compared. Without one, find gives npos and the
  // unsigned subtraction wraps, so a plain "12" would also yield 3. With "0.99" it is 4 - 1 = 3,
  // the point and two digits.
  ASSERT_NE (x2.find ('.'), std::string::npos) << x2;
  EXPECT_EQ (x2.size () - x2.find ('.'), 3u) << x2;

  /* A wide view: every digit of its ends. */
  varnel_osc_model_scope_set_view (model, scope ("s")->id, 0, 1, -1e40, 1e40);
  play (3);
  // 1e40 printed this way has 41 digits before the point, 45 characters in all, so a text cut to a
  // short fixed length would differ.
  g_autofree gchar *y2 = g_strdup_printf ("%.3f", a->y2);
  g_autofree gchar *wide = g_strdup_printf ("%.3f", a->y2 - a->y1);
  EXPECT_EQ (value (0, Y2), y2);
  EXPECT_EQ (value (0, DY), wide);
}

/* A colour text from a file is escaped into the swatch's markup. */
TEST_F (LegendTest, ColourIsEscaped)
{
  make ("<scope id=\"s\"><channel id=\"a\" process=\"amplitude\" source=\"" + SS + "\"/></scope>");
  show_legend ("s");
  VarnelOscChannelInfo *a = channel ("s/a");
  // The text goes straight into the record, since a colour parameter that can't be read leaves the
  // old colour in place. The record owns its string, so the old one is freed and a copy stored.
  g_free (a->color);
  a->color = g_strdup ("red\" foreground=\"<b>&");
  // Setting a parameter makes the model refresh its scopes at the next step, which leads the
  // legend to read the changed colour.
  set ({ { "/s/info", g_variant_new_boolean (TRUE) } });
  play (1);
  EXPECT_EQ (cell (view, { 0 }, 1), "<span background=\"red&quot; foreground=&quot;&lt;b&gt;&amp;\">    </span>");
}

/* A click on a channel opens it and closes the others. */
TEST_F (LegendTest, ClickOpensOneChannel)
{
  make ("<scope id=\"s\"><channel id=\"a\" process=\"amplitude\" source=\"" + SS
        + "\"/><channel id=\"b\" process=\"complex\" source=\"" + SS + "\"/></scope>");
  show_legend ("s");
  auto expanded = [&] (int row) {
    GtkTreePath *p = gtk_tree_path_new_from_indices (row, -1);
    bool e = gtk_tree_view_row_expanded (view, p);
    gtk_tree_path_free (p);
    return e;
  };
  /* A real click on the middle of a top row; the rows lie in the view's
   * bin window, below the widget's origin. */
  auto click = [&] (int row) {
    // The cell area is relative to the bin window, while events are sent relative to the widget.
    // The difference of the two root origins converts one to the other: with a bin window 24
    // pixels down, a cell at 20 of height 20 is clicked at y = 20 + 10 + 24 = 54.
    GdkRectangle r;
    GtkTreePath *p = gtk_tree_path_new_from_indices (row, -1);
    gtk_tree_view_get_cell_area (view, p, gtk_tree_view_get_column (view, 0), &r);
    gtk_tree_path_free (p);
    gint ox, oy, bx, by;
    gdk_window_get_origin (gtk_widget_get_window (widget), &ox, &oy);
    gdk_window_get_origin (gtk_tree_view_get_bin_window (view), &bx, &by);
    double x = r.x + r.width / 2 + (bx - ox), y = r.y + r.height / 2 + (by - oy);
    // The counter exists before the events are sent, so that the release waited for below is this
    // click's own.
    EventCounter seen (widget);
    pointer_move (widget, x, y);
    pointer_button (widget, x, y, 1, GDK_BUTTON_PRESS);
    pointer_button (widget, x, y, 1, GDK_BUTTON_RELEASE);
    return wait_for ([&] { return seen.releases > 0; });
  };
  ASSERT_EQ (gtk_tree_model_iter_n_children (gtk_tree_view_get_model (view), NULL), 3); /* a, b re, b im */
  // All rows are opened first, so that the click has something to close on both sides of the
  // clicked row.
  gtk_tree_view_expand_all (view);
  ASSERT_TRUE (click (1));
  ASSERT_TRUE (wait_for ([&] { return !expanded (0); }));
  EXPECT_TRUE (expanded (1));
  EXPECT_FALSE (expanded (2));
}

// Each constructor gives NULL and logs one message under its own name; the scope id passed along
// makes no difference.
TEST_F (LegendTest, WithoutModel)
{
  LogCapture log;
  EXPECT_EQ (varnel_osc_legend_new (NULL, 1), nullptr);
  EXPECT_EQ (varnel_osc_log_view_new (NULL, 1), nullptr);
  EXPECT_EQ (log.messages ("VarnelOsc"),
             (std::vector<std::string>{ "VarnelOscLegend: empty model", "VarnelOscLogView: empty model" }));
}

/* -- log view -- */

class LogViewTest : public LegendTest
{
protected:
  // The log view goes into the same members as the legend, so cell () and TearDown serve both.
  void
  show_log (const char *path)
  {
    widget = varnel_osc_log_view_new (model, scope (path)->id);
    view = GTK_TREE_VIEW (widget);
    window = std::make_unique<TestWindow> (widget, 300, 400);
  }

  int rows () { return gtk_tree_model_iter_n_children (gtk_tree_view_get_model (view), NULL); }

  /* The selected row, -1 for none. */
  int
  selected ()
  {
    GtkTreeModel *tree;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected (gtk_tree_view_get_selection (view), &tree, &iter))
      return -1;
    GtkTreePath *p = gtk_tree_model_get_path (tree, &iter);
    // The index array belongs to the path, so the row number is taken out before the path is
    // freed.
    int row = gtk_tree_path_get_indices (p)[0];
    gtk_tree_path_free (p);
    return row;
  }
};

TEST_F (LogViewTest, RowsAndTheSelectionAtTheCurrentTime)
{
  make ("<scope id=\"l\" type=\"log\"><channel id=\"log\" process=\"log\"/></scope>"
        "<scope id=\"s\"><channel id=\"a\" process=\"amplitude\" source=\"" + SS + "\"/></scope>");
  show_log ("l");
  /* Records at 0, 0.1 ... 1.9 s. */
  const struct
  {
    // The row expected is the last record at or before the time: 0.55 s lies between records 5 and
    // 6 and gives 5. The times also jump backwards, so the selection must follow in both
    // directions.
    gint64 time;
    int    row;
  } cases[] = {
    { synth::time_of (0) - 1, -1 },               /* before the first record */
    { synth::time_of (5) + synth::kStep / 2, 5 },
    { synth::time_of (0), 0 },
    { synth::time_of (0) + 5000000, 19 },         /* after the last */
  };
  step (synth::time_of (0));
  ASSERT_EQ (rows (), (int) synth::kStrings) << "appended at the first ready";
  EXPECT_EQ (cell (view, { 3 }, 3), "string 3");
  EXPECT_EQ (cell (view, { 3 }, 1), "synth");
  EXPECT_EQ (cell (view, { 3 }, 2), "info");
  for (const auto &c : cases)
    {
      // The old selection is dropped first, so that a row left from the case before can't pass for
      // this one's result.
      gtk_tree_selection_unselect_all (gtk_tree_view_get_selection (view));
      step (c.time);
      EXPECT_EQ (selected (), c.row) << c.time;
    }
  EXPECT_EQ (rows (), (int) synth::kStrings) << "no row twice";

  /* Another scope's update leaves the rows; its own rebuilds them. */
  gtk_list_store_clear (GTK_LIST_STORE (gtk_tree_view_get_model (view)));
  g_signal_emit_by_name (model, "update", scope ("s")->id);
  EXPECT_EQ (rows (), 0);
  g_signal_emit_by_name (model, "update", scope ("l")->id);
  EXPECT_EQ (rows (), (int) synth::kStrings);
  EXPECT_STREQ (gtk_tree_view_column_get_title (gtk_tree_view_get_column (view, 0)), "Time");
  EXPECT_STREQ (gtk_tree_view_column_get_title (gtk_tree_view_get_column (view, 3)), "Message");
}

TEST_F (LogViewTest, LogScopeWithoutChannels)
{
  // With no channel there is nothing to list; a parameter, a step and an update must each pass
  // without adding a row or selecting one.
  make ("<scope id=\"l\" type=\"log\"/>");
  show_log ("l");
  set ({ { "/l/info", g_variant_new_boolean (TRUE) } });
  step (synth::time_of (1));
  g_signal_emit_by_name (model, "update", scope ("l")->id);
  EXPECT_EQ (rows (), 0);
  EXPECT_EQ (selected (), -1);
}

} // namespace

namespace {

/* Destroyed legends and log views no longer hear the model. */
TEST_F (LogViewTest, DestroyedWidgetsLeaveTheModel)
{
  make ("<scope id=\"l\" type=\"log\"><channel id=\"log\" process=\"log\"/></scope>"
        "<scope id=\"s\"><channel id=\"a\" process=\"amplitude\" source=\"" + SS + "\"/></scope>");
  show_log ("l");
  // Dropping the window destroys the log view while the model lives on; the same is then done with
  // a legend.
  window.reset ();
  show_legend ("s");
  window.reset ();
  // These two calls make the model emit its signals. There is nothing to compare: a handler still
  // connected would run on a destroyed widget.
  set ({ { "/s/info", g_variant_new_boolean (TRUE) } });
  step (synth::time_of (1));
}

} // namespace
