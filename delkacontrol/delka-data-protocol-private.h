/* Inside the library only: the instance of DelkaDataProtocol and what its
 * two files share (delka-data-protocol.cpp: the object, the command
 * exchange and the register fields; delka-data-protocol-memory.cpp: the
 * memory transfers and the other commands). */
#ifndef DELKA_DATA_PROTOCOL_PRIVATE_H
#define DELKA_DATA_PROTOCOL_PRIVATE_H

#include "delka-data-protocol.h"

#include <cstdio>
#include <vector>

#include "delka-ep.h"

enum
{
  CODE_REGISTER_WRITE = 0x01,
  CODE_REGISTER_READ  = 0x02,
  CODE_MASTER_ADDRESS = 0x71,
  CODE_RESET          = 0x73,
  CODE_POWER_OFF      = 0x75,
  CODE_CONTROL        = 0x77,
  CODE_EP_READ        = 0x8A,
  CODE_EP_WRITE       = 0x8B,
  CODE_PGL_READ       = 0x8C,
  CODE_PGL_WRITE      = 0x8D,
  CODE_API_READ       = 0x8E,
  CODE_API_WRITE      = 0x8F,
  CODE_TEST_EXCHANGE  = 0xD1,
};

#define ANSWER_HEAD        8
#define SHORT_TRIES        5
#define SHORT_TIMEOUT_US   (100 * G_TIME_SPAN_MILLISECOND)
#define LONG_TIMEOUT_US    (6 * G_TIME_SPAN_SECOND)
#define MEMORY_HEAD        10
#define EP_READ_PIECE      1460
#define MEMORY_PIECE       1462
#define EP_AREA_0          0x8000
#define EP_AREA_8001       0x4000
#define EP_AREA_C001       0x20000
#define PGL_AREA           0x80000
#define API_AREA           0x20000
#define BOOT_AREA          0x10000
#define BOOT_ADDRESS       0x100000

/* One answer datagram as the bus handed it over. */
struct Answer
{
  guint8 *data;
  gsize   length;
};

struct _DelkaDataProtocol
{
  GObject parent_instance;

  /* Set by the construction, read by every caller after. */
  DelkaSonarBus *bus;
  gboolean       created;
  gint           debug_level;
  FILE          *trace;

  /* The answers not yet taken: pushed by the bus's read thread, popped
   * by the exchange of the calling thread (the queue's own lock). */
  GAsyncQueue   *answers;

  /* Under api_lock, held for each whole exchange by the calling thread.
   * `reg` is replaced under it by delka_data_protocol_create_register and
   * read by the caller's thread; `command`, the reused command buffer of
   * the memory transfers, is created by init and deleted by finalize. */
  GMutex               api_lock;
  DelkaRegister       *reg;
  guint8               counter;
  GTimer              *timer;
  std::vector<guint8> *command;
};

static inline bool
answer_ok (const Answer *answer)
{
  return answer != nullptr && answer->data[2] == 2 && answer->data[3] == 0x10 && answer->data[5] == 0;
}

static inline gsize
answer_data_length (const Answer *answer)
{
  return delka_le_get_u16 (answer->data, 6);
}

/* delka-data-protocol.cpp: a returned answer given back to the bus; one
 * command exchange, the caller holding the API lock (NULL when no answer
 * came); an exchange whose answer only tells success; the "progress"
 * signal. */
void     protocol_answer_free (DelkaDataProtocol *protocol, Answer *answer);
Answer  *protocol_exchange (DelkaDataProtocol *protocol, guint8 *command, guint32 length);
gboolean protocol_exchange_ok (DelkaDataProtocol *protocol, guint8 *command, guint32 length);
void     protocol_progress (DelkaDataProtocol *protocol, guint percent);

#endif /* DELKA_DATA_PROTOCOL_PRIVATE_H */
