/*
 * Answers each command from inside the send call and lets a test read back the register writes
 * that result. The protocol's commands reach answering_send, which consults the refusal predicate
 * and passes an answer to the registered callback before it returns; Registers then parses the
 * protocol's trace file. Passport and Boards build the inputs of a generation, and expect_boards
 * compares the fields it computed. Registers switches the working directory and debug level of the
 * whole process, so it has to outlive the run it observes.
 */
#include "generation-support.h"

#include "delka-debug.h"
#include "delka-register.h"
#include "log-capture.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace generation_test;

struct _TestAnsweringBus
{
  GObject               parent_instance;
  BusState             *state;
  DelkaSonarBusCallback answer;
  gpointer              answer_data;
};

static void test_answering_bus_iface_init (DelkaSonarBusInterface *iface);

G_DEFINE_TYPE_WITH_CODE (TestAnsweringBus, test_answering_bus, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (DELKA_TYPE_SONAR_BUS, test_answering_bus_iface_init))

static void
test_answering_bus_init (TestAnsweringBus *bus)
{
  // GObject hands out zeroed memory and runs no C++ constructors, so the state with its
  // std::function is a separate heap object, deleted in finalize.
  bus->state = new BusState ();
}

static void
test_answering_bus_finalize (GObject *object)
{
  delete TEST_ANSWERING_BUS (object)->state;
  G_OBJECT_CLASS (test_answering_bus_parent_class)->finalize (object);
}

static void
test_answering_bus_class_init (TestAnsweringBusClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_answering_bus_finalize;
}

static gint32
answering_set_ac (DelkaSonarBus *bus, DelkaSonarBusCallback callback, gpointer user_data)
{
  TEST_ANSWERING_BUS (bus)->answer = callback;
  TEST_ANSWERING_BUS (bus)->answer_data = user_data;
  return 0;
}

static gint32
answering_send (DelkaSonarBus *bus, const guint8 *packet, guint32 length)
{
  auto *self = TEST_ANSWERING_BUS (bus);
  Datagram command (packet, packet + length);

  const bool refused = self->state->refuse && self->state->refuse (command);
  // Bytes 2 and 3 are the answer type and version, byte 4 echoes the command's counter, byte 5 is
  // 1 for a refusal and bytes 6-7 hold the data length.
  Datagram answer = { 0x00, 0x00, 0x02, 0x10, command.size () > 2 ? command[2] : (guint8) 0,
                      (guint8) (refused ? 1 : 0), 0, 0 };
  // A register read carries four data bytes, so the answer grows from 8 to 12 bytes, even when the
  // command is refused.
  if (command.size () > 3 && command[3] == 0x02)
    {
      answer[6] = 4;
      answer.insert (answer.end (), { 0, 0, 0, 0 });
    }
  if (self->answer != nullptr)
    {
      // The receiver needs a copy that outlives this call's vector; answering_free releases it
      // with g_free, the match of g_memdup2.
      auto *buffer = (guint8 *) g_memdup2 (answer.data (), answer.size ());
      self->answer (bus, buffer, answer.size (), self->answer_data);
    }
  return (gint32) length;
}

static gint32
answering_free (DelkaSonarBus *bus, gpointer buffer)
{
  (void) bus;
  g_free (buffer);
  return 0;
}

static void
test_answering_bus_iface_init (DelkaSonarBusInterface *iface)
{
  iface->set_ac_callback = answering_set_ac;
  iface->send_command = answering_send;
  iface->free_buffer = answering_free;
}

namespace generation_test {

BusState *
bus_state (TestAnsweringBus *bus)
{
  return bus->state;
}

std::vector<std::string>
generation_messages (const std::vector<std::string> &all)
{
  std::vector<std::string> out;
  for (const auto &m : all)
    if (m.rfind ("DelkaGeneration", 0) == 0)
      out.push_back (m);
  return out;
}

std::ostream &
operator<< (std::ostream &out, const Write &w)
{
  out << w.key << " =";
  for (guint32 v : w.values)
    out << " " << v;
  return out;
}

Registers::Registers (const char *map)
{
  dir_ = g_dir_make_tmp ("delka-gen-XXXXXX", NULL);
  cwd_ = g_get_current_dir ();
  // Entered before the protocol is created, because the trace file has a relative name and must
  // land in this directory.
  EXPECT_EQ (chdir (dir_), 0);
  g_setenv ("dctl_debug", "2", TRUE);
  delka_debug_init ();

  bus_ = (TestAnsweringBus *) g_object_new (TEST_TYPE_ANSWERING_BUS, NULL);
  protocol_ = delka_data_protocol_new (DELKA_SONAR_BUS (bus_));
  EXPECT_NE (protocol_, nullptr);
  EXPECT_TRUE (delka_data_protocol_create_register (protocol_, map));
}

Registers::~Registers ()
{
  g_clear_object (&protocol_);
  g_clear_object (&bus_);
  g_unsetenv ("dctl_debug");
  delka_debug_init ();
  // The relative name still resolves inside the scratch directory, so this precedes the change
  // back; g_rmdir then needs that directory to be empty.
  g_unlink ("delka_data_prot.log");
  EXPECT_EQ (chdir (cwd_), 0);
  g_rmdir (dir_);
  g_free (dir_);
  g_free (cwd_);
}

std::vector<Write>
Registers::writes () const
{
  std::ifstream file (std::string (dir_) + "/delka_data_prot.log");
  std::vector<Write> out;
  std::string line;
  while (std::getline (file, line))
    {
      // A line "w KEY = 5 7" becomes key KEY with values 5 and 7. Lines of another kind are
      // skipped, and the first token that is no number ends the values.
      std::istringstream in (line);
      std::string kind, key, equals;
      in >> kind >> key >> equals;
      if (kind != "w")
        continue;
      Write w { key, {} };
      guint32 v;
      while (in >> v)
        w.values.push_back (v);
      out.push_back (w);
    }
  return out;
}

guint32
Registers::address (const char *key) const
{
  return delka_xml_reader_get_address (DELKA_XML_READER (delka_data_protocol_get_register_obj (protocol_)), key);
}

void
Registers::refuse_writes_to (const char *key)
{
  const guint32 addr = address (key);
  // Byte 3 equal to 1 marks a register write and byte 6 is its address. The predicate replaces an
  // earlier one, so after two calls just the second key is refused.
  bus ().refuse = [addr] (const Datagram &c) { return c.size () > 6 && c[3] == 0x01 && c[6] == addr; };
}

Passport::Passport ()
{
  delka_le_set_u16 (ep (), 0, 1);
}

void
Passport::board (guint b, guint8 type, std::vector<guint> receivers, guint8 output)
{
  const gsize at = DELKA_EP_BOARD_OFFSET + DELKA_EP_BOARD_SIZE * b;
  bytes[at] = type;
  // Clears the seven receiver flags at offsets 1 to 7, so that a repeated call leaves none behind.
  // Receivers {0, 2} then set offsets 1 and 3; an index of 7 would land on the output byte at
  // offset 8.
  std::fill (bytes.begin () + (long) at + 1, bytes.begin () + (long) at + 8, 0);
  for (guint k : receivers)
    bytes[at + 1 + k] = 1;
  bytes[at + 8] = output;
}

void
Passport::receiver (guint k, guint8 number)
{
  delka_ep_set_receiver_number (ep (), k, number);
}

void
Passport::preset (guint b, guint j, guint16 code, guint16 rpd)
{
  delka_ep_set_preset (ep (), b, j, code, rpd);
}

DelkaPglConst
pgl_const (guint32 version)
{
  DelkaPglConst c;
  delka_register_const_get_PGL_by_version (version, &c);
  return c;
}

Boards::Boards (std::vector<std::pair<guint, guint>> numbers_and_codes)
{
  for (auto [number, code] : numbers_and_codes)
    {
      DelkaBoardParams p = {};
      p.number = number;
      p.signal_code = code;
      p.reader = nauvix_ppi_reader_new ();
      p.accumulation_mode = 1;
      p.signal_changed = 1;
      if (code != 0)
        {
          nauvix_ppi_reader_load_from_resource (p.reader, code);
        }
      params_.push_back (p);
    }
}

Boards::~Boards ()
{
  for (auto &p : params_)
    g_clear_object (&p.reader);
}

void
Boards::signal (size_t i, gdouble duration, gdouble rate, guint8 power)
{
  // The record is a 16-byte header, with the block length at offset 12, followed by the parameter
  // block, which keeps the board's present signal code.
  std::vector<guint8> record (16 + NAUVIX_PPI_PARAMS_SHORT_SIZE, 0);
  const guint8 magic[8] = { 0x0F, 0x0F, 0xAA, 0x55, 0xAC, 0xCA, 0x00, 0xFF };
  std::copy (magic, magic + 8, record.begin ());
  delka_le_set_u16 (record.data (), 8, 0x100);
  delka_le_set_u16 (record.data (), 10, 0x200);
  delka_le_set_u32 (record.data (), 12, NAUVIX_PPI_PARAMS_SHORT_SIZE);
  guint8 *block = record.data () + 16;
  delka_le_set_u16 (block, 0, (guint16) params_[i].signal_code);
  delka_le_set_f64 (block, offsetof (NauvixPpiParams, duration), duration);
  delka_le_set_f64 (block, offsetof (NauvixPpiParams, sample_rate), rate);
  block[offsetof (NauvixPpiParams, power_percent)] = power;

  g_autofree gchar *path = NULL;
  const gint fd = g_file_open_tmp ("delka-signal-XXXXXX.ppi", &path, NULL);
  ASSERT_GE (fd, 0);
  close (fd);
  ASSERT_TRUE (g_file_set_contents (path, (const gchar *) record.data (), (gssize) record.size (), NULL));
  // The reader may still hold the record its constructor loaded for the code, so it is reset
  // before the new one is read.
  nauvix_ppi_reader_reset (params_[i].reader);
  ASSERT_TRUE (nauvix_ppi_reader_load (params_[i].reader, path));
  g_unlink (path);
}

void
Boards::started (const std::vector<gint> &state)
{
  for (size_t i = 0; i < params_.size (); i++)
    {
      // The list is indexed by board and needs an entry for each: {1, 0} marks the first started
      // and the second not, while both lose their change flags.
      params_[i].started = state[i] == 1;
      params_[i].signal_changed = 0;
      params_[i].time_changed = 0;
    }
}

Passport
passport_for (const std::vector<BoardIn> &boards)
{
  Passport ep;
  for (guint b = 0; b < boards.size (); b++)
    {
      // The board index doubles as the receiver index, so the seven receiver flags of a slot limit
      // the table to seven boards.
      ep.board (b, 1, { b }, (guint8) (b + 1));
      ep.receiver (b, (guint8) (b + 1));
      ep.preset (b, 5, (guint16) boards[b].code, boards[b].rpd);
    }
  return ep;
}

Boards
boards_for (const std::vector<BoardIn> &in)
{
  std::vector<std::pair<guint, guint>> list;
  for (guint b = 0; b < in.size (); b++)
    list.push_back ({ b, in[b].code });
  // Declared ahead of the boards so that it is already capturing when their constructor loads the
  // signals.
  testing_support::LogCapture quiet;   /* codes without a signal record */
  Boards boards (list);
  for (guint b = 0; b < in.size (); b++)
    {
      boards[b].receive_time = in[b].receive;
      boards[b].wait_time = in[b].wait;
      boards[b].emission_delay = -1;
    }
  return boards;
}

void
expect_boards (Boards &boards, const std::vector<BoardOut> &out)
{
  // The expected list sets the range, so it may be shorter than the boards but not longer; the
  // trace adds the failing board's index to the message.
  for (size_t i = 0; i < out.size (); i++)
    {
      SCOPED_TRACE (i);
      const DelkaBoardParams &p = boards[i];
      EXPECT_DOUBLE_EQ (p.pulse_duration, out[i].pulse);
      EXPECT_EQ (p.rpd, out[i].rpd);
      EXPECT_DOUBLE_EQ (p.emission_delay, out[i].delay);
      EXPECT_DOUBLE_EQ (p.board_period, out[i].period);
      EXPECT_DOUBLE_EQ (p.receive_window, out[i].window);
      EXPECT_DOUBLE_EQ (p.common_period, out[i].common);
      EXPECT_EQ (p.sample_count, out[i].samples);
    }
}

GenerationPtr
make_generation (gint version, gint count)
{
  return GenerationPtr (delka_generation_new (version, count), g_object_unref);
}

} // namespace generation_test
