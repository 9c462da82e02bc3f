#ifndef NAUVIX_UART_H
#define NAUVIX_UART_H

#include <glib-object.h>
#include <nauvix-buffer.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* Speed codes of nauvix_uart_open. */
typedef enum
{
  NAUVIX_UART_SPEED_4800   = 4,
  NAUVIX_UART_SPEED_9600   = 5,
  NAUVIX_UART_SPEED_19200  = 6,
  NAUVIX_UART_SPEED_38400  = 7,
  NAUVIX_UART_SPEED_115200 = 8
} NauvixUartSpeed;

/* Results of nauvix_uart_read and nauvix_uart_write. */
typedef enum
{
  NAUVIX_UART_STATUS_OK      = 0, /* everything transferred */
  NAUVIX_UART_STATUS_TIMEOUT = 1, /* the time-out passed first */
  NAUVIX_UART_STATUS_ERROR   = 2  /* the port failed (or its peer went away): close it */
} NauvixUartStatus;

/* A serial port seen by nauvix_uart_list. */
typedef struct
{
  gchar *name;
  gchar *path;
} NauvixUartDevice;

NAUVIX_DRIVER_API
void              nauvix_uart_device_free (NauvixUartDevice *device);

/* The serial ports: the kernel's serial terminals (name "ttyS0", path
 * "/dev/ttyS0", ...) in name order, then the items "NAME=PATH" of the
 * environment variable NAUVIX_UART_EXTRA (separated by ':') in the order
 * given.  A new GList of new devices; free with
 * g_list_free_full (list, (GDestroyNotify) nauvix_uart_device_free). */
NAUVIX_DRIVER_API
GList            *nauvix_uart_list        (void);

/* A serial port, used by one thread at a time: opened raw, 8 data bits,
 * no parity, one stop bit, no flow control; both time-outs 1 s until set. */

#define NAUVIX_TYPE_UART (nauvix_uart_get_type ())
NAUVIX_DRIVER_API GType nauvix_uart_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixUart, nauvix_uart, NAUVIX, UART, GObject)

NAUVIX_DRIVER_API
NauvixUart       *nauvix_uart_new         (void);

/* Opens the terminal at path (closing the port first) at a speed code of
 * NauvixUartSpeed; FALSE for a path that does not open, is not a
 * terminal, or an unknown code. */
NAUVIX_DRIVER_API
gboolean          nauvix_uart_open        (NauvixUart       *uart,
                                           const gchar      *path,
                                           guint             speed);

/* Time-outs in seconds of a whole read and a whole write; FALSE (nothing
 * changed) for a negative or non-finite value. */
NAUVIX_DRIVER_API
gboolean          nauvix_uart_timeout     (NauvixUart       *uart,
                                           gdouble           rx_timeout,
                                           gdouble           tx_timeout);

/* The path of the open port, NULL when closed; owned by the port. */
NAUVIX_DRIVER_API
const gchar      *nauvix_uart_get_path    (NauvixUart       *uart);

/* Writes every byte of the buffer. */
NAUVIX_DRIVER_API
NauvixUartStatus  nauvix_uart_write       (NauvixUart       *uart,
                                           NauvixBuffer     *buffer);

/* Reads size bytes into the buffer (data type blob).  After a time-out the
 * buffer holds the bytes that did arrive.  A closed port gives ERROR. */
NAUVIX_DRIVER_API
NauvixUartStatus  nauvix_uart_read        (NauvixUart       *uart,
                                           NauvixBuffer     *buffer,
                                           guint32           size);

NAUVIX_DRIVER_API
void              nauvix_uart_close       (NauvixUart       *uart);

G_END_DECLS

#endif /* NAUVIX_UART_H */
