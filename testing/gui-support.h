/* Test helpers for GTK widgets on a real (virtual) X server: a shown
 * window, waiting on conditions, pointer events sent through the server,
 * and pictures of a widget.  Header-only; the programs link X11 and run
 * under xvfb-run. */
#ifndef TESTING_GUI_SUPPORT_H
#define TESTING_GUI_SUPPORT_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>
/* After gtest: Xlib's macros (None, Bool) would break its names. */
#include <gdk/gdkx.h>
#undef None
#undef Bool

#include <cstdint>
#include <functional>
#include <string>

namespace testing_support {

/* Once per program, before any widget: core pointer events (so that the
 * simulated buttons reach the widgets), the default theme, X11. */
inline void
gui_init ()
{
  static bool done = false;
  if (done)
    return;
  g_setenv ("GDK_BACKEND", "x11", TRUE);
  g_setenv ("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
  g_setenv ("GTK_THEME", "Adwaita", TRUE);
  g_setenv ("GTK_CSD", "0", TRUE);
  g_setenv ("NO_AT_BRIDGE", "1", TRUE);
  if (!gtk_init_check (NULL, NULL))
    g_error ("no X display: run the GUI tests under xvfb-run");
  done = true;
}

/* Runs the main context until cond () holds or ms milliseconds pass. */
inline bool
wait_for (const std::function<bool ()> &cond, int ms = 5000)
{
  gint64 deadline = g_get_monotonic_time () + (gint64) ms * 1000;
  while (!cond ())
    {
      if (g_get_monotonic_time () > deadline)
        return false;
      if (!g_main_context_iteration (NULL, FALSE))
        g_usleep (1000);
    }
  return true;
}

/* Counts the events that reach a widget, before any handler of it sees
 * them (through its generic "event" signal). */
struct EventCounter
{
  int presses = 0, double_presses = 0, releases = 0, motions = 0, scrolls = 0;

  explicit EventCounter (GtkWidget *widget) : widget_ (widget)
  {
    handler_ = g_signal_connect (widget, "event", G_CALLBACK (+[] (GtkWidget *, GdkEvent *event, gpointer data) {
      auto *self = static_cast<EventCounter *> (data);
      switch (event->type)
        {
        case GDK_BUTTON_PRESS: self->presses++; break;
        case GDK_2BUTTON_PRESS: self->double_presses++; break;
        case GDK_BUTTON_RELEASE: self->releases++; break;
        case GDK_MOTION_NOTIFY: self->motions++; break;
        case GDK_SCROLL: self->scrolls++; break;
        default: break;
        }
      return FALSE;
    }), this);
  }

  ~EventCounter () { g_signal_handler_disconnect (widget_, handler_); }

  EventCounter (const EventCounter &) = delete;
  EventCounter &operator= (const EventCounter &) = delete;

private:
  GtkWidget *widget_;
  gulong     handler_;
};

/* A toplevel window holding one widget of the given size, shown at the
 * top left of the screen. */
class TestWindow
{
public:
  TestWindow (GtkWidget *child, int width, int height)
  {
    window_ = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_move (GTK_WINDOW (window_), 0, 0);
    gtk_widget_set_size_request (child, width, height);
    gtk_container_add (GTK_CONTAINER (window_), child);
    child_ = child;
    gtk_widget_show_all (window_);
    bool shown = wait_for ([&] {
      GdkWindow *w = gtk_widget_get_window (child_);
      return w != NULL && gdk_window_is_viewable (w)
             && gtk_widget_get_allocated_width (child_) == width
             && gtk_widget_get_allocated_height (child_) == height;
    });
    EXPECT_TRUE (shown) << "window not shown at " << width << "x" << height;
  }

  ~TestWindow () { gtk_widget_destroy (window_); }

  TestWindow (const TestWindow &) = delete;
  TestWindow &operator= (const TestWindow &) = delete;

  GtkWidget *window () const { return window_; }

  /* Resizes the child and waits for the new allocation. */
  bool resize (int width, int height)
  {
    gtk_widget_set_size_request (child_, width, height);
    gtk_window_resize (GTK_WINDOW (window_), 1, 1);
    return wait_for ([&] {
      return gtk_widget_get_allocated_width (child_) == width
             && gtk_widget_get_allocated_height (child_) == height;
    });
  }

private:
  GtkWidget *window_;
  GtkWidget *child_;
};

/* Moves the pointer of the X server to a point of the widget. */
inline void
pointer_move (GtkWidget *widget, double x, double y)
{
  GdkWindow *window = gtk_widget_get_window (widget);
  gint ox, oy;
  gdk_window_get_origin (window, &ox, &oy);
  GdkSeat *seat = gdk_display_get_default_seat (gdk_window_get_display (window));
  gdk_device_warp (gdk_seat_get_pointer (seat), gdk_window_get_screen (window), ox + (int) x,
                   oy + (int) y);
  gdk_display_flush (gdk_window_get_display (window));
}

/* Presses or releases a button at a point of the widget: a core button
 * event sent through the X server to the widget's window, with the given
 * modifiers, and without moving the pointer.  Event times advance by a
 * second per event, so that no two presses make a double click unless
 * quick (50 ms after the event before). */
inline void
pointer_button (GtkWidget *widget, double x, double y, guint button, GdkEventType type,
                GdkModifierType modifiers = (GdkModifierType) 0, bool quick = false)
{
  static Time clock = 1000;
  clock += quick ? 50 : 1000;
  GdkWindow *window = gtk_widget_get_window (widget);
  Display *display = GDK_WINDOW_XDISPLAY (window);
  gint ox, oy;
  gdk_window_get_origin (window, &ox, &oy);
  XButtonEvent xev = {};
  xev.type = type == GDK_BUTTON_PRESS ? ButtonPress : ButtonRelease;
  xev.display = display;
  xev.window = GDK_WINDOW_XID (window);
  xev.root = GDK_WINDOW_XID (gdk_screen_get_root_window (gdk_window_get_screen (window)));
  xev.subwindow = 0;
  xev.time = clock;
  xev.x = (int) x;
  xev.y = (int) y;
  xev.x_root = ox + (int) x;
  xev.y_root = oy + (int) y;
  xev.state = modifiers;
  xev.button = button;
  xev.same_screen = True;
  XSendEvent (display, xev.window, True,
              type == GDK_BUTTON_PRESS ? ButtonPressMask : ButtonReleaseMask, (XEvent *) &xev);
  XFlush (display);
}

/* A widget drawn on an image surface of its size. */
class Picture
{
public:
  explicit Picture (GtkWidget *widget)
  {
    int w = gtk_widget_get_allocated_width (widget);
    int h = gtk_widget_get_allocated_height (widget);
    surface_ = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create (surface_);
    gtk_widget_draw (widget, cr);
    cairo_destroy (cr);
    cairo_surface_flush (surface_);
  }

  ~Picture ()
  {
    if (::testing::Test::HasFailure ())
      save ();
    cairo_surface_destroy (surface_);
  }

  Picture (const Picture &) = delete;
  Picture &operator= (const Picture &) = delete;

  struct Pixel
  {
    int r, g, b, a; /* premultiplied, 0 to 255 */
  };

  Pixel at (double x, double y) const
  {
    int w = cairo_image_surface_get_width (surface_);
    int h = cairo_image_surface_get_height (surface_);
    int px = (int) x, py = (int) y;
    if (px < 0 || py < 0 || px >= w || py >= h)
      return { -1, -1, -1, -1 };
    const unsigned char *row = cairo_image_surface_get_data (surface_)
                               + (size_t) py * cairo_image_surface_get_stride (surface_);
    uint32_t v;
    memcpy (&v, row + 4 * px, 4);
    return { (int) (v >> 16 & 255), (int) (v >> 8 & 255), (int) (v & 255), (int) (v >> 24) };
  }

  /* Mostly of the colour (r, g, b each 0 or 1): its components high, the
   * others low. */
  bool is (double x, double y, int r, int g, int b) const
  {
    Pixel p = at (x, y);
    if (p.a < 128)
      return false;
    auto near = [] (int v, int want) { return want ? v >= 128 : v < 80; };
    return near (p.r, r) && near (p.g, g) && near (p.b, b);
  }

  cairo_surface_t *surface () const { return surface_; }

  /* Writes the picture as TEST_NAME.png into PICTURE_DIR (next to the
   * test log), or the working directory. */
  void save () const
  {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance ()->current_test_info ();
    std::string name = info != NULL ? std::string (info->test_suite_name ()) + "." + info->name ()
                                    : std::string ("picture");
    for (char &c : name)
      if (!g_ascii_isalnum (c) && c != '.' && c != '-')
        c = '_';
    const char *dir = g_getenv ("PICTURE_DIR");
    g_autofree gchar *path = g_build_filename (dir != NULL ? dir : ".", (name + ".png").c_str (),
                                               NULL);
    if (cairo_surface_write_to_png (surface_, path) == CAIRO_STATUS_SUCCESS)
      fprintf (stderr, "picture written to %s\n", path);
  }

private:
  cairo_surface_t *surface_;
};

}  // namespace testing_support

#endif /* TESTING_GUI_SUPPORT_H */
