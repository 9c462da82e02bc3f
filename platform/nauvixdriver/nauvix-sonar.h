/*
 * Defines the contract between code that controls a sonar and the class that drives it. An
 * implementing class fills the function table; callers use the exported wrappers, which take the
 * same arguments as the slots and so need no knowledge of the class. Most commands address one
 * source of the sonar, while start and stop address the sonar as a whole. Success is reported
 * through the gboolean result alone, with no error details.
 */
#ifndef NAUVIX_SONAR_H
#define NAUVIX_SONAR_H

#include <glib-object.h>
#include <nauvix-antenna-offset.h>
#include <nauvix-source.h>
#include <nauvixdriver-export.h>

/* Gives the declarations C linkage when they are read by a C++ compiler, so the functions, which
   are defined in a C++ source, can also be called from C. */
G_BEGIN_DECLS

/* The sonar side of a device: per source, the receiver, the generator and
 * the time-varied gain.  Each wrapper calls the slot with its arguments as
 * given and returns its result, or FALSE when the slot is empty. */

#define NAUVIX_TYPE_SONAR (nauvix_sonar_get_type ())
NAUVIX_DRIVER_API GType nauvix_sonar_get_type (void);
/* Supplies the instance typedef, the cast, NAUVIX_IS_SONAR and NAUVIX_SONAR_GET_IFACE, on which
   the wrappers rely. The macro only names struct _NauvixSonarInterface, so the table has to be
   defined by hand under exactly that name. */
G_DECLARE_INTERFACE (NauvixSonar, nauvix_sonar, NAUVIX, SONAR, GObject)

struct _NauvixSonarInterface
{
  /* Must stay the first member, because GObject treats a pointer to the table as a pointer to
     GTypeInterface. */
  GTypeInterface g_iface;

  /* An implementation that needs the offset after returning has to copy it. */
  gboolean (*antenna_set_offset)   (NauvixSonar               *sonar,
                                    NauvixSourceType           source,
                                    const NauvixAntennaOffset *offset);
  /* Gets both times unchecked, so range tests belong in the implementation. The two are of the
     same type, and a swapped pair compiles without complaint. */
  gboolean (*receiver_set_time)    (NauvixSonar               *sonar,
                                    NauvixSourceType           source,
                                    gdouble                    receive_time,
                                    gdouble                    wait_time);
  /* The schema has a capability bit for this mode, but the wrapper does not consult it; the slot
     is called whether or not the source announced it. */
  gboolean (*receiver_set_auto)    (NauvixSonar               *sonar,
                                    NauvixSourceType           source);
  /* Disabling has no capability bit in NauvixSonarReceiverMode, so a client cannot learn from
     those flags whether this slot is filled. */
  gboolean (*receiver_disable)     (NauvixSonar               *sonar,
                                    NauvixSourceType           source);
  /* Preset ids are unique within one source of the schema, not across sources: id 1 may stand for
     different presets on two sources, so it has to be resolved together with source. */
  gboolean (*generator_set_preset) (NauvixSonar               *sonar,
                                    NauvixSourceType           source,
                                    guint                      preset);
  gboolean (*generator_disable)    (NauvixSonar               *sonar,
                                    NauvixSourceType           source);
  /* Both numbers arrive as the caller gave them, NaN and infinities included. */
  gboolean (*tvg_set_auto)         (NauvixSonar               *sonar,
                                    NauvixSourceType           source,
                                    gdouble                    level,
                                    gdouble                    sensitivity);
  /* The gain is not held against the minimum and maximum that the schema gives for the source. */
  gboolean (*tvg_set_constant)     (NauvixSonar               *sonar,
                                    NauvixSourceType           source,
                                    gdouble                    gain);
  gboolean (*tvg_set_linear_db)    (NauvixSonar               *sonar,
                                    NauvixSourceType           source,
                                    gdouble                    gain0,
                                    gdouble                    step);
  /* Three values of one type follow each other, so the order gain0, beta, alpha has to match in
     the slot, the wrapper and the caller; the compiler cannot notice a mix-up. */
  gboolean (*tvg_set_logarithmic)  (NauvixSonar               *sonar,
                                    NauvixSourceType           source,
                                    gdouble                    gain0,
                                    gdouble                    beta,
                                    gdouble                    alpha);
  gboolean (*tvg_disable)          (NauvixSonar               *sonar,
                                    NauvixSourceType           source);
  /* The plan has no type here, so caller and implementation must agree on what it points to, and
     the implementation must be ready for NULL. */
  gboolean (*start)                (NauvixSonar               *sonar,
                                    const gchar               *project_name,
                                    const gchar               *track_name,
                                    gint                       track_type,
                                    gconstpointer              track_plan);
  /* A new slot belongs after this one: inserting it higher up would shift the later slots and
     break implementations already compiled against the table. */
  gboolean (*stop)                 (NauvixSonar               *sonar);
};

/* offset: borrowed for the call. */
NAUVIX_DRIVER_API
gboolean nauvix_sonar_antenna_set_offset   (NauvixSonar               *sonar,
                                            NauvixSourceType           source,
                                            const NauvixAntennaOffset *offset);

/* Times in seconds. */
NAUVIX_DRIVER_API
gboolean nauvix_sonar_receiver_set_time    (NauvixSonar               *sonar,
                                            NauvixSourceType           source,
                                            gdouble                    receive_time,
                                            gdouble                    wait_time);

/* Takes no times, unlike nauvix_sonar_receiver_set_time. */
NAUVIX_DRIVER_API
gboolean nauvix_sonar_receiver_set_auto    (NauvixSonar               *sonar,
                                            NauvixSourceType           source);

NAUVIX_DRIVER_API
gboolean nauvix_sonar_receiver_disable     (NauvixSonar               *sonar,
                                            NauvixSourceType           source);

/* preset: a preset id of the source's schema. */
NAUVIX_DRIVER_API
gboolean nauvix_sonar_generator_set_preset (NauvixSonar               *sonar,
                                            NauvixSourceType           source,
                                            guint                      preset);

/* Acts on the generator of the given source; the receiver and the TVG have disable calls of their
   own. */
NAUVIX_DRIVER_API
gboolean nauvix_sonar_generator_disable    (NauvixSonar               *sonar,
                                            NauvixSourceType           source);

NAUVIX_DRIVER_API
gboolean nauvix_sonar_tvg_set_auto         (NauvixSonar               *sonar,
                                            NauvixSourceType           source,
                                            gdouble                    level,
                                            gdouble                    sensitivity);

/* Gains in dB. */
NAUVIX_DRIVER_API
gboolean nauvix_sonar_tvg_set_constant     (NauvixSonar               *sonar,
                                            NauvixSourceType           source,
                                            gdouble                    gain);

/* step: dB per 100 m. */
NAUVIX_DRIVER_API
gboolean nauvix_sonar_tvg_set_linear_db    (NauvixSonar               *sonar,
                                            NauvixSourceType           source,
                                            gdouble                    gain0,
                                            gdouble                    step);

NAUVIX_DRIVER_API
gboolean nauvix_sonar_tvg_set_logarithmic  (NauvixSonar               *sonar,
                                            NauvixSourceType           source,
                                            gdouble                    gain0,
                                            gdouble                    beta,
                                            gdouble                    alpha);

NAUVIX_DRIVER_API
gboolean nauvix_sonar_tvg_disable          (NauvixSonar               *sonar,
                                            NauvixSourceType           source);

/* Texts borrowed for the call; the plan is opaque to the framework and
 * may be NULL. */
NAUVIX_DRIVER_API
gboolean nauvix_sonar_start                (NauvixSonar               *sonar,
                                            const gchar               *project_name,
                                            const gchar               *track_name,
                                            gint                       track_type,
                                            gconstpointer              track_plan);

/* Can be called without a preceding start; what it then returns is up to the implementation. */
NAUVIX_DRIVER_API
gboolean nauvix_sonar_stop                 (NauvixSonar               *sonar);

G_END_DECLS

#endif /* NAUVIX_SONAR_H */
