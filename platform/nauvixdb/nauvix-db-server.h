#ifndef NAUVIX_DB_SERVER_H
#define NAUVIX_DB_SERVER_H

#include "nauvix-db.h"

G_BEGIN_DECLS

/* Serves a store to other processes over TCP.  The server's own I/O thread
 * holds the connections; a pool of worker threads runs their requests, one
 * request of a connection at a time.  Handles that a connection opens are
 * its own and are closed when it ends; a malformed frame ends only its own
 * connection. */

#define NAUVIX_TYPE_DB_SERVER (nauvix_db_server_get_type ())
NAUVIX_DB_EXPORT
G_DECLARE_FINAL_TYPE (NauvixDBServer, nauvix_db_server, NAUVIX, DB_SERVER, GObject)

/* A server of db (a reference is taken) on uri "tcp://ADDRESS:PORT" (an
 * IPv4 or IPv6 address; port 0 picks a free port), with `threads` workers
 * and at most `clients` connections at once; a connection past that limit
 * gets a refusal and is closed.  NULL, with a warning, for a NULL db, a bad
 * uri, or a count below 1.  New object; it serves once started. */
NAUVIX_DB_EXPORT
NauvixDBServer *nauvix_db_server_new      (const gchar    *uri,
                                           NauvixDB       *db,
                                           gint            threads,
                                           gint            clients);

/* Binds the address and starts the threads.  FALSE, with a warning, when
 * the address cannot be bound or the server was already started.  Call it
 * from the thread that owns the server. */
NAUVIX_DB_EXPORT
gboolean        nauvix_db_server_start    (NauvixDBServer *server);

/* The bound port once started, else 0. */
NAUVIX_DB_EXPORT
guint16         nauvix_db_server_get_port (NauvixDBServer *server);

G_END_DECLS

#endif /* NAUVIX_DB_SERVER_H */
