/* A library that says when it is loaded, for the launcher's library lines. */
#include <string.h>
#include <unistd.h>

__attribute__ ((constructor)) static void
probe_loaded (void)
{
  static const char text[] = "probe library loaded\n";
  if (write (STDOUT_FILENO, text, strlen (text)) < 0)
    return;
}
