/* Test support of the board generations: a sonar bus that answers every
 * command at once and records it, a protocol over it whose register trace
 * file gives the keys and values written in order, and builders of
 * passports, PGL constants and board records. */
#ifndef DELKA_TESTS_GENERATION_SUPPORT_H
#define DELKA_TESTS_GENERATION_SUPPORT_H

#include <gtest/gtest.h>

#include "delka-data-protocol.h"
#include "delka-generation.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

G_BEGIN_DECLS
#define TEST_TYPE_ANSWERING_BUS (test_answering_bus_get_type ())
G_DECLARE_FINAL_TYPE (TestAnsweringBus, test_answering_bus, TEST, ANSWERING_BUS, GObject)
G_END_DECLS

namespace generation_test {

using Datagram = std::vector<guint8>;

/* The bus: every command gets a success answer (a register read: the word
 * 0), unless `refuse` says otherwise. */
struct BusState
{
  std::function<bool (const Datagram &)> refuse;
};

BusState *bus_state (TestAnsweringBus *bus);

/* The messages of the board generations among the captured ones. */
std::vector<std::string> generation_messages (const std::vector<std::string> &all);

/* One register write of the trace file: key and values. */
struct Write
{
  std::string          key;
  std::vector<guint32> values;

  bool operator== (const Write &o) const { return key == o.key && values == o.values; }
};

std::ostream &operator<< (std::ostream &out, const Write &w);

/* A protocol over an answering bus, with the named register map, in a
 * temporary directory at debug level 2 so that its trace file is written. */
class Registers
{
public:
  explicit Registers (const char *map);
  ~Registers ();
  Registers (const Registers &) = delete;
  Registers &operator= (const Registers &) = delete;

  DelkaDataProtocol *protocol () const { return protocol_; }
  BusState          &bus () const { return *bus_state (bus_); }

  /* The register writes that succeeded so far, in order. */
  std::vector<Write> writes () const;

  /* The register address of a key of the map. */
  guint32 address (const char *key) const;

  /* Refuse every write datagram to the register of `key`. */
  void refuse_writes_to (const char *key);

private:
  gchar             *dir_ = nullptr;
  gchar             *cwd_ = nullptr;
  TestAnsweringBus  *bus_ = nullptr;
  DelkaDataProtocol *protocol_ = nullptr;
};

/* A zero-filled passport with data. */
struct Passport
{
  std::vector<guint8> bytes = std::vector<guint8> (DELKA_EP_SIZE, 0);

  Passport ();
  EP *ep () { return (EP *) bytes.data (); }

  /* Board slot: type, the receiver records it feeds, generator output. */
  void board (guint b, guint8 type, std::vector<guint> receivers, guint8 output);
  void receiver (guint k, guint8 number);
  void preset (guint b, guint j, guint16 code, guint16 rpd);
};

/* The PGL constants of a version. */
DelkaPglConst pgl_const (guint32 version);

/* Board records with their signal readers, one per (number, code); a code
 * whose signal record does not load leaves the reader empty. */
class Boards
{
public:
  Boards (std::vector<std::pair<guint, guint>> numbers_and_codes);
  ~Boards ();
  Boards (Boards &&other) noexcept : params_ (std::move (other.params_)) { other.params_.clear (); }
  Boards (const Boards &) = delete;
  Boards &operator= (const Boards &) = delete;

  DelkaBoardParams *data () { return params_.data (); }
  DelkaBoardParams &operator[] (size_t i) { return params_[i]; }
  size_t size () const { return params_.size (); }

  /* Replaces record i's signal record by one with these values, read from
   * a temporary file. */
  void signal (size_t i, gdouble duration, gdouble rate, guint8 power = 0);

  /* What a successful start leaves: started flags as given, change flags
   * cleared. */
  void started (const std::vector<gint> &state);

private:
  std::vector<DelkaBoardParams> params_;
};

/* One board of a table of cases: the code of its signal, its passport
 * preset's RPD, receive and wait time (ms). */
struct BoardIn
{
  guint   code;
  guint16 rpd;
  gdouble receive;
  gdouble wait;
};

/* The computed fields of one board record. */
struct BoardOut
{
  gdouble pulse;
  guint32 rpd;
  gdouble delay;
  gdouble period;
  gdouble window;
  gdouble common;
  guint32 samples;
};

/* Passport of n boards: board b of type 1 feeds receiver record b (receiver
 * number b + 1) from generator output b + 1; its preset 5 holds its code. */
Passport passport_for (const std::vector<BoardIn> &boards);

/* Board records 0, 1, ... with the codes and times; emission delay -1. */
Boards boards_for (const std::vector<BoardIn> &boards);

void expect_boards (Boards &boards, const std::vector<BoardOut> &out);

using GenerationPtr = std::unique_ptr<DelkaGeneration, decltype (&g_object_unref)>;

GenerationPtr make_generation (gint version, gint count);

} // namespace generation_test

#endif /* DELKA_TESTS_GENERATION_SUPPORT_H */
