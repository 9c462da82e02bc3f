/*
 * Routes the public bus calls to the functions that the object's class put into the matching
 * interface slots. No state is kept and no lock is taken here: the wrappers expand one macro,
 * which checks the object, fetches its interface table and forwards the remaining arguments
 * unchanged. Callbacks, packets and lengths are not examined on the way, so the rules for them are
 * those of the implementing class.
 */
#include "delka-sonar-bus.h"

G_DEFINE_INTERFACE (DelkaSonarBus, delka_sonar_bus, G_TYPE_OBJECT)

static void
delka_sonar_bus_default_init (DelkaSonarBusInterface *iface)
{
  (void) iface;
}

// The returns inside the macro leave the wrapper that expands it, so code placed after it would
// not run. A wrong object is reported by GLib and gives -1, while an empty slot gives -1 silently,
// which lets a class implement only part of the interface. Otherwise the slot's own result is
// passed through.
#define DELKA_SONAR_BUS_CALL(bus, slot, ...)                                  \
  G_STMT_START                                                                \
  {                                                                           \
    g_return_val_if_fail (DELKA_IS_SONAR_BUS (bus), -1);                      \
    DelkaSonarBusInterface *iface = DELKA_SONAR_BUS_GET_IFACE (bus);          \
    if (iface->slot == NULL)                                                  \
      return -1;                                                              \
    return iface->slot (bus, __VA_ARGS__);                                    \
  }                                                                           \
  G_STMT_END

gint32
delka_sonar_bus_set_gli_callback (DelkaSonarBus         *bus,
                                  DelkaSonarBusCallback  callback,
                                  gpointer               user_data)
{
  DELKA_SONAR_BUS_CALL (bus, set_gli_callback, callback, user_data);
}

gint32
delka_sonar_bus_set_prm_callback (DelkaSonarBus         *bus,
                                  DelkaSonarBusCallback  callback,
                                  gpointer               user_data)
{
  DELKA_SONAR_BUS_CALL (bus, set_prm_callback, callback, user_data);
}

gint32
delka_sonar_bus_set_st_callback (DelkaSonarBus         *bus,
                                 DelkaSonarBusCallback  callback,
                                 gpointer               user_data)
{
  DELKA_SONAR_BUS_CALL (bus, set_st_callback, callback, user_data);
}

gint32
delka_sonar_bus_set_ac_callback (DelkaSonarBus         *bus,
                                 DelkaSonarBusCallback  callback,
                                 gpointer               user_data)
{
  DELKA_SONAR_BUS_CALL (bus, set_ac_callback, callback, user_data);
}

gint32
delka_sonar_bus_send_command (DelkaSonarBus *bus,
                              const guint8  *packet,
                              guint32        length)
{
  DELKA_SONAR_BUS_CALL (bus, send_command, packet, length);
}

gint32
delka_sonar_bus_free_buffer (DelkaSonarBus *bus,
                             gpointer       buffer)
{
  DELKA_SONAR_BUS_CALL (bus, free_buffer, buffer);
}
