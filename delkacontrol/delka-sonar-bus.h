/*
 * Declares a GObject interface for driving a sonar transport without knowing its class. A user
 * registers receivers together with their user_data, sends command packets, and gives back the
 * buffers that the receivers were handed. The public functions mirror the slots of the interface
 * table one to one and return -1 when the object is no bus or the slot was left unset.
 */
#ifndef DELKA_SONAR_BUS_H
#define DELKA_SONAR_BUS_H

#include <glib-object.h>

#include "delka-export.h"

G_BEGIN_DECLS

#define DELKA_TYPE_SONAR_BUS (delka_sonar_bus_get_type ())
DELKA_EXPORT
G_DECLARE_INTERFACE (DelkaSonarBus, delka_sonar_bus, DELKA, SONAR_BUS, GObject)

/* Packet types in byte 2 of every datagram received from the sonar. */
enum
{
  /* These are wire values rather than a running count: 1 is skipped, so an added type needs its
     number written out. */
  DELKA_SONAR_BUS_PACKET_DATA   = 0,
  DELKA_SONAR_BUS_PACKET_ANSWER = 2,
  DELKA_SONAR_BUS_PACKET_STATE  = 3,
  DELKA_SONAR_BUS_PACKET_PARAM  = 4
};

/* A receiver of one kind of datagram.  It runs on the bus's read thread with
 * the bus's receiver lock held, and owns the buffer from then on: it gives it
 * back with delka_sonar_bus_free_buffer(), at once or later from any thread.
 * `length` is the number of bytes really received into `datagram`. */
typedef void (*DelkaSonarBusCallback) (DelkaSonarBus *bus,
                                       guint8        *datagram,
                                       gsize          length,
                                       gpointer       user_data);

/* An implementing class fills this table in. A slot may stay NULL, in which case its wrapper
   returns -1. A slot and its wrapper must change together, because the arguments are forwarded as
   they stand. */
struct _DelkaSonarBusInterface
{
  /* Must stay the first member, since GObject reaches the table through a pointer to
     GTypeInterface. */
  GTypeInterface parent_iface;

  gint32 (*set_gli_callback) (DelkaSonarBus         *bus,
                              DelkaSonarBusCallback  callback,
                              gpointer               user_data);
  gint32 (*set_prm_callback) (DelkaSonarBus         *bus,
                              DelkaSonarBusCallback  callback,
                              gpointer               user_data);
  gint32 (*set_st_callback)  (DelkaSonarBus         *bus,
                              DelkaSonarBusCallback  callback,
                              gpointer               user_data);
  gint32 (*set_ac_callback)  (DelkaSonarBus         *bus,
                              DelkaSonarBusCallback  callback,
                              gpointer               user_data);
  gint32 (*send_command)     (DelkaSonarBus         *bus,
                              const guint8          *packet,
                              guint32                length);
  /* A receiver may call this at once, while the bus still holds its receiver lock, or later from
     another thread. An implementation therefore has to synchronise its buffer pool without waiting
     here for a non-recursive receiver lock. */
  gint32 (*free_buffer)      (DelkaSonarBus         *bus,
                              gpointer               buffer);
};

DELKA_EXPORT
gint32 delka_sonar_bus_set_gli_callback (DelkaSonarBus         *bus,
                                         DelkaSonarBusCallback  callback,
                                         gpointer               user_data);

DELKA_EXPORT
gint32 delka_sonar_bus_set_prm_callback (DelkaSonarBus         *bus,
                                         DelkaSonarBusCallback  callback,
                                         gpointer               user_data);

DELKA_EXPORT
gint32 delka_sonar_bus_set_st_callback  (DelkaSonarBus         *bus,
                                         DelkaSonarBusCallback  callback,
                                         gpointer               user_data);

DELKA_EXPORT
gint32 delka_sonar_bus_set_ac_callback  (DelkaSonarBus         *bus,
                                         DelkaSonarBusCallback  callback,
                                         gpointer               user_data);

DELKA_EXPORT
gint32 delka_sonar_bus_send_command     (DelkaSonarBus         *bus,
                                         const guint8          *packet,
                                         guint32                length);

DELKA_EXPORT
gint32 delka_sonar_bus_free_buffer      (DelkaSonarBus         *bus,
                                         gpointer               buffer);

G_END_DECLS

#endif /* DELKA_SONAR_BUS_H */
