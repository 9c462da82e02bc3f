/* The splash window: the launcher's picture with a progress bar under it,
 * centred on the screen, and the loading text on a band over the picture's
 * bottom edge.  Every function runs on the GTK main thread. */
#ifndef LAUNCHER_SPLASH_H
#define LAUNCHER_SPLASH_H

#include <gtk/gtk.h>

#define LAUNCHER_SPLASH_BAR_HEIGHT 20

/* The loading text for a list of language names as g_get_language_names ()
 * gives them (most preferred first): "Загрузка..." when the first one is
 * Russian, else "Loading...".  Static. */
const char *launcher_splash_text (const gchar * const *languages);

typedef struct _LauncherSplash LauncherSplash;

/* Creates and shows the splash window.  When its picture cannot be loaded it
 * shows the modal error message "Failed To Load Bitmap", waits for the user
 * to close it and returns NULL.  The splash lives as long as its window:
 * destroying the window (or launcher_splash_close) frees it. */
LauncherSplash *launcher_splash_new (void);

/* The splash's window, borrowed. */
GtkWidget *launcher_splash_window (LauncherSplash *splash);

/* Sets the progress range to 0 ... `count` and the position to 0. */
void launcher_splash_set_range (LauncherSplash *splash, guint count);

/* Advances the progress position by one, up to the end of the range. */
void launcher_splash_step (LauncherSplash *splash);

/* Destroys the window, which frees the splash. */
void launcher_splash_close (LauncherSplash *splash);

/* Shows the modal error message `text` titled "Error" with the error icon,
 * over `parent` (may be NULL), and returns at once; `done` runs on the main
 * thread once the user has closed it. */
void launcher_error_dialog (GtkWindow *parent, const char *text,
                            void (*done) (gpointer data), gpointer data);

#endif /* LAUNCHER_SPLASH_H */
