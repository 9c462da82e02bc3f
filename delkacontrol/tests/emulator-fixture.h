/* Test helpers: an emulator made in a scratch directory from a passport
 * image of the test's own, and builders of command datagrams. */
#ifndef DELKA_TESTS_EMULATOR_FIXTURE_H
#define DELKA_TESTS_EMULATOR_FIXTURE_H

#include "datagram-fields.h"
#include "delka-sonar-bus-dummy.h"
#include "loopback-udp.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <memory>
#include <string>

namespace delka_test {

constexpr size_t EP_SIZE = 32768;

using testing_support::get16;
using testing_support::get32;
using testing_support::put16;
using testing_support::put32;

/* A passport with a marker word, a model letter, a 4th-generation word, a
 * passport version, two boards (types 3 and 4) and a byte pattern elsewhere
 * so that reads can be checked byte for byte. */
inline Bytes
test_passport ()
{
  Bytes ep (EP_SIZE);
  for (size_t i = 0; i < EP_SIZE; i++)
    ep[i] = (guint8) ((i * 7) % 251);
  put16 (ep, 0, 1);
  ep[12] = 'A';
  put16 (ep, 13, 1024);
  put16 (ep, 15, 0x0203);
  for (size_t b = 0; b < 4; b++)
    ep[23885 + 106 * b] = b == 0 ? 3 : b == 1 ? 4 : 0;
  return ep;
}

struct DummyDeleter
{
  void operator() (DelkaSonarBusDummy *d) const { g_object_unref (d); }
};
using DummyPtr = std::unique_ptr<DelkaSonarBusDummy, DummyDeleter>;

/* Makes an emulator on `address` that reads `ep` as its "EP_12047.epf",
 * or finds no such file when `ep` is NULL. */
inline DummyPtr
make_emulator_from (const Bytes *ep, gint woemit, const char *address)
{
  g_autofree gchar *dir = g_dir_make_tmp ("delka-dummy-XXXXXX", NULL);
  g_autofree gchar *file = g_build_filename (dir, "EP_12047.epf", NULL);
  g_autofree gchar *cwd = g_get_current_dir ();
  if (ep != nullptr)
    g_file_set_contents (file, (const gchar *) ep->data (), (gssize) ep->size (), NULL);
  if (g_chdir (dir) != 0)
    return nullptr;
  DummyPtr dummy (delka_sonar_bus_dummy_new (address, woemit));
  if (g_chdir (cwd) != 0)
    return nullptr;
  g_remove (file);
  g_rmdir (dir);
  return dummy;
}

/* Makes an emulator on `address` (127.0.0.1 on an ephemeral port by
 * default) that reads `ep` as its "EP_12047.epf"; an empty `ep` leaves the
 * file out. */
inline DummyPtr
make_emulator (const Bytes &ep, gint woemit = 0, const char *address = "127.0.0.1:0")
{
  return make_emulator_from (ep.empty () ? nullptr : &ep, woemit, address);
}

inline guint16
emulator_port (DelkaSonarBusDummy *dummy)
{
  guint port = 0;
  g_object_get (dummy, "port", &port, NULL);
  return (guint16) port;
}

inline Bytes
register_write (guint8 counter, guint8 address, guint32 value)
{
  Bytes d = { 0x01, 0x10, counter, 0x01, 0x04, 0x00, address, 0, 0, 0, 0 };
  put32 (d, 7, value);
  return d;
}

inline Bytes
register_read (guint8 counter, guint8 address, guint16 length = 4)
{
  Bytes d = { 0x01, 0x10, counter, 0x02, 0, 0, address };
  put16 (d, 4, length);
  return d;
}

inline Bytes
word_command (guint8 counter, guint8 code, guint32 value)
{
  Bytes d = { 0x01, 0x10, counter, code, 0, 0, 0, 0 };
  put32 (d, 4, value);
  return d;
}

inline Bytes
memory_read (guint8 counter, guint8 code, guint16 length, guint32 address)
{
  Bytes d = { 0x01, 0x10, counter, code, 0, 0, 0, 0, 0, 0 };
  put16 (d, 4, length);
  put32 (d, 6, address);
  return d;
}

/* Built at its full size at once: growing the 10-byte head by an insert
 * trips a false array-bounds warning of GCC 12 at -O3. */
inline Bytes
memory_write (guint8 counter, guint8 code, guint32 address, const Bytes &data)
{
  Bytes d = memory_read (counter, code, (guint16) data.size (), address);
  const gsize head = d.size ();
  d.resize (head + data.size ());
  std::copy (data.begin (), data.end (), d.begin () + head);
  return d;
}

/* The answer head the emulator sends: type 2, version 0x10, counter,
 * result, data length. */
inline Bytes
answer_head (guint8 counter, guint8 result, guint16 length)
{
  Bytes d = { 0x00, 0x00, 0x02, 0x10, counter, result, 0, 0 };
  put16 (d, 6, length);
  return d;
}

/* An answer: `head` followed by `data`. */
inline Bytes
joined_answer (Bytes head, const Bytes &data)
{
  head.insert (head.end (), data.begin (), data.end ());
  return head;
}

} // namespace delka_test

#endif /* DELKA_TESTS_EMULATOR_FIXTURE_H */
