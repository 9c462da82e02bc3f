/* The request side of the store server, apart from its sockets so that
 * tests and the fuzz target can run frames straight against a store. */
#ifndef NAUVIX_DB_SERVER_PRIVATE_H
#define NAUVIX_DB_SERVER_PRIVATE_H

#include "nauvix-db-private.h"

#include <gio/gio.h>

#include <set>
#include <string>

namespace nauvixdb {

/* Bytes that end an answer frame, sent from where they are. */
struct AnswerTail
{
  const guint8 *data = nullptr;
  size_t        size = 0;
};

/* Runs one request, `frame` being what follows its length (request id,
 * operation, arguments), against db for a connection that holds `handles`,
 * and appends the answer frame to `answer`.  `scratch` is the worker's
 * buffer for records.  With `tail`, a record read is not copied into the
 * answer: the frame's length counts it, and tail points at it in scratch
 * until the next use of scratch (otherwise tail is left empty).  False,
 * with nothing appended, for a malformed request: an unknown operation,
 * missing or extra bytes, bad text, or a handle that the connection does
 * not hold. */
bool run_request (NauvixDB *db, std::set<gint32> &handles, const guint8 *frame, size_t size,
                  NauvixBuffer *scratch, std::string &answer, AnswerTail *tail = nullptr);

/* The address of "tcp://ADDRESS:PORT" (IPv4, or IPv6 in brackets or bare),
 * new; NULL when uri is not one. */
GSocketAddress *tcp_address (const gchar *uri);

/* A client of the store served at uri "tcp://ADDRESS:PORT": every call is
 * one request to the server, one at a time.  nullptr, with a warning, when
 * the server cannot be reached or refuses the connection. */
std::unique_ptr<Store> tcp_store_open (const gchar *uri);

} // namespace nauvixdb

#endif /* NAUVIX_DB_SERVER_PRIVATE_H */
