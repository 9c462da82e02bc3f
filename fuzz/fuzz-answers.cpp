/* Answer handling of the command protocol from outside bytes.
 *
 * Byte 0 chooses the operation (version read, register field read, passport
 * read of up to 4000 bytes given by bytes 1-2, register write); the rest is
 * a list of answer datagrams, each a 16-bit little-endian length and its
 * bytes.  Every command gets these answers, with the command's counter in
 * byte 4 when the length's top bit is clear, and then a well-formed answer,
 * so that no exchange waits for its timeout. */
#include "delka-data-protocol.h"
#include "delka-ep.h"
#include "in-process-bus.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using testing_support::answer_to;
using testing_support::Packet;

static GLogWriterOutput
quiet (GLogLevelFlags, const GLogField *, gsize, gpointer)
{
  return G_LOG_WRITER_HANDLED;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool once = [] {
    g_log_set_writer_func (quiet, NULL, NULL);
    return true;
  } ();
  (void) once;
  if (size < 3)
    return 0;

  struct Scripted { Packet bytes; bool own_counter; };
  std::vector<Scripted> answers;
  for (size_t at = 3; at + 2 <= size;)
    {
      guint16 head = delka_le_get_u16 (data, at);
      size_t n = MIN ((size_t) (head & 0x7FFF), size - at - 2);
      answers.push_back ({ Packet (data + at + 2, data + at + 2 + n), (head & 0x8000) == 0 });
      at += 2 + n;
    }

  TestSonarBus *bus = (TestSonarBus *) g_object_new (TEST_TYPE_SONAR_BUS, NULL);
  bus->state->script = [&answers] (const Packet &command) {
    std::vector<Packet> out;
    for (const auto &a : answers)
      {
        Packet p = a.bytes;
        if (a.own_counter && p.size () > 4)
          p[4] = command[2];
        out.push_back (p);
      }
    Packet data;
    if (command[3] == 0x02)
      data = Packet (4);
    else if (command[3] == 0x8A)
      data = Packet (delka_le_get_u16 (command.data (), 4));
    out.push_back (answer_to (command, 0, data));
    return out;
  };

  DelkaDataProtocol *protocol = delka_data_protocol_new (DELKA_SONAR_BUS (bus));
  delka_data_protocol_create_register (protocol, "pgl476x.xml");
  guint32 value = 0;
  switch (data[0] % 4)
    {
    case 0:
      delka_data_protocol_get_pgl_verion (protocol);
      break;
    case 1:
      delka_data_protocol_read_pgl_key (protocol, &value, "/PGL/IO/r_Version", 4);
      break;
    case 2:
      {
        std::vector<guint8> ep (4000);
        delka_data_protocol_read_ep (protocol, ep.data (), 0, delka_le_get_u16 (data, 1) % 4001);
        break;
      }
    default:
      value = delka_le_get_u16 (data, 1);
      delka_data_protocol_write_pgl_key (protocol, &value, "/PGL/SIN/w_PrdStZI", 4);
      break;
    }
  g_object_unref (protocol);
  g_object_unref (bus);
  return 0;
}
