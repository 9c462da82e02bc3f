/* Test helper: little-endian fields of datagrams and records held as
 * byte vectors.  Header-only. */
#ifndef TESTING_DATAGRAM_FIELDS_H
#define TESTING_DATAGRAM_FIELDS_H

#include <glib.h>

#include <cstdint>
#include <vector>

namespace testing_support {

using Datagram = std::vector<std::uint8_t>;

inline void
put16 (Datagram &b, size_t at, guint16 v)
{
  b[at] = (guint8) v;
  b[at + 1] = (guint8) (v >> 8);
}

inline void
put32 (Datagram &b, size_t at, guint32 v)
{
  put16 (b, at, (guint16) v);
  put16 (b, at + 2, (guint16) (v >> 16));
}

inline guint16
get16 (const Datagram &b, size_t at)
{
  return (guint16) (b[at] | (b[at + 1] << 8));
}

inline guint32
get32 (const Datagram &b, size_t at)
{
  return get16 (b, at) | ((guint32) get16 (b, at + 2) << 16);
}

} // namespace testing_support

#endif /* TESTING_DATAGRAM_FIELDS_H */
