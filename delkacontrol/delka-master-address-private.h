/* Inside the library only: the master-address announcement as the bus and
 * the sonar detector send it, and the sonar's answer to it. */
#ifndef DELKA_MASTER_ADDRESS_PRIVATE_H
#define DELKA_MASTER_ADDRESS_PRIVATE_H

#include "delka-sonar-bus.h"

G_BEGIN_DECLS

/* The command code of the announcement. */
#define DELKA_MASTER_ADDRESS_CODE        0x71

/* The largest answer to it that is read. */
#define DELKA_MASTER_ADDRESS_ANSWER_MAX  1468

/* Whether the `size` bytes really received at `answer` are the sonar's
 * acknowledgement of the announcement. */
static inline gboolean
delka_master_address_is_answer (const guint8 *answer,
                                gsize         size)
{
  return size >= 6 && answer[2] == DELKA_SONAR_BUS_PACKET_ANSWER && answer[3] == 0x10 &&
         answer[4] == 0 && answer[5] == 0;
}

G_END_DECLS

#endif /* DELKA_MASTER_ADDRESS_PRIVATE_H */
