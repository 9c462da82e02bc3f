/* The 64-bit checksum of the store's records and index entries: four
 * multiply-rotate lanes over 8-byte words, then a final mix, so that any
 * changed, cut or moved byte changes it.  Runs at memory speed. */
#ifndef NAUVIX_DB_CHECKSUM_H
#define NAUVIX_DB_CHECKSUM_H

#include <glib.h>

#include <cstddef>

namespace nauvixdb {

guint64 checksum (const void *data, size_t size, guint64 seed);

} // namespace nauvixdb

#endif /* NAUVIX_DB_CHECKSUM_H */
