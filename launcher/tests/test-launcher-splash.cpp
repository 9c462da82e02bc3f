/* The splash window on a real display: place, size, title, cursor, the
 * band and its text at pixels from the window's geometry, progress, error
 * messages the worker waits for, and the built launcher ending with it. */

#include "launcher-report.h"
#include "launcher-splash.h"
#include "launcher-test-support.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace launcher_test;

namespace {

// Checks the splash window by what a real screen shows and by what its widgets report. The
// fixture's tests need a display; shown_splash hands out a splash only after a painted frame, so
// that screen_at reads finished pixels. Those are compared with the picture resource and with this
// band colour. Two tests drive a LauncherLoopReport through a main loop, one of them from a worker
// thread, and the last runs the built launcher as a process of its own.
const int band_r = 50, band_g = 151, band_b = 151;

class Splash : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    // gtk_init_check reports a missing display, where gtk_init would end the whole test program. A
    // skip in SetUp also keeps the test body from running.
    if (!gtk_init_check (NULL, NULL))
      GTEST_SKIP () << "no display";
  }

  void
  TearDown () override
  {
    // Dispatches what is still pending, without blocking, so that late callbacks of one test do
    // not run inside the next.
    while (g_main_context_iteration (NULL, FALSE))
      ;
  }

  /* Shows a splash and waits until its first frame is on the screen. */
  LauncherSplash *
  shown_splash ()
  {
    LauncherSplash *splash = launcher_splash_new ();
    EXPECT_NE (splash, nullptr);
    if (splash == NULL)
      return NULL;
    GtkWidget *window = launcher_splash_window (splash);
    std::atomic<bool> painted { false };
    // A frame clock exists only for a realized window, so this relies on launcher_splash_new
    // returning one. The handler writes to a local variable and must be disconnected before the
    // method returns.
    gulong handler = g_signal_connect_swapped (
        gtk_widget_get_frame_clock (window), "after-paint",
        G_CALLBACK (+[] (std::atomic<bool> *p) { p->store (true); }), &painted);
    EXPECT_TRUE (wait_until ([&] { return painted.load (); }, 10, true));
    g_signal_handler_disconnect (gtk_widget_get_frame_clock (window), handler);
    // Waits until the display server has handled the requests sent so far; otherwise a screenshot
    // could miss the painted frame.
    gdk_display_sync (gtk_widget_get_display (window));
    return splash;
  }
};

// Searches depth first, a widget before its children, and returns the first match or NULL. The
// result is borrowed; only the child list is freed.
GtkWidget *
find_named (GtkWidget *widget, const char *name)
{
  const char *accessible = atk_object_get_name (gtk_widget_get_accessible (widget));
  if (accessible != NULL && strcmp (accessible, name) == 0)
    return widget;
  GtkWidget *found = NULL;
  if (GTK_IS_CONTAINER (widget))
    {
      GList *children = gtk_container_get_children (GTK_CONTAINER (widget));
      for (GList *l = children; l != NULL && found == NULL; l = l->next)
        found = find_named (GTK_WIDGET (l->data), name);
      g_list_free (children);
    }
  return found;
}

struct Rgb
{
  int r, g, b;
  bool operator== (const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream &
operator<< (std::ostream &os, const Rgb &c)
{
  return os << "RGB(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb
pixel (GdkPixbuf *picture, int x, int y)
{
  // Rows may be padded, so the row stride is used and not width times channels: with 3 channels
  // and a stride of 820, pixel (2, 1) starts at byte 820 + 6 = 826. A fourth, alpha channel is
  // skipped over and ignored. x and y must lie inside the picture.
  const guchar *p = gdk_pixbuf_get_pixels (picture) + y * gdk_pixbuf_get_rowstride (picture)
                    + x * gdk_pixbuf_get_n_channels (picture);
  return { p[0], p[1], p[2] };
}

/* What the screen shows at the splash, from its window's origin. */
GdkPixbuf *
screen_at (GtkWidget *window, int *x, int *y)
{
  // The shot is cut from the root window, not from the splash, so it holds what is really visible
  // at that place. The caller owns the result.
  gdk_window_get_origin (gtk_widget_get_window (window), x, y);
  return gdk_pixbuf_get_from_window (gdk_get_default_root_window (), *x, *y,
                                     gtk_widget_get_allocated_width (window),
                                     gtk_widget_get_allocated_height (window));
}

void
keep_on_failure (GdkPixbuf *shot, const char *name)
{
  // HasFailure covers the running test up to this point, so call this after the checks and before
  // the shot is released.
  if (::testing::Test::HasFailure ())
    {
      g_autofree gchar *file = g_strdup_printf ("%s-failed.png", name);
      gdk_pixbuf_save (shot, file, "png", NULL, NULL);
    }
}

/* The size of `text` on one line in the widget's font. */
std::pair<int, int>
text_size (GtkWidget *area, const char *text)
{
  PangoLayout *layout = gtk_widget_create_pango_layout (area, text);
  int w = 0, h = 0;
  pango_layout_get_pixel_size (layout, &w, &h);
  g_object_unref (layout);
  return { w, h };
}

// Only the first language decides: "ru" in second place still gives English, and "rue" shows that
// starting with "ru" is not enough.
TEST (SplashText, IsRussianWhenTheFirstLanguageIs)
{
  struct { std::vector<const char *> languages; const char *text; } cases[] = {
    { { "ru_RU.UTF-8", "ru_RU", "ru", "C" }, "Загрузка..." },
    { { "ru", "C" }, "Загрузка..." },
    { { "en_GB", "ru", "C" }, "Loading..." },
    { { "rue", "C" }, "Loading..." },
    { { "C" }, "Loading..." },
    { {}, "Loading..." },
  };
  for (auto &c : cases)
    {
      // The list must end in NULL. The empty case becomes a single NULL, so element 0 exists there
      // too.
      c.languages.push_back (NULL);
      EXPECT_STREQ (launcher_splash_text (c.languages.data ()), c.text) << c.languages[0];
    }
}

TEST_F (Splash, StandsCentredWithItsBandTextAndEmptyBar)
{
  // Set before the splash is made, because the band height below is measured from the English
  // text.
  g_setenv ("LANGUAGE", "en", TRUE);
  LauncherSplash *splash = shown_splash ();
  ASSERT_NE (splash, nullptr);
  GtkWidget *window = launcher_splash_window (splash);
  GtkWidget *area = find_named (window, "splash-picture");
  GtkWidget *bar = find_named (window, "splash-progress");
  ASSERT_NE (area, nullptr);
  ASSERT_NE (bar, nullptr);
  GdkPixbuf *picture = gdk_pixbuf_new_from_resource ("/org/launcher/splash.png", NULL);
  const int w = gdk_pixbuf_get_width (picture), h = gdk_pixbuf_get_height (picture);
  EXPECT_EQ (w, 273);
  EXPECT_EQ (h, 140);

  EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (window)), "Splash Screen");
  EXPECT_FALSE (gtk_window_get_decorated (GTK_WINDOW (window)));
  GdkCursor *cursor = gdk_window_get_cursor (gtk_widget_get_window (window));
  ASSERT_NE (cursor, nullptr);
  EXPECT_EQ (gdk_cursor_get_cursor_type (cursor), GDK_WATCH);
  EXPECT_EQ (gtk_widget_get_allocated_width (window), w);
  EXPECT_EQ (gtk_widget_get_allocated_height (window), h + 20);

  GdkRectangle screen;
  gdk_monitor_get_geometry (gdk_display_get_monitor (gtk_widget_get_display (window), 0), &screen);
  int x = 0, y = 0;
  GdkPixbuf *shot = screen_at (window, &x, &y);
  EXPECT_EQ (x, (screen.width - w) / 2);
  // The picture is centred, not the whole window with its bar: on a screen 1080 high, y is (1080 -
  // 140) / 2 = 470, while centring all 160 rows would give 460.
  EXPECT_EQ (y, (screen.height - h) / 2);

  // Starting at -1 keeps a failed translation, which stores nothing, from passing as 0.
  int bar_x = -1, bar_y = -1;
  gtk_widget_translate_coordinates (bar, window, 0, 0, &bar_x, &bar_y);
  EXPECT_EQ (bar_x, 0);
  EXPECT_EQ (bar_y, h);
  EXPECT_EQ (gtk_widget_get_allocated_width (bar), w);
  EXPECT_EQ (gtk_widget_get_allocated_height (bar), 20);
  EXPECT_EQ (gtk_progress_bar_get_fraction (GTK_PROGRESS_BAR (bar)), 0.0);

  /* The picture down to the band, the band colour at its corners. */
  const int band_top = h - text_size (area, "Loading...").second;
  const Rgb band { band_r, band_g, band_b };
  EXPECT_EQ (pixel (shot, 0, 0), pixel (picture, 0, 0));
  EXPECT_EQ (pixel (shot, w / 2, band_top - 1), pixel (picture, w / 2, band_top - 1));
  EXPECT_EQ (pixel (shot, 0, band_top - 1), pixel (picture, 0, band_top - 1));
  // The corners are checked because the centred text does not reach them.
  for (auto [px, py] : { std::pair { 0, band_top }, { w - 1, band_top }, { 0, h - 1 }, { w - 1, h - 1 } })
    EXPECT_EQ (pixel (shot, px, py), band) << "at " << px << ", " << py;

  keep_on_failure (shot, "splash-geometry");
  g_object_unref (shot);
  g_object_unref (picture);
  launcher_splash_close (splash);
}

/* The columns on the band that are not band colour: the drawn text. */
std::pair<int, int>
text_columns (GdkPixbuf *shot, int band_top, int band_bottom)
{
  int left = -1, right = -1;
  for (int x = 0; x < gdk_pixbuf_get_width (shot); x++)
    for (int y = band_top; y < band_bottom; y++)
      if (!(pixel (shot, x, y) == Rgb { band_r, band_g, band_b }))
        {
          // Columns are visited from left to right, so the first hit fixes left and the last one
          // right. Both stay -1 if the band holds no text; blended glyph edges count as text.
          if (left < 0)
            left = x;
          right = x;
        }
  return { left, right };
}

TEST_F (Splash, TextIsCentredOnTheBandInTheUserLanguage)
{
  for (const char *language : { "en", "ru" })
    {
      SCOPED_TRACE (language);
      g_setenv ("LANGUAGE", language, TRUE);
      const char *text = launcher_splash_text (g_get_language_names ());
      EXPECT_STREQ (text, strcmp (language, "ru") == 0 ? "Загрузка..." : "Loading...");

      LauncherSplash *splash = shown_splash ();
      ASSERT_NE (splash, nullptr);
      GtkWidget *window = launcher_splash_window (splash);
      GtkWidget *area = find_named (window, "splash-picture");
      int x = 0, y = 0;
      GdkPixbuf *shot = screen_at (window, &x, &y);
      // The height is that of the picture alone, since the window also includes the progress bar
      // below it.
      const int w = gtk_widget_get_allocated_width (window), h = 140;
      auto [tw, th] = text_size (area, text);

      auto [left, right] = text_columns (shot, h - th, h);
      ASSERT_GE (left, 0);
      // For centred text the outer columns add up to w - 1: in a width of 273, columns 100 and 172
      // give 272. The slack of 3 on the sum allows a shift of 1.5 pixels.
      EXPECT_NEAR (left + right, w - 1, 3);
      // These bounds catch what the sum alone would let through: a band in the wrong colour counts
      // as text from edge to edge, which is also symmetric.
      EXPECT_GE (left, (w - tw) / 2 - 1);
      EXPECT_LE (right, (w + tw) / 2 + 1);
      EXPECT_GE (right - left + 1, tw - 6);

      keep_on_failure (shot, "splash-text");
      g_object_unref (shot);
      launcher_splash_close (splash);
    }
  g_unsetenv ("LANGUAGE");
}

// Shared by the test and its thread. Stage 1 means the progress has been reported, stage 2 that
// the error call has returned.
struct Worker
{
  LauncherReport   *report;
  std::atomic<int>  stage { 0 };
};

TEST_F (Splash, ShowsProgressAndErrorsAndClosesAtTheEnd)
{
  LauncherSplash *splash = shown_splash ();
  ASSERT_NE (splash, nullptr);
  GtkWidget *window = launcher_splash_window (splash);
  GtkWidget *bar = find_named (window, "splash-progress");
  // GObject sets window to NULL when the widget goes away, which is how the end of the test sees
  // that the splash was closed.
  g_object_add_weak_pointer (G_OBJECT (window), (gpointer *) &window);
  GMainLoop *loop = g_main_loop_new (NULL, FALSE);
  LauncherLoopReport report (loop, true, splash);

  Worker worker;
  worker.report = &report;
  GThread *thread = g_thread_new ("test-worker", [] (gpointer data) -> gpointer {
    Worker *w = (Worker *) data;
    w->report->progress_range (3);
    w->report->progress_step ();
    w->report->progress_step ();
    // Stored before the error call, so a stage that stays at 1 shows the worker waiting inside it.
    w->stage = 1;
    w->report->error ("Failed to open launch configuration");
    w->stage = 2;
    return NULL;
  }, &worker);

  GtkWidget *dialog = NULL;
  // The dialog is not handed out by the report, so it is looked for among the visible toplevel
  // windows.
  ASSERT_TRUE (wait_until ([&] {
    GList *all = gtk_window_list_toplevels ();
    for (GList *l = all; l != NULL; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG (l->data) && gtk_widget_get_visible (GTK_WIDGET (l->data)))
        dialog = GTK_WIDGET (l->data);
    g_list_free (all);
    return dialog != NULL;
  }, 10, true));
  EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (dialog)), "Error");
  EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (dialog)));
  EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (dialog)), GTK_WINDOW (window));
  GtkMessageType type;
  gchar *text = NULL;
  g_object_get (dialog, "message-type", &type, "text", &text, NULL);
  EXPECT_EQ (type, GTK_MESSAGE_ERROR);
  EXPECT_STREQ (text, "Failed to open launch configuration");
  g_free (text);
  // Two steps of three, reported before the error, have to be on the bar by the time the message
  // is visible.
  EXPECT_DOUBLE_EQ (gtk_progress_bar_get_fraction (GTK_PROGRESS_BAR (bar)), 2.0 / 3.0);
  EXPECT_EQ (worker.stage.load (), 1) << "the worker goes on before the message is closed";

  gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_OK);
  EXPECT_TRUE (wait_until ([&] { return worker.stage.load () == 2; }, 10, true));
  g_thread_join (thread);

  /* The end closes the splash, which ends the main loop. */
  report.finish ();
  // A g_main_loop_quit made before g_main_loop_run is lost, so this returns only if finish left
  // the quitting to be done inside the loop.
  g_main_loop_run (loop);
  EXPECT_EQ (window, nullptr);
  g_main_loop_unref (loop);
}

TEST_F (Splash, WithoutASplashTheEndQuitsTheLoop)
{
  GMainLoop *loop = g_main_loop_new (NULL, FALSE);
  LauncherLoopReport report (loop, true, NULL);
  // Progress calls have to be harmless when there is no splash to show them.
  report.progress_range (2);
  report.progress_step ();
  report.finish ();
  g_main_loop_run (loop);
  g_main_loop_unref (loop);
}

TEST_F (Splash, BuiltLauncherEndsWithItsSplashOnceTheLastCommandStarted)
{
  ScratchDir dir;
  std::string launcher = install_launcher (dir);
  copy_probe (dir, "libprobe.so");
  dir.write ("launcher.ini", "[dll]\n" + dir.file ("libprobe.so") + "\n[cmd]\n/bin/true\n"
                             "/bin/sh -c 'echo ran > ran'\n");
  Finished done = run ({ launcher }, environment ({}, {}), dir);
  ASSERT_TRUE (done.exited);
  EXPECT_EQ (done.status, 0);
  EXPECT_EQ (done.out, "probe library loaded\n");
  EXPECT_EQ (done.err, "Loading DLL: " + dir.file ("libprobe.so") + "\n");
  // The launcher ends once its last command has started, not finished, so the file may appear only
  // after the launcher has exited.
  EXPECT_TRUE (wait_until ([&] { return dir.read ("ran") == "ran\n"; }));
}

} // namespace
