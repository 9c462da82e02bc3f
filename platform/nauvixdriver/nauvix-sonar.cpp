/*
 * Routes sonar commands from callers to the class that implements the interface. Every wrapper
 * expands the same macro, which checks the instance, fetches the interface table of its class and
 * calls the matching slot. Nothing is stored here, and no order of calls is enforced, so rules
 * such as starting before stopping are left to the implementation.
 */
#include "nauvix-sonar.h"
#include "nauvix-slot-call.h"

// The GObject prerequisite means that only classes derived from GObject can implement the
// interface. The default init sets no slots, so those an implementation does not fill stay NULL.
G_DEFINE_INTERFACE (NauvixSonar, nauvix_sonar, G_TYPE_OBJECT)

static void
nauvix_sonar_default_init (NauvixSonarInterface *iface)
{
  (void) iface;
}

// FALSE has three possible origins that the caller cannot tell apart: a failed instance check,
// which also logs a warning, an empty slot, or the implementation's own answer.
gboolean
nauvix_sonar_antenna_set_offset (NauvixSonar                *sonar,
                                 NauvixSourceType            source,
                                 const NauvixAntennaOffset  *offset)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, antenna_set_offset, FALSE, source, offset);
}

// The times are not compared with the limits written by nauvix_sonar_schema_receiver_set_params;
// negative or non-finite values go through to the slot.
gboolean
nauvix_sonar_receiver_set_time (NauvixSonar     *sonar,
                                NauvixSourceType source,
                                gdouble          receive_time,
                                gdouble          wait_time)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, receiver_set_time, FALSE, source, receive_time, wait_time);
}

gboolean
nauvix_sonar_receiver_set_auto (NauvixSonar     *sonar,
                                NauvixSourceType source)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, receiver_set_auto, FALSE, source);
}

gboolean
nauvix_sonar_receiver_disable (NauvixSonar     *sonar,
                               NauvixSourceType source)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, receiver_disable, FALSE, source);
}

// The preset is not looked up in the schema, so an id that was never added also reaches the slot.
gboolean
nauvix_sonar_generator_set_preset (NauvixSonar     *sonar,
                                   NauvixSourceType source,
                                   guint            preset)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, generator_set_preset, FALSE, source, preset);
}

gboolean
nauvix_sonar_generator_disable (NauvixSonar     *sonar,
                                NauvixSourceType source)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, generator_disable, FALSE, source);
}

gboolean
nauvix_sonar_tvg_set_auto (NauvixSonar     *sonar,
                           NauvixSourceType source,
                           gdouble          level,
                           gdouble          sensitivity)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, tvg_set_auto, FALSE, source, level, sensitivity);
}

gboolean
nauvix_sonar_tvg_set_constant (NauvixSonar     *sonar,
                               NauvixSourceType source,
                               gdouble          gain)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, tvg_set_constant, FALSE, source, gain);
}

gboolean
nauvix_sonar_tvg_set_linear_db (NauvixSonar     *sonar,
                                NauvixSourceType source,
                                gdouble          gain0,
                                gdouble          step)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, tvg_set_linear_db, FALSE, source, gain0, step);
}

gboolean
nauvix_sonar_tvg_set_logarithmic (NauvixSonar     *sonar,
                                  NauvixSourceType source,
                                  gdouble          gain0,
                                  gdouble          beta,
                                  gdouble          alpha)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, tvg_set_logarithmic, FALSE, source, gain0, beta, alpha);
}

gboolean
nauvix_sonar_tvg_disable (NauvixSonar     *sonar,
                          NauvixSourceType source)
{
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, tvg_disable, FALSE, source);
}

gboolean
nauvix_sonar_start (NauvixSonar  *sonar,
                    const gchar  *project_name,
                    const gchar  *track_name,
                    gint          track_type,
                    gconstpointer track_plan)
{
  // NULL names are passed on like any other value.
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, start, FALSE, project_name, track_name, track_type, track_plan);
}

gboolean
nauvix_sonar_stop (NauvixSonar  *sonar)
{
  // With no further arguments the ## in the macro drops the comma before __VA_ARGS__, so the slot
  // is called with the object alone.
  NAUVIX_SLOT_CALL (NAUVIX_IS_SONAR, NAUVIX_SONAR_GET_IFACE, sonar, stop, FALSE);
}
