#ifndef NAUVIX_DELKACT4_PORT_H
#define NAUVIX_DELKACT4_PORT_H

/* Exchanges with the rotator controller over an open serial port, and the
 * search for the port that it answers on.  Only the driver's control thread
 * calls these; `frame` is its one reusable frame buffer.  Internal to the
 * plug-in. */

#include "nauvix-delkact4-protocol.h"

#include <nauvix-buffer.h>
#include <nauvix-uart.h>

G_BEGIN_DECLS

/* Tries of one exchange, and the read and write time-outs in seconds. */
#define NAUVIX_DELKACT4_TRIES   5
#define NAUVIX_DELKACT4_TIMEOUT 0.2

/* Reads the status record: up to 5 exchanges of the status request and a
 * 25-byte status frame.  Each needs the port still open; a write or read
 * error closes the port, any other failure (a bad checksum included)
 * starts the next exchange, once the bytes still waiting to be read are
 * thrown away. */
gboolean     nauvix_delkact4_port_status    (NauvixUart                  *port,
                                             NauvixBuffer                *frame,
                                             NauvixDelkact4Status        *status);

/* Sends a command record and checks its 5-byte acknowledgement, tried as
 * the status. */
gboolean     nauvix_delkact4_port_command   (NauvixUart                  *port,
                                             NauvixBuffer                *frame,
                                             const NauvixDelkact4Command *command);

/* Sends the calibrate command, then reads the status every 10 ms until it
 * reports the calibration done.  FALSE on a failed status read, after
 * 30 s, or as soon as `*cancel` is non-zero. */
gboolean     nauvix_delkact4_port_calibrate (NauvixUart                  *port,
                                             NauvixBuffer                *frame,
                                             const gint                  *cancel);

/* Short forms of one command each. */
gboolean     nauvix_delkact4_port_reset     (NauvixUart                  *port,
                                             NauvixBuffer                *frame);
gboolean     nauvix_delkact4_port_go_to     (NauvixUart                  *port,
                                             NauvixBuffer                *frame,
                                             gdouble                      degrees);

/* The serial ports that the driver may use (a new list of new
 * NauvixUartDevice, as nauvix_uart_list gives it): while NAUVIX_UART_EXTRA
 * is set, only the items it names, so that no port besides them is ever
 * written to. */
GList       *nauvix_delkact4_port_list      (void);

/* Finds the controller: opens every listed serial port whose path hashes
 * (g_str_hash) to `port_hash`, or every port when it is 0, with both
 * time-outs 0.2 s, and sends it a reset.  Returns the first port that
 * acknowledged, open (new, the caller frees it), after closing the others;
 * NULL when none did. */
NauvixUart  *nauvix_delkact4_port_search    (gint64                       port_hash,
                                             NauvixBuffer                *frame);

G_END_DECLS

#endif /* NAUVIX_DELKACT4_PORT_H */
