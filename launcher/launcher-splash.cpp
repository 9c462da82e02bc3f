/*
 * Builds the splash window from resources and keeps its progress bar, loading text and lifetime
 * together in one LauncherSplash, and shows error dialogs. launcher_splash_new creates the struct
 * and hands it to the draw and destroy handlers, so painting and freeing both work from that
 * single pointer. Setting the range and stepping only change its two counters and the bar's
 * fraction. Closing destroys the window, whose destroy handler releases the rest, so the pointer
 * is dead after that. The error dialogs use no splash state and work with or without a parent
 * window.
 */
#include "launcher-splash.h"

#include <cstring>
#include <initializer_list>

#define SPLASH_RESOURCE "/org/launcher/"

struct _LauncherSplash
{
  GtkWidget   *window;
  GtkWidget   *progress;
  GdkPixbuf   *picture;
  PangoLayout *text;     /* the loading text, laid out on one line */
  int          width;    /* of the picture */
  int          height;
  // position stays within 0 ... count: setting the range resets it and a step stops at count.
  guint        count;    /* progress range 0 ... count */
  guint        position;
};

const char *
launcher_splash_text (const gchar * const *languages)
{
  const char *first = languages != NULL ? languages[0] : NULL;
  // Matches the language code as a whole: "ru", "ru_RU.UTF-8" and "ru@x" pass, while "run" fails
  // because its third character is neither the end nor a separator.
  if (first != NULL && strncmp (first, "ru", 2) == 0
      && (first[2] == '\0' || strchr ("_.@", first[2]) != NULL))
    return "Загрузка...";
  return "Loading...";
}

namespace {

/* Picture first, then the band of the text's height over its bottom edge
 * down to the window's bottom, and the text centred on the band's top. */
gboolean
on_draw (GtkWidget *area, cairo_t *cr, gpointer data)
{
  LauncherSplash *splash = (LauncherSplash *) data;
  gdk_cairo_set_source_pixbuf (cr, splash->picture, 0, 0);
  cairo_paint (cr);

  int text_width = 0, text_height = 0;
  pango_layout_get_pixel_size (splash->text, &text_width, &text_height);
  // With a picture 300 high and text 20 high the band starts at 280. The area is 20 taller than
  // the picture, so the band is 320 - 280 = 40 high.
  int band_top = splash->height - text_height;
  cairo_rectangle (cr, 0, band_top, splash->width,
                   gtk_widget_get_allocated_height (area) - band_top);
  cairo_set_source_rgb (cr, 50 / 255.0, 151 / 255.0, 151 / 255.0);
  cairo_fill (cr);

  cairo_set_source_rgb (cr, 0, 0, 0);
  // Drawing a layout starts at its top left corner, so half the leftover width centres it: (400 -
  // 100) / 2 = 150.
  cairo_move_to (cr, (splash->width - text_width) / 2, band_top);
  pango_cairo_show_layout (cr, splash->text);
  return TRUE;
}

void
on_destroy (GtkWidget *, gpointer data)
{
  LauncherSplash *splash = (LauncherSplash *) data;
  // Runs when the window is destroyed and drops the references taken in launcher_splash_new; the
  // struct goes last because it holds the pointers.
  g_object_unref (splash->text);
  g_object_unref (splash->picture);
  g_free (splash);
}

void
set_icons (GtkWindow *window)
{
  GList *icons = NULL;
  for (int size : { 16, 32, 48, 64, 256 })
    {
      g_autofree gchar *path = g_strdup_printf (SPLASH_RESOURCE "icon-%d.png", size);
      GdkPixbuf *icon = gdk_pixbuf_new_from_resource (path, NULL);
      // A size missing from the resources is skipped, so the list may be shorter or even empty.
      if (icon != NULL)
        icons = g_list_append (icons, icon);
    }
  gtk_window_set_icon_list (window, icons);
  // The window holds its own references to the icons, so the list and the ones taken here can go.
  g_list_free_full (icons, g_object_unref);
}

void
on_error_response (GtkDialog *dialog, gint, gpointer)
{
  // Both values are read before the dialog is destroyed, since its attached data goes with it. The
  // callback then runs with the dialog already gone.
  auto done = (void (*) (gpointer)) g_object_get_data (G_OBJECT (dialog), "done");
  gpointer data = g_object_get_data (G_OBJECT (dialog), "done-data");
  gtk_widget_destroy (GTK_WIDGET (dialog));
  if (done != NULL)
    done (data);
}

GtkWidget *
error_dialog_new (GtkWindow *parent, const char *text)
{
  // The text goes through "%s" so that a percent sign in it is printed and not taken as a format.
  GtkWidget *dialog = gtk_message_dialog_new (parent, GTK_DIALOG_MODAL,
                                              GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                              "%s", text);
  gtk_window_set_title (GTK_WINDOW (dialog), "Error");
  return dialog;
}

} // namespace

LauncherSplash *
launcher_splash_new (void)
{
  GdkPixbuf *picture = gdk_pixbuf_new_from_resource (SPLASH_RESOURCE "splash.png", NULL);
  if (picture == NULL)
    {
      GtkWidget *dialog = error_dialog_new (NULL, "Failed To Load Bitmap");
      // Runs its own nested main loop until the user answers, so this works before the launcher's
      // main loop exists.
      gtk_dialog_run (GTK_DIALOG (dialog));
      gtk_widget_destroy (dialog);
      return NULL;
    }

  GtkBuilder *builder = gtk_builder_new_from_resource (SPLASH_RESOURCE "launcher-splash.ui");
  // Zeroed, so a step taken before any range is set leaves the bar at 0.
  LauncherSplash *splash = g_new0 (LauncherSplash, 1);
  splash->window = GTK_WIDGET (gtk_builder_get_object (builder, "splash"));
  splash->progress = GTK_WIDGET (gtk_builder_get_object (builder, "splash-progress"));
  GtkWidget *area = GTK_WIDGET (gtk_builder_get_object (builder, "splash-picture"));
  GtkWidget *layout = GTK_WIDGET (gtk_builder_get_object (builder, "splash-layout"));
  // The toplevel window is kept alive by GTK and its children by their containers, so the pointers
  // fetched above outlive the builder.
  g_object_unref (builder);

  splash->picture = picture;
  splash->width = gdk_pixbuf_get_width (picture);
  splash->height = gdk_pixbuf_get_height (picture);
  /* Laid out now, before the worker starts: the font set-up reads the
   * environment, which the worker changes. */
  splash->text = gtk_widget_create_pango_layout (
      area, launcher_splash_text (g_get_language_names ()));
  pango_layout_set_width (splash->text, -1);

  gtk_widget_set_size_request (area, splash->width,
                               splash->height + LAUNCHER_SPLASH_BAR_HEIGHT);
  gtk_widget_set_size_request (splash->progress, splash->width, LAUNCHER_SPLASH_BAR_HEIGHT);
  gtk_fixed_move (GTK_FIXED (layout), area, 0, 0);
  gtk_fixed_move (GTK_FIXED (layout), splash->progress, 0, splash->height);
  g_signal_connect (area, "draw", G_CALLBACK (on_draw), splash);
  g_signal_connect (splash->window, "destroy", G_CALLBACK (on_destroy), splash);
  set_icons (GTK_WINDOW (splash->window));

  GdkDisplay *display = gtk_widget_get_display (splash->window);
  GdkMonitor *monitor = gdk_display_get_primary_monitor (display);
  // Some displays name no primary monitor; the first one is used then.
  if (monitor == NULL)
    monitor = gdk_display_get_monitor (display, 0);
  GdkRectangle screen = { 0, 0, 0, 0 };
  if (monitor != NULL)
    gdk_monitor_get_geometry (monitor, &screen);
  // Centres by the picture's size alone. On a 1920x1080 monitor at 0,0 a 400x300 picture puts the
  // window at 760,390, and the bar extends below that centred area.
  gtk_window_move (GTK_WINDOW (splash->window),
                   screen.x + (screen.width - splash->width) / 2,
                   screen.y + (screen.height - splash->height) / 2);

  // The cursor belongs to the GDK window, which exists only once the widget is realized.
  gtk_widget_realize (splash->window);
  GdkCursor *wait = gdk_cursor_new_for_display (display, GDK_WATCH);
  gdk_window_set_cursor (gtk_widget_get_window (splash->window), wait);
  g_object_unref (wait);
  gtk_widget_show (splash->window);
  return splash;
}

GtkWidget *
launcher_splash_window (LauncherSplash *splash)
{
  return splash->window;
}

void
launcher_splash_set_range (LauncherSplash *splash, guint count)
{
  splash->count = count;
  splash->position = 0;
  gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (splash->progress), 0.0);
}

void
launcher_splash_step (LauncherSplash *splash)
{
  if (splash->position < splash->count)
    splash->position++;
  // With count 4 the first step gives 1 / 4 = 0.25; the test for a zero count avoids dividing by
  // zero.
  gtk_progress_bar_set_fraction (GTK_PROGRESS_BAR (splash->progress),
                                 splash->count > 0 ? (double) splash->position / splash->count : 0.0);
}

void
launcher_splash_close (LauncherSplash *splash)
{
  gtk_widget_destroy (splash->window);
}

void
launcher_error_dialog (GtkWindow *parent, const char *text,
                       void (*done) (gpointer data), gpointer data)
{
  GtkWidget *dialog = error_dialog_new (parent, text);
  // The callback and its argument travel on the dialog itself, where on_error_response picks them
  // up.
  g_object_set_data (G_OBJECT (dialog), "done", (gpointer) done);
  g_object_set_data (G_OBJECT (dialog), "done-data", data);
  g_signal_connect (dialog, "response", G_CALLBACK (on_error_response), NULL);
  gtk_widget_show (dialog);
}
